// Progress reporting: percents over consecutive tasks, advancing, cancellation per task.

#include "base/progress_task.h"

#include "runtime/nvterror.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <string>

namespace {

// Takes the first argument of each recorded emission, in order, so it suits only signals whose
// first argument is the percent.
QList<int> percents(const QSignalSpy& spy)
{
    QList<int> values;
    for (const QList<QVariant>& call : spy)
        values.append(call.at(0).toInt());
    return values;
}

TEST(ProgressReporter, PercentsSpreadOverTheTaskCount)
{
    ProgressReporter reporter;
    QSignalSpy progress(&reporter, &ProgressReporter::signalReportProgress);
    // Spies on the shared instance, not on the local reporter: completing a local run must be
    // announced there as well.
    QSignalSpy globalComplete(ProgressReporter::instance(), &ProgressReporter::signalTaskComplete);
    // Comes before set_task_count(), because a reset puts the count back to 1.
    reporter.reset();
    ASSERT_TRUE(reporter.set_task_count(3));

    // 0.5/3 = 16.7 %, 2/3 = 66.7 %, 3/3 = 100 %, truncated.
    reporter.next_task().set_progress(0.5f);
    reporter.next_task().set_progress(1.0f);
    // Two of three tasks are finished at this point, which is not yet the end of the run.
    EXPECT_EQ(0, globalComplete.count());
    reporter.next_task().set_progress(1.0f);
    EXPECT_EQ((QList<int> { 16, 66, 100 }), percents(progress));
    EXPECT_EQ(1, globalComplete.count());
}

TEST(ProgressReporter, APercentAlreadyShownIsNotSentAgainButCompletionAlwaysIs)
{
    ProgressReporter reporter;
    QSignalSpy progress(&reporter, &ProgressReporter::signalReportProgress);
    QSignalSpy complete(&reporter, &ProgressReporter::signalTaskComplete);
    reporter.reset();
    ASSERT_TRUE(reporter.set_task_count(2));

    // A core call reporting row by row: 1000 rows of the first of two tasks make the percents 0 to 50.
    qel::_task_controller& rows = reporter.next_task();
    // Row 19 makes 0.95 %, truncated to the 0 already sent, and row 20 makes 1 %. The 1000 calls
    // therefore give only 51 signals.
    for (int row = 1; row <= 1000; ++row)
        rows.set_progress(static_cast<float>(row) / 1000.f);
    QList<int> expected;
    for (int percent = 0; percent <= 50; ++percent)
        expected.append(percent);
    EXPECT_EQ(expected, percents(progress));

    // The last task's end is announced each time it is reported.
    qel::_task_controller& last = reporter.next_task();
    last.set_progress(1.0f);
    last.set_progress(1.0f);
    EXPECT_EQ(2, complete.count());
    // Skips the 51 percents of the first task; what remains is one 100 for each of the two final
    // reports.
    EXPECT_EQ((QList<int> { 100, 100 }), percents(progress).mid(expected.size()));

    // A new run starts from nothing: its first percent is sent even when it equals the last one.
    progress.clear();
    reporter.restart(1);
    reporter.next_task().set_progress(0.5f);
    reporter.restart(1);
    reporter.next_task().set_progress(0.5f);
    // reset() alone must also forget the last percent, and its count of 1 makes half a task 50 %
    // again.
    reporter.reset();
    reporter.next_task().set_progress(0.5f);
    EXPECT_EQ((QList<int> { 50, 50, 50 }), percents(progress));
}

TEST(ProgressReporter, TaskCountBelowOneIsRefused)
{
    ProgressReporter reporter;
    ASSERT_TRUE(reporter.set_task_count(4));
    // A refused count changes nothing: the 4 set before is still there afterwards.
    EXPECT_FALSE(reporter.set_task_count(0));
    EXPECT_FALSE(reporter.set_task_count(-2));
    EXPECT_EQ(4, reporter.taskCount());
    reporter.add_task();
    EXPECT_EQ(5, reporter.taskCount());
    reporter.reset();
    EXPECT_EQ(1, reporter.taskCount());
    // -1 means that no task is finished; done() is the zero-based index of the last finished one.
    EXPECT_EQ(-1, reporter.done());
}

TEST(ProgressReporter, AdvanceToReportsEveryFinishedTaskAndRefusesGoingBack)
{
    ProgressReporter reporter;
    QSignalSpy progress(&reporter, &ProgressReporter::signalReportProgress);
    reporter.reset();
    reporter.set_task_count(3);
    // Goes from index -1 to 1, finishing tasks 0 and 1. Each is reported by itself: 1/3 gives 33
    // and 2/3 gives 66.
    reporter.advance_to(1);
    EXPECT_EQ((QList<int> { 33, 66 }), percents(progress));
    EXPECT_EQ(1, reporter.done());
    try {
        // From index 1 to 0 would be an advance of -1, which the assertion rejects.
        reporter.advance_to(0);
        FAIL() << "going back was accepted";
    } catch (const qel::_nvterror_logic& error) {
        EXPECT_STREQ("Assertion 'tasks_to_advance >= 0'", error.what());
        EXPECT_NE(std::string::npos, std::string(error.location()).find("138"));
    }
}

class FailingTask : public ProgressTask {
public:
    explicit FailingTask(QString text)
        : text_(std::move(text))
    {
    }
    void run() override
    {
        try {
            // With two tasks, half of the first one is 0.5 / 2 = 25 % of the run.
            set_task_count(2);
            next_task().set_progress(0.5f);
            // Thrown after a percent was reported and caught in the same method, so a failure
            // leaves only as the error message. An exception must not escape run() on a worker
            // thread.
            throw qel::_nvterror_runtime(text_.toStdString(), "", __FILE__, __LINE__);
        } catch (const std::exception& error) {
            setErrorMessage(QString::fromUtf8(error.what()));
        }
    }

private:
    QString text_;
};

TEST(ProgressTask, CancelStopsOnlyItsOwnTaskAndHidesOnlyItsOwnError)
{
    FailingTask cancelled("first failed");
    FailingTask other("second failed");
    QSignalSpy progress(&cancelled, &ProgressReporter::signalReportProgress);
    cancelled.cancel();
    // The cancel request is noticed before anything is emitted, hence the empty spy below.
    EXPECT_THROW(cancelled.controller().set_progress(0.2f), qel::_nvterror_cancelled);
    EXPECT_EQ(0, progress.count());
    // While the task is cancelled its error text is dropped, so a cancel is not shown as a
    // failure.
    cancelled.setErrorMessage("ignored");
    EXPECT_FALSE(cancelled.hasError());

    // Another task keeps running and reporting its own failure.
    EXPECT_FALSE(other.is_cancelled());
    EXPECT_FALSE(ProgressReporter::instance()->is_cancelled());
    other.reset();
    other.run();
    EXPECT_TRUE(other.hasError());
    EXPECT_EQ(QString("second failed"), other.getErrorMessage());

    // A reset clears the request: the task runs and reports again.
    cancelled.reset();
    cancelled.run();
    EXPECT_EQ(QString("first failed"), cancelled.getErrorMessage());
}

TEST(ProgressTask, LabelBusyAndSubTaskName)
{
    FailingTask task("x");
    QSignalSpy label(&task, &ProgressTask::signalSetLabel);
    QSignalSpy subTask(&task, &ProgressReporter::signalReportSubTaskName);
    task.setLabel("Saving");
    EXPECT_EQ(QString("Saving"), task.getLabel());
    ASSERT_EQ(1, label.count());
    task.setBusy(true);
    EXPECT_TRUE(task.isBusy());
    // The two escaped bytes are one character in UTF-8; reading the name as Latin-1 would give two
    // characters.
    task.controller().set_subtask_name("Ausrichtung \xc3\xa4");
    ASSERT_EQ(1, subTask.count());
    EXPECT_EQ(QString::fromUtf8("Ausrichtung ä"), subTask.at(0).at(0).toString());
}

TEST(ProgressThread, RunsItsTaskOnTheWorkerAndForwardsProgress)
{
    ProgressThread empty;
    EXPECT_FALSE(empty.setTask(nullptr));
    EXPECT_EQ(nullptr, empty.task());
    // A thread without a task must end by itself, or the wait() below would never return.
    empty.start();
    empty.wait();

    FailingTask task("worker failed");
    ProgressThread thread;
    ASSERT_TRUE(thread.setTask(&task));
    // Connected before the start, so that the first percent cannot be missed.
    QSignalSpy forwarded(&thread, &ProgressThread::signalSetProgress);
    thread.start();
    ASSERT_TRUE(thread.wait(10000));
    // QThread::wait() turns no event loop, so percents queued for this thread arrive only during
    // this wait. The count covers signals that were already delivered, for which the spy's wait
    // may time out.
    ASSERT_TRUE(forwarded.wait(5000) || forwarded.count() > 0);
    EXPECT_EQ(25, forwarded.at(0).at(0).toInt());
    EXPECT_EQ(QString("worker failed"), task.getErrorMessage());
}

} // namespace
