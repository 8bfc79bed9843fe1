#include "shell/main_window.h"

#include "base/argument_manager.h"
#include "base/custom_message_box.h"
#include "base/input_file.h"
#include "base/nvt_core_lib.h"
#include "preferences/settings_manager.h"
#include "shell/app_manager.h"
#include "shell/operation_panel.h"
#include "shell/side_panel.h"
#include "shell/slide_show_manager.h"
#include "shell/tabbed_image_widget.h"
#include "shell/update_check.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMimeData>
#include <QSettings>
#include <QShortcut>
#include <QTimer>

#include <algorithm>

namespace {

constexpr char k_state[] = "Settings/state";
constexpr char k_geometry[] = "Settings/geometry";
constexpr char k_pluginMarker[] = "-nvt_zentor_plugin";

bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
        return true;
    default:
        return false;
    }
}

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent, Qt::WindowFlags())
{
    setMinimumSize(800, 600);
    QSettings settings;
    restoreState(settings.value(k_state, QByteArray()).toByteArray(), 0);
    const QByteArray geometry = settings.value(k_geometry, QByteArray()).toByteArray();
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
    else
        setWindowState(windowState() | Qt::WindowMaximized);
    setContextMenuPolicy(Qt::PreventContextMenu);
    setAcceptDrops(true);
    connect(&dropTimer_, &QTimer::timeout, this, &MainWindow::slotDropTimer);
    connect(&exportSettingsTimer_, &QTimer::timeout, this, &MainWindow::slotExportSettingsTimer);
}

MainWindow::~MainWindow()
{
    frame_.clear();
    if (watchingReset_ && qApp != nullptr)
        qApp->removeEventFilter(this);
    QSettings settings;
    settings.setValue(k_state, saveState(0));
    settings.setValue(k_geometry, saveGeometry());
    qDeleteAll(fullScreenShortcuts_);
    fullScreenShortcuts_.clear();
}

void MainWindow::setupWindow()
{
    setWindowTitle(QCoreApplication::applicationName());
}

bool MainWindow::showAtStartup()
{
    const bool maximised = windowState().testFlag(Qt::WindowMaximized);
    show();
    if (maximised) {
        // The OpenGL views make the toolkit create the native window anew once they are first
        // shown, and the new window comes up at its normal size: ask for maximised again once that
        // has happened, unless the user changed the window's mode in the meantime.
        QTimer::singleShot(300, this, [this] {
            if (!isFullScreen() && !isMinimized())
                showMaximized();
        });
    }
    // The automatic update check: silent, and at most once a week.
    if (AppManager* manager = AppManager::instance(); manager && manager->updateCheck())
        manager->updateCheck()->weeklyCheck();
    exportSettingsTimer_.start(5000);
    exportPromptArmed_ = true;
    if (SettingsManager::getEasterEgg()) {
        if (AppManager* manager = AppManager::instance(); manager && manager->settingsManager())
            manager->settingsManager()->setEasterEgg(true);
        else
            SettingsManager::setExtendedFormats(true);
    }
    return true;
}

void MainWindow::slotFileExit()
{
    bool canClose = false;
    emit signalCanCloseApp(canClose);
    if (canClose)
        QCoreApplication::exit(0);
}

void MainWindow::slotSetFullScreen(bool fullScreen)
{
    if (fullScreen)
        slotSetFullscreenMode();
    else
        slotSetWindowMode();
}

void MainWindow::slotSetWindowMode()
{
    if (isFullScreen()) {
        showNormal();
        if (wasMaximized_)
            showMaximized();
    }
    qDeleteAll(fullScreenShortcuts_);
    fullScreenShortcuts_.clear();
    if (menuBar())
        menuBar()->setVisible(true);
    emit signalFullScreenChanged(false);
}

void MainWindow::slotSetFullscreenMode()
{
    wasMaximized_ = isMaximized();
    if (!isFullScreen())
        showFullScreen();
    if (menuBar())
        menuBar()->setVisible(false);
    // F leaves full screen. Where a visible action of the window already holds F (the menu's
    // full-screen entry), that action does it: a second owner of the key would make Qt run neither.
    const QKeySequence f(Qt::Key_F);
    const bool taken = std::any_of(actions().cbegin(), actions().cend(),
        [&f](const QAction* action) { return action->isVisible() && action->shortcuts().contains(f); });
    if (!taken && fullScreenShortcuts_.isEmpty()) {
        auto* shortcut = new QShortcut(f, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &MainWindow::slotSetWindowMode);
        fullScreenShortcuts_.append(shortcut);
    }
    emit signalFullScreenChanged(true);
}

bool MainWindow::anyDialogOpen()
{
    bool mergeShown = false;
    emit signalIsShownMergeDialog(mergeShown);
    bool dialogOpen = false;
    emit signalIsDialogOpen(dialogOpen);
    return mergeShown || dialogOpen;
}

