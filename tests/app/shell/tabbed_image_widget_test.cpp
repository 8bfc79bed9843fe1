// The document tabs: close buttons that keep closing their own tab after other tabs closed,
// the document list's say before a tab goes, Close All stopping at the first refusal, next and
// previous wrapping round, the "*" marker with the edited close images, and the layout with the
// tab bar shown and hidden.

#include "shell/tabbed_image_widget.h"

#include "shell/welcome_widget.h"
#include "support/app_test_support.h"
#include "view/scroll_image.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QSettings>
#include <QSignalMapper>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>

#include <vector>

namespace {

class TabsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        nvt_app_test::clearSettings();
        tabs_.resize(600, 400);
        tabs_.setupTabs();
        tabs_.show();
        // The document list as the tabs see it: it records each request and answers from a table.
        QObject::connect(&tabs_, &TabbedImageWidget::signalRemoveTab, &tabs_, [this](int index, bool& allowed) {
            asked_.push_back(index);
            allowed = refuse_.empty() || !refuse_.front();
            if (!refuse_.empty())
                refuse_.erase(refuse_.begin());
        });
    }
    void TearDown() override { nvt_app_test::clearSettings(); }

    void open(const QStringList& names)
    {
        for (const QString& name : names)
            tabs_.slotAddTab(QStringLiteral("/photos/") + name, false);
    }
    QStringList texts() const
    {
        QStringList all;
        for (int i = 0; i < tabs_.tabBar()->count(); ++i)
            all << tabs_.tabBar()->tabText(i);
        return all;
    }

    TabbedImageWidget tabs_;
    std::vector<int> asked_;
    std::vector<bool> refuse_;
};

