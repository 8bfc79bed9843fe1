// The main view's mouse tools, driven through events as a user's clicks, drags and keys:
// the hand, the zoom tool, the pipette and the space bar, and the stand-in bitmap.

#include "view/scene.h"
#include "view/view_fixtures.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

namespace {

class SceneTools : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Not shown: the offscreen platform has no OpenGL, and the layout needs none.
        host_.resize(400, 300);
        scene_ = new Scene(&host_);
        host_.setScene(scene_);
        scene_->resize(400, 300);
        bitmap_ = view_test::gradient(200, 100);
    }

    // A mouse event at a view position; global positions are the view positions moved by 1000.
    void send(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, QPointF(pos), QPointF(pos + QPoint(1000, 1000)), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(scene_, &event);
    }
    void press(QPoint pos) { send(QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton); }
    void drag(QPoint pos) { send(QEvent::MouseMove, pos, Qt::NoButton, Qt::LeftButton); }
    void hover(QPoint pos) { send(QEvent::MouseMove, pos, Qt::NoButton, Qt::NoButton); }
    void release(QPoint pos) { send(QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton); }
    void key(QEvent::Type type)
    {
        QKeyEvent event(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QApplication::sendEvent(scene_, &event);
    }

    SceneWidget host_;
    Scene* scene_ = nullptr;
    std::unique_ptr<BitmapImageRgb32> bitmap_;
};

TEST_F(SceneTools, StartsWithTheZoomTool)
{
    EXPECT_EQ(scene_->currentTool(), TOOL_ZOOM);
    EXPECT_EQ(scene_->previousTool(), TOOL_HAND);
    EXPECT_TRUE(scene_->hasMouseTracking());
    EXPECT_EQ(scene_->getTileSize(), 256); // no GL context to ask
    EXPECT_EQ(scene_->cursor().hotSpot(), Scene::cursorFor(TOOL_ZOOM).hotSpot());
}

TEST_F(SceneTools, HandClickFitsAndHandDragDoesNot)
{
    scene_->slotSetImage(bitmap_.get());
    scene_->slotZoomToFit(false); // fit off: the hand
    ASSERT_EQ(scene_->currentTool(), TOOL_HAND);
    QSignalSpy fit(scene_, &Scene::signalZoomToFit);
    press({ 150, 150 });
    EXPECT_EQ(scene_->cursor().hotSpot(), QPoint(2, 2)); // the grabbing hand
    release({ 150, 150 });
    ASSERT_EQ(fit.size(), 1);
    EXPECT_TRUE(fit.at(0).at(0).toBool());
    press({ 150, 150 });
    drag({ 151, 150 });
    release({ 151, 150 });
    EXPECT_EQ(fit.size(), 1);
}

TEST_F(SceneTools, ZoomClicksOnlyCountOnTheImage)
{
    scene_->slotSetImage(bitmap_.get());
    // 200 × 100 centred in 400 × 300: the image covers x 100 … 299, y 100 … 199.
    ASSERT_EQ(scene_->mapToImage({ 100, 100 }), QPoint(0, 0));
    QSignalSpy zoomIn(scene_, &Scene::signalZoomIn);
    for (const QPoint outside : { QPoint(300, 150), QPoint(99, 150), QPoint(150, 200), QPoint(150, 99) }) {
        press(outside);
        release(outside);
    }
    EXPECT_EQ(zoomIn.size(), 0);
    QSignalSpy area(scene_, &ScrollImage::signalChangeParams);
    press({ 299, 199 });
    release({ 299, 199 });
    EXPECT_EQ(zoomIn.size(), 1);
    EXPECT_GE(area.size(), 1); // the view moves (and reports it) towards the clicked pixel
}

TEST_F(SceneTools, PipetteReportsFullImagePixelsAndReturnsToThePreviousTool)
{
    scene_->slotSetImage(bitmap_.get());
    scene_->slotSetCurrentPipetteTool(TOOL_WHITE_BALANCE_PIPETTE, true);
    EXPECT_EQ(scene_->currentTool(), TOOL_WHITE_BALANCE_PIPETTE);
    EXPECT_EQ(scene_->previousTool(), TOOL_ZOOM);
    QSignalSpy pipette(scene_, &Scene::signalPipetteClick);
    press({ 130, 117 });
    release({ 130, 117 });
    press({ 50, 50 }); // outside
    release({ 50, 50 });
    ASSERT_EQ(pipette.size(), 1);
    EXPECT_EQ(pipette.at(0).at(0).toInt(), TOOL_WHITE_BALANCE_PIPETTE);
    EXPECT_EQ(pipette.at(0).at(1).toPoint(), QPoint(30, 17));

    // Fit on and off only change the tool the pipette returns to.
    scene_->slotZoomToFit(false);
    EXPECT_EQ(scene_->currentTool(), TOOL_WHITE_BALANCE_PIPETTE);
    EXPECT_EQ(scene_->previousTool(), TOOL_HAND);
    scene_->slotZoomToFit(true);
    EXPECT_EQ(scene_->previousTool(), TOOL_ZOOM);
    scene_->slotSetCurrentPipetteTool(3, false); // not the current tool: nothing
    EXPECT_EQ(scene_->currentTool(), TOOL_WHITE_BALANCE_PIPETTE);
    scene_->slotSetCurrentPipetteTool(TOOL_WHITE_BALANCE_PIPETTE, false);
    EXPECT_EQ(scene_->currentTool(), TOOL_ZOOM);
}

