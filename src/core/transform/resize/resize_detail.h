#pragma once
// The row accessors of the resize engine. A chain of accessors turns the rows of
// the source image into rows of the destination size: the first converts source
// rows to DEF, each further one triples or area-averages its source along one
// axis. Rows are pulled from the last accessor one at a time, so no intermediate
// image is ever held.
//
// Row buffers hold four floats per pixel: slot 0 is unused, slots 1 to 3 hold
// D, E and F (the layout the colour converter reads with a stride of 16 bytes).

#include "runtime/buffer.h"

#include <memory>
#include <vector>

namespace qel::color {
class _ccs_converter;
}

namespace qel::image {
class _internal_image;
}

namespace qel::transformation::resize_detail {

/// Floats per pixel of a row buffer: slot 0 the share of the pixel's area that saw light (1 for a pixel
/// above the black floor, 0 for one at it, a mean after averaging), slots 1 to 3 the DEF samples.
inline constexpr int k_slots = 4;

/// The floor of the working image's log brightness, where it stores black (no light).
inline constexpr float k_black_b = -20.f;

/// A row buffer of `width` pixels from the process-wide allocator (std::bad_alloc when it has none).
class _row_buffer {
public:
    explicit _row_buffer(int width);
    float* data() { return buffer_.data(); }
    const float* data() const { return buffer_.data(); }

private:
    _buffer<float> buffer_;
};

/// The three values a cell of value c splits into, with its neighbours l (left or above) and r: the means
/// over the cell's thirds of the parabola whose means over the three cells are l, c, r. Their mean is c.
inline void split3(float l, float c, float r, float& first, float& middle, float& last)
{
    const float q = (l - 2.f * c + r) / 54.f;
    const float s = (r - l) / 6.f;
    first = c + q - s;
    middle = c - 2.f * q;
    last = c + q + s;
}

/// A source of rows of a fixed size. get_row may keep state between calls (a window, a running position)
/// but gives the right row for any order of requests; requests in increasing order are the cheap ones.
class _accessor_base {
public:
    _accessor_base(int width, int height)
        : width_(width)
        , height_(height)
    {
    }
    virtual ~_accessor_base();
    _accessor_base(const _accessor_base&) = delete;
    _accessor_base& operator=(const _accessor_base&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    /// Fills `row` (width() pixels of k_slots floats) with row y, 0 ≤ y < height().
    virtual void get_row(int y, float* row) = 0;

private:
    int width_;
    int height_;
};

/// The source image's rows in DEF, each pixel's lit share in slot 0.
class _accessor_img_id final : public _accessor_base {
public:
    /// The image (resident) and a qoz → DEF converter, both borrowed.
    _accessor_img_id(const image::_internal_image& image, const color::_ccs_converter& qoz_to_def);
    void get_row(int y, float* row) override;

private:
    const image::_internal_image& image_;
    const color::_ccs_converter& qoz_to_def_;
};

/// Three times as wide: every pixel split into three along the row (mirrored at the row's ends).
class _accessor_img_3x final : public _accessor_base {
public:
    explicit _accessor_img_3x(_accessor_base& source);
    void get_row(int y, float* row) override;

private:
    _accessor_base& source_;
    _row_buffer in_;
};

/// The source's rows area-averaged to `width` pixels (fewer than the source has).
class _accessor_img_shrink_x final : public _accessor_base {
public:
    _accessor_img_shrink_x(_accessor_base& source, int width);
    void get_row(int y, float* row) override;

private:
    _accessor_base& source_;
    _row_buffer in_;
    float ratio_; // source width / width
    float inverse_ratio_;
};

/// Three times as high: every source row split into three rows (mirrored at the first and last rows). Keeps
/// a window of three source rows and the three rows made from its centre.
class _accessor_img_3y final : public _accessor_base {
public:
    explicit _accessor_img_3y(_accessor_base& source);
    void get_row(int y, float* row) override;

private:
    int mirrored(int row) const;

    _accessor_base& source_;
    std::vector<std::unique_ptr<_row_buffer>> window_; // source rows centre − 1, centre, centre + 1
    std::vector<std::unique_ptr<_row_buffer>> out_; // rows 3 × centre + 0, 1, 2
    int centre_ = -100;
};

/// The source's rows area-averaged to `height` rows (fewer than the source has). Carries the partly used
/// source row from one output row to the next; a request that does not follow the one before starts afresh.
class _accessor_img_shrink_y final : public _accessor_base {
public:
    _accessor_img_shrink_y(_accessor_base& source, int height);
    void get_row(int y, float* row) override;

private:
    _accessor_base& source_;
    _row_buffer last_; // the source row read last
    int last_row_ = -1;
    float used_ = 0.f; // the part of the last row that earlier output rows took
    int next_y_ = -1; // the output row that continues from the carried state
    float ratio_; // source height / height
    float inverse_ratio_;
};

/// A chain from the image to the destination size: the image's rows in DEF, tripled in x while narrower than
/// new_width, averaged to new_width where that overshot, then the same in y. The last accessor gives the
/// destination rows.
std::vector<std::unique_ptr<_accessor_base>> build_chain(
    const image::_internal_image& image, const color::_ccs_converter& qoz_to_def, int new_width, int new_height);

} // namespace qel::transformation::resize_detail
