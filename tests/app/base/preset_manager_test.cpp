// The preset store and its presets file: reading, byte-exact writing, lookups, safe saving,
// the first-run seed and the factory reset.

#include "base/preset_manager.h"

#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// An unreadable file gives a marker text instead of an empty array, so a missing file can be told
// from an empty one and shows up by name in a failed comparison.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The ASSERT macros return from the function they stand in, so the helper has to be void, and a
// failure here ends the helper and not the calling test. Any earlier content is cut off first, so
// the file holds exactly the given bytes.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(bytes.size(), file.write(bytes));
}

// Only the nine permission bits are kept, so the result compares directly with values such as
// 0644. A path that cannot be examined gives 0, which matches none of the modes the tests expect.
mode_t modeOf(const QString& path)
{
    struct stat info { };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

// Builds an item without setting parameters or a version; the XML expected further down shows such
// items written with version 6.0.5407. The kind is a plain int so that a test can also pass a
// value such as 3, which is written with an empty kind text.
PresetItem preset(int type, const QString& name, int kind)
{
    PresetItem item(type);
    item.setName(name);
    item.setKind(kind);
    return item;
}

// Fixture for all the tests here. PresetManager keeps its shipped path, presets path and reset
// question in static functions, and its user folder lies outside the temporary directory, so both
// have to be put back around each test or one test would change the result of the next.
class PresetStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        nvt_app_test::clearSettings();
        // With the folder gone, the next request for the presets path acts as a first run and
        // seeds the file again.
        QDir(PresetManager::userPresetsFolder()).removeRecursively();
        // An empty path takes the override away. The tests of the installed factory presets depend
        // on this, as they expect shippedPresetsPath() to find a file without setting one.
        PresetManager::setShippedPresetsPath(QString());
        PresetManager::setResetQuestion(nullptr);
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs without
        // its directory.
        ASSERT_TRUE(dir_.isValid());
    }
    void TearDown() override
    {
        // The question may be a lambda holding references to locals of the test that has just
        // ended, so it must not stay installed.
        PresetManager::setResetQuestion(nullptr);
        PresetManager::setShippedPresetsPath(QString());
        QDir(PresetManager::userPresetsFolder()).removeRecursively();
    }
    // Only joins the name to the temporary directory; nothing is created or checked, which lets
    // tests name files and folders that do not exist.
    QString path(const QString& name) const { return dir_.filePath(name); }

    // Removed with its contents when the fixture object is destroyed, so files made through path()
    // need no cleanup of their own.
    QTemporaryDir dir_;
};

TEST_F(PresetStore, ReadsEveryKindAndWritesTheGoldenFile)
{
    PresetManager store;
    ASSERT_TRUE(store.loadFile(nvt_app_test::dataPath("presets/mixed.xml"), false));
    const QList<PresetItem> presets = store.presets();
    // Fatal on purpose: the loop below indexes six entries and would run past the end of a shorter
    // list.
    ASSERT_EQ(6, presets.size());
    // Expected values in file order. The type number and the type name are checked apart, since
    // the name is derived from the type while reading or asking.
    const struct {
        int type;
        const char* typeName;
        const char* name;
        int kind;
    } rows[] = {
        { 6, "Brightness/Contrast", "Portrait", 1 },
        { 6, "Brightness/Contrast", "Portrait", 1 }, // duplicates are both read
        { 34, "Saturation", "夜景 Ночь", 2 },
        { 13, "Sharpness", "Crisp", 4 }, // another tag and another letter case
        { 7, "Tint", "Tom & Jerry <1> \"q\"", 0 }, // an unknown kind text is kept
        { 37, "Global Preset", "Global", 4 },
    };
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(rows[i].type, presets[i].type()) << i;
        EXPECT_EQ(QString(rows[i].typeName), presets[i].typeName()) << i;
        EXPECT_EQ(QString::fromUtf8(rows[i].name), presets[i].name()) << i;
        EXPECT_EQ(rows[i].kind, presets[i].kind()) << i;
    }
    EXPECT_EQ(QString("5.9.1000"), presets[2].version());
    // A param below a nested element counts; a later duplicate key overwrites.
    EXPECT_EQ(L"12", presets[1].parameters().at("contrast"));

    // KindAll also lets the preset of kind 0 through: the written file must equal the golden one,
    // from which the next test reads six presets again.
    const QString saved = path("saved.xml");
    ASSERT_TRUE(store.saveFile(saved, PresetItem::KindAll));
    EXPECT_EQ(readAll(nvt_app_test::dataPath("presets/mixed_saved.xml")), readAll(saved));

    // The written file is well-formed XML by an outside parser.
    QProcess xmllint;
    xmllint.start("xmllint", { "--noout", saved });
    // Waiting also fails when the program could not be started at all, hence the hint about the
    // package in the message.
    ASSERT_TRUE(xmllint.waitForFinished(30000)) << "xmllint (libxml2-utils) is needed";
    // The exit code means something only after a normal exit, so the status is looked at first.
    EXPECT_EQ(QProcess::NormalExit, xmllint.exitStatus());
    EXPECT_EQ(0, xmllint.exitCode()) << xmllint.readAllStandardError().constData();
}

// Loading the writer's own output and saving it again must change nothing. The test above starts
// from a differently formatted input; this one shows that the written form is stable from then on.
TEST_F(PresetStore, TheGoldenFileRoundTripsByteForByte)
{
    const QString golden = nvt_app_test::dataPath("presets/mixed_saved.xml");
    PresetManager store;
    ASSERT_TRUE(store.loadFile(golden, false));
    EXPECT_EQ(6, store.presets().size()); // the unknown kind survives the second load too
    ASSERT_TRUE(store.saveFile(path("again.xml"), PresetItem::KindAll));
    EXPECT_EQ(readAll(golden), readAll(path("again.xml")));
}

