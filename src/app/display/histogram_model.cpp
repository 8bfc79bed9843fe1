/*
 * Builds brightness histograms for an image state and keeps the last source and the last processed
 * one. prepare() makes a histogram without touching the model; the two setters take it over, point
 * current_ at it and emit the signal. updateSourceHistogram() first asks sourceOutdated(), so an
 * unchanged source is neither rebuilt nor announced again and current_ stays where it was.
 */
#include "display/histogram_model.h"

#include "display/bitmap_image_rgb32.h"
#include "display/historic_image.h"

#include "image/internal_image.h"

#include <cmath>

namespace {

// Turns EV into natural logarithms: in prepare() a highlight of 2 EV becomes an exposure of about
// -1.386.
constexpr float k_ln2 = 0.693147182f;

} // namespace

HistogramModel::HistogramModel(int binCount, QObject* parent)
    : QObject(parent)
    , binCount_(binCount)
{
}

HistogramModel::~HistogramModel() = default;

HistogramModel::Built HistogramModel::prepare(const HistoricImage* state, const HistoricImage* source) const
{
    Built built;
    const qel::image::_internal_image* image = HistoricImage::get_image(state);
    const BitmapImageRgb32* bitmap = HistoricImage::get_rgb_image(state);
    if (!image || !bitmap)
        return built;
    const qel::image::_internal_image* untoned = source != state ? HistoricImage::get_image(source) : nullptr;
    if (untoned != nullptr
        && (untoned->get_width() != image->get_width() || untoned->get_height() != image->get_height()))
        untoned = nullptr;
    built.image = image;
    built.highlight = bitmap->getDisplayValue();
    // The white and the exposure cancel: the display white sits at 0 EV whatever the highlight.
    built.histogram = std::make_unique<qel::image::_qoz_histogram>(
        *image, binCount_, -built.highlight * k_ln2, built.highlight, k_monitor_range, untoned);
    return built;
}

bool HistogramModel::sourceOutdated(const HistoricImage* state) const
{
    const qel::image::_internal_image* image = HistoricImage::get_image(state);
    const BitmapImageRgb32* bitmap = HistoricImage::get_rgb_image(state);
    if (!image || !bitmap)
        return false;
    // The image is compared by address only; cacheImage_ is never dereferenced.
    return !source_ || cacheImage_ != image || cacheHighlight_ != bitmap->getDisplayValue();
}

void HistogramModel::setSourceHistogram(Built built)
{
    if (!built.histogram)
        return;
    source_ = std::move(built.histogram);
    cacheImage_ = built.image;
    cacheHighlight_ = built.highlight;
    // The assignment to source_ deleted the previous source histogram, which current_ may still
    // point to, so current_ moves before the signal goes out.
    current_ = source_.get();
    emit signalUpdateBrightnessHistogram(current_);
}

void HistogramModel::setProcessedHistogram(Built built)
{
    if (!built.histogram)
        return;
    processed_ = std::move(built.histogram);
    current_ = processed_.get();
    emit signalUpdateBrightnessHistogram(current_);
}

void HistogramModel::updateSourceHistogram(const HistoricImage* state)
{
    if (sourceOutdated(state))
        setSourceHistogram(prepare(state));
}

void HistogramModel::updateProcessedHistogram(const HistoricImage* state)
{
    setProcessedHistogram(prepare(state));
}

bool HistogramModel::isZeroEvOutOfRange() const
{
    if (!current_)
        return false;
    const float span = current_->window_span();
    if (!std::isfinite(span) || !std::isfinite(current_->white_offset()) || !std::isfinite(current_->zero_offset()))
        return false;
    const double W = binCount_;
    // With 326 bins, a span of 16 and a zero offset of -8, x is 163, between 7 · 16 = 112 and 326:
    // in range. An offset of -12 gives 81 after truncation: out of range.
    const double x = W + W * current_->zero_offset() / span;
    if (!std::isfinite(x))
        return false;
    const double x0 = std::trunc(x);
    return x0 > W || x0 < 7.0 * span;
}
