// The preset store and its presets file: reading, byte-exact writing, lookups, safe saving,
// the first-run seed and the factory reset.

#include "presets/preset_manager.h"

#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// A file that cannot be opened yields a marker text instead of an empty array, so a missing file
// does not pass for an empty one in a comparison.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Truncates what was there before. The ASSERT macros need a void function and leave just this
// helper, so after a failure the calling test is marked failed but runs on.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(bytes.size(), file.write(bytes));
}

// Masks off the file type and keeps the nine permission bits. A failing stat gives 0, which
// differs from the modes 0600 and 0644 expected below.
mode_t modeOf(const QString& path)
{
    struct stat info { };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

// The kind is a plain int, so a test can also pass a number whose kind has no text in the file,
// such as 3.
PresetItem preset(int type, const QString& name, int kind)
{
    PresetItem item(type);
    item.setName(name);
    item.setKind(kind);
    return item;
}

// PresetManager keeps the shipped path, the reset question and the presets path in static state,
// so whatever one test sets would reach the next one. The fixture therefore clears this state and
// the user folder around each test.
class PresetStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        nvt_app_test::clearSettings();
        // The first-run test asserts that this folder does not exist yet, so one left behind by an
        // earlier run has to go.
        QDir(PresetManager::userPresetsFolder()).removeRecursively();
        PresetManager::setShippedPresetsPath(QString());
        // Without a replacement question resetToDefault() shows the real message box, which the
        // last test needs in order to press its buttons.
        PresetManager::setResetQuestion(nullptr);
        ASSERT_TRUE(dir_.isValid());
    }
    void TearDown() override
    {
        // The factory reset test installs a lambda that refers to its own local variables. They
        // are gone once the test body ends, so the lambda must not stay installed.
        PresetManager::setResetQuestion(nullptr);
        PresetManager::setShippedPresetsPath(QString());
        QDir(PresetManager::userPresetsFolder()).removeRecursively();
    }
    QString path(const QString& name) const { return dir_.filePath(name); }

    QTemporaryDir dir_;
};

TEST_F(PresetStore, ReadsEveryKindAndWritesTheGoldenFile)
{
    PresetManager store;
    ASSERT_TRUE(store.loadFile(nvt_app_test::dataPath("presets/mixed.xml"), false));
    const QList<PresetItem> presets = store.presets();
    // An ASSERT, because the loop below indexes positions 0 to 5 and must not run on a shorter
    // list.
    ASSERT_EQ(6, presets.size());
    // The rows stand in file order, so they also check that reading keeps the order and does not
    // sort or merge.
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
    // The version is taken from the file. Presets built in these tests carry 6.0.5407 instead, as
    // the expected XML further down shows.
    EXPECT_EQ(QString("5.9.1000"), presets[2].version());
    // A param below a nested element counts; a later duplicate key overwrites.
    EXPECT_EQ(L"12", presets[1].parameters().at("contrast"));

    const QString saved = path("saved.xml");
    // KindAll also lets the preset of kind 0 through: the saved file holds all six, which the
    // round-trip test counts again.
    ASSERT_TRUE(store.saveFile(saved, PresetItem::KindAll));
    // The comparison is on raw bytes, so a change in attribute order, indentation, escaping or
    // line ends fails here even if the XML means the same.
    EXPECT_EQ(readAll(nvt_app_test::dataPath("presets/mixed_saved.xml")), readAll(saved));

    // The written file is well-formed XML by an outside parser.
    QProcess xmllint;
    xmllint.start("xmllint", { "--noout", saved });
    // False when the program cannot be started as well as when it runs longer than 30 seconds,
    // hence the hint about the package.
    ASSERT_TRUE(xmllint.waitForFinished(30000)) << "xmllint (libxml2-utils) is needed";
    // An exit code has a meaning just after a normal exit, so this is checked before it.
    EXPECT_EQ(QProcess::NormalExit, xmllint.exitStatus());
    EXPECT_EQ(0, xmllint.exitCode()) << xmllint.readAllStandardError().constData();
}

// The input here is the writer's own output. Loading and saving it must change nothing, so
// repeated saves do not make a file drift.
TEST_F(PresetStore, TheGoldenFileRoundTripsByteForByte)
{
    const QString golden = nvt_app_test::dataPath("presets/mixed_saved.xml");
    PresetManager store;
    ASSERT_TRUE(store.loadFile(golden, false));
    EXPECT_EQ(6, store.presets().size()); // the unknown kind survives the second load too
    // Saved under another name, so the test data itself is not overwritten.
    ASSERT_TRUE(store.saveFile(path("again.xml"), PresetItem::KindAll));
    EXPECT_EQ(readAll(golden), readAll(path("again.xml")));
}