// Translations are for display: the file keeps the stored texts, so it reads back whole.
class GermanPresets : public QTranslator {
public:
    // A null string tells Qt that there is no translation, and the source text is used. The
    // arguments are wrapped in QByteArray so that their contents are compared and not their
    // addresses.
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        if (QByteArray(context) != "PresetItem")
            return QString();
        if (QByteArray(source) == "Tint")
            return QString::fromUtf8("Tönung");
        if (QByteArray(source) == "Portrait")
            return QString::fromUtf8("Porträt");
        return QString();
    }
    // Nothing is loaded into this translator, so the base class would call it empty, and
    // installTranslator() returns false for an empty one.
    bool isEmpty() const override { return false; }
};

TEST_F(PresetStore, TranslatedNamesAreShownButNotWritten)
{
    PresetManager store;
    // The item is made before the translator is installed. The German texts seen later therefore
    // come from translating when the name is asked for, not when it is stored.
    store.addPreset(preset(7, "Portrait", PresetItem::KindUser), false);
    GermanPresets translator;
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    EXPECT_EQ(QString::fromUtf8("Porträt"), store.presets().first().name());
    EXPECT_EQ(QString::fromUtf8("Tönung"), store.presets().first().typeName());
    // Must be produced while the translator is still installed; after its removal the test could
    // no longer show that writing ignores translations.
    const QByteArray xml = store.toXml(PresetItem::KindAll);
    QCoreApplication::removeTranslator(&translator);
    EXPECT_EQ(QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<operations>\n"
                         "    <operation description=\"Portrait\" kind=\"user\" name=\"Tint\" version=\"6.0.5407\" "
                         "data=\"40e587b9\"/>\n</operations>\n"),
        xml);
}

// Four presets of one type, at positions 0 to 3: two user ones, a recent one and one of kind 3.
// The expected texts show how the kind mask and the position list narrow each other down.
TEST_F(PresetStore, MasksAndPositionsSelectWhatIsWritten)
{
    PresetManager store;
    store.addPreset(preset(7, "a", PresetItem::KindUser), false);
    store.addPreset(preset(7, "b", PresetItem::KindRecent), false);
    store.addPreset(preset(7, "c", PresetItem::KindUser), false);
    store.addPreset(preset(7, "d", 3), false);

    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // Starting with a QByteArray turns the chain of + into byte array concatenation; two plain
    // character pointers could not be added.
    auto line = [](const char* name, const char* kind) {
        return QByteArray("    <operation description=\"") + name + "\" kind=\"" + kind
            + "\" name=\"Tint\" version=\"6.0.5407\" data=\"40e587b9\"/>\n";
    };
    // The mask is tested by bits and not for equality: "d" has kind 3 and is written under
    // KindRecent along with "b", although its kind text is empty.
    EXPECT_EQ(head + "<operations>\n" + line("b", "recent") + line("d", "") + "</operations>\n",
        store.toXml(PresetItem::KindRecent));
    EXPECT_EQ(head + "<operations>\n" + line("a", "user") + line("c", "user") + "</operations>\n",
        store.toXml(PresetItem::KindAll, QList<int> { 0, 2 }));
    // Both conditions must hold. Position 1 is "b", a recent preset that the mask refuses, so only
    // "c" at position 2 is left.
    EXPECT_EQ(head + "<operations>\n" + line("c", "user") + "</operations>\n",
        store.toXml(PresetItem::KindUser, QList<int> { 1, 2 }));
    // An empty position list selects nothing, unlike leaving the argument out, which puts no limit
    // on positions. The root element is then written in its short form.
    EXPECT_EQ(head + "<operations/>\n", store.toXml(PresetItem::KindAll, QList<int> {}));

    // Here the kind is compared exactly, unlike the mask in toXml(): the user kind finds "a" and
    // "c", and 3 finds only "d".
    EXPECT_EQ(2, store.presetsOfType(7, PresetItem::KindUser).size());
    EXPECT_EQ(1, store.presetsOfType(7, 3).size());
    EXPECT_EQ(0, store.presetsOfType(6, PresetItem::KindUser).size());
}

TEST_F(PresetStore, UnreadableOrMalformedFilesLeaveTheListAlone)
{
    PresetManager store;
    store.addPreset(preset(7, "kept", PresetItem::KindUser), false);
    // The text stops inside a start tag, after some attributes have already been seen.
    writeAll(
        path("truncated.xml"), "<?xml version=\"1.0\"?>\n<operations>\n    <operation kind=\"user\" name=\"Tint\"");
    writeAll(path("empty.xml"), "");
    writeAll(path("two_roots.xml"), "<a/><b/>");
    for (const QString& name :
        { QString("missing.xml"), QString("truncated.xml"), QString("empty.xml"), QString("two_roots.xml") }) {
        // The second argument is false, so a successful load would replace the list. In
        // two_roots.xml the fault shows only after a complete first root, so the list may be
        // exchanged only once the whole file has been parsed.
        EXPECT_FALSE(store.loadFile(path(name), false)) << name.toStdString();
        ASSERT_EQ(1, store.presets().size()) << name.toStdString();
    }
    // Appending keeps what is there.
    ASSERT_TRUE(store.loadFile(nvt_app_test::dataPath("presets/mixed_saved.xml"), true));
    // One preset that was there plus six from the file, with the old one still in front.
    EXPECT_EQ(7, store.presets().size());
    EXPECT_EQ(QString("kept"), store.presets().first().name());
}

