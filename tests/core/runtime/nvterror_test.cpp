/*
 * Checks the exception family built on qel::_nvterror: the three texts an object carries, the kind
 * each throw helper raises and the message that QEL_ASSERT builds. Much of the checking lies in
 * the order of the handlers, since the first one that matches decides the outcome: a kind that
 * must not match is listed ahead of the expected one. The table test instead catches the base kind
 * and looks at the dynamic type.
 */
#include "runtime/nvterror.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

TEST(NvtError, EmptyDetailAndUnchangedMessage)
{
    qel::_nvterror e("A message", "", "", 0);
    EXPECT_STREQ(e.what(), "A message");
    EXPECT_STREQ(e.detail(), "");
    // The separator and the number are written even when the file name is empty.
    EXPECT_STREQ(e.location(), ", 0");
}

TEST(NvtError, LocationIsFileCommaLine)
{
    qel::_nvterror_runtime e("m", "d", "src/qellib/qellibsrc/task", 182);
    EXPECT_STREQ(e.location(), "src/qellib/qellibsrc/task, 182");
    EXPECT_STREQ(e.detail(), "d");
    qel::_nvterror_runtime neg("m", "", "f", -3);
    EXPECT_STREQ(neg.location(), "f, -3");
}

TEST(NvtError, ThrowCancelledIsCancellationNotRuntime)
{
    try {
        qel::throw_cancelled();
    } catch (const qel::_nvterror_runtime&) {
        // Handlers are tried in order, so this one would win if the cancelled kind derived from
        // the runtime kind.
        FAIL() << "a cancellation is not a run-time failure";
    } catch (const qel::_nvterror_cancelled& e) {
        EXPECT_STREQ(e.what(), "Cancelled by user");
        EXPECT_STREQ(e.location(), "src/qellib/qellibsrc/qelrror, 132");
    }
}

TEST(NvtError, BadArgumentIsCaughtAsRuntime)
{
    // The helper raises _nvterror_bad_argument, which passes here because it derives from
    // _nvterror_runtime; a handler for run-time failures therefore also receives bad arguments.
    EXPECT_THROW(qel::throw_bad_argument("f", 1, "Not a boolean value"), qel::_nvterror_runtime);
    try {
        qel::throw_bad_argument("f", 1, "msg", "why");
    } catch (const qel::_nvterror_bad_argument& e) {
        EXPECT_STREQ(e.detail(), "why");
    }
}

TEST(NvtError, ThrowHelpersRaiseTheirKinds)
{
    struct Case {
        const char* name;
        std::function<void()> raise;
        // The helper's exception is caught as the base kind, so a null dynamic_cast is what
        // reveals a wrong kind.
        std::function<bool(const qel::_nvterror&)> is_kind;
        const char* message;
    };
    const Case cases[] = {
        { "logic", [] { qel::throw_logic_error("f", 7, "bad state"); },
            [](const qel::_nvterror& e) { return dynamic_cast<const qel::_nvterror_logic*>(&e) != nullptr; },
            "bad state" },
        { "logic string", [] { qel::throw_logic_error("f", 7, std::string("s")); },
            [](const qel::_nvterror& e) { return dynamic_cast<const qel::_nvterror_logic*>(&e) != nullptr; }, "s" },
        { "runtime", [] { qel::throw_runtime_error("f", 7, "no file"); },
            [](const qel::_nvterror& e) { return dynamic_cast<const qel::_nvterror_runtime*>(&e) != nullptr; },
            "no file" },
        { "not implemented", [] { qel::throw_not_implemented("f", 7, "later"); },
            [](const qel::_nvterror& e) { return dynamic_cast<const qel::_nvterror_not_implemented*>(&e) != nullptr; },
            "later" },
        { "cancelled at", [] { qel::throw_cancelled_at("", 0, "Merge to HDR canceled"); },
            [](const qel::_nvterror& e) { return dynamic_cast<const qel::_nvterror_cancelled*>(&e) != nullptr; },
            "Merge to HDR canceled" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.raise();
            FAIL() << "did not throw";
        } catch (const qel::_nvterror& e) {
            EXPECT_TRUE(c.is_kind(e));
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(NvtError, AssertionTextsQuoteTheCondition)
{
    int slices = 0;
    try {
        QEL_ASSERT(slices > 0);
        FAIL();
    } catch (const qel::_nvterror_logic& e) {
        EXPECT_STREQ(e.what(), "Assertion 'slices > 0'");
        EXPECT_STREQ(e.detail(), "");
        // Only the path and the separator are matched: the line number may move with edits, and
        // the compiler may put a longer path in front.
        EXPECT_NE(std::string(e.location()).find("tests/core/runtime/nvterror_test.cpp, "), std::string::npos)
            << e.location();
    }
    EXPECT_NO_THROW(QEL_ASSERT(slices == 0));
}

} // namespace