// Translations are for display: the file keeps the stored texts, so it reads back whole.
class GermanPresets : public QTranslator {
public:
    // A null string tells Qt that this translator has no answer, and the source text is then
    // shown. That is the result for other contexts and for texts other than the two listed.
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
    // The base class reports itself empty when no catalogue is loaded, and installTranslator()
    // then returns false, which would stop the test at its ASSERT.
    bool isEmpty() const override { return false; }
};

TEST_F(PresetStore, TranslatedNamesAreShownButNotWritten)
{
    PresetManager store;
    // Added before the translator is installed, so a German name below shows that translation
    // happens when the name is read and not when it is stored.
    store.addPreset(preset(7, "Portrait", PresetItem::KindUser), false);
    GermanPresets translator;
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    EXPECT_EQ(QString::fromUtf8("Porträt"), store.presets().first().name());
    EXPECT_EQ(QString::fromUtf8("Tönung"), store.presets().first().typeName());
    // The XML must be made while the translator is still installed; after its removal the check
    // would pass even if translated names were written.
    const QByteArray xml = store.toXml(PresetItem::KindAll);
    QCoreApplication::removeTranslator(&translator);
    // The attribute names are easy to mix up: description holds the preset's name and name holds
    // the text of its type, so type 7 is written as Tint.
    EXPECT_EQ(QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<operations>\n"
                         "    <operation description=\"Portrait\" kind=\"user\" name=\"Tint\" version=\"6.0.5407\" "
                         "data=\"40e587b9\"/>\n</operations>\n"),
        xml);
}

TEST_F(PresetStore, MasksAndPositionsSelectWhatIsWritten)
{
    PresetManager store;
    store.addPreset(preset(7, "a", PresetItem::KindUser), false);
    store.addPreset(preset(7, "b", PresetItem::KindRecent), false);
    store.addPreset(preset(7, "c", PresetItem::KindUser), false);
    // The list is now a, b, c, d at positions 0 to 3. Kind 3 has no text of its own and is written
    // as an empty kind attribute.
    store.addPreset(preset(7, "d", 3), false);

    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // Builds the expected element for one preset. Name and kind are the sole differences, since
    // the four presets share type, version and data.
    auto line = [](const char* name, const char* kind) {
        return QByteArray("    <operation description=\"") + name + "\" kind=\"" + kind
            + "\" name=\"Tint\" version=\"6.0.5407\" data=\"40e587b9\"/>\n";
    };
    // The mask is not a test for equality: d has kind 3 and not KindRecent, yet it is selected
    // together with b.
    EXPECT_EQ(head + "<operations>\n" + line("b", "recent") + line("d", "") + "</operations>\n",
        store.toXml(PresetItem::KindRecent));
    // The numbers are positions in the store's list, so 0 and 2 pick a and c.
    EXPECT_EQ(head + "<operations>\n" + line("a", "user") + line("c", "user") + "</operations>\n",
        store.toXml(PresetItem::KindAll, QList<int> { 0, 2 }));
    // Position and mask must both match. Positions 1 and 2 name b and c, and b drops out because
    // it is recent.
    EXPECT_EQ(head + "<operations>\n" + line("c", "user") + "</operations>\n",
        store.toXml(PresetItem::KindUser, QList<int> { 1, 2 }));
    // An empty list of positions selects nothing, whereas leaving the argument out, as in the
    // first call, selects by mask alone. With no presets the root is written as one closed tag.
    EXPECT_EQ(head + "<operations/>\n", store.toXml(PresetItem::KindAll, QList<int> {}));

    // Unlike the mask in toXml(), the kind must match exactly here: a and c are counted and d is
    // not, while asking for 3 finds d.
    EXPECT_EQ(2, store.presetsOfType(7, PresetItem::KindUser).size());
    EXPECT_EQ(1, store.presetsOfType(7, 3).size());
    EXPECT_EQ(0, store.presetsOfType(6, PresetItem::KindUser).size());
}

