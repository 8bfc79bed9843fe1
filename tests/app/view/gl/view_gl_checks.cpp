// The OpenGL views on a real X server (Xvfb) with Mesa's software renderer, looked at from
// outside: the screen is read back with ImageMagick's import and compared with compare. Run
// through tools/view_gl_run.sh. The screens are kept in build/screenshots/view.

#include "view/hdr_animation.h"
#include "view/scene.h"
#include "view/view_fixtures.h"
#include "view/visual_navigator.h"

#include "base/nvt_core_lib.h"
#include "display/historic_image.h"
#include "display/image_converter.h"
#include "image/internal_image.h"
#include "runtime/task_controller.h"
#include "support/app_test_support.h"
#include "support/gl_libraries.h"
#include "support/oracle_tool.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <set>
#include <string>

namespace {

const QString k_dir = QStringLiteral(NVT_SCREENSHOT_DIR);
const QRgb k_background = qRgb(48, 48, 48);

QString shotPath(const QString& name)
{
    QDir().mkpath(k_dir);
    return k_dir + "/" + name;
}

// Lets the window system show the last frame.
void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(60);
    }
}

// Reads the screen rectangle with ImageMagick's import into a PNG.
QImage grabScreen(const QRect& rect, const QString& path)
{
    settle();
    const QString root = path + ".root.png";
    int status = -1;
    nvt_test::run_tool("import", "-window root '" + root.toStdString() + "'", &status);
    EXPECT_EQ(status, 0);
    const std::string crop = std::to_string(rect.width()) + "x" + std::to_string(rect.height()) + "+"
        + std::to_string(rect.x()) + "+" + std::to_string(rect.y());
    nvt_test::run_tool(
        "convert", "'" + root.toStdString() + "' -crop " + crop + " +repage '" + path.toStdString() + "'", &status);
    EXPECT_EQ(status, 0);
    QFile::remove(root);
    return QImage(path);
}

// ImageMagick's count of differing pixels ("compare -metric AE"); -1 when it gives none.
long differingPixels(const QString& a, const QString& b)
{
    int status = -1;
    const std::string out = nvt_test::run_tool(
        "compare", "-metric AE '" + a.toStdString() + "' '" + b.toStdString() + "' null:", &status);
    try {
        return std::stol(out);
    } catch (...) {
        ADD_FAILURE() << "compare said: " << out;
        return -1;
    }
}

QRect onScreen(const QWidget& widget, const QRect& local)
{
    return QRect(widget.mapToGlobal(local.topLeft()), local.size());
}

class GlView : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run through tools/view_gl_run.sh";
        host_.setWindowFlag(Qt::FramelessWindowHint);
        host_.setGeometry(0, 0, 1100, 700);
        scene_ = new Scene(&host_);
        host_.setScene(scene_);
        host_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host_));
        settle();
        ASSERT_NE(scene_->gl(), nullptr) << "no OpenGL 2.1 context";
    }

    // The image's rectangle on the screen at the current scale and scroll.
    QRect imageOnScreen(const QSize& size) const
    {
        const QPoint start = view_geometry::imageStart(scene_->geometryState());
        return onScreen(*scene_, QRect(start, size * scene_->scale()));
    }

    SceneWidget host_;
    Scene* scene_ = nullptr;
};