TEST_F(PresetStore, AFileNeverBringsAnObjectAddress)
{
    // Pointer keys in a presets file (a weight plane, file lists, images) are dropped on reading, on
    // importing and on merging; every other key stays. Nothing of them is written back either.
    writeAll(path("pointers.xml"),
        "<?xml version=\"1.0\"?>\n<operations>\n"
        "    <operation description=\"Warm\" kind=\"user\" name=\"Tint\" version=\"6.0.5407\">\n"
        "        <param name=\"tint\" value=\"2\"/>\n"
        "        <param name=\"chroma.mask\" value=\"7f00dead0000\"/>\n"
        "        <param name=\"mask\" value=\"cafef00d\"/>\n"
        "        <param name=\"files\" value=\"1\"/>\n"
        "        <param name=\"original_raw_image\" value=\"2\"/>\n"
        "        <param name=\"mask.gain\" value=\"3\"/>\n"
        "    </operation>\n</operations>\n");
    // Two of the six parameters written above. "mask.gain" has to stay although it begins with a
    // dropped key, so keys cannot be dropped by prefix.
    const qel::_config_params kept { { "tint", L"2" }, { "mask.gain", L"3" } };
    PresetManager store;
    ASSERT_TRUE(store.loadFile(path("pointers.xml"), false));
    ASSERT_EQ(1, store.presets().size());
    EXPECT_EQ(kept, store.presets().first().parameters());

    PresetManager merged;
    merged.mergePresets(store.presets());
    ASSERT_EQ(1, merged.presets().size());
    EXPECT_EQ(kept, merged.presets().first().parameters());
    ASSERT_TRUE(merged.saveFile(path("saved.xml"), PresetItem::KindAll));
    // The closing quote in the search text matters: it matches name="mask" and name="chroma.mask"
    // but not the permitted name="mask.gain".
    EXPECT_FALSE(readAll(path("saved.xml")).contains("mask\""));

    // A preset filled in the program does not keep one either.
    PresetItem item(7);
    qel::_config_params given = kept;
    // The value is a harmless "0", which shows that the key alone decides and the value does not.
    given.set_wstring("chroma.mask", L"0");
    // Both ways of filling an item are tried: setParameters() has to filter a whole set, and
    // setParameter() a single key.
    item.setParameters(given);
    item.setParameter("bitmap_image_scaled", "0");
    EXPECT_EQ(kept, item.parameters());
}

TEST_F(PresetStore, NamesLookupsAndReplacing)
{
    PresetManager store;
    ASSERT_TRUE(store.addPreset(preset(7, "Portrait", PresetItem::KindUser), true));
    ASSERT_TRUE(store.addPreset(preset(7, "Portrait 0", PresetItem::KindUser), true));
    // "Portrait" is taken, and so is the first numbered candidate "Portrait 0", which leaves
    // "Portrait 1".
    EXPECT_EQ(QString("Portrait 1"), store.uniqueName("Portrait", 7));
    // The search for a free name ignores case, but the result keeps the spelling the caller gave.
    EXPECT_EQ(QString("portrait 1"), store.uniqueName("portrait", 7));
    // Names have to be unique only within one type, and type 6 has no presets here.
    EXPECT_EQ(QString("Portrait"), store.uniqueName("Portrait", 6));
    EXPECT_EQ(QString("Landscape"), store.uniqueName("Landscape", 7));

    // The check compares exactly; contains() ignores case.
    EXPECT_TRUE(store.contains("portrait", 7));
    EXPECT_FALSE(store.contains("portrait", 6));
    // The duplicate check looks at type and name and not at the kind, so a recent preset cannot
    // join a user preset of the same name through it.
    EXPECT_FALSE(store.addPreset(preset(7, "Portrait", PresetItem::KindRecent), true));
    EXPECT_TRUE(store.addPreset(preset(7, "portrait", PresetItem::KindUser), true));

    // "Portrait" and "portrait" both match when case is ignored; the one that comes first in the
    // list is returned.
    EXPECT_EQ(QString("Portrait"), store.findPreset("PORTRAIT", 7).name());
    const PresetItem none = store.findPreset("Portrait", 6);
    // Not finding anything is reported by an item of type 0 and kind 0, which callers have to test
    // for.
    EXPECT_EQ(0, none.type());
    EXPECT_EQ(0, none.kind());

    PresetItem changed = preset(7, "Portrait", PresetItem::KindUser);
    changed.setParameter("tint", "4");
    // The preset to change is found by type and name. Without a match, as with type 6 below,
    // nothing is added and the result is false.
    EXPECT_TRUE(store.updatePreset(changed));
    EXPECT_EQ(L"4", store.presets().first().parameters().at("tint"));
    EXPECT_FALSE(store.updatePreset(preset(6, "Portrait", PresetItem::KindUser)));

    // The kind given is 0 while the stored preset is a user one, so kind plays no part in removal.
    // The second call fails although "Portrait" is still there, so the name is compared with its
    // case.
    EXPECT_TRUE(store.removePreset(preset(7, "portrait", 0)));
    EXPECT_FALSE(store.removePreset(preset(7, "portrait", 0)));
    EXPECT_EQ(2, store.presets().size());

    // Replacing moves the given presets to the end, in the given order, and saves.
    PresetManager::setPresetsPath(path("user.xml"));
    // A stored path is used only while it names a file, so the file has to exist before
    // replacePresets() saves; otherwise the default presets file would be the target.
    writeAll(path("user.xml"), "<operations/>\n");
    store.replacePresets({ preset(7, "Portrait", PresetItem::KindUser) });
    EXPECT_EQ(QString("Portrait 0"), store.presets().at(0).name());
    EXPECT_EQ(QString("Portrait"), store.presets().at(1).name());
    PresetManager reread;
    // A second store reads the file, which proves that replacing also saved and did not change
    // just the list in memory.
    ASSERT_TRUE(reread.load(false));
    EXPECT_EQ(2, reread.presets().size());
}

