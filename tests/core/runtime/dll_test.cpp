#include "runtime/dll.h"

#include "runtime/intl.h"
#include "runtime/nvterror.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using qel::utils::dll::load_library;

const char k_load_error[] = "Initialization error: can't load a dynamic library";
const char k_symbol_error[] = "Initialization error: can't find symbol in dynamic library";

// Runs the action and returns the message of the _nvterror_runtime it must throw.
std::string runtime_error_of(const std::function<void()>& action)
{
    try {
        action();
    } catch (const qel::_nvterror_runtime& e) {
        EXPECT_STREQ(e.detail(), "");
        return e.what();
    } catch (const std::exception& e) {
        return std::string("wrong kind: ") + e.what();
    }
    return "no exception";
}

TEST(DynamicLibrary, LoadsAndResolves)
{
    auto library = load_library(L"libm.so.6");
    ASSERT_TRUE(library);
    auto cos_fn = reinterpret_cast<double (*)(double)>(library->symbol(L"cos"));
    EXPECT_DOUBLE_EQ(cos_fn(0.0), 1.0);
    EXPECT_NE(library->symbol(L"sqrt"), nullptr);
}

TEST(DynamicLibrary, FailureTexts)
{
    auto libm = load_library(L"libm.so.6");
    struct failure_case {
        const char* what;
        std::function<void()> action;
        const char* message;
    };
    const failure_case cases[] = {
        { "missing file", [] { load_library(L"libnvt-no-such-library.so.1"); }, k_load_error },
        { "missing folder", [] { load_library(L"/nonexistent/folder/libOpenCL.so.1"); }, k_load_error },
        { "not a library", [] { load_library(L"/etc/hostname"); }, k_load_error },
        { "empty name", [] { load_library(L""); }, k_load_error },
        { "non-ASCII name", [] { load_library(L"/nonexistent/\u00e9t\u00e9/lib\U0001F600.so"); }, k_load_error },
        { "missing symbol", [&] { libm->symbol(L"no_such_symbol_in_libm"); }, k_symbol_error },
        { "empty symbol", [&] { libm->symbol(L""); }, k_symbol_error },
    };
    for (const auto& c : cases)
        EXPECT_EQ(runtime_error_of(c.action), c.message) << c.what;
}

// Answers every text with its domain in front, so the test sees which domain was asked.
class domain_echo_provider : public qel::intl::_gettext_provider {
public:
    std::string translate(const char* domain, const char* identifier) const override
    {
        return std::string("[") + domain + "] " + identifier;
    }
};

TEST(DynamicLibrary, FailureTextsAreTranslatedInTheCoreDomain)
{
    qel::intl::set_gettext_provider(std::make_unique<domain_echo_provider>());
    auto libm = load_library(L"libm.so.6");
    EXPECT_EQ(runtime_error_of([] { load_library(L"libnvt-no-such-library.so.1"); }),
        std::string("[qel_core] ") + k_load_error);
    EXPECT_EQ(runtime_error_of([&] { libm->symbol(L"no_such_symbol"); }), std::string("[qel_core] ") + k_symbol_error);
    qel::intl::clear_gettext_provider();
}

} // namespace
