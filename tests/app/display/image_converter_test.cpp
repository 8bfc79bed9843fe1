// The display conversion object: when it rebuilds its transform, the profile it starts
// from, colour swatches, and conversions on many threads while the profile and the
// highlight change.

#include "display/bitmap_image_rgb32.h"
#include "display/image_converter.h"
#include "display/system_profile_source.h"

#include "color/ccs2ccs.h"
#include "color/colorspace.h"
#include "image/internal_image.h"
#include "runtime/task_controller.h"
#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <thread>

namespace {

using nvt_app_test::dataPath;

// Reports neither a display profile nor colour folders, so the results do not depend on the
// monitor or the profiles installed on the machine that runs the tests.
class NoSystemProfile : public SystemProfileSource {
public:
    QByteArray displayProfile() const override { return {}; }
    QStringList colorFolders() const override { return {}; }
};

class DisplayConverter : public ::testing::Test {
protected:
    // The source is replaced before a test constructs its converter, since a converter picks its
    // first profile on construction. Cleared settings keep a profile path configured earlier from
    // being picked instead.
    void SetUp() override
    {
        nvt_app_test::startCore();
        nvt_app_test::clearSettings();
        ImageConverter::setSystemProfileSource(std::make_shared<NoSystemProfile>());
    }
    // The profile source is set through a static function and outlives the fixture, so it is taken
    // back here for the tests that follow.
    void TearDown() override
    {
        ImageConverter::setSystemProfileSource(nullptr);
        nvt_app_test::clearSettings();
    }
};

// Uses EXPECT_TRUE because ASSERT_TRUE cannot stand in a function that returns a value. When the
// file does not open, the test is marked as failed and goes on with an empty string.
std::string fileBytes(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll().toStdString();
}

// The b ramp starts at -6 and stays below 1: with width 4 the columns hold -6, -4.25, -2.5 and
// -0.75, with width 48 the last one reaches about 0.85. So wide images also have values above 0,
// and the e and f planes swing between -0.3 and 0.3.
std::unique_ptr<qel::image::_internal_image> colourful(int width, int height)
{
    auto image = std::make_unique<qel::image::_internal_image>(width, height, 0.01f);
    for (int i = 0; i < width * height; ++i) {
        image->chnb().data()[i] = -6.f + 7.f * static_cast<float>(i % width) / width;
        image->chne().data()[i] = 0.3f * std::sin(0.37f * i);
        image->chnf().data()[i] = 0.3f * std::cos(0.23f * i);
    }
    return image;
}

TEST_F(DisplayConverter, TheHighlightRebuildsOnlyWhenItChanges)
{
    ImageConverter converter;
    // Holding the transform matters for the comparisons: while it is alive, a new transform cannot
    // be placed at the same address, so a different pointer proves a rebuild and an equal one
    // proves that there was none. As 0 is the starting highlight, setting it again must change
    // nothing.
    const auto first = converter.converter();
    converter.setHighlight(0.f);
    EXPECT_EQ(converter.converter(), first);
    converter.setHighlight(1.5f);
    const auto second = converter.converter();
    EXPECT_NE(second, first);
    EXPECT_EQ(converter.highlight(), 1.5f);
    EXPECT_EQ(second->to().get_highlight(), 1.5f);
    // NaN never equals the stored value, not even NaN.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    converter.setHighlight(nan);
    const auto third = converter.converter();
    converter.setHighlight(nan);
    EXPECT_NE(converter.converter(), third);
    EXPECT_TRUE(std::isnan(converter.highlight()));
    // A transform held by a caller stays usable after it was replaced.
    converter.setHighlight(0.f);
    auto image = colourful(4, 4);
    // The bitmap is created in the colour space of the old transform, which the converter itself
    // has replaced several times by now. There is no value to compare; the conversion just has to
    // run through.
    auto bitmap = BitmapImageRgb32::create(4, 4, first->to(), 0);
    first->convert(*image, *bitmap, qel::dummy_task_controller, qel::_config_params());
}

TEST_F(DisplayConverter, IntentsOutsideTheTableArePerceptual)
{
    struct Case {
        int intent;
        int expected;
    };
    // The ICC rendering intents are numbered 0 to 3, with perceptual as 0. Values on either side,
    // such as -1, 4 and 99, fall back to 0, and both the converter and its transform must report
    // the corrected number.
    for (const Case& c :
        { Case { 0, 0 }, Case { 1, 1 }, Case { 2, 2 }, Case { 3, 3 }, Case { 4, 0 }, Case { -1, 0 }, Case { 99, 0 } }) {
        ImageConverter converter(c.intent);
        EXPECT_EQ(converter.intent(), c.expected) << c.intent;
        EXPECT_EQ(converter.converter()->intent(), c.expected) << c.intent;
    }
}

TEST_F(DisplayConverter, ItStartsFromTheConfiguredProfileAndSurvivesABrokenOne)
{
    QTemporaryDir dir;
    // The path has to be set before the converter is constructed, because that is when it is read.
    ImageConverter::setProfilePath(dataPath("icc/colord-AdobeRGB1998.icc"));
    {
        ImageConverter converter;
        EXPECT_TRUE(converter.loadError().isEmpty());
        const auto* icc = dynamic_cast<const qel::color::_colorspace_ICC*>(&converter.converter()->to());
        ASSERT_NE(icc, nullptr);
        // Compares the raw profile bytes with the file, which is stricter than a name: two
        // profiles may share a description.
        EXPECT_EQ(icc->get_profile(), fileBytes(dataPath("icc/colord-AdobeRGB1998.icc")));
    }
    // A configured file that exists but is no profile: the display falls back to sRGB.
    const QString broken = dir.filePath("broken.icc");
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a profile");
    }
    ImageConverter::setProfilePath(broken);
    // The same broken file is met in two ways. Opening it directly throws, while the constructor
    // below must not: it records the failure in loadError() and goes on with sRGB, so a converter
    // with a usable transform exists in either case.
    EXPECT_THROW(ImageConverter::openMonitorProfile(), std::exception);
    ImageConverter converter;
    EXPECT_FALSE(converter.loadError().isEmpty());
    EXPECT_STREQ(converter.converter()->to().get_name(), "sRGB");
}

