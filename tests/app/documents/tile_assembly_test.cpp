// What the photographer sees after moving a slider: the display bitmap put together from tiles
// rendered on the workers must be the picture a single render of the whole image gives. Both are
// saved beside each other (with their difference) for a person to look at.

#include "document_fixture.h"

#include "display/bitmap_image_rgb32.h"
#include "documents/image_context.h"
#include "documents/tile_manager.h"

#include "io/front_end.h"
#include "transform/interactive/interactive_transformation.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>

#include <fstream>

namespace {

using namespace document_fixture;

QImage toImage(const BitmapImageRgb32& bitmap)
{
    // Pixel order 0 is R, G, B and a spare byte.
    return QImage(BitmapImageRgb32::getData(&bitmap), bitmap.width(), bitmap.height(), bitmap.width() * 4,
        QImage::Format_RGBX8888)
        .copy();
}

TEST(TileAssembly, TilesAfterASliderChangeEqualOneRenderOfTheWholeImage)
{
    startDisplay();
    HistoricImage::setScreenSizeForTests(QSize(500, 250));
    // A real HDR interior with bright windows (1024 × 512, exrheader), reduced to 1000 × 500 and cut
    // into 256-pixel tiles: 4 × 2, the last column and the last row partial.
    std::ifstream in(nvt_app_test::dataPath("hdr/real-interior.exr").toStdString(), std::ios::binary);
    ASSERT_TRUE(in);
    const std::unique_ptr<HistoricImage> hdr = HistoricImage::adopt(
        qel::io::load_internal_image(qel::dummy_task_controller, {}, in), qel::dummy_task_controller, 0);
    std::unique_ptr<HistoricImage> full = hdr->create_scaled(1000, 500);
    auto* source = new CurrentImageEx;
    source->set_image(IMAGE_SCREEN_SIZE, full->create_screen_image().release());
    source->set_image(IMAGE_NAVIGATOR, full->create_navigator_image().release());
    source->set_image(IMAGE_FULL_SIZE, full.release());
    HistoricImage::setScreenSizeForTests({});

    ImageContextPointer doc = ImageContext::create(source, 256);
    ASSERT_TRUE(doc->getErrorMessage().isEmpty());
    TileManager* tiles = doc->getTileManager();
    ASSERT_EQ(tiles->columns(), 4);
    ASSERT_EQ(tiles->rows(), 2);
    ASSERT_EQ(tiles->tiles().back().rect(), QRect(QPoint(768, 256), QPoint(999, 499)));
    doc->getTransformation()->prepareFullsize(qel::dummy_task_controller);
    tiles->slotSetViewMode(false);
    tiles->slotSetVisibleArea(QRect(300, 300, 100, 100));

    // The slider change: brighter, more contrast, warmer, lifted shadows.
    qel::_config_params params;
    params.set_float("exposure", 0.8f);
    params.set_int("contrast", 35);
    params.set_int("shadows", 25);
    params.set_int("highlights", -20);
    params.set_int("warmth", 40);
    params.set_int("saturation", 20);
    doc->getTransformation()->setParameters(params);
    tiles->slotParametersChanged();
    ASSERT_TRUE(waitFor([&] { return tiles->allFinished() && tiles->screenJob().displayedVersion.load() == 0; }));
    tiles->slotStopProcessing();

    // The one-shot render of the same parameters from the untouched source.
    const HistoricImagePointer sourceFull = doc->getSourceImage()->get_image(IMAGE_FULL_SIZE);
    auto whole = HistoricImage::get_image(sourceFull.data())->clone();
    doc->getTransformation()->apply(*whole, qel::_config_params(), qel::dummy_task_controller);
    const auto reference = BitmapImageRgb32::fromImage(*whole, 0, qel::dummy_task_controller);

    const BitmapImageRgb32* assembled
        = HistoricImage::get_rgb_image(doc->getProcessedImage()->get_image(IMAGE_FULL_SIZE).data());
    ASSERT_NE(assembled, nullptr);
    const QImage tiled = toImage(*assembled);
    const QImage single = toImage(*reference);
    const QImage before = toImage(*HistoricImage::get_rgb_image(sourceFull.data()));
    ASSERT_EQ(tiled.size(), single.size());

    int differing = 0;
    QImage diff(tiled.size(), QImage::Format_RGB32);
    for (int y = 0; y < tiled.height(); ++y) {
        for (int x = 0; x < tiled.width(); ++x) {
            const bool same = tiled.pixel(x, y) == single.pixel(x, y);
            differing += same ? 0 : 1;
            diff.setPixel(x, y, same ? qRgb(0, 0, 0) : qRgb(255, 0, 255));
        }
    }
    EXPECT_EQ(differing, 0);
    EXPECT_NE(tiled, before) << "the slider change did not reach the display";

    // Before, tiles, single render, difference: side by side with the tile grid drawn on a copy.
    const int w = tiled.width();
    const int h = tiled.height();
    QImage sheet(w * 2 + 10, h * 2 + 10, QImage::Format_RGB32);
    sheet.fill(qRgb(40, 40, 40));
    QPainter painter(&sheet);
    painter.drawImage(0, 0, before);
    painter.drawImage(w + 10, 0, tiled);
    painter.drawImage(0, h + 10, single);
    painter.drawImage(w + 10, h + 10, diff);
    painter.setPen(QColor(255, 255, 255, 90));
    for (const Tile& t : tiles->tiles())
        painter.drawRect(t.rect().translated(w + 10, 0));
    painter.end();
    const QString dir = QStringLiteral(NVT_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(tiled.save(dir + QStringLiteral("/tiles_after_change.png")));
    EXPECT_TRUE(single.save(dir + QStringLiteral("/single_render.png")));
    EXPECT_TRUE(sheet.save(dir + QStringLiteral("/tiles_vs_single.png")));
}

} // namespace
