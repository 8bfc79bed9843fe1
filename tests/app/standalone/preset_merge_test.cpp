// The command-line preset merge: twins by kind, type name and name; the folder form; repeated runs;
// unreadable files; and the program itself run without a window.

#include "standalone/preset_merge.h"

#include "base/preset_manager.h"
#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void copyTo(const std::string& fixture, const QString& target)
{
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile::remove(target);
    ASSERT_TRUE(QFile::copy(nvt_app_test::dataPath(fixture), target));
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

class PresetMerge : public ::testing::Test {
protected:
    void SetUp() override
    {
        nvt_app_test::clearSettings();
        QDir(PresetManager::userPresetsFolder()).removeRecursively();
        ASSERT_TRUE(dir_.isValid());
        import_ = nvt_app_test::dataPath("presets/merge_import.xml");
    }
    void TearDown() override { QDir(PresetManager::userPresetsFolder()).removeRecursively(); }
    QString userFile(const QString& folder) const { return folder + "/HDR Zentor 2/Presets/Presets.xml"; }

    QTemporaryDir dir_;
    QString import_;
};

TEST(PresetMergeRequest, RecognisedInAnyCaseWithAFile)
{
    const struct {
        QStringList arguments;
        bool merge;
    } rows[] = {
        { { "HDRZentor", "-preset_merge", "a.xml" }, true },
        { { "HDRZentor", "-PRESET_Merge", "a.xml", "folder" }, true },
        { { "HDRZentor", "-preset_merge" }, false },
        { { "HDRZentor", "a.xml", "-preset_merge" }, false },
        { { "HDRZentor", "photo.jpg", "other.jpg" }, false },
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.merge, isPresetMergeRequest(row.arguments)) << row.arguments.join(' ').toStdString();
}

TEST_F(PresetMerge, AddsOnlyPresetsWithoutATwinAndASecondRunAddsNothing)
{
    const QString folder = dir_.filePath("profile");
    copyTo("presets/merge_user.xml", userFile(folder));
    const QStringList arguments { "HDRZentor", "-preset_merge", import_, folder };
    ASSERT_EQ(0, runPresetMerge(arguments));
    EXPECT_EQ(userFile(folder), QSettings().value("Settings/Presets").toString());
    const QByteArray expected = readAll(nvt_app_test::dataPath("presets/merge_expected.xml"));
    EXPECT_EQ(expected, readAll(userFile(folder)));

    ASSERT_EQ(0, runPresetMerge(arguments));
    EXPECT_EQ(expected, readAll(userFile(folder)));

    // A folder without a presets file yet receives the whole import there.
    const QString fresh = dir_.filePath("fresh profile");
    ASSERT_EQ(0, runPresetMerge({ "HDRZentor", "-preset_merge", import_, fresh }));
    PresetManager store;
    ASSERT_TRUE(store.loadFile(userFile(fresh), false));
    EXPECT_EQ(7, store.presets().size());
    EXPECT_FALSE(QFileInfo::exists(PresetManager::userPresetsFolder() + "Presets.xml"));
}

TEST_F(PresetMerge, WithoutAFolderTheStoredOrDefaultFileIsUsed)
{
    // Five entries: the third is ignored and the default file (here missing, and no shipped
    // presets to seed it from) receives the whole import, its equal presets included.
    PresetManager::setShippedPresetsPath(dir_.filePath("no shipped presets.xml"));
    const int code = runPresetMerge({ "HDRZentor", "-preset_merge", import_, dir_.filePath("ignored"), "extra" });
    PresetManager::setShippedPresetsPath(QString());
    ASSERT_EQ(0, code);
    EXPECT_FALSE(QFileInfo::exists(dir_.filePath("ignored")));
    PresetManager store;
    ASSERT_TRUE(store.loadFile(PresetManager::userPresetsFolder() + "Presets.xml", false));
    EXPECT_EQ(7, store.presets().size());

    // A stored path that names a file is used.
    const QString stored = dir_.filePath("stored.xml");
    copyTo("presets/merge_user.xml", stored);
    PresetManager::setPresetsPath(stored);
    ASSERT_EQ(0, runPresetMerge({ "HDRZentor", "-preset_merge", import_ }));
    EXPECT_EQ(readAll(nvt_app_test::dataPath("presets/merge_expected.xml")), readAll(stored));
}

TEST_F(PresetMerge, UnreadableFilesGiveMinusOneAndStayUntouched)
{
    const QString folder = dir_.filePath("profile");
    copyTo("presets/merge_user.xml", userFile(folder));

    // An import that is not a presets document: nothing changes, the setting included.
    QFile bad(dir_.filePath("bad.xml"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("<operations><operation");
    bad.close();
    EXPECT_EQ(-1, runPresetMerge({ "HDRZentor", "-preset_merge", bad.fileName(), folder }));
    EXPECT_EQ(-1, runPresetMerge({ "HDRZentor", "-preset_merge", dir_.filePath("missing.xml"), folder }));
    EXPECT_FALSE(QSettings().contains("Settings/Presets"));

    // A user's file that exists but cannot be parsed is never overwritten by the import alone.
    const QByteArray garbled = "<operations>\n    <operation description=\"mine\" kind=\"user\"";
    QFile user(userFile(folder));
    ASSERT_TRUE(user.open(QIODevice::WriteOnly | QIODevice::Truncate));
    user.write(garbled);
    user.close();
    EXPECT_EQ(-1, runPresetMerge({ "HDRZentor", "-preset_merge", import_, folder }));
    EXPECT_EQ(garbled, readAll(userFile(folder)));
}

// The program itself: no window, exit code 0, the user's file merged; -1 (255) on a garbled file.
TEST_F(PresetMerge, TheProgramMergesFromTheCommandLine)
{
    const QString home = dir_.filePath("home");
    const QString folder = dir_.filePath("profile");
    copyTo("presets/merge_user.xml", userFile(folder));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home);
    environment.insert("XDG_CONFIG_HOME", home + "/config");
    environment.insert("XDG_DATA_HOME", home + "/data");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    auto run = [&](const QStringList& arguments) {
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(NVT_HDRZENTOR_PROGRAM), arguments);
        EXPECT_TRUE(program.waitForFinished(120000));
        EXPECT_EQ(QProcess::NormalExit, program.exitStatus()) << program.readAllStandardError().constData();
        return program.exitCode();
    };
    EXPECT_EQ(0, run({ "-Preset_Merge", import_, folder }));
    EXPECT_EQ(readAll(nvt_app_test::dataPath("presets/merge_expected.xml")), readAll(userFile(folder)));
    QSettings settings(home + "/config/NVT/HDR Zentor 2.conf", QSettings::IniFormat);
    EXPECT_EQ(userFile(folder), settings.value("Settings/Presets").toString());

    QFile user(userFile(folder));
    ASSERT_TRUE(user.open(QIODevice::WriteOnly | QIODevice::Truncate));
    user.write("not xml");
    user.close();
    EXPECT_EQ(255, run({ "-preset_merge", import_, folder }));
    EXPECT_EQ(QByteArray("not xml"), readAll(userFile(folder)));
}

// A save that runs into the file-size limit ("ulimit -f") is a failed write like any other: the
// program is not ended by the system's signal, says why, keeps the old file and leaves no
// temporary file.
TEST_F(PresetMerge, TheFileSizeLimitFailsTheSaveAndNotTheProgram)
{
    const QString home = dir_.filePath("home");
    const QString folder = dir_.filePath("profile");
    copyTo("presets/merge_user.xml", userFile(folder));
    const QByteArray old = readAll(userFile(folder));
    // The merged file (954 bytes) does not fit; the old one and the settings do.
    const rlim_t limit = 600;
    ASSERT_LT(old.size(), qsizetype(limit));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home);
    environment.insert("XDG_CONFIG_HOME", home + "/config");
    environment.insert("XDG_DATA_HOME", home + "/data");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess program;
    program.setProcessEnvironment(environment);
    // In the child, before the program starts: the limit, and the signal as a shell leaves it.
    program.setChildProcessModifier([limit] {
        std::signal(SIGXFSZ, SIG_DFL);
        struct rlimit small { };
        ::getrlimit(RLIMIT_FSIZE, &small);
        small.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &small);
    });
    program.start(QStringLiteral(NVT_HDRZENTOR_PROGRAM), { "-preset_merge", import_, folder });
    ASSERT_TRUE(program.waitForFinished(120000));
    const QByteArray errors = program.readAllStandardError();
    ASSERT_EQ(QProcess::NormalExit, program.exitStatus()) << "ended by signal " << program.exitCode();
    EXPECT_EQ(255, program.exitCode()) << errors.constData();
    EXPECT_TRUE(errors.contains(("Can't write file " + userFile(folder) + ": File too large").toUtf8()))
        << errors.constData();
    EXPECT_EQ(old, readAll(userFile(folder)));
    EXPECT_EQ(QStringList({ "Presets.xml" }), QDir(QFileInfo(userFile(folder)).absolutePath()).entryList(QDir::Files));
}

} // namespace
