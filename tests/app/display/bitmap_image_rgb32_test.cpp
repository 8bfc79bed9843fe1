// The display bitmap: how converted samples become bytes, pixel order, clipping marks, and
// its swap record in a private temporary file.

#include "display/bitmap_image_rgb32.h"
#include "display/image_converter.h"

#include "base/nvt_core_lib.h"
#include "color/colorspace.h"
#include "image/bitmap_image.h"
#include "image/internal_image.h"
#include "platform/temp_file.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"
#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

using Bitmap = BitmapImageRgb32;

// The pixels are filled with 0x55, so a byte that a later call failed to write stays visible; a
// fourth byte read as 0 was really written.
std::unique_ptr<Bitmap> blank(int width, int height, int order)
{
    auto bitmap = Bitmap::create(width, height, *qel::color::_colorspace_sRGB::create(true), order);
    std::memset(Bitmap::getData(bitmap.get()), 0x55, static_cast<std::size_t>(width) * height * 4);
    return bitmap;
}

// Copies the whole buffer as width × height × 4 bytes, with no padding between rows. After
// releasePixels the width is 0, so the result would be empty.
std::vector<unsigned char> bytesOf(const Bitmap& bitmap)
{
    const unsigned char* data = Bitmap::getData(&bitmap);
    return { data, data + static_cast<std::size_t>(bitmap.width()) * bitmap.height() * 4 };
}

// A gradient working image: b from -8 to +1 across, chroma varying down.
std::unique_ptr<qel::image::_internal_image> gradient(int width, int height)
{
    // The three planes are indexed alike, row after row, with one float per pixel.
    auto image = std::make_unique<qel::image::_internal_image>(width, height, 0.01f);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * width + x;
            // The division is by width, not width - 1, so +1 is approached but not reached: for
            // width 4 the row is -8, -5.75, -3.5, -1.25.
            image->chnb().data()[i] = -8.f + 9.f * x / width;
            // The two chroma planes mirror each other. The first row has -0.1 here and +0.1 in
            // chnf, and a one-row image has only that pair.
            image->chne().data()[i] = 0.2f * y / height - 0.1f;
            image->chnf().data()[i] = 0.1f - 0.2f * y / height;
        }
    return image;
}

class DisplayBitmap : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests take the image converter from the core's single instance, so the core has to
        // run first. Clearing the settings keeps one test's values out of the next.
        nvt_app_test::startCore();
        nvt_app_test::clearSettings();
    }
};

