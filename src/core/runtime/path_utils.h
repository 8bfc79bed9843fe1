#pragma once
// Helpers on path texts. Only the forward slash separates; a backslash is an ordinary character.

#include <string>

namespace qel::utils {

/// A copy of the text without any trailing "/" characters.
std::wstring strip_trailing_slashes(const std::wstring& path);

/// The last element of a path: the part after the last "/" once trailing slashes are removed, or the whole
/// stripped text when it holds no "/". "a/b/c.tif" gives "c.tif", "a/b/" gives "b", "///" gives "".
std::wstring path_leaf(const std::wstring& path);

} // namespace qel::utils
