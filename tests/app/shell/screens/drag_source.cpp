// Another program's window from which files are dragged, for whole-program checks that drop files
// onto the main window as a file manager does: a press on the window starts a drag of the given
// files' URLs, which the pointer (moved by xdotool) carries to the drop target; the program ends
// when the drag is over, printing "drag-source: dropped" when the target took the files.
//
//   drag_source FILE...

#include <QApplication>
#include <QDrag>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace {

class DragSource : public QLabel {
public:
    explicit DragSource(QList<QUrl> urls)
        : urls_(std::move(urls))
    {
        setWindowTitle(QStringLiteral("Drag Source"));
        setText(QStringLiteral("%1 files").arg(urls_.size()));
        setAlignment(Qt::AlignCenter);
        setFixedSize(160, 120);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        auto* data = new QMimeData;
        data->setUrls(urls_);
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        const Qt::DropAction action = drag->exec(Qt::CopyAction);
        std::printf("drag-source: %s\n", action == Qt::IgnoreAction ? "refused" : "dropped");
        std::fflush(stdout);
        // The target reads the dropped data after the drop, from this program: it stays a while.
        const int code = action == Qt::IgnoreAction ? 1 : 0;
        QTimer::singleShot(action == Qt::IgnoreAction ? 0 : 15000, qApp, [code] { QCoreApplication::exit(code); });
    }

private:
    QList<QUrl> urls_;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QList<QUrl> urls;
    for (int i = 1; i < argc; ++i)
        urls.append(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i])));
    if (urls.isEmpty()) {
        std::fprintf(stderr, "usage: drag_source FILE...\n");
        return 2;
    }
    DragSource window(urls);
    window.move(0, 0);
    window.show();
    std::printf("drag-source: ready\n");
    std::fflush(stdout);
    return QApplication::exec();
}
