#include "plugin/plugin_entry.h"

#include "base/input_file.h"
#include "base/nvt_core_lib.h"
#include "display/image_converter.h"
#include "plugin/lightroom_plugin_app_manager.h"
#include "shell/application.h"
#include "shell/main_window.h"
#include "shell/update_check.h"

#include "platform/system.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>

int pluginMain(int argc, char** argv)
{
    // A save that runs into the file-size limit fails like any other write (the file is named,
    // the temporary file removed) instead of ending the program and the user's session.
    nvt::platform::treat_file_size_limit_as_write_error();
    QCoreApplication::setOrganizationName(QStringLiteral("NVT"));
    // The trailing point belongs to the plug-in program's version.
    QCoreApplication::setApplicationVersion(QStringLiteral("2.16.0."));
    QCoreApplication::setApplicationName(QStringLiteral("HDR Zentor 2"));
    // The web site's base address (a setting, read once the names above select the store).
    QCoreApplication::setOrganizationDomain(UpdateCheck::siteAddress().toString());

    int code = -1;
    Application application(argc, argv);
    installCoreTranslator();
    try {
        NVTCoreLib::instance();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "HDR Zentor: the imaging core could not start: %s\n", error.what());
        return -1;
    }
    // Not QCoreApplication::arguments(): it turns the bytes of a file name that is no valid UTF-8
    // into U+FFFD, and the file the host named could not be found.
    const QStringList arguments = argumentsFromBytes(argc, argv);

    LightroomPluginAppManager::create();
    NVTCoreLib::instance()->imageConverter()->setProfile(ImageConverter::getProfilePath());
    QCoreApplication::processEvents();
    MainWindow* window = LightroomPluginAppManager::instance()->mainWindow();
    if (window->showAtStartup()) {
        window->slotFinishExport(arguments);
        code = QApplication::exec();
    }
    // The GUI objects go first, then the core they use, then the application object.
    CoreAppManager::destroyInstance();
    NVTCoreLib::destroyInstance();
    return code;
}
