// The host's command line: option table, option files in UTF-8 and UTF-16, handlers in order.

#include "base/argument_handler.h"
#include "base/argument_manager.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringConverter>

#include <filesystem>
#include <fstream>
#include <vector>

namespace {

QString q(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

TEST(ArgumentManager, OptionsLandUnderTheirGroups)
{
    struct Case {
        QStringList arguments;
        QString group;
        QVariant expected;
    };
    const Case cases[] = {
        { { "-wb_default", "-wb_manual" }, "White Balance", 2 },
        { { "-wb_manual", "-wb_as_shot" }, "White Balance", 1 },
        { { "-align_source_on", "-align_source_off" }, "Aligning", false },
        { { "-align_source_on" }, "Aligning", true }, { { "-ga_smooth_edges" }, "Reduce Ghost Artifact", 2 },
        { { "-autorun_merge" }, "Autorun", true }, { { "-reimport" }, "Reimport", true },
        { { "-filename=a=b.tif" }, "File Name", QString("a=b.tif") }, // everything after the first '='
        { { "-filename=IMG_1.CR2", "/p/a.jpg" }, "File Name", QString("IMG_1.CR2") }, // an option, not an image
        { { "-format=tiff" }, "Format", QString("tiff") },
        { { "-lr_communicator_file=/tmp/lr.txt" }, "Communicator File", QString("/tmp/lr.txt") },
        { { "-base_dir" }, "Base Dir", QString("") }, // the table's empty text
        { { "-base_dir=" }, "Base Dir", QString("") },
        { { "-unknown=5" }, "", QString("5") }, // unknown keys: the empty group
        { { "-wb_manual" }, "Aligning", false }, // a group not set
        { { "-WB_MANUAL" }, "White Balance", false }, // exact text only
    };
    for (const Case& c : cases) {
        ArgumentManager manager;
        manager.parse(c.arguments);
        const QVariant value = manager.value(c.group);
        EXPECT_EQ(c.expected, value) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(c.expected.typeId(), value.typeId()) << c.arguments.join(' ').toStdString();
    }
    ArgumentManager unknown;
    unknown.parse({ "-nosuchoption" });
    EXPECT_TRUE(unknown.value(QString()).isNull());
    EXPECT_FALSE(unknown.value(QString()).isValid());
}

TEST(ArgumentManager, WithoutAParseEveryGroupReadsFalse)
{
    ArgumentManager manager;
    for (const char* group : { "Aligning", "White Balance", "Communicator File", "Base Dir", "" }) {
        EXPECT_EQ(QVariant(false), manager.value(group)) << group;
        EXPECT_EQ(QMetaType::Bool, manager.value(group).typeId());
    }
    EXPECT_EQ("false", manager.value("Communicator File").toString());
    manager.parse({ "/usr/bin/HDRZentor" });
    EXPECT_EQ(QVariant(false), manager.value("Communicator File"));
}

TEST(ArgumentManager, SupportedImagesBecomeFilesAndOtherArgumentsAreIgnored)
{
    ArgumentManager manager;
    manager.parse({ "/usr/bin/HDRZentor2LRPlugin", "/photos/a.jpg", "-nvt_zentor_plugin", "/photos/B.NEF",
        "/photos/notes.txt", "relative.tif", "-reimport" });
    EXPECT_EQ((QStringList { "/photos/a.jpg", "/photos/B.NEF", "relative.tif" }), manager.files());
    EXPECT_EQ(3, manager.fileCount());
    EXPECT_EQ((QStringList { "-nvt_zentor_plugin", "-reimport" }), manager.options());
    // What is neither is kept to be named to the user; the program's own path is not.
    EXPECT_EQ(QStringList { "/photos/notes.txt" }, manager.unusableFiles());
    // A known valued option stays an option even when its value ends like an image.
    manager.parse({ "-filename=result.tif", "-base_dir=/out/x.jpg", "/p/a.jpg" });
    EXPECT_EQ(QStringList { "/p/a.jpg" }, manager.files());
    EXPECT_EQ(QVariant(QString("/out/x.jpg")), manager.value("Base Dir"));
    // Each parse replaces the last one.
    manager.parse({ "-wb_manual" });
    EXPECT_EQ(0, manager.fileCount());
    EXPECT_TRUE(manager.unusableFiles().isEmpty());
    EXPECT_EQ(QVariant(false), manager.value("Reimport"));
}

// Writes the lines in the encoding, with the line end given, optionally with a byte-order mark.
void writeOptionFile(const std::filesystem::path& path, const QStringList& lines, QStringConverter::Encoding encoding,
    bool bom, const QString& lineEnd)
{
    QStringEncoder encoder(encoding, bom ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
    QByteArray bytes = encoder.encode(lines.join(lineEnd) + lineEnd);
    QFile file(q(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

TEST(ArgumentManager, OptionFilesAreReadInEveryEncodingAndThenDeleted)
{
    struct Case {
        const char* name;
        QStringConverter::Encoding encoding;
        bool bom;
        const char* lineEnd;
    };
    const Case cases[] = {
        { "utf8", QStringConverter::Utf8, false, "\n" },
        { "utf8-bom-crlf", QStringConverter::Utf8, true, "\r\n" },
        { "utf16le-bom-crlf", QStringConverter::Utf16LE, true, "\r\n" },
        { "utf16be-bom", QStringConverter::Utf16BE, true, "\n" },
    };
    for (const Case& c : cases) {
        nvt_test::temp_dir dir;
        const auto path = dir / (std::string("Übergabe ") + c.name + ".lrexportdata");
        writeOptionFile(path,
            { "-reimport", " -wb_manual", "/photos/IMG_1.jpg", "-lr_communicator_file=/tmp/Zähler ☀.txt" }, c.encoding,
            c.bom, QString::fromLatin1(c.lineEnd));
        ArgumentManager manager;
        manager.parse({ "/usr/bin/HDRZentor2LRPlugin", q(path) });
        EXPECT_EQ((QStringList { "-reimport", "-lr_communicator_file=/tmp/Zähler ☀.txt" }), manager.options())
            << c.name;
        EXPECT_EQ(0, manager.fileCount()) << c.name; // image paths inside the file are ignored
        EXPECT_EQ(QVariant(true), manager.value("Reimport")) << c.name;
        EXPECT_EQ(QString("/tmp/Zähler ☀.txt"), manager.value("Communicator File").toString()) << c.name;
        EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
    }
}

TEST(ArgumentManager, OptionFileLinesTakeTheFilesPlaceInTheOrder)
{
    nvt_test::temp_dir dir;
    const auto path = dir / "options.lrexportdata";
    writeOptionFile(path, { "-wb_manual" }, QStringConverter::Utf8, false, "\n");
    const auto image = dir / "shot.jpg";
    ArgumentManager before;
    before.parse({ "-wb_as_shot", q(path), q(image) });
    EXPECT_EQ(QVariant(2), before.value("White Balance")); // the file overrides what came before it
    EXPECT_EQ(QStringList { q(image) }, before.files());

    writeOptionFile(path, { "-wb_manual" }, QStringConverter::Utf8, false, "\n");
    ArgumentManager after;
    after.parse({ q(path), "-wb_default" });
    EXPECT_EQ(QVariant(0), after.value("White Balance")); // and what follows it overrides the file
}

TEST(ArgumentManager, OnlyTheExactSuffixMakesAnOptionFile)
{
    nvt_test::temp_dir dir;
    const auto upper = dir / "options.LREXPORTDATA";
    std::ofstream(upper) << "-reimport\n";
    const auto missing = dir / "missing.lrexportdata";
    ArgumentManager manager;
    manager.parse({ q(upper), q(missing) });
    EXPECT_TRUE(manager.options().isEmpty());
    EXPECT_TRUE(std::filesystem::exists(upper)); // not an option file: left alone
    EXPECT_EQ(QVariant(false), manager.value("Reimport"));
}

class RecordingHandler : public ArgumentHandler {
public:
    RecordingHandler(std::vector<int>& calls, int id, bool answer)
        : calls_(calls)
        , id_(id)
        , answer_(answer)
    {
    }
    bool handleArguments(bool flag) override
    {
        calls_.push_back(id_);
        flags.push_back(flag);
        files = argumentManager_->files();
        return answer_;
    }
    ArgumentManager* manager() const { return argumentManager_; }
    std::vector<bool> flags;
    QStringList files;

private:
    std::vector<int>& calls_;
    int id_;
    bool answer_;
};

TEST(ArgumentManager, EveryHandlerIsCalledInRegistrationOrder)
{
    struct Case {
        bool answers[3];
        bool expected;
    };
    const Case cases[] = {
        { { true, false, false }, true },
        { { false, false, true }, true },
        { { false, false, false }, false },
    };
    for (const Case& c : cases) {
        std::vector<int> calls;
        RecordingHandler first(calls, 1, c.answers[0]), second(calls, 2, c.answers[1]), third(calls, 3, c.answers[2]);
        ArgumentManager manager;
        manager.registerHandler(&first);
        manager.registerHandler(&second);
        manager.registerHandler(&third);
        EXPECT_EQ(&manager, first.manager());
        EXPECT_EQ(c.expected, manager.handle({ "-nvt_zentor_plugin", "/p/a.jpg", "/p/b.jpg" }, true));
        EXPECT_EQ((std::vector<int> { 1, 2, 3 }), calls);
        EXPECT_EQ(std::vector<bool> { true }, third.flags);
        EXPECT_EQ((QStringList { "/p/a.jpg", "/p/b.jpg" }), third.files); // handlers see the fresh parse
    }
}

// A file a handler passes over leaves the files the next handlers see, also when the handler names
// it by its absolute path and the host gave it relative to the working folder; the report names
// each with why, by name with the folder once, or by whole path when the folders differ, then
// the notices. `handled` comes after every handler; a new parse forgets all of it.
TEST(ArgumentManager, PassedOverFilesAndNoticesMakeOneReport)
{
    struct PassingHandler : ArgumentHandler {
        bool handleArguments(bool) override
        {
            argumentManager_->passOver(QDir::current().absoluteFilePath("cut.jpg"), "the file is truncated");
            argumentManager_->addNotice("A merge notice.");
            argumentManager_->addNotice(QString());
            return false;
        }
    } passing;
    std::vector<int> calls;
    RecordingHandler next(calls, 1, false);
    ArgumentManager manager;
    manager.registerHandler(&passing);
    manager.registerHandler(&next);
    int handled = 0;
    manager.handled = [&] {
        ++handled;
        EXPECT_EQ(1u, calls.size()) << "after every handler";
    };
    manager.handle({ "-nvt_zentor_plugin", "cut.jpg", "/p/b.jpg" }, true);
    EXPECT_EQ(1, handled);
    EXPECT_EQ((QStringList { "/p/b.jpg" }), next.files);
    EXPECT_EQ((QStringList { "/p/b.jpg" }), manager.files());
    ASSERT_EQ(1, manager.passedOver().size());
    EXPECT_EQ(QStringLiteral("Cannot open cut.jpg: the file is truncated.\nFolder: %1\n\nA merge notice.")
                  .arg(QDir::toNativeSeparators(QDir::currentPath())),
        manager.report());

    manager.passOver("/p/b.jpg", "there is no such file");
    EXPECT_EQ(0, manager.fileCount());
    EXPECT_EQ(QStringLiteral("Cannot open %1: the file is truncated.\nCannot open /p/b.jpg: there is no such file.\n\n"
                             "A merge notice.")
                  .arg(QDir::current().absoluteFilePath("cut.jpg")),
        manager.report());

    manager.parse({ "/p/a.jpg" });
    EXPECT_TRUE(manager.passedOver().isEmpty());
    EXPECT_TRUE(manager.notices().isEmpty());
    EXPECT_TRUE(manager.report().isEmpty());
}

} // namespace
