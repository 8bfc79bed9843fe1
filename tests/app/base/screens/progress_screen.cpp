// The progress dialog over the main window as a photographer meets it, for the screenshot check
// under a real X server: the program starts as the standalone one does, opens a photograph
// through the load task under the "Loading image" dialog, slowed down so that there is time to
// look and to press Cancel, and ends once the dialog has closed. It prints where the Cancel
// button is ("cancel X Y", screen pixels) and, at the end, how the load ended ("result ...").
// The exit code is 0 when the load was cancelled and left no error and no image.

#include "base/nvt_core_lib.h"
#include "base/progress_dialogs.h"
#include "documents/image_loader_task.h"
#include "shell/app_manager.h"
#include "shell/application.h"
#include "shell/main_window.h"
#include "standalone/standalone_entry.h"
#include "support/gl_libraries.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {

// The real load, after a slow first step that reports its progress in small stages; a cancel
// request is noticed a few seconds later, as a slow decoder would notice it.
class SlowLoaderTask : public ImageLoaderTask {
public:
    using ImageLoaderTask::ImageLoaderTask;
    void run() override
    {
        restart(4);
        try {
            qel::_task_controller& controller = next_task();
            for (int stage = 1; stage <= 150; ++stage) {
                QThread::msleep(200);
                // A slow decoder finishes the block it is in before it looks again.
                if (is_cancelled())
                    QThread::msleep(3000);
                controller.set_progress(static_cast<float>(stage) / 150.f);
            }
        } catch (const std::exception& error) {
            setErrorMessage(QString::fromUtf8(error.what()));
            return;
        }
        ImageLoaderTask::run();
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: progress_screen PHOTOGRAPH\n");
        return 2;
    }
    NVTCoreLib::instance();
    setStandaloneIdentity();
    const QString photograph = QString::fromLocal8Bit(argv[1]);
    int code = 1;
    {
        Application application(argc, argv);
        CoreAppManager::createInstance<AppManager>();
        MainWindow* window = AppManager::instance()->mainWindow();
        window->showAtStartup();
        QTimer::singleShot(500, window, [window, photograph, &code] {
            SlowLoaderTask task(photograph);
            task.setWBType(WB_DEFAULT);
            ProgressReporterDlg dialog(window, QObject::tr("Loading image"));
            dialog.set_task(&task);
            dialog.setLabelText(QObject::tr("Loading image"));
            QTimer::singleShot(1500, dialog.dialog(), [&dialog] {
                const QPushButton* cancel = dialog.dialog()->cancelButton();
                const QPoint centre = cancel->mapToGlobal(cancel->rect().center());
                std::printf("cancel %d %d\n", centre.x(), centre.y());
                std::fflush(stdout);
            });
            dialog.show(true, true);
            const bool cancelled = task.is_cancelled();
            std::printf("result cancelled=%d error=\"%s\" image=%d\n", cancelled ? 1 : 0,
                task.getErrorMessage().toUtf8().constData(), task.getFullImage() != nullptr ? 1 : 0);
            std::fflush(stdout);
            code = cancelled && !task.hasError() && task.getFullImage() == nullptr ? 0 : 1;
            // The main window alone again, for the last screen.
            QTimer::singleShot(3000, [] { QCoreApplication::exit(0); });
        });
        QApplication::exec();
        CoreAppManager::destroyInstance();
        NVTCoreLib::destroyInstance();
    }
    return code;
}
