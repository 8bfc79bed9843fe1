/*
 * Converts colours in place between the colour systems, with each step given both as OpenCL
 * statements and as CPU loops. For the matrix and DEF/Qoz steps a kernel struct holds the formula
 * for one colour, and planar_loop or interleaved_loop feeds it from three planes or from strided
 * records. The planar DEF/Qoz steps can take four colours at a time with SSE and leave the
 * remainder to the scalar loop. Brightness changes go through _B2b and _b2B; the permutations move
 * components or fill in a brightness. A changed formula must be changed in each of its forms.
 */
#include "color/functors.h"

#include "color/bb_runner.h"
#include "color/brightness.h"
#include "runtime/logger.h"
#include "runtime/task_controller.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// All arithmetic is single precision, evaluated in the order written (the build
// forbids contraction into fused multiply-adds), so that the CPU loops and the
// OpenCL statements below give the same values.

namespace qel::color {

// The same limit is written out again in k_ef_max, as its square 0.9216 in the _DEF2Qoz
// constructor and as a literal in that functor's OpenCL text; all four must change together.
float ef_max()
{
    return 0.96f;
}

namespace {

// The stride counts bytes, not floats: with stride 16, record 2 starts at byte 32, which is float
// 8.
inline float* record(float* data, std::ptrdiff_t stride, int i)
{
    return reinterpret_cast<float*>(reinterpret_cast<char*>(data) + stride * i);
}

/// Runs kernel(c0, c1, c2) over every colour of three planes.
template <class Kernel> inline void planar_loop(const Kernel& kernel, float* c0, float* c1, float* c2, int count)
{
#pragma GCC unroll 4
    // The kernel works on local copies, so its reference parameters never point into the planes. A
    // count of zero or less does nothing.
    for (int i = 0; i < count; ++i) {
        float x = c0[i], y = c1[i], z = c2[i];
        kernel(x, y, z);
        c0[i] = x;
        c1[i] = y;
        c2[i] = z;
    }
}

/// Runs kernel(c0, c1, c2) over every record of interleaved data.
template <class Kernel>
inline void interleaved_loop(const Kernel& kernel, float* data, std::ptrdiff_t stride, int count)
{
#pragma GCC unroll 4
    // Only the first three floats of a record are touched; a fourth component, if the stride
    // leaves room for one, keeps its value.
    for (int i = 0; i < count; ++i) {
        float* p = record(data, stride, i);
        float x = p[0], y = p[1], z = p[2];
        kernel(x, y, z);
        p[0] = x;
        p[1] = y;
        p[2] = z;
    }
}

// --- XYZ ↔ DEF ----------------------------------------------------------------

struct xyz_to_def {
    void operator()(float& c0, float& c1, float& c2) const
    {
        // The inputs are copied first because c0 is overwritten while X is still needed for c1 and
        // c2. X = Y = Z = 1 gives the row sums, about (1.3848, 0.1311, 0.0361).
        const float X = c0, Y = c1, Z = c2;
        c0 = X * 0.205306174899f + Y * 0.712507383474f + Z * 0.467030773380f;
        c1 = X * 1.853667530752f + Y * -1.279659252039f + Z * -0.442858592322f;
        c2 = X * -0.365451028589f + Y * 1.011998221820f + Z * -0.610424538127f;
    }
};

struct def_to_xyz {
    void operator()(float& c0, float& c1, float& c2) const
    {
        // Undoes xyz_to_def up to rounding: about (1.3848, 0.1311, 0.0361) comes back as about (1,
        // 1, 1).
        const float D = c0, E = c1, F = c2;
        c0 = D * 0.67115978f + E * 0.49550010f + F * 0.15401706f;
        c1 = D * 0.70613421f + E * 0.02476116f + F * 0.52229341f;
        c2 = D * 0.76885922f + E * -0.25559715f + F * -0.86452240f;
    }
};

// --- DEF ↔ Qoz ----------------------------------------------------------------

constexpr float k_ef_max = 0.96f;

struct def_to_qoz {
    float ef_max_sq;
    float ef_limit_sq;
    float flt_min;

