#pragma once
// The median of a few measurements: what the alignment takes where one wrong measurement must not
// pull the figure (a place matched in error, a subject moving on its own).

#include <algorithm>
#include <cstddef>
#include <vector>

namespace qel::hdri::align {

/// The middle value of `values` (of an even count, the upper of the two middle ones); `values`
/// must not be empty.
template <class T> T median_of(std::vector<T> values)
{
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

} // namespace qel::hdri::align
