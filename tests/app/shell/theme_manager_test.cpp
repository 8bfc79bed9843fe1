// Theme switching: the dark grey, light grey and system themes, re-applying, a missing
// sheet, the action mapping, and the working directory left alone.

#include "qt_test_app.h"

#include "base/skin_switch.h"
#include "resources/resource_bundle.h"
#include "shell/theme_manager.h"

#include "support/test_support.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QPalette>
#include <QSignalMapper>
#include <QSignalSpy>

#include <fstream>

#include <gtest/gtest.h>

namespace {

// Switches a ThemeManager between theme ids and checks the process-wide state each switch writes:
// the application's style sheet, palette and font, and the skin switch. That state outlives the
// manager, so the fixture clears the sheet and the skin after each test, while the palette and
// font carry over into the next one. The expected dark sheet is read from the bundled resource, so
// the tests follow its text when it changes. The environment is registered during static
// initialisation, before gtest runs a test, and gtest owns and deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new hdrz_test::QtAppEnvironment);

// Failing to open the resource marks the test as failed but does not stop it; the function then
// returns an empty string, which a caller has to rule out before comparing against it.
QString bundledSheet()
{
    QFile file(QString::fromLatin1(hdrz::resources::k_dark_grey_style_sheet));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromUtf8(file.readAll());
}

// Reads the palette from the application, not from a widget, since that is where the theme has to
// arrive. 0 is fully transparent, 255 opaque.
int disabledLightAlpha()
{
    return QApplication::palette().color(QPalette::Disabled, QPalette::Light).alpha();
}

class ThemeManagerTest : public ::testing::Test {
protected:
    // Drops warnings left by earlier work, so that a test which later expects an empty list judges
    // its own calls.
    void SetUp() override { hdrz_test::takeQtWarnings(); }
    void TearDown() override
    {
        qApp->setStyleSheet(QString());
        hdrz::setSkinEnabled(false);
    }
};

TEST_F(ThemeManagerTest, StartsAsSystemThemeAndAppliesNothing)
{
    // Taken before the manager exists, so the comparison holds whatever sheet the application
    // already has.
    const QString sheetBefore = qApp->styleSheet();
    ThemeManager manager;
    EXPECT_EQ(manager.currentTheme(), ThemeManager::k_system_theme);
    EXPECT_EQ(qApp->styleSheet(), sheetBefore);
    EXPECT_FALSE(hdrz::isSkinEnabled());
    EXPECT_EQ(ThemeManager::backgroundColor(), QColor(48, 48, 48));
    EXPECT_EQ(ThemeManager::backgroundColor().alpha(), 255);
    // As a child of the manager the mapper is deleted with it; nobody else may delete it.
    EXPECT_EQ(manager.mapper()->parent(), &manager);
}

// Each theme: its sheet, the disabled light colour's alpha, the skin switch. The palette's
// visited-link colour and the font are the same for all three.
TEST_F(ThemeManagerTest, EachThemeSetsSheetPaletteFontAndSkin)
{
    struct Case {
        int id;
        bool darkSheet;
        int lightAlpha;
        bool skin;
    };
    // The order matters: the alpha goes 0, 255, 0, 0, 0 and the sheet goes dark, empty, empty,
    // dark, empty. The system theme thus has to undo what a skinned theme left, and the dark sheet
    // has to come back after it was dropped.
    const Case cases[] = {
        { ThemeManager::k_dark_gray_theme, true, 0, true }, { ThemeManager::k_system_theme, false, 255, false },
        { ThemeManager::k_light_gray_theme, false, 0, true }, { ThemeManager::k_dark_gray_theme, true, 0, true },
        { 99, false, 0, true }, // an unknown id: no sheet, skinned like every non-system theme
    };
    const QString dark = bundledSheet();
    // With an empty dark sheet the rows that expect it would look the same as the rows that expect
    // none.
    ASSERT_FALSE(dark.isEmpty());
    ThemeManager manager;
    QSignalSpy changed(&manager, &ThemeManager::themeWasChanged);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        manager.themeChanged(c.id);
        EXPECT_EQ(manager.currentTheme(), c.id);
        EXPECT_EQ(qApp->styleSheet(), c.darkSheet ? dark : QString());
        EXPECT_EQ(disabledLightAlpha(), c.lightAlpha);
        EXPECT_EQ(hdrz::isSkinEnabled(), c.skin);
        for (auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled })
            EXPECT_EQ(QApplication::palette().color(group, QPalette::LinkVisited), QColor(24, 103, 121));
        const QFont font = QApplication::font();
        EXPECT_EQ(font.family(), QStringLiteral("Arial"));
        EXPECT_EQ(font.pointSize(), 12);
        EXPECT_EQ(font.weight(), QFont::Light); // the old integer weight 25
        EXPECT_FALSE(font.italic());
    }
    // One signal for each of the five calls, the unknown id included.
    EXPECT_EQ(changed.count(), int(std::size(cases)));
    EXPECT_TRUE(hdrz_test::takeQtWarnings().isEmpty());
}