TEST_F(DisplayBitmap, SamplesBecomeRoundedClampedBytesInEitherPixelOrder)
{
    // The expected bytes are named by colour, not by position in memory; the comparison below
    // swaps them for the bgr order.
    struct Case {
        float r, g, b;
        unsigned char R, G, B;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each byte is the sample times 255, rounded: 0.5 gives 127.5 and so 128, 0.002 gives 0.51 and
    // so 1, 0.998 gives 254.49 and so 254, 0.25 gives 63.75 and so 64.
    const Case cases[] = {
        { 1.2f, -0.1f, 0.5f, 255, 0, 128 }, // the worked values: clamp above and below, half up
        { 1.0f, 0.f, 0.00196f, 255, 0, 0 }, // 0.49998 rounds down
        { 0.002f, 0.998f, 0.25f, 1, 254, 64 },
        { nan, 0.5f, nan, 0, 128, 0 }, // NaN is black, never an undefined conversion
        { inf, -inf, -0.f, 255, 0, 0 },
    };
    // The cases repeat along rows of 7 and 15 pixels: each case is met both in a block of
    // four pixels and among the pixels left over after the last block.
    for (auto [order, pixels] : { std::pair { Bitmap::k_order_rgb, std::size_t { 7 } }, { Bitmap::k_order_rgb, 15 },
             { Bitmap::k_order_bgr, 7 }, { Bitmap::k_order_bgr, 15 } }) {
        auto bitmap = blank(static_cast<int>(pixels), 1, order);
        qel::_buffer<float> row(3 * static_cast<int>(pixels));
        for (std::size_t i = 0; i < pixels; ++i) {
            // Samples enter as r, g, b whatever the bitmap's order. With five cases, a row of 7
            // leaves cases 4, 0 and 1 after its one block, and a row of 15 leaves cases 2, 3 and 4
            // after its three, so the two lengths together cover every case in both places.
            row.data()[3 * i] = cases[i % std::size(cases)].r;
            row.data()[3 * i + 1] = cases[i % std::size(cases)].g;
            row.data()[3 * i + 2] = cases[i % std::size(cases)].b;
        }
        bitmap->write_scan(0, 0, static_cast<int>(pixels), row);
        const unsigned char* data = Bitmap::getData(bitmap.get());
        for (std::size_t j = 0; j < pixels; ++j) {
            const std::size_t i = j % std::size(cases);
            const unsigned char* px = data + 4 * j;
            const unsigned char want[4]
                = { order == 0 ? cases[i].R : cases[i].B, cases[i].G, order == 0 ? cases[i].B : cases[i].R, 0 };
            EXPECT_EQ(std::vector<unsigned char>(px, px + 4), std::vector<unsigned char>(want, want + 4))
                << "order " << order << " pixel " << j;
            unsigned char r = 1, g = 1, b = 1;
            // getPixel answers by colour, so the expected values here do not depend on the order.
            bitmap->getPixel(static_cast<int>(j), 0, r, g, b);
            EXPECT_EQ(r, cases[i].R);
            EXPECT_EQ(g, cases[i].G);
            EXPECT_EQ(b, cases[i].B);
        }
    }
}

TEST_F(DisplayBitmap, PixelsOutsideTheBitmapLeaveTheOutputsAlone)
{
    auto bitmap = blank(3, 2, Bitmap::k_order_rgb);
    // In a 3 by 2 bitmap, x = 3 and y = 2 are the first positions past the edge. Taken as a plain
    // offset, (3, 0) would land on the first pixel of row 1, so each coordinate needs its own
    // check.
    for (auto [x, y] : { std::pair { -1, 0 }, { 3, 0 }, { 0, 2 }, { 0, -1 }, { std::numeric_limits<int>::min(), 1 } }) {
        // Three different start values show a swap of the outputs as well as a write to them.
        unsigned char r = 7, g = 8, b = 9;
        bitmap->getPixel(x, y, r, g, b);
        EXPECT_EQ(r, 7);
        EXPECT_EQ(g, 8);
        EXPECT_EQ(b, 9);
    }
    // The static accessors accept a null bitmap and answer null or 0; the cast gives the null
    // pointer its type.
    EXPECT_EQ(Bitmap::getData(static_cast<Bitmap*>(nullptr)), nullptr);
    EXPECT_EQ(Bitmap::getWidth(nullptr), 0);
    EXPECT_EQ(Bitmap::getHeight(nullptr), 0);
}

TEST_F(DisplayBitmap, RgbDataIsPlacedInTheBitmapsOrder)
{
    auto source = std::make_unique<qel::image::_bitmap_image_uint8>(
        std::make_unique<qel::image::_bitmap_image_meta>(2, 1, qel::color::_colorspace_sRGB::create(true)));
    const unsigned char rgb[6] = { 1, 2, 3, 4, 5, 6 };
    // The source has three bytes per pixel and the bitmap four, so setRgbData has to widen each
    // pixel and put 0 in the added byte.
    std::memcpy(source->data(), rgb, 6);
    for (int order : { 0, 1 }) {
        auto bitmap = blank(2, 1, order);
        bitmap->setRgbData(*source);
        const std::vector<unsigned char> want = order == 0 ? std::vector<unsigned char> { 1, 2, 3, 0, 4, 5, 6, 0 }
                                                           : std::vector<unsigned char> { 3, 2, 1, 0, 6, 5, 4, 0 };
        EXPECT_EQ(bytesOf(*bitmap), want);
    }
    // A source of another size is refused with a logic error; it is neither cropped nor stretched.
    auto wrongSize = blank(3, 1, 0);
    EXPECT_THROW(wrongSize->setRgbData(*source), qel::_nvterror_logic);
}

TEST_F(DisplayBitmap, NanSamplesOfAWorkingImageGiveADefinedColour)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto image = gradient(4, 1);
    // Pixels 1 to 3 each get a NaN in a different plane, while pixel 0 stays clean.
    image->chnb().data()[1] = nan;
    image->chne().data()[2] = nan;
    image->chnf().data()[3] = nan;
    const auto transform = NVTCoreLib::instance()->imageConverter()->current();
    // Converting NaN to an integer is undefined in C++ and could differ from run to run. Two
    // conversions of the same image must therefore agree, though the test does not fix which
    // colour comes out.
    const auto first = Bitmap::fromImage(*image, *transform, 0, qel::dummy_task_controller);
    const auto second = Bitmap::fromImage(*image, *transform, 0, qel::dummy_task_controller);
    EXPECT_EQ(bytesOf(*first), bytesOf(*second));
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(Bitmap::getData(first.get())[4 * x + 3], 0) << x;
}

