/*
 * Turns a flat run of wavelet band values back into a plane of samples, in place. Both plane-level
 * steps derive the same list of bands from the plane's size alone, so no positions are passed
 * between them. First the packed values are copied out to scratch memory and laid down at their
 * bands' positions; then the bands are merged from the smallest outwards, line by line, through
 * the one-dimensional lift. The inverse transform expects that placement to have been done. The
 * scratch vector carries no data from one step to the next and is only ever enlarged.
 */
#include "qoz/old_format/wavelet2d.h"

#include "runtime/nvterror.h"

#include <algorithm>
#include <type_traits>

namespace qel::iQoz::old_format {

namespace {

// Samples each end of the lifting buffer is mirrored into.
constexpr std::int32_t k_margin = 10;

// 9 (a + b) - (c + d), the lifting filter, in wrapping 32-bit arithmetic: the brightness planes were
// transformed with plain 32-bit integers, and a damaged file must not make this undefined.
inline std::int32_t filter32(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d)
{
    const std::uint32_t x = 9u * (static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b))
        - (static_cast<std::uint32_t>(c) + static_cast<std::uint32_t>(d));
    return static_cast<std::int32_t>(x);
}

inline std::int32_t add32(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

inline std::int32_t undo_update(std::int32_t v, std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d)
{
    // The division truncates toward zero, so a shift could not replace it: a filter value of -33
    // gives -1, where an arithmetic shift would give -2. The quotient is small enough that
    // negating it cannot overflow.
    return add32(v, -(filter32(a, b, c, d) / 32));
}

inline std::int32_t undo_prediction(std::int32_t v, std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d)
{
    return add32(v, filter32(a, b, c, d) / 16);
}

// The chroma planes: sums cannot overflow 32 bits, but every result is kept in 16 bits, and the update's
// quotient was held in a 16-bit variable between the division by 16 and the halving.
inline std::int16_t undo_update(std::int16_t v, std::int16_t a, std::int16_t b, std::int16_t c, std::int16_t d)
{
    const int x = 9 * (a + b) - (c + d);
    const auto q16 = static_cast<std::int16_t>(x / 16);
    // The narrowed quotient can wrap, and the result depends on it: with a = b = 32767 and c = d =
    // -32768, x is 655342, x / 16 is 40958, q16 becomes -24578 and -12289 is subtracted, not
    // 20479.
    return static_cast<std::int16_t>(v - q16 / 2);
}

inline std::int16_t undo_prediction(std::int16_t v, std::int16_t a, std::int16_t b, std::int16_t c, std::int16_t d)
{
    const int x = 9 * (a + b) - (c + d);
    return static_cast<std::int16_t>(v + x / 16);
}

// Whole-sample symmetric extension about the first and the last sample of the line at buf[10 .. n + 9].
template <class T> void mirror(T* buf, std::int32_t n)
{
    // The end samples themselves are not repeated, so each copy lands at a position of the same
    // parity and low values stay on even places, high ones on odd. Reading ten samples inwards
    // needs n >= 11.
    for (std::int32_t c = 0; c < k_margin; ++c) {
        buf[9 - c] = buf[11 + c];
        buf[n + 10 + c] = buf[n + 8 - c];
    }
}

} // namespace

// A 50 × 30 plane gives {25, 0, 25, 30}, {0, 15, 25, 15}, {13, 0, 12, 15} and the low band {0, 0,
// 13, 15}.
std::vector<_subband> make_scheme(std::int32_t w, std::int32_t h)
{
    QEL_ASSERT((w > 0) && (h > 0));
    std::vector<_subband> scheme;
    for (;;) {
        if (w >= k_min_split) {
            scheme.push_back({ w - w / 2, 0, w / 2, h });
            w -= w / 2;
            if (h < k_min_split)
                continue;
        } else if (h < k_min_split) {
            scheme.push_back({ 0, 0, w, h });
            return scheme;
        }
        // Reached after a column split, or directly when only the height is still large enough to
        // split.
        scheme.push_back({ 0, h - h / 2, w, h / 2 });
        h -= h / 2;
    }
}

template <class T> void unpack_plane(_channel<T>& plane, std::vector<T>& work)
{
    const std::int32_t w = plane.width();
    const std::int32_t h = plane.height();
    const std::vector<_subband> scheme = make_scheme(w, h);
    const std::size_t channel_length = static_cast<std::size_t>(plane.size());
    if (work.size() < channel_length)
        work.resize(channel_length);
    // The packed values occupy the same memory the bands are written to, so they are copied out
    // before any row is overwritten.
    std::copy_n(plane.data(), channel_length, work.data());

    std::size_t tail_offset = 0;
    for (auto next_tile = scheme.rbegin(); next_tile != scheme.rend(); ++next_tile) {
        const auto width = static_cast<std::size_t>(next_tile->width);
        for (std::int32_t row = 0; row < next_tile->height; ++row) {
            if (tail_offset + width > channel_length)
                throw_assertion(QEL_FILE, __LINE__, "Assertion 'tail_offset + next_tile.width <= channel_length'", "");
            std::copy_n(work.data() + tail_offset, width, plane.row(next_tile->top + row) + next_tile->left);
            tail_offset += width;
        }
    }
    if (tail_offset != channel_length)
        throw_assertion(QEL_FILE, __LINE__, "Assertion 'tail_offset == channel_length'", "");
}

template <class T> void inverse_wavelet(_channel<T>& plane, std::vector<T>& work)
{
    const std::int32_t channel_width = plane.width();
    const std::int32_t channel_height = plane.height();
    const std::vector<_subband> scheme = make_scheme(channel_width, channel_height);
    QEL_ASSERT(!scheme.empty());
    std::int32_t unpacked_width = scheme.back().width;
    std::int32_t unpacked_height = scheme.back().height;
    QEL_ASSERT(unpacked_width <= channel_width);
    QEL_ASSERT(unpacked_height <= channel_height);

    T* data = plane.data();
    const std::ptrdiff_t stride = channel_width;
    // Starts after the low band, which needs no lifting; a plane too small to split skips the
    // loop.
    for (auto updating_tile = scheme.rbegin() + 1; updating_tile != scheme.rend(); ++updating_tile) {
        if (updating_tile->top != 0) {
            QEL_ASSERT(0 == updating_tile->left);
            QEL_ASSERT(unpacked_height == updating_tile->top);
            QEL_ASSERT(unpacked_width == updating_tile->width);
            QEL_ASSERT((unpacked_height == updating_tile->height) || (unpacked_height == updating_tile->height + 1));
            unpacked_height += updating_tile->height;
            QEL_ASSERT(unpacked_height <= channel_height);
            // Columns further right still hold bands that have not been merged, so they must stay
            // untouched here.
            for (std::int32_t x = 0; x < unpacked_width; ++x)
                inverse_lift(data + x, unpacked_height, stride, work);
        } else {
            QEL_ASSERT(unpacked_width == updating_tile->left);
            QEL_ASSERT(unpacked_height == updating_tile->height);
            QEL_ASSERT((unpacked_width == updating_tile->width) || (unpacked_width == updating_tile->width + 1));
            unpacked_width += updating_tile->width;
            QEL_ASSERT(unpacked_width <= channel_width);
            for (std::int32_t y = 0; y < unpacked_height; ++y)
                inverse_lift(data + static_cast<std::ptrdiff_t>(y) * stride, unpacked_width, 1, work);
        }
    }
    QEL_ASSERT(channel_width == unpacked_width);
    QEL_ASSERT(channel_height == unpacked_height);
}

template <class T> void inverse_lift(T* s, std::int32_t n, std::ptrdiff_t stride, std::vector<T>& work)
{
    static_assert(std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int16_t>);
    // Shorter lines would mirror past their own samples.
    QEL_ASSERT(n >= k_min_split);
    const std::int32_t low = n - n / 2;
    const std::int32_t high = n / 2;
    const auto needed = static_cast<std::size_t>(n) + 2 * k_margin;
    if (work.size() < needed)
        work.resize(needed);
    // Taken after the resize, which may move the buffer.
    T* buf = work.data();

    // Low values go to even offsets from the margin and high values to odd ones; for odd n the
    // extra sample is a low one.
    for (std::int32_t k = 0; k < low; ++k)
        buf[k_margin + 2 * k] = s[k * stride];
    for (std::int32_t k = 0; k < high; ++k)
        buf[k_margin + 1 + 2 * k] = s[(low + k) * stride];

    mirror(buf, n);
    // Even places are rewritten from odd neighbours alone, so working in place does not disturb
    // later steps of the loop.
    for (std::int32_t p = k_margin; p <= k_margin + 2 * (low - 1); p += 2)
        buf[p] = undo_update(buf[p], buf[p - 1], buf[p + 1], buf[p - 3], buf[p + 3]);
    // The margins still hold even samples from before the update was undone, and the prediction
    // reads those, so they are refreshed. On a flat line with low values 100 and high values 0,
    // the prediction adds (9 · 200 - 200) / 16 = 100 to each odd sample.
    mirror(buf, n);
    for (std::int32_t p = k_margin + 1; p <= k_margin + 1 + 2 * (high - 1); p += 2)
        buf[p] = undo_prediction(buf[p], buf[p - 1], buf[p + 1], buf[p - 3], buf[p + 3]);

    for (std::int32_t k = 0; k < n; ++k)
        s[k * stride] = buf[k_margin + k];
}

// The template bodies are visible in this source file alone, so a further sample type needs its
// own instantiation here as well as the header's extern declaration.
template void unpack_plane(_channel<std::int32_t>&, std::vector<std::int32_t>&);
template void unpack_plane(_channel<std::int16_t>&, std::vector<std::int16_t>&);
template void inverse_wavelet(_channel<std::int32_t>&, std::vector<std::int32_t>&);
template void inverse_wavelet(_channel<std::int16_t>&, std::vector<std::int16_t>&);
template void inverse_lift(std::int32_t*, std::int32_t, std::ptrdiff_t, std::vector<std::int32_t>&);
template void inverse_lift(std::int16_t*, std::int32_t, std::ptrdiff_t, std::vector<std::int16_t>&);

} // namespace qel::iQoz::old_format
