// A photograph saved with each save page's options: the written files are read back by
// outside tools (tiffinfo, exiftool, identify, exrheader), which must find the depth, profile,
// quality, progressive flag and compression the page chose.

#include "preferences/jpeg_settings.h"
#include "preferences/openexr_settings.h"
#include "preferences/profile_choice.h"
#include "preferences/qoz_settings.h"
#include "preferences/settings_manager.h"
#include "preferences/tiff_settings.h"
#include "support/app_test_support.h"
#include "support/oracle_tool.h"
#include "support/test_support.h"

#include "io/front_end.h"
#include "runtime/meta/meta_adapter.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QRadioButton>
#include <QSettings>
#include <QSlider>

#include <fstream>
#include <memory>

namespace {

// The photograph is loaded once for the suite and shared by its tests, while each test gets its
// own temporary directory and starts from cleared settings. A test puts its choices into the
// settings, lets SettingsManager turn them into save options, saves, and inspects the written
// file.
class SaveWithPageOptions : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        nvt_app_test::startCore();
        std::ifstream in(nvt_test::data_file("jpeg/Reagan.jpg"), std::ios::binary);
        // release() hands the image over to the raw static pointer, so TearDownTestSuite has to
        // delete it. Each test asserts that the pointer is set before using it.
        photo_ = qel::io::load_internal_image(qel::dummy_task_controller, {}, in).release();
    }
    static void TearDownTestSuite()
    {
        delete photo_;
        photo_ = nullptr;
    }
    void SetUp() override { nvt_app_test::clearSettings(); }
    void TearDown() override { nvt_app_test::clearSettings(); }

    /// Saves the photograph as the application's save path does: the page's options plus "file".
    std::string save(qel::_config_params options, const std::string& name)
    {
        // Options arrive by value, so adding "file" leaves the caller's set alone. Saving under
        // the same name again within a test replaces the earlier file, so each case must be
        // inspected before the next save.
        const std::filesystem::path path = dir_.path() / name;
        options["file"] = path.wstring();
        qel::io::write_output_file(*photo_, options, qel::dummy_task_controller);
        return path.string();
    }
    static QByteArray fileBytes(const QString& path)
    {
        QFile file(path);
        // A file that cannot be opened gives an empty array, not an error.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static QString builtIn(const char* file) { return ProfileChoice::profilesFolder() + "/" + file; }
    /// The embedded ICC profile as exiftool extracts it.
    std::string embeddedProfile(const std::string& path)
    {
        // With -b exiftool writes the raw bytes of the tag, which allows a byte-for-byte
        // comparison; an image without a profile gives empty output. The quotes keep a path with
        // spaces in one argument.
        return nvt_test::run_tool("exiftool", "-icc_profile -b '" + path + "'");
    }

    static qel::image::_internal_image* photo_;
    nvt_test::temp_dir dir_;
};

qel::image::_internal_image* SaveWithPageOptions::photo_ = nullptr;