TEST_F(PresetStore, AFailedSaveKeepsTheOldFile)
{
    const QString target = path("user.xml");
    const QByteArray old = readAll(nvt_app_test::dataPath("presets/mixed_saved.xml"));
    writeAll(target, old);
    PresetManager store;
    // Each preset takes about 99 bytes of XML, so 200 of them make roughly 20 KB, well above the
    // 4096 byte limit set below. The write is thus sure to be stopped part-way.
    for (int i = 0; i < 200; ++i)
        store.addPreset(preset(7, QString("preset %1").arg(i), PresetItem::KindUser), false);

    // A user's file named "<target>.tmp" is not the save's to touch.
    writeAll(target + ".tmp", "the user's notes");
    EXPECT_TRUE(store.saveFile(target, PresetItem::KindAll));
    EXPECT_EQ(QByteArray("the user's notes"), readAll(target + ".tmp"));
    // The stray file has served its purpose and has to go, since the later directory listing must
    // show user.xml alone.
    ASSERT_TRUE(QFile::remove(target + ".tmp"));
    // The save above has replaced the target, so the old content is put back for the failing save
    // to preserve.
    writeAll(target, old);

    // No file can be made beside the target: the save says so.
    EXPECT_FALSE(store.saveFile(path("missing/user.xml"), PresetItem::KindAll));

    // The disk fills up while writing: the file size limit makes the write fail part-way.
    struct rlimit saved { };
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    // By default this signal ends the process when a write passes the file size limit. Ignored,
    // the write just returns an error, which is what the save has to handle.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. Raising it again up to the untouched hard limit needs no
    // privileges.
    small.rlim_cur = 4096;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    // The result is kept in a variable and checked after the limit and the signal handler are
    // restored, because the limit holds for the whole process, including any output file of the
    // test run.
    const bool written = store.saveFile(target, PresetItem::KindAll);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_FALSE(written);
    EXPECT_EQ(old, readAll(target));
    EXPECT_EQ(QStringList({ "user.xml" }), QDir(dir_.path()).entryList(QDir::Files)); // no temporary left

    // Then it succeeds, and the file is not left writable by others.
    ASSERT_EQ(0, ::chmod(QFile::encodeName(target).constData(), 0666));
    EXPECT_TRUE(store.saveFile(target, PresetItem::KindAll));
    // The save takes over the mode of the old file but drops write permission for group and
    // others: 0666 becomes 0644.
    EXPECT_EQ(mode_t(0644), modeOf(target));
    // With a mask of 0 the system removes no bits, so the 0644 of the new file must come from the
    // mode the save asks for. The mask belongs to the whole process and is put back right away.
    const mode_t mask = ::umask(0);
    EXPECT_TRUE(store.saveFile(path("new.xml"), PresetItem::KindAll));
    ::umask(mask);
    EXPECT_EQ(mode_t(0644), modeOf(path("new.xml")));
}

TEST_F(PresetStore, TheFirstRunCreatesTheFolderAndSeedsTheShippedPresets)
{
    // Has to be set before the presets path is first asked for, as that is when the seed is
    // copied.
    PresetManager::setShippedPresetsPath(nvt_app_test::dataPath("presets/mixed_saved.xml"));
    ASSERT_FALSE(QFileInfo::exists(PresetManager::userPresetsFolder()));
    PresetManager store;
    // Asking for the path is enough to leave a seeded file in place; no load or save is needed
    // before it.
    const QString first = store.presetsPath();
    EXPECT_EQ(PresetManager::userPresetsFolder() + "Presets.xml", first);
    EXPECT_TRUE(first.endsWith("/HDR Zentor 2/Presets/Presets.xml"));
    EXPECT_EQ(readAll(nvt_app_test::dataPath("presets/mixed_saved.xml")), readAll(first));
    EXPECT_EQ(mode_t(0644), modeOf(first));
    ASSERT_TRUE(store.load(false));
    EXPECT_EQ(6, store.presets().size());

    // An existing user file is never replaced by the seed.
    writeAll(first, "<operations/>\n");
    // The second call finds a file and must return its path without copying the shipped presets
    // over it.
    EXPECT_EQ(first, store.presetsPath());
    EXPECT_EQ(QByteArray("<operations/>\n"), readAll(first));

    // A stored path is used when it names a file, else the default.
    writeAll(path("elsewhere.xml"), "<operations/>\n");
    PresetManager::setPresetsPath(path("elsewhere.xml"));
    EXPECT_EQ(path("elsewhere.xml"), store.presetsPath());
    // Neither this folder nor the file exists, so the stored path is passed over in favour of the
    // default file.
    PresetManager::setPresetsPath(path("gone/Presets.xml"));
    EXPECT_EQ(first, store.presetsPath());
}