TEST_F(DisplayBitmap, ClippingMarksTooDarkBlueAndTooBrightRedInTheRegionOnly)
{
    // With display value v the light threshold is -ln2·v and the dark one 8 ln2 below it.
    struct Case {
        float highlight;
        float plane;
        int mark; // 0 none, 1 dark (blue), 2 light (red)
    };
    // Raising the display value to 1 moves both thresholds down by ln2 = 0.693. A plane value of
    // -0.5 is then too bright, although at 0 it would lie between the thresholds and keep its
    // colour.
    const Case cases[] = {
        { 0.f, -6.f, 1 }, // below -8 ln2 = -5.545
        { 0.f, 0.1f, 2 },
        { 0.f, 0.f, 0 }, // exactly the threshold keeps its colour
        { 0.f, -5.5f, 0 },
        { 1.f, -0.5f, 2 }, // above -ln2
        { 1.f, -6.3f, 1 }, // below -9 ln2 = -6.238
        { 1.f, -1.f, 0 },
    };
    auto* converter = NVTCoreLib::instance()->imageConverter();
    for (const Case& c : cases) {
        qel::image::_internal_image image(3, 1, 0.01f);
        std::fill(image.chnb().data(), image.chnb().data() + 3, c.plane);
        converter->setHighlight(c.highlight); // the region is converted through the current transform
        // Without a transform argument the converter's current one is used, so the highlight has
        // to be set before this call.
        auto bitmap = Bitmap::fromImage(image, 0, qel::dummy_task_controller);
        ASSERT_EQ(bitmap->getDisplayValue(), c.highlight);
        // Taken before clipping is switched on, as the unmarked reference for all three columns.
        const std::vector<unsigned char> converted = bytesOf(*bitmap);
        bitmap->setClipping(true, true);
        qel::_config_params region;
        // The left edge is included and the right one is not, so 1 to 2 covers column 1 alone,
        // which is bytes 4 to 7 of the row.
        region.set_int("left", 1);
        region.set_int("right", 2);
        bitmap->updateRegion(image, region, qel::dummy_task_controller);
        const std::vector<unsigned char> after = bytesOf(*bitmap);
        // Columns 0 and 2 are outside the region.
        EXPECT_TRUE(std::equal(after.begin(), after.begin() + 4, converted.begin()));
        EXPECT_TRUE(std::equal(after.begin() + 8, after.end(), converted.begin() + 8));
        const std::vector<unsigned char> middle(after.begin() + 4, after.begin() + 8);
        if (c.mark == 1)
            EXPECT_EQ(middle, (std::vector<unsigned char> { 0, 0, 255, 0 })) << c.plane;
        else if (c.mark == 2)
            EXPECT_EQ(middle, (std::vector<unsigned char> { 255, 0, 0, 0 })) << c.plane;
        else
            EXPECT_EQ(middle, std::vector<unsigned char>(converted.begin() + 4, converted.begin() + 8)) << c.plane;
    }
    // The converter is shared through the core instance, so the highlight is put back for whatever
    // runs next.
    converter->setHighlight(0.f);
}

TEST_F(DisplayBitmap, StoreAndRestoreBringBackTheSameBytesThroughAPrivateFile)
{
    const auto image = gradient(37, 11);
    auto bitmap = Bitmap::fromImage(
        *image, *NVTCoreLib::instance()->imageConverter()->transformAt(0.75f), 0, qel::dummy_task_controller);
    const std::vector<unsigned char> before = bytesOf(*bitmap);

    bitmap->restore(); // never stored: nothing happens
    EXPECT_FALSE(bitmap->isStored());
    EXPECT_EQ(bytesOf(*bitmap), before);

    bitmap->store();
    EXPECT_TRUE(bitmap->isStored());
    // Storing writes the record but leaves the pixels in memory; this separate call drops them,
    // and must come after the store or nothing could bring them back.
    bitmap->releasePixels();
    EXPECT_EQ(bitmap->width(), 0);
    EXPECT_EQ(Bitmap::getData(bitmap.get()), nullptr);

    // The record: width, height, display value, then the pixels, native order.
    QFile file(bitmap->fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray record = file.readAll();
    ASSERT_EQ(record.size(), 12 + 37 * 11 * 4);
    std::int32_t w = 0, h = 0;
    float v = 0;
    // Copying the bytes out avoids reading an integer or float through a pointer that may not be
    // aligned for it.
    std::memcpy(&w, record.data(), 4);
    std::memcpy(&h, record.data() + 4, 4);
    std::memcpy(&v, record.data() + 8, 4);
    EXPECT_EQ(w, 37);
    EXPECT_EQ(h, 11);
    EXPECT_EQ(v, 0.75f);
    EXPECT_EQ(0, std::memcmp(record.data() + 12, before.data(), before.size()));
    // Private: in this user's swap folder, readable by the owner only.
    EXPECT_EQ(
        QFileInfo(bitmap->fileName()).absolutePath().toStdString(), nvt::platform::private_temp_folder().string());
    EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);

    // The size was 0 after the release, so the restore has to bring back the dimensions along with
    // the pixels. It also ends the stored state.
    bitmap->restore();
    EXPECT_FALSE(bitmap->isStored());
    EXPECT_EQ(bitmap->width(), 37);
    EXPECT_EQ(bitmap->height(), 11);
    EXPECT_EQ(bitmap->getDisplayValue(), 0.75f);
    EXPECT_EQ(bytesOf(*bitmap), before);
}

