// The whole main window with a real photograph, on an X server with Mesa's OpenGL (run through
// tools/view_gl_run.sh, since the scene draws with OpenGL): a document added to the document list
// gets its tab, reaches the scene, the histogram and the navigator and enables the side panel;
// closing it brings the start screen back; the document list stops the exposure animation before
// its signal returns; the window stays open while a changed document is not let go; and Save (Ctrl+S,
// Save As, Save in the close question) through the real dialog saves the name it offers.

#include "shell/app_manager.h"

#include "base/custom_message_box.h"
#include "display/histogram_panel.h"
#include "documents/image_context_manager.h"
#include "shell/file_manager.h"
#include "shell/main_menu_bar.h"
#include "shell/main_window.h"
#include "shell/operation_panel.h"
#include "shell/save_as_dialog.h"
#include "shell/side_panel.h"
#include "shell/tabbed_image_widget.h"
#include "view/hdr_animation.h"
#include "view/scene.h"
#include "view/visual_navigator.h"

#include "shell/open_photo.h"
#include "support/app_test_support.h"
#include "support/gl_libraries.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Runs `act` on the next Save As dialog once it is up (polling every 20 ms, for at most 60 s: a
// save first waits for the picture to be rendered); `act` ends it.
void whenSaveDialog(std::function<void(SaveAsDialog&)> act)
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act, left = 3000]() mutable {
        auto* dialog = qobject_cast<SaveAsDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr && --left > 0)
            return;
        timer->stop();
        timer->deleteLater();
        if (dialog == nullptr) {
            // Another dialog in its place is closed, so that the test ends with its failure.
            QWidget* other = QApplication::activeModalWidget();
            ADD_FAILURE() << "no Save As dialog showed; "
                          << (other ? other->metaObject()->className() : "no other dialog either");
            if (auto* shown = qobject_cast<QDialog*>(other))
                shown->reject();
            return;
        }
        act(*dialog);
    });
    timer->start();
}

// The first bytes of a file: what kind of file it is to any reader.
QByteArray signature(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(4) : QByteArray();
}

const QByteArray k_tiff("II*\0", 4);
const QByteArray k_jpeg("\xff\xd8\xff", 3);

class AppDocumentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        nvt_app_test::startCore();
        nvt_app_test::clearSettings();
        ASSERT_TRUE(CoreAppManager::createInstance<AppManager>());
        app = AppManager::instance();
        window = app->mainWindow();
        window->showNormal();
        window->resize(1200, 800);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    void TearDown() override
    {
        CustomMessageBox::setExecHook({});
        CoreAppManager::destroyInstance();
        nvt_app_test::clearSettings();
    }

    ImageContextPointer open()
    {
        QString error;
        ImageContextPointer document = shell_test::openPhoto(*app, nvt_app_test::dataPath("jpeg/Reagan.jpg"), error);
        EXPECT_TRUE(document) << error.toStdString();
        return document;
    }

    AppManager* app = nullptr;
    MainWindow* window = nullptr;
};