TEST_F(SceneTools, SpaceBarPansAndTheCursorReturnsAfterTheRelease)
{
    scene_->slotSetImage(bitmap_.get());
    scene_->setScale(4.f); // 800 × 400 in the view: both bars
    ASSERT_NE(scene_->horizontalBar(), nullptr);
    ASSERT_FALSE(scene_->horizontalBar()->isHidden());
    const QPoint before = scene_->scrollValues();
    const QPoint hotSpotZoom = Scene::cursorFor(TOOL_ZOOM).hotSpot();
    QSignalSpy zoomIn(scene_, &Scene::signalZoomIn);

    key(QEvent::KeyPress);
    EXPECT_TRUE(scene_->spaceHeld());
    EXPECT_EQ(scene_->cursor().hotSpot(), QPoint(2, 2));
    press({ 200, 150 });
    drag({ 160, 130 }); // 40 left, 20 up: the bars move 40 and 20 further
    release({ 160, 130 });
    EXPECT_EQ(zoomIn.size(), 0);
    EXPECT_EQ(scene_->scrollValues(), before + QPoint(40, 20));
    EXPECT_EQ(scene_->currentTool(), TOOL_ZOOM);

    // Auto-repeat: a release followed by a press keeps the hand.
    key(QEvent::KeyRelease);
    key(QEvent::KeyPress);
    QTest::qWait(130);
    EXPECT_TRUE(scene_->spaceHeld());
    key(QEvent::KeyRelease);
    EXPECT_TRUE(scene_->spaceHeld());
    QTest::qWait(160);
    EXPECT_FALSE(scene_->spaceHeld());
    EXPECT_EQ(scene_->cursor().hotSpot(), hotSpotZoom);
}

TEST_F(SceneTools, PixelReportNeedsAnImage)
{
    QSignalSpy pos(scene_, &Scene::signalMousePos);
    hover({ 150, 150 });
    EXPECT_EQ(pos.size(), 0);
    scene_->slotSetImage(bitmap_.get());
    // The stored move is replayed for the new image.
    ASSERT_EQ(pos.size(), 1);
    EXPECT_EQ(pos.at(0).at(0).toPoint(), QPoint(50, 50));
    hover({ 10, 10 }); // outside too
    EXPECT_EQ(pos.last().at(0).toPoint(), QPoint(-90, -90));
    scene_->slotClearVisualizer();
    hover({ 150, 150 });
    EXPECT_EQ(pos.size(), 2);
}

TEST_F(SceneTools, SmallBitmapStandsInForTheFullImage)
{
    auto small = view_test::gradient(100, 67);
    QSignalSpy resized(scene_, &ScrollImage::signalResizeImage);
    scene_->setImage(small.get(), 400, 268);
    EXPECT_FLOAT_EQ(scene_->bitmapRatio(), 0.25f);
    EXPECT_EQ(scene_->getImageWidth(), 400);
    EXPECT_EQ(scene_->getImageHeight(), 268);
    EXPECT_FLOAT_EQ(scene_->getZoomToFitScale(), 1.f); // 400 × 268 fits the 400 × 300 host
    EXPECT_GE(resized.size(), 1);
    // Pixels are reported in full-image pixels: 400 wide centred in 400, 268 high from y 16.
    EXPECT_EQ(scene_->mapToImage({ 399, 16 }), QPoint(399, 0));
    scene_->setScale(2.f);
    EXPECT_EQ(scene_->visibleSize(), QSize(197, 147)); // the bars took 5 pixels each way
}

TEST(SceneOrphan, AViewWithoutHostHasNoFitScale)
{
    Scene scene(nullptr);
    auto bitmap = view_test::gradient(20, 10);
    scene.setImage(bitmap.get());
    EXPECT_EQ(scene.getZoomToFitScale(), 0.f);
    EXPECT_EQ(scene.getFitScale(20, 10), 0.f);
}

} // namespace
