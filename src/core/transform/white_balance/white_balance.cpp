/*
 * Moves every colour of an image along with a chosen white, by one 3 × 3 matrix per call. A
 * converter builds its matrix from the source and destination chromas when it is constructed; its
 * convert method then maps batches of chroma points, and the grid functions apply the result to
 * the pixels. The locus route works on chroma lifted to a unit sphere and returns two values per
 * point, while the Bradford route goes through XYZ and also returns a brightness factor.
 */
#include "transform/white_balance/white_balance.h"

#include "color/ccs2ccs.h"
#include "color/ccs_converter.h"
#include "color/color.h"
#include "runtime/buffer.h"
#include "runtime/intl.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"

#include <cmath>
#include <limits>

namespace qel::transformation {

namespace {

// Lengths below this are zero or subnormal, and dividing by them would not give a reliable unit
// axis.
constexpr float k_smallest_normal = std::numeric_limits<float>::min();

// Reference brightness of the linear conversions: only the log-brightness systems read it.
constexpr float k_linear_B0 = 1.f;

float norm(const _vector3& v)
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

_vector3 multiply(const _matrix& m, const _vector3& v)
{
    _vector3 r {};
    for (int i = 0; i < 3; ++i)
        r[i] = m(i, 0) * v[0] + m(i, 1) * v[1] + m(i, 2) * v[2];
    return r;
}

_matrix bradford_matrix()
{
    // The values are in row order. Each row sums to about 1, so equal X, Y and Z give nearly equal
    // cone responses.
    return _matrix(0.8951f, 0.2664f, -0.1614f, -0.7502f, 1.7135f, 0.0367f, 0.0389f, -0.0685f, 1.0296f);
}

bool is_finite(const _matrix& m)
{
    for (std::uint64_t i = 0; i < m.rows(); ++i)
        for (std::uint64_t j = 0; j < m.columns(); ++j)
            if (!std::isfinite(m(i, j)))
                return false;
    return true;
}

_matrix rotation_between(const grid::_point_2d& source, const grid::_point_2d& destination)
{
    const _vector3 vs = lift_chroma(source.e, source.f);
    const _vector3 vd = lift_chroma(destination.e, destination.f);
    // Testing the first component is enough: a valid lift has a square root there, which is never
    // negative, and the failure value is −1.
    if (vs[0] < 0.f || vd[0] < 0.f)
        return _matrix::identity3();
    // For unit vectors the length of the cross product is the sine of the angle. Source (0, 0) and
    // destination (0.6, 0) lift to (1, 0, 0) and (0.8, 0.6, 0), giving a sine of 0.6 and a cosine
    // of 0.8.
    const _vector3 a = cross_product(vs, vd);
    const float length = norm(a);
    // Without a usable length there is no axis. This covers equal chromas and also opposite points
    // on the rim; the negated test catches NaN too.
    if (!(length >= k_smallest_normal))
        return _matrix::identity3();
    // The angle comes from both its sine and its cosine: |vs × vd| alone can round above 1 (asin would
    // give NaN) and cannot tell an angle beyond 90° from its supplement, whose rotation would not carry
    // the source to the destination.
    const float dot = vs[0] * vd[0] + vs[1] * vd[1] + vs[2] * vd[2];
    const float angle = std::atan2(length, dot);
    const float sin = std::sin(angle);
    const float cos = std::cos(angle);
    const _vector3 n { a[0] / length, a[1] / length, a[2] / length };
    const _vector3 u = cross_product(n, vs);
    // The columns n, vs and u form a right-handed set of perpendicular unit vectors. Read from the
    // right, the product expresses a vector in that basis, turns it about n from vs towards u, and
    // returns it to the original axes. In the example above, vs goes to 0.8 vs + 0.6 u, which is
    // vd.
    const _matrix B(n[0], vs[0], u[0], n[1], vs[1], u[1], n[2], vs[2], u[2]);
    const _matrix R(1.f, 0.f, 0.f, 0.f, cos, -sin, 0.f, sin, cos);
    return (B * R) * B.inverse();
}

_vector3 xyz_of_chroma(const grid::_point_2d& c)
{
    const color::_XYZ xyz(color::_Qoz(1.f, c.e, c.f), k_linear_B0);
    return { xyz.c0, xyz.c1, xyz.c2 };
}

_matrix bradford_between(const grid::_point_2d& source, const grid::_point_2d& destination)
{
    const _matrix M = bradford_matrix();
    const _vector3 cs = multiply(M, xyz_of_chroma(source));
    const _vector3 cd = multiply(M, xyz_of_chroma(destination));
    // Scaling each cone response by cd / cs makes T carry the source white's XYZ exactly onto the
    // destination's, apart from rounding. A zero response gives infinity or NaN, which spreads
    // through the products and is caught by the check on T.
    const _matrix D(cd[0] / cs[0], cd[1] / cs[1], cd[2] / cs[2]);
    const _matrix T = (M.inverse() * D) * M;
    if (!is_finite(T)) {
        const intl::_text_domain domain(intl::k_domain_transform);
        throw_runtime_error(QEL_FILE, __LINE__,
            (_mformat<char>(domain.translate(
                 "White balance error: the source white ({0}, {1}) has no response in every cone of the eye"))
                % source.e % source.f)
                .str());
    }
    return T;
}

} // namespace

_vector3 lift_chroma(float e, float f)
{
    const float z = 1.f - e * e - f * f;
    // The negated test also rejects a NaN chroma. A point on the rim is accepted, with a first
    // component of 0.
    if (!(z >= 0.f))
        return { -1.f, -1.f, -1.f };
    return { std::sqrt(z), e, f };
}

_vector3 cross_product(const _vector3& a, const _vector3& b)
{
    return { a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0] };
}

