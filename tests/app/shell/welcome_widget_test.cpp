// The welcome screen: its buttons' signals (with and without Alt), the recent-file entries, the
// links built from the site setting, and the show-at-start setting.

#include "shell/welcome_widget.h"

#include "shell/update_check.h"
#include "shell/user_manual.h"
#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

namespace {

// Works the welcome screen from the outside: clicks, link activations and file lists go in, and
// the results are read from signal spies, from the buttons it builds, or from openers that record
// addresses instead of opening them. Settings are shared by the whole process, so the tests that
// depend on them clear them first, and the site is stored before the widget that builds links from
// it. The opener of the user manual is shared as well and has to be put back by the test that
// replaces it.
TEST(WelcomeWidget, BigButtonsAskForTheirActionsAndAltAsksForTheAlternative)
{
    nvt_app_test::clearSettings();
    WelcomeWidget welcome;
    welcome.show();
    // The key events below go to the native window, which has to exist and be on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&welcome));
    // The signal has two overloads, one with a flag and one with a path; the spy has to name the
    // one it records.
    QSignalSpy open(&welcome, qOverload<bool>(&WelcomeWidget::signalFileOpen));
    QSignalSpy merge(&welcome, &WelcomeWidget::signalFileMerge);
    QSignalSpy slides(&welcome, &WelcomeWidget::signalSlideShow);

    QTest::mouseClick(welcome.openButton(), Qt::LeftButton);
    QTest::mouseClick(welcome.mergeButton(), Qt::LeftButton);
    QTest::mouseClick(welcome.slideShowButton(), Qt::LeftButton);
    ASSERT_EQ(1, open.count());
    ASSERT_EQ(1, merge.count());
    ASSERT_EQ(1, slides.count());
    EXPECT_FALSE(open.at(0).at(0).toBool());
    EXPECT_FALSE(merge.at(0).at(0).toBool());
    EXPECT_FALSE(slides.at(0).at(0).toBool());

    // Alt held down through the window system while the merge button is clicked.
    QWindow* window = welcome.windowHandle();
    QTest::keyPress(window, Qt::Key_Alt, Qt::AltModifier);
    QTest::mouseClick(welcome.mergeButton(), Qt::LeftButton, Qt::AltModifier);
    // The flag must follow the key and not stick: the three merge clicks carry false, true, false.
    QTest::keyRelease(window, Qt::Key_Alt);
    ASSERT_EQ(2, merge.count());
    EXPECT_TRUE(merge.at(1).at(0).toBool());
    QTest::mouseClick(welcome.mergeButton(), Qt::LeftButton);
    EXPECT_FALSE(merge.at(2).at(0).toBool()) << "no stale Alt after its release";
}

TEST(WelcomeWidget, RecentFilesBecomeButtonsThatOpenTheirPath)
{
    WelcomeWidget welcome;
    const QString longName = QStringLiteral("bracket_2026_12_14_sunset_over_the_bay_0001.tif");
    // Four paths give three buttons. The folder path ends in a slash and has no file name, so the
    // long name becomes button 1 and the missing file button 2.
    welcome.slotNewRecentFilesList({ QStringLiteral("/photos/a.jpg"), QStringLiteral("/photos/folder/"),
        QStringLiteral("/photos/") + longName, QStringLiteral("/gone/missing.exr") });
    const QList<QPushButton*> buttons = welcome.recentFileButtons();
    ASSERT_EQ(3, buttons.size()) << "a path without a file name gets no button; a missing file still does";
    EXPECT_EQ(QStringLiteral("a.jpg"), buttons.at(0)->text());
    // The name has 47 characters and is shortened to its first and last 15 around three dots:
    // bracket_2026_12...he_bay_0001.tif. Both the start and the extension stay readable.
    EXPECT_EQ(longName.left(15) + QStringLiteral("...") + longName.right(15), buttons.at(1)->text());
    EXPECT_EQ(20, buttons.at(0)->height());

    QSignalSpy open(&welcome, qOverload<const QString&>(&WelcomeWidget::signalFileOpen));
    buttons.at(2)->click();
    ASSERT_EQ(1, open.count());
    // The signal carries the full path, not the button's text, which may be shortened.
    EXPECT_EQ(QStringLiteral("/gone/missing.exr"), open.at(0).at(0).toString());

    // A new list replaces the old buttons instead of adding to them.
    welcome.slotNewRecentFilesList({ QStringLiteral("/photos/b.jpg") });
    ASSERT_EQ(1, welcome.recentFileButtons().size());
    EXPECT_EQ(QStringLiteral("b.jpg"), welcome.recentFileButtons().at(0)->text());
}

TEST(WelcomeWidget, LinksLeadToTheSiteAndTheTutorialDocument)
{
    nvt_app_test::clearSettings();
    QSettings().setValue(QString::fromLatin1(UpdateCheck::k_site_key), QStringLiteral("https://site.test/"));
    WelcomeWidget welcome;
    QList<QUrl> opened;
    welcome.openUrl = [&](const QUrl& url) { opened.append(url); };
    // The manual is opened through a function shared by the program, not through the widget's
    // openUrl. Both record into one list, so its order shows which link led where.
    setUserManualOpener([&](const QUrl& url) { opened.append(url); });
    EXPECT_TRUE(welcome.homepageLabel()->text().contains(
        QStringLiteral("href=\"https://site.test/redirect.php?go=Homepage\"")));
    EXPECT_TRUE(
        welcome.gettingStartedLabel()->text().contains(QStringLiteral("href=\"https://site.test/video-tutorials\"")));
    EXPECT_TRUE(welcome.tutorialLabel()->text().contains(QStringLiteral(">Tutorial</span>")));

    emit welcome.homepageLabel()->linkActivated(QStringLiteral("https://site.test/redirect.php?go=Homepage"));
    // The link's own text plays no part here: the address opened is the manual's, whatever the
    // label passes on.
    emit welcome.tutorialLabel()->linkActivated(QStringLiteral("ignored"));
    // The opener refers to a local list, so it is removed before the test can return, and that
    // includes an early return from the ASSERT below.
    setUserManualOpener({});
    ASSERT_EQ(2, opened.size());
    EXPECT_EQ(QUrl(QStringLiteral("https://site.test/redirect.php?go=Homepage")), opened.at(0));
    // The manual the program ships, at its tutorial: the same place as Help > Tutorial.
    EXPECT_EQ(userManualAddress(QStringLiteral("Tutorial")), opened.at(1));
    EXPECT_TRUE(QFileInfo::exists(opened.at(1).toLocalFile())) << opened.at(1).toString().toStdString();
}

// With nothing stored the screen is shown. A stored 0 turns it off, while 1 and 2 both leave it
// on.
TEST(WelcomeWidget, ShownAtStartUnlessTurnedOff)
{
    nvt_app_test::clearSettings();
    EXPECT_TRUE(WelcomeWidget::isWelcomeEnabled());
    const struct {
        int stored;
        bool enabled;
    } cases[] = { { 0, false }, { 2, true }, { 1, true } };
    for (const auto& c : cases) {
        QSettings().setValue(QStringLiteral("Settings/ShowWelcome"), c.stored);
        EXPECT_EQ(c.enabled, WelcomeWidget::isWelcomeEnabled()) << c.stored;
    }
}

} // namespace
