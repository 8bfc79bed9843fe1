// The save-option pages: what building a page stores, what it answers, and the corrections
// it makes to stored values it cannot show.

#include "display/image_converter.h"
#include "display/system_profile_source.h"
#include "preferences/jpeg_settings.h"
#include "preferences/openexr_settings.h"
#include "preferences/profile_choice.h"
#include "preferences/profile_source.h"
#include "preferences/qoz_settings.h"
#include "preferences/settings_manager.h"
#include "preferences/tiff_settings.h"
#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QRadioButton>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <map>

namespace {

using Stored = std::map<QString, QVariant>;

// Fills the settings store, builds a save-option page on it, then compares the controls, the
// options the page answers and the keys left behind. Constructing a page reads the store and may
// write corrections back, so a starting state has to be stored before the page exists. Changes
// made later through the controls are checked in a fresh QSettings, while keysUnder() compares a
// whole group, so that an unexpected extra key fails too. The store is emptied before and after
// every test, because the pages and the tests share it.
class SavePages : public ::testing::Test {
protected:
    void SetUp() override { nvt_app_test::clearSettings(); }
    void TearDown() override
    {
        // The hook is held outside the fixture, and TiffProfileChoices installs a lambda that
        // captures its locals by reference. Left in place, it could be called after those locals
        // are gone.
        profile_source::setBrowseHook({});
        nvt_app_test::clearSettings();
    }

