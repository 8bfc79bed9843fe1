/*
 * Decides whether a profile amounts to sRGB by comparing numbers, not descriptions. The bytes are
 * parsed, then for red, green and blue in turn the colorant is compared with a fixed D50 triple
 * and the tone curve is sampled against the sRGB formula. The first mismatch ends the test with
 * false, and a standard exception on the way counts as a mismatch too.
 */
#include "cmss/srgb_profile.h"

#include "cmss/icc_profile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>

namespace qel::cmss {

namespace {

// sRGB's primaries under D65, adapted to D50 by the Bradford transform: the colorants every
// sRGB profile states, give or take the rounding of their s15Fixed16 numbers.
constexpr std::array<std::array<float, 3>, 3> k_srgb_colorants { {
    { 0.4360747f, 0.2225045f, 0.0139322f },
    { 0.3850649f, 0.7168786f, 0.0971045f },
    { 0.1430804f, 0.0606169f, 0.7141733f },
} };
// Applied per coordinate: a red X of 0.4385 is 0.0024 off and passes, 0.4395 is 0.0034 off and
// fails.
constexpr float k_colorant_tolerance = 0.003f;
constexpr float k_curve_tolerance = 0.005f;
constexpr int k_curve_samples = 17;

float srgb_to_linear(float v)
{
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

float evaluate(const _icc_curve& curve, float x)
{
    switch (curve.kind) {
    case _icc_curve::k_function:
        // From d upwards the power branch applies, below it the straight line. Clamping the base
        // at zero keeps pow from returning NaN for a negative base.
        if (x >= curve.d)
            return std::pow(std::max(0.f, curve.a * x + curve.b), curve.g) + curve.e;
        return curve.c * x + curve.f;
    case _icc_curve::k_table: {
        const std::vector<float>& table = curve.table;
        if (table.empty())
            return x;
        if (table.size() == 1)
            return table.front();
        const float position = x * static_cast<float>(table.size() - 1);
        // Stopping at the last but one entry keeps below + 1 inside the table. With 5 entries and
        // x = 1, position is 4, below is 3 and t is 1, which yields the last entry.
        const auto below = std::min(static_cast<std::size_t>(position), table.size() - 2);
        const float t = position - static_cast<float>(below);
        return table[below] + t * (table[below + 1] - table[below]);
    }
    default:
        return x;
    }
}

bool near_colorant(const _xyz& colorant, const std::array<float, 3>& expected)
{
    return std::fabs(colorant.X - expected[0]) <= k_colorant_tolerance
        && std::fabs(colorant.Y - expected[1]) <= k_colorant_tolerance
        && std::fabs(colorant.Z - expected[2]) <= k_colorant_tolerance;
}

bool follows_srgb_curve(const _icc_curve& curve)
{
    for (int i = 0; i < k_curve_samples; ++i) {
        const float x = static_cast<float>(i) / static_cast<float>(k_curve_samples - 1);
        const float y = evaluate(curve, x);
        // Written as a negated <= so that a NaN from the curve is rejected; a plain > would let it
        // through.
        if (!(std::fabs(y - srgb_to_linear(x)) <= k_curve_tolerance))
            return false;
    }
    return true;
}

} // namespace

bool is_srgb_profile(const std::string& bytes) noexcept
{
    try {
        const _icc_profile profile(bytes);
        if (profile.channels != 3)
            return false;
        const char* const colorants[] = { "rXYZ", "gXYZ", "bXYZ" };
        const char* const curves[] = { "rTRC", "gTRC", "bTRC" };
        for (std::size_t i = 0; i < 3; ++i) {
            // Presence and type are both checked before the getters run, so a profile without
            // these tags gets its answer here.
            if (!profile.has_tag<_type_xyz>(colorants[i]) || !profile.has_tag<_type_curve>(curves[i]))
                return false;
            if (!near_colorant(profile.get_xyz(colorants[i]), k_srgb_colorants[i]))
                return false;
            if (!follows_srgb_curve(profile.get_curve(curves[i])))
                return false;
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace qel::cmss
