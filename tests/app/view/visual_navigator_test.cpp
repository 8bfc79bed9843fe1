// The navigator widget driven by mouse events on the offscreen platform (no OpenGL there, so
// only the thumbnail's size is kept): what it reports to the main view, and that an empty
// navigator ignores the mouse.

#include "view/view_fixtures.h"
#include "view/visual_navigator.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>

namespace {

// A move is sent with NoButton as its cause, as Qt does for real moves; the buttons held during it
// travel in `buttons`. sendEvent delivers synchronously, so a spy can be read right after the
// call.
void send(QWidget* widget, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(pos), QPointF(pos), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
        buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

TEST(VisualNavigatorWidget, ClicksAndDragsReportFullImagePixels)
{
    QWidget panel;
    VisualNavigator navigator(&panel);
    navigator.resize(300, 200);
    const auto thumbnail = view_test::gradient(300, 200);
    // Thumbnail and widget are both 300 × 200 and the full image is 3000 × 2000, so one widget
    // pixel stands for ten image pixels and no border offset enters the numbers below.
    navigator.setImage(thumbnail.get(), 3000, 2000);
    navigator.slotChangeParams(QPoint(1000, 500), 1001, 601); // area (100, 50) 100 × 60
    EXPECT_TRUE(navigator.rectangleShown());
    QSignalSpy moved(&navigator, &VisualNavigator::signalChangeAreaPosition);

    // The 100 × 60 area is centred on the click: 250 - 50 = 200 and 150 - 30 = 120, reported as
    // (2000, 1200). Width and height come back as they were given, 1001 and 601.
    send(&navigator, QEvent::MouseButtonPress, { 250, 150 }, Qt::LeftButton); // beside: centred there
    ASSERT_EQ(moved.size(), 1);
    EXPECT_EQ(moved.at(0).at(0).toPoint(), QPoint(2000, 1200));
    EXPECT_EQ(moved.at(0).at(1).toInt(), 1001);
    EXPECT_EQ(moved.at(0).at(2).toInt(), 601);

    send(&navigator, QEvent::MouseButtonPress, { 250, 150 }, Qt::LeftButton); // inside: a drag starts
    EXPECT_EQ(moved.size(), 1);
    send(&navigator, QEvent::MouseMove, { 100, 100 }, Qt::NoButton); // no button: nothing
    EXPECT_EQ(moved.size(), 1);
    // The drag moves the area by the distance from the press: (100 - 250, 100 - 150) = (-150,
    // -50), so (200, 120) becomes (50, 70).
    send(&navigator, QEvent::MouseMove, { 100, 100 }, Qt::LeftButton);
    ASSERT_EQ(moved.size(), 2);
    EXPECT_EQ(moved.at(1).at(0).toPoint(), QPoint(500, 700)); // area (50, 70)

    navigator.slotZoomToFit(true);
    EXPECT_FALSE(navigator.rectangleShown());
    navigator.slotZoomToFit(false);
    EXPECT_TRUE(navigator.rectangleShown());
}

TEST(VisualNavigatorWidget, AnEmptyNavigatorIgnoresTheMouse)
{
    QWidget panel;
    VisualNavigator navigator(&panel);
    navigator.resize(300, 200);
    QSignalSpy moved(&navigator, &VisualNavigator::signalChangeAreaPosition);
    // Parameters alone do not make the navigator active: without an image the press and the move
    // report nothing.
    navigator.slotChangeParams(QPoint(10, 10), 100, 100);
    send(&navigator, QEvent::MouseButtonPress, { 50, 50 }, Qt::LeftButton);
    send(&navigator, QEvent::MouseMove, { 60, 60 }, Qt::LeftButton);
    EXPECT_EQ(moved.size(), 0);

    const auto thumbnail = view_test::gradient(300, 200);
    navigator.setImage(thumbnail.get(), 3000, 2000);
    // Clearing must also drop the state that setImage built up, so the press is ignored again and
    // no rectangle is shown.
    navigator.clearImage();
    send(&navigator, QEvent::MouseButtonPress, { 50, 50 }, Qt::LeftButton);
    EXPECT_EQ(moved.size(), 0);
    EXPECT_FALSE(navigator.rectangleShown());
}

} // namespace
