// The clipboard tasks against a real X11 clipboard, driven by tools/clipboard_check.sh:
//   clipboard_probe copy PICTURE   pastes PICTURE into a new image state, copies that state to the
//                                  system clipboard and serves it until standard input closes
//   clipboard_probe paste OUTPUT   pastes the system clipboard's picture into a new image state and
//                                  saves a copy of that state to OUTPUT (PNG)
// Exit code 0 on success; the reason of a failure goes to standard error.

#include "display/historic_image.h"
#include "documents/clipboard_task.h"
#include "shell/nvt_core_lib.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

std::unique_ptr<HistoricImage> pasted(const QImage& picture)
{
    clipboardTask task;
    task.setMode(clipboardTask::MODE_PASTE);
    task.setQImage(picture);
    task.run();
    if (task.hasError())
        std::fprintf(stderr, "paste: %s\n", task.getErrorMessage().toUtf8().constData());
    return task.takeImage();
}

QImage copied(HistoricImage* state)
{
    clipboardTask task;
    task.setMode(clipboardTask::MODE_COPY);
    task.setImage(state);
    task.run();
    if (task.hasError())
        std::fprintf(stderr, "copy: %s\n", task.getErrorMessage().toUtf8().constData());
    return task.getQImage();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: clipboard_probe copy PICTURE | paste OUTPUT\n");
        return 2;
    }
    NVTCoreLib::instance();
    QApplication application(argc, argv);
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString file = QString::fromLocal8Bit(argv[2]);
    int code = 1;
    if (mode == QLatin1String("copy")) {
        const auto state = pasted(QImage(file));
        const QImage picture = state ? copied(state.get()) : QImage();
        if (picture.isNull())
            return 1;
        QApplication::clipboard()->setImage(picture);
        std::printf("ready\n");
        std::fflush(stdout);
        // The clipboard is served for as long as the checker keeps standard input open.
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, &application, [] { QApplication::exit(0); });
        code = QApplication::exec();
    } else if (mode == QLatin1String("paste")) {
        const QImage picture = QApplication::clipboard()->image();
        if (picture.isNull()) {
            std::fprintf(stderr, "paste: the clipboard holds no picture\n");
            return 1;
        }
        std::printf("clipboard picture %dx%d format %d\n", picture.width(), picture.height(), int(picture.format()));
        const auto state = pasted(picture);
        const QImage again = state ? copied(state.get()) : QImage();
        code = !again.isNull() && again.save(file, "PNG") ? 0 : 1;
    }
    NVTCoreLib::destroyInstance();
    return code;
}
