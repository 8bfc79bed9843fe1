#pragma once
// The base of every long GUI job run on a worker thread, and the worker thread itself.

#include "base/progress_reporter.h"

#include <QString>
#include <QThread>

/// A long job: run() executes on a worker thread while a progress dialog turns the GUI's event
/// loop; the caller reads is_cancelled(), hasError() and the results on the GUI thread afterwards.
/// The task is its own reporter: its core calls take their controllers from next_task(), so a
/// cancel of this task stops only this task's calls.
class ProgressTask : public ProgressReporter {
    Q_OBJECT

public:
    ProgressTask();
    ~ProgressTask() override;

    /// The job itself; catches its failures and hands their text to setErrorMessage().
    virtual void run() = 0;
    /// Whether the job failed (a cancelled job leaves no error).
    virtual bool hasError() const;
    /// The failure text; empty after success.
    virtual QString getErrorMessage() const;
    /// Stores the failure text unless this task was cancelled.
    void setErrorMessage(const QString& text);

    /// Stores the label shown above the progress bar and emits signalSetLabel().
    void setLabel(const QString& label);
    QString getLabel() const { return label_; }
    /// True when the task reports no usable percent (a busy indicator is shown instead).
    void setBusy(bool busy) { busy_ = busy; }
    bool isBusy() const { return busy_; }

signals:
    void signalSetLabel(QString label);

private:
    QString errorText_;
    QString label_;
    bool busy_ = false;
};

/// The worker thread that runs one task for a progress widget.
class ProgressThread : public QThread {
    Q_OBJECT

public:
    explicit ProgressThread(QObject* parent = nullptr);
    /// Waits for the thread to finish.
    ~ProgressThread() override;

    /// Forwards the task's percent and completion to this thread's signals (queued, so the worker
    /// never waits for the GUI thread) and keeps the task (not owned). False for a null task.
    bool setTask(ProgressTask* task);
    ProgressTask* task() const { return task_; }
    /// Resets the task (clearing any earlier cancel request) and starts the worker. A cancel()
    /// after this call stops the task however late the worker starts.
    void startTask(Priority priority = InheritPriority);
    /// Cancels the task, if any.
    void cancel();

signals:
    void signalSetProgress(int percent);
    void signalTaskComplete();
    void signalTaskAbort();

protected:
    /// Runs the task; without a task, nothing. start() alone does not reset the task: see startTask().
    void run() override;

private:
    ProgressTask* task_ = nullptr;
};
