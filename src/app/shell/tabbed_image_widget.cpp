#include "shell/tabbed_image_widget.h"

#include <QResizeEvent>
#include <QTabBar>

TabbedImageWidget::TabbedImageWidget(QWidget* parent)
    : QWidget(parent)
{
}

void TabbedImageWidget::setupTabs()
{
    tabBar_ = new QTabBar(this);
    tabBar_->setTabsClosable(true);
    tabBar_->setDocumentMode(true);
    tabBar_->setExpanding(false);
    tabBar_->setDrawBase(false);
    tabBar_->setSelectionBehaviorOnRemove(QTabBar::SelectPreviousTab);
    tabBar_->setGeometry(0, 0, width(), tabBarHeight_);
}

void TabbedImageWidget::setTabBarVisible(bool visible)
{
    tabBarHeight_ = visible ? 25 : 0;
    if (tabBar_)
        tabBar_->setVisible(visible);
}

void TabbedImageWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (tabBar_)
        tabBar_->setGeometry(0, 0, event->size().width(), tabBarHeight_);
}

QTabBar* TabbedImageWidget::tabBar() const
{
    return tabBar_;
}
