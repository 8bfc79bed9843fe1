/*
 * Both functions treat the path as plain text and never touch the file system; path_leaf relies on
 * strip_trailing_slashes so that its last slash always precedes a name.
 */
#include "runtime/path_utils.h"

namespace qel::utils {

std::wstring strip_trailing_slashes(const std::wstring& path)
{
    std::wstring::size_type end = path.find_last_not_of(L'/');
    if (end == std::wstring::npos)
        return std::wstring();
    return path.substr(0, end + 1);
}

std::wstring path_leaf(const std::wstring& path)
{
    std::wstring stripped = strip_trailing_slashes(path);
    std::wstring::size_type slash = stripped.rfind(L'/');
    if (slash == std::wstring::npos)
        return stripped;
    return stripped.substr(slash + 1);
}

} // namespace qel::utils
