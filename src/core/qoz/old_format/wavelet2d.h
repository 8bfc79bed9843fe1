#pragma once
// The integer two-dimensional wavelet of the old tiled-wavelet Qoz files ("0004"): the
// sub-band scheme of a plane size, the placement of a packed sequence of band values
// into a plane, and the inverse lifting transform (int32 for brightness, int16 for
// chroma, with the 16-bit arithmetic of the chroma planes).

#include "runtime/channel.h"

#include <cstdint>
#include <vector>

namespace qel::iQoz::old_format {

/// One sub-band of a plane. A band with top != 0 lies below the low band at rows [top, top + height) (a row
/// split); one with top == 0 and left != 0 lies to its right at columns [left, left + width) (a column
/// split); the last band of a scheme, {0, 0, w, h}, is the low band.
struct _subband {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool operator==(const _subband&) const = default;
};

/// Lines shorter than this are not split: the low band is below it in both directions.
inline constexpr std::int32_t k_min_split = 20;

/// The sub-bands of a w × h plane in the order they are split off, the low band last. While both sides
/// are at least 20, each level splits off the right half (ceil(w / 2) stays) and then the bottom half
/// (ceil(h / 2) stays); once one side is below 20 only the other keeps being split. The bands partition
/// the plane. Throws _nvterror_logic unless w and h are positive.
std::vector<_subband> make_scheme(std::int32_t w, std::int32_t h);

/// Places the packed sequence held at the start of `plane` (the low band row by row, then every other
/// band from the last split off to the first, each row by row) at the positions of the plane's own
/// scheme. `work` is scratch memory, grown as needed. Throws _nvterror_logic when the bands do not add
/// up to the plane.
template <class T> void unpack_plane(_channel<T>& plane, std::vector<T>& work);

/// Undoes the decomposition of `plane` (scheme of its own size) from the low band outwards: a column
/// lift over each row for a column split, a row lift over each column for a row split. `work` is the
/// lifting buffer, grown as needed. Throws _nvterror_logic when the scheme is inconsistent.
template <class T> void inverse_wavelet(_channel<T>& plane, std::vector<T>& work);

/// The 1-D inverse step over n >= 20 samples s[0], s[stride], ...: the first ceil(n / 2) are the low band,
/// the rest the high band. Lines are mirrored at both ends; the update is undone with
/// T((9 (d[-1] + d[+1]) - (d[-3] + d[+3])) / 32), then the prediction with the same form over 16, T being
/// division truncating toward zero in 32-bit arithmetic. For int16 every result is kept in 16 bits and
/// the update's quotient by 16 is itself kept in 16 bits before it is halved. Throws _nvterror_logic for
/// n < 20.
template <class T> void inverse_lift(T* s, std::int32_t n, std::ptrdiff_t stride, std::vector<T>& work);

extern template void unpack_plane(_channel<std::int32_t>&, std::vector<std::int32_t>&);
extern template void unpack_plane(_channel<std::int16_t>&, std::vector<std::int16_t>&);
extern template void inverse_wavelet(_channel<std::int32_t>&, std::vector<std::int32_t>&);
extern template void inverse_wavelet(_channel<std::int16_t>&, std::vector<std::int16_t>&);
extern template void inverse_lift(std::int32_t*, std::int32_t, std::ptrdiff_t, std::vector<std::int32_t>&);
extern template void inverse_lift(std::int16_t*, std::int32_t, std::ptrdiff_t, std::vector<std::int16_t>&);

} // namespace qel::iQoz::old_format