_converter_locus::_converter_locus(const grid::_point_2d& source, const grid::_point_2d& destination)
    : T_(rotation_between(source, destination))
{
}

void _converter_locus::convert(const grid::_point_2d* in, grid::_point_2d* out, int count) const
{
    for (int k = 0; k < count; ++k) {
        const float e = in[k].e;
        const float f = in[k].f;
        // Points on or outside the rim, and NaN points, are copied as they are; without this the
        // failure vector (−1, −1, −1) would be rotated as if it were a colour.
        if (!(e * e + f * f < 1.f)) {
            out[k] = in[k];
            continue;
        }
        const _vector3 w = multiply(T_, lift_chroma(e, f));
        // The first component is dropped. The rotated vector keeps unit length, so the new chroma
        // stays within the unit disc up to rounding.
        out[k] = { w[1], w[2] };
    }
}

_converter_bradford::_converter_bradford(const grid::_point_2d& source, const grid::_point_2d& destination)
    : T_(bradford_between(source, destination))
{
}

void _converter_bradford::convert(const grid::_point_2d* in, grid::_point_3d* out, int count) const
{
    if (count < 1)
        return;
    _buffer<float> B(count);
    _buffer<float> E(count);
    _buffer<float> F(count);
    _buffer<float> X(count);
    _buffer<float> Y(count);
    _buffer<float> Z(count);
    for (int k = 0; k < count; ++k) {
        // With an input brightness of 1, the brightness that comes back is itself the factor the
        // grid stores.
        B.data()[k] = 1.f;
        E.data()[k] = in[k].e;
        F.data()[k] = in[k].f;
    }
    _task_controller_dummy quiet;
    const color::_ccs_converter to_xyz(color::ccs_Qoz, color::ccs_XYZ);
    to_xyz.convert_planar(B.data(), E.data(), F.data(), X.data(), Y.data(), Z.data(), count, k_linear_B0, quiet);
    const float t[9] = { T_(0, 0), T_(0, 1), T_(0, 2), T_(1, 0), T_(1, 1), T_(1, 2), T_(2, 0), T_(2, 1), T_(2, 2) };
    for (int k = 0; k < count; ++k) {
        // All three inputs are copied first because each output needs all of them and the planes
        // are overwritten in place.
        const float x = X.data()[k];
        const float y = Y.data()[k];
        const float z = Z.data()[k];
        X.data()[k] = t[0] * x + t[1] * y + t[2] * z;
        Y.data()[k] = t[3] * x + t[4] * y + t[5] * z;
        Z.data()[k] = t[6] * x + t[7] * y + t[8] * z;
    }
    const color::_ccs_converter to_qoz(color::ccs_XYZ, color::ccs_Qoz);
    to_qoz.convert_planar(X.data(), Y.data(), Z.data(), B.data(), E.data(), F.data(), count, k_linear_B0, quiet);
    for (int k = 0; k < count; ++k)
        out[k] = { B.data()[k], E.data()[k], F.data()[k] };
}

void wb_locus(image::_internal_image& image, _task_controller& controller, float srce, float srcf, float dste,
    float dstf, const _channel<float>* mask)
{
    // The source comes first; swapping the two points would build the opposite rotation.
    const _converter_locus converter({ srce, srcf }, { dste, dstf });
    grid::apply_2d_grid(image, controller, converter, mask, grid::k_density_common);
}

void wb_bradford(image::_internal_image& image, _task_controller& controller, float srce, float srcf, float dste,
    float dstf, const _channel<float>* mask)
{
    const _converter_bradford converter({ srce, srcf }, { dste, dstf });
    grid::apply_3d_grid(image, controller, converter, mask, grid::k_density_common);
}

} // namespace qel::transformation