void MainWindow::slotFinishExport(QStringList args)
{
    const bool marked = args.contains(QLatin1String(k_pluginMarker), Qt::CaseSensitive);
    if (anyDialogOpen() || !marked)
        return;
    if (CoreAppManager* manager = CoreAppManager::instance(); manager && manager->argumentManager())
        manager->argumentManager()->handle(args, true);
}

void MainWindow::slotEnableExportSettings()
{
    if (!exportPromptArmed_)
        return;
    // Disarmed before the question: a second Ctrl+F while the box is open does nothing.
    exportPromptArmed_ = false;
    QWidget* over = this;
    if (CoreAppManager* manager = CoreAppManager::instance(); manager && manager->tabbedImageWidget())
        over = manager->tabbedImageWidget();
    CustomMessageBox box(QMessageBox::Question, tr("Warning"), tr("Would you like to enable extended export formats?"),
        QMessageBox::Yes | QMessageBox::No, over, CustomMessageBox::k_flags);
    if (box.execCentered(true) != QMessageBox::Yes)
        return;
    if (AppManager* manager = AppManager::instance(); manager && manager->settingsManager())
        manager->settingsManager()->setEasterEgg(true);
    else
        SettingsManager::setExtendedFormats(true);
}

void MainWindow::slotMouseDoubleClickOnImage(QMouseEvent*)
{
    if (isFullScreen())
        slotSetWindowMode();
    else
        slotSetFullscreenMode();
}

OperationPanel* MainWindow::operationPanel() const
{
    AppManager* app = AppManager::instance();
    return app && app->sidePanel() ? app->sidePanel()->operationPanel() : nullptr;
}

void MainWindow::setMainButtonReset(bool reset)
{
    OperationPanel* panel = operationPanel();
    if (reset && panel != nullptr) {
        panel->setResetMode();
        if (!watchingReset_) {
            // Only while Reset shows: a key released where a focused control takes it, or a click
            // elsewhere, never reaches this window's own handlers.
            qApp->installEventFilter(this);
            connect(qApp, &QApplication::focusChanged, this, &MainWindow::slotFocusChanged, Qt::UniqueConnection);
            watchingReset_ = true;
        }
        return;
    }
    if (panel != nullptr && !panel->isSaveMode())
        panel->setSaveMode();
    if (watchingReset_) {
        qApp->removeEventFilter(this);
        disconnect(qApp, &QApplication::focusChanged, this, &MainWindow::slotFocusChanged);
        watchingReset_ = false;
    }
}

void MainWindow::slotFocusChanged(QWidget*, QWidget* now)
{
    // A click on the main button itself does what it reads.
    OperationPanel* panel = operationPanel();
    if (panel != nullptr && now != nullptr && now == panel->applyButton())
        return;
    setMainButtonReset(false);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // A held key repeating sends releases too; they end nothing.
    if (watchingReset_ && event->type() == QEvent::KeyRelease && !static_cast<QKeyEvent*>(event)->isAutoRepeat())
        setMainButtonReset(false);
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    // A key pressed while Alt alone is held, that no shortcut and no focused control took, turns
    // the main button to Reset until a key is released. The modifier keys themselves (Alt's own
    // press, Shift or Ctrl added to it) do not.
    if (!isModifierKey(event->key()) && (event->modifiers() & ~Qt::KeypadModifier) == Qt::AltModifier)
        setMainButtonReset(true);
    if (event->key() != Qt::Key_Escape)
        return;
    // Escape ends a running slideshow (which also leaves full screen), else leaves full screen.
    if (AppManager* app = AppManager::instance();
        app && app->slideShowManager() && app->slideShowManager()->isRunning())
        app->slideShowManager()->leaveSlideShowMode();
    else if (isFullScreen())
        slotSetWindowMode();
}

void MainWindow::keyReleaseEvent(QKeyEvent* event)
{
    if (!event->isAutoRepeat())
        setMainButtonReset(false);
    QMainWindow::keyReleaseEvent(event);
}

void MainWindow::changeEvent(QEvent* event)
{
    // Alt released in another window (after Alt+Tab) is never seen here: leaving the window ends it.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow())
        setMainButtonReset(false);
    QMainWindow::changeEvent(event);
}

void MainWindow::slotDropTimer()
{
    // One hand-over per drop, also of a drop that brought no URLs (the timer would go on firing).
    dropTimer_.stop();
    if (droppedUrls_.isEmpty())
        return;
    emit signalDropAction(droppedUrls_);
}

void MainWindow::slotExportSettingsTimer()
{
    exportPromptArmed_ = false;
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    emit signalWindowResized(event->size());
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    bool canClose = false;
    emit signalCanCloseApp(canClose);
    if (canClose)
        event->accept();
    else
        event->ignore();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    event->ignore();
    if (anyDialogOpen() || !event->mimeData()->hasUrls())
        return;
    const QList<QUrl> urls = event->mimeData()->urls();
    if (!urls.isEmpty() && NVTCoreLib::isSupportedInputFile(localFileOf(urls.first())))
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    droppedUrls_ = event->mimeData()->urls();
    dropTimer_.start(100);
    event->acceptProposedAction();
}
