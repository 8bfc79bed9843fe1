#pragma once
// The LinLogQoz pixel model shared by compressor and decompressor: the LinLog
// brightness transfer, the pyramid of 3:1 reductions, the 1:3 expansion that
// predicts each level from the coarser one, and the quantisation of levels and
// prediction errors. All pixel arithmetic is single precision in the order written.

#include "qoz/llq/sqoz_image.h"
#include "runtime/task_controller.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace qel::iQoz {

/// Forward LinLog transfer of n brightness values in place, with noise level h (a log brightness):
/// u = (1 - h) + b, and u = expf(u - 1) where u < 1. Logarithmic above h, linear below; NaN stays NaN.
void linlog_forward(float* b, std::int64_t n, float h);

/// Inverse LinLog transfer of n decoded values in place: J = -20 for v <= 0, max(-20, 1 + logf(v)) for
/// 0 < v < 1, v otherwise; b = (h - 1) + J. Never below h - 21.
void linlog_inverse(float* v, std::int64_t n, float h);

/// Pyramid depth of a width × height image: trunc(logf(min side × 0.1 / logf(3))), at least 0. Throws
/// _nvterror_logic "Assertion 'width > 0 && height > 0'" for an empty size.
int compute_depth(int width, int height);

/// The reduction of a side: (s + 2) / 3.
inline int reduce_side(int s)
{
    return (s + 2) / 3;
}

/// The sizes of the 3:1 reductions of (width, height), largest first, while both sides are above 1;
/// (width, height) itself is left out. Empty when a side is 1.
std::vector<std::pair<int, int>> compute_level_sizes(int width, int height);

/// count allocated levels, element count - 1 of (width, height) and every earlier one a reduction of
/// the next (element 0 the coarsest). Throws _nvterror_logic "Assertion '( width > 0 ) && ( height > 0 )'"
/// or "Assertion 'depth > 0'".
std::vector<_sqoz_image> create_quant_levels(int count, int width, int height);

/// Quantisation factors v[0 .. depth] for precision p (clamped into 0.01 .. 100): v[depth] = 100 / p
/// for the full-size level, each coarser level three times finer up to the cap 10000. The b factor of
/// a level is 0.3 × v, the e and f factor v.
std::vector<float> compute_quant_factors(float precision, int depth);

/// target becomes the 3:1 box reduction of source (each pixel the mean of the source block of up to
/// 3 × 3 pixels it covers); target is resized when its size differs.
void reduce_image(const _qoz_image_t& source, _qoz_image_t& target);

/// As reduce_image, with plane 0 of `source` taken through the forward LinLog transfer with noise level h
/// (each value exactly as linlog_forward computes it) before it is averaged.
void reduce_image_linlog(const _qoz_image_t& source, _qoz_image_t& target, float h);

/// Expands n = (a + 2) / 3 coarse values c into a values y with the parabolic 1:3 filter: three values
/// per coarse value, averaging to it; the last coarse value gives 3, 1 or 2 values. A single coarse value
/// (a <= 3) gives a constant line.
void expand_line(const float* c, int a, float* y);

/// Fills the width × height plane `target` with the 1:3 expansion of the coarse plane of
/// (width + 2) / 3 × (height + 2) / 3 values (rows of that width), vertical pass first.
void expand_plane(int width, int height, float* target, const float* coarse, int coarse_width, int coarse_height);

/// The vertical pass of expand_plane: `mid` (coarse_width × height values, rows of coarse_width) receives
/// every coarse column expanded to height values.
void expand_columns(int height, const float* coarse, int coarse_width, int coarse_height, float* mid);

/// Direct quantisation: out.b = floorf(0.3v × b + 0.5), a NaN b counting as 1000; out.e and out.f =
/// floorf(v × e + 0.5), a NaN counting as 0.96 and the result clamped into the 16-bit range.
void quantize_level(const _qoz_image_t& level, _sqoz_image& out, float v);

/// Quantisation of level - prediction with the factors of quantize_level; chroma clamped into 16 bits.
/// A NaN raises _nvterror_runtime "Qoz file error: original b value is NaN" (or "predict b value",
/// "original ef value", "predict ef value").
void quantize_error(
    const _qoz_image_t& level, const _qoz_image_t& prediction, _sqoz_image& out, float v, _task_controller& controller);

/// recon_out's first w × h values (w, h of quant_in) become quant_in × the reciprocals 1 / (0.3v) and 1 / v.
/// Throws _nvterror_logic when recon_out is smaller than quant_in or a reciprocal is not within (0, 1).
void dequantize_level(const _sqoz_image& quant_in, _qoz_image_t& recon_out, float v);

/// As dequantize_level, plus the prediction (read with the same compact indexing).
void reconstruct_level(
    const _sqoz_image& quant_in, const _qoz_image_t& prediction, _qoz_image_t& reconstruction, float v);

/// As reconstruct_level with the prediction expand_plane makes from `coarse` (the reconstruction of the
/// next coarser level, compact rows of (w + 2) / 3 values), without storing the full-size prediction.
/// `coarse` may share its planes with `reconstruction` (compact storage of successive levels): it is read
/// completely before the first value is written.
void reconstruct_from_coarse(
    const _sqoz_image& quant_in, const _qoz_image_t& coarse, _qoz_image_t& reconstruction, float v);

/// Adds to each plane of `target` (width × height values, rows without gaps) the prediction expand_plane
/// makes from `coarse` (compact rows of (width + 2) / 3 values), row by row without storing it. `coarse`
/// must not share memory with `target`. The sums are those of reconstruct_from_coarse when `target` holds
/// the dequantised values.
void add_prediction(const _qoz_image_t& coarse, _qoz_image_t& target);

/// The encoder's closed-loop level builder. pyramid: depth + 1 float levels, index 0 the full size;
/// levels: depth + 1 entries that receive the directly quantised coarsest level (index 0) and the
/// quantised prediction errors of the finer levels, each predicted from the reconstruction of the level
/// below it, exactly as the decoder rebuilds it.
void quantize_pyramid(const std::vector<_qoz_image_t>& pyramid, std::vector<_sqoz_image>& levels, float precision,
    int depth, _task_controller& controller);

/// As quantize_pyramid, with plane 0 of pyramid[0] holding brightness before the LinLog transfer with noise
/// level h (the other levels after it): the transfer is applied as values are read, exactly as
/// linlog_forward computes it, so no transferred copy of the full-size brightness is needed.
void quantize_pyramid_linlog(const std::vector<_qoz_image_t>& pyramid, std::vector<_sqoz_image>& levels,
    float precision, int depth, float h, _task_controller& controller);

/// Smallest and largest b, e and f over a non-empty level vector, the last level's size and the total
/// number of values per plane.
_symbol_range compute_symbol_range(const std::vector<_sqoz_image>& levels);

} // namespace qel::iQoz
