#include "color/locus_functors.h"

#include "color/locus.h"
#include "runtime/nvterror.h"

#include <cmath>

namespace qel::color {

namespace {

using utils::locus::_radius_table;

/// Coefficients of the normalising curve for one locus radius.
struct _curve {
    bool linear; // the degenerate case: c = r / R up to the locus
    float n; // quadratic q(x) = n x² + h x + o between the knee and R
    float h;
    float o;
};

inline _curve curve_for(float R, float T)
{
    constexpr float K = rad2unity_connection;
    if (std::fabs(R * T - 1.f) <= 0.001f)
        return { true, 0.f, 0.f, 0.f };
    // q meets the line x × T at x = K with slope T and reaches 1 at x = R.
    const float n = (K * T - 1.f - (K - R) * T) / (K * K - R * R - 2.f * K * (K - R));
    const float h = T - 2.f * K * n;
    const float o = 1.f - n * R * R - h * R;
    return { false, n, h, o };
}

inline float forward(float R, float r, float T)
{
    const _curve q = curve_for(R, T);
    if (q.linear)
        return r < R ? r / R : 1.f;
    if (r <= rad2unity_connection)
        return r * T;
    if (r < R)
        return q.n * r * r + q.h * r + q.o;
    return 1.f;
}

inline float inversed(float R, float c, float T)
{
    const _curve q = curve_for(R, T);
    if (q.linear)
        return c < 1.f ? c * R : R;
    if (c <= rad2unity_connection * T)
        return c / T;
    if (c >= 1.f)
        return R;
    // The root of n x² + h x + o = c in [K, R], written as 2p / (h + sqrt(h² + 4np))
    // with p = c - o: the same root as (-h + sqrt(h² + 4np)) / 2n for either sign
    // of n, without the cancellation that form suffers when n is small.
    const float p = c - q.o;
    return 2.f * p / (q.h + std::sqrt(q.h * q.h + 4.f * q.n * p));
}

struct _polar {
    const _radius_table* table;
    float T;
};

_polar polar_context()
{
    const _radius_table* table = utils::locus::table();
    QEL_ASSERT(table != nullptr);
    return { table, 1.f / utils::locus::average() };
}

inline void to_polar(const _polar& ctx, float& x, float& y)
{
    const float e = x, f = y;
    float r = std::sqrt(e * e + f * f);
    if (!(r <= 1.f))
        r = 1.f; // also a NaN radius
    const float h = std::atan2(f, e);
    const float R = ctx.table->radius(h);
    x = forward(R, r, ctx.T);
    y = h;
}

inline void from_polar(const _polar& ctx, float& x, float& y)
{
    const float c = x, h = y;
    const float R = ctx.table->radius(h);
    const float s = inversed(R, c, ctx.T);
    x = s * std::cos(h);
    y = s * std::sin(h);
}

/// Index of the first chroma component: 0 in ef and ch, 1 in the three-component systems.
constexpr int chroma_at(int id)
{
    return ccs_components(id) == 2 ? 0 : 1;
}

inline float* record(float* data, std::ptrdiff_t stride, int i)
{
    return reinterpret_cast<float*>(reinterpret_cast<char*>(data) + stride * i);
}

template <class Step> inline void run_pairs(const Step& step, float* a, float* b, int count)
{
    for (int i = 0; i < count; ++i) {
        float x = a[i], y = b[i];
        step(x, y);
        a[i] = x;
        b[i] = y;
    }
}

template <class Step> inline void run_records(const Step& step, float* data, std::ptrdiff_t stride, int at, int count)
{
    for (int i = 0; i < count; ++i) {
        float* p = record(data, stride, i) + at;
        float x = p[0], y = p[1];
        step(x, y);
        p[0] = x;
        p[1] = y;
    }
}

const char* locus_lookup(bool local)
{
    return local ? "_locus_polar" : "_locus_polar_nolocal";
}

} // namespace

float rad2unity_forward(float R, float r, float T)
{
    return forward(R, r, T);
}

float rad2unity_inversed(float R, float c, float T)
{
    return inversed(R, c, T);
}

// --- to polar -----------------------------------------------------------------

template <int From, int To> std::string _to_polar<From, To>::cl_code(bool local) const
{
    std::string code = chroma_at(From) == 1 ? "float e = c1;float f = c2;" : "float e = c0;float f = c1;";
    code += "float ef = sqrt( e * e + f * f );ef = clamp( ef, 0.0f, 1.0f );float h = atan2( f, e );float maxrad = ";
    code += locus_lookup(local);
    code += "( locus, h );float c = _rad2unity_forward( maxrad, ef );";
    code += chroma_at(From) == 1 ? "c1 = c;c2 = h;" : "c0 = c;c1 = h;";
    return code;
}

template <int From, int To>
void _to_polar<From, To>::run_planar(float* c0, float* c1, float* c2, int count, float) const
{
    const _polar ctx = polar_context();
    const auto step = [&ctx](float& x, float& y) { to_polar(ctx, x, y); };
    if constexpr (chroma_at(From) == 1)
        run_pairs(step, c1, c2, count);
    else
        run_pairs(step, c0, c1, count);
}

template <int From, int To>
void _to_polar<From, To>::run_interleaved(float* data, std::ptrdiff_t stride, int count, float) const
{
    const _polar ctx = polar_context();
    run_records([&ctx](float& x, float& y) { to_polar(ctx, x, y); }, data, stride, chroma_at(From), count);
}

// --- from polar ---------------------------------------------------------------

template <int From, int To> std::string _from_polar<From, To>::cl_code(bool local) const
{
    std::string code = chroma_at(From) == 1 ? "float c = c1;float h = c2;" : "float c = c0;float h = c1;";
    code += "float maxrad = ";
    code += locus_lookup(local);
    code += "( locus, h );float scale = _rad2unity_inversed( maxrad, c );float e = scale * cos( h );"
            "float f = scale * sin( h );";
    code += chroma_at(From) == 1 ? "c1 = e;c2 = f;" : "c0 = e;c1 = f;";
    return code;
}

template <int From, int To>
void _from_polar<From, To>::run_planar(float* c0, float* c1, float* c2, int count, float) const
{
    const _polar ctx = polar_context();
    const auto step = [&ctx](float& x, float& y) { from_polar(ctx, x, y); };
    if constexpr (chroma_at(From) == 1)
        run_pairs(step, c1, c2, count);
    else
        run_pairs(step, c0, c1, count);
}

template <int From, int To>
void _from_polar<From, To>::run_interleaved(float* data, std::ptrdiff_t stride, int count, float) const
{
    const _polar ctx = polar_context();
    run_records([&ctx](float& x, float& y) { from_polar(ctx, x, y); }, data, stride, chroma_at(From), count);
}

template class _to_polar<ccs_Qoz, ccs_Bch>;
template class _to_polar<ccs_qoz, ccs_bch>;
template class _to_polar<ccs_ef, ccs_ch>;
template class _from_polar<ccs_Bch, ccs_Qoz>;
template class _from_polar<ccs_bch, ccs_qoz>;
template class _from_polar<ccs_ch, ccs_ef>;

} // namespace qel::color