TEST_F(DisplayConverter, AnUnusableProfileLeavesTheTransformAlone)
{
    ImageConverter converter;
    converter.setHighlight(0.5f);
    // The highlight is set first so that the transform is no longer the initial one. The same
    // pointer after two refused profiles then shows that a failed setProfile neither rebuilds nor
    // resets anything.
    const auto before = converter.converter();
    EXPECT_FALSE(converter.setProfile(dataPath("icc/free-Gray.icc")));
    EXPECT_FALSE(converter.setProfile(QStringLiteral("/nonexistent/no-such-profile.icc")));
    EXPECT_EQ(converter.converter(), before);

    EXPECT_TRUE(converter.setProfile(dataPath("icc/colord-ibm-t61.icc")));
    EXPECT_NE(converter.converter(), before);
    EXPECT_EQ(converter.highlight(), 0.5f); // the highlight stays with the new profile
    EXPECT_EQ(converter.converter()->to().get_highlight(), 0.5f);
    // The path is not remembered by setProfile.
    EXPECT_TRUE(QSettings().value("Settings/ICC Profile").toString().isEmpty());
}

TEST_F(DisplayConverter, TheRangeTravelsWithTheTransform)
{
    ImageConverter converter;
    // A range of -FLT_MAX twice stands for no range set. The values are assigned and never
    // computed, so exact comparison is right.
    EXPECT_EQ(converter.getRange(), std::make_pair(-FLT_MAX, -FLT_MAX));
    converter.setRange(-3.f, 2.f);
    EXPECT_EQ(converter.getRange(), std::make_pair(-3.f, 2.f));
    // The bitmap takes the range from the transform snapshot that made it, not from the converter
    // later on, so it still describes its own pixels after resetRange().
    auto bitmap = BitmapImageRgb32::fromImage(*colourful(2, 2), *converter.current(), 0, qel::dummy_task_controller);
    EXPECT_EQ(bitmap->getRange(), std::make_pair(-3.f, 2.f));
    converter.resetRange();
    EXPECT_EQ(converter.getRange(), std::make_pair(-FLT_MAX, -FLT_MAX));
}

TEST_F(DisplayConverter, SwatchesShowChromaWhateverTheBrightness)
{
    ImageConverter converter;
    // qoz colours: b, e, f. Two brightnesses of one chroma give one swatch.
    const QColor dim = converter.convertColor(qel::color::_color(qel::color::ccs_qoz, -4.f, 0.12f, -0.05f));
    const QColor bright = converter.convertColor(qel::color::_color(qel::color::ccs_qoz, 0.5f, 0.12f, -0.05f));
    EXPECT_EQ(dim, bright);
    EXPECT_EQ(dim.alpha(), 255);
    // No chroma is a grey (white at b = 1 clipped or rendered to the monitor's white).
    const QColor grey = converter.convertColor(qel::color::_color(qel::color::ccs_qoz, -1.f, 0.f, 0.f));
    // One step of difference is allowed, as each channel is rounded to 8 bits separately.
    EXPECT_NEAR(grey.red(), grey.green(), 1);
    EXPECT_NEAR(grey.blue(), grey.green(), 1);
    // Another chroma, another swatch.
    EXPECT_NE(converter.convertColor(qel::color::_color(qel::color::ccs_qoz, 0.f, -0.12f, 0.05f)), dim);
}

