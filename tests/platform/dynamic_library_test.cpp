/*
 * Opens libraries at run time, looks up symbols and closes them again, on success and on failure.
 * Failure is reported by a null result, with a text in the optional reason string, so the tests
 * check both and use the reason as their own message.
 */
#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

namespace {

using nvt::platform::close_library;
using nvt::platform::library_symbol;
using nvt::platform::open_library;

TEST(PlatformDynamicLibrary, LoadsSystemLibraryAndCallsSymbol)
{
    std::string reason;
    auto library = open_library("libm.so.6", &reason);
    ASSERT_NE(library, nullptr) << reason;
    auto cos_fn = reinterpret_cast<double (*)(double)>(library_symbol(library, "cos"));
    // Has to stop the test here, as the next line calls through the pointer.
    ASSERT_NE(cos_fn, nullptr);
    EXPECT_DOUBLE_EQ(cos_fn(0.0), 1.0);
    EXPECT_EQ(library_symbol(library, "no_such_symbol_in_libm"), nullptr);
    EXPECT_EQ(library_symbol(library, ""), nullptr);
    // Closed last, because cos_fn points into the library and must not be called afterwards.
    close_library(library);
}

TEST(PlatformDynamicLibrary, FailuresGiveNullAndAReason)
{
    struct failing_case {
        const char* path;
    };
    const failing_case cases[] = {
        { "libnvt-does-not-exist.so.1" }, { "/nonexistent/folder/libx.so" },
        { "/etc/hostname" }, // exists, but is no library
        { "" }, // would otherwise name the main program
    };
    for (const auto& c : cases) {
        std::string reason;
        EXPECT_EQ(open_library(c.path, &reason), nullptr) << c.path;
        EXPECT_FALSE(reason.empty()) << c.path;
        EXPECT_EQ(open_library(c.path), nullptr) << c.path; // without a reason slot
    }
}

TEST(PlatformDynamicLibrary, NullHandlesAreHarmless)
{
    EXPECT_EQ(library_symbol(nullptr, "cos"), nullptr);
    close_library(nullptr);
}

} // namespace
