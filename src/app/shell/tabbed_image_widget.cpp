/*
 * Shows a row of tabs above one shared area that holds either the image or the welcome page. The
 * tabs carry only names and close buttons; the tab index is what links them to the documents,
 * whose owner is reached through signals. A click on a close button goes through the signal mapper
 * to the tab bar's close request and on to closeTab(), which asks for permission before it removes
 * anything. setupTabs() has to run first, and the public slots check tabBar_ before using it.
 */
#include "shell/tabbed_image_widget.h"

#include "documents/image_context.h"

#include "shell/welcome_widget.h"
#include "view/scroll_image.h"

#include <QFileInfo>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalMapper>
#include <QTabBar>

namespace {

QString baseName(const QString& fileName)
{
    return QFileInfo(fileName).fileName();
}

} // namespace

TabbedImageWidget::TabbedImageWidget(QWidget* parent)
    : QWidget(parent)
{
}

TabbedImageWidget::~TabbedImageWidget() = default;

void TabbedImageWidget::setupTabs()
{
    welcome_ = new WelcomeWidget(this);
    tabBar_ = new QTabBar(this);
    tabBar_->setTabsClosable(true);
    tabBar_->setDocumentMode(true);
    tabBar_->setExpanding(false);
    tabBar_->setDrawBase(false);
    tabBar_->setSelectionBehaviorOnRemove(QTabBar::SelectPreviousTab);
    imageArea_ = new SceneWidget(this);
    imageArea_->setObjectName(QStringLiteral("ImageArea"));

    mapper_ = new QSignalMapper(this);
    // A close button's click becomes the tab bar's close request for that tab's index.
    connect(mapper_, &QSignalMapper::mappedInt, tabBar_, &QTabBar::tabCloseRequested);
    connect(tabBar_, &QTabBar::currentChanged, this, &TabbedImageWidget::slotCurrentChanged);
    connect(tabBar_, &QTabBar::tabCloseRequested, this, qOverload<int>(&TabbedImageWidget::slotCloseTab));

    imageArea_->hide();
    welcome_->setVisible(WelcomeWidget::isWelcomeEnabled());
    placeChildren();
}

// There is no layout: the children are placed by hand, so this must run after each change of size
// or of tabBarHeight_.
void TabbedImageWidget::placeChildren()
{
    if (tabBar_)
        tabBar_->setGeometry(0, 0, width(), tabBarHeight_);
    const QRect below(0, tabBarHeight_, width(), height() - tabBarHeight_);
    if (welcome_)
        welcome_->setGeometry(below);
    if (imageArea_)
        imageArea_->setGeometry(below);
}

// A hidden bar gets height 0, which gives the area below the full height. Showing the bar again
// does not bring back the welcome page; slotIsImageLoaded() decides that.
void TabbedImageWidget::setTabBarVisible(bool visible)
{
    tabBarHeight_ = visible ? k_tab_bar_height : 0;
    if (!visible && welcome_)
        welcome_->hide();
    if (tabBar_)
        tabBar_->setVisible(visible);
    placeChildren();
}

void TabbedImageWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeChildren();
}

QTabBar* TabbedImageWidget::tabBar() const
{
    return tabBar_;
}

WelcomeWidget* TabbedImageWidget::welcomeWidget() const
{
    return welcome_;
}

SceneWidget* TabbedImageWidget::imageArea() const
{
    return imageArea_;
}

QPushButton* TabbedImageWidget::closeButton(int index) const
{
    if (!tabBar_ || index < 0 || index >= tabBar_->count())
        return nullptr;
    return qobject_cast<QPushButton*>(tabBar_->tabButton(index, QTabBar::LeftSide));
}

// The selectors work only while slotAddTab() gives the button the object name "CloseButton".
QString TabbedImageWidget::closeButtonStyleSheet(bool modified)
{
    if (modified)
        return QStringLiteral(
            "#CloseButton {image: url(:/stylesheet/sources/themes/tab/close-edited.png);}\t"
            "#CloseButton:hover {image: url(:/stylesheet/sources/themes/tab/close-edited-hover.png);}");
    return QStringLiteral("#CloseButton {image: url(:/stylesheet/sources/themes/tab/close.png);}\t"
                          "#CloseButton:hover {image: url(:/stylesheet/sources/themes/tab/close-hover-pressed.png);}");
}

// Qt reports -1 when the last tab goes; that case is announced by signalTabsCountIsEmpty instead.
void TabbedImageWidget::slotCurrentChanged(int index)
{
    if (index >= 0)
        emit signalTabChange(index);
}

void TabbedImageWidget::slotSetCurrentTab(int index)
{
    if (tabBar_ && index >= 0 && index < tabBar_->count())
        tabBar_->setCurrentIndex(index);
}

// A listener answers by writing to `allowed` during the emit, so its connection has to be direct;
// with no answer the caller's starting value stands. The signal goes out while `index` still names
// the tab. Returns true only if the tab was removed.
bool TabbedImageWidget::closeTab(int index, bool& allowed)
{
    if (!tabBar_ || index < 0 || index >= tabBar_->count())
        return false;
    emit signalRemoveTab(index, allowed);
    if (!allowed)
        return false;
    // The button was the tab's; it must not outlive it (its click may be what runs here).
    if (QWidget* button = tabBar_->tabButton(index, QTabBar::LeftSide)) {
        mapper_->removeMappings(button);
        tabBar_->setTabButton(index, QTabBar::LeftSide, nullptr);
        button->hide();
        button->deleteLater();
    }
    tabBar_->removeTab(index);
    // Tabs behind the closed one have moved down: after closing tab 1 of three, the button of old
    // tab 2 must send 1, or its click would ask for an index that no longer exists.
    remapCloseButtons();
    if (tabBar_->count() == 0)
        emit signalTabsCountIsEmpty();
    return true;
}

