// Where the monitor profile comes from and how it is remembered: the system profile chain
// (display profile, standard sRGB, bundled sRGB), the settings keys, reading profile files
// and telling usable monitor profiles from others.

#include "display/image_converter.h"
#include "display/system_profile_source.h"

#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <stdexcept>

namespace {

using nvt_app_test::dataPath;

// The result is returned, so the check is an EXPECT: the fatal ASSERT macros only work in
// functions returning void. A file that can't be opened is recorded as a failure and yields an
// empty array, and the caller carries on.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// Creates the parent folders first, so tests can name nested paths such as
// user-icc/colord/sRGB.icc directly. The file is closed when the function returns, which puts the
// bytes on disk before the converter looks for them. A failed ASSERT leaves only this function,
// not the calling test.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Stands in for the platform, so results don't depend on the machine's own profiles. The fields
// are public because tests change the answers between two calls; an empty display means there is
// no display profile.
class FakeSource : public SystemProfileSource {
public:
    QByteArray display;
    QStringList folders;
    QByteArray displayProfile() const override { return display; }
    QStringList colorFolders() const override { return folders; }
};

class ProfileSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        nvt_app_test::startCore();
        nvt_app_test::clearSettings();
        ASSERT_TRUE(dir_.isValid());
        source_ = std::make_shared<FakeSource>();
        // The order is the search order, user before system. Neither folder exists yet; a test
        // creates the ones it needs through writeFile.
        source_->folders = { dir_.filePath("user-icc"), dir_.filePath("system-icc") };
        ImageConverter::setSystemProfileSource(source_);
    }
    void TearDown() override
    {
        // The source is set through a static function and would outlast the fixture, leaving later
        // tests with folders that are deleted along with dir_.
        ImageConverter::setSystemProfileSource(nullptr);
        nvt_app_test::clearSettings();
    }

    QTemporaryDir dir_;
    std::shared_ptr<FakeSource> source_;
};

TEST_F(ProfileSettings, TheDisplaysOwnProfileWinsOverAStandardSrgbProfile)
{
    // A standard profile is made available too, so the display's profile has something to win
    // over.
    writeFile(dir_.filePath("system-icc/sRGB.icc"), fileBytes(dataPath("icc/colord-sRGB.icc")));
    const QByteArray t61 = fileBytes(dataPath("icc/colord-ibm-t61.icc"));
    source_->display = t61;

    const QString path = ImageConverter::getSystemProfilePath();
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(fileBytes(path), t61);
    // The display's profile arrives as bytes, yet callers need a path, so it has to be a file in
    // the application's own data folder and not one from the source's folders.
    EXPECT_TRUE(path.startsWith(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)))
        << path.toStdString();
    // Asking again finds the same file; another display profile gets another path, so a
    // change of the display profile is a change of the system profile path.
    EXPECT_EQ(ImageConverter::getSystemProfilePath(), path);
    source_->display = fileBytes(dataPath("icc/colord-AdobeRGB1998.icc"));
    const QString other = ImageConverter::getSystemProfilePath();
    EXPECT_NE(other, path);
    EXPECT_EQ(fileBytes(other), source_->display);
    // The first file keeps its bytes, so a path handed out earlier still means the same profile
    // after the display changes.
    EXPECT_EQ(fileBytes(path), t61);
}

TEST_F(ProfileSettings, WithoutADisplayProfileTheFirstStandardSrgbProfileServes)
{
    // The user's folder comes before the system's; within a folder the names in order.
    writeFile(dir_.filePath("system-icc/sRGB.icc"), "system");
    // The contents are plain words, not profiles: this lookup goes by folder and name. Each step
    // adds a candidate that ranks higher and leaves the earlier ones in place, so the answer moves
    // from system sRGB.icc to user colord/sRGB.icc to user sRGB.icm.
    EXPECT_EQ(ImageConverter::getSystemProfilePath(), dir_.filePath("system-icc/sRGB.icc"));
    writeFile(dir_.filePath("user-icc/colord/sRGB.icc"), "user colord");
    EXPECT_EQ(ImageConverter::getSystemProfilePath(), dir_.filePath("user-icc/colord/sRGB.icc"));
    writeFile(dir_.filePath("user-icc/sRGB.icm"), "user icm");
    EXPECT_EQ(ImageConverter::getSystemProfilePath(), dir_.filePath("user-icc/sRGB.icm"));
}

TEST_F(ProfileSettings, WithNothingFromTheSystemTheBundledSrgbProfileIsWrittenOut)
{
    const QString path = ImageConverter::getSystemProfilePath();
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(QFileInfo(path).isFile());
    // The bundled profile is colord-data's sRGB, byte for byte.
    EXPECT_EQ(fileBytes(path), fileBytes(dataPath("icc/colord-sRGB.icc")));
    EXPECT_TRUE(ImageConverter::isValidProfile(path));
    EXPECT_EQ(ImageConverter::readSystemProfileData(), fileBytes(path).toStdString());
}