TEST_F(GlView, TexturesOfAnOddSizedBitmap)
{
    const auto bitmap = view_test::gradient(1025, 600);
    EXPECT_EQ(scene_->getTileSize(), 512) << "max texture size " << scene_->maxTextureSize();
    scene_->slotSetImage(bitmap.get());
    const VisualImage& grid = scene_->visualImage();
    ASSERT_EQ(grid.textures().size(), 6u);
    std::set<unsigned int> names;
    for (const Texture& t : grid.textures())
        names.insert(t.name);
    EXPECT_EQ(names.size(), 6u);
    EXPECT_EQ(names.count(0u), 0u);
    // 512 × 512 twice and 1 × 512 fill their textures; the 88-high row needs a sub-image.
    EXPECT_EQ(grid.fullUploads(), 3);
    EXPECT_EQ(grid.subUploads(), 3);

    // The same size again uploads every texture into the same names.
    const auto again = view_test::gradient(1025, 600, 50);
    scene_->slotSetImage(again.get());
    std::set<unsigned int> namesAgain;
    for (const Texture& t : grid.textures())
        namesAgain.insert(t.name);
    EXPECT_EQ(namesAgain, names);
    EXPECT_EQ(grid.fullUploads() + grid.subUploads(), 12);

    // A rectangle uploads only the textures it touches.
    scene_->slotUpdateImageArea(again.get(), QRect(600, 100, 10, 10));
    EXPECT_EQ(grid.fullUploads() + grid.subUploads(), 13);
    scene_->slotUpdateImageArea(again.get(), QRect(500, 500, 20, 20));
    EXPECT_EQ(grid.fullUploads() + grid.subUploads(), 17);

    // A stand-in bitmap ignores rectangle updates.
    const auto small = view_test::gradient(300, 200);
    scene_->setImage(small.get(), 1200, 800);
    const int uploads = grid.fullUploads() + grid.subUploads();
    scene_->slotUpdateImageArea(small.get(), QRect(0, 0, 10, 10));
    EXPECT_EQ(grid.fullUploads() + grid.subUploads(), uploads);
    EXPECT_EQ(grid.textures().size(), 1u);
}

TEST_F(GlView, OneToOneShowsTheBitmapPixelForPixel)
{
    const auto bitmap = view_test::gradient(1025, 600);
    scene_->slotSetImage(bitmap.get());
    ASSERT_EQ(scene_->scale(), 1.f);
    const QString expected = shotPath("one_to_one_expected.png");
    ASSERT_TRUE(view_test::toImage(*bitmap).save(expected));
    const QString shown = shotPath("one_to_one.png");
    grabScreen(imageOnScreen(QSize(1025, 600)), shown);
    EXPECT_EQ(differingPixels(shown, expected), 0);

    // New pixels of the same size, then a changed rectangle, reach the screen.
    auto changed = view_test::gradient(1025, 600, 77);
    scene_->slotSetImage(changed.get());
    unsigned char* p = BitmapImageRgb32::getData(changed.get());
    for (int y = 300; y < 340; ++y)
        for (int x = 700; x < 760; ++x)
            p[(y * 1025 + x) * 4 + 0] = 255 - p[(y * 1025 + x) * 4 + 0];
    scene_->slotUpdateImageArea(changed.get(), QRect(700, 300, 60, 40));
    ASSERT_TRUE(view_test::toImage(*changed).save(expected));
    grabScreen(imageOnScreen(QSize(1025, 600)), shown);
    EXPECT_EQ(differingPixels(shown, expected), 0);
}

TEST_F(GlView, PixelsGivenBeforeTheFirstShowAppearWhenShown)
{
    SceneWidget host;
    host.setWindowFlag(Qt::FramelessWindowHint);
    host.setGeometry(0, 0, 700, 500);
    auto* scene = new Scene(&host);
    host.setScene(scene);
    const auto bitmap = view_test::gradient(600, 400, 33);
    scene->slotSetImage(bitmap.get()); // no context yet
    auto changed = view_test::gradient(600, 400, 33);
    unsigned char* p = BitmapImageRgb32::getData(changed.get());
    for (int i = 0; i < 600 * 40 * 4; ++i)
        p[i] = 255 - p[i];
    scene->slotUpdateImageArea(changed.get(), QRect(0, 0, 600, 40));
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    settle();
    ASSERT_NE(scene->gl(), nullptr);
    const QString expected = shotPath("before_show_expected.png");
    ASSERT_TRUE(view_test::toImage(*changed).save(expected));
    const QString shown = shotPath("before_show.png");
    const QPoint start = view_geometry::imageStart(scene->geometryState());
    grabScreen(onScreen(*scene, QRect(start, QSize(600, 400))), shown);
    EXPECT_EQ(differingPixels(shown, expected), 0);
}

