#include "display/histogram_model.h"

#include "display/bitmap_image_rgb32.h"
#include "display/historic_image.h"

#include <cmath>

namespace {

constexpr float k_ln2 = 0.693147182f;

} // namespace

HistogramModel::HistogramModel(int binCount, QObject* parent)
    : QObject(parent)
    , binCount_(binCount)
{
}

HistogramModel::~HistogramModel() = default;

std::unique_ptr<qel::image::_qoz_histogram> HistogramModel::build(const HistoricImage* state, float& highlight) const
{
    const qel::image::_internal_image* image = HistoricImage::get_image(state);
    const BitmapImageRgb32* bitmap = HistoricImage::get_rgb_image(state);
    if (!image || !bitmap)
        return nullptr;
    highlight = bitmap->getDisplayValue();
    // The white and the exposure cancel: the display white sits at 0 EV whatever the highlight.
    return std::make_unique<qel::image::_qoz_histogram>(
        *image, binCount_, -highlight * k_ln2, highlight, k_monitor_range);
}

void HistogramModel::updateSourceHistogram(const HistoricImage* state)
{
    const qel::image::_internal_image* image = HistoricImage::get_image(state);
    const BitmapImageRgb32* bitmap = HistoricImage::get_rgb_image(state);
    if (!image || !bitmap)
        return;
    if (source_ && cacheImage_ == image && cacheHighlight_ == bitmap->getDisplayValue())
        return;
    float highlight = 0.f;
    auto histogram = build(state, highlight);
    source_ = std::move(histogram);
    cacheImage_ = image;
    cacheHighlight_ = highlight;
    current_ = source_.get();
    emit signalUpdateBrightnessHistogram(current_);
}

void HistogramModel::updateProcessedHistogram(const HistoricImage* state)
{
    float highlight = 0.f;
    auto histogram = build(state, highlight);
    if (!histogram)
        return;
    processed_ = std::move(histogram);
    current_ = processed_.get();
    emit signalUpdateBrightnessHistogram(current_);
}

bool HistogramModel::isZeroEvOutOfRange() const
{
    if (!current_)
        return false;
    const float span = current_->window_span();
    if (!std::isfinite(span) || !std::isfinite(current_->white_offset()) || !std::isfinite(current_->zero_offset()))
        return false;
    const double W = binCount_;
    const double x = W + W * current_->zero_offset() / span;
    if (!std::isfinite(x))
        return false;
    const double x0 = std::trunc(x);
    return x0 > W || x0 < 7.0 * span;
}
