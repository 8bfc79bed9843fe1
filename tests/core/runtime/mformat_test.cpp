/*
 * Exercises a message formatter that parses a template with numbered placeholders and apostrophe
 * quoting, then takes values through the % operator. Parsing happens in the constructor, so a
 * malformed template throws before any value is bound. Each % yields a new formatter with one more
 * value, bound to 0, 1, 2 in turn, and str() produces the text. The closing tests tie the
 * formatter to the exception classes, which use the same "file, line" layout and accept a
 * formatter as their message.
 */
#include "runtime/mformat.h"
#include "runtime/nvterror.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using qel::_mformat;

// The result of % has to be assigned back because binding does not change the formatter it is
// applied to.
std::string compose(const char* templ, const std::vector<std::string>& values)
{
    _mformat<char> f(templ);
    for (const auto& v : values)
        f = f % v;
    return f.str();
}

struct FormatCase {
    const char* templ;
    std::vector<std::string> values;
    const char* expected;
};

TEST(MFormat, PlaceholdersAndQuoting)
{
    // A placeholder without a value is printed with its original digits, even when the number is
    // too large for an integer. Outside a quoted run, two apostrophes give one, and a single one
    // opens a run that lasts to the next apostrophe or to the end of the template. An apostrophe
    // that is the very last character stays literal: "'''" is a pair followed by such a leftover,
    // which gives "''".
    const FormatCase cases[] = {
        // placeholders
        { "", {}, "" },
        { "plain text", { "unused" }, "plain text" },
        { "{0}", { "a" }, "a" },
        { "{0} and {0}", { "x" }, "x and x" },
        { "{1} before {0}", { "a", "b" }, "b before a" },
        { "{0} and {1}", { "a" }, "a and {1}" },
        { "{0}", { "a", "b", "c" }, "a" },
        { "{1}{0}{1}", { "0", "1" }, "101" },
        { "{007}", { "a" }, "{007}" }, // placeholder 7, never bound
        { "{00}", { "a" }, "a" },
        { "{99999999999999999999999}", { "a" }, "{99999999999999999999999}" },
        { "a } b }", { "x" }, "a } b }" },
        { "{0}}", { "x" }, "x}" },
        // quoting
        { "Can''t open file {0}", { "/tmp/a.hdr" }, "Can't open file /tmp/a.hdr" },
        { "Subdriver pool: subdriver ''{0}'' conflicts with already registered or aliased one", { "jpeg" },
            "Subdriver pool: subdriver 'jpeg' conflicts with already registered or aliased one" },
        { "'{0}' is {0}", { "v" }, "{0} is v" },
        { "'{'{0}", { "x" }, "{x" },
        { "'a}{b'", {}, "a}{b" },
        { "'ab''cd'", {}, "abcd" }, // a doubled quote inside a run ends it and starts another
        { "''''", {}, "''" },
        { "'''", {}, "''" },
        { "trailing '", {}, "trailing '" },
        { "open 'run {0}", { "x" }, "open run {0}" },
        { "'", {}, "'" },
        { "{0}''", { "x" }, "x'" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(compose(c.templ, c.values), c.expected) << "template: " << c.templ;
}

TEST(MFormat, ValueRendering)
{
    // One constant formatter serves all the checks, since each % starts again from placeholder 0.
    const _mformat<char> f("[{0}]");
    EXPECT_EQ((f % -42).str(), "[-42]");
    EXPECT_EQ((f % 4000000000u).str(), "[4000000000]");
    EXPECT_EQ((f % -9000000000L).str(), "[-9000000000]");
    EXPECT_EQ((f % std::uint64_t(18446744073709551615ull)).str(), "[18446744073709551615]");
    EXPECT_EQ((f % 0.1f).str(), "[0.1]");
    // Floats come out with six significant digits, as a stream prints them by default: 1234567
    // becomes 1.23457e+06.
    EXPECT_EQ((f % 1234567.0f).str(), "[1.23457e+06]");
    EXPECT_EQ((f % 0.000012f).str(), "[1.2e-05]");
    EXPECT_EQ((f % true).str(), "[1]");
    EXPECT_EQ((f % false).str(), "[0]");
    EXPECT_EQ((f % "text").str(), "[text]");
    EXPECT_EQ((f % std::string("caf\xC3\xA9")).str(), "[caf\xC3\xA9]");
    // A null C string counts as empty text.
    EXPECT_EQ((f % static_cast<const char*>(nullptr)).str(), "[]");
    int object = 0;
    // The printed form of a pointer depends on the platform, so the expected text is made by a
    // stream instead of being spelled out.
    std::ostringstream expected;
    expected << '[' << static_cast<const void*>(&object) << ']';
    EXPECT_EQ((f % static_cast<const void*>(&object)).str(), expected.str());
}

TEST(MFormat, WideFormatter)
{
    const _mformat<wchar_t> f(L"''{1}'' \u00E9 {0} '{0}'");
    EXPECT_EQ((f % std::wstring(L"\U0001F600") % 7).str(), L"'7' \u00E9 \U0001F600 {0}");
    // With one value bound, {1} remains as written, while the quoted {0} is literal text in both
    // checks.
    EXPECT_EQ((f % L"x").str(), L"'{1}' \u00E9 x {0}");
}

TEST(MFormat, BindingLeavesTheOriginalUnchanged)
{
    const _mformat<char> base("{0}-{1}");
    const auto a = base % "a";
    const auto b = base % "b";
    EXPECT_EQ(base.str(), "{0}-{1}");
    EXPECT_EQ(base.bound(), 0u);
    EXPECT_EQ(a.str(), "a-{1}");
    EXPECT_EQ(b.str(), "b-{1}");
    EXPECT_EQ((a % 1).str(), "a-1");
    EXPECT_EQ((b % 2).str(), "b-2");
    // The "a" bound earlier counts too, which makes four.
    EXPECT_EQ((a % 1 % 2 % 3).bound(), 4u); // values past the last number are still counted
}

struct ErrorCase {
    const char* templ;
    const char* message;
};

// Positions count from 0 at the start of the template and name the offending character, not the
// opening brace. In "x {0 }" the brace is at 2 and the stray blank at 4, so 4 is reported.
const ErrorCase k_error_cases[] = {
    { "{", "Template error: unfinished argument index" },
    { "abc{12", "Template error: unfinished argument index" },
    { "{}", "Template error: empty argument at 1" },
    { "{0}{}", "Template error: empty argument at 4" },
    { "''{}", "Template error: empty argument at 3" }, // quotes count in the position
    { "'{}' {}", "Template error: empty argument at 6" },
    { "{1a}", "Template error: illegal argument index at 2" },
    { "x {0 }", "Template error: illegal argument index at 4" },
    { "{{0}", "Template error: illegal argument index at 1" },
    { "{-1}", "Template error: illegal argument index at 1" },
};

TEST(MFormat, TemplateErrorsWithPositions)
{
    for (const auto& c : k_error_cases) {
        try {
            _mformat<char> f(c.templ);
            ADD_FAILURE() << "no error for: " << c.templ;
        } catch (const qel::_nvterror_runtime& e) {
            EXPECT_STREQ(e.what(), c.message) << "template: " << c.templ;
            // The location is the same for all of these errors, whichever template caused them.
            EXPECT_STREQ(e.location(), "src/qellib/qellib/utils/mformat, 30");
            EXPECT_STREQ(e.detail(), "");
        }
    }
}

TEST(MFormat, WideTemplateErrorsAreTheSameNarrowMessages)
{
    for (const auto& c : k_error_cases) {
        const std::string narrow = c.templ;
        // Copying character by character is enough to widen these templates because they are plain
        // ASCII.
        const std::wstring wide(narrow.begin(), narrow.end());
        try {
            _mformat<wchar_t> f(wide);
            ADD_FAILURE() << "no error for: " << c.templ;
        } catch (const qel::_nvterror_runtime& e) {
            EXPECT_STREQ(e.what(), c.message) << "template: " << c.templ;
        }
    }
}

// The location of every exception reads as the formatter composes "{0}, {1}".
TEST(MFormat, ExceptionLocationMatchesTheFormatter)
{
    // One file name contains quotes and a placeholder of its own. It must come out untouched,
    // since bound values are inserted as they are and not parsed as templates. The two integer
    // limits check that the line number is printed in full.
    struct Case {
        std::string file;
        int line;
    };
    const Case cases[] = {
        { "", 0 },
        { "src/qellib/qellibsrc/task", 182 },
        { "a '{0}' file", -3 },
        { "x", INT_MIN },
        { "y", INT_MAX },
    };
    for (const auto& c : cases) {
        const qel::_nvterror e("m", "", c.file, c.line);
        EXPECT_EQ(e.location(), (_mformat<char>("{0}, {1}") % c.file % c.line).str());
    }
}

TEST(MFormat, ThrowHelpersTakeTheComposedText)
{
    const auto f = _mformat<char>("Parameter {0} was not set") % "width";
    try {
        // The first two arguments become the location "cfg, 12". The formatter is passed directly,
        // without calling str() first.
        qel::throw_runtime_error("cfg", 12, f);
        ADD_FAILURE() << "did not throw";
    } catch (const qel::_nvterror_runtime& e) {
        EXPECT_STREQ(e.what(), "Parameter width was not set");
        EXPECT_STREQ(e.detail(), "");
        EXPECT_STREQ(e.location(), "cfg, 12");
    }
    try {
        qel::throw_logic_error("node", 5, _mformat<char>("Subnode or parameter {0} already registered") % "gamma");
        ADD_FAILURE() << "did not throw";
    } catch (const qel::_nvterror_logic& e) {
        EXPECT_STREQ(e.what(), "Subnode or parameter gamma already registered");
        EXPECT_STREQ(e.detail(), "");
        EXPECT_STREQ(e.location(), "node, 5");
    }
}

} // namespace