TEST_F(DisplayBitmap, ADamagedSwapFileFailsTheRestoreAndKeepsTheBitmapStored)
{
    auto bitmap = blank(8, 8, 0);
    bitmap->store();
    bitmap->releasePixels();
    // The full record is 12 + 8 × 8 × 4 = 268 bytes. Cutting it to 112 keeps the header whole and
    // leaves 100 of the 256 pixel bytes, so the failure comes from the pixels.
    ASSERT_TRUE(QFile::resize(bitmap->fileName(), 12 + 100));
    try {
        bitmap->restore();
        FAIL() << "restore of a truncated record succeeded";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Can't read temporary file");
    }
    // A failed restore must not leave a half-filled buffer behind: the bitmap still counts as
    // stored and has no pixels.
    EXPECT_TRUE(bitmap->isStored());
    EXPECT_EQ(Bitmap::getData(bitmap.get()), nullptr);

    // A record whose size fields ask for far more than the file holds allocates nothing.
    auto other = blank(2, 2, 0);
    other->store();
    {
        // The inner scope closes the file, which flushes the changed header before restore reads
        // it. ReadWrite does not truncate, so the rest of the 28-byte record stays.
        QFile file(other->fileName());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // These overwrite the width and height fields and claim 2^20 × 2^20 × 4 bytes, or 4 TiB.
        const std::int32_t huge[2] = { 1 << 20, 1 << 20 };
        ASSERT_EQ(file.write(reinterpret_cast<const char*>(huge), 8), 8);
    }
    EXPECT_THROW(other->restore(), std::runtime_error);
    EXPECT_TRUE(other->isStored());
}

TEST_F(DisplayBitmap, ACopyHasItsOwnFileAndPixelsAndStartsInMemory)
{
    // The gradient is a temporary that dies at the end of this statement, so the bitmap may not
    // refer to it later.
    auto bitmap = Bitmap::fromImage(
        *gradient(5, 4), *NVTCoreLib::instance()->imageConverter()->transformAt(0.5f), 1, qel::dummy_task_controller);
    // Dark on and light off would reveal a copy that mixed up the two flags.
    bitmap->setClipping(true, false);
    const std::vector<unsigned char> before = bytesOf(*bitmap);
    bitmap->store();

    const Bitmap copy(*bitmap); // of a stored bitmap whose pixels are still there
    EXPECT_FALSE(copy.isStored());
    // With a shared file name, storing or restoring one bitmap would disturb the other's record.
    // The copy has its name even before it is stored.
    EXPECT_NE(copy.fileName(), bitmap->fileName());
    EXPECT_FALSE(copy.fileName().isEmpty());
    EXPECT_EQ(bytesOf(copy), before);
    EXPECT_NE(Bitmap::getData(&copy), Bitmap::getData(bitmap.get()));
    EXPECT_EQ(copy.getPixelOrder(), 1);
    EXPECT_EQ(copy.getDisplayValue(), 0.5f);
    EXPECT_TRUE(copy.darkClipping());
    EXPECT_FALSE(copy.lightClipping());
    ASSERT_NE(copy.getColorSpace(), nullptr);
    EXPECT_TRUE(*copy.getColorSpace() == *bitmap->getColorSpace());

    bitmap->releasePixels(); // a copy of a parked bitmap reads the pixels from its file
    // The source reports width 0 by now, so the copy's size must come from the record too. Reading
    // the file this way leaves the source stored.
    const Bitmap parked(*bitmap);
    EXPECT_EQ(bytesOf(parked), before);
    EXPECT_EQ(parked.width(), 5);
    EXPECT_TRUE(bitmap->isStored());
}

TEST_F(DisplayBitmap, RunningOutOfMemoryIsTheApplicationsMessage)
{
    try {
        // The byte count is 2^42, and 2^20 × 2^20 already overflows 32 bits, so the size has to be
        // computed in a wider type for the allocation to fail as it should.
        Bitmap::create(1 << 20, 1 << 20, *qel::color::_colorspace_sRGB::create(true), 0);
        FAIL() << "a 4 TiB bitmap was made";
    } catch (const qel::_nvterror& error) {
        EXPECT_NE(std::string(error.what()).find(k_out_of_memory_text), std::string::npos) << error.what();
    }
}

} // namespace