TEST_F(PresetStore, UnreadableOrMalformedFilesLeaveTheListAlone)
{
    PresetManager store;
    store.addPreset(preset(7, "kept", PresetItem::KindUser), false);
    // The text breaks off inside a start tag, after a valid root. A reader that changed the list
    // while parsing could already have dropped the kept preset by then.
    writeAll(
        path("truncated.xml"), "<?xml version=\"1.0\"?>\n<operations>\n    <operation kind=\"user\" name=\"Tint\"");
    writeAll(path("empty.xml"), "");
    // Each element is fine by itself, but XML allows one root, so the error shows up after a
    // complete first element.
    writeAll(path("two_roots.xml"), "<a/><b/>");
    for (const QString& name :
        { QString("missing.xml"), QString("truncated.xml"), QString("empty.xml"), QString("two_roots.xml") }) {
        // The flag is false, so this is a load without appending. Even so the old list may be
        // given up just after the whole file has been read without error.
        EXPECT_FALSE(store.loadFile(path(name), false)) << name.toStdString();
        ASSERT_EQ(1, store.presets().size()) << name.toStdString();
    }
    // Appending keeps what is there.
    ASSERT_TRUE(store.loadFile(nvt_app_test::dataPath("presets/mixed_saved.xml"), true));
    // One kept preset plus six from the file makes 7. The kept one is still first, so loaded
    // presets go behind those already there.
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
    // These two keys mark the limits of the filter: mask.gain stays although it begins with mask,
    // while chroma.mask goes although it has a prefix.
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
    // The closing quote is part of the search text, so it finds a key that ends in mask but not
    // mask.gain, which is rightly in the file.
    EXPECT_FALSE(readAll(path("saved.xml")).contains("mask\""));

    // A preset filled in the program does not keep one either.
    PresetItem item(7);
    qel::_config_params given = kept;
    given.set_wstring("chroma.mask", L"0");
    item.setParameters(given);
    // Both ways of filling a preset must filter: the whole map brought chroma.mask, and this
    // single call brings another pointer key.
    item.setParameter("bitmap_image_scaled", "0");
    EXPECT_EQ(kept, item.parameters());
}

TEST_F(PresetStore, NamesLookupsAndReplacing)
{
    PresetManager store;
    ASSERT_TRUE(store.addPreset(preset(7, "Portrait", PresetItem::KindUser), true));
    ASSERT_TRUE(store.addPreset(preset(7, "Portrait 0", PresetItem::KindUser), true));
    // Portrait and Portrait 0 are taken, so the next free number is 1. The suffix counts from 0,
    // not from 2.
    EXPECT_EQ(QString("Portrait 1"), store.uniqueName("Portrait", 7));
    // The search for a free name ignores letter case, but the result keeps the case the caller
    // gave.
    EXPECT_EQ(QString("portrait 1"), store.uniqueName("portrait", 7));
    // Names have to be unique within one type. Type 6 has no Portrait, so the name comes back
    // unchanged.
    EXPECT_EQ(QString("Portrait"), store.uniqueName("Portrait", 6));
    EXPECT_EQ(QString("Landscape"), store.uniqueName("Landscape", 7));

    // The check compares exactly; contains() ignores case.
    EXPECT_TRUE(store.contains("portrait", 7));
    EXPECT_FALSE(store.contains("portrait", 6));
    // The kind does not count in the duplicate check: a recent Portrait is refused because a user
    // one of the same type exists.
    EXPECT_FALSE(store.addPreset(preset(7, "Portrait", PresetItem::KindRecent), true));
    EXPECT_TRUE(store.addPreset(preset(7, "portrait", PresetItem::KindUser), true));

    // The store holds both Portrait and portrait by now. The lookup ignores case and returns the
    // first match in list order.
    EXPECT_EQ(QString("Portrait"), store.findPreset("PORTRAIT", 7).name());
    const PresetItem none = store.findPreset("Portrait", 6);
    // A failed lookup returns an item with type 0 and kind 0, not a pointer or an error, so
    // callers have to test for it.
    EXPECT_EQ(0, none.type());
    EXPECT_EQ(0, none.kind());

    PresetItem changed = preset(7, "Portrait", PresetItem::KindUser);
    changed.setParameter("tint", "4");
    EXPECT_TRUE(store.updatePreset(changed));
    // The updated preset is still first, so an update replaces in place, whereas replacePresets()
    // below moves presets to the end.
    EXPECT_EQ(L"4", store.presets().first().parameters().at("tint"));
    EXPECT_FALSE(store.updatePreset(preset(6, "Portrait", PresetItem::KindUser)));

    // Type and name decide and the kind does not: 0 is passed here while the stored preset has
    // KindUser.
    EXPECT_TRUE(store.removePreset(preset(7, "portrait", 0)));
    // Portrait is still in the list, so this false shows that removal compares the letter case
    // exactly.
    EXPECT_FALSE(store.removePreset(preset(7, "portrait", 0)));
    EXPECT_EQ(2, store.presets().size());

    // Replacing moves the given presets to the end, in the given order, and saves.
    PresetManager::setPresetsPath(path("user.xml"));
    // The file has to exist already, since a stored path that names no file is passed over for the
    // default one and the save would go there.
    writeAll(path("user.xml"), "<operations/>\n");
    store.replacePresets({ preset(7, "Portrait", PresetItem::KindUser) });
    EXPECT_EQ(QString("Portrait 0"), store.presets().at(0).name());
    EXPECT_EQ(QString("Portrait"), store.presets().at(1).name());
    // A second manager can know the presets just from the disk, so its count proves that replacing
    // also saved.
    PresetManager reread;
    ASSERT_TRUE(reread.load(false));
    EXPECT_EQ(2, reread.presets().size());
}