    void operator()(float& c0, float& c1, float& c2) const
    {
        const float D = c0, E = c1, F = c2;
        float B = std::sqrt(D * D + E * E + F * F);
        float e = 0.f;
        float f = 0.f;
        // Tested before the division, so a zero B never becomes a divisor. A negative D also ends
        // up here as black. NaN fails both comparisons and is carried into the result.
        if (D < flt_min || B < flt_min) {
            B = 0.f;
        } else {
            e = E / B;
            f = F / B;
            // Both limits are tested on the squared radius.
            const float rad_sq = e * e + f * f;
            // Scaling e and f by the same factor shortens the radius and keeps its direction; B is
            // not changed. (9, 40, 0) gives B = 41 and e = 0.9756, whose square 0.9518 exceeds
            // 0.9216, so e becomes 0.96. Converting such a colour back does not restore the
            // original D, E and F.
            if (rad_sq > ef_max_sq) {
                if (rad_sq < ef_limit_sq) {
                    const float k = k_ef_max / std::sqrt(rad_sq);
                    e *= k;
                    f *= k;
                } else {
                    B = 0.f;
                    e = 0.f;
                    f = 0.f;
                }
            }
        }
        c0 = B;
        c1 = e;
        c2 = f;
    }
};

struct qoz_to_def {
    void operator()(float& c0, float& c1, float& c2) const
    {
        const float B = c0, e = c1, f = c2;
        float D, E, F;
        float ef = e * e + f * f;
        // Outside the unit circle 1 - ef would be negative and have no real root. Here ef is
        // reused as the scale B / radius, which keeps the length at B: (10, 3, 4) has radius 5 and
        // scale 2 and gives (0, 6, 8). Inside, (5, 0.8, 0) gives (3, 4, 0).
        if (ef > 1.f) {
            ef = B / std::sqrt(ef);
            D = 0.f;
            E = e * ef;
            F = f * ef;
        } else {
            D = std::sqrt(1.f - ef);
            D *= B;
            E = e * B;
            F = f * B;
        }
        c0 = D;
        c1 = E;
        c2 = F;
    }
};

} // namespace

// --- XYZ → DEF ----------------------------------------------------------------

std::string _XYZ2DEF::cl_code(bool) const
{
    // The statements work in place on c0, c1 and c2 and repeat the coefficients of xyz_to_def, so
    // the two must stay in step.
    return "float X = c0;float Y = c1;float Z = c2;"
           "c0 = X * 0.205306174899f + Y * 0.712507383474f + Z * 0.467030773380f;"
           "c1 = X * 1.853667530752f + Y *-1.279659252039f + Z *-0.442858592322f;"
           "c2 = X *-0.365451028589f + Y * 1.011998221820f + Z *-0.610424538127f;";
}

void _XYZ2DEF::run_planar(float* c0, float* c1, float* c2, int count, float) const
{
    planar_loop(xyz_to_def {}, c0, c1, c2, count);
}

void _XYZ2DEF::run_interleaved(float* data, std::ptrdiff_t stride, int count, float) const
{
    interleaved_loop(xyz_to_def {}, data, stride, count);
}

// --- DEF → XYZ ----------------------------------------------------------------

std::string _DEF2XYZ::cl_code(bool) const
{
    return "float D = c0;float E = c1;float F = c2;"
           "c0 = D * 0.67115978f + E * 0.49550010f + F * 0.15401706f;"
           "c1 = D * 0.70613421f + E * 0.02476116f + F * 0.52229341f;"
           "c2 = D * 0.76885922f + E *-0.25559715f + F *-0.86452240f;";
}

void _DEF2XYZ::run_planar(float* c0, float* c1, float* c2, int count, float) const
{
    planar_loop(def_to_xyz {}, c0, c1, c2, count);
}

void _DEF2XYZ::run_interleaved(float* data, std::ptrdiff_t stride, int count, float) const
{
    interleaved_loop(def_to_xyz {}, data, stride, count);
}

// --- DEF → Qoz ----------------------------------------------------------------

_DEF2Qoz::_DEF2Qoz()
    : ef_max_sq_(0.9216f)
    , ef_limit_sq_(0.5f * FLT_MAX)
    , flt_min_(FLT_MIN)
{
}

std::string _DEF2Qoz::cl_code(bool) const
{
    // This text takes the root of e² + f² before comparing, so its limits are 0.96 and sqrt(0.5 ×
    // FLT_MAX), the roots of the squared limits the CPU loops use.
    return "float D = c0;float E = c1;float F = c2;"
           "float B = sqrt( D * D + E * E + F * F );"
           "float e = 0.0f;float f = 0.0f;"
           "float ef_max = +0.96f;"
           "float ef_limit = sqrt( 0.5f * FLT_MAX );"
           "if( ( D < FLT_MIN ) || ( B < FLT_MIN ) ){B = 0.0f;}"
           "else{e = E / B;f = F / B;float rad = sqrt( e * e + f * f );"
           "if( rad > ef_max ){if( rad < ef_limit ){float\tk = ef_max / rad;e *= k;f *= k;}"
           "else{B = 0.0f;e = 0.0f;f = 0.0f;}}}"
           "c0 = B;c1 = e;c2 = f;";
}

void _DEF2Qoz::run_planar(float* c0, float* c1, float* c2, int count, float) const
{
    if (utils::use_sse())
        run_planar_sse(c0, c1, c2, count);
    else
        run_planar_scalar(c0, c1, c2, count);
}

void _DEF2Qoz::run_planar_scalar(float* c0, float* c1, float* c2, int count) const
{
    planar_loop(def_to_qoz { ef_max_sq_, ef_limit_sq_, flt_min_ }, c0, c1, c2, count);
}

void _DEF2Qoz::run_planar_sse(float* c0, float* c1, float* c2, int count) const
{
    int i = 0;
#if defined(__SSE2__)
    // The scalar formula lane by lane: both branches are computed and the lanes
    // pick theirs by mask, so every lane rounds exactly as the scalar code does
    // (also for infinities and NaN). Division by a zero B happens only in lanes
    // that the mask clears afterwards.
    const __m128 ef_max_sq = _mm_set1_ps(ef_max_sq_);
    const __m128 ef_limit_sq = _mm_set1_ps(ef_limit_sq_);
    const __m128 flt_min = _mm_set1_ps(flt_min_);
    const __m128 ef_max = _mm_set1_ps(k_ef_max);
    // Runs only while four whole colours remain. The unaligned loads and stores let the planes
    // start at any float.
    for (; i + 4 <= count; i += 4) {
        const __m128 D = _mm_loadu_ps(c0 + i);
        const __m128 E = _mm_loadu_ps(c1 + i);
        const __m128 F = _mm_loadu_ps(c2 + i);
        const __m128 B = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(D, D), _mm_mul_ps(E, E)), _mm_mul_ps(F, F)));
        __m128 e = _mm_div_ps(E, B);
        __m128 f = _mm_div_ps(F, B);
        const __m128 rad_sq = _mm_add_ps(_mm_mul_ps(e, e), _mm_mul_ps(f, f));
        const __m128 clip = _mm_cmpgt_ps(rad_sq, ef_max_sq);
        // A grey lane has rad_sq = 0 and gets an infinite k, but its clip mask is clear, so the
        // two selections below keep the unscaled e and f.
        const __m128 k = _mm_div_ps(ef_max, _mm_sqrt_ps(rad_sq));
        e = _mm_or_ps(_mm_and_ps(clip, _mm_mul_ps(e, k)), _mm_andnot_ps(clip, e));
        f = _mm_or_ps(_mm_and_ps(clip, _mm_mul_ps(f, k)), _mm_andnot_ps(clip, f));
        // Gathers both ways to black of the scalar code. The not-less-than comparison matches its
        // else branch, and the clip mask keeps a NaN radius out, since NaN is not greater than the
        // limit either.
        const __m128 black = _mm_or_ps(_mm_or_ps(_mm_cmplt_ps(D, flt_min), _mm_cmplt_ps(B, flt_min)),
            _mm_and_ps(clip, _mm_cmpnlt_ps(rad_sq, ef_limit_sq)));
        _mm_storeu_ps(c0 + i, _mm_andnot_ps(black, B));
        _mm_storeu_ps(c1 + i, _mm_andnot_ps(black, e));
        _mm_storeu_ps(c2 + i, _mm_andnot_ps(black, f));
    }
