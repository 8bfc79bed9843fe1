// Clipboard pictures: a copy is rendered at highlight 0 into B, G, R, 0 pixels without touching
// the display setting of the documents on screen; a paste reads a picture of any format, and
// never reads past the end of its rows.

#include "display/historic_image.h"
#include "display/image_converter.h"
#include "display/system_profile_source.h"
#include "documents/bitmap_clibpoard.h"
#include "documents/clipboard_task.h"

#include "base/nvt_core_lib.h"
#include "color/colorspace.h"
#include "image/bitmap_image.h"
#include "image/internal_image.h"
#include "runtime/buffer.h"
#include "runtime/task_controller.h"
#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cmath>
#include <stdexcept>

namespace {

using nvt_app_test::dataPath;

// The display publishes the sRGB profile of colord, so a paste reads pictures as sRGB.
class SrgbDisplay : public SystemProfileSource {
public:
    QByteArray displayProfile() const override
    {
        QFile file(dataPath("icc/colord-sRGB.icc"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QStringList colorFolders() const override { return {}; }
};

// A picture with a ramp in each channel and a few flat patches.
QImage picture()
{
    QImage image(64, 16, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 4, 255 - x * 4, (y * 16) % 256));
    return image;
}

class Clipboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        nvt_app_test::startCore();
        nvt_app_test::clearSettings();
        ImageConverter::setSystemProfileSource(std::make_shared<SrgbDisplay>());
        converter_ = NVTCoreLib::instance()->imageConverter();
        ASSERT_TRUE(converter_->setProfile(dataPath("icc/colord-sRGB.icc")));
        converter_->setHighlight(0.f);
        converter_->resetRange();
    }
    void TearDown() override
    {
        converter_->setHighlight(0.f);
        ImageConverter::setSystemProfileSource(nullptr);
    }

    std::unique_ptr<HistoricImage> paste(const QImage& image)
    {
        clipboardTask task;
        task.setMode(clipboardTask::MODE_PASTE);
        task.setQImage(image);
        task.run();
        EXPECT_FALSE(task.hasError()) << task.getErrorMessage().toStdString();
        return task.takeImage();
    }

    ImageConverter* converter_ = nullptr;
};

TEST_F(Clipboard, RowsReadAsRgbAndStayInsideThePicture)
{
    QImage image(4, 2, QImage::Format_ARGB32);
    image.fill(qRgba(30, 20, 10, 255)); // bytes 10, 20, 30, 255 in memory
    const BitmapClibpoard source(
        std::make_unique<qel::image::_bitmap_image_meta>(4, 2, qel::color::_colorspace_sRGB::create(true)), image);
    qel::_buffer<float> row(12);
    source.read_scan(1, 1, 3, row);
    EXPECT_EQ(row.data()[0], 30.f * 0.003921569f);
    EXPECT_EQ(row.data()[1], 20.f * 0.003921569f);
    EXPECT_EQ(row.data()[2], 10.f * 0.003921569f);
    EXPECT_FALSE(source.is_hdr());

    struct Case {
        int y, x, n;
        bool fits;
    };
    const Case cases[] = {
        { 0, 0, 4, true },
        { 1, 4, 0, true }, // x = width with n = 0 delivers nothing
        { 2, 0, 1, false },
        { -1, 0, 1, false },
        { 0, 5, 0, false },
        { 0, -1, 1, false },
        { 0, 1, 4, false }, // x + n past the end of the row
        { 0, 0, -1, false },
    };
    for (const Case& c : cases) {
        if (c.fits) {
            EXPECT_NO_THROW(source.read_scan(c.y, c.x, c.n, row)) << c.y << " " << c.x << " " << c.n;
            continue;
        }
        try {
            source.read_scan(c.y, c.x, c.n, row);
            ADD_FAILURE() << "read " << c.y << " " << c.x << " " << c.n;
        } catch (const std::out_of_range& error) {
            EXPECT_STREQ(error.what(), "in BitmapClibpoard::read_scan");
        }
    }
}

TEST_F(Clipboard, PicturesOfEveryFormatPasteAlike)
{
    // A grey picture stays the same picture in every format a clipboard may hold.
    QImage grey(37, 9, QImage::Format_Grayscale8);
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x)
            grey.scanLine(y)[x] = static_cast<uchar>(x * 7);
    const auto reference = paste(grey.convertToFormat(QImage::Format_RGB32));
    ASSERT_NE(reference, nullptr);
    const qel::image::_internal_image* expected = HistoricImage::get_image(reference.get());
    const QImage::Format formats[] = { QImage::Format_Grayscale8, QImage::Format_RGB888, QImage::Format_Indexed8,
        QImage::Format_ARGB32, QImage::Format_RGBX8888, QImage::Format_RGBA64 };
    for (QImage::Format format : formats) {
        const QImage converted = grey.convertToFormat(format);
        ASSERT_EQ(converted.format(), format);
        const auto state = paste(converted);
        ASSERT_NE(state, nullptr) << format;
        const qel::image::_internal_image* image = HistoricImage::get_image(state.get());
        ASSERT_EQ(image->get_width(), 37);
        ASSERT_EQ(image->get_height(), 9);
        for (int i = 1; i < 37 * 9; ++i)
            ASSERT_NEAR(image->chnb().data()[i], expected->chnb().data()[i], 1e-6f) << format << " " << i;
    }

    clipboardTask empty;
    empty.setMode(clipboardTask::MODE_PASTE);
    empty.run();
    EXPECT_TRUE(empty.hasError());
    EXPECT_EQ(empty.getImage(), nullptr);
}

TEST_F(Clipboard, ACopyIsMadeAtHighlightZeroAndLeavesTheDisplaySettingAlone)
{
    const QImage original = picture();
    const auto state = paste(original);
    ASSERT_NE(state, nullptr);

    converter_->setHighlight(2.5f); // what the user looks at
    clipboardTask task;
    task.setMode(clipboardTask::MODE_COPY);
    task.setImage(state.get());
    task.run();
    ASSERT_FALSE(task.hasError()) << task.getErrorMessage().toStdString();
    EXPECT_EQ(converter_->highlight(), 2.5f);

    const QImage copy = task.getQImage();
    ASSERT_EQ(copy.format(), QImage::Format_RGB32);
    ASSERT_EQ(copy.size(), original.size());
    // sRGB in, sRGB monitor out at highlight 0: the picture comes back as it went in, within
    // the rounding of two 8-bit conversions, in bytes B, G, R, 0.
    int worst = 0;
    for (int y = 0; y < copy.height(); ++y) {
        const uchar* got = copy.constScanLine(y);
        const uchar* want = original.constScanLine(y);
        for (int x = 0; x < copy.width(); ++x) {
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(int(got[4 * x + c]) - int(want[4 * x + c])));
            ASSERT_EQ(got[4 * x + 3], 0) << x << "," << y;
        }
    }
    EXPECT_LE(worst, 2);

    // The picture owns its pixels: it outlives the task and the state.
    const QImage kept = task.getQImage();
    const QRgb corner = kept.pixel(63, 15);
    clipboardTask nothing; // mode 0: nothing, and no error
    nothing.run();
    EXPECT_FALSE(nothing.hasError());
    EXPECT_TRUE(nothing.getQImage().isNull());
    EXPECT_EQ(kept.pixel(63, 15), corner);

    clipboardTask noState;
    noState.setMode(clipboardTask::MODE_COPY);
    noState.run();
    EXPECT_TRUE(noState.hasError());
}

} // namespace
