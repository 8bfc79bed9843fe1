#include "standalone/standalone_entry.h"

#include "base/input_file.h"
#include "base/nvt_core_lib.h"
#include "display/image_converter.h"
#include "shell/app_manager.h"
#include "shell/application.h"
#include "shell/main_window.h"
#include "standalone/preset_merge.h"

#include "platform/system.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

#include <cstdio>
#include <exception>

namespace {

// For start-up measurements (NVT_STARTUP_PROBE set): the first paint of the main window is
// announced on standard output as "first-paint", and the program then ends as if closed.
class FirstPaintProbe : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            std::fputs("first-paint\n", stdout);
            std::fflush(stdout);
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool seen_ = false;
};

} // namespace

void createAppManager()
{
    if (CoreAppManager::instance() != nullptr)
        return;
    CoreAppManager::createInstance<AppManager>();
    // The system's monitor profile becomes the setting when the user follows it (a profile
    // chosen in the preferences stays), and the display conversion loads what is set.
    ImageConverter::followSystemProfile();
    NVTCoreLib::instance()->imageConverter()->setProfile(ImageConverter::getProfilePath());
}

void setStandaloneIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("NVT"));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.1.0.10028"));
    QCoreApplication::setApplicationName(QStringLiteral("HDR Zentor 2"));
}

int standaloneMain(int argc, char** argv)
{
    // A save that runs into the file-size limit fails like any other write (the file is named,
    // the temporary file removed) instead of ending the program and the user's session.
    nvt::platform::treat_file_size_limit_as_write_error();
    // The core library is running before the Qt application object exists.
    try {
        NVTCoreLib::instance();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "HDR Zentor: the imaging core could not start: %s\n", error.what());
        return -1;
    }
    setStandaloneIdentity();

    int code = -1;
    {
        Application application(argc, argv);
        installCoreTranslator();
        // Not QCoreApplication::arguments(): it turns the bytes of a file name that is no valid UTF-8
        // into U+FFFD, and the file the host named could not be found.
        const QStringList arguments = argumentsFromBytes(argc, argv);
        // The preset merge runs without any window and ends the program.
        if (isPresetMergeRequest(arguments)) {
            code = runPresetMerge(arguments);
            NVTCoreLib::destroyInstance();
            return code;
        }

        createAppManager();
        QCoreApplication::processEvents();
        MainWindow* window = AppManager::instance()->mainWindow();
        FirstPaintProbe probe;
        if (qEnvironmentVariableIsSet("NVT_STARTUP_PROBE"))
            window->installEventFilter(&probe);
        if (window->showAtStartup()) {
            window->slotFinishExport(arguments);
            code = QApplication::exec();
        }
        // The GUI objects go first, then the core they use, then the application object.
        CoreAppManager::destroyInstance();
        NVTCoreLib::destroyInstance();
    }
    return code;
}
