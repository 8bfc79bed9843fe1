/*
 * Runs a one-shot body on its own thread, then announces the end and drops its self pointer.
 */
#include "browser/thread_task.h"

ThreadTask::ThreadTask(QObject* parent)
    : QThread(parent)
{
    // A queued connection can carry the pointer to another thread only once its type is
    // registered.
    qRegisterMetaType<ThreadTaskPointer>();
}

ThreadTask::~ThreadTask()
{
    wait();
    self_.reset();
}

void ThreadTask::run()
{
    execute();
    ThreadTaskPointer self = self_;
    emit signalThreadTaskFinished(self);
    finished_.store(true);
    self_.reset();
}