TEST_F(SaveWithPageOptions, TiffDepthAndProfile)
{
    ASSERT_NE(photo_, nullptr);
    struct Case {
        int bits;
        int profileType; // 0: no embedded profile
        const char* profileFile;
    };
    const Case cases[]
        = { { 16, 2, "AdobeRGB1998.icc" }, { 8, 4, "sRGB.icm" }, { 8, 3, "ProPhoto.icm" }, { 16, 0, "" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, profile " + c.profileFile);
        // SetUp runs once per test, not per case, so the settings are cleared here again to keep
        // one case's choices out of the next.
        nvt_app_test::clearSettings();
        QSettings settings;
        settings.setValue("Settings/tiff/bits", c.bits);
        settings.setValue("Settings/tiff/embed_icc", c.profileType != 0);
        // Without embedding, a real profile type is stored all the same. The case { 16, 0 } writes
        // embed_icc false with type 2, so the missing profile must come from the flag alone.
        settings.setValue("Settings/tiff/profile_type", c.profileType ? c.profileType : 2);
        // Written out before getTiffSaveOptions reads the same keys.
        settings.sync();
        const std::string path = save(SettingsManager::getTiffSaveOptions(), "photo.tif");

        const std::string info = nvt_test::run_tool("tiffinfo", "'" + path + "'");
        EXPECT_NE(info.find("Bits/Sample: " + std::to_string(c.bits)), std::string::npos) << info;
        // The size is the same for each case, as depth and profile must not change the picture's
        // dimensions.
        EXPECT_NE(info.find("Image Width: 200 Image Length: 130"), std::string::npos) << info;
        const std::string profile = embeddedProfile(path);
        if (c.profileType == 0) {
            // Absence is checked with both tools: tiffinfo must not mention a profile and exiftool
            // must extract nothing.
            EXPECT_EQ(info.find("ICC Profile"), std::string::npos) << info;
            EXPECT_TRUE(profile.empty());
        } else {
            EXPECT_NE(info.find("ICC Profile: <present>"), std::string::npos) << info;
            // Presence is not enough: the embedded bytes must equal the built-in file, which tells
            // the right profile from another valid one.
            EXPECT_EQ(QByteArray::fromStdString(profile), fileBytes(builtIn(c.profileFile)));
        }
    }
}

TEST_F(SaveWithPageOptions, JpegQualityProgressiveAndProfile)
{
    ASSERT_NE(photo_, nullptr);
    struct Case {
        int position;
        bool progressive;
        bool embed;
        const char* quality;
        const char* interlace;
    };
    // The slider holds a position, not a quality: 0, 1 and 2 must come out as 75, 90 and 98. Only
    // the first case is progressive and only the second embeds a profile, so an option that leaked
    // into another case would show.
    const Case cases[] = {
        { 0, true, false, "75", "JPEG" },
        { 1, false, true, "90", "None" },
        { 2, false, false, "98", "None" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quality);
        nvt_app_test::clearSettings();
        {
            // Chosen on the page as a user does; the page stores the choice at once.
            JpegSettings page;
            // The page lives only inside this block. It is gone when the save options are read, so
            // the choices have to come from the settings.
            page.qualitySlider()->setValue(c.position);
            page.progressiveBox()->setChecked(c.progressive);
            page.embedBox()->setChecked(c.embed);
        }
        const std::string path = save(SettingsManager::getJpegSaveOptions(), "photo.jpg");
        // identify estimates the quality from the quantization tables and reports a progressive
        // file as interlace "JPEG". The first case therefore prints "75 JPEG".
        const std::string format = nvt_test::run_tool("identify", "-format '%Q %[interlace]' '" + path + "'");
        EXPECT_EQ(format, std::string(c.quality) + " " + c.interlace);
        const std::string profile = embeddedProfile(path);
        if (c.embed)
            EXPECT_EQ(QByteArray::fromStdString(profile), fileBytes(builtIn("sRGB.icm")));
        else
            EXPECT_TRUE(profile.empty());
    }
}

TEST_F(SaveWithPageOptions, OpenExrCompression)
{
    ASSERT_NE(photo_, nullptr);
    struct Case {
        int format;
        int index;
        const char* shown; // as exrheader names the compression
    };
    // The index counts within its format, so the same number means different things: 0 is "none"
    // for format 0, run-length encoding for format 1 and b44 for format 2.
    const Case cases[] = {
        { 0, 0, "none" },
        { 1, 0, "run-length encoding" },
        { 1, 1, "zip, multi-scanline blocks" },
        { 1, 2, "zip, individual scanlines" },
        { 2, 0, "b44" },
        { 2, 1, "b44a" },
        { 2, 2, "piz" },
        { 2, 3, "pxr24" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        nvt_app_test::clearSettings();
        QSettings settings;
        settings.setValue("Settings/openexr/format", c.format);
        settings.setValue("Settings/openexr/compression", c.index);
        settings.sync();
        const std::string path = save(SettingsManager::getExrSaveOptions(), "photo.exr");
        const std::string header = nvt_test::run_tool("exrheader", "'" + path + "'");
        // The newline closes the match, so the name has to be complete. Without it, looking for
        // "b44" would also succeed on a file compressed with "b44a".
        EXPECT_NE(header.find(std::string("compression (type compression): ") + c.shown + "\n"), std::string::npos)
            << header;
    }
}

TEST_F(SaveWithPageOptions, QozPrecision)
{
    ASSERT_NE(photo_, nullptr);
    // The visual error falls as the position rises, from 5 at 0 to 0.2 at 4. The cases must stay
    // in this order, because each file is compared with the size of the one before.
    const std::pair<int, float> cases[] = { { 0, 5.0f }, { 2, 1.0f }, { 4, 0.2f } };
    std::uintmax_t previousSize = 0;
    for (const auto& [position, visualError] : cases) {
        SCOPED_TRACE(position);
        nvt_app_test::clearSettings();
        // No sync is needed: QSettings objects on the same store within one process see each
        // other's changes at once.
        QSettings().setValue("Settings/qoz/precision", position);
        const std::string path = save(SettingsManager::getQozSaveOptions(), "photo.qoz");
        // The stream is declared before the reader opened on it and so outlives it. Both are gone
        // at the end of the pass, before the next save writes to the same path.
        std::ifstream in(path, std::ios::binary);
        auto file = qel::io::open_input({ { "format", L"auto" } }, in);
        const auto meta = file->get_meta();
        // The file keeps the visual error itself, not the slider position, so position 2 must read
        // back as 1.0.
        const float stored = qel::image::read_float_tag(meta->external("iQoz").get("iQozPrecision"));
        EXPECT_FLOAT_EQ(stored, visualError);
        // A smaller visual error keeps more: the file grows.
        const auto size = std::filesystem::file_size(path);
        // The photograph is the same in each pass, so a larger file comes from the finer
        // precision. The first pass compares with 0 and only needs a file that is not empty.
        EXPECT_GT(size, previousSize);
        previousSize = size;
    }
}

} // namespace
