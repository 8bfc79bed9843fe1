// Start-up of the standalone program and the monitor profile: the system's profile is taken
// when the user follows it, a profile the user chose survives, and the display conversion
// loads whatever the setting names.

#include "standalone/standalone_entry.h"

#include "base/nvt_core_lib.h"
#include "color/colorspace.h"
#include "display/image_converter.h"
#include "display/system_profile_source.h"
#include "shell/core_app_manager.h"
#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>

namespace {

using nvt_app_test::dataPath;

// A profile source with fixed bytes and no colour folders, so the screen and the profiles of the
// machine running the tests have no influence.
class DisplayOnly : public SystemProfileSource {
public:
    explicit DisplayOnly(QByteArray bytes)
        : bytes_(std::move(bytes))
    {
    }
    QByteArray displayProfile() const override { return bytes_; }
    QStringList colorFolders() const override { return {}; }

private:
    QByteArray bytes_;
};

// A file that cannot be opened fails the test and gives empty bytes, so two unreadable files
// cannot pass as equal unnoticed.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// Asks the live converter for its target colour space, so it shows what is really loaded and not
// just what the setting names. A target that is not an ICC one gives an empty string, which then
// fails the comparison with a profile's bytes.
std::string displayedProfile()
{
    const auto* icc = dynamic_cast<const qel::color::_colorspace_ICC*>(
        &NVTCoreLib::instance()->imageConverter()->converter()->to());
    return icc ? icc->get_profile() : std::string();
}

// Settings and profile source are prepared before a test calls createAppManager(), because
// start-up depends on both. The manager is destroyed first on the way out, while the source and
// settings it started with are still there.
class MonitorProfileStartup : public ::testing::Test {
protected:
    void SetUp() override
    {
        nvt_app_test::startCore();
        nvt_app_test::clearSettings();
        ImageConverter::setSystemProfileSource(
            std::make_shared<DisplayOnly>(fileBytes(dataPath("icc/colord-ibm-t61.icc"))));
    }
    void TearDown() override
    {
        CoreAppManager::destroyInstance();
        ImageConverter::setSystemProfileSource(nullptr);
        nvt_app_test::clearSettings();
    }
};

TEST_F(MonitorProfileStartup, AFirstStartTakesTheDisplaysProfile)
{
    createAppManager();
    const QString stored = QSettings().value("Settings/ICC Profile").toString();
    EXPECT_EQ(stored, ImageConverter::getSystemProfilePath());
    // The setting holds a path, so the file's content is compared as well as its name.
    EXPECT_EQ(fileBytes(stored), fileBytes(dataPath("icc/colord-ibm-t61.icc")));
    EXPECT_EQ(displayedProfile(), fileBytes(dataPath("icc/colord-ibm-t61.icc")).toStdString());
}

TEST_F(MonitorProfileStartup, AProfileTheUserChoseSurvivesTheStart)
{
    // An earlier run saw the system profile, then the user chose Adobe RGB in the preferences.
    ImageConverter::followSystemProfile();
    const QString chosen = dataPath("icc/colord-AdobeRGB1998.icc");
    ImageConverter::setProfilePath(chosen);

    // The setting now names a file other than the system profile, so start-up has to leave it
    // alone and load it.
    createAppManager();
    EXPECT_EQ(QSettings().value("Settings/ICC Profile").toString(), chosen);
    EXPECT_EQ(displayedProfile(), fileBytes(chosen).toStdString());
}

TEST_F(MonitorProfileStartup, ANewDisplayProfileIsTakenWhenTheUserFollowedTheOldOne)
{
    createAppManager(); // the setting follows the t61 display
    // Stands for the program ending. The settings are kept, so the second start finds the path
    // stored by the first one while the display already reports another profile.
    CoreAppManager::destroyInstance();
    ImageConverter::setSystemProfileSource(
        std::make_shared<DisplayOnly>(fileBytes(dataPath("icc/colord-AdobeRGB1998.icc"))));

    createAppManager();
    const QString stored = QSettings().value("Settings/ICC Profile").toString();
    EXPECT_EQ(fileBytes(stored), fileBytes(dataPath("icc/colord-AdobeRGB1998.icc")));
    EXPECT_EQ(displayedProfile(), fileBytes(dataPath("icc/colord-AdobeRGB1998.icc")).toStdString());
}

} // namespace
