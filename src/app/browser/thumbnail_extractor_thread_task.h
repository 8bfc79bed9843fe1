#pragma once
// The background body that builds one thumbnail record per new file of a folder.

#include "browser/thread_task.h"

#include <QList>
#include <QMutex>
#include <QStringList>
#include <QWaitCondition>

#include <functional>

class ThumbnailMetaData;

/// Builds the records of a file list on its own thread and appends each new one to the
/// controller's record list, which it shares under the controller's record-list mutex. It may
/// be paused, resumed and stopped from the GUI thread; a stop ends it before its next file.
class ThumbnailExtractorThreadTask : public ThreadTask {
    Q_OBJECT

public:
    /// `records` and `recordsMutex` belong to the controller and must outlive the task.
    ThumbnailExtractorThreadTask(
        QList<ThumbnailMetaData*>* records, QMutex* recordsMutex, QObject* parent = nullptr, bool isHDR = false);
    /// Waits for the thread (the base destructor would be too late for this class's members).
    ~ThumbnailExtractorThreadTask() override;

    /// Stores the files to process and clears a stop request; only while the thread is idle.
    void setFiles(const QStringList& files, bool isHDR);
    /// Asks the body to end before its next file and releases a paused body.
    virtual void stop();
    /// The body waits before its next file until resume().
    void pause();
    /// Lets a paused body go on.
    void resume();

    /// Called on the extraction thread with each path once its record is built and before it is
    /// added (tests stop the task there).
    std::function<void(const QString&)> recordBuilt;

signals:
    /// A new record was appended; its uuid (empty for a file whose metadata is unreadable).
    void signalThumbnailExtracted(QString pUuid);
    /// The run starts with `size` files.
    void signalThumbnailExtractedStarted(int size);
    /// One file was handled.
    void signalThumbnailExtractedTick();
    /// Every file of the list was handled (a stopped run does not send it).
    void signalThumbnailExtractedFinished();

protected:
    void execute() override;

private:
    bool takeStopRequest();

    QStringList files_;
    QList<ThumbnailMetaData*>* records_;
    QMutex* recordsMutex_;
    bool isHDR_;
    bool stopRequested_ = false;
    QMutex taskMutex_;
    QWaitCondition resumed_;
    bool paused_ = false;
};