TEST_F(TabsTest, CloseButtonsStillCloseTheirOwnTabAfterOthersClosed)
{
    open({ "a.jpg", "b.jpg", "c.jpg", "d.jpg" });
    EXPECT_EQ(3, tabs_.tabBar()->currentIndex()) << "a new tab is made current";
    for (int i = 0; i < 4; ++i) {
        QPushButton* button = tabs_.closeButton(i);
        ASSERT_TRUE(button) << i;
        EXPECT_EQ(QStringLiteral("CloseButton"), button->objectName());
        EXPECT_EQ(nullptr, tabs_.tabBar()->tabButton(i, QTabBar::RightSide)) << "one close button per tab";
    }
    tabs_.tabBar()->setCurrentIndex(1);
    QSignalSpy empty(&tabs_, &TabbedImageWidget::signalTabsCountIsEmpty);

    // Clicking b's button closes b; the previously current tab (d) becomes current again.
    tabs_.tabBar()->setCurrentIndex(3);
    tabs_.tabBar()->setCurrentIndex(1);
    QTest::mouseClick(tabs_.closeButton(1), Qt::LeftButton);
    EXPECT_EQ((QStringList { "a.jpg", "c.jpg", "d.jpg" }), texts());
    EXPECT_EQ(QStringLiteral("d.jpg"), tabs_.tabBar()->tabText(tabs_.tabBar()->currentIndex()));
    // The buttons were mapped again: the one now at 1 (c) closes c, the one at 2 (d) closes d.
    for (int i = 0; i < tabs_.tabBar()->count(); ++i)
        EXPECT_EQ(tabs_.closeButtonMapper()->mapping(i), tabs_.closeButton(i)) << i;
    QTest::mouseClick(tabs_.closeButton(1), Qt::LeftButton);
    EXPECT_EQ((QStringList { "a.jpg", "d.jpg" }), texts());
    QTest::mouseClick(tabs_.closeButton(1), Qt::LeftButton);
    EXPECT_EQ(QStringList { "a.jpg" }, texts());
    EXPECT_EQ(0, empty.size()) << "tabs remain";
    EXPECT_EQ((std::vector<int> { 1, 1, 1 }), asked_);
    QTest::mouseClick(tabs_.closeButton(0), Qt::LeftButton);
    EXPECT_EQ(0, tabs_.tabBar()->count());
    EXPECT_EQ(1, empty.size());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(TabsTest, RefusedCloseKeepsTheTabAndTellsTheCaller)
{
    open({ "a.jpg", "b.jpg" });
    refuse_ = { true };
    bool allowed = true; // the caller's flag goes to the document list as it is
    tabs_.slotCloseTab(0, allowed);
    EXPECT_FALSE(allowed);
    EXPECT_EQ(2, tabs_.tabBar()->count());
    allowed = false;
    tabs_.slotCloseTab(0, allowed);
    EXPECT_TRUE(allowed);
    EXPECT_EQ(QStringList { "b.jpg" }, texts());
    // The current tab through the menu's Close; out of range asks nothing.
    tabs_.slotCloseTab(5);
    EXPECT_EQ(2u, asked_.size());
    tabs_.slotCloseTab();
    EXPECT_EQ(0, tabs_.tabBar()->count());
    int current = 7;
    tabs_.slotGetCurrentIndex(current);
    EXPECT_EQ(-1, current);
}

TEST_F(TabsTest, CloseAllStopsAtTheFirstRefusal)
{
    struct {
        std::vector<bool> refuse;
        QStringList left;
        std::vector<int> asked;
    } cases[] = {
        { {}, {}, { 0, 0, 0 } },
        // The first document is kept: it is asked about once, the others not at all.
        { { true }, { "a.jpg", "b.jpg", "c.jpg" }, { 0 } },
        // The second is kept: a is closed, b asked once, c stays.
        { { false, true }, { "b.jpg", "c.jpg" }, { 0, 0 } },
    };
    for (const auto& c : cases) {
        while (tabs_.tabBar()->count() > 0)
            tabs_.tabBar()->removeTab(0);
        open({ "a.jpg", "b.jpg", "c.jpg" });
        asked_.clear();
        refuse_ = c.refuse;
        tabs_.slotCloseAllTabs();
        EXPECT_EQ(c.left, texts());
        EXPECT_EQ(c.asked, asked_);
    }
}

TEST_F(TabsTest, NextAndPreviousWrapRound)
{
    tabs_.slotNextTab(); // no tabs: nothing
    tabs_.slotPreviousTab();
    open({ "a.jpg", "b.jpg", "c.jpg" });
    QSignalSpy changes(&tabs_, &TabbedImageWidget::signalTabChange);
    struct {
        bool next;
        int expected;
    } steps[] = { { true, 0 }, { true, 1 }, { false, 0 }, { false, 2 }, { true, 0 } };
    for (const auto& step : steps) {
        step.next ? tabs_.slotNextTab() : tabs_.slotPreviousTab();
        EXPECT_EQ(step.expected, tabs_.tabBar()->currentIndex());
        ASSERT_FALSE(changes.isEmpty());
        EXPECT_EQ(step.expected, changes.takeLast().at(0).toInt());
    }
    tabs_.slotSetCurrentTab(3); // out of range: ignored
    tabs_.slotSetCurrentTab(-1);
    EXPECT_EQ(0, tabs_.tabBar()->currentIndex());
    tabs_.slotSetCurrentTab(2);
    EXPECT_EQ(2, tabs_.tabBar()->currentIndex());
}

TEST_F(TabsTest, ModifiedMarkerAndEditedCloseImages)
{
    open({ "a.jpg" });
    tabs_.slotAddTab(QStringLiteral("/photos/merged.tif"), true);
    EXPECT_EQ(QStringLiteral("*merged.tif"), tabs_.tabBar()->tabText(1));
    EXPECT_EQ(QStringLiteral("*merged.tif"), tabs_.tabBar()->tabToolTip(1));
    EXPECT_EQ(
        QStringLiteral("#CloseButton {image: url(:/stylesheet/sources/themes/tab/close-edited.png);}\t"
                       "#CloseButton:hover {image: url(:/stylesheet/sources/themes/tab/close-edited-hover.png);}"),
        tabs_.closeButton(1)->styleSheet());
    EXPECT_EQ(QStringLiteral("a.jpg"), tabs_.tabBar()->tabText(0));
    EXPECT_EQ(
        QStringLiteral("#CloseButton {image: url(:/stylesheet/sources/themes/tab/close.png);}\t"
                       "#CloseButton:hover {image: url(:/stylesheet/sources/themes/tab/close-hover-pressed.png);}"),
        tabs_.closeButton(0)->styleSheet());
    // Saved under a new name: plain name and images again, on the current tab only.
    tabs_.slotFileNameChanged(QStringLiteral("/photos/merged_final.tif"), false);
    EXPECT_EQ(QStringLiteral("merged_final.tif"), tabs_.tabBar()->tabText(1));
    EXPECT_EQ(TabbedImageWidget::closeButtonStyleSheet(false), tabs_.closeButton(1)->styleSheet());
    EXPECT_EQ(QStringLiteral("a.jpg"), tabs_.tabBar()->tabText(0));
}

TEST_F(TabsTest, LayoutWithTheTabBarShownAndHidden)
{
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tabs_));
    EXPECT_TRUE(tabs_.welcomeWidget()->isVisible());
    EXPECT_FALSE(tabs_.imageArea()->isVisible());
    EXPECT_EQ(QRect(0, 0, 600, 25), tabs_.tabBar()->geometry());
    EXPECT_EQ(QRect(0, 25, 600, 375), tabs_.welcomeWidget()->geometry());

    tabs_.slotIsImageLoaded(true);
    EXPECT_TRUE(tabs_.imageArea()->isVisible());
    EXPECT_FALSE(tabs_.welcomeWidget()->isVisible());
    EXPECT_EQ(QRect(0, 25, 600, 375), tabs_.imageArea()->geometry());

    // The plug-in layout: the image area starts at the top, the height asked for stays 25.
    tabs_.setTabBarVisible(false);
    EXPECT_EQ(25, tabs_.tabBarHeight());
    EXPECT_EQ(0, tabs_.visibleTabBarHeight());
    EXPECT_FALSE(tabs_.tabBar()->isVisible());
    EXPECT_EQ(QRect(0, 0, 600, 400), tabs_.imageArea()->geometry());
    tabs_.setTabBarVisible(true);
    EXPECT_EQ(25, tabs_.tabBarHeight());

    // With the welcome screen turned off nothing shows while no document is loaded.
    QSettings().setValue(QStringLiteral("Settings/ShowWelcome"), false);
    tabs_.slotIsImageLoaded(false);
    EXPECT_FALSE(tabs_.imageArea()->isVisible());
    EXPECT_FALSE(tabs_.welcomeWidget()->isVisible());
}

} // namespace
