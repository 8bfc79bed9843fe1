/*
 * Swaps the main window's central widget for a slideshow view and later puts the window back. A
 * request picks the files, startShow fills the scene's pool and enters slideshow mode, and the
 * scene's cancel signal leads to leaveSlideShowMode. The saved docks and the running flag tell
 * leaving what to restore. A view and scene serve one show: leaving schedules their deletion and
 * clears both pointers, and ensureScene builds a new pair.
 */
#include "shell/slide_show_manager.h"

#include "browser/ferlix_helper.h"
#include "browser/slide_show_pool.h"
#include "browser/slide_show_scene.h"
#include "browser/slideshow_browser.h"
#include "browser/slideshow_options.h"
#include "shell/app_manager.h"
#include "shell/tabbed_image_widget.h"
#include "view/scroll_image.h"

#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QMainWindow>
#include <QPalette>

SlideShowManager::SlideShowManager(QMainWindow* parentWindow)
    : QObject(parentWindow)
    , window_(parentWindow)
{
    // The picker is centred by the application manager once its image tabs and main window exist;
    // before that it runs as a plain dialog.
    runBrowser = [](SlideshowBrowser& browser) {
        if (AppManager* app = AppManager::instance(); app && app->tabbedImageWidget() && app->mainWindow())
            return app->execCentered(&browser);
        return browser.exec();
    };
    chooseFiles = [this](const QString& startFolder) {
        FerlixHelper helper(window_);
        helper.setStartFolder(startFolder);
        QStringList files;
        if (!helper.getOpenFileNames(files, false))
            return QStringList();
        return files;
    };
}

SlideShowManager::~SlideShowManager()
{
    // No event loop may follow: the view (and the scene in it) goes now.
    const QPointer<SceneWidget> view = view_;
    leaveSlideShowMode();
    // leaveSlideShowMode has cleared view_ and only scheduled the deletion, hence the copy taken
    // above. Deleting the view now also cancels its scheduled deletion.
    delete view;
}

QWidget* SlideShowManager::tabs() const
{
    if (imageArea_)
        return imageArea_;
    CoreAppManager* app = CoreAppManager::instance();
    return app ? app->tabbedImageWidget() : nullptr;
}

QList<QDockWidget*> SlideShowManager::docks() const
{
    // Direct children only, so docks nested in other widgets are left alone.
    return window_ ? window_->findChildren<QDockWidget*>(Qt::FindDirectChildrenOnly) : QList<QDockWidget*>();
}

void SlideShowManager::slotShowSlideShowBrowser(bool isSpecialKeyPressed)
{
    QStringList files;
    {
        // Built in both cases: its remembered folder serves the file dialog too.
        SlideshowBrowser browser(window_);
        if (isSpecialKeyPressed) {
            files = chooseFiles ? chooseFiles(browser.getLastOpenDir()) : QStringList();
            if (!files.isEmpty())
                browser.setLastOpenDir(QFileInfo(files.first()).absolutePath());
        } else if (runBrowser && runBrowser(browser) == QDialog::Accepted) {
            files = browser.getSelectedFiles();
        }
    }
    // Empty after a cancelled dialog as well as after an empty choice.
    if (files.isEmpty())
        return;
    startShow(files, SlideShowOptions::getDuration(), SlideShowOptions::getFadeTransition(),
        SlideShowOptions::getLoopPlayback(), SlideShowOptions::getRandomOrder(), SlideShowOptions::getManualAdvance());
}

