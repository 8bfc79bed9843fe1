// The display conversion against lcms2's tificc: a real photograph through three monitor
// profiles, as a colour-managed viewer would show it. The bitmaps of both are saved as PNG
// under build/screenshots/display for a person to look at.

#include "display/bitmap_image_rgb32.h"
#include "display/image_converter.h"

#include "image/internal_image.h"
#include "io/front_end.h"
#include "runtime/config_params.h"
#include "runtime/task_controller.h"
#include "support/app_test_support.h"
#include "support/oracle_tool.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using nvt_app_test::dataPath;

struct Rgb8 {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> samples; // R, G, B
};

// A binary 8-bit PPM as netpbm writes it.
Rgb8 readPpm(const QString& path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::string magic;
    int maxval = 0;
    Rgb8 image;
    in >> magic >> image.width >> image.height >> maxval;
    in.get();
    EXPECT_EQ(magic, "P6");
    EXPECT_EQ(maxval, 255);
    image.samples.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    in.read(reinterpret_cast<char*>(image.samples.data()), static_cast<std::streamsize>(image.samples.size()));
    EXPECT_TRUE(in.good()) << path.toStdString();
    return image;
}

// Runs a shell line whose first word is an oracle program; a missing program fails the test.
bool shell(const std::string& program, const std::string& line)
{
    if (!nvt_test::tool_installed(program)) {
        ADD_FAILURE() << program << " is not installed (./dev installs it)";
        return false;
    }
    const int status = std::system(line.c_str());
    EXPECT_EQ(status, 0) << line;
    return status == 0;
}

std::string q(const QString& path)
{
    return "'" + path.toStdString() + "'";
}

QImage toQImage(const Rgb8& image)
{
    QImage out(image.width, image.height, QImage::Format_RGB888);
    for (int y = 0; y < image.height; ++y)
        std::memcpy(out.scanLine(y), image.samples.data() + static_cast<std::size_t>(y) * image.width * 3,
            static_cast<std::size_t>(image.width) * 3);
    return out;
}

QImage toQImage(const BitmapImageRgb32& bitmap)
{
    QImage out(bitmap.width(), bitmap.height(), QImage::Format_RGB888);
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x) {
            unsigned char r = 0, g = 0, b = 0;
            bitmap.getPixel(x, y, r, g, b);
            out.setPixel(x, y, qRgb(r, g, b));
        }
    return out;
}

std::unique_ptr<qel::image::_internal_image> loadImage(const QString& path)
{
    qel::_config_params params;
    params.set_wstring("file", path.toStdWString());
    std::ifstream in(path.toStdString(), std::ios::binary);
    return qel::io::load_internal_image(qel::dummy_task_controller, params, in);
}

// Colours the monitor can show agree within 2 levels. Colours beyond its gamut differ by
// design: tificc clips each channel, while the display fades an over-range colour towards
// white keeping its hue (highlight rendering) and puts a channel below black at 0. Those
// stay close, and are a minority of the picture.
void compareWithOracle(const BitmapImageRgb32& bitmap, const Rgb8& expected, const std::string& label)
{
    ASSERT_EQ(bitmap.width(), expected.width);
    ASSERT_EQ(bitmap.height(), expected.height);
    int worstInGamut = 0, worstOutOfGamut = 0;
    long outOfGamut = 0;
    for (int y = 0; y < expected.height; ++y)
        for (int x = 0; x < expected.width; ++x) {
            unsigned char ours[3] = { 0, 0, 0 };
            bitmap.getPixel(x, y, ours[0], ours[1], ours[2]);
            const unsigned char* theirs = &expected.samples[(static_cast<std::size_t>(y) * expected.width + x) * 3];
            bool clipped = false;
            int worst = 0;
            for (int c = 0; c < 3; ++c) {
                clipped = clipped || ours[c] == 0 || ours[c] == 255 || theirs[c] == 0 || theirs[c] == 255;
                worst = std::max(worst, std::abs(ours[c] - theirs[c]));
            }
            (clipped ? worstOutOfGamut : worstInGamut) = std::max(clipped ? worstOutOfGamut : worstInGamut, worst);
            outOfGamut += clipped;
        }
    EXPECT_LE(worstInGamut, 2) << label;
    EXPECT_LE(worstOutOfGamut, 6) << label;
    EXPECT_LT(outOfGamut, static_cast<long>(expected.width) * expected.height / 4) << label;
}

class DisplayConversion : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        nvt_app_test::startCore();
        nvt_app_test::clearSettings();
        ASSERT_TRUE(dir_.isValid());
    }
    QTemporaryDir dir_;
};

class DisplayConversion16 : public ::testing::Test {
protected:
    void SetUp() override
    {
        nvt_app_test::startCore();
        nvt_app_test::clearSettings();
        ASSERT_TRUE(dir_.isValid());
    }
    QTemporaryDir dir_;
};

