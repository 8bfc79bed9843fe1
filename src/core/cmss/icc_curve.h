#pragma once
// The per-channel curve record of ICC profiles: a parametric function or a
// table, as the curve decoders read it and the curve element samples it.

#include <cstdint>
#include <vector>

namespace qel::cmss {

/// One channel's tone curve, copied by value.
/// Function (kind 0): Y = (a X + b)^g + e for X >= d, else Y = c X + f.
/// Table (kind 1): entries in [0, 1] at equally spaced inputs from 0 to 1.
/// No curve (kind 2): the identity.
struct _icc_curve {
    static constexpr std::int32_t k_function = 0;
    static constexpr std::int32_t k_table = 1;
    static constexpr std::int32_t k_none = 2;

    std::int32_t kind = k_none;
    float g = 0, a = 0, b = 0, e = 0, c = 0, f = 0, d = 0; ///< the function's parameters (0 for a table)
    std::vector<float> table; ///< the table's entries (empty for a function)
};

} // namespace qel::cmss
