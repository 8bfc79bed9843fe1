#include "shell/tabbed_image_widget.h"

#include "shell/welcome_widget.h"

#include <QResizeEvent>
#include <QTabBar>

TabbedImageWidget::TabbedImageWidget(QWidget* parent)
    : QWidget(parent)
{
}

void TabbedImageWidget::setupTabs()
{
    welcome_ = new WelcomeWidget(this);
    tabBar_ = new QTabBar(this);
    tabBar_->setTabsClosable(true);
    tabBar_->setDocumentMode(true);
    tabBar_->setExpanding(false);
    tabBar_->setDrawBase(false);
    tabBar_->setSelectionBehaviorOnRemove(QTabBar::SelectPreviousTab);
    welcome_->setVisible(WelcomeWidget::isWelcomeEnabled());
    placeChildren();
}

void TabbedImageWidget::placeChildren()
{
    if (tabBar_)
        tabBar_->setGeometry(0, 0, width(), tabBarHeight_);
    if (welcome_)
        welcome_->setGeometry(0, tabBarHeight_, width(), height() - tabBarHeight_);
}

void TabbedImageWidget::setTabBarVisible(bool visible)
{
    tabBarHeight_ = visible ? 25 : 0;
    if (!visible && welcome_)
        welcome_->hide();
    if (tabBar_)
        tabBar_->setVisible(visible);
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