// Reagan.jpg carries an "Adobe RGB (1998)" profile; tificc gets the very same profile as
// its input profile, the monitor profile as output, perceptual, without precalculation:
//   djpeg -ppm -outfile r.ppm Reagan.jpg; exiftool -b -ICC_Profile Reagan.jpg > in.icc
//   pnmtotiff r.ppm > r.tif; tificc -c0 -t0 -iin.icc -o<monitor> r.tif out.tif
//   tifftopnm out.tif > out.ppm
TEST_P(DisplayConversion, APhotographThroughTheMonitorProfileAgreesWithTificc)
{
    const QString jpeg = dataPath("jpeg/Reagan.jpg");
    const QString monitor = dataPath(std::string("icc/") + GetParam());
    const QString ppm = dir_.filePath("r.ppm"), icc = dir_.filePath("in.icc"), tif = dir_.filePath("r.tif");
    const QString outTif = dir_.filePath("out.tif"), outPpm = dir_.filePath("out.ppm");
    ASSERT_TRUE(shell("djpeg", "djpeg -ppm -outfile " + q(ppm) + " " + q(jpeg)));
    ASSERT_TRUE(shell("exiftool", "exiftool -b -ICC_Profile " + q(jpeg) + " > " + q(icc)));
    ASSERT_TRUE(shell("pnmtotiff", "pnmtotiff " + q(ppm) + " > " + q(tif) + " 2>/dev/null"));
    ASSERT_TRUE(shell("tificc", "tificc -c0 -t0 -i" + q(icc) + " -o" + q(monitor) + " " + q(tif) + " " + q(outTif)));
    ASSERT_TRUE(shell("tifftopnm", "tifftopnm " + q(outTif) + " > " + q(outPpm) + " 2>/dev/null"));
    const Rgb8 expected = readPpm(outPpm);

    ImageConverter converter;
    ASSERT_TRUE(converter.setProfile(monitor));
    EXPECT_EQ(converter.highlight(), 0.f);
    const auto image = loadImage(jpeg);
    const auto bitmap = BitmapImageRgb32::fromImage(
        *image, *converter.current(), BitmapImageRgb32::k_order_rgb, qel::dummy_task_controller);
    compareWithOracle(*bitmap, expected, GetParam());

    const QString shots = QStringLiteral(NVT_SCREENSHOT_DIR);
    QDir().mkpath(shots);
    const QString stem = shots + "/reagan_" + QFileInfo(monitor).baseName();
    EXPECT_TRUE(toQImage(*bitmap).save(stem + "_ours.png"));
    EXPECT_TRUE(toQImage(expected).save(stem + "_tificc.png"));
}

INSTANTIATE_TEST_SUITE_P(Monitors, DisplayConversion,
    ::testing::Values("colord-sRGB.icc", "colord-AdobeRGB1998.icc", "colord-ibm-t61.icc"), [](const auto& info) {
        std::string name = info.param;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

// The same photograph as a 16-bit TIFF with the Adobe RGB profile embedded, through the
// measured laptop profile:
//   pnmdepth 65535 r.ppm > r16.ppm; pnmtotiff r16.ppm > r16.tif
//   exiftool "-ICC_Profile<=in.icc" r16.tif; tificc -c0 -t0 -w8 -o<monitor> r16.tif out.tif
TEST_F(DisplayConversion16, ASixteenBitTiffThroughAMeasuredDisplayProfileAgreesWithTificc)
{
    const QString jpeg = dataPath("jpeg/Reagan.jpg");
    const QString monitor = dataPath("icc/colord-ibm-t61.icc");
    const QString ppm = dir_.filePath("r.ppm"), icc = dir_.filePath("in.icc"), ppm16 = dir_.filePath("r16.ppm");
    const QString tif = dir_.filePath("r16.tif"), outTif = dir_.filePath("out.tif"), outPpm = dir_.filePath("out.ppm");
    ASSERT_TRUE(shell("djpeg", "djpeg -ppm -outfile " + q(ppm) + " " + q(jpeg)));
    ASSERT_TRUE(shell("exiftool", "exiftool -b -ICC_Profile " + q(jpeg) + " > " + q(icc)));
    ASSERT_TRUE(shell("pnmdepth", "pnmdepth 65535 " + q(ppm) + " > " + q(ppm16) + " 2>/dev/null"));
    ASSERT_TRUE(shell("pnmtotiff", "pnmtotiff " + q(ppm16) + " > " + q(tif) + " 2>/dev/null"));
    ASSERT_TRUE(
        shell("exiftool", "exiftool -q -overwrite_original '-ICC_Profile<=" + icc.toStdString() + "' " + q(tif)));
    ASSERT_TRUE(shell("tificc", "tificc -c0 -t0 -w8 -o" + q(monitor) + " " + q(tif) + " " + q(outTif)));
    ASSERT_TRUE(shell("tifftopnm", "tifftopnm " + q(outTif) + " > " + q(outPpm) + " 2>/dev/null"));
    const Rgb8 expected = readPpm(outPpm);

    ImageConverter converter;
    ASSERT_TRUE(converter.setProfile(monitor));
    const auto image = loadImage(tif);
    const auto bitmap = BitmapImageRgb32::fromImage(
        *image, *converter.current(), BitmapImageRgb32::k_order_rgb, qel::dummy_task_controller);
    compareWithOracle(*bitmap, expected, "16-bit TIFF");

    const QString shots = QStringLiteral(NVT_SCREENSHOT_DIR);
    QDir().mkpath(shots);
    EXPECT_TRUE(toQImage(*bitmap).save(shots + "/reagan16_colord-ibm-t61_ours.png"));
    EXPECT_TRUE(toQImage(expected).save(shots + "/reagan16_colord-ibm-t61_tificc.png"));
}

} // namespace
