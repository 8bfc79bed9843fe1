/*
 * Builds a bar of icon, title and three buttons that acts on a window it does not own. The
 * window's flags pass through partsFor() and titleShownFor() to decide what updateFromWindow()
 * shows. A press records where the pointer and the window were; once the pointer passes a small
 * threshold, the window manager takes over the drag or the window is moved here. The maximise
 * button and a double-click share one path, showMaxOrNormal(). In dock mode mouse events are
 * ignored, which leaves them to the dock widget.
 */
#include "base/title_bar.h"

#include <QApplication>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpacerItem>
#include <QWindow>

#include <utility>

TitleBar::Parts TitleBar::partsFor(Qt::WindowFlags flags)
{
    Parts parts;
    // The two lowest bits set: the flags name a window type (window, dialog, tool, ...).
    const bool windowType = (flags & 0x3) != 0;
    // Plain Qt::Dialog gets a close button without asking; once Qt::CustomizeWindowHint is added,
    // it needs Qt::WindowCloseButtonHint as well.
    parts.close = flags.testFlag(Qt::WindowCloseButtonHint) || (windowType && !flags.testFlag(Qt::CustomizeWindowHint));
    parts.minimize = flags.testFlag(Qt::WindowMinimizeButtonHint);
    parts.maximize = flags.testFlag(Qt::WindowMaximizeButtonHint);
    return parts;
}

bool TitleBar::titleShownFor(Qt::WindowFlags flags, bool previous)
{
    const Parts parts = partsFor(flags);
    if (parts.close || parts.minimize || parts.maximize)
        return previous;
    return !(flags & (Qt::FramelessWindowHint | Qt::CustomizeWindowHint)) || flags.testFlag(Qt::WindowTitleHint);
}