void TabbedImageWidget::remapCloseButtons()
{
    for (int j = 0; j < tabBar_->count(); ++j) {
        QWidget* button = tabBar_->tabButton(j, QTabBar::LeftSide);
        if (!button)
            continue;
        mapper_->removeMappings(button);
        mapper_->setMapping(button, j);
    }
}

// Starts from false, so the tab stays open unless a listener allows the closing.
void TabbedImageWidget::slotCloseTab(int index)
{
    bool allowed = false;
    closeTab(index, allowed);
}

void TabbedImageWidget::slotCloseTab(int index, bool& allowed)
{
    closeTab(index, allowed);
}

void TabbedImageWidget::slotCloseTab()
{
    if (tabBar_)
        slotCloseTab(tabBar_->currentIndex());
}

void TabbedImageWidget::slotCloseAllTabs()
{
    if (!tabBar_)
        return;
    // The count is taken once, as the bar shrinks during the loop. Closing index 0 each time works
    // because the remaining tabs move up to it.
    const int n = tabBar_->count();
    for (int i = 0; i < n; ++i) {
        bool allowed = false;
        // A refusal keeps that document and every one behind it open, and asks no more.
        if (!closeTab(0, allowed))
            break;
    }
}

void TabbedImageWidget::slotGetCurrentIndex(int& index)
{
    index = tabBar_ ? tabBar_->currentIndex() : -1;
}

void TabbedImageWidget::slotAddTab(const QString& fileName, bool modified)
{
    if (!tabBar_)
        return;
    const QString name = baseName(fileName);
    const int index = tabBar_->addTab(name);
    tabBar_->setTabToolTip(index, name);
    // The new tab must be current before slotFileNameChanged() at the end, which works on the
    // current tab. The change also emits signalTabChange before the close button is in place.
    tabBar_->setCurrentIndex(index);

    // Our button on the left is the tab's only close button: the tab bar's own goes.
    for (const QTabBar::ButtonPosition side : { QTabBar::LeftSide, QTabBar::RightSide }) {
        if (QWidget* own = tabBar_->tabButton(index, side)) {
            tabBar_->setTabButton(index, side, nullptr);
            own->deleteLater();
        }
    }
    auto* button = new QPushButton(tabBar_);
    button->setObjectName(QStringLiteral("CloseButton"));
    button->setFocusPolicy(Qt::NoFocus);
    tabBar_->setTabButton(index, QTabBar::LeftSide, button);
    button->setStyleSheet(closeButtonStyleSheet(false));
    connect(button, &QPushButton::clicked, mapper_, qOverload<>(&QSignalMapper::map));
    mapper_->setMapping(button, index);

    slotFileNameChanged(fileName, modified);
}

void TabbedImageWidget::slotAddImage(QSharedPointer<ImageContext> document)
{
    if (document)
        slotAddTab(document->getFileName(), document->isModified());
}

void TabbedImageWidget::slotFileNameChanged(QSharedPointer<ImageContext> document)
{
    if (document)
        slotFileNameChanged(document->getFileName(), document->isModified());
}

// Wraps around: with three tabs, index 2 is followed by 0.
void TabbedImageWidget::slotNextTab()
{
    if (!tabBar_ || tabBar_->count() == 0)
        return;
    const int next = tabBar_->currentIndex() + 1;
    tabBar_->setCurrentIndex(next >= tabBar_->count() ? 0 : next);
}

void TabbedImageWidget::slotPreviousTab()
{
    if (!tabBar_ || tabBar_->count() == 0)
        return;
    const int previous = tabBar_->currentIndex() - 1;
    tabBar_->setCurrentIndex(previous < 0 ? tabBar_->count() - 1 : previous);
}

// Image area and welcome page are never both shown by this slot. The page also needs to be enabled
// and the tab bar to have a height.
void TabbedImageWidget::slotIsImageLoaded(bool loaded)
{
    if (imageArea_)
        imageArea_->setVisible(loaded);
    if (welcome_)
        welcome_->setVisible(!loaded && WelcomeWidget::isWelcomeEnabled() && tabBarHeight_ > 0);
}

// Renames the current tab, whichever document the name belongs to, so the caller must make that
// document's tab current first. A modified "a.jpg" shows as "*a.jpg" in both text and tooltip.
void TabbedImageWidget::slotFileNameChanged(const QString& fileName, bool modified)
{
    if (!tabBar_)
        return;
    const int index = tabBar_->currentIndex();
    if (index < 0)
        return;
    QString name = baseName(fileName);
    if (modified)
        name = QStringLiteral("*%1").arg(name);
    // Every edit step tells the name again: only a change redraws the tab bar (and with it the
    // window), which would otherwise hold up the picture of the step.
    if (QWidget* button = tabBar_->tabButton(index, QTabBar::LeftSide)) {
        const QString style = closeButtonStyleSheet(modified);
        if (button->styleSheet() != style)
            button->setStyleSheet(style);
    }
    if (tabBar_->tabText(index) != name)
        tabBar_->setTabText(index, name);
    if (tabBar_->tabToolTip(index) != name)
        tabBar_->setTabToolTip(index, name);
}
