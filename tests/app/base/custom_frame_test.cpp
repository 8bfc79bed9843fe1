// The application's own window frame: the geometry rules, which title-bar parts the window
// flags ask for, the frame in and out of force, and moving and resizing by the pointer where no
// window manager does it (the headless platform declines system moves and resizes).

#include "base/custom_frame.h"
#include "base/skin_switch.h"
#include "base/skinned_widget.h"
#include "base/title_bar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

namespace {

class SkinOn {
public:
    explicit SkinOn(bool on = true)
        : was_(hdrz::isSkinEnabled())
    {
        hdrz::setSkinEnabled(on);
    }
    ~SkinOn() { hdrz::setSkinEnabled(was_); }

private:
    bool was_;
};

class FramedWindow : public QMainWindow, public SkinnedWidget {
public:
    FramedWindow()
    {
        setMinimumSize(300, 200);
        setWindowTitle(QStringLiteral("Framed"));
        setCentralWidget(new QLabel(QStringLiteral("contents")));
        ensureFrame(this);
    }
};

class FramedDialog : public QDialog, public SkinnedWidget {
public:
    FramedDialog()
        : QDialog(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
    {
        setWindowTitle(QStringLiteral("Dialog"));
        resize(200, 100);
        ensureFrame(this);
    }
};

void sendMouse(QWidget* widget, QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    const QPoint local = widget->mapFromGlobal(global);
    QMouseEvent event(type, QPointF(local), QPointF(global), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// A press at `from` (widget coordinates), a few moves and a release at `to`, as a hand does it:
// the pointer travels on the screen while the widget may move under it.
void drag(QWidget* widget, QPoint from, QPoint to)
{
    const QPoint start = widget->mapToGlobal(from);
    const QPoint travel = to - from;
    sendMouse(widget, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= 4; ++i)
        sendMouse(widget, QEvent::MouseMove, start + travel * i / 4, Qt::NoButton, Qt::LeftButton);
    sendMouse(widget, QEvent::MouseButtonRelease, start + travel, Qt::LeftButton, Qt::NoButton);
}

bool shown(QWidget* w)
{
    return w->isVisibleTo(w->parentWidget());
}

TEST(CustomFrameRules, EdgesAndCursors)
{
    const QRect frame(0, 0, 400, 300); // right() 399, bottom() 299
    struct Case {
        QPoint pos;
        Qt::Edges edges;
        Qt::CursorShape cursor;
    };
    const Case cases[] = {
        { { 200, 150 }, {}, Qt::ArrowCursor },
        { { 4, 150 }, Qt::LeftEdge, Qt::SizeHorCursor },
        { { 5, 150 }, {}, Qt::ArrowCursor }, // just past the 4-pixel band
        { { 395, 150 }, Qt::RightEdge, Qt::SizeHorCursor },
        { { 200, 0 }, Qt::TopEdge, Qt::SizeVerCursor },
        { { 200, 299 }, Qt::BottomEdge, Qt::SizeVerCursor },
        { { 2, 2 }, Qt::LeftEdge | Qt::TopEdge, Qt::SizeFDiagCursor },
        { { 398, 298 }, Qt::RightEdge | Qt::BottomEdge, Qt::SizeFDiagCursor },
        { { 398, 1 }, Qt::RightEdge | Qt::TopEdge, Qt::SizeBDiagCursor },
        { { 1, 297 }, Qt::LeftEdge | Qt::BottomEdge, Qt::SizeBDiagCursor },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.edges, CustomFrame::edgesAt(frame, c.pos)) << c.pos.x() << "," << c.pos.y();
        EXPECT_EQ(c.cursor, CustomFrame::cursorFor(c.edges)) << c.pos.x() << "," << c.pos.y();
    }
}

TEST(CustomFrameRules, ResizingNeverGoesBelowTheMinimum)
{
    const QRect start(100, 100, 400, 300);
    const QSize minimum(300, 250);
    struct Case {
        Qt::Edges edges;
        QPoint delta;
        std::optional<QRect> result;
    };
    const Case cases[] = {
        { Qt::RightEdge, { 50, 20 }, QRect(100, 100, 450, 300) },
        { Qt::LeftEdge, { -30, 0 }, QRect(70, 100, 430, 300) },
        { Qt::TopEdge, { 0, 40 }, QRect(100, 140, 400, 260) },
        { Qt::BottomEdge | Qt::LeftEdge, { 20, -50 }, QRect(120, 100, 380, 250) }, // exactly the minimum
        { Qt::RightEdge, { -101, 0 }, std::nullopt },
        // A diagonal drag that is too narrow changes neither direction.
        { Qt::LeftEdge | Qt::TopEdge, { 120, -100 }, std::nullopt },
        { Qt::BottomEdge | Qt::RightEdge, { 200, -51 }, std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, CustomFrame::resized(start, c.edges, c.delta, minimum)) << int(c.edges);
}

TEST(TitleBarRules, ButtonsAndTitleFollowTheWindowFlags)
{
    struct Case {
        const char* name;
        Qt::WindowFlags flags;
        bool close, minimize, maximize;
        bool titleShown;
    };
    const Case cases[] = {
        { "window with every hint",
            Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint
                | Qt::WindowMaximizeButtonHint,
            true, true, true, true },
        { "plain dialog", Qt::Dialog, true, false, false, true },
        { "dialog with only close", Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint, true, false,
            false, true },
        { "customised, no buttons, with title", Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint, false,
            false, false, true },
        { "customised, no buttons, no title", Qt::Window | Qt::CustomizeWindowHint, false, false, false, false },
        { "frameless, no hints", Qt::Window | Qt::FramelessWindowHint, true, false, false, true },
        { "frameless widget", Qt::Widget | Qt::FramelessWindowHint, false, false, false, false },
        { "plain widget", Qt::Widget, false, false, false, true },
    };
    for (const Case& c : cases) {
        const TitleBar::Parts parts = TitleBar::partsFor(c.flags);
        EXPECT_EQ(c.close, parts.close) << c.name;
        EXPECT_EQ(c.minimize, parts.minimize) << c.name;
        EXPECT_EQ(c.maximize, parts.maximize) << c.name;
        EXPECT_EQ(c.titleShown, TitleBar::titleShownFor(c.flags, true)) << c.name;
    }
    // With a button the previous answer stands.
    EXPECT_FALSE(TitleBar::titleShownFor(Qt::Dialog, false));
}

TEST(CustomFrame, DrawsTitleAndBorderWhileTheSkinIsOn)
{
    SkinOn skin;
    FramedWindow window;
    CustomFrame* frame = window.frame();
    ASSERT_NE(nullptr, frame);
    window.setGeometry(50, 40, 500, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(frame->isInForce());
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(22, frame->titleBar()->height());
    EXPECT_EQ(QMargins(1, 23, 1, 1), window.contentsMargins());
    EXPECT_EQ(window.rect(), frame->geometry());
    EXPECT_EQ(QString("Framed"), frame->titleBar()->titleLabel()->text());
    // The window's own flags decide the buttons, not the frameless flag the frame added.
    EXPECT_TRUE(shown(frame->titleBar()->getCloseButton()));
    EXPECT_TRUE(shown(frame->titleBar()->getMinButton()));
    EXPECT_TRUE(shown(frame->titleBar()->getMaxButton()));
    EXPECT_TRUE(frame->isResizable());
    // Contents sit below the title bar and inside the border; the frame lets them through.
    EXPECT_EQ(QPoint(1, 23), window.centralWidget()->mapTo(&window, QPoint(0, 0)));
    EXPECT_FALSE(frame->mask().contains(QPoint(250, 200)));
    EXPECT_TRUE(frame->mask().contains(QPoint(250, 10)));
    EXPECT_TRUE(frame->mask().contains(QPoint(0, 200)));

    window.setWindowTitle(QStringLiteral("Renamed"));
    EXPECT_EQ(QString("Renamed"), frame->titleBar()->titleLabel()->text());

    // Full screen: no frame, no margins.
    window.showFullScreen();
    QCoreApplication::processEvents();
    EXPECT_FALSE(frame->isInForce());
    EXPECT_FALSE(frame->isVisible());
    EXPECT_EQ(QMargins(), window.contentsMargins());
    window.showNormal();
    QCoreApplication::processEvents();
    EXPECT_TRUE(frame->isInForce());

    // The system theme gives the native frame back at once.
    hdrz::setSkinEnabled(false);
    EXPECT_FALSE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(frame->isVisible());
    EXPECT_EQ(QMargins(), window.contentsMargins());
    EXPECT_TRUE(window.isVisible());
    hdrz::setSkinEnabled(true);
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(frame->isVisible());
}

TEST(CustomFrame, WithoutAWindowManagerThePointerMovesAndResizes)
{
    SkinOn skin;
    FramedWindow window;
    window.setGeometry(60, 50, 400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    CustomFrame* frame = window.frame();
    TitleBar* bar = frame->titleBar();

    // A drag of the title moves the window by the pointer's travel.
    drag(bar, QPoint(100, 10), QPoint(140, 30));
    EXPECT_EQ(QPoint(100, 70), window.pos());
    EXPECT_EQ(QSize(400, 300), window.size());

    // Edges and corners resize; the opposite edges stay.
    drag(frame, QPoint(399, 150), QPoint(449, 150));
    EXPECT_EQ(QRect(100, 70, 450, 300), window.geometry());
    drag(frame, QPoint(200, 299), QPoint(200, 339));
    EXPECT_EQ(QRect(100, 70, 450, 340), window.geometry());
    drag(bar, QPoint(0, 0), QPoint(-20, -10)); // top-left corner, in the title bar's band
    EXPECT_EQ(QRect(80, 60, 470, 350), window.geometry());

    // Never below the minimum (300 x 200): a step that would go below it changes neither
    // direction of a diagonal drag. Steps of (-75, -10): 395 x 340, 320 x 330, then 245 wide.
    drag(frame, QPoint(469, 349), QPoint(169, 309));
    EXPECT_EQ(QSize(320, 330), window.size());

    // A double-click maximises; a maximised window does not move; another restores.
    const QRect normal = window.geometry();
    QTest::mouseDClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(150, 10));
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.isMaximized());
    EXPECT_TRUE(bar->getMaxButton()->isChecked());
    const QPoint maximizedAt = window.pos();
    drag(bar, QPoint(150, 10), QPoint(250, 110));
    EXPECT_EQ(maximizedAt, window.pos());
    QTest::mouseDClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(150, 10));
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.isMaximized());
    EXPECT_EQ(normal, window.geometry());

    // The close button closes.
    QTest::mouseClick(bar->getCloseButton(), Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
}

TEST(CustomFrame, ADialogShowsOnlyCloseAndKeepsItsSize)
{
    SkinOn skin;
    FramedDialog dialog;
    dialog.move(100, 100);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    TitleBar* bar = dialog.frame()->titleBar();
    EXPECT_TRUE(shown(bar->getCloseButton()));
    EXPECT_FALSE(shown(bar->getMinButton()));
    EXPECT_FALSE(shown(bar->getMaxButton()));
    EXPECT_FALSE(dialog.frame()->isResizable());
    EXPECT_TRUE(bar->isDoubleClickDisabled());
    EXPECT_GE(dialog.minimumWidth(), CustomFrame::k_min_width);

    const QRect before = dialog.geometry();
    drag(dialog.frame(), QPoint(dialog.width() - 1, 50), QPoint(dialog.width() + 60, 50));
    QTest::mouseDClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(60, 10));
    QCoreApplication::processEvents();
    EXPECT_EQ(before, dialog.geometry());
    EXPECT_FALSE(dialog.isMaximized());
}

TEST(CustomFrame, SkinnedWindowsAreAtLeast120PixelsWide)
{
    SkinOn skin;
    QWidget window;
    window.setMinimumWidth(40);
    SkinnedWidget skinned;
    skinned.ensureFrame(&window);
    EXPECT_EQ(120, window.minimumWidth());
    CustomFrame* first = skinned.frame();
    EXPECT_EQ(first, skinned.ensureFrame(&window)); // one frame per window
}

TEST(CustomFrame, AWindowTheToolkitKeepsFramedWearsOnlyItsNativeFrame)
{
    SkinOn skin;
    // The toolkit keeps the native frame of a window that customises its native title.
    QWidget window(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint);
    SkinnedWidget skinned;
    CustomFrame* frame = skinned.ensureFrame(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_FALSE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(frame->isInForce());
    EXPECT_FALSE(frame->isVisible());
    EXPECT_EQ(QMargins(), window.contentsMargins());
}

TEST(TitleBar, InADockShowsNeitherIconNorWindowButtons)
{
    QMainWindow window;
    auto* dock = new QDockWidget(QStringLiteral("HDR Tools"), &window);
    auto* bar = new TitleBar(dock, dock);
    dock->setTitleBarWidget(bar);
    window.addDockWidget(Qt::RightDockWidgetArea, dock);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(bar->isDockMode());
    EXPECT_TRUE(bar->isDoubleClickDisabled());
    EXPECT_FALSE(shown(bar->iconLabel()));
    EXPECT_FALSE(shown(bar->getMinButton()));
    EXPECT_FALSE(shown(bar->getMaxButton()));
    EXPECT_TRUE(shown(bar->getCloseButton()));
    EXPECT_EQ(QString("HDR Tools"), bar->titleLabel()->text());
    // Double-clicking the dock's title does not maximise the main window.
    QTest::mouseDClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(30, 10));
    EXPECT_FALSE(window.isMaximized());
}

} // namespace