TEST_F(GlView, ClearDrawsNothing)
{
    const auto bitmap = view_test::gradient(400, 300);
    scene_->slotSetImage(bitmap.get());
    scene_->slotClearVisualizer();
    const QImage shown = grabScreen(onScreen(*scene_, scene_->rect()), shotPath("cleared.png"));
    ASSERT_FALSE(shown.isNull());
    int other = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            other += shown.pixel(x, y) != k_background;
    EXPECT_EQ(other, 0);
}

// Real pointer input (xdotool, through the X server) reaches the view through the window it
// draws into: a move reports the image pixel under the pointer, a click with the zoom tool zooms
// in, a held space bar turns the cursor into the hand, and the window shows the view's cursor.
// (Without a window manager the keys go to the window under the pointer.)
TEST_F(GlView, PointerAndKeysOnTheViewsWindowReachTheView)
{
    const auto bitmap = view_test::gradient(400, 300);
    scene_->slotSetImage(bitmap.get());
    scene_->setScale(1.f);
    settle();
    ASSERT_NE(scene_->surface(), nullptr);
    QSignalSpy moves(scene_, &Scene::signalMousePos);
    QSignalSpy zooms(scene_, &Scene::signalZoomIn);
    const QPoint onImage
        = onScreen(*scene_, QRect(view_geometry::imageStart(scene_->geometryState()), QSize(1, 1))).topLeft()
        + QPoint(123, 45);
    const auto xdotool = [](const std::string& args) {
        int status = -1;
        nvt_test::run_tool("xdotool", args, &status);
        EXPECT_EQ(status, 0) << "xdotool " << args;
    };
    xdotool("mousemove " + std::to_string(onImage.x()) + " " + std::to_string(onImage.y()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !moves.isEmpty(); }, 5000)) << "no move reached the view";
    EXPECT_EQ(moves.last().at(0).toPoint(), QPoint(123, 45));
    EXPECT_EQ(scene_->surface()->cursor(), Scene::cursorFor(TOOL_ZOOM));

    xdotool("click 1");
    EXPECT_TRUE(QTest::qWaitFor([&] { return zooms.count() == 1; }, 5000)) << "the click did not zoom in";

    xdotool("keydown space");
    EXPECT_TRUE(QTest::qWaitFor([&] { return scene_->cursor() == Scene::cursorFor(TOOL_HAND); }, 5000))
        << "the space bar did not reach the view";
    EXPECT_EQ(scene_->surface()->cursor(), Scene::cursorFor(TOOL_HAND));
    xdotool("keyup space");
    EXPECT_TRUE(QTest::qWaitFor([&] { return scene_->cursor() == Scene::cursorFor(TOOL_ZOOM); }, 5000));
    EXPECT_EQ(scene_->surface()->cursor(), Scene::cursorFor(TOOL_ZOOM));
}

class GlPhotograph : public GlView {
protected:
    void SetUp() override
    {
        GlView::SetUp();
        // Smaller than the photograph, so fit, 1:1 and 2:1 differ.
        host_.setGeometry(0, 0, 800, 450);
        settle();
        nvt_app_test::startCore();
        nvt_app_test::clearSettings();
        ImageConverter* converter = NVTCoreLib::instance()->imageConverter();
        ASSERT_TRUE(converter->setProfile(nvt_app_test::dataPath("icc/colord-sRGB.icc")));
        converter->setHighlight(0.f);
        converter->resetRange();
        std::unique_ptr<qel::image::_internal_image> image;
        BitmapImageRgb32::fromFile(nvt_app_test::dataPath("hdr/real-city.exr"), &image, 0, false);
        ASSERT_TRUE(image);
        state_ = HistoricImagePointer(
            HistoricImage::adopt(std::move(image), qel::dummy_task_controller, BitmapImageRgb32::k_order_rgb)
                .release());
        photo_ = HistoricImage::get_rgb_image(state_.data());
        ASSERT_NE(photo_, nullptr);
        ASSERT_EQ(photo_->width(), 1024);
    }

