#pragma once
// The bridge between the core's progress and cancel interface and Qt signals.

#include "runtime/task_controller.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <string>

/// Turns the fractions a core call reports into a percent over a count of consecutive tasks and
/// emits it when it differs from the last one emitted (100 always); once cancelled, makes the core call fail with the
/// core's cancel error.
///
/// Each reporter is its own cancel token: cancel() stops only the core calls that were handed
/// this reporter's controller, and only this reporter reads as cancelled. The process-wide
/// instance() serves core calls made outside a task; a task hands the core its own controller.
class ProgressReporter : public QObject {
    Q_OBJECT

public:
    /// The core task controller of a reporter; it holds only the pointer back to its reporter.
    class _controller : public qel::_task_controller {
    public:
        explicit _controller(ProgressReporter* reporter)
            : reporter_(reporter)
        {
        }
        /// Reports the fraction (0..1) of the current task; throws _nvterror_cancelled, and emits
        /// nothing, once the reporter is cancelled.
        void set_progress(float fraction) override;
        /// Core step texts are not shown.
        void set_text(const std::wstring& text) override;
        /// Emits the reporter's sub-task name signal with the UTF-8 text decoded.
        void set_subtask_name(const std::string& name);

    private:
        ProgressReporter* reporter_;
    };

    ProgressReporter();
    ~ProgressReporter() override;

    /// The process-wide reporter, created on first use (safe from any thread); never destroyed.
    static ProgressReporter* instance();
    /// Emits the process-wide reporter's signalTaskComplete().
    static void complete_global();

    /// Moves on to the next task (done += 1) and returns the controller for its core call.
    qel::_task_controller& next_task();
    /// The controller without moving on.
    _controller& controller() { return *controller_; }
    /// One more task to spread the percent over.
    void add_task();
    /// Sets the number of tasks; false, and nothing changes, when n < 1.
    bool set_task_count(int n);
    /// Clears the cancel request and sets the count to 1 and the current task to -1.
    void reset();
    /// Starts a new count of n tasks (the current task -1) and keeps a cancel request, so a job
    /// cancelled before its work announced its steps still stops. n < 1 counts as 1.
    void restart(int n);
    /// Asks this reporter's core calls to stop (from any thread).
    void cancel();
    bool is_cancelled() const { return cancelled_.load(); }
    /// Marks the tasks up to index as finished, reporting each as complete. Throws _nvterror_logic
    /// when index is below the current task, and the cancel error when cancelled.
    void advance_to(int index);

    int taskCount() const { return taskCount_; }
    int done() const { return done_; }

signals:
    void signalReportProgress(int percent);
    void signalTaskComplete();
    void signalReportSubTaskName(QString name);

private:
    void report(float fraction);

    std::unique_ptr<_controller> controller_;
    std::atomic<bool> cancelled_ { false };
    std::atomic<int> lastPercent_ { -1 }; ///< the percent last emitted; -1 after reset() and restart()
    int taskCount_ = 1;
    int done_ = -1;
};
