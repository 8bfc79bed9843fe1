// The presets strip in the whole main window with a real photograph, on an X server with Mesa's
// OpenGL (run through tools/view_gl_run.sh, since the scene draws with OpenGL): the strip and its
// dock are answered with the current document through the icon source, the strip's icons render
// from it once it is loaded, and the Automatically entry places the dock by the photograph's shape.

#include "shell/app_manager.h"

#include "base/preset_manager.h"
#include "documents/image_context_manager.h"
#include "presets/list_widget_styles.h"
#include "presets/presets_dock_widget.h"
#include "presets/presets_widget_zentor.h"
#include "shell/main_menu_bar.h"
#include "shell/main_window.h"

#include "shell/open_photo.h"
#include "support/app_test_support.h"
#include "support/gl_libraries.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

class PresetsDocumentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        nvt_app_test::startCore();
        nvt_app_test::clearSettings();
        const QString presets = dir_.filePath(QStringLiteral("Presets.xml"));
        ASSERT_TRUE(QFile::copy(nvt_app_test::dataPath("presets/strip.xml"), presets));
        QFile::setPermissions(presets, QFile::ReadOwner | QFile::WriteOwner);
        PresetManager::setPresetsPath(presets);
        ASSERT_TRUE(CoreAppManager::createInstance<AppManager>());
        app = AppManager::instance();
        window = app->mainWindow();
        window->showNormal();
        window->resize(1200, 800);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    void TearDown() override
    {
        if (PresetsWidgetZentor* presets = app ? app->presetsDock()->presetsWidget() : nullptr)
            presets->iconPool()->waitForDone();
        CoreAppManager::destroyInstance();
        nvt_app_test::clearSettings();
    }

    QTemporaryDir dir_;
    AppManager* app = nullptr;
    MainWindow* window = nullptr;
};

TEST_F(PresetsDocumentTest, TheStripIsAnsweredWithTheCurrentDocumentAndRendersItsIcons)
{
    PresetsDockWidget* dock = app->presetsDock();
    PresetsWidgetZentor* strip = dock->presetsWidget();
    PresetIconSourcePointer answer;
    emit dock->signalGetImageContext(answer);
    EXPECT_TRUE(answer.isNull()) << "no document, no answer";

    QString error;
    ImageContextPointer document = shell_test::openPhoto(*app, nvt_app_test::dataPath("jpeg/Reagan.jpg"), error);
    ASSERT_TRUE(document) << error.toStdString();
    QCoreApplication::processEvents();

    for (int asker = 0; asker < 2; ++asker) {
        PresetIconSourcePointer current;
        if (asker == 0)
            emit dock->signalGetImageContext(current);
        else
            emit strip->signalGetImageContext(current);
        ASSERT_FALSE(current.isNull()) << asker;
        EXPECT_EQ(document->getSourceImage()->get_image(IMAGE_FULL_SIZE), current->fullImage()) << asker;
        EXPECT_EQ(document->getSourceImage()->get_image(IMAGE_NAVIGATOR), current->navigatorImage()) << asker;
        EXPECT_EQ(ImageContext::STORE_IN_MEMORY, current->storeState()) << asker;
    }

    // The loaded document's presets get their icons from it.
    QTRY_VERIFY_WITH_TIMEOUT(strip->strip()->count() > 1 && !strip->strip()->item(0)->icon().isNull(), 60000);
    EXPECT_EQ(QStringLiteral("Bright"), strip->strip()->item(0)->text());
}

TEST_F(PresetsDocumentTest, AutomaticallyPlacesTheDockByTheShapeOfThePhotograph)
{
    QString error;
    // A landscape photograph: the strip goes to the bottom.
    ASSERT_TRUE(shell_test::openPhoto(*app, nvt_app_test::dataPath("jpeg/Reagan.jpg"), error)) << error.toStdString();
    QCoreApplication::processEvents();
    app->menuBar()->action(MainMenuBar::PlaceOnLeft)->trigger();
    EXPECT_EQ(Qt::LeftDockWidgetArea, window->dockWidgetArea(app->presetsDock()));
    app->menuBar()->action(MainMenuBar::PlaceAutomatically)->trigger();
    EXPECT_EQ(Qt::BottomDockWidgetArea, window->dockWidgetArea(app->presetsDock()));
}

} // namespace
