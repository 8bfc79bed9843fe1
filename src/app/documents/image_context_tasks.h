#pragma once
// The small jobs that keep a document's slow steps off the GUI thread: preparing its
// transformation, refreshing its source bitmaps, swapping it out, and re-rendering one image
// state's display bitmap after the display conversion changed.

#include "base/progress_task.h"
#include "display/historic_image.h"
#include "documents/image_context.h"

#include <QObject>
#include <QRunnable>
#include <QSharedPointer>
#include <QString>

/// A job on the document's own pool; reports through queued signals and deletes itself after run.
class ImageContextTask : public QObject, public QRunnable {
    Q_OBJECT

public:
    /// 0: create the transformation (screen size), 1: prepare it for the full-size image,
    /// 2: refresh the display bitmaps of the source images.
    enum task_type : int { CREATE_TRANSFORMATION = 0, PREPARE_FULLSIZE = 1, REFRESH_SOURCE = 2 };
    Q_ENUM(task_type)

    ImageContextTask();
    ~ImageContextTask() override;

    /// Stores the document (a null one is reported to the debug output and stored all the same).
    void setImageContext(ImageContextPointer document);
    /// A copy of the text of the last failure.
    QString getErrorMessage() const { return errorMessage_; }
    task_type taskType() const { return type_; }
    /// The job; catches every failure. A cancellation emits nothing; running out of memory and every
    /// other failure emit signalErrorMessage with the document. Releases the document at the end.
    void run() override;

signals:
    void signalScreensizeTransformationCreated();
    void signalFullsizeTransformationCreated();
    /// The display bitmap of one of the document's images (0 screen size, 1 full size) is ready.
    void signalImageContextTaskFinished(ImageContextPointer document, int kind, bool success);
    /// The job failed for the document (not emitted for a cancellation).
    void signalErrorMessage(ImageContextPointer document, QString text);

public slots:
    void setTaskType(task_type type) { type_ = type; }

private:
    task_type type_ = CREATE_TRANSFORMATION;
    ImageContextPointer document_;
    QString errorMessage_;
};

/// Swaps a document out on the document list's store pool; deletes itself after run. The store
/// ticket is taken when the document is handed over (on the GUI thread), so a store that only runs
/// after the document became current again leaves it alone.
class ContextStoreThread : public QObject, public QRunnable {
    Q_OBJECT

public:
    ContextStoreThread();
    ~ContextStoreThread() override;

    /// Stores the document and asks it for a store ticket.
    void setImageContext(ImageContextPointer document);
    /// Whether the last run left the document stored.
    bool stored() const { return stored_; }
    /// store() on the document, then the reference goes (the document's deleter sends a document
    /// whose last reference this was back to its own thread).
    void run() override;

private:
    ImageContextPointer document_;
    quint64 ticket_ = 0;
    bool stored_ = false;
};

/// Re-renders the whole display bitmap of one image state through the current display conversion,
/// under a progress dialog.
class updateImagesTask : public ProgressTask {
    Q_OBJECT

public:
    updateImagesTask();
    ~updateImagesTask() override;

    void setImage(QSharedPointer<HistoricImage> image) { image_ = std::move(image); }
    void run() override;

private:
    QSharedPointer<HistoricImage> image_;
};
