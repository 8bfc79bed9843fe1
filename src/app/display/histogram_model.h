#pragma once
// The brightness histograms of one document: one of its source images and one of its processed images,
// each on the bins of the histogram panel, with the display white at 0 EV and an 8 EV monitor band.

#include "transform/histograms/qoz_histogram.h"

#include <QObject>

#include <memory>

class HistoricImage;

namespace qel::image {
class _internal_image;
}

/// Owner of a document's histograms. Lives on the GUI thread; the images it reads are held in memory by
/// the caller while it builds.
class HistogramModel : public QObject {
    Q_OBJECT

public:
    /// The monitor's dynamic range every histogram of a document shows, in EV.
    static constexpr float k_monitor_range = 8.f;

    /// A model of binCount display bins, without histograms.
    explicit HistogramModel(int binCount, QObject* parent = nullptr);
    ~HistogramModel() override;

    /// Rebuilds the source histogram from a screen-size image state, unless the last one was built from the
    /// same working image with the same display highlight; then it becomes the current histogram and is
    /// announced. Does nothing for a state without image or bitmap. Core errors pass through (the model is
    /// then unchanged).
    void updateSourceHistogram(const HistoricImage* state);
    /// Rebuilds the processed histogram from a screen-size image state, always; it becomes current and is
    /// announced. Same failures.
    void updateProcessedHistogram(const HistoricImage* state);

    /// A histogram built apart from the model, to be handed to it.
    struct Built {
        std::unique_ptr<qel::image::_qoz_histogram> histogram;
        const qel::image::_internal_image* image = nullptr;
        float highlight = 0.f;
    };
    /// Whether updateSourceHistogram() would build the source histogram of `state` again.
    bool sourceOutdated(const HistoricImage* state) const;
    /// Builds what the updates build, without changing the model, so it may run on a worker while
    /// the GUI thread leaves the model alone. Empty for a state without image or bitmap; core
    /// errors pass through. With `source`, the state `state` was toned from (held in memory as
    /// well), what is black there counts as black in the histogram: a toned picture shows no more
    /// range than its source saw. A source of another size is not used.
    Built prepare(const HistoricImage* state, const HistoricImage* source = nullptr) const;
    /// Hand a prepared histogram to the model as the source or the processed one: it becomes
    /// current and is announced. An empty one changes nothing.
    void setSourceHistogram(Built built);
    void setProcessedHistogram(Built built);

    /// The histogram built last, or null. Replaced (and the old one deleted) by the next update of its kind.
    const qel::image::_qoz_histogram* histogram() const { return current_; }

    /// True when 0 EV falls right of the plot or within 7 EV-widths of its left end (x0 = integer part of
    /// W + W·zero offset/span, W the bin count: x0 > W or x0 < 7·span); false without a histogram or for a
    /// span or offset that is not finite.
    bool isZeroEvOutOfRange() const;

    int binCount() const { return binCount_; }

signals:
    /// A new current histogram (owned by the model).
    void signalUpdateBrightnessHistogram(const qel::image::_qoz_histogram* histogram);

private:
    const qel::image::_qoz_histogram* current_ = nullptr;
    const qel::image::_internal_image* cacheImage_ = nullptr;
    float cacheHighlight_ = 0.f;
    std::unique_ptr<qel::image::_qoz_histogram> source_;
    std::unique_ptr<qel::image::_qoz_histogram> processed_;
    int binCount_;
};