    HistoricImagePointer state_;
    BitmapImageRgb32* photo_ = nullptr;
};

TEST_F(GlPhotograph, FitOneToOneAndTwoToOne)
{
    scene_->slotSetImage(photo_);
    scene_->setScale(scene_->getZoomToFitScale());
    EXPECT_FALSE(scene_->horizontalBar()->isVisible());
    grabScreen(onScreen(host_, host_.rect()), shotPath("photo_fit.png"));

    scene_->setScale(1.f);
    EXPECT_FALSE(scene_->horizontalBar()->isHidden());
    grabScreen(onScreen(host_, host_.rect()), shotPath("photo_1to1.png"));

    // 2:1 scrolled: both bars, and every screen pixel of the view is the bitmap pixel under it.
    scene_->setScale(2.f);
    scene_->slotMoveImage(QPoint(300, 100));
    EXPECT_TRUE(scene_->horizontalBar()->isVisible());
    EXPECT_TRUE(scene_->verticalBar()->isVisible());
    const QImage whole = grabScreen(onScreen(host_, host_.rect()), shotPath("photo_2to1.png"));
    EXPECT_FALSE(whole.isNull());
    const QString shown = shotPath("photo_2to1_view.png");
    grabScreen(onScreen(*scene_, scene_->rect()), shown);
    const QPoint start = view_geometry::imageStart(scene_->geometryState());
    const QImage source = view_test::toImage(*photo_);
    QImage expected(scene_->size(), QImage::Format_RGB32);
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            // Each bitmap pixel covers a 2 × 2 block from the image's start.
            const int dx = x - start.x();
            const int dy = y - start.y();
            const bool inside = dx >= 0 && dy >= 0 && dx / 2 < source.width() && dy / 2 < source.height();
            expected.setPixel(x, y, inside ? source.pixel(dx / 2, dy / 2) : k_background);
        }
    }
    const QString expectedPath = shotPath("photo_2to1_expected.png");
    ASSERT_TRUE(expected.save(expectedPath));
    EXPECT_EQ(differingPixels(shown, expectedPath), 0);
}

// A 300 × 200 navigator alone in a frameless window at the screen's left, shown.
struct ShownNavigator {
    QWidget panel;
    VisualNavigator navigator { &panel };

    ShownNavigator()
    {
        panel.setWindowFlag(Qt::FramelessWindowHint);
        panel.setGeometry(0, 720, 300, 200);
        navigator.setGeometry(0, 0, 300, 200);
        panel.show();
    }
    bool exposed()
    {
        const bool ok = QTest::qWaitForWindowExposed(&panel);
        settle();
        return ok;
    }
};

TEST_F(GlPhotograph, NavigatorMarksTheVisibleAreaInRed)
{
    ShownNavigator window;
    ASSERT_TRUE(window.exposed());
    VisualNavigator& navigator = window.navigator;
    const auto thumbnail = state_->create_navigator_image();
    navigator.setImage(HistoricImage::get_rgb_image(thumbnail.get()), 1024, 512);
    // The main view shows (256, 128) … 512 × 256 of the full image.
    navigator.slotChangeParams(QPoint(256, 128), 513, 257);
    ASSERT_TRUE(navigator.rectangleShown());
    const QRectF r = navigator.state().rectangle();
    const QImage shown = grabScreen(onScreen(navigator, navigator.rect()), shotPath("navigator.png"));
    ASSERT_FALSE(shown.isNull());
    int red = 0;
    const int y = static_cast<int>(r.top());
    for (int x = static_cast<int>(r.left()) + 2; x < static_cast<int>(r.right()) - 2; ++x) {
        const QColor c = shown.pixelColor(x, y);
        red += c.red() > 180 && c.green() < 90 && c.blue() < 90;
    }
    EXPECT_GT(red, static_cast<int>(r.width()) - 8) << "top edge at y " << y;

    // Fit mode hides it.
    navigator.slotZoomToFit(true);
    navigator.update();
    const QImage fit = grabScreen(onScreen(navigator, navigator.rect()), shotPath("navigator_fit.png"));
    int redFit = 0;
    for (int x = static_cast<int>(r.left()) + 2; x < static_cast<int>(r.right()) - 2; ++x) {
        const QColor c = fit.pixelColor(x, y);
        redFit += c.red() > 180 && c.green() < 90 && c.blue() < 90;
    }
    EXPECT_LT(redFit, 5);
}

