#pragma once
// The correlation of two sets of samples taken in pairs: how alike a frame's window (or plane) and
// the reference's look, whatever their brightness and contrast.

#include <cmath>
#include <type_traits>

namespace qel::hdri::align {

/// Accumulates the correlation of pairs of samples in `Real`: float for the small windows that the
/// search compares by the thousand at every place, double for whole planes, whose sums float would
/// round away.
template <class Real> struct _correlation {
    Real n = 0, a = 0, b = 0, aa = 0, bb = 0, ab = 0;

    void add(Real x, Real y)
    {
        n += 1;
        add_sums(x, y);
    }

    /// Adds `count` pairs, `pair(i)` giving the i-th: the same sums as adding them one by one, but
    /// counted once for all of them (the search adds pairs by the million, and the count, a whole
    /// number far below what `Real` holds exactly, comes out the same).
    template <class Pair> void add_run(int count, Pair pair)
    {
        for (int i = 0; i < count; ++i) {
            const auto [x, y] = pair(i);
            add_sums(x, y);
        }
        n += static_cast<Real>(count);
    }

    /// The correlation (−1 … 1); not a number when fewer than `least` pairs (and fewer than 16)
    /// took part or either side is (nearly) flat.
    float value(Real least = 0) const
    {
        if (n < least || n < 16)
            return NAN;
        const Real va = aa - a * a / n;
        const Real vb = bb - b * b / n;
        // Relative to the mean square, so that a flat window or plane with rounding noise counts as
        // flat: the sums' own rounding is near a millionth in float.
        if (!(va > flat_share() * aa) || !(vb > flat_share() * bb) || !(va > 0) || !(vb > 0))
            return NAN;
        return static_cast<float>((ab - a * b / n) / std::sqrt(va * vb));
    }

private:
    void add_sums(Real x, Real y)
    {
        a += x;
        b += y;
        aa += x * x;
        bb += y * y;
        ab += x * y;
    }

    static constexpr Real flat_share()
    {
        if constexpr (std::is_same_v<Real, float>)
            return 1e-6f;
        else
            return 1e-8;
    }
};

} // namespace qel::hdri::align