TEST_F(PresetStore, FactoryResetReadsTheFactoryFileBeforeTouchingTheUsers)
{
    PresetManager store;
    // This call also creates the folder and so has to come before the file is written.
    const QString user = store.presetsPath();
    const QByteArray mine
        = "<operations>\n    <operation description=\"mine\" kind=\"user\" name=\"Tint\"/>\n</operations>\n";
    writeAll(user, mine);
    // Tighter than the 0644 of a new file, so a reset that wrote a fresh file without taking over
    // the mode would be noticed at the end.
    ASSERT_EQ(0, ::chmod(QFile::encodeName(user).constData(), 0600));
    QSignalSpy changed(&store, &PresetManager::updatePresetFilmstrip);
    int asked = 0;
    bool answer = false;
    // The lambda refers to the two locals, so changing the answer later changes what the installed
    // question returns, and each call is counted.
    PresetManager::setResetQuestion([&] {
        ++asked;
        return answer;
    });

    // Kept by the user; then no factory file (and no shipped one); then an empty one: the user's
    // file stays.
    PresetManager::setShippedPresetsPath(path("no-shipped-presets.xml"));
    EXPECT_FALSE(store.resetToDefault());
    answer = true;
    EXPECT_FALSE(store.resetToDefault());
    // The path is in a folder that already exists, and a file of no length stands for a factory
    // file without any presets.
    writeAll(store.defaultPresetsPath(), "");
    EXPECT_FALSE(store.resetToDefault());
    // Three attempts and three questions: the question comes before the factory file is examined,
    // so the user is asked even when the reset then fails.
    EXPECT_EQ(3, asked);
    EXPECT_EQ(mine, readAll(user));
    // Receivers reload on this signal, so a refused or failed reset must not send it.
    EXPECT_EQ(0, changed.count());

    const QByteArray factory = readAll(nvt_app_test::dataPath("presets/mixed_saved.xml"));
    writeAll(store.defaultPresetsPath(), factory);
    EXPECT_TRUE(store.resetToDefault());
    EXPECT_EQ(factory, readAll(user));
    // The spy counts over the whole test, so this one signal belongs to the reset that succeeded.
    EXPECT_EQ(1, changed.count());
    EXPECT_EQ(mode_t(0600), modeOf(user)); // never opened up to others
    EXPECT_TRUE(store.presets().isEmpty()); // receivers reload from the file
}

// ---- Damaged presets files, writer errors, links and modes -----------------------------------------

// Real damaged files: each is reported with a reason, never read into the list, and never
// overwritten by a save (which would keep only what was added since).
TEST_F(PresetStore, APresetsFileThatCannotBeReadIsNeverOverwritten)
{
    const QByteArray good = readAll(nvt_app_test::dataPath("presets/mixed_saved.xml"));
    // Half of the golden file, so the root element is never closed.
    QByteArray cut = good.left(good.size() / 2);
    QByteArray binary(512, '\0');
    // Fills the array with a repeatable pattern: 0, 37, 74 and so on, with 7 x 37 = 259 wrapping
    // to 3. As 37 is odd, all 256 byte values occur, each of them twice in 512 bytes.
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = char((i * 37) & 0xff);
    QByteArray newer = good;
    newer.replace("version=\"1.0\"", "version=\"2.0\"");
    // Guards the test data: if the replacement found nothing, the case would hold a good file and
    // test nothing.
    ASSERT_NE(newer, good);
    const struct {
        const char* name;
        QByteArray bytes;
        const char* reason; // a word the reason must hold
    } cases[] = {
        { "cut in the middle", cut, "line" },
        { "binary", binary, "line" },
        { "two roots", "<operations/><operations/>", "line" },
        { "XML version 2.0", newer, "version" },
    };
    PresetManager::setPresetsPath(path("Presets.xml"));
    for (const auto& c : cases) {
        writeAll(path("Presets.xml"), c.bytes);
        // The check is static, so a file can be examined without a store and without touching any
        // list.
        const QString problem = PresetManager::readProblem(path("Presets.xml"));
        EXPECT_TRUE(problem.contains(c.reason)) << c.name << ": " << problem.toStdString();
        PresetManager store;
        EXPECT_FALSE(store.load(false)) << c.name;
        EXPECT_FALSE(store.lastError().isEmpty()) << c.name;
        // Gives the list something to save. Without the refusal, the file would now be overwritten
        // with this single preset.
        store.addPreset(preset(OperationType::GlobalPreset, "new", PresetItem::KindUser), true);
        EXPECT_FALSE(store.save()) << c.name;
        EXPECT_TRUE(store.lastError().contains(path("Presets.xml"))) << c.name;
        EXPECT_EQ(c.bytes, readAll(path("Presets.xml"))) << c.name;
        // Replacing saves on its own, so it is a second way to the file and must obey the same
        // refusal.
        store.replacePresets({ preset(OperationType::GlobalPreset, "other", PresetItem::KindUser) });
        EXPECT_EQ(c.bytes, readAll(path("Presets.xml"))) << c.name;
    }

    // A presets file that cannot be opened at all (here a folder in its place).
    ASSERT_TRUE(QFile::remove(path("Presets.xml")));
    // A directory under this name exists but cannot be opened as a file, which works the same for
    // every user, including one who may read any file.
    ASSERT_TRUE(QDir().mkdir(path("Presets.xml")));
    EXPECT_FALSE(PresetManager::readProblem(path("Presets.xml")).isEmpty());
    PresetManager store;
    EXPECT_FALSE(store.save());
    EXPECT_TRUE(QFileInfo(path("Presets.xml")).isDir());
    ASSERT_TRUE(QDir().rmdir(path("Presets.xml")));

    // An empty file holds nothing to lose: it is saved over. So is a good one.
    writeAll(path("Presets.xml"), "");
    // Loading an empty file fails, as an earlier test shows, yet it is not reported as a problem
    // here, because this check decides whether a save may overwrite.
    EXPECT_TRUE(PresetManager::readProblem(path("Presets.xml")).isEmpty());
    store.addPreset(preset(OperationType::GlobalPreset, "new", PresetItem::KindUser), true);
    EXPECT_TRUE(store.save());
    PresetManager reread;
    ASSERT_TRUE(reread.load(false));
    EXPECT_EQ(1, reread.presets().size());
    // A missing file is no problem either; otherwise a first save could never create one.
    EXPECT_TRUE(PresetManager::readProblem(path("missing.xml")).isEmpty());
}

