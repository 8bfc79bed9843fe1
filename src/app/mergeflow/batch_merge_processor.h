#pragma once
// Turns a merge request into results: the HDR merge of the core, then white balance, the
// working image, the merge's metadata, the crop to the aligned area and the dynamic-range
// mapping. A single merge ends in document images, a batch group in a file.

#include "base/passed_over_file.h"
#include "mergeflow/merge_hdr_operation.h"

#include "runtime/config_params.h"

#include <QFileInfo>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

class HistoricImage;
class ProgressReporter;

namespace qel {
class _task_controller;
namespace image {
class _generic_image;
class _generic_image_meta;
class _internal_image;
} // namespace image
} // namespace qel

/// The merge of one request, run on a task's worker thread. Progress and cancellation go
/// through the reporter given at construction (the task's own).
class batchMergeProcessor {
public:
    /// The over-light threshold for a camera RAW source: 2^-1.5.
    static constexpr float kOverlightThreshold = 0.35355339f;

    /// A processor reporting through `reporter` (not owned). `desktop` is the size of the
    /// whole desktop, which sets the scale of the screen-size image of a manual white
    /// balance; it is read on the GUI thread by whoever builds the task.
    batchMergeProcessor(ProgressReporter& reporter, const QSize& desktop);
    virtual ~batchMergeProcessor();

    batchMergeProcessor(const batchMergeProcessor&) = delete;
    batchMergeProcessor& operator=(const batchMergeProcessor&) = delete;

    /// Single merge: appends the result images to `results` (the image before the mapping, when
    /// one was made, then the final image); the caller owns them. A file that cannot be read is
    /// passed over and the others are merged (passedOverFiles() names them, also after a
    /// failure). Throws the core's errors (among them the one for fewer than two files left),
    /// "Merge images must all be of the same size" for sources of different sizes and the
    /// cancellation error "User canceled".
    void process(QVector<HistoricImage*>& results, const MergeHDROperation& request);

    /// Merges one batch group and saves it at `outputPath` with the request's save
    /// configuration; true, or throws. A manual white balance is merged as shot: a batch
    /// writes finished files.
    bool processBatch(const QList<QFileInfo>& group, const QString& outputPath, const MergeHDROperation& request);

    /// The common merge: a new working image owned by the caller. `beforeMapping`, when given,
    /// receives the image as it was before a mapping transformation (null when none ran).
    /// `evValues` is used only when it holds one value per file. With `passOverUnreadable`, a
    /// file that cannot be read is passed over (and named by passedOverFiles()); otherwise its
    /// error is thrown.
    std::unique_ptr<qel::image::_internal_image> mergeImages(const QList<QFileInfo>& files,
        const qel::_config_params& params, std::unique_ptr<HistoricImage>* beforeMapping, const QList<float>& evValues,
        bool passOverUnreadable = false);

    /// Writes `image` to the "file" of `saveConfiguration` through the core's output
    /// front-end, which writes a temporary file beside the target and renames it over the
    /// target once complete. An existing target that is write-protected is refused with
    /// "Can't replace existing file <file>: Permission denied" and left as it is; other
    /// failures name the file and the system's reason too.
    static void saveImage(const qel::image::_generic_image& image, const qel::_config_params& saveConfiguration,
        qel::_task_controller& controller);

    /// Stores "NVT::bnoise" = noise floor × 1.416372 × 0.18 / mean b; keeps the image's own
    /// value when the mean is 0 or not finite, or the result is not finite.
    static void setNoiseLevel(qel::image::_internal_image& image);

    /// Whether a dynamic-range mapping runs a transformation (1 to 3; 0, 4 and others do not).
    static bool runsMapping(int mapping);

    /// The text after the last "hdr-" of `path` up to the next dot; empty without "hdr-".
    static QString outputBaseName(const QString& path);

    /// The scale of the screen-size image: the smaller of desktop width / image width and
    /// desktop height / image height, at most 1.
    static float screenScale(const QSize& desktop, int width, int height);
    /// The crop box (left, top, right, bottom) of the full-size image scaled by `s` onto the
    /// screen-size image: left and top are rounded inwards by one pixel.
    static void scaleCrop(float s, int& left, int& top, int& right, int& bottom);

    /// The parameters the last merge left for its document image (empty after process()).
    const qel::_config_params& parameters() const { return m_params; }

    /// The frames the last merge left unaligned although alignment was asked for, one line
    /// each: the file's name, a colon and why (empty when every frame was aligned).
    const QStringList& unalignedFrames() const { return m_unaligned; }

    /// The lines of unalignedFrames() for the merge result `meta` of the bracket `files`.
    static QStringList unalignedFramesOf(const qel::image::_generic_image_meta& meta, const QList<QFileInfo>& files);

    /// The frames the last merge aligned as closely as a shift and turn allow while their details
    /// still stay visibly apart, one line each: the file's name, a colon and how far apart (empty
    /// when there are none).
    const QStringList& inexactFrames() const { return m_inexact; }

    /// The lines of inexactFrames() for the merge result `meta` of the bracket `files`.
    static QStringList inexactFramesOf(const qel::image::_generic_image_meta& meta, const QList<QFileInfo>& files);

    /// The files the last merge passed over because they cannot be read, in file order, each
    /// with the reason in a user's words ("the file is truncated (...)"); empty when none.
    const QList<PassedOverFile>& passedOverFiles() const { return m_passedOver; }

    /// Throws "Merge images must all be of the same size" unless every file whose header can be
    /// read gives the same width and height. A file whose header cannot be read is left to the
    /// merge, which passes it over and says why.
    static void checkSameSize(const QList<QFileInfo>& files);

private:
    qel::_config_params readOperation(const MergeHDROperation& request, int line) const;

    ProgressReporter& m_reporter;
    QSize m_desktop;
    qel::_config_params m_params;
    // The full-size merged bitmap and the screen-size bitmap of a manual white balance; their
    // addresses are in m_params until process() hands them to the document image.
    std::unique_ptr<qel::image::_generic_image> m_rawImage;
    std::unique_ptr<qel::image::_generic_image> m_scaledImage;
    bool m_forceAsShot = false;
    QStringList m_unaligned;
    QStringList m_inexact;
    QList<PassedOverFile> m_passedOver;
};
