// The settings manager: defaults on an empty store, stored forms, the OpenCL mapping.

#include "preferences/settings_manager.h"

#include "base/preset_manager.h"
#include "compute/cl_device_selection.h"
#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>

namespace {

// Checks how settings are read, written and applied, on a store that is emptied around every test.
// The getters tried here read the store again at each call, so a value written through another
// QSettings shows at once. Two things live outside a manager: the extended-formats switch, which
// TearDown turns off again, and the OpenCL device choice, which the constructor applies when its
// second argument is true. That is why some tests build a manager and drop it at once.
class SettingsManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        nvt_app_test::startCore();
        nvt_app_test::clearSettings();
    }
    void TearDown() override
    {
        nvt_app_test::clearSettings();
        SettingsManager::setExtendedFormats(false);
    }
};

TEST_F(SettingsManagerTest, DefaultsOfAnEmptyStore)
{
    const SettingsManager manager(nullptr, false);
    EXPECT_TRUE(manager.getShowBrightnessHistogram());
    EXPECT_EQ(0, manager.getRGBValues());
    EXPECT_FALSE(SettingsManager::getEasterEgg());
    EXPECT_EQ(8, manager.getPresetsWidgetArea());
    EXPECT_TRUE(manager.getPresetsWidgetAutoArea());
    EXPECT_TRUE(manager.getPresetsWidgetVisibility());
    EXPECT_EQ(QSize(100, 100), manager.getPresetsWidgetSize());
    EXPECT_TRUE(QSettings().allKeys().isEmpty()); // reading writes nothing
}

TEST_F(SettingsManagerTest, ValuesAreStoredUnderTheirKeysInTheirForms)
{
    SettingsManager manager(nullptr, false);
    manager.setImageShadow(true);
    manager.setThreshold("light", true);
    manager.setThreshold("mid", true); // not a threshold name: nothing written
    manager.setPresetsWidgetArea(1);
    manager.setPresetsWidgetSize(QSize(320, 140));
    manager.setShowBrightnessHistogram(false);
    manager.setRGBValues(1);

    QSettings settings;
    EXPECT_EQ(QVariant(2), settings.value("PreferencesImageShadow")); // an int, not a boolean
    EXPECT_TRUE(settings.value("Settings/Threshold/light").toBool());
    EXPECT_FALSE(settings.contains("Settings/Threshold/mid"));
    EXPECT_EQ(1, manager.getPresetsWidgetArea());
    EXPECT_EQ(QSize(320, 140), manager.getPresetsWidgetSize());
    EXPECT_FALSE(manager.getShowBrightnessHistogram());
    EXPECT_EQ(1, manager.getRGBValues());
    manager.setImageShadow(false);
    // This QSettings was opened before the change. Instances on the same store within one process
    // share their values, so it sees the new one without a sync.
    EXPECT_EQ(QVariant(0), settings.value("PreferencesImageShadow"));
    // Nothing is cached: a value written by another part is seen at the next read.
    settings.setValue("Settings/PresetsWidgetArea", 2);
    EXPECT_EQ(2, manager.getPresetsWidgetArea());
}

TEST_F(SettingsManagerTest, EasterEggSetsTheSwitchThenStoresIt)
{
    SettingsManager manager(nullptr, false);
    // Starts from "off" because TearDown resets the switch, which clearing the store alone would
    // not do.
    EXPECT_FALSE(SettingsManager::isExtendedFormats());
    manager.setEasterEgg(true);
    EXPECT_TRUE(SettingsManager::isExtendedFormats());
    EXPECT_TRUE(SettingsManager::getEasterEgg());
    SettingsManager::setExtendedFormats(false); // the switch alone
    EXPECT_TRUE(SettingsManager::getEasterEgg());
}

// The native CPU appears in the device list as a null entry, so finding a null means it is
// selected.
bool hasNativeCpu()
{
    const auto devices = qel::utils::cl::devices();
    return std::find(devices.begin(), devices.end(), nullptr) != devices.end();
}

TEST_F(SettingsManagerTest, OpenCLPreferenceMapsToTheCoreOption)
{
    struct Case {
        const char* preference;
        const char* option;
    };
    const Case cases[] = {
        { "all", "all" },
        { "cpu", "no" },
        { "gpu", "gpu,accel" },
        { "", "gpu,accel" },
        { "ALL", "gpu,accel" },
    };
    // The match is exact and case-sensitive: "all" and "cpu" have their own options, while "",
    // "ALL" and "gpu" end up at "gpu,accel".
    for (const Case& c : cases)
        EXPECT_EQ(QString(c.option), SettingsManager::openCLOption(c.preference)) << c.preference;

    // Applied at construction from the store: no key means "all", whose list holds the native
    // CPU; "gpu" and "cpu" select options that never name it.
    {
        SettingsManager manager(nullptr, true);
    }
    EXPECT_TRUE(hasNativeCpu());
    for (const char* stored : { "gpu", "cpu" }) {
        QSettings().setValue("PreferencesOpenCL", stored);
        {
            SettingsManager manager(nullptr, true);
        }
        EXPECT_FALSE(hasNativeCpu()) << stored;
    }
    QSettings().setValue("PreferencesOpenCL", "all");
    {
        // The store says "all", which would bring the native CPU back, but the choice left by
        // "cpu" in the loop still holds. The false below therefore shows that this constructor
        // applied nothing.
        SettingsManager manager(nullptr, false);
    } // without the flag nothing is applied
    EXPECT_FALSE(hasNativeCpu());
    {
        SettingsManager manager(nullptr, true);
    }
    EXPECT_TRUE(hasNativeCpu());
}

TEST_F(SettingsManagerTest, ResetPresetIsTheUsersGlobalPresetNamedReset)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Presets.xml");
    // The file closes when the lambda returns, so the bytes are on disk before the manager reads
    // them. A failed ASSERT leaves the lambda alone, not the test.
    const auto write = [&](const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    PresetManager::setPresetsPath(path);
    const SettingsManager manager(nullptr, false);

    // The first entry has the right name but belongs to another operation and must be passed over.
    // The second matches in spite of its letter case and its "const" kind.
    write(R"(<operations>
        <operation description="Reset" kind="user" name="Sharpness" version="1"/>
        <operation description="rESET" kind="const" name="Global Preset" version="1"><param name="k" value="v"/></operation>
        </operations>)");
    PresetItem preset;
    manager.getResetPreset(preset);
    EXPECT_EQ(preset.type(), 37);
    EXPECT_EQ(preset.storedName(), "rESET");
    EXPECT_EQ(preset.parameters().get("k"), L"v");

    // None of type 37: an empty preset of type 0.
    write(R"(<operations><operation description="Reset" kind="user" name="Sharpness" version="1"/></operations>)");
    // The preset still holds the match from before, so this also shows that a search without a
    // result clears it.
    manager.getResetPreset(preset);
    EXPECT_EQ(preset.type(), 0);
    EXPECT_TRUE(preset.storedName().isEmpty());

    // An unreadable presets file leaves the preset as it was.
    preset.setName("kept");
    write("<operations><operation");
    // The XML breaks off inside a tag and cannot be parsed. The name set above tells this case
    // from the previous one, where the preset was emptied.
    manager.getResetPreset(preset);
    EXPECT_EQ(preset.storedName(), "kept");
}

} // namespace