    // Adds or replaces just the given keys and leaves the others, so a test that needs a clean
    // start in mid-run has to clear the settings first.
    static void store(const Stored& values)
    {
        QSettings settings;
        for (const auto& [key, value] : values)
            settings.setValue(key, value);
    }
    /// Every key of the store under `group`, as the store holds it.
    static Stored keysUnder(const QString& group)
    {
        QSettings settings;
        Stored values;
        for (const QString& key : settings.allKeys()) {
            // The slash makes the group match as a whole path element: "Settings/tiff" takes
            // "Settings/tiff/bits" but would not take a key such as "Settings/tiff2/bits".
            if (key.startsWith(group + QLatin1Char('/')))
                values[key] = settings.value(key);
        }
        return values;
    }
    // Paths are compared as plain strings, so the expected one must have the native separators the
    // pages use. The file itself is not looked for here.
    static QString profilePath(const char* file)
    {
        return QDir::toNativeSeparators(ProfileChoice::profilesFolder() + QLatin1Char('/') + QLatin1String(file));
    }
    // An absent key gives "<missing>" instead of an empty string, because empty is a real answer
    // in these tests: "tiff.profile" is empty when nothing is embedded.
    static std::wstring option(const qel::_config_params& options, const char* key)
    {
        const auto found = options.find(key);
        return found == options.end() ? std::wstring(L"<missing>") : found->second;
    }
};

// The other tests mostly compare profile paths as text, which would pass even with no file behind
// them. This one looks at the disk, and the size floor rejects an empty or stub file.
TEST_F(SavePages, ProfilesAreInstalledDataFoundThroughTheDataFolders)
{
    for (const char* file : { "AdobeRGB1998.icc", "ProPhoto.icm", "sRGB.icm" }) {
        const QFileInfo info(profilePath(file));
        EXPECT_TRUE(info.isFile()) << info.filePath().toStdString();
        EXPECT_GT(info.size(), 1000);
    }
    EXPECT_TRUE(ProfileChoice::profilesFolder().endsWith(QLatin1String("/NVT/HDR Zentor 2/Color Space Profiles")));
}

TEST_F(SavePages, EveryPageAnswersTheCastByName)
{
    TiffSettings tiff;
    JpegSettings jpeg;
    OpenExrSettings exr;
    QozSettings qoz;
    // The pages are held as plain QWidget pointers so that both casts start from the base class
    // and depend on the meta-object at run time. The first looks the class up by its name, the
    // second by its type.
    for (QWidget* page : std::initializer_list<QWidget*> { &tiff, &jpeg, &exr, &qoz }) {
        EXPECT_NE(page->qt_metacast("BaseFileSettings"), nullptr) << page->metaObject()->className();
        EXPECT_NE(qobject_cast<BaseFileSettings*>(page), nullptr);
    }
    EXPECT_NE(exr.qt_metacast("SkinnedWidget"), nullptr);
    EXPECT_STREQ(tiff.metaObject()->className(), "TiffSettings");
    EXPECT_STREQ(qoz.metaObject()->className(), "QozSettings");
}

// Unlike the JPEG page, this page writes its defaults while it is built. The whole group is
// compared, so a fifth key would fail as well as a wrong value.
TEST_F(SavePages, TiffOnAnEmptyStore)
{
    TiffSettings page;
    EXPECT_EQ(page.depthCombo()->currentText(), "16 bpc");
    EXPECT_EQ(page.depthCombo()->count(), 2); // 32 bits per channel is never offered
    EXPECT_EQ(page.depthCombo()->findText("32", Qt::MatchContains), -1);
    EXPECT_EQ(page.profileCombo()->currentText(), "Adobe RGB");
    EXPECT_TRUE(page.embedBox()->isChecked());
    EXPECT_TRUE(page.profileCombo()->isEnabled());
    const Stored expected {
        { "Settings/tiff/embed_icc", true },
        { "Settings/tiff/bits", 16 },
        { "Settings/tiff/profile_type", 2 },
        { "Settings/tiff/profile", profilePath("AdobeRGB1998.icc") },
    };
    EXPECT_EQ(keysUnder("Settings/tiff"), expected);
    const auto options = page.getOptions();
    // The count closes the gap left by the three lookups below, which would not notice a fourth
    // option.
    EXPECT_EQ(options.size(), 3u);
    EXPECT_EQ(option(options, "format"), L"tiff");
    EXPECT_EQ(option(options, "tiff.profile"), profilePath("AdobeRGB1998.icc").toStdWString());
    EXPECT_EQ(option(options, "tiff.type"), L"16bit");
}

TEST_F(SavePages, TiffStoredDepths)
{
    // A stored 32 is retired to 16 and nothing else changes (the embedding choice survives);
    // a depth the page cannot show falls back to 16 rather than leaving saves without a type.
    struct Case {
        // A variant, so that a row can store text such as "lots" as well as a number.
        QVariant storedBits;
        bool storedEmbed;
        int bits;
        const wchar_t* type;
    };
    // Traced for { 32, false }: the page is built on depth 32 with embedding off and profile type
    // 4. Afterwards the store holds 16, embedding is still off and the type is still 4, and the
    // options answer "16bit" with an empty profile.
    const Case cases[] = {
        { 8, true, 8, L"8bit" },
        { 16, false, 16, L"16bit" },
        { 32, true, 16, L"16bit" },
        { 32, false, 16, L"16bit" },
        { 24, true, 16, L"16bit" },
        { 0, true, 16, L"16bit" },
        { "lots", true, 16, L"16bit" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.storedBits.toString().toStdString() + (c.storedEmbed ? " embed" : " no embed"));
        // Each row needs its own clean store: store() replaces three keys, and any other key the
        // previous page wrote would still be there.
        nvt_app_test::clearSettings();
        store({ { "Settings/tiff/bits", c.storedBits }, { "Settings/tiff/embed_icc", c.storedEmbed },
            { "Settings/tiff/profile_type", 4 } });
        TiffSettings page;
        QSettings settings;
        EXPECT_EQ(settings.value("Settings/tiff/bits"), QVariant(c.bits));
        EXPECT_EQ(settings.value("Settings/tiff/embed_icc").toBool(), c.storedEmbed);
        EXPECT_EQ(page.embedBox()->isChecked(), c.storedEmbed);
        EXPECT_EQ(settings.value("Settings/tiff/profile_type"), QVariant(4));
        const auto options = page.getOptions();
        EXPECT_EQ(option(options, "tiff.type"), c.type);
        // Type 4 stands for sRGB.icm, but the embedding switch decides first: with it off the
        // answer is empty although the type stays stored.
        EXPECT_EQ(option(options, "tiff.profile"), c.storedEmbed ? profilePath("sRGB.icm").toStdWString() : L"");
    }
}

TEST_F(SavePages, TiffProfileChoices)
{
    // Two dots in the name tell the naming rules apart: cutting at the first gives "my", cutting
    // at the last would give "my.screen".
    const QString user = QDir::temp().filePath("my.screen.icc");
    store({ { "Settings/tiff/profile_type", 1 }, { "Settings/tiff/user_profile", user } });
    {
        TiffSettings page;
        // The user's file comes first under the name before its first dot.
        EXPECT_EQ(page.profileCombo()->itemText(0), "my");
        EXPECT_EQ(page.profileCombo()->currentIndex(), 0);
        EXPECT_EQ(page.profileCombo()->itemText(page.profileCombo()->count() - 1), "Browse...");
        // The path was stored with forward slashes, and the conversion to native separators
        // happens in the answer.
        EXPECT_EQ(option(page.getOptions(), "tiff.profile"), QDir::toNativeSeparators(user).toStdWString());

        // Choosing ProPhoto stores it at once; the user's entry stays until the next refill.
        const int prophoto = page.profileCombo()->findText("ProPhoto");
        // Qt emits activated() when a user picks an entry, not when code sets the index. The test
        // therefore does both: it moves the combo, then sends the signal the page listens to.
        page.profileCombo()->setCurrentIndex(prophoto);
        emit page.profileCombo()->activated(prophoto);
        EXPECT_EQ(QSettings().value("Settings/tiff/profile_type"), QVariant(3));
        EXPECT_EQ(QSettings().value("Settings/tiff/profile").toString(), profilePath("ProPhoto.icm"));
        EXPECT_EQ(page.profileCombo()->itemText(0), "my");
        EXPECT_EQ(option(page.getOptions(), "tiff.profile"), profilePath("ProPhoto.icm").toStdWString());

        // Unchecking the box empties the profile whatever is stored.
        page.embedBox()->setChecked(false);
        EXPECT_FALSE(QSettings().value("Settings/tiff/embed_icc").toBool());
        EXPECT_FALSE(page.profileCombo()->isEnabled());
        EXPECT_EQ(option(page.getOptions(), "tiff.profile"), L"");
    }

    // A cancelled browse leaves "Browse..." current and every stored value as it was.
    nvt_app_test::clearSettings();
    // A second page on a cleared store, so its defaults are what the cancelled browse must leave
    // alone. The first page was destroyed at the end of its block and cannot write into this
    // store.
    TiffSettings page;
    const Stored before = keysUnder("Settings/tiff");
    // An empty path from the hook is how a cancelled file dialog looks to the page, and it keeps a
    // real dialog from opening.
    profile_source::setBrowseHook([](QWidget*) { return QString(); });
    const int browse = page.profileCombo()->count() - 1;
    page.profileCombo()->setCurrentIndex(browse);
    emit page.profileCombo()->activated(browse);
    EXPECT_EQ(page.profileCombo()->currentIndex(), browse);
    // Switching embedding off and on makes the page write while "Browse..." is still current. The
    // comparison below shows that this entry never reaches the store as a profile.
    page.embedBox()->setChecked(false);
    page.embedBox()->setChecked(true);
    EXPECT_EQ(keysUnder("Settings/tiff"), before);
    // The answer follows the stored profile and not the combo, which still shows "Browse..." at
    // this point.
    EXPECT_EQ(option(page.getOptions(), "tiff.profile"), profilePath("AdobeRGB1998.icc").toStdWString());

    // A chosen file becomes the user profile, first in the refilled combo.
    profile_source::setBrowseHook([&](QWidget* parent) {
        EXPECT_EQ(parent, &page);
        return user;
    });
    // The combo is still on "Browse...", so sending the signal again is enough to reach the new
    // hook. The refill then moves the current entry to the user's file.
    emit page.profileCombo()->activated(browse);
    EXPECT_EQ(QSettings().value("Settings/tiff/profile_type"), QVariant(1));
    EXPECT_EQ(QSettings().value("Settings/tiff/user_profile").toString(), user);
    EXPECT_EQ(page.profileCombo()->currentText(), "my");
    EXPECT_EQ(option(page.getOptions(), "tiff.profile"), QDir::toNativeSeparators(user).toStdWString());

    // A stored type outside 1..4 embeds nothing.
    store({ { "Settings/tiff/profile_type", 9 } });
    // Embedding was switched back on above and is still stored, so the empty answer comes from
    // type 9 and not from the switch.
    EXPECT_EQ(option(TiffSettings().getOptions(), "tiff.profile"), L"");
}

TEST_F(SavePages, UserProfileDefaultsToTheScreenProfile)
{
    // A screen that publishes no profile, and one standard sRGB profile in a colour folder.
    struct Source : SystemProfileSource {
        // With no bytes from the display, the search has to go on to the colour folders, where the
        // copy made below is the sole candidate.
        QByteArray displayProfile() const override { return {}; }
        QStringList colorFolders() const override { return { folder }; }
        QString folder;
    };
    QTemporaryDir dir;
    auto source = std::make_shared<Source>();
    source->folder = dir.path();
    QFile::copy(profilePath("sRGB.icm"), dir.filePath("sRGB.icc"));
    // Has to be in place before the pages are built, since they look for the screen profile when
    // type 1 is stored without a user profile.
    ImageConverter::setSystemProfileSource(source);
    const QString screen = QDir::toNativeSeparators(dir.filePath("sRGB.icc"));

    store({ { "Settings/tiff/profile_type", 1 }, { "Settings/jpeg/profile_type", 1 },
        { "Settings/jpeg/embed_icc", true } });
    // Type 1 is stored with no user path, so the page takes the screen profile and writes it under
    // its own group. The JPEG group has no such path either and has to find the profile for
    // itself.
    EXPECT_EQ(option(TiffSettings().getOptions(), "tiff.profile"), screen.toStdWString());
    EXPECT_EQ(QSettings().value("Settings/tiff/user_profile").toString(), screen); // stored by the TIFF page
    JpegSettings jpeg;
    EXPECT_EQ(jpeg.profileCombo()->itemText(0), "sRGB");
    EXPECT_EQ(option(jpeg.getOptions(), "jpeg.profile"), screen.toStdWString());
    // The source is kept outside the fixture and would outlast this test, while the folder it
    // names is deleted together with dir.
    ImageConverter::setSystemProfileSource(nullptr);
}

TEST_F(SavePages, TiffDepthChoiceAndRetirement)
{
    TiffSettings page;
    const int eight = page.depthCombo()->findText("8 bpc");
    page.depthCombo()->setCurrentIndex(eight);
    emit page.depthCombo()->activated(eight);
    EXPECT_EQ(QSettings().value("Settings/tiff/bits"), QVariant(8));
    EXPECT_EQ(option(page.getOptions(), "tiff.type"), L"8bit");

    // Retiring 32 later (the plug-in's preferences) touches only the depth.
    store({ { "Settings/tiff/bits", 32 }, { "Settings/tiff/embed_icc", true } });
    // With signals blocked, the box shows "off" while the store still says "on". If retiring the
    // depth rewrote every setting from the controls, embed_icc would turn false and the check
    // further down would fail.
    page.embedBox()->blockSignals(true);
    page.embedBox()->setChecked(false);
    page.embedBox()->blockSignals(false);
    // With float depths enabled a stored 32 is legitimate and stays. Disabling them is the step
    // that turns it into 16.
    page.setFloatEnabled(true);
    EXPECT_EQ(QSettings().value("Settings/tiff/bits"), QVariant(32));
    page.setFloatEnabled(false);
    EXPECT_EQ(QSettings().value("Settings/tiff/bits"), QVariant(16));
    EXPECT_TRUE(QSettings().value("Settings/tiff/embed_icc").toBool());
    EXPECT_EQ(page.depthCombo()->currentText(), "16 bpc");
}

// The page shows defaults without storing them, so the whole store has to stay empty and not just
// the JPEG group. Slider position 2 answers quality 98, and the profile is empty because embedding
// is off, even though the combo shows sRGB.
TEST_F(SavePages, JpegOnAnEmptyStoreWritesNothing)
{
    JpegSettings page;
    EXPECT_EQ(page.qualitySlider()->value(), 2);
    EXPECT_EQ(page.qualityLabel()->text(), "Good quality");
    EXPECT_TRUE(page.optimizeBox()->isChecked());
    EXPECT_FALSE(page.progressiveBox()->isChecked());
    EXPECT_FALSE(page.embedBox()->isChecked());
    EXPECT_EQ(page.profileCombo()->currentText(), "sRGB");
    EXPECT_FALSE(page.profileCombo()->isEnabled());
    EXPECT_TRUE(QSettings().allKeys().isEmpty());
    const qel::_config_params expected {
        { "format", L"jpeg" },
        { "jpeg.progressive", L"false" },
        { "jpeg.profile", L"" },
        { "jpeg.optimize", L"true" },
        { "jpeg.quality", L"98" },
    };
    EXPECT_EQ(page.getOptions(), expected);
}

TEST_F(SavePages, JpegStoredStateAndChanges)
{
    // Quality 7 lies past the end of the slider. The slider shows 2, yet the stored 7 stays until
    // the user moves it.
    store({ { "Settings/jpeg/embed_icc", true }, { "Settings/jpeg/quality", 7 }, { "Settings/jpeg/profile_type", 2 } });
    JpegSettings page;
    // The embedding switch is written again during construction, nothing else.
    EXPECT_EQ(keysUnder("Settings/jpeg"),
        (Stored { { "Settings/jpeg/embed_icc", true }, { "Settings/jpeg/quality", 7 },
            { "Settings/jpeg/profile_type", 2 } }));
    EXPECT_TRUE(page.embedBox()->isChecked());
    EXPECT_TRUE(page.profileCombo()->isEnabled());
    EXPECT_EQ(page.qualitySlider()->value(), 2); // clamped by the slider
    EXPECT_EQ(page.qualityLabel()->text(), "Good quality");
    EXPECT_EQ(option(page.getOptions(), "jpeg.profile"), profilePath("AdobeRGB1998.icc").toStdWString());

    // Moving the slider stores two values: the position under "quality" and the percentage as text
    // under "qualityText". Positions 0, 1 and 2 answer 75, 90 and 98.
    page.qualitySlider()->setValue(0);
    EXPECT_EQ(page.qualityLabel()->text(), "Small size");
    EXPECT_EQ(QSettings().value("Settings/jpeg/quality"), QVariant(0));
    EXPECT_EQ(QSettings().value("Settings/jpeg/qualityText"), QVariant("75"));
    EXPECT_EQ(option(page.getOptions(), "jpeg.quality"), L"75");
    page.qualitySlider()->setValue(1);
    EXPECT_EQ(option(page.getOptions(), "jpeg.quality"), L"90");

    // Boxes are stored as Qt check states, 2 for checked and 0 for unchecked. Toggling one writes
    // both: "optimize" appears here although that box has not been touched yet.
    page.progressiveBox()->setChecked(true);
    EXPECT_EQ(QSettings().value("Settings/jpeg/progressive"), QVariant(2));
    EXPECT_EQ(QSettings().value("Settings/jpeg/optimize"), QVariant(2));
    page.optimizeBox()->setChecked(false);
    EXPECT_EQ(QSettings().value("Settings/jpeg/optimize"), QVariant(0));
    EXPECT_EQ(QSettings().value("Settings/jpeg/progressive"), QVariant(2));
    const auto options = page.getOptions();
    EXPECT_EQ(option(options, "jpeg.progressive"), L"true");
    EXPECT_EQ(option(options, "jpeg.optimize"), L"false");

    // A user profile of type 1 answers its stored path.
    const QString user = QDir::temp().filePath("calibrated.icm");
    store({ { "Settings/jpeg/profile_type", 1 }, { "Settings/jpeg/user_profile", user } });
    // embed_icc is still true from the first store() call. Without it a type 1 profile would
    // answer an empty path.
    EXPECT_EQ(option(JpegSettings().getOptions(), "jpeg.profile"), QDir::toNativeSeparators(user).toStdWString());
}

TEST_F(SavePages, OpenExrModes)
{
    struct Case {
        Stored stored;
        const char* checked; // the checked radio button, or "" for none
        const wchar_t* compression;
        bool losslessEnabled;
        bool lossyEnabled;
        Stored afterConstruction;
    };
    // The stored method is an index into the combo of the stored mode, so the same number means
    // different things: index 2 is "zips" in mode 1 and "piz" in mode 2. On an empty store the
    // page writes mode 0 but no method.
    const Case cases[] = {
        { {}, "none", L"no", false, false, { { "Settings/openexr/format", 0 } } },
        { { { "Settings/openexr/format", 1 }, { "Settings/openexr/compression", 2 } }, "lossless", L"zips", true, false,
            { { "Settings/openexr/format", 1 }, { "Settings/openexr/compression", 2 } } },
        { { { "Settings/openexr/format", 2 }, { "Settings/openexr/compression", 2 } }, "lossy", L"piz", false, true,
            { { "Settings/openexr/format", 2 }, { "Settings/openexr/compression", 2 } } },
        // Past the end of the combo: no method, so the writer keeps its own default.
        { { { "Settings/openexr/format", 1 }, { "Settings/openexr/compression", 9 } }, "lossless", L"", true, false,
            { { "Settings/openexr/format", 1 }, { "Settings/openexr/compression", -1 } } },
        // A mode outside 0..2 checks nothing and stores nothing.
        { { { "Settings/openexr/format", 5 } }, "", L"no", true, true, { { "Settings/openexr/format", 5 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.checked);
        nvt_app_test::clearSettings();
        store(c.stored);
        OpenExrSettings page;
        // Reads the three buttons as one word, which also covers the case where none is checked,
        // as with mode 5. Being a std::string, it is compared by content and not by address.
        const std::string checked = page.noCompressionButton()->isChecked() ? "none"
            : page.losslessButton()->isChecked()                            ? "lossless"
            : page.lossyButton()->isChecked()                               ? "lossy"
                                                                            : "";
        EXPECT_EQ(checked, c.checked);
        EXPECT_EQ(page.losslessCombo()->isEnabled(), c.losslessEnabled);
        EXPECT_EQ(page.lossyCombo()->isEnabled(), c.lossyEnabled);
        EXPECT_EQ(keysUnder("Settings/openexr"), c.afterConstruction);
        const auto options = page.getOptions();
        EXPECT_EQ(option(options, "format"), L"exr");
        EXPECT_EQ(option(options, "exr.compression"), c.compression);
    }
}

TEST_F(SavePages, OpenExrSwitchingModesAndMethods)
{
    OpenExrSettings page;
    EXPECT_EQ(page.losslessCombo()->count(), 3);
    EXPECT_EQ(page.lossyCombo()->count(), 4);
    // click() behaves like a user's click and sends the button's signals itself, so nothing has to
    // be emitted by hand as it is for the combos below.
    page.losslessButton()->click();
    EXPECT_TRUE(page.losslessCombo()->isEnabled());
    EXPECT_FALSE(page.lossyCombo()->isEnabled());
    page.losslessCombo()->setCurrentIndex(1);
    emit page.losslessCombo()->activated(1);
    EXPECT_EQ(QSettings().value("Settings/openexr/format"), QVariant(1));
    EXPECT_EQ(QSettings().value("Settings/openexr/compression"), QVariant(1));
    EXPECT_EQ(option(page.getOptions(), "exr.compression"), L"zip");

    page.lossyButton()->click();
    page.lossyCombo()->setCurrentIndex(3);
    emit page.lossyCombo()->activated(3);
    EXPECT_EQ(option(page.getOptions(), "exr.compression"), L"pxr24");
    EXPECT_EQ(QSettings().value("Settings/openexr/compression"), QVariant(3));

    // No compression keeps the stored method index.
    page.noCompressionButton()->click();
    EXPECT_EQ(QSettings().value("Settings/openexr/format"), QVariant(0));
    EXPECT_EQ(QSettings().value("Settings/openexr/compression"), QVariant(3));
    // The mode is looked at before the method: index 3 is still stored, but mode 0 answers "no".
    EXPECT_EQ(option(page.getOptions(), "exr.compression"), L"no");
    EXPECT_FALSE(page.lossyCombo()->isEnabled());
}

TEST_F(SavePages, QozLevels)
{
    {
        QozSettings page; // empty store: the slider moves from 0 to 2
        EXPECT_EQ(page.qualitySlider()->value(), 2);
        EXPECT_EQ(page.qualityLabel()->text(), "1 VE");
        // The move from 0 to 2 is a change of value, so the page stores both the position and the
        // precision it stands for, here 2 and 1.0.
        EXPECT_EQ(keysUnder("Settings/qoz"),
            (Stored { { "Settings/qoz/precision", 2 }, { "Settings/qoz/precisionValue", 1.0f } }));
        EXPECT_EQ(page.getOptions().get_float("qoz.precision"), 1.0f);
        EXPECT_EQ(option(page.getOptions(), "format"), L"qoz");

        // Position 2 is left out because the slider already stands there. Every step in this order
        // is a real move, which matters because a slider reports nothing when it is set to its
        // current value.
        const std::pair<int, const char*> labels[]
            = { { 0, "5 VE" }, { 1, "2 VE" }, { 3, "0.5 VE" }, { 4, "0.2 VE" }, { 5, "0.1 VE" } };
        for (const auto& [position, text] : labels) {
            page.qualitySlider()->setValue(position);
            EXPECT_EQ(page.qualityLabel()->text(), text);
        }
        EXPECT_EQ(page.getOptions().get_float("qoz.precision"), 0.1f);
        EXPECT_EQ(QSettings().value("Settings/qoz/precision"), QVariant(5));
    }

    // A stored 0 does not move the slider: nothing is stored, the label keeps "VE".
    nvt_app_test::clearSettings();
    store({ { "Settings/qoz/precision", 0 } });
    {
        QozSettings page;
        EXPECT_EQ(page.qualityLabel()->text(), "VE");
        EXPECT_FALSE(QSettings().contains("Settings/qoz/precisionValue"));
        // The precision is worked out from the slider position when asked for, so position 0 gives
        // 5.0 although no precisionValue was ever stored.
        EXPECT_EQ(page.getOptions().get_float("qoz.precision"), 5.0f);
    }
    store({ { "Settings/qoz/precision", 40 } });
    EXPECT_EQ(QozSettings().getOptions().get_float("qoz.precision"), 0.1f); // clamped to position 5
}

// Asks for the options through the static functions, with no page in the test. The answers must
// equal those of a page built on the same empty store.
TEST_F(SavePages, SaveOptionsOfAnEmptyStore)
{
    const qel::_config_params tiff {
        { "format", L"tiff" },
        { "tiff.profile", profilePath("AdobeRGB1998.icc").toStdWString() },
        { "tiff.type", L"16bit" },
    };
    EXPECT_EQ(SettingsManager::getTiffSaveOptions(), tiff);
    EXPECT_EQ(option(SettingsManager::getJpegSaveOptions(), "jpeg.quality"), L"98");
    EXPECT_EQ(option(SettingsManager::getJpegSaveOptions(), "format"), L"jpeg");
    EXPECT_EQ(SettingsManager::getExrSaveOptions(),
        (qel::_config_params { { "format", L"exr" }, { "exr.compression", L"no" } }));
    const auto qoz = SettingsManager::getQozSaveOptions();
    EXPECT_EQ(option(qoz, "format"), L"qoz");
    EXPECT_EQ(qoz.get_float("qoz.precision"), 1.0f);

    // A stored 32-bit depth answers 16 and leaves 16 in the store.
    store({ { "Settings/tiff/bits", 32 } });
    // Asking is what corrects the depth, so the store has to be checked after this call and not
    // before.
    EXPECT_EQ(option(SettingsManager::getTiffSaveOptions(), "tiff.type"), L"16bit");
    EXPECT_EQ(QSettings().value("Settings/tiff/bits"), QVariant(16));
}

} // namespace
