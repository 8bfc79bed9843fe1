// The main window as the standalone program starts it, with recent files on its start screen and
// in its File menu, for the menu screenshots under a real X server. The recent list is the one
// the program keeps in its settings: the files given on the command line, newest first.
//
//   menus_screen FILE...

#include "base/nvt_core_lib.h"
#include "shell/app_manager.h"
#include "shell/application.h"
#include "shell/main_menu_bar.h"
#include "shell/main_window.h"
#include "shell/recent_files.h"
#include "shell/tabbed_image_widget.h"
#include "shell/welcome_widget.h"
#include "standalone/standalone_entry.h"
#include "support/gl_libraries.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// Where the file manager is not wired in, the recent entries are put where it puts them: after
// Play Slideshow's separator, before the separator above Exit.
void showRecentFiles(AppManager* manager, RecentFilesImages* recent)
{
    MainMenuBar* bar = manager->menuBar();
    QMenu* file = bar->fileMenu();
    const QList<QAction*> entries = file->actions();
    const bool listed = std::any_of(entries.cbegin(), entries.cend(),
        [](const QAction* entry) { return entry->text().startsWith(QStringLiteral("&1 ")); });
    if (!listed) {
        auto* scratch = new QMenu(manager->mainWindow());
        recent->addToMenu(scratch);
        const int exit = static_cast<int>(entries.indexOf(bar->action(MainMenuBar::Exit)));
        file->insertActions(entries.value(exit - 1), scratch->actions());
    }
    WelcomeWidget* welcome = manager->tabbedImageWidget()->welcomeWidget();
    if (welcome != nullptr && welcome->recentFileButtons().isEmpty())
        welcome->slotNewRecentFilesList(recent->storedList());
}

} // namespace

int main(int argc, char** argv)
{
    NVTCoreLib::instance();
    setStandaloneIdentity();
    int code = 0;
    {
        Application application(argc, argv);
        QStringList files;
        for (int i = 1; i < argc; ++i)
            files.append(QFileInfo(QString::fromLocal8Bit(argv[i])).absoluteFilePath());
        QSettings().setValue(QString::fromLatin1(RecentFilesImages::k_key), files);

        CoreAppManager::createInstance<AppManager>();
        AppManager* manager = AppManager::instance();
        auto* recent = new RecentFilesImages(manager->mainWindow());
        showRecentFiles(manager, recent);
        MainWindow* window = manager->mainWindow();
        window->showAtStartup();
        // As on a first start: maximised (asked again once the event loop runs, since the window's
        // OpenGL view may make it create its native window anew after the first show).
        window->showMaximized();
        QTimer::singleShot(300, window, [window] { window->showMaximized(); });
        std::printf("menus: ready with %lld recent files\n", static_cast<long long>(recent->storedList().size()));
        std::fflush(stdout);
        code = QApplication::exec();
        CoreAppManager::destroyInstance();
        NVTCoreLib::destroyInstance();
    }
    return code;
}
