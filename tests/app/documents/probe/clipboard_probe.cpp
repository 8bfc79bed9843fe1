// The clipboard tasks against a real X11 clipboard, driven by tools/clipboard_check.sh:
//   clipboard_probe copy PICTURE   pastes PICTURE into a new image state, copies that state to the
//                                  system clipboard and serves it until standard input closes
//   clipboard_probe paste OUTPUT   pastes the system clipboard's picture into a new image state and
//                                  saves a copy of that state to OUTPUT (PNG)
//   clipboard_probe exit own|foreign
//                                  the clipboard helper of the Edit commands going away at exit:
//                                  with our own picture on the clipboard it empties it; with
//                                  another program's content (foreign) it leaves it there
// Exit code 0 on success; the reason of a failure goes to standard error.

#include "base/nvt_core_lib.h"
#include "display/historic_image.h"
#include "documents/clipboard_task.h"
#include "shell/clipboard_manager.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QImage>
#include <QMimeData>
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
        std::fprintf(stderr, "usage: clipboard_probe copy PICTURE | paste OUTPUT | exit own|foreign\n");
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
    } else if (mode == QLatin1String("exit")) {
        const bool own = file == QLatin1String("own");
        const auto hasImage = [] {
            // The server is asked again each time: the answer follows the clipboard's owner.
            QElapsedTimer timer;
            timer.start();
            while (timer.elapsed() < 500)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            const QMimeData* data = QApplication::clipboard()->mimeData(QClipboard::Clipboard);
            return data != nullptr && data->hasImage();
        };
        {
            clipboardHelper helper;
            if (own) {
                QImage picture(32, 24, QImage::Format_RGB32);
                picture.fill(qRgb(200, 120, 40));
                helper.setImage(picture);
            }
            if (!hasImage()) {
                std::fprintf(stderr, "exit: no picture on the clipboard before the helper went away\n");
                return 1;
            }
        }
        const bool left = hasImage();
        std::printf("exit: %s picture %s\n", own ? "our" : "another program's", left ? "stays" : "is gone");
        code = left == !own ? 0 : 1;
    }
    NVTCoreLib::destroyInstance();
    return code;
}