TEST_F(ProfileSettings, TheStoredProfileCountsOnlyWhenItsFileExists)
{
    writeFile(dir_.filePath("system-icc/sRGB.icc"), "system");
    const QString system = dir_.filePath("system-icc/sRGB.icc");
    EXPECT_EQ(ImageConverter::getProfilePath(), system); // nothing stored

    const QString chosen = dir_.filePath("chosen.icc");
    writeFile(chosen, "chosen");
    ImageConverter::setProfilePath(chosen);
    EXPECT_EQ(QSettings().value("Settings/ICC Profile").toString(), chosen);
    EXPECT_EQ(ImageConverter::getProfilePath(), chosen);

    // This file is never written. The stored path is passed over when it is read, and the system
    // chain answers instead.
    ImageConverter::setProfilePath(dir_.filePath("gone.icc"));
    EXPECT_EQ(ImageConverter::getProfilePath(), system);
}

TEST_F(ProfileSettings, TheProfileListIsKeptUnderItsKey)
{
    EXPECT_TRUE(ImageConverter::getProfileList().isEmpty());
    const QStringList list = { "/a/one.icc", "/b/two é.icm" };
    // One call stores both the chosen profile and the list. Neither file exists, so the list is
    // returned as stored, without dropping missing files; the é checks that non-ASCII paths
    // survive.
    ImageConverter::saveProfileSettings("/b/two é.icm", list);
    QSettings settings;
    EXPECT_EQ(settings.value("ICC Profiles/ICCProfilesList").toStringList(), list);
    EXPECT_EQ(settings.value("Settings/ICC Profile").toString(), QString("/b/two é.icm"));
    EXPECT_EQ(ImageConverter::getProfileList(), list);

    ImageConverter::clearProfileList();
    // Clearing leaves the key present with an empty list and keeps the chosen profile. The
    // settings object made earlier sees the change because QSettings objects on the same store
    // share their data within a process.
    EXPECT_TRUE(settings.contains("ICC Profiles/ICCProfilesList"));
    EXPECT_TRUE(ImageConverter::getProfileList().isEmpty());
    EXPECT_EQ(settings.value("Settings/ICC Profile").toString(), QString("/b/two é.icm"));
}

TEST_F(ProfileSettings, ProfileDataIsReadWholeAlsoFromNonAsciiPaths)
{
    const QByteArray adobe = fileBytes(dataPath("icc/colord-AdobeRGB1998.icc"));
    const QString path = dir_.filePath("Profil für Bildschirm ü.icc");
    writeFile(path, adobe);
    EXPECT_EQ(ImageConverter::readProfileData(path), adobe.toStdString());
    EXPECT_TRUE(ImageConverter::isValidProfile(path));
}

TEST_F(ProfileSettings, UnreadableProfileDataFailsWithItsMessage)
{
    struct Case {
        QString path;
        const char* message;
    };
    const QString huge = dir_.filePath("huge.icc");
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // 64 << 20 is 67,108,864 bytes, so the file is one byte over 64 MiB. The inner block
        // closes it before it is read.
        ASSERT_TRUE(file.resize((qint64 { 64 } << 20) + 1)); // sparse: nothing is written
    }
    const Case cases[] = {
        { dir_.filePath("missing.icc"), "Can't open profile data file" },
        { dir_.path(), "Can't open profile data file" },
        { QString(), "Can't open profile data file" },
        { huge, "Profile data file is too large" },
    };
    for (const Case& c : cases) {
        try {
            ImageConverter::readProfileData(c.path);
            ADD_FAILURE() << "no error for " << c.path.toStdString();
        } catch (const std::runtime_error& error) {
            // The message is compared exactly. A missing file, a folder and an empty path all
            // share one message; only the oversized file has its own.
            EXPECT_STREQ(error.what(), c.message) << c.path.toStdString();
        }
    }
}

TEST_F(ProfileSettings, OnlyUsableThreeChannelProfilesAreValidMonitorProfiles)
{
    const QByteArray srgb = fileBytes(dataPath("icc/colord-sRGB.icc"));
    // 200 bytes keep the whole 128-byte ICC header but cut off the profile data, so a check of the
    // header alone would wrongly accept this file.
    writeFile(dir_.filePath("truncated.icc"), srgb.left(200));
    writeFile(dir_.filePath("text.icc"), "this is not a profile\n");
    writeFile(dir_.filePath("empty.icc"), QByteArray());
    struct Case {
        QString path;
        bool valid;
    };
    const Case cases[] = {
        { dataPath("icc/colord-sRGB.icc"), true },
        { dataPath("icc/colord-AdobeRGB1998.icc"), true },
        { dataPath("icc/colord-ibm-t61.icc"), true },
        { dataPath("icc/argyll-sRGB.icm"), true },
        { dataPath("icc/free-Gray.icc"), false }, // one channel
        { dataPath("icc/gen-cmyk_v2_lab.icc"), false }, // four channels
        { dir_.filePath("truncated.icc"), false },
        { dir_.filePath("text.icc"), false },
        { dir_.filePath("empty.icc"), false },
        { dir_.filePath("missing.icc"), false },
    };
    // Unusable files must give false, not an exception, even the missing one, for which
    // readProfileData throws.
    for (const Case& c : cases)
        EXPECT_EQ(ImageConverter::isValidProfile(c.path), c.valid) << c.path.toStdString();
}

} // namespace