TEST_F(DisplayConverter, ConvertImageMakesABgrBitmapOfTheImagesSize)
{
    ImageConverter converter;
    auto image = colourful(7, 3);
    const auto bitmap = converter.convertImage(*image);
    EXPECT_EQ(bitmap->width(), 7);
    EXPECT_EQ(bitmap->height(), 3);
    EXPECT_EQ(bitmap->getPixelOrder(), BitmapImageRgb32::k_order_bgr);
    const auto rgb = BitmapImageRgb32::fromImage(*image, *converter.current(), 0, qel::dummy_task_controller);
    for (int x = 0; x < 7; ++x) {
        unsigned char a[3], b[3];
        // Pixels are read through getPixel and not compared as raw memory, so the test does not
        // rest on the byte order of either bitmap. Row 1 is the middle one of three, and an odd
        // width of 7 would expose a wrong row length.
        bitmap->getPixel(x, 1, a[0], a[1], a[2]);
        rgb->getPixel(x, 1, b[0], b[1], b[2]);
        EXPECT_EQ(std::memcmp(a, b, 3), 0) << x;
    }
}

// Eight threads convert while the GUI thread switches profile and highlight. Every bitmap
// must be exactly the one its recorded settings give: no torn transform, no freed one.
TEST_F(DisplayConverter, ConversionsOnEightThreadsSeeWholeTransformsWhileSettingsChange)
{
    const QString profiles[] = { dataPath("icc/colord-sRGB.icc"), dataPath("icc/colord-AdobeRGB1998.icc") };
    const float highlights[] = { 0.f, 1.f };
    const auto image = colourful(48, 16);

    // The expected bytes of every combination, made before any thread runs.
    std::map<std::pair<std::string, float>, std::vector<unsigned char>> expected;
    // Both profiles are combined with both highlights, four entries of 48 * 16 * 4 = 3072 bytes.
    // The key is the profile's bytes plus the highlight, because a finished bitmap can report
    // exactly these two. The float works as a key since 0 and 1 are stored unchanged. The workers
    // just read the map, so it needs no lock.
    for (const QString& profile : profiles)
        for (float highlight : highlights) {
            ImageConverter reference;
            ASSERT_TRUE(reference.setProfile(profile));
            reference.setHighlight(highlight);
            const auto bitmap
                = BitmapImageRgb32::fromImage(*image, *reference.current(), 0, qel::dummy_task_controller);
            const unsigned char* data = BitmapImageRgb32::getData(bitmap.get());
            expected[{ fileBytes(profile), highlight }] = { data, data + 48 * 16 * 4 };
        }

    ImageConverter converter;
    ASSERT_TRUE(converter.setProfile(profiles[0]));
    std::atomic<bool> stop { false };
    std::atomic<int> conversions { 0 }, mismatches { 0 };
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t)
        workers.emplace_back([&] {
            while (!stop.load()) {
                // The snapshot from current() is held until the whole expression ends, so the
                // transform stays alive through the conversion even if the main thread replaces it
                // meanwhile.
                const auto bitmap
                    = BitmapImageRgb32::fromImage(*image, *converter.current(), 0, qel::dummy_task_controller);
                // The settings are asked of the bitmap and not of the converter, which may have
                // moved on since the conversion began.
                const auto* icc = dynamic_cast<const qel::color::_colorspace_ICC*>(bitmap->getColorSpace());
                const auto found
                    = icc ? expected.find({ icc->get_profile(), bitmap->getDisplayValue() }) : expected.end();
                const unsigned char* data = BitmapImageRgb32::getData(bitmap.get());
                if (found == expected.end() || !std::equal(found->second.begin(), found->second.end(), data))
                    ++mismatches;
                ++conversions;
            }
        });
    // Four rounds go through the four combinations: round 0 gives profile 0 with highlight 0,
    // round 1 profile 1 with 0, round 2 profile 0 with 1, round 3 profile 1 with 1. Between the
    // two calls a worker may see the new profile with the previous highlight; that pair is in the
    // table too, so it counts as correct.
    for (int round = 0; round < 40; ++round) {
        converter.setProfile(profiles[round % 2]);
        converter.setHighlight(highlights[(round / 2) % 2]);
    }
    // The 40 rounds may end before the workers have done much, so this waits for at least 64
    // conversions; otherwise zero mismatches could mean that nothing was compared.
    while (conversions.load() < 64)
        std::this_thread::yield();
    stop = true;
    // Joining comes before the result is read and before the locals go, since the workers use the
    // converter, image and table by reference. A std::thread destroyed while still joinable would
    // end the program.
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(mismatches.load(), 0) << conversions.load() << " conversions";
}

} // namespace