TEST_F(GlView, ALargeThumbnailFillsTheNavigatorFromFewerPixels)
{
    ShownNavigator window;
    ASSERT_TRUE(window.exposed());
    VisualNavigator& navigator = window.navigator;
    // 1800 × 1200 in 300 × 200 is drawn at 1/6: every third pixel each way is twice what the
    // navigator shows.
    const auto bitmap = view_test::gradient(1800, 1200);
    navigator.setImage(bitmap.get(), 7200, 4800);
    EXPECT_EQ(navigator.visualImage().width(), 600);
    EXPECT_EQ(navigator.visualImage().height(), 400);
    EXPECT_EQ(navigator.state().thumbWidth, 1800);
    const QImage shown = grabScreen(onScreen(navigator, navigator.rect()), shotPath("navigator_large.png"));
    ASSERT_EQ(shown.size(), QSize(300, 200));
    // Red grows to the right and green downwards over the whole navigator, to its last column
    // and row: navigator pixel x shows bitmap columns 6x … 6x + 5.
    int off = 0;
    for (int y = 0; y < 200; y += 7) {
        for (int x = 0; x < 300; x += 7) {
            const QColor c = shown.pixelColor(x, y);
            off += std::abs(c.red() - 6 * x * 255 / 1799) > 2 || std::abs(c.green() - 6 * y * 255 / 1199) > 2;
        }
    }
    EXPECT_EQ(off, 0);
    const QColor corner = shown.pixelColor(299, 199);
    EXPECT_GE(corner.red(), 250);
    EXPECT_GE(corner.green(), 250);

    // A thumbnail no larger than twice the navigator keeps every pixel.
    const auto small = view_test::gradient(600, 400);
    navigator.setImage(small.get(), 7200, 4800);
    EXPECT_EQ(navigator.visualImage().width(), 600);
    EXPECT_EQ(navigator.visualImage().height(), 400);
}

TEST_F(GlPhotograph, AnimationFrameMidSweep)
{
    HDRAnimation* animation = scene_->getHDRAnimation();
    QObject context;
    QObject::connect(animation, &HDRAnimation::signalGetAnimationLimits, &context, [](float& lo, float& hi) {
        lo = -6.f;
        hi = 2.f;
    });
    scene_->slotPlayHDRAnimation(state_, QSize(1024, 512));
    ASSERT_TRUE(animation->isRunning());
    QTest::qWait(250);
    scene_->setScale(scene_->getZoomToFitScale());
    const QImage first = grabScreen(onScreen(*scene_, scene_->rect()), shotPath("animation_start.png"));
    // Into the second transition: a blend of two exposures.
    QTest::qWait(1300);
    const QImage mid = grabScreen(onScreen(*scene_, scene_->rect()), shotPath("animation_mid.png"));
    EXPECT_GE(animation->transition(), 1);
    ASSERT_FALSE(first.isNull());
    ASSERT_FALSE(mid.isNull());
    EXPECT_NE(first, mid);
    scene_->slotStopHDRAnimation();
}

} // namespace
