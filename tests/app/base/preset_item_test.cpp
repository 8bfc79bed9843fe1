// The preset record: type table, kind texts, checksum, equality and names in any script.

#include "base/preset_item.h"

#include <gtest/gtest.h>

#include <QMetaType>
#include <QProcess>

namespace {

TEST(PresetItem, OperationTypeTable)
{
    const QMap<int, QString> names = PresetItem::operationTypeNames();
    // The count fits ids 0 to 37, which are 38 numbers, less the five gaps 8, 12, 16, 20 and 21.
    // The other two ids tried below, 38 and -1, lie just outside that range.
    EXPECT_EQ(33, names.size());
    for (int missing : { 8, 12, 16, 20, 21, 38, -1 }) {
        EXPECT_FALSE(names.contains(missing)) << missing;
        EXPECT_EQ(QString(), PresetItem(missing).typeName()) << missing;
    }
    const struct {
        int id;
        const char* name;
    } rows[] = {
        { 0, "None" },
        { 6, "Brightness/Contrast" },
        { 13, "Sharpness" },
        { 14, "Sharpness" },
        { 17, "Auto-enchancement" },
        { 33, "Dynamic Range Mapping Highlights Priority" },
        { 37, "Global Preset" },
    };
    for (const auto& row : rows)
        EXPECT_EQ(QString(row.name), names.value(row.id)) << row.id;

    // Reverse lookup: ignoring case, first id wins.
    EXPECT_EQ(13, PresetItem::operationTypeByName("sharpness"));
    // Ids 13 and 14 share this name, so a trip from id to name and back is not lossless: 14
    // becomes "Sharpness" and returns as 13.
    EXPECT_EQ(13, PresetItem::operationTypeByName("SHARPNESS"));
    EXPECT_EQ(24, PresetItem::operationTypeByName("shadow/highlight"));
    // An unknown or empty name gives 0, which is also the id of "None", so the result alone cannot
    // tell the two apart.
    EXPECT_EQ(0, PresetItem::operationTypeByName("Sepia"));
    EXPECT_EQ(0, PresetItem::operationTypeByName(""));
}

TEST(PresetItem, KindTexts)
{
    const struct {
        int kind;
        const char* text;
    } rows[] = { { 0, "" }, { 1, "user" }, { 2, "recent" }, { 3, "" }, { 4, "const" }, { 5, "" }, { 7, "" } };
    // The named kinds are 1, 2 and 4, but they do not combine as flags: 3 and 7 give an empty
    // text, not a joined one.
    for (const auto& row : rows)
        EXPECT_EQ(QString(row.text), PresetItem::kindToString(row.kind)) << row.kind;
    EXPECT_EQ(1, PresetItem::kindFromString("user"));
    EXPECT_EQ(2, PresetItem::kindFromString("recent"));
    EXPECT_EQ(4, PresetItem::kindFromString("const"));
    // Unlike the operation names, kind texts must match exactly: case counts and a leading space
    // is not trimmed.
    for (const char* other : { "User", "USER", "", " user", "custom" })
        EXPECT_EQ(0, PresetItem::kindFromString(other)) << other;

    // An unknown text read from a file is kept for writing back; setting a kind drops it.
    PresetItem preset(7);
    preset.setKindText("User");
    // The number and the text can disagree here: the kind falls back to 0 while the text stays as
    // it was read.
    EXPECT_EQ(0, preset.kind());
    EXPECT_EQ(QString("User"), preset.kindText());
    preset.setKind(PresetItem::KindRecent);
    EXPECT_EQ(QString("recent"), preset.kindText());
}

TEST(PresetItem, ChecksumOfTheWorkedExamples)
{
    PresetItem preset(OperationType::BrightnessContrast);
    EXPECT_EQ(QString("6.0.5407"), preset.version());
    EXPECT_EQ(QString("40e587b9"), preset.checksum());
    // Values in key order: "blacks" before "contrast", whatever the insertion order.
    preset.setParameter("contrast", "10");
    preset.setParameter("blacks", "5");
    EXPECT_EQ(QString("534814d3"), preset.checksum());
}

// The CRC is checked against zlib's, run through python3.
TEST(PresetItem, Crc32MatchesZlib)
{
    // The explicit length 4 is needed because the sample holds a zero byte, at which a plain C
    // string would end. The second sample is the default version followed by the values 5 and 10
    // of the test above.
    const QByteArray samples[]
        = { "", "6.0.5407510", QByteArray("\xe9\x3f\x00\xff", 4), "a much longer text 0123456789" };
    QStringList hex;
    for (const QByteArray& sample : samples)
        hex << QString::fromLatin1(sample.toHex());
    QProcess python;
    // Samples travel as hex because a command-line argument cannot carry a zero byte. Format 'x'
    // prints lower-case digits without padding, just as QString::number does in base 16, so the
    // texts compare directly.
    QStringList arguments { "-c",
        "import sys,zlib\nfor h in sys.argv[1:]: print(format(zlib.crc32(bytes.fromhex(h)),'x'))" };
    arguments << hex;
    python.start("python3", arguments);
    ASSERT_TRUE(python.waitForFinished(30000)) << "python3 is needed as the checksum oracle";
    ASSERT_EQ(0, python.exitCode());
    const QStringList expected = QString::fromLatin1(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(4, expected.size());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(expected[i], QString::number(presetCrc32(samples[i]), 16)) << i;
}

TEST(PresetItem, NamesOutsideLatin1SurviveAndComparisonsAreExact)
{
    PresetItem night(OperationType::Saturation);
    night.setName(QString::fromUtf8("夜景 Ночь"));
    EXPECT_EQ(QString::fromUtf8("夜景 Ночь"), night.name());

    // The checksum still reads one byte per unit, '?' outside Latin-1.
    night.setParameter("saturation", QString::fromUtf8("é夜"));
    night.setVersion("5.9.1000");
    // The value contributes two bytes, E9 for "é" and 3F for the question mark that replaces "夜",
    // although the stored text itself is not reduced.
    EXPECT_EQ(QString("a1fe668b"), night.checksum());

    PresetItem a(OperationType::Tint);
    a.setName("Portrait");
    PresetItem b = a;
    EXPECT_EQ(a, b);
    // `b` is reset to `a` before each later change, so every inequality rests on a single
    // difference: the name's case, one parameter, or the kind.
    b.setName("portrait");
    EXPECT_NE(a, b);
    b = a;
    b.setParameter("tint", "1");
    EXPECT_NE(a, b);
    b = a;
    b.setKind(PresetItem::KindUser);
    EXPECT_NE(a, b);
}

TEST(PresetItem, ParametersMergeAndTypeChanges)
{
    PresetItem preset(OperationType::Tint);
    preset.setParameter("a", "1");
    preset.setParameter("b", "2");
    qel::_config_params more;
    more["b"] = L"3";
    more["c"] = L"4";
    // Merging keeps "a", overwrites "b" and adds "c"; replacing the whole set would have lost "a".
    preset.setParameters(more);
    const qel::_config_params expected { { "a", L"1" }, { "b", L"3" }, { "c", L"4" } };
    EXPECT_EQ(expected, preset.parameters());

    preset.setType(14);
    EXPECT_EQ(14, preset.type());
    EXPECT_EQ(QString("Sharpness"), preset.typeName());
    // A gap in the type table is accepted as a type, and its name is empty, not "None".
    preset.setType(12);
    EXPECT_EQ(QString(), preset.typeName());

    // Registered under its own name; a default-built one is of type "None".
    EXPECT_TRUE(QMetaType::fromName("PresetItem").isValid());
    EXPECT_EQ(0, PresetItem().type());
    EXPECT_EQ(QString("None"), PresetItem().typeName());
}

} // namespace