TEST_F(PresetStore, AWriterErrorFailsTheSaveAndKeepsTheOldFile)
{
    const QString target = path("user.xml");
    writeAll(target, "<operations/>\n");
    PresetManager store;
    store.addPreset(preset(OperationType::GlobalPreset, "fine", PresetItem::KindUser), true);
    // Makes a good file first, whose bytes must survive every failing save below.
    ASSERT_TRUE(store.saveFile(target, PresetItem::KindAll));
    const QByteArray saved = readAll(target);

    // Control characters cannot be written into XML; the writer would drop them.
    for (const QString& name : { QStringLiteral("bell\x07"), QStringLiteral("esc\x1b name") }) {
        // A new store each time, so that an error or preset left over from one name cannot cause
        // the failure of the next.
        PresetManager bad;
        bad.addPreset(preset(OperationType::GlobalPreset, name, PresetItem::KindUser), true);
        EXPECT_FALSE(bad.saveFile(target, PresetItem::KindAll));
        EXPECT_FALSE(bad.lastError().isEmpty());
        // An empty result stands for a failed write. A list without presets still gives a root
        // element, so the two cannot be confused.
        EXPECT_TRUE(bad.toXml(PresetItem::KindAll).isEmpty());
        EXPECT_EQ(saved, readAll(target));
    }
    PresetItem badValue = preset(OperationType::GlobalPreset, "value", PresetItem::KindUser);
    // Values go through the same check as names: one control character in a parameter is enough to
    // fail the save.
    badValue.setParameter("contrast", QStringLiteral("1\x01"));
    PresetManager bad;
    bad.addPreset(badValue, true);
    EXPECT_FALSE(bad.saveFile(target, PresetItem::KindAll));
    EXPECT_EQ(saved, readAll(target));
}

TEST_F(PresetStore, ALinkedPresetsFileIsWrittenThroughToItsTarget)
{
    ASSERT_TRUE(QDir().mkdir(path("synced")));
    const QString real = path("synced/Presets.xml");
    writeAll(real, "<operations/>\n");
    // Differs from the 0644 that a new file would get, so the mode check below can tell whether
    // the mode was taken over.
    ASSERT_EQ(0, ::chmod(QFile::encodeName(real).constData(), 0640));
    const QString link = path("Presets.xml");
    ASSERT_TRUE(QFile::link(real, link));
    PresetManager::setPresetsPath(link);

    PresetManager store;
    ASSERT_TRUE(store.load(false));
    store.addPreset(preset(OperationType::GlobalPreset, "linked", PresetItem::KindUser), true);
    ASSERT_TRUE(store.save());
    // Renaming a finished file over the link would turn it into a plain file and leave the real
    // one stale, so the link has to be followed before anything is replaced.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(real, QFileInfo(link).symLinkTarget());
    EXPECT_EQ(mode_t(0640), modeOf(real));
    PresetManager reread;
    // Read by its real path and not through the link, to be sure the content arrived there.
    ASSERT_TRUE(reread.loadFile(real, false));
    ASSERT_EQ(1, reread.presets().size());
    EXPECT_EQ(QString("linked"), reread.presets().first().name());
    // Nothing was left beside the link or the target.
    EXPECT_EQ(QStringList({ "Presets.xml" }), QDir(path("synced")).entryList(QDir::Files));

    // A link whose target's folder is gone cannot be written: false, the link stays.
    const QString dangling = path("dangling.xml");
    // A link can be made to a path that does not exist. Following it leads to a missing folder,
    // where no file can be created.
    ASSERT_TRUE(QFile::link(path("gone/Presets.xml"), dangling));
    EXPECT_FALSE(store.saveFile(dangling, PresetItem::KindAll));
    EXPECT_TRUE(QFileInfo(dangling).isSymLink());
}

TEST_F(PresetStore, NewFilesFollowTheUmask)
{
    PresetManager::setShippedPresetsPath(nvt_app_test::dataPath("presets/mixed_saved.xml"));
    const struct {
        // The expected mode is 0644 without the bits in the mask: 077 leaves 0600, 027 leaves
        // 0640, and a mask of 0 adds nothing to 0644.
        mode_t umask, seeded;
    } cases[] = { { 022, 0644 }, { 077, 0600 }, { 027, 0640 }, { 0, 0644 } };
    for (const auto& c : cases) {
        // Seeding happens only when there is no user file, so the folder has to go before each
        // round.
        QDir(PresetManager::userPresetsFolder()).removeRecursively();
        // Covers just the two creations. The mask applies to the whole process and is restored
        // before the checks below.
        const mode_t previous = ::umask(c.umask);
        PresetManager store;
        const QString seeded = store.presetsPath();
        const bool exported = store.saveFile(path("exported.xml"), PresetItem::KindAll);
        ::umask(previous);
        EXPECT_EQ(c.seeded, modeOf(seeded)) << std::oct << c.umask;
        EXPECT_TRUE(exported);
        EXPECT_EQ(c.seeded, modeOf(path("exported.xml"))) << std::oct << c.umask;
        // An existing file passes its mode on to the next save, so it has to be removed for the
        // next mask to have an effect.
        QFile::remove(path("exported.xml"));
    }
}