#endif
    // Finishes the colours that do not fill a group: a count of 10 leaves the last 2. Without SSE2
    // at build time i is still 0 and this call does all the work.
    run_planar_scalar(c0 + i, c1 + i, c2 + i, count - i);
}

void _DEF2Qoz::run_interleaved(float* data, std::ptrdiff_t stride, int count, float) const
{
    interleaved_loop(def_to_qoz { ef_max_sq_, ef_limit_sq_, flt_min_ }, data, stride, count);
}

// --- Qoz → DEF ----------------------------------------------------------------

std::string _Qoz2DEF::cl_code(bool) const
{
    return "float B = c0;float e = c1;float f = c2;"
           "float\tD;float\tE;float\tF;"
           "float\tef = e * e + f * f;"
           "if( ef > 1.f ){ef = B / sqrt( ef );D = 0.f;E = e * ef;F = f * ef;}"
           "else{D = sqrt( 1.f - ef );D *= B;E = e * B;F = f * B;}"
           "c0 = D;c1 = E;c2 = F;";
}

void _Qoz2DEF::run_planar(float* c0, float* c1, float* c2, int count, float) const
{
    if (utils::use_sse())
        run_planar_sse(c0, c1, c2, count);
    else
        run_planar_scalar(c0, c1, c2, count);
}

