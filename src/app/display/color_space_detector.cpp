/*
 * A worker thread polls the system profile without holding its mutex, then sleeps on a condition
 * variable until the interval passes or stop() clears the shared flag. Its signal reaches the
 * owner through a queued connection, so it is forwarded in the owner's thread. Shutdown must go
 * stop, wait, delete.
 */
#include "display/color_space_detector.h"

#include "display/image_converter.h"

#include <chrono>

ColorSpaceDetectorThread::ColorSpaceDetectorThread(int intervalMs)
    : intervalMs_(intervalMs)
{
}

ColorSpaceDetectorThread::~ColorSpaceDetectorThread()
{
    stop();
    wait();
}

void ColorSpaceDetectorThread::stop()
{
    {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    wake_.notify_all();
}

bool ColorSpaceDetectorThread::isRunningFlag() const
{
    std::lock_guard lock(mutex_);
    return running_;
}

void ColorSpaceDetectorThread::run()
{
    // The flag is set at construction, never here: a stop asked for before the first
    // cycle must not be undone.
    for (;;) {
        if (!isRunningFlag())
            return;
        if (ImageConverter::followSystemProfile())
            emit signalColorSpaceChanged();
        std::unique_lock lock(mutex_);
        // The predicate is tested under the lock before sleeping, so a stop() made during the
        // profile check ends the loop without a pause.
        wake_.wait_for(lock, std::chrono::milliseconds(intervalMs_), [this] { return !running_; });
        if (!running_)
            return;
    }
}

ColorSpaceDetector::ColorSpaceDetector(int intervalMs)
    : thread_(new ColorSpaceDetectorThread(intervalMs))
{
    connect(thread_, &ColorSpaceDetectorThread::signalColorSpaceChanged, this,
        &ColorSpaceDetector::signalColorSpaceChanged, Qt::QueuedConnection);
    thread_->start(QThread::InheritPriority);
}

ColorSpaceDetector::~ColorSpaceDetector()
{
    thread_->stop();
    thread_->wait();
    delete thread_;
}