TEST_F(PresetStore, AFailedSaveKeepsTheOldFile)
{
    const QString target = path("user.xml");
    const QByteArray old = readAll(nvt_app_test::dataPath("presets/mixed_saved.xml"));
    writeAll(target, old);
    PresetManager store;
    // Each element takes about 100 bytes, so 200 of them make about 20 KB, well over the limit of
    // 4096 set below.
    for (int i = 0; i < 200; ++i)
        store.addPreset(preset(7, QString("preset %1").arg(i), PresetItem::KindUser), false);

    // The temporary file cannot be created.
    ASSERT_TRUE(QDir().mkdir(target + ".tmp"));
    // Saving goes through a file named like the target plus .tmp. A folder of that name blocks it,
    // so the save must stop before it touches the target.
    EXPECT_FALSE(store.saveFile(target, PresetItem::KindAll));
    EXPECT_EQ(old, readAll(target));
    ASSERT_TRUE(QDir().rmdir(target + ".tmp"));

    // The disk fills up while writing: the file size limit makes the write fail part-way.
    struct rlimit saved { };
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    // By default this signal ends the process. When it is ignored, the write beyond the limit
    // fails with an error the code can handle.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Lowering the soft limit alone keeps the hard one, so the old value can be restored without
    // special rights.
    small.rlim_cur = 4096;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    // The result is kept and checked after the limit and the handler are restored, so that the
    // limit does not touch the test's own output or the following tests.
    const bool written = store.saveFile(target, PresetItem::KindAll);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_FALSE(written);
    EXPECT_EQ(old, readAll(target));
    // The part written before the failure must not stay behind as a temporary file.
    EXPECT_FALSE(QFileInfo::exists(target + ".tmp"));

    // Then it succeeds, and the file is not left writable by others.
    ASSERT_EQ(0, ::chmod(QFile::encodeName(target).constData(), 0666));
    EXPECT_TRUE(store.saveFile(target, PresetItem::KindAll));
    // The target was 0666 before the save. Group and others lose their write bit, so the old mode
    // is not simply carried over.
    EXPECT_EQ(mode_t(0644), modeOf(target));
    // With a mask of 0 the system removes no bits from a new file, so the 0644 seen below comes
    // from the saving code and not from the environment.
    const mode_t mask = ::umask(0);
    EXPECT_TRUE(store.saveFile(path("new.xml"), PresetItem::KindAll));
    ::umask(mask);
    EXPECT_EQ(mode_t(0644), modeOf(path("new.xml")));
}

TEST_F(PresetStore, TheFirstRunCreatesTheFolderAndSeedsTheShippedPresets)
{
    PresetManager::setShippedPresetsPath(nvt_app_test::dataPath("presets/mixed_saved.xml"));
    ASSERT_FALSE(QFileInfo::exists(PresetManager::userPresetsFolder()));
    PresetManager store;
    // Asking for the path has side effects: afterwards the folder exists and holds a copy of the
    // shipped file. The ASSERT on the missing folder must therefore come first.
    const QString first = store.presetsPath();
    EXPECT_EQ(PresetManager::userPresetsFolder() + "Presets.xml", first);
    EXPECT_TRUE(first.endsWith("/HDR Zentor 2/Presets/Presets.xml"));
    EXPECT_EQ(readAll(nvt_app_test::dataPath("presets/mixed_saved.xml")), readAll(first));
    // 022 stands for the write bits of group and others. The remaining bits are left open.
    EXPECT_EQ(0, modeOf(first) & 022);
    ASSERT_TRUE(store.load(false));
    EXPECT_EQ(6, store.presets().size());

    // An existing user file is never replaced by the seed.
    writeAll(first, "<operations/>\n");
    // An empty list of presets is a valid user file, so it must not be taken for a first run and
    // seeded again.
    EXPECT_EQ(first, store.presetsPath());
    EXPECT_EQ(QByteArray("<operations/>\n"), readAll(first));

    // A stored path is used when it names a file, else the default.
    writeAll(path("elsewhere.xml"), "<operations/>\n");
    PresetManager::setPresetsPath(path("elsewhere.xml"));
    EXPECT_EQ(path("elsewhere.xml"), store.presetsPath());
    PresetManager::setPresetsPath(path("gone/Presets.xml"));
    EXPECT_EQ(first, store.presetsPath());
}