void _Qoz2DEF::run_planar_scalar(float* c0, float* c1, float* c2, int count) const
{
    planar_loop(qoz_to_def {}, c0, c1, c2, count);
}

void _Qoz2DEF::run_planar_sse(float* c0, float* c1, float* c2, int count) const
{
    int i = 0;
#if defined(__SSE2__)
    // One formula for both branches: m = B / sqrt(max(s, 1)) is B / sqrt(s) where
    // the chroma is projected and exactly B elsewhere (sqrt(1) = 1, B / 1 = B);
    // max takes 1 for a NaN s, as the scalar code takes its else branch then.
    const __m128 one = _mm_set1_ps(1.f);
    for (; i + 4 <= count; i += 4) {
        const __m128 B = _mm_loadu_ps(c0 + i);
        const __m128 e = _mm_loadu_ps(c1 + i);
        const __m128 f = _mm_loadu_ps(c2 + i);
        const __m128 s = _mm_add_ps(_mm_mul_ps(e, e), _mm_mul_ps(f, f));
        const __m128 project = _mm_cmpgt_ps(s, one);
        // The operand order matters: _mm_max_ps returns its second operand when either is NaN, so
        // swapping s and one would let the NaN into m.
        const __m128 m = _mm_div_ps(B, _mm_sqrt_ps(_mm_max_ps(s, one)));
        // Where s exceeds 1 this is the root of a negative number, hence NaN; the project mask
        // turns it into the required 0 when c0 is stored.
        const __m128 D = _mm_mul_ps(_mm_sqrt_ps(_mm_sub_ps(one, s)), B);
        _mm_storeu_ps(c0 + i, _mm_andnot_ps(project, D));
        _mm_storeu_ps(c1 + i, _mm_mul_ps(e, m));
        _mm_storeu_ps(c2 + i, _mm_mul_ps(f, m));
    }
#endif
    run_planar_scalar(c0 + i, c1 + i, c2 + i, count - i);
}

void _Qoz2DEF::run_interleaved(float* data, std::ptrdiff_t stride, int count, float) const
{
    interleaved_loop(qoz_to_def {}, data, stride, count);
}

// --- brightness ---------------------------------------------------------------

template <int From, int To> std::string _linear_to_log<From, To>::cl_code(bool) const
{
    // Neither _B2b nor B0 is declared in this text; the program that takes it in has to provide
    // both.
    return "c0 = _B2b( B0, c0 );";
}

template <int From, int To>
void _linear_to_log<From, To>::run_planar(float* c0, float*, float*, int count, float B0) const
{
    // The converter is built once from B0 and then applied to the whole c0 plane. The chroma
    // planes are the same in both systems and are not passed on.
    const _B2b::_impl impl(B0);
    _runner_Bb::run(c0, count, impl, "color.B2b", dummy_task_controller);
}

template <int From, int To>
void _linear_to_log<From, To>::run_interleaved(float* data, std::ptrdiff_t stride, int count, float B0) const
{
    const _B2b::_impl convert(B0);
    for (int i = 0; i < count; ++i) {
        float* p = record(data, stride, i);
        p[0] = convert(p[0]);
    }
}