TitleBar::TitleBar(QWidget* window, QWidget* parent)
    : QFrame(parent)
    , window_(window)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("TitleBar"));
    resize(198, k_height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumHeight(k_height);
    setMaximumHeight(k_height);
    setAutoFillBackground(false);
    setFrameShape(QFrame::NoFrame);
    setFrameShadow(QFrame::Plain);
    // The style sheet paints the bar's own background.
    setAttribute(Qt::WA_StyledBackground, true);

    auto* layout = new QHBoxLayout(this);
    layout->setObjectName(QStringLiteral("horizontalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addItem(new QSpacerItem(2, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));

    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("icon"));
    icon_->setFixedSize(16, 16);
    icon_->setScaledContents(true);
    icon_->setMouseTracking(true);
    layout->addWidget(icon_);

    // This text only stands in until updateFromWindow(), at the end of the constructor, puts the
    // window's own title here.
    title_ = new QLabel(QCoreApplication::translate("TitleBar", "HDR Pictavo"), this);
    title_->setObjectName(QStringLiteral("title"));
    title_->setAlignment(Qt::AlignCenter);
    title_->setMouseTracking(true);
    layout->addWidget(title_);

    auto* icons = new QHBoxLayout();
    icons->setObjectName(QStringLiteral("icons_layout"));
    icons->setSpacing(7);
    icons->setContentsMargins(0, 0, 4, 0);
    auto makeButton = [this, icons](const char* name) {
        auto* button = new QPushButton(this);
        button->setObjectName(QLatin1String(name));
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        button->setMouseTracking(true);
        // Without this a click on a button would take the keyboard focus from the window's
        // content.
        button->setFocusPolicy(Qt::NoFocus);
        icons->addWidget(button);
        return button;
    };
    minimize_ = makeButton("minimize");
    maximize_ = makeButton("maximize");
    close_ = makeButton("close");
    maximize_->setCheckable(true);
    layout->addLayout(icons);
    setWindowTitle(title_->text());

    setMouseTracking(true);
    connect(minimize_, &QPushButton::clicked, this, &TitleBar::showMinimized);
    connect(maximize_, &QPushButton::clicked, this, &TitleBar::showMaxOrNormal);
    connect(close_, &QPushButton::clicked, window_, &QWidget::close);
    // Both calls touch the buttons and labels, so they must stay after the creation of all of
    // them.
    setMaximized(window_->windowState().testFlag(Qt::WindowMaximized));
    updateFromWindow();
}

Qt::WindowFlags TitleBar::controlledFlags() const
{
    // Masks out the frame's own flags: with Qt::FramelessWindowHint in addedFlags_, a window
    // without buttons can still show its title. A flag listed there is masked even if the window
    // had set it itself.
    return window_->windowFlags() & ~addedFlags_;
}

void TitleBar::updateFromWindow()
{
    const Qt::WindowFlags flags = controlledFlags();
    const Parts parts = partsFor(flags);
    close_->setVisible(parts.close);
    minimize_->setVisible(parts.minimize);
    maximize_->setVisible(parts.maximize);
    titleShown_ = titleShownFor(flags, titleShown_);
    if (!titleShown_)
        hide();

    icon_->setPixmap(QApplication::windowIcon().pixmap(16, 16));
    icon_->setVisible(true);
    title_->setText(window_->windowTitle());
    setWindowTitle(window_->windowTitle());

    // Must follow the flag handling above, because it overrides the visibility that the flags gave
    // the buttons and the icon. Nothing here turns dock mode off again.
    if (window_->inherits("QDockWidget")) {
        dockMode_ = true;
        doubleClickDisabled_ = true;
        minimize_->setVisible(false);
        maximize_->setVisible(false);
        icon_->setVisible(false);
        title_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
}

void TitleBar::setVisible(bool visible)
{
    // QWidget::show() and hide() both end here, so a plain show() can't reveal a bar whose title
    // must not show.
    QFrame::setVisible(titleShown_ ? visible : false);
}

void TitleBar::showMinimized()
{
    window_->showMinimized();
}

void TitleBar::setMaximized(bool maximized)
{
    maximized_ = maximized;
    // setChecked() does not emit clicked(), so this can't lead back into showMaxOrNormal().
    maximize_->setChecked(maximized);
}

void TitleBar::showMaxOrNormal()
{
    // Asks the window rather than maximized_, since the window's state can change without this
    // bar. The click has already flipped the checkable button; setMaximized() then sets it to the
    // state being requested.
    const bool wasMaximized = window_->windowState().testFlag(Qt::WindowMaximized);
    setMaximized(!wasMaximized);
    if (wasMaximized)
        window_->showNormal();
    else
        window_->showMaximized();
}

bool TitleBar::isMovable() const
{
    // Checked at the press and again at each move, so a window that becomes maximised during a
    // drag stops following the pointer.
    return !minimize_->isDown() && !close_->isDown() && !window_->windowState().testFlag(Qt::WindowMaximized)
        && !dockMode_;
}

void TitleBar::mousePressEvent(QMouseEvent* event)
{
    if (dockMode_) {
        event->ignore(); // the dock widget floats or moves itself
        return;
    }
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint global = event->globalPosition().toPoint();
    // With an interval of 400 ms and a distance of 10 pixels, a press 300 ms later and (6, 3) away
    // counts as the second, as 6 + 3 = 9; one at (6, 5) starts a new pair.
    const bool second = lastPress_.isValid() && lastPress_.elapsed() < QApplication::doubleClickInterval()
        && (global - lastPressGlobal_).manhattanLength() <= QApplication::startDragDistance();
    if (second) {
        // Forgetting the first press makes a third quick press start a new pair instead of
        // toggling again.
        lastPress_.invalidate();
        doubleClickTaken_ = true;
        toggleFromDoubleClick();
        return;
    }
    // Recorded before the isMovable() test, so that a double-click can also restore a maximised
    // window, which can't be dragged.
    lastPress_.start();
    lastPressGlobal_ = global;
    if (!isMovable())
        return;
    pressed_ = true;
    moves_ = 0;
    pressGlobal_ = global;
    windowAtPress_ = window_->pos();
}

void TitleBar::mouseMoveEvent(QMouseEvent* event)
{
    if (!pressed_ || !isMovable()) {
        event->ignore();
        return;
    }
    event->accept();
    setCursor(Qt::ArrowCursor);
    // Travel of (1, 1) sums to 2 and stays a click; (2, 1) sums to 3 and starts the move. Once
    // moves_ is above 0 the threshold no longer applies, so the window also follows the pointer
    // back to its starting point.
    const QPoint travel = event->globalPosition().toPoint() - pressGlobal_;
    // A press that has not travelled stays a click, so that a double-click reaches us: the
    // window manager keeps the pointer to itself once it moves a window.
    if (moves_ == 0 && travel.manhattanLength() < k_move_threshold)
        return;
    // The window manager moves the window when it can, from here on; the window then trails the
    // pointer by the few pixels of the threshold. Where it cannot, the window follows here.
    if (moves_++ == 0 && !manualMove_) {
        // Asked once per press, on the first step past the threshold. After a refusal manualMove_
        // stays set, and later drags go straight to the manual move.
        QWindow* handle = window_->windowHandle();
        if (handle && handle->startSystemMove()) {
            // The window manager now owns the drag; further move events must not shift the window
            // as well.
            pressed_ = false;
            return;
        }
        manualMove_ = true;
    }
    // Counted from the press, not from the previous event, so rounding can't add up: a window at
    // (100, 50) with travel (10, 5) goes to (110, 55).
    window_->move(windowAtPress_ + travel);
}

void TitleBar::mouseReleaseEvent(QMouseEvent* event)
{
    pressed_ = false;
    if (dockMode_)
        event->ignore();
    else
        event->accept();
}

void TitleBar::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The toolkit's own double-click follows the second press, which already acted.
    if (std::exchange(doubleClickTaken_, false) || dockMode_) {
        event->ignore();
        return;
    }
    toggleFromDoubleClick();
    event->accept();
}

void TitleBar::toggleFromDoubleClick()
{
    // Ends a drag in progress, so that pointer moves after the toggle don't drag the resized
    // window.
    pressed_ = false;
    if (!doubleClickDisabled_)
        maximize_->click();
}
