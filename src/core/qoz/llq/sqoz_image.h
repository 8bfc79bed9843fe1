#pragma once
// The level images of the LinLogQoz codec: float levels of the pyramid (brightness in
// LinLog form, chroma e and f) and quantised integer levels.

#include "qoz/llq/scratch.h"
#include "runtime/channel.h"

#include <array>
#include <cstdint>
#include <vector>

namespace qel::iQoz {

/// A float level: three planes of width × height values, row after row without gaps; plane 0 the
/// brightness in LinLog form, planes 1 and 2 the chroma e and f. Either owns its planes (sized) or
/// borrows the caller's (wrap). Move-only.
class _qoz_image_t {
public:
    /// An empty image: size 0, no planes.
    _qoz_image_t() = default;
    virtual ~_qoz_image_t() = default;
    _qoz_image_t(_qoz_image_t&&) noexcept = default;
    _qoz_image_t& operator=(_qoz_image_t&&) noexcept = default;
    _qoz_image_t(const _qoz_image_t&) = delete;
    _qoz_image_t& operator=(const _qoz_image_t&) = delete;

    /// An image over three planes the caller keeps (each width × height floats). Throws _nvterror_logic
    /// "Assertion '( width > 0 ) && ( height > 0 )'" or "Assertion 'chan_one && chan_two && chan_three'".
    static _qoz_image_t wrap(int width, int height, float* chan_one, float* chan_two, float* chan_three);
    /// An image over three planes of equal size (the working image's b, e, f, or a LinLog copy of b).
    /// Throws _nvterror_logic when the sizes differ or are empty.
    static _qoz_image_t wrap(_channel<float>& one, _channel<float>& two, _channel<float>& three);
    /// An image with three planes of its own, contents undefined. Throws _nvterror_logic for an empty
    /// size and std::bad_alloc when the planes cannot be had.
    static _qoz_image_t sized(int width, int height);

    /// Gives the image three planes of its own of width × height (contents undefined), freeing owned
    /// planes first. Throws _nvterror_logic "Assertion 'm_width > 0 && m_height > 0'" for an empty size.
    void resize(int width, int height);
    /// Frees owned planes and forgets borrowed ones; the size stays.
    void release();

    int get_width() const { return m_width; }
    int get_height() const { return m_height; }
    /// width × height.
    std::int64_t size() const { return static_cast<std::int64_t>(m_width) * m_height; }
    /// Plane k (0 .. 2); null for an image without planes.
    float* plane(int k) { return m_planes[static_cast<std::size_t>(k)]; }
    const float* plane(int k) const { return m_planes[static_cast<std::size_t>(k)]; }
    /// True when the planes belong to the image.
    bool owns() const { return m_owns; }

private:
    int m_width = 0;
    int m_height = 0;
    bool m_owns = true;
    std::array<float*, 3> m_planes {};
    std::vector<_scratch<float>> m_owned;
};

/// A quantised level: width × height symbols per plane, row after row; b as signed 32-bit, e and f as
/// signed 16-bit. An empty level has size 0 and no arrays. The arrays come from the codec's scratch
/// pool.
class _sqoz_image {
public:
    _sqoz_image() = default;
    /// A level of width × height with uninitialised arrays; _nvterror_logic
    /// "Assertion '( m_width > 0 ) && ( m_height > 0 )'" for an empty size.
    _sqoz_image(int width, int height);
    _sqoz_image(const _sqoz_image& other);
    _sqoz_image& operator=(const _sqoz_image& other);
    _sqoz_image(_sqoz_image&&) noexcept = default;
    _sqoz_image& operator=(_sqoz_image&&) noexcept = default;

    /// Gives the level a new size with uninitialised arrays; nothing when the size is unchanged.
    void resize(int width, int height);

    int get_width() const { return m_width; }
    int get_height() const { return m_height; }
    std::int64_t size() const { return static_cast<std::int64_t>(m_width) * m_height; }
    std::int32_t* b() { return m_b.data(); }
    std::int16_t* e() { return m_e.data(); }
    std::int16_t* f() { return m_f.data(); }
    const std::int32_t* b() const { return m_b.data(); }
    const std::int16_t* e() const { return m_e.data(); }
    const std::int16_t* f() const { return m_f.data(); }

private:
    int m_width = 0;
    int m_height = 0;
    _scratch<std::int32_t> m_b;
    _scratch<std::int16_t> m_e;
    _scratch<std::int16_t> m_f;
};

/// The symbol range of a level vector: smallest and largest b, e and f over all levels, the size of the
/// last level and the total number of values per plane.
struct _symbol_range {
    std::int32_t b_min;
    std::int32_t b_max;
    std::int16_t e_min;
    std::int16_t e_max;
    std::int16_t f_min;
    std::int16_t f_max;
    std::int64_t last_width;
    std::int64_t last_height;
    std::int64_t total;
};

} // namespace qel::iQoz
