#pragma once
// The brightness histogram of a working image on an exposure axis, laid over a window that shows both the
// image's own range and the band of exposures the monitor can show, with one EV to spare on each side.
// Every value it reports is in EV (one stop; ln 2 in units of plane b).

#include <vector>

namespace qel::image {

class _internal_image;

/// Display bins of one image's brightness, and where the image, the display white and 0 EV lie in the
/// window. Offsets are measured from the window's top: a plot of width W places offset o at x = W + W·o/span.
class _qoz_histogram {
public:
    /// Builds the histogram of the image's plane b on `width` display bins. The monitor band's top (the display
    /// white) is log_white + exposure·ln 2 (log_white in b units, exposure in EV), its bottom DRmonitor EV lower.
    /// Throws _nvterror_bad_argument "Histogram width should be a positive number" for width ≤ 0 and
    /// _nvterror_logic "Assertion 'DRmonitor > 0.f'" unless DRmonitor > 0, before anything is built;
    /// std::bad_alloc; _nvterror_logic for a swapped-out image.
    /// With a `source` (the image `image` was toned from, of its size), a pixel black in the source counts
    /// as black here, whatever the tone made of it: what recorded no light widens neither the image's range
    /// nor its extent on the axis, toned or not. _nvterror_bad_argument for a source of another size.
    _qoz_histogram(const _internal_image& image, int width, float log_white, float exposure, float DRmonitor,
        const _internal_image* source = nullptr);
    virtual ~_qoz_histogram() = default;

    /// (image maximum − image minimum) in EV.
    float image_range() const { return image_range_; }
    /// (window top − window bottom) in EV.
    float window_span() const { return window_span_; }
    /// (image maximum − window top) in EV; negative.
    float image_max_offset() const { return image_max_offset_; }
    /// (display white − window top) in EV; −1 or less.
    float white_offset() const { return white_offset_; }
    /// −window top in EV: where 0 EV lies from the top.
    float zero_offset() const { return zero_offset_; }
    /// One value per display bin, 0 … 1.
    const std::vector<float>& bins() const { return bins_; }

private:
    float image_range_ = 0.f;
    float window_span_ = 0.f;
    float image_max_offset_ = 0.f;
    float white_offset_ = 0.f;
    float zero_offset_ = 0.f;
    std::vector<float> bins_;
};

} // namespace qel::image
