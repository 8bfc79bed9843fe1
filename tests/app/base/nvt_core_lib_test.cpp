// The core-library facade: one start, supported suffixes, header sizes of real files.

#include "base/nvt_core_lib.h"
#include "base/nvt_core_lib_probe.h"
#include "display/image_converter.h"
#include "display/system_profile_source.h"

#include "image/internal_image.h"
#include "io/front_end.h"
#include "preferences/settings_manager.h"
#include "runtime/config_params.h"
#include "runtime/task_controller.h"
#include "startup/startup_detail.h"
#include "support/app_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <fstream>

namespace {

using nvt_app_test::dataPath;

class ExtendedFormats {
public:
    explicit ExtendedFormats(bool on)
        : old_(SettingsManager::isExtendedFormats())
    {
        SettingsManager::setExtendedFormats(on);
    }
    ~ExtendedFormats() { SettingsManager::setExtendedFormats(old_); }

private:
    bool old_;
};

TEST(NVTCoreLib, StartsOnceAndStartsAgainAfterItWasDestroyed)
{
    NVTCoreLib* first = NVTCoreLib::instance();
    EXPECT_EQ(first, NVTCoreLib::instance());
    EXPECT_TRUE(NVTCoreLib::exists());

    // The members go before the core shuts down; a second start then serves as the first did.
    NVTCoreLib::destroyInstance();
    EXPECT_FALSE(NVTCoreLib::exists());
    NVTCoreLib::destroyInstance(); // nothing to destroy: no effect
    int width = -1, height = -1;
    NVTCoreLib::instance()->imageSize(dataPath("exif/exif_II.jpg"), width, height);
    EXPECT_EQ(8, width);
    EXPECT_EQ(8, height);

    qel::_config_node* input = nullptr;
    qel::_config_node* transform = nullptr;
    qel::transformation::_transform_driver* driver = nullptr;
    NVTCoreLib::instance()->getDrivers(&input, &transform, nullptr, &driver);
    EXPECT_EQ("input", input->name());
    EXPECT_EQ("transform", transform->name());
    EXPECT_EQ("transformation_driver", driver->name());
    EXPECT_EQ(driver, NVTCoreLib::instance()->transformDriver());
}

TEST(NVTCoreLib, TheMembersGoWhileTheCoreIsStillUp)
{
    // The display conversion and the drivers hold core objects: the facade is taken apart first, and
    // only then is the core shut down.
    NVTCoreLib::instance()->imageConverter();
    ASSERT_TRUE(qel::detail::exit_shutdown_armed());
    int probes = 0;
    bool coreUp = false;
    setCoreLibTeardownProbeForTests([&] {
        ++probes;
        coreUp = qel::detail::exit_shutdown_armed();
    });
    NVTCoreLib::destroyInstance();
    setCoreLibTeardownProbeForTests(nullptr);
    EXPECT_EQ(1, probes);
    EXPECT_TRUE(coreUp);
    EXPECT_FALSE(qel::detail::exit_shutdown_armed());
    // Serves again after it.
    EXPECT_NE(nullptr, NVTCoreLib::instance()->transformDriver());
}

TEST(NVTCoreLib, SupportedInputFileIsDecidedBySuffixAlone)
{
    struct Case {
        const char* path;
        bool plain;
        bool extended;
    };
    const Case cases[] = {
        { "photo.jpg", true, true },
        { "PHOTO.JPEG", true, true },
        { "/no/such/folder/scan.tif", true, true }, // not opened: a missing file is accepted
        { "image.TIFF", true, true },
        { "result.qoz", true, true },
        { "IMG_0001.CR2", true, true },
        { "dsc.nef", true, true },
        { "bracket.dng", true, true },
        { "sky.hdr", false, true },
        { "sky.pic", false, true },
        { "studio.exr", false, true },
        { "old.bmp", false, false }, // read by the core, but no type of the table
        { "notes.txt", false, false },
        { "photo.jpg.txt", false, false },
        { "noSuffix", false, false },
        { "trailing.", false, false },
        { "", false, false },
    };
    for (bool extended : { false, true }) {
        ExtendedFormats scope(extended);
        for (const Case& c : cases)
            EXPECT_EQ(extended ? c.extended : c.plain, NVTCoreLib::isSupportedInputFile(QString::fromUtf8(c.path)))
                << c.path << (extended ? " (extended formats)" : "");
    }
    // A real file with a wrong suffix is judged by its name, not its content.
    nvt_test::temp_dir dir;
    const auto renamed = dir / "photo.txt";
    std::filesystem::copy_file(nvt_test::data_file("exif/exif_II.jpg"), renamed);
    EXPECT_FALSE(NVTCoreLib::isSupportedInputFile(QString::fromStdString(renamed.string())));
}

// A Qoz file written by our own writer, 37 x 23.
QString writeQozFixture(const nvt_test::temp_dir& dir)
{
    NVTCoreLib::instance();
    qel::image::_internal_image image(37, 23, -30.0f);
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x)
            image.chnb().row(y)[x] = -2.0f + 0.05f * static_cast<float>(x + y);
    const auto path = dir / "made.qoz";
    qel::_config_params params;
    params.set_wstring("format", L"qoz");
    params.set_wstring("file", path.wstring());
    qel::io::write_output_file(image, params, qel::dummy_task_controller);
    return QString::fromStdString(path.string());
}

