#include "base/progress_task.h"

#include "base/hand_over.h"

ProgressTask::ProgressTask() = default;

ProgressTask::~ProgressTask() = default;

bool ProgressTask::hasError() const
{
    return !errorText_.isEmpty();
}

QString ProgressTask::getErrorMessage() const
{
    return errorText_;
}

void ProgressTask::setErrorMessage(const QString& text)
{
    // A cancelled job ends with the cancel error, which is no failure to report. Only this task's
    // own request counts: another job's cancel must not hide this one's failure.
    if (is_cancelled())
        return;
    errorText_ = text;
}

void ProgressTask::setLabel(const QString& label)
{
    label_ = label;
    emit signalSetLabel(label_);
}

ProgressThread::ProgressThread(QObject* parent)
    : QThread(parent)
{
}

ProgressThread::~ProgressThread()
{
    wait();
    hand_over::take(this); // the thread's end, through Qt's own wait
}

bool ProgressThread::setTask(ProgressTask* task)
{
    if (task == nullptr)
        return false;
    const bool progress = connect(
        task, &ProgressReporter::signalReportProgress, this, &ProgressThread::signalSetProgress, Qt::QueuedConnection);
    const bool complete = connect(
        task, &ProgressReporter::signalTaskComplete, this, &ProgressThread::signalTaskComplete, Qt::QueuedConnection);
    if (!progress || !complete) {
        disconnect(task, nullptr, this, nullptr);
        return false;
    }
    task_ = task;
    return true;
}

void ProgressThread::cancel()
{
    if (task_ != nullptr)
        task_->cancel();
}

void ProgressThread::startTask(Priority priority)
{
    // Reset on the caller's thread: a cancel that comes before the worker runs stays in force.
    if (task_ != nullptr)
        task_->reset();
    start(priority);
}

void ProgressThread::run()
{
    if (task_ != nullptr)
        task_->run();
    hand_over::give(this);
}
