// The data the programs ship with, found beside the program without any environment, and the user
// manual the Help entries open.

#include "base/data_paths.h"
#include "shell/user_manual.h"

#include "preferences/profile_choice.h"
#include "preferences/settings_manager.h"
#include "support/app_test_support.h"

#include "image/internal_image.h"
#include "io/front_end.h"
#include "runtime/task_controller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

#include <memory>

namespace {

// Runs with XDG_DATA_DIRS (and an empty XDG_DATA_HOME) naming no folder that holds the data, as
// for a program started from the build tree by hand; the old values come back afterwards.
class WithoutDataDirs {
public:
    WithoutDataDirs()
        : dirs_(qgetenv("XDG_DATA_DIRS"))
        , home_(qgetenv("XDG_DATA_HOME"))
    {
        qputenv("XDG_DATA_DIRS", (empty_.path() + "/system").toLocal8Bit());
        qputenv("XDG_DATA_HOME", (empty_.path() + "/home").toLocal8Bit());
    }
    ~WithoutDataDirs()
    {
        qputenv("XDG_DATA_DIRS", dirs_);
        qputenv("XDG_DATA_HOME", home_);
    }

private:
    QTemporaryDir empty_;
    QByteArray dirs_;
    QByteArray home_;
};

TEST(ProgramData, FoundBesideTheProgramWithoutTheDataPath)
{
    nvt_app_test::startCore();
    nvt_app_test::clearSettings();
    WithoutDataDirs without;
    // The test program lives in <build>/tests/app, as the programs in <build>/src/app: the build's
    // share folder is two up.
    const QString folder = ProfileChoice::profilesFolder();
    EXPECT_TRUE(QFileInfo(folder + "/sRGB.icm").isFile()) << folder.toStdString();
    EXPECT_TRUE(folder.endsWith("/share/NVT/HDR Zentor 2/Color Space Profiles")) << folder.toStdString();
    EXPECT_FALSE(locateProgramData(QLatin1String(k_user_manual_file)).isEmpty());
    EXPECT_TRUE(locateProgramData("no such thing").isEmpty());

    // A TIFF saved with the default options embeds its profile, found there.
    const qel::_config_params options = SettingsManager::getTiffSaveOptions();
    QTemporaryDir dir;
    auto image = std::make_unique<qel::image::_internal_image>(16, 8, 0.02f);
    qel::_config_params params = options;
    params.set_wstring("file", dir.filePath("default.tif").toStdWString());
    ASSERT_NO_THROW(qel::io::write_output_file(*image, params, qel::dummy_task_controller));
    EXPECT_GT(QFileInfo(dir.filePath("default.tif")).size(), 16 * 8);
}

TEST(ProgramData, TheFoldersAreTheXdgOnesThenBesideTheProgram)
{
    WithoutDataDirs without;
    const QStringList folders = programDataFolders();
    ASSERT_GE(folders.size(), 3);
    const QString program = QCoreApplication::applicationDirPath();
    EXPECT_TRUE(folders.first().endsWith("/home/NVT/HDR Zentor 2")) << folders.first().toStdString();
    EXPECT_TRUE(folders.contains(QDir::cleanPath(program + "/../share/NVT/HDR Zentor 2")));
    EXPECT_TRUE(folders.contains(QDir::cleanPath(program + "/../../share/NVT/HDR Zentor 2")));
}

TEST(UserManual, OpensInItsOwnWindowAtTheTutorial)
{
    nvt_app_test::clearSettings();
    const QUrl address = userManualAddress(QLatin1String(k_tutorial_section));
    ASSERT_TRUE(QFileInfo(address.toLocalFile()).isFile()) << address.toString().toStdString();
    EXPECT_EQ(QStringLiteral("Tutorial"), address.fragment());

    openUserManual(nullptr, QLatin1String(k_tutorial_section));
    UserManualWindow* window = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<UserManualWindow*>(widget); found && found->isVisible())
            window = found;
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(QStringLiteral("%1 User Manual").arg(QCoreApplication::applicationName()), window->windowTitle());
    QTextDocument* text = window->browser()->document();
    // The Markdown is shown as a document with headings, not as its source.
    EXPECT_FALSE(text->toPlainText().contains(QLatin1String("## ")));
    int headings = 0;
    for (QTextBlock block = text->begin(); block.isValid(); block = block.next())
        headings += block.blockFormat().headingLevel() > 0 ? 1 : 0;
    EXPECT_GE(headings, 8);
    // The tutorial's heading is where the window shows.
    QTest::qWait(50);
    EXPECT_EQ(QStringLiteral("Tutorial"), window->browser()->textCursor().block().text());
    EXPECT_GT(window->browser()->verticalScrollBar()->value(), 0);

    // A second request brings the same window back, at the top for the whole manual.
    openUserManual(nullptr);
    int windows = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        windows += qobject_cast<UserManualWindow*>(widget) != nullptr ? 1 : 0;
    EXPECT_EQ(1, windows);
    EXPECT_TRUE(window->showSection(QStringLiteral("Saving")));
    EXPECT_FALSE(window->showSection(QStringLiteral("No such section")));
    EXPECT_FALSE(window->testAttribute(Qt::WA_QuitOnClose)) << "an open manual must not keep the program running";
    const QPointer<UserManualWindow> closing(window);
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closing.isNull());
}

} // namespace
