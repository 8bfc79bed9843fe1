#pragma once
// A QThread base for one-shot background bodies.

#include <QObject>
#include <QSharedPointer>
#include <QThread>

#include <atomic>

class ThreadTask;
/// A shared handle on a task, for owners that keep the task alive through its run.
using ThreadTaskPointer = QSharedPointer<ThreadTask>;

/// Runs execute() on its own thread and announces the end. The destructor waits for the thread.
class ThreadTask : public QThread {
    Q_OBJECT

public:
    explicit ThreadTask(QObject* parent = nullptr);
    /// Waits for the thread to end, then releases the self pointer.
    ~ThreadTask() override;

    /// The handle an owner may store so that the task outlives its own run.
    void setSelfPointer(const ThreadTaskPointer& self) { self_ = self; }
    /// Whether the body has run to its end at least once.
    bool isTaskFinished() const { return finished_.load(); }

signals:
    /// Emitted on the task's thread once execute() has returned.
    void signalThreadTaskFinished(ThreadTaskPointer task);

protected:
    /// Calls execute(), emits signalThreadTaskFinished with a copy of the self pointer, sets the
    /// finished flag and, last, drops its own copy of the self pointer.
    void run() override;
    /// The task body.
    virtual void execute() = 0;

private:
    ThreadTaskPointer self_;
    std::atomic<bool> finished_ { false };
};

Q_DECLARE_METATYPE(ThreadTaskPointer)
