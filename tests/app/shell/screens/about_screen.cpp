// The main window with the About box over it, for the screenshot check under a real X server:
// the program starts as the standalone one does, opens the About box modally over the window
// and ends once the box is closed.

#include "base/nvt_core_lib.h"
#include "shell/about_dlg.h"
#include "shell/app_manager.h"
#include "shell/application.h"
#include "shell/main_window.h"
#include "standalone/standalone_entry.h"

#include <QCoreApplication>
#include <QTimer>

int main(int argc, char** argv)
{
    NVTCoreLib::instance();
    setStandaloneIdentity();
    int code = 0;
    {
        Application application(argc, argv);
        CoreAppManager::createInstance<AppManager>();
        MainWindow* window = AppManager::instance()->mainWindow();
        window->showAtStartup();
        QTimer::singleShot(500, window, [window] {
            AboutDlg::showAbout(window);
            QCoreApplication::exit(0);
        });
        code = QApplication::exec();
        CoreAppManager::destroyInstance();
        NVTCoreLib::destroyInstance();
    }
    return code;
}
