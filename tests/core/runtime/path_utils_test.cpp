/*
 * Runs one table of wide paths through strip_trailing_slashes and path_leaf, which both disregard
 * slashes at the end: "a/b///" strips to "a/b" and has the leaf "b", while a path of slashes alone
 * gives two empty texts.
 */
#include "runtime/path_utils.h"

#include <gtest/gtest.h>

namespace {

TEST(PathUtils, LeafAndStrippedText)
{
    struct path_case {
        const wchar_t* path;
        const wchar_t* stripped;
        // A path with no slash before its last name is its own leaf.
        const wchar_t* leaf;
    };
    const path_case cases[] = {
        { L"a/b/c.tif", L"a/b/c.tif", L"c.tif" },
        { L"a/b/", L"a/b", L"b" },
        { L"a/b///", L"a/b", L"b" },
        { L"c.tif", L"c.tif", L"c.tif" },
        { L"///", L"", L"" },
        { L"", L"", L"" },
        { L"/c.tif", L"/c.tif", L"c.tif" },
        { L"a\\b\\c.tif", L"a\\b\\c.tif", L"a\\b\\c.tif" }, // a backslash is an ordinary character
        { L"a/b\\", L"a/b\\", L"b\\" },
        { L"/home/\u00e9t\u00e9/\U0001F600.jpg", L"/home/\u00e9t\u00e9/\U0001F600.jpg", L"\U0001F600.jpg" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qel::utils::strip_trailing_slashes(c.path), c.stripped) << c.path;
        EXPECT_EQ(qel::utils::path_leaf(c.path), c.leaf) << c.path;
    }
}

} // namespace