TEST_F(PresetStore, FactoryResetReadsTheFactoryFileBeforeTouchingTheUsers)
{
    PresetManager store;
    // This call also creates the user folder, which writeAll() needs because it does not make
    // folders.
    const QString user = store.presetsPath();
    const QByteArray mine
        = "<operations>\n    <operation description=\"mine\" kind=\"user\" name=\"Tint\"/>\n</operations>\n";
    writeAll(user, mine);
    ASSERT_EQ(0, ::chmod(QFile::encodeName(user).constData(), 0600));
    QSignalSpy changed(&store, &PresetManager::updatePresetFilmstrip);
    int asked = 0;
    bool answer = false;
    // The lambda refers to answer and asked themselves, so changing answer below takes effect
    // without installing it again.
    PresetManager::setResetQuestion([&] {
        ++asked;
        return answer;
    });

    // Kept by the user; then no factory file; then an empty one: the user's file stays.
    EXPECT_FALSE(store.resetToDefault());
    answer = true;
    EXPECT_FALSE(store.resetToDefault());
    writeAll(store.defaultPresetsPath(), "");
    EXPECT_FALSE(store.resetToDefault());
    // The question was put in each of the three calls, also when the factory file was missing or
    // empty, so asking does not depend on that file.
    EXPECT_EQ(3, asked);
    EXPECT_EQ(mine, readAll(user));
    // A reset that fails or is declined must not send the signal, or the receivers would reload
    // for nothing.
    EXPECT_EQ(0, changed.count());

    const QByteArray factory = readAll(nvt_app_test::dataPath("presets/mixed_saved.xml"));
    writeAll(store.defaultPresetsPath(), factory);
    EXPECT_TRUE(store.resetToDefault());
    EXPECT_EQ(factory, readAll(user));
    EXPECT_EQ(1, changed.count());
    EXPECT_EQ(mode_t(0600), modeOf(user)); // never opened up to others
    EXPECT_TRUE(store.presets().isEmpty()); // receivers reload from the file
}

// The question itself: its texts, its two buttons, and each answer.
TEST_F(PresetStore, TheResetQuestionOffersKeepingOrResetting)
{
    PresetManager store;
    const QString user = store.presetsPath();
    writeAll(user, "<operations/>\n");
    // The factory file must be there and readable, or the reset would fail even when the user
    // agrees.
    writeAll(store.defaultPresetsPath(), readAll(nvt_app_test::dataPath("presets/mixed_saved.xml")));

    // Keeping comes first, so the user's file still differs from the factory one when the second
    // round resets it.
    for (const char* answer : { "PresetKeepCurrentButton", "PresetResetButton" }) {
        QString text;
        QString informative;
        bool resetIsDefault = false;
        int widths = 0;
        // resetToDefault() blocks while its box is open. The timer is set beforehand and fires
        // inside the box's own event loop, where the lambda can reach the box.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(nullptr, box);
            text = box->text();
            informative = box->informativeText();
            auto* reset = box->findChild<QPushButton*>("PresetResetButton");
            auto* keep = box->findChild<QPushButton*>("PresetKeepCurrentButton");
            ASSERT_NE(nullptr, reset);
            ASSERT_NE(nullptr, keep);
            // The default button is the one the Return key presses, here the reset and not the
            // keeping.
            resetIsDefault = box->defaultButton() == reset;
            widths = reset->width() == 150 && keep->width() == 150 ? 2 : 0;
            EXPECT_EQ(QString("Reset to default"), reset->text());
            EXPECT_EQ(QString("Keep current presets"), keep->text());
            // The click comes last because it closes the box. Everything checked after the call
            // has been copied into local variables by now.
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