template <int From, int To> std::string _log_to_linear<From, To>::cl_code(bool) const
{
    return "c0 = _b2B( B0, c0 );";
}

template <int From, int To>
void _log_to_linear<From, To>::run_planar(float* c0, float*, float*, int count, float B0) const
{
    const _b2B::_impl impl(B0);
    _runner_Bb::run(c0, count, impl, "color.b2B", dummy_task_controller);
}

template <int From, int To>
void _log_to_linear<From, To>::run_interleaved(float* data, std::ptrdiff_t stride, int count, float B0) const
{
    // The walk over the records is left to the converter, which receives the stride in bytes; only
    // the first float of each record is meant.
    _b2B::_impl(B0).run_strided(data, stride, count);
}

// --- permutations -------------------------------------------------------------

template <int From, int To> std::string _drop_brightness<From, To>::cl_code(bool) const
{
    return "c0 = c1;c1 = c2;";
}

template <int From, int To>
void _drop_brightness<From, To>::run_planar(float* c0, float* c1, float* c2, int count, float) const
{
    // A negative count would turn into a huge byte size in the cast below.
    if (count < 1)
        return;
    const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(count);
    // c0 must take c1 before c1 is overwritten; in the other order both would end up with c2. (5,
    // 0.8, 0.1) becomes (0.8, 0.1, 0.1).
    std::memmove(c0, c1, bytes);
    std::memmove(c1, c2, bytes);
}

template <int From, int To>
void _drop_brightness<From, To>::run_interleaved(float* data, std::ptrdiff_t stride, int count, float) const
{
#pragma GCC unroll 4
    for (int i = 0; i < count; ++i) {
        float* p = record(data, stride, i);
        p[0] = p[1];
        p[1] = p[2];
    }
}

template <int From, int To, bool Log> std::string _add_brightness<From, To, Log>::cl_code(bool) const
{
    return Log ? "c2 = c1;c1 = c0;c0 = 1.0f;" : "c2 = c1;c1 = c0;c0 = B0;";
}

template <int From, int To, bool Log>
void _add_brightness<From, To, Log>::run_planar(float* c0, float* c1, float* c2, int count, float B0) const
{
    if (count < 1)
        return;
    const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(count);
    // Shifts from the last plane backwards, so that each value is moved before its place is
    // overwritten, and fills c0 last. With B0 = 100, (0.3, 0.2, x) becomes (100, 0.3, 0.2), or (1,
    // 0.3, 0.2) in the log form, which ignores B0.
    std::memmove(c2, c1, bytes);
    std::memmove(c1, c0, bytes);
    const float b = Log ? 1.f : B0;
    for (int i = 0; i < count; ++i)
        c0[i] = b;
}

template <int From, int To, bool Log>
void _add_brightness<From, To, Log>::run_interleaved(float* data, std::ptrdiff_t stride, int count, float B0) const
{
    const float b = Log ? 1.f : B0;
#pragma GCC unroll 4
    for (int i = 0; i < count; ++i) {
        float* p = record(data, stride, i);
        p[2] = p[1];
        p[1] = p[0];
        p[0] = b;
    }
}

// The template members are defined only in this file, and the header declares these instantiations
// extern. A new pair needs a line in both places, or its users fail to link.
template class _linear_to_log<ccs_Qoz, ccs_qoz>;
template class _linear_to_log<ccs_Bch, ccs_bch>;
template class _log_to_linear<ccs_qoz, ccs_Qoz>;
template class _log_to_linear<ccs_bch, ccs_Bch>;
template class _drop_brightness<ccs_Qoz, ccs_ef>;
template class _drop_brightness<ccs_qoz, ccs_ef>;
template class _drop_brightness<ccs_Bch, ccs_ch>;
template class _drop_brightness<ccs_bch, ccs_ch>;
template class _add_brightness<ccs_ef, ccs_Qoz, false>;
template class _add_brightness<ccs_ch, ccs_Bch, false>;
template class _add_brightness<ccs_ef, ccs_qoz, true>;
template class _add_brightness<ccs_ch, ccs_bch, true>;

} // namespace qel::color