void SlideShowManager::startShow(
    const QStringList& files, int durationSeconds, bool fade, bool loop, bool randomOrder, bool manualAdvance)
{
    if (!window_ || files.isEmpty() || running_)
        return;
    ensureScene();
    SlideShowPool* pool = scene_->getPool();
    pool->setFiles(files);
    // The pool is given milliseconds: 5 seconds become 5000.
    pool->setInterval(durationSeconds * 1000);
    pool->setLoop(loop);
    if (randomOrder)
        pool->shuffle();
    scene_->setFadeTransition(fade);
    scene_->setManualAdvance(manualAdvance);

    view_->show();
    enterSlideShowMode();
    // A cancelled preparation ends the show through the scene's signal, inside this call.
    if (!scene_ || !scene_->startShow()) {
        // Harmless if the cancel signal has already left the mode: with no view and nothing
        // running, the call returns at once.
        leaveSlideShowMode();
        return;
    }
    window_->activateWindow();
    scene_->setFocus();
}

SlideShowScene* SlideShowManager::ensureScene()
{
    if (view_ && scene_)
        return scene_;
    // Reached when either half of the pair is missing. The scene is built as the view's child, so
    // deleting an old view takes its scene along.
    delete view_;
    view_ = new SceneWidget(window_);
    view_->setObjectName(QStringLiteral("SlideShowView"));
    view_->hide();
    view_->setAutoFillBackground(true);
    QPalette palette = view_->palette();
    palette.setColor(QPalette::Window, Qt::black);
    view_->setPalette(palette);
    scene_ = new SlideShowScene(view_);
    view_->setScene(scene_);
    connect(scene_, &SlideShowScene::signalWasCanceled, this, &SlideShowManager::slotCancelLoad);
    connect(scene_, &SlideShowScene::signalSetFullScreenMode, this, &SlideShowManager::signalSetFullScreen);
    return scene_;
}

void SlideShowManager::enterSlideShowMode()
{
    if (!window_ || !view_)
        return;
    if (QWidget* area = tabs()) {
        // setCentralWidget deletes the widget it replaces, so the image area must be taken out
        // first to survive the show.
        if (window_->centralWidget() == area)
            window_->takeCentralWidget();
        area->hide();
        area->setParent(nullptr);
    }
    window_->setCentralWidget(view_);
    view_->move(0, 0);
    view_->resize(window_->size());
    window_->activateWindow();

    hiddenDocks_.clear();
    for (QDockWidget* dock : docks()) {
        // Docks that were already hidden are not recorded, so leaving does not open them.
        if (dock->isHidden())
            continue;
        hiddenDocks_ += dock;
        dock->hide();
    }
    emit signalSetFullScreen(true);
    QCoreApplication::processEvents();
    running_ = true;
}

void SlideShowManager::leaveSlideShowMode()
{
    // An idle view made by ensureScene still gets past this check and is discarded below.
    if (!window_ || (!running_ && !view_))
        return;
    const bool wasRunning = running_;
    running_ = false;
    // Nothing may advance or read any more; the scene itself goes later.
    if (scene_)
        scene_->getPool()->stop();
    // Taken out before the image area returns, because setCentralWidget would otherwise delete the
    // view, perhaps while its scene's signal is still running.
    if (view_ && window_->centralWidget() == view_)
        window_->takeCentralWidget();
    if (view_)
        view_->hide();
    // Without a running show the window was never switched, so there is nothing to put back.
    if (wasRunning) {
        if (QWidget* area = tabs()) {
            area->setParent(window_);
            window_->setCentralWidget(area);
            area->show();
        }
        window_->activateWindow();
        for (const QPointer<QDockWidget>& dock : hiddenDocks_) {
            // The list holds guarded pointers, so a dock destroyed during the show reads as null
            // here.
            if (!dock)
                continue;
            if (dock->objectName() == QLatin1String("HDRToolsDock"))
                dock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
            dock->show();
        }
        hiddenDocks_.clear();
        emit signalSetFullScreen(false);
    }

    // This can run inside the scene's own signal or key event: delete after it has returned.
    if (scene_)
        scene_->deleteLater();
    if (view_)
        view_->deleteLater();
    // The guarded pointers would empty themselves only at the actual deletion; clearing them now
    // lets a new show start with a fresh pair before that.
    scene_ = nullptr;
    view_ = nullptr;
}

void SlideShowManager::slotCancelLoad()
{
    leaveSlideShowMode();
}