// Asking for the theme that is already current must still write everything. A manager that
// returned early on an equal id would leave the red sheet, the disabled skin and the opaque colour
// in place.
TEST_F(ThemeManagerTest, ReapplyingTheCurrentThemeAppliesItCompletely)
{
    ThemeManager manager;
    manager.themeChanged(ThemeManager::k_dark_gray_theme);
    // Someone changed the look behind the manager's back.
    qApp->setStyleSheet(QStringLiteral("QWidget { color: red; }"));
    hdrz::setSkinEnabled(false);
    QPalette palette = QApplication::palette();
    // Alpha 255 is the opposite of the 0 expected at the end, so that check passes only if the
    // palette is written again.
    palette.setColor(QPalette::Disabled, QPalette::Light, QColor(1, 2, 3, 255));
    QApplication::setPalette(palette);

    // Created after the first switch, so the count of 1 belongs to the second call alone.
    QSignalSpy changed(&manager, &ThemeManager::themeWasChanged);
    manager.themeChanged(ThemeManager::k_dark_gray_theme);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(qApp->styleSheet(), bundledSheet());
    EXPECT_TRUE(hdrz::isSkinEnabled());
    EXPECT_EQ(disabledLightAlpha(), 0);
}

TEST_F(ThemeManagerTest, MissingSheetGivesAnEmptySheetSilently)
{
    ThemeManager manager;
    manager.setDarkStyleSheetPath(QStringLiteral(":/no/such/theme.qss"));
    // Gives the switch something to replace; if the sheet were empty from the start, an empty
    // result would prove nothing.
    qApp->setStyleSheet(QStringLiteral("QWidget { color: red; }"));
    QSignalSpy changed(&manager, &ThemeManager::themeWasChanged);
    manager.themeChanged(ThemeManager::k_dark_gray_theme);
    EXPECT_EQ(qApp->styleSheet(), QString());
    // The unreadable sheet costs only the sheet: the id, the skin and the signal follow as for a
    // normal switch.
    EXPECT_EQ(manager.currentTheme(), ThemeManager::k_dark_gray_theme);
    EXPECT_TRUE(hdrz::isSkinEnabled());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(hdrz_test::takeQtWarnings().isEmpty());
}

TEST_F(ThemeManagerTest, ThemeActionsReachThemeChangedThroughTheMapper)
{
    ThemeManager manager;
    QAction dark(QStringLiteral("Dark Gray Theme"));
    QAction light(QStringLiteral("Light Gray Theme"));
    QAction system(QStringLiteral("System Theme"));
    manager.mapThemeActions(&dark, &light, &system);
    // The wiring the menu bar and the application manager make.
    for (QAction* action : { &dark, &light, &system })
        QObject::connect(action, &QAction::triggered, manager.mapper(), qOverload<>(&QSignalMapper::map));
    // Closes the chain: a triggered action calls the mapper's map() without arguments, which finds
    // the action as its sender and emits the id mapped to it, and that id becomes the argument of
    // themeChanged.
    QObject::connect(manager.mapper(), &QSignalMapper::mappedInt, &manager, &ThemeManager::themeChanged);

    dark.trigger();
    EXPECT_EQ(manager.currentTheme(), ThemeManager::k_dark_gray_theme);
    EXPECT_EQ(qApp->styleSheet(), bundledSheet());
    system.trigger();
    EXPECT_EQ(manager.currentTheme(), ThemeManager::k_system_theme);
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    EXPECT_FALSE(hdrz::isSkinEnabled());
    light.trigger();
    EXPECT_EQ(manager.currentTheme(), ThemeManager::k_light_gray_theme);
    EXPECT_TRUE(hdrz::isSkinEnabled());
}

// Applying a theme must not move the process into the program's folder: a relative file
// name given on the command line still names the file in the folder the user started from.
TEST_F(ThemeManagerTest, WorkingDirectoryStaysWhereTheUserStarted)
{
    nvt_test::temp_dir dir;
    // The stream is a temporary, destroyed at the end of this statement, so the file is written
    // and closed before the test looks for it.
    std::ofstream(dir / "IMG_0001.tif") << "x";
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.path().string())));
    ThemeManager manager;
    manager.themeChanged(ThemeManager::k_dark_gray_theme);
    manager.themeChanged(ThemeManager::k_system_theme);
    // The current path is reported with symbolic links resolved, so the expected folder is made
    // canonical too; a temporary folder reached through a link would otherwise differ in spelling.
    EXPECT_EQ(QDir::currentPath(), QDir(QString::fromStdString(dir.path().string())).canonicalPath());
    EXPECT_TRUE(QFileInfo(QStringLiteral("IMG_0001.tif")).exists());
    // The working directory belongs to the whole process, so later tests need the old one back.
    QDir::setCurrent(before);
}

} // namespace
