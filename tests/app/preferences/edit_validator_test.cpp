// Numeric fields: validity of typed texts, the announcement on every check, range changes.

#include "preferences/edit_validator.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <climits>

namespace {

// One field is reused for all cases, so the table also covers moving from an invalid text back to
// a valid one: "300" comes again right after the empty string.
TEST(editValidatorInt, JudgesTextsAgainstItsRange)
{
    editValidatorInt field(1, 1000);
    EXPECT_EQ(QString("Min 1\nMax 1000"), field.toolTip());
    EXPECT_TRUE(field.isValid()); // before any text
    EXPECT_EQ(50, field.minimumWidth());
    EXPECT_EQ(50, field.maximumWidth());

    // The spy attaches after construction, so it counts the announcements of later checks and not
    // those of building the field.
    QSignalSpy spy(&field, &editValidator::isValidInput);
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = { { "300", true }, { "1", true }, { "1000", true }, { "0", false }, { "1001", false },
        { "-5", false }, { "", false }, { "300", true } };
    for (const Case& c : cases) {
        // Emptying the spy per case keeps this case's announcement at index 0 and makes a count of
        // 1 mean exactly one signal per setText.
        spy.clear();
        field.setText(c.text);
        EXPECT_EQ(c.valid, field.isValid()) << c.text;
        ASSERT_EQ(1, spy.count()) << c.text;
        EXPECT_EQ(c.valid, spy.at(0).at(0).toBool()) << c.text;
    }
    // Letters cannot be typed; digits can.
    field.clear();
    // The table leaves "300" in the field, hence the clear before typing. The "a" is dropped while
    // the digits around it are kept, giving "42".
    QTest::keyClicks(&field, "4a2");
    EXPECT_EQ(QString("42"), field.text());
}

TEST(editValidatorInt, SetValueAndSetRange)
{
    editValidatorInt field(1, 1000);
    QSignalSpy spy(&field, &editValidator::isValidInput);
    field.setValue(1000);
    EXPECT_EQ(QString("1000"), field.text());
    ASSERT_EQ(1, spy.count());
    EXPECT_TRUE(spy.at(0).at(0).toBool());
    field.setValue(2000);
    // The spy is not emptied here, so index 1 is the announcement for 2000, which lies above the
    // maximum of 1000.
    EXPECT_FALSE(spy.at(1).at(0).toBool());

    field.setValue(300);
    // The tooltip follows the new range at once, but isValid() returns the verdict of the last
    // check. 300 passed against 1..1000 and fails against 1..10 when validate() runs.
    field.setRange(1, 10);
    EXPECT_EQ(QString("Min 1\nMax 10"), field.toolTip());
    EXPECT_TRUE(field.isValid()); // not checked again until asked
    EXPECT_FALSE(field.validate());
    EXPECT_FALSE(field.isValid());
}

TEST(editValidatorInt, DefaultRangeIsEveryInt)
{
    editValidatorInt field;
    EXPECT_EQ(QString("Min -2147483648\nMax 2147483647"), field.toolTip());
    // The lowest int must pass, which an exclusive lower bound would break.
    field.setValue(INT_MIN);
    EXPECT_TRUE(field.isValid());
}

TEST(editValidator, WithoutRangeNothingIsAnnounced)
{
    editValidator field;
    QSignalSpy spy(&field, &editValidator::isValidInput);
    field.setText("anything");
    EXPECT_TRUE(field.validate());
    EXPECT_EQ(0, spy.count());
}

} // namespace
