/*
 * Builds records for a list of paths on a worker thread and appends them to a list shared with the
 * owner. One mutex guards the file list and the stop and pause flags, another the shared records;
 * they are not held together, nor during the building of a record. Call setFiles() before the
 * start, because execute() works on its own copy. A run that is stopped ends without the finished
 * signal.
 */
#include "browser/thumbnail_extractor_thread_task.h"

#include "browser/thumbnail_cache.h"
#include "browser/thumbnail_meta_data.h"

#include <QMutexLocker>

#include <memory>

ThumbnailExtractorThreadTask::ThumbnailExtractorThreadTask(
    QList<ThumbnailMetaData*>* records, QMutex* recordsMutex, QObject* parent, bool isHDR)
    : ThreadTask(parent)
    , records_(records)
    , recordsMutex_(recordsMutex)
    , isHDR_(isHDR)
{
}

ThumbnailExtractorThreadTask::~ThumbnailExtractorThreadTask()
{
    // stop() also wakes a paused worker, without which wait() would not return. Both belong here
    // and not only in the base destructor, because execute() uses members that are gone by then.
    stop();
    wait();
}

void ThumbnailExtractorThreadTask::setFiles(const QStringList& files, bool isHDR)
{
    QMutexLocker lock(&taskMutex_);
    files_ = files;
    isHDR_ = isHDR;
    // Clears a stop left from before, which would end the new run at its first file.
    stopRequested_ = false;
}

void ThumbnailExtractorThreadTask::stop()
{
    QMutexLocker lock(&taskMutex_);
    stopRequested_ = true;
    resumed_.wakeAll();
}

void ThumbnailExtractorThreadTask::pause()
{
    QMutexLocker lock(&taskMutex_);
    paused_ = true;
}

void ThumbnailExtractorThreadTask::resume()
{
    QMutexLocker lock(&taskMutex_);
    paused_ = false;
    resumed_.wakeAll();
}

// Under the task mutex: whether a stop was asked for, clearing the request when it was.
bool ThumbnailExtractorThreadTask::takeStopRequest()
{
    if (!stopRequested_)
        return false;
    stopRequested_ = false;
    return true;
}

void ThumbnailExtractorThreadTask::execute()
{
    QStringList files;
    {
        QMutexLocker lock(&taskMutex_);
        files = files_;
    }
    emit signalThumbnailExtractedStarted(static_cast<int>(files.size()));
    for (const QString& path : files) {
        {
            QMutexLocker lock(&taskMutex_);
            // wait() releases the mutex while asleep, so resume() and stop() can take it. The loop
            // tests the flags again after each wake-up, and a stop overrides a pause.
            while (paused_ && !stopRequested_)
                resumed_.wait(&taskMutex_);
            if (takeStopRequest())
                return;
        }

        const QString uuid = ThumbnailCache::hashOf(path);
        bool known = false;
        {
            QMutexLocker lock(recordsMutex_);
            for (const ThumbnailMetaData* record : *records_)
                if (record->getUUID() == uuid) {
                    known = true;
                    break;
                }
        }
        if (!known) {
            // The slow part, without any lock held.
            auto record = std::make_unique<ThumbnailMetaData>(path);
            if (recordBuilt)
                recordBuilt(path);
            {
                QMutexLocker lock(&taskMutex_);
                if (takeStopRequest())
                    return; // the record is dropped unannounced
            }
            QString announced;
            {
                QMutexLocker lock(recordsMutex_);
                // The record is appended before release(), so it still has an owner if append()
                // throws. Its id is read under the lock, since afterwards another thread may
                // remove the record.
                records_->append(record.get());
                announced = record.release()->getUUID();
            }
            // Emitted after unlocking, so a directly connected slot can lock the records itself.
            emit signalThumbnailExtracted(announced);
        }
        // Known paths tick too, so a full run gives as many ticks as the started signal announced.
        emit signalThumbnailExtractedTick();
    }
    emit signalThumbnailExtractedFinished();
}