// ---- Twins: a built-in preset and a user preset of the same type and name ---------------------------

TEST_F(PresetStore, PositionsChecksAndReorderingKeepTwinsApart)
{
    PresetManager store;
    // Two presets with equal type and name but different kinds, placed at positions 0 and 2 with
    // another preset between them. Finding by name alone would stop at the first.
    PresetItem builtIn = preset(OperationType::GlobalPreset, "Portrait", PresetItem::KindConst);
    builtIn.setParameter("contrast", "10");
    PresetItem mine = preset(OperationType::GlobalPreset, "Portrait", PresetItem::KindUser);
    mine.setParameter("contrast", "30");
    const PresetItem other = preset(OperationType::GlobalPreset, "Night", PresetItem::KindConst);
    store.addPreset(builtIn, false);
    store.addPreset(other, false);
    store.addPreset(mine, false);

    EXPECT_EQ(2, store.indexOf(mine));
    EXPECT_EQ(2, store.indexOf(mine, 2));
    // Position 0 holds the twin of the same name, so the hint has to be compared in full before it
    // is accepted.
    EXPECT_EQ(2, store.indexOf(mine, 0)); // a stale hint is checked, not trusted
    // The list has three entries, so 7 lies outside it; the search then runs as if no hint had
    // been given.
    EXPECT_EQ(0, store.indexOf(builtIn, 7));
    EXPECT_EQ(-1, store.indexOf(preset(OperationType::GlobalPreset, "Portrait", PresetItem::KindRecent)));

    PresetItem changed = mine;
    changed.setParameter("contrast", "40");
    // The position is looked up with the old item, since the changed one is not in the list yet.
    // Only position 2 may change.
    EXPECT_TRUE(store.updatePresetAt(store.indexOf(mine), changed));
    EXPECT_EQ(builtIn, store.presets().at(0));
    EXPECT_EQ(changed, store.presets().at(2));
    // Positions run from 0 to 2, so 3 is the first one out of range and is refused.
    EXPECT_FALSE(store.updatePresetAt(3, changed));

    // Reordering (the strip's order) keeps both twins.
    PresetManager::setPresetsPath(path("user.xml"));
    writeAll(path("user.xml"), "<operations/>\n");
    // All three presets are given, so the list ends up in exactly this order. Matching by type and
    // name alone would lose one of the twins here.
    store.replacePresets({ changed, other, builtIn });
    ASSERT_EQ(3, store.presets().size());
    EXPECT_EQ(changed, store.presets().at(0));
    EXPECT_EQ(other, store.presets().at(1));
    EXPECT_EQ(builtIn, store.presets().at(2));
    PresetManager reread;
    ASSERT_TRUE(reread.load(false));
    EXPECT_EQ(3, reread.presets().size());

    EXPECT_TRUE(store.removePresetAt(store.indexOf(builtIn)));
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((QList<PresetItem> { changed, other }), store.presets());
}

// ---- The shipped factory presets ---------------------------------------------------------------------

// The program's own factory presets, as the build installs them: style presets a photographer
// expects, each read back with values inside the ranges of the rows that apply them, and each
// with a preview icon.
TEST_F(PresetStore, TheShippedFactoryPresetsAreCompleteAndInRange)
{
    const QString shipped = PresetManager::shippedPresetsPath();
    ASSERT_FALSE(shipped.isEmpty()) << "no Presets.xml in the data folders";
    PresetManager store;
    ASSERT_TRUE(store.loadFile(shipped, false)) << store.lastError().toStdString();
    const QList<PresetItem> styles = store.presetsOfType(OperationType::GlobalPreset, PresetItem::KindConst);
    QStringList names;
    // The stored name is used because name() may be translated, and the expected names are the
    // untranslated ones.
    for (const PresetItem& p : styles)
        names << p.storedName();
    for (const char* expected :
        { "Natural", "Vivid", "Soft", "High Contrast", "Black and White", "Warm", "Cool", "Golden Hour" })
        EXPECT_TRUE(names.contains(expected)) << expected;
    EXPECT_EQ(store.presets().size(), styles.size()) << "only built-in style presets are shipped";

    const struct {
        const char* key;
        int minimum, maximum;
    } ranges[] = { { "highlights", -50, 50 }, { "shadows", -50, 50 }, { "blacks", 0, 100 }, { "contrast", -25, 100 },
        { "saturation", -100, 100 }, { "warmth", -100, 100 }, { "tint", -100, 100 } };
    for (const PresetItem& p : styles) {
        const qel::_config_params parameters = p.parameters();
        EXPECT_FALSE(parameters.empty()) << p.storedName().toStdString();
        for (const auto& r : ranges) {
            // A preset needs to hold only the settings it changes; a missing key is no error.
            if (!parameters.is_set(r.key))
                continue;
            // The type is checked first, so that the limits below are compared with a real
            // integer.
            ASSERT_TRUE(parameters.is_int(r.key)) << p.storedName().toStdString() << " " << r.key;
            EXPECT_GE(parameters.get_int(r.key), r.minimum) << p.storedName().toStdString() << " " << r.key;
            EXPECT_LE(parameters.get_int(r.key), r.maximum) << p.storedName().toStdString() << " " << r.key;
        }
        // The white-balance pair, when there, is the one the warmth and tint give:
        // e = (-(w cos 50°) - t sin 50°) x 0.004, f = (t cos 50° - w sin 50°) x 0.004.
        if (parameters.is_set("warmth")) {
            const double w = parameters.get_int("warmth");
            // A preset may give warmth without tint, which then counts as 0.
            const double t = parameters.is_set("tint") ? parameters.get_int("tint") : 0.0;
            const double angle = 50.0 * 3.14159265358979323846 / 180.0;
            // For a warmth of 50 and no tint, wb.e is -50 x 0.6428 x 0.004 = -0.1286 and wb.f is
            // -50 x 0.7660 x 0.004 = -0.1532. The small tolerance leaves room for rounding in the
            // stored text.
            EXPECT_NEAR((-(w * std::cos(angle)) - t * std::sin(angle)) * 0.004, parameters.get_float("wb.e"), 1e-5);
            EXPECT_NEAR((t * std::cos(angle) - w * std::sin(angle)) * 0.004, parameters.get_float("wb.f"), 1e-5);
        }
        const QString preview = PresetManager::previewPath(p);
        ASSERT_FALSE(preview.isEmpty()) << p.storedName().toStdString();
        // An image that is missing or cannot be decoded becomes a null image, so this checks the
        // content and not just that a path was found.
        const QImage icon(preview);
        EXPECT_FALSE(icon.isNull()) << preview.toStdString();
        EXPECT_GE(std::min(icon.width(), icon.height()), 64) << preview.toStdString();
    }
}