TEST_F(AppDocumentTest, ADocumentShowsInATabOnTheSceneAndInTheSidePanel)
{
    TabbedImageWidget* tabs = app->tabbedImageWidget();
    SidePanel* side = app->sidePanel();
    EXPECT_FALSE(side->isEnabled());
    EXPECT_FALSE(tabs->imageArea()->isVisible());
    ASSERT_TRUE(CoreAppManager::hasOpenGL());
    EXPECT_EQ(app->scene(), tabs->imageArea()->scene());

    const ImageContextPointer document = open();
    ASSERT_TRUE(document);
    EXPECT_EQ(1, tabs->tabBar()->count());
    EXPECT_TRUE(tabs->tabBar()->tabText(0).endsWith(QStringLiteral("Reagan.jpg")))
        << tabs->tabBar()->tabText(0).toStdString();
    EXPECT_EQ(document, app->imageContextManager()->getCurrentImageContext());
    EXPECT_TRUE(tabs->imageArea()->isVisible());
    EXPECT_TRUE(side->isEnabled());
    EXPECT_TRUE(app->menuBar()->action(MainMenuBar::Crop)->isEnabled());
    // The scene gets the picture, fitted; the histogram its readouts, once the document is ready.
    Scene* scene = app->scene();
    QTRY_VERIFY_WITH_TIMEOUT(scene->hasImage(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(side->histogramPanel()->textImageRange() != QStringLiteral("N/A"), 30000);
    EXPECT_TRUE(scene->isVisible());
    EXPECT_GT(scene->width(), 200);
    EXPECT_FLOAT_EQ(1.f, scene->scale()); // fitted: a small photograph is not enlarged
    EXPECT_EQ(200, scene->getImageWidth()); // the photograph's size
    EXPECT_EQ(130, scene->getImageHeight());

    // Closing the tab (the menu's Close) lets the document go without a question once it is
    // unchanged, and brings back the start screen.
    document->setModified(false);
    app->menuBar()->action(MainMenuBar::Close)->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(app->imageContextManager()->count(), 0, 10000);
    EXPECT_EQ(0, tabs->tabBar()->count());
    EXPECT_FALSE(side->isEnabled());
    EXPECT_FALSE(app->menuBar()->action(MainMenuBar::Crop)->isEnabled());
    EXPECT_FALSE(scene->hasImage());
}

TEST_F(AppDocumentTest, TheDocumentListStopsTheAnimationBeforeItsSignalReturns)
{
    ASSERT_TRUE(open());
    ImageContextManager* documents = app->imageContextManager();
    HDRAnimation* animation = app->scene()->getHDRAnimation();
    QTRY_VERIFY_WITH_TIMEOUT(app->scene()->hasImage(), 30000);
    documents->slotPlayHDRAnimation();
    QTRY_VERIFY_WITH_TIMEOUT(animation->isRunning(), 10000);
    emit documents->signalStopHDRAnimation();
    EXPECT_FALSE(animation->isRunning());
}

TEST_F(AppDocumentTest, TheWindowStaysWhileAChangedDocumentIsKept)
{
    const ImageContextPointer document = open();
    ASSERT_TRUE(document);
    // An opened file is unchanged until an edit step.
    EXPECT_FALSE(document->isModified());
    document->setModified(true);
    int questions = 0;
    CustomMessageBox::setExecHook([&questions](CustomMessageBox& box) {
        ++questions;
        box.button(QMessageBox::Cancel)->click();
        return box.result();
    });
    EXPECT_FALSE(window->close());
    EXPECT_EQ(1, questions);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(1, app->imageContextManager()->count());
}

// Quitting with a changed document behind an unchanged one: Cancel keeps both tabs (the unchanged one is not
// closed before the question), and Don't Save then closes everything; the unchanged one asks nothing.
TEST_F(AppDocumentTest, CancelOnQuitLeavesEveryTabOpen)
{
    const ImageContextPointer changed = open();
    QString error;
    const ImageContextPointer untouched
        = shell_test::openPhoto(*app, nvt_app_test::dataPath("jpeg/exif_canon_s40.jpg"), error);
    ASSERT_TRUE(changed && untouched) << error.toStdString();
    changed->setModified(true);
    TabbedImageWidget* tabs = app->tabbedImageWidget();
    ASSERT_EQ(2, tabs->tabBar()->count());
    EXPECT_EQ(1, tabs->tabBar()->currentIndex());
    QStringList answers { "cancel", "dont" };
    int questions = 0;
    CustomMessageBox::setExecHook([&](CustomMessageBox& box) {
        ++questions;
        // The document asked about is the one shown.
        EXPECT_EQ(changed, app->imageContextManager()->getCurrentImageContext());
        if (answers.takeFirst() == QLatin1String("cancel"))
            box.button(QMessageBox::Cancel)->click();
        else
            box.findChild<QPushButton*>(QStringLiteral("dontSaveButton"))->click();
        return box.result();
    });
    EXPECT_FALSE(window->close());
    EXPECT_EQ(1, questions);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(2, app->imageContextManager()->count());
    EXPECT_EQ(2, tabs->tabBar()->count());
    EXPECT_EQ(tabs->tabBar()->currentIndex(), app->imageContextManager()->currentIndex());

    EXPECT_TRUE(window->close());
    EXPECT_EQ(2, questions);
    EXPECT_EQ(0, app->imageContextManager()->count());
    EXPECT_EQ(0, tabs->tabBar()->count());
}

// Saving as a photographer does, through the real dialog: Ctrl+S on an opened picture offers its
// name with the ending of the type chosen (TIFF) and Enter saves it; choosing JPEG in Save As
// changes the ending; a name typed without an ending (its last dot part of the name) gets the
// chosen type's; and Save in the close question of a picture never saved goes the same way.
TEST_F(AppDocumentTest, SaveAsOffersANameThatSavesAsOfferedAndFollowsTheType)
{
    QTemporaryDir out;
    QSettings().setValue(QString::fromLatin1(FileManager::k_save_dir_key), out.path());
    const ImageContextPointer document = open();
    ASSERT_TRUE(document);
    // An edit (Save is offered for a changed picture once it is rendered in full).
    document->setModified(true);
    QTRY_VERIFY_WITH_TIMEOUT(app->menuBar()->action(MainMenuBar::Save)->isEnabled(), 60000);
    // Keys go to the main window, made active again after each dialog.
    const auto press = [this](int key, Qt::KeyboardModifiers modifiers) {
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, Qt::Key(key), modifiers);
    };

    QString offered;
    QString type;
    whenSaveDialog([&](SaveAsDialog& dialog) {
        offered = dialog.nameEdit()->text();
        type = dialog.selectedNameFilter();
        QTest::keyClick(dialog.nameEdit(), Qt::Key_Return);
    });
    press(Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(QStringLiteral("Reagan.tif"), offered);
    EXPECT_TRUE(type.startsWith(QStringLiteral("TIFF"))) << type.toStdString();
    EXPECT_EQ(k_tiff, signature(out.filePath("Reagan.tif")));
    EXPECT_EQ(out.filePath("Reagan.tif"), document->getFileName());

    // Save As with JPEG chosen from the type list by keys: the offered name follows the type.
    QString renamed;
    whenSaveDialog([&](SaveAsDialog& dialog) {
        QComboBox* types = dialog.typeBox();
        types->setFocus();
        for (int i = 0; i < types->count() && !types->currentText().startsWith(QStringLiteral("JPEG")); ++i)
            QTest::keyClick(types, Qt::Key_Up);
        renamed = dialog.nameEdit()->text();
        QTest::keyClick(dialog.nameEdit(), Qt::Key_Return);
    });
    QTRY_VERIFY_WITH_TIMEOUT(app->menuBar()->action(MainMenuBar::SaveAs)->isEnabled(), 60000);
    press(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QStringLiteral("Reagan.jpg"), renamed);
    EXPECT_EQ(k_jpeg, signature(out.filePath("Reagan.jpg")).left(3));

    // A name typed without an ending of its own, with TIFF chosen.
    whenSaveDialog([&](SaveAsDialog& dialog) {
        dialog.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
        dialog.nameEdit()->setFocus();
        dialog.nameEdit()->selectAll();
        QTest::keyClicks(dialog.nameEdit(), QStringLiteral("Sunset 2024.06.21"));
        QTest::keyClick(dialog.nameEdit(), Qt::Key_Return);
    });
    QTRY_VERIFY_WITH_TIMEOUT(app->menuBar()->action(MainMenuBar::SaveAs)->isEnabled(), 60000);
    press(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(k_tiff, signature(out.filePath("Sunset 2024.06.21.tif")));

    // A picture never saved, closed with a change: Save in the question, Enter in Save As.
    QString error;
    const ImageContextPointer other
        = shell_test::openPhoto(*app, nvt_app_test::dataPath("jpeg/exif_canon_s40.jpg"), error);
    ASSERT_TRUE(other) << error.toStdString();
    other->setModified(true);
    int questions = 0;
    CustomMessageBox::setExecHook([&questions](CustomMessageBox& box) {
        ++questions;
        box.button(QMessageBox::Save)->click();
        return box.result();
    });
    QString offeredOnClose;
    whenSaveDialog([&](SaveAsDialog& dialog) {
        offeredOnClose = dialog.nameEdit()->text();
        QTest::keyClick(dialog.nameEdit(), Qt::Key_Return);
    });
    EXPECT_TRUE(window->close());
    EXPECT_EQ(1, questions);
    EXPECT_EQ(QStringLiteral("exif_canon_s40.tif"), offeredOnClose);
    EXPECT_EQ(k_tiff, signature(out.filePath("exif_canon_s40.tif")));
    EXPECT_EQ(0, app->imageContextManager()->count());
}

} // namespace