TEST(NVTCoreLib, ImageSizeReadsTheHeaderOfEveryFormat)
{
    // Expected sizes from outside tools:
    //   exiftool -s -ImageWidth -ImageHeight <file>   (JPEG, TIFF, EXR, HDR, BMP)
    //   tiffinfo tiff/pillow_16bit_MM_none.tif        (64 x 64, 16 bits per sample)
    //   raw-identify -v raw/nikon-d5000-bracket/sample1.dng   (Output size: 4310 x 2868)
    struct Case {
        const char* file;
        int width;
        int height;
    };
    const Case cases[] = {
        { "exif/exif_II.jpg", 8, 8 },
        { "tiff/pillow_16bit_MM_none.tif", 64, 64 },
        { "hdr/real-studio.exr", 1024, 512 },
        { "hdr/rgb.hdr", 32, 32 },
        { "raw/nikon-d5000-bracket/sample1.dng", 4310, 2868 },
        { "bmp/im_rgb24.bmp", 7, 5 },
    };
    for (const Case& c : cases) {
        int width = -1, height = -1;
        NVTCoreLib::instance()->imageSize(dataPath(c.file), width, height);
        EXPECT_EQ(c.width, width) << c.file;
        EXPECT_EQ(c.height, height) << c.file;
    }
    nvt_test::temp_dir dir;
    int width = -1, height = -1;
    NVTCoreLib::instance()->imageSize(writeQozFixture(dir), width, height);
    EXPECT_EQ(37, width);
    EXPECT_EQ(23, height);
}

TEST(NVTCoreLib, ImageSizeOfAnUnknownFormatThrowsAndKeepsTheOutputs)
{
    nvt_test::temp_dir dir;
    const auto path = dir / "letter.jpg";
    std::ofstream(path) << "Dear photographer, this is no picture at all.\n";
    int width = 11, height = 22;
    try {
        NVTCoreLib::instance()->imageSize(QString::fromStdString(path.string()), width, height);
        FAIL() << "no exception";
    } catch (const std::exception& error) {
        EXPECT_STREQ("Input file is of unknown format", error.what());
    }
    EXPECT_EQ(11, width);
    EXPECT_EQ(22, height);
}

// No display profile and no colour folder: the system profile is the bundled sRGB profile.
class NoSystemProfile : public SystemProfileSource {
public:
    QByteArray displayProfile() const override { return {}; }
    QStringList colorFolders() const override { return {}; }
};

// The monitor's white brightness from real profiles. The expected values are the linear
// brightness B = |DEF| of each profile's media white, DEF = M·XYZ with the colour model's
// XYZ-to-DEF matrix M, worked in double precision from the white as exiftool reads it:
//   exiftool -s -MediaWhitePoint <profile>
//   argyll-sRGB.icm            0.95045 1 1.08905   -> B = 1.416261
//   colord-ibm-t61.icc         0.96973 1 0.85428   -> B = 1.324997 (a measured laptop panel)
//   colord sRGB (bundled)      0.9642 1 0.82491    -> B = 1.312827 (version 4: the D50 white)
//   the core's sRGB, D65 at x 0.31272688, y 0.32902321 (the colour model's) -> B = 1.416161
// (exiftool rounds to 5 decimals; the tolerance covers it.)
TEST(NVTCoreLib, MonitorWhiteLevelIsTheBrightnessOfTheMonitorProfilesWhite)
{
    nvt_app_test::clearSettings();
    ImageConverter::setSystemProfileSource(std::make_shared<NoSystemProfile>());
    QTemporaryDir dir;
    const QString notAProfile = dir.filePath(QStringLiteral("broken.icc"));
    {
        QFile file(notAProfile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a profile");
    }
    struct Case {
        const char* label;
        QString configured;
        float white;
    };
    const Case cases[] = {
        { "D65 display profile", dataPath("icc/argyll-sRGB.icm"), 1.416261f },
        { "measured display profile", dataPath("icc/colord-ibm-t61.icc"), 1.324997f },
        { "none configured: the system's, here the bundled sRGB", QString(), 1.312827f },
        { "configured file gone: the system's", dir.filePath(QStringLiteral("gone.icc")), 1.312827f },
        { "no usable profile: the core's sRGB, as the display", notAProfile, 1.416161f },
    };
    for (const Case& c : cases) {
        ImageConverter::setProfilePath(c.configured);
        EXPECT_NEAR(NVTCoreLib::instance()->monitorWhiteLevel(), c.white, 2e-5f) << c.label;
    }
    ImageConverter::setSystemProfileSource(nullptr);
    nvt_app_test::clearSettings();
}

} // namespace