// A new profile is seeded from the shipped presets, and "Reset to default" restores them when there
// is no factory file of the user's own; a presets file that cannot be read is kept beside.
TEST_F(PresetStore, FirstRunAndResetUseTheShippedPresets)
{
    const QString shipped = PresetManager::shippedPresetsPath();
    ASSERT_FALSE(shipped.isEmpty());
    PresetManager store;
    const QString user = store.presetsPath();
    EXPECT_EQ(readAll(shipped), readAll(user));
    // With no factory file of the user's own, the shipped file is the one a reset would use.
    EXPECT_EQ(shipped, store.factoryPresetsPath());

    const QByteArray damaged = "<operations>\n    <operation description=\"mine\" kind=\"user\"";
    writeAll(user, damaged);
    PresetManager::setResetQuestion([] { return true; });
    QSignalSpy changed(&store, &PresetManager::updatePresetFilmstrip);
    ASSERT_TRUE(store.resetToDefault()) << store.lastError().toStdString();
    EXPECT_EQ(readAll(shipped), readAll(user));
    // The damaged file is moved or copied to a numbered name beside the original, so its bytes can
    // still be recovered after the reset.
    EXPECT_EQ(user + ".unreadable-1", store.keptAsidePath());
    EXPECT_EQ(damaged, readAll(store.keptAsidePath()));
    EXPECT_EQ(1, changed.count());

    // A readable file is simply replaced, as the user confirmed.
    writeAll(user, "<operations/>\n");
    ASSERT_TRUE(store.resetToDefault());
    // The path describes the latest reset only; the value from the reset before must not remain.
    EXPECT_TRUE(store.keptAsidePath().isEmpty());
    EXPECT_EQ(readAll(shipped), readAll(user));

    // A damaged factory file changes nothing.
    writeAll(store.defaultPresetsPath(), "<operations><operation");
    writeAll(user, "<operations/>\n");
    EXPECT_FALSE(store.resetToDefault());
    EXPECT_EQ(QByteArray("<operations/>\n"), readAll(user));
}

// The question itself: its texts, its two buttons, and each answer.
TEST_F(PresetStore, TheResetQuestionOffersKeepingOrResetting)
{
    // No question is installed here, so resetToDefault() opens its real message box.
    PresetManager store;
    const QString user = store.presetsPath();
    writeAll(user, "<operations/>\n");
    writeAll(store.defaultPresetsPath(), readAll(nvt_app_test::dataPath("presets/mixed_saved.xml")));

    // Keeping comes first and resetting second, so the comparison after the loop sees the outcome
    // of the reset.
    for (const char* answer : { "PresetKeepCurrentButton", "PresetResetButton" }) {
        QString text;
        QString informative;
        bool resetIsDefault = false;
        int widths = 0;
        // resetToDefault() blocks until the box is closed, so the inspection is queued beforehand
        // and runs inside the box's own event loop. The captured locals stay valid, as the call
        // returns only after the click.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(nullptr, box);
            text = box->text();
            informative = box->informativeText();
            // The buttons are found by object name, which does not depend on the text they show.
            auto* reset = box->findChild<QPushButton*>("PresetResetButton");
            auto* keep = box->findChild<QPushButton*>("PresetKeepCurrentButton");
            ASSERT_NE(nullptr, reset);
            ASSERT_NE(nullptr, keep);
            resetIsDefault = box->defaultButton() == reset;
            // Set to 2 only when both buttons are 150 wide; any other width leaves 0 and fails the
            // check after the box has closed.
            widths = reset->width() == 150 && keep->width() == 150 ? 2 : 0;
            EXPECT_EQ(QString("Reset to default"), reset->text());
            EXPECT_EQ(QString("Keep current presets"), keep->text());
            // Comes last because the click closes the box; everything to be checked on it has to
            // be read before.
            box->findChild<QPushButton*>(answer)->click();
        });
        const bool reset = store.resetToDefault();
        EXPECT_EQ(QByteArray(answer) == "PresetResetButton", reset) << answer;
        EXPECT_TRUE(text.startsWith("<b>Warning: This will reset your Style presets to factory defaults"));
        EXPECT_EQ(QString("Are you sure that you want to reset your Style presets?"), informative);
        EXPECT_TRUE(resetIsDefault);
        EXPECT_EQ(2, widths);
    }
    EXPECT_EQ(readAll(store.defaultPresetsPath()), readAll(user));
}

} // namespace
