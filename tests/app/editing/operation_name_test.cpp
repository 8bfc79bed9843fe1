// The display names of the adjustment samples.

#include "editing/operation_name.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTranslator>

namespace {

// Each id is an index into the table, so the order of these strings is the mapping itself: 3 is
// Warmth and 8 is Exposure EV.
TEST(OperationName, TableAndUnknownIds)
{
    const char* const expected[] = { "Tint", "Highlight Recovery", "Black Point", "Warmth", "Saturation", "Contrast",
        "Shadows", "Highlights", "Exposure EV" };
    for (int id = 0; id < 9; ++id)
        EXPECT_EQ(QString(expected[id]), OperationName::name(id)) << id;
    // One id below the table, the first one past it and one far beyond give an empty string.
    for (int id : { -1, 9, 100 })
        EXPECT_EQ(QString(), OperationName::name(id)) << id;
}

// A translator installed later takes effect on the next call.
class OneWord : public QTranslator {
public:
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        // For a null result Qt falls back to the source text, so id 0 still reads Tint while this
        // translator is installed.
        return QByteArray(context) == "OperationName" && QByteArray(source) == "Warmth" ? QString("Wärme") : QString();
    }
    // installTranslator returns false for a translator that reports itself empty, as one without
    // loaded messages does by default.
    bool isEmpty() const override { return false; }
};

TEST(OperationName, FollowsTheInstalledTranslator)
{
    OneWord translator;
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    EXPECT_EQ(QString::fromUtf8("Wärme"), OperationName::name(3));
    EXPECT_EQ(QString("Tint"), OperationName::name(0));
    QCoreApplication::removeTranslator(&translator);
    EXPECT_EQ(QString("Warmth"), OperationName::name(3));
}

} // namespace
