/*
 * Places an image's brightness histogram in a wider window that also covers the monitor's band.
 * The bounds found by _ev_histogram and the band set the window; the counts are resampled onto the
 * display bins between those bounds, and the rest stay 0. Positions are computed in natural-log
 * units and divided by ln 2 at the end.
 */
#include "transform/histograms/qoz_histogram.h"

#include "image/internal_image.h"
#include "runtime/nvterror.h"
#include "transform/histograms/ev_histogram.h"

#include <algorithm>
#include <cmath>

namespace qel::image {

namespace {

constexpr float k_ln2 = 0.693147182f;

// floor or ceil of a bin position, limited to [0, width] before any integer conversion (NaN reads as 0).
int bin_index(float position, int width, bool up)
{
    const float rounded = up ? std::ceil(position) : std::floor(position);
    if (!(rounded > 0.f))
        return 0;
    if (rounded >= static_cast<float>(width))
        return width;
    return static_cast<int>(rounded);
}

} // namespace

_qoz_histogram::_qoz_histogram(const _internal_image& image, int width, float log_white, float exposure,
    float DRmonitor, const _internal_image* source)
{
    if (width <= 0)
        throw_bad_argument(QEL_FILE, __LINE__, "Histogram width should be a positive number");
    bins_.assign(static_cast<std::size_t>(width), 0.f);
    // Written as a negation so that NaN is rejected too.
    if (!(DRmonitor > 0.f))
        throw_assertion(QEL_FILE, __LINE__, "Assertion 'DRmonitor > 0.f'", "");
    QEL_ASSERT(image.is_resident());
    QEL_ASSERT(source == nullptr || source->is_resident());

    const _ev_histogram histogram
        = source != nullptr ? _ev_histogram(image.chnb(), source->chnb()) : _ev_histogram(image.chnb());
    const float minimum = histogram.min_ev();
    const float maximum = histogram.max_ev();
    const float white = log_white + exposure * k_ln2;
    const float black = white - DRmonitor * k_ln2;
    // A white that is not a number leaves the window to the image alone.
    const float bottom = (black < minimum ? black : minimum) - k_ln2;
    const float top = (white > maximum ? white : maximum) + k_ln2;

    // Display bins per log unit; the margins of ln 2 on both sides keep the divisor positive. For
    // an image from 0 to 4 EV, white at 2 EV and DRmonitor 6, the window runs from −5 to 5 EV, and
    // at width 100 the image takes about bins 50 to 90.
    const float scale = static_cast<float>(width) / (top - bottom);
    int first = bin_index((minimum - bottom) * scale, width, false);
    const int last = bin_index((maximum - bottom) * scale, width, true);
    int n = last - first;
    // An image of one colour has equal bounds but still gets one bin.
    if (n <= 1)
        n = 1;
    // Matters only when n was raised to 1: otherwise first + n equals last, which is at most
    // width. It keeps the copy below inside bins_.
    first = std::min(first, width - n);
    std::vector<float> occupied(static_cast<std::size_t>(n));
    histogram.resample(occupied);
    std::copy(occupied.begin(), occupied.end(), bins_.begin() + first);

    image_range_ = (maximum - minimum) / k_ln2;
    window_span_ = (top - bottom) / k_ln2;
    image_max_offset_ = (maximum - top) / k_ln2;
    white_offset_ = (white - top) / k_ln2;
    zero_offset_ = -top / k_ln2;
}

} // namespace qel::image
