// The modal progress dialogs: a task runs on the worker while the dialog's loop turns; only the
// worker's end closes the dialog; cancel reaches the task; labels and percents as shown.

#include "base/progress_dialogs.h"

#include "runtime/nvterror.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

namespace {

// Reports 50 % and a sub-task name, then keeps reporting until released or cancelled.
class HeldTask : public ProgressTask {
public:
    // Atomic because two threads share these flags: the test sets `release` from the GUI thread
    // and reads the others while run() is still on the worker.
    std::atomic<bool> release { false };
    std::atomic<bool> started { false };
    std::atomic<bool> ranToEnd { false };
    std::atomic<bool> sawCancel { false };
    std::string subTask = "Aligning";

    void run() override
    {
        try {
            qel::_task_controller& step = next_task();
            controller().set_subtask_name(subTask);
            // Set after the sub-task name was reported but before the first percent, so a test
            // that needs the percent must wait for the dialog's value as well.
            started = true;
            // The loop has two ways out: `release`, or the cancel exception that set_progress()
            // throws. A test that causes neither leaves the dialog's modal loop turning for good.
            while (!release.load()) {
                step.set_progress(0.5f);
                QThread::msleep(2);
            }
            step.set_progress(1.0f);
            ranToEnd = true;
        } catch (const qel::_nvterror_cancelled&) {
            // Swallowed here so that run() returns normally after a cancel; `ranToEnd` then stays
            // false.
            sawCancel = true;
        }
    }
};

// Polls `check` on the GUI thread while the dialog's modal loop runs; `then` runs once it holds.
void whenLoopRuns(std::function<bool()> check, std::function<void()> then)
{
    // On the heap because it must outlive this function: the caller enters the modal loop only
    // afterwards. It deletes itself once `check` has held; until then it keeps polling.
    auto* timer = new QTimer;
    timer->setInterval(5);
    // The callables are copied, but the lambdas inside them refer to the test's locals. That holds
    // because the test stays in its blocking show() or start() call while the timer ticks.
    QObject::connect(timer, &QTimer::timeout, [timer, check, then] {
        if (!check())
            return;
        // Stopped before `then`, so no later tick can run it twice even if it turns an event loop.
        // The deletion is deferred because the timer is still emitting its own signal.
        timer->stop();
        timer->deleteLater();
        then();
    });
    timer->start();
}

TEST(ProgressDialogs, PercentsAboveTheRangeAreClampedToEachDialogsMaximum)
{
    ProgressReporterDlg reporter(nullptr, QStringLiteral("Opening"));
    ProgressWidget widget;
    // The columns differ only from 100 upwards: the reporter dialog stops at 99, while the panel
    // may show 100. A report of 120 gives 99 and 100.
    const struct {
        int reported, dialog, panel;
    } cases[] = { { 0, 0, 0 }, { 42, 42, 42 }, { 99, 99, 99 }, { 100, 99, 100 }, { 120, 99, 100 } };
    for (const auto& c : cases) {
        reporter.slotSetProgress(c.reported);
        widget.slotSetProgress(c.reported);
        EXPECT_EQ(c.dialog, reporter.dialog()->value()) << c.reported;
        EXPECT_EQ(c.panel, widget.progress()->value()) << c.reported;
    }
}

TEST(ProgressDialogs, SubTaskNamesFollowTheLabelUntilCanceling)
{
    ProgressReporterDlg reporter(nullptr, QStringLiteral("Saving"));
    reporter.setLabelText(QStringLiteral("Saving"));
    reporter.slotReportSubTaskName(QStringLiteral("Compressing"));
    EXPECT_EQ(QStringLiteral("Saving\nCompressing"), reporter.dialog()->labelText());
    // A null name takes the second line away again and leaves the label alone.
    reporter.slotReportSubTaskName(QString());
    EXPECT_EQ(QStringLiteral("Saving"), reporter.dialog()->labelText());

    // After a cancel the label is fixed: the later name "Writing" must not replace "Canceling...".
    // No task is set here, so slotCancel() has to cope without one.
    reporter.dialog()->slotCancel();
    reporter.slotReportSubTaskName(QStringLiteral("Writing"));
    EXPECT_EQ(QStringLiteral("Canceling..."), reporter.dialog()->labelText());
    EXPECT_FALSE(reporter.dialog()->cancelButton()->isEnabled());
}

TEST(ProgressDialogs, OnlyTheWorkersEndClosesTheReporterDialog)
{
    HeldTask task;
    ProgressReporterDlg reporter(nullptr, QStringLiteral("Opening"));
    reporter.set_task(&task);
    reporter.setLabelText(QStringLiteral("Opening"));

    // The starting values are ones the expectations reject, so the test fails if the polled step
    // never ran.
    bool stillShownAfterClose = false;
    bool stillShownAfterEscape = false;
    int valueWhileRunning = -1;
    QString labelWhileRunning;
    // The value is part of the condition because the worker's percent can reach the dialog later
    // than `started` becomes true.
    whenLoopRuns(
        [&] { return task.started.load() && reporter.dialog()->isVisible() && reporter.dialog()->value() == 50; },
        [&] {
            valueWhileRunning = reporter.dialog()->value();
            labelWhileRunning = reporter.dialog()->labelText();
            reporter.dialog()->close();
            stillShownAfterClose = reporter.dialog()->isVisible();
            QTest::keyClick(reporter.dialog(), Qt::Key_Escape);
            stillShownAfterEscape = reporter.dialog()->isVisible();
            // Released last, so the worker is still held during both closing attempts and its end
            // cannot be mistaken for their effect.
            task.release = true;
        });
    // Blocks in the modal loop until the dialog has closed, so everything recorded by the timer is
    // complete below.
    reporter.show(true, true);

    EXPECT_TRUE(stillShownAfterClose);
    EXPECT_TRUE(stillShownAfterEscape);
    EXPECT_EQ(50, valueWhileRunning);
    EXPECT_EQ(QStringLiteral("Opening\nAligning"), labelWhileRunning);
    EXPECT_TRUE(task.ranToEnd.load());
    EXPECT_FALSE(reporter.dialog()->isVisible());
    EXPECT_TRUE(reporter.isFinished());
}

// Makes its result in plain memory as the last thing it does, after a pause in which the dialog's
// loop turns. Nothing in it is atomic: only the worker's end may order the finishing step's reads
// after these writes (under the thread checker a missing hand-over shows here as a race).
class MakingTask : public ProgressTask {
public:
    std::vector<int> made;
    QString note;

    void run() override
    {
        QThread::msleep(30);
        made.assign(4096, 7);
        note = QStringLiteral("made");
    }
};

TEST(ProgressDialogs, TheFinishingStepRunsOnceAfterTheWorkersEndWhileTheDialogIsUp)
{
    MakingTask task;
    ProgressReporterDlg reporter(nullptr, QStringLiteral("Merging"));
    reporter.set_task(&task);
    int finishings = 0;
    std::size_t madeSeen = 0;
    int sumSeen = 0;
    QString noteSeen;
    bool shownWhileFinishing = false;
    bool workerEndedBeforeFinishing = false;
    bool onTheGuiThread = false;
    // Has to be set before show(), which runs the step before it returns. The captured locals
    // outlive that call.
    reporter.setFinishing([&] {
        ++finishings;
        workerEndedBeforeFinishing = reporter.isFinished();
        onTheGuiThread = QThread::currentThread() == qApp->thread();
        shownWhileFinishing = reporter.dialog()->isVisible();
        madeSeen = task.made.size();
        for (int value : task.made)
            sumSeen += value;
        noteSeen = task.note;
    });
    reporter.show(false, false);

    EXPECT_EQ(1, finishings);
    EXPECT_TRUE(workerEndedBeforeFinishing);
    EXPECT_TRUE(onTheGuiThread);
    EXPECT_TRUE(shownWhileFinishing);
    EXPECT_EQ(4096u, madeSeen);
    // 4096 elements of 7 add up to 28672; a smaller sum would mean the step read the vector before
    // it was filled.
    EXPECT_EQ(4096 * 7, sumSeen);
    EXPECT_EQ(QStringLiteral("made"), noteSeen);
    EXPECT_FALSE(reporter.dialog()->isVisible());
}

TEST(ProgressDialogs, CancelClickStopsTheTaskAndTheDialogClosesAfterIt)
{
    HeldTask task;
    ProgressReporterDlg reporter(nullptr, QStringLiteral("Saving"));
    reporter.set_task(&task);
    QString labelAfterClick;
    whenLoopRuns([&] { return task.started.load() && reporter.dialog()->isVisible(); },
        [&] {
            // `release` is never set in this test, so only the cancel request can end the worker.
            // The label is read straight after the click, which shows that it changes without
            // waiting for the worker.
            QTest::mouseClick(reporter.dialog()->cancelButton(), Qt::LeftButton);
            labelAfterClick = reporter.dialog()->labelText();
        });
    reporter.show(true, true);

    EXPECT_EQ(QStringLiteral("Canceling..."), labelAfterClick);
    EXPECT_TRUE(task.sawCancel.load());
    EXPECT_FALSE(task.ranToEnd.load());
    EXPECT_TRUE(task.is_cancelled());
    EXPECT_FALSE(reporter.dialog()->isVisible());
}

TEST(ProgressDialogs, BusyModeShowsNoPercentAndNoUsableCancel)
{
    HeldTask task;
    ProgressReporterDlg reporter(nullptr, QStringLiteral("Copying"));
    reporter.set_task(&task);
    // A range of 0 to 0 is how a QProgressBar shows a busy indicator without a percent; starting
    // from -1 keeps an unread value apart from it.
    int minimum = -1, maximum = -1;
    bool cancelEnabled = true;
    whenLoopRuns([&] { return task.started.load() && reporter.dialog()->isVisible(); },
        [&] {
            minimum = reporter.dialog()->bar()->minimum();
            maximum = reporter.dialog()->bar()->maximum();
            cancelEnabled = reporter.dialog()->cancelButton()->isEnabled();
            task.release = true;
        });
    reporter.show(false, false);

    EXPECT_EQ(0, minimum);
    EXPECT_EQ(0, maximum);
    EXPECT_FALSE(cancelEnabled);
    EXPECT_TRUE(task.ranToEnd.load());
}

TEST(ProgressDialogs, PanelIgnoresEscapeAndCancelsThroughItsButton)
{
    // A new task and dialog for each pass, since the flags and the cancel request of the first
    // pass would otherwise carry over.
    for (const bool cancel : { false, true }) {
        HeldTask task;
        task.setLabel(QStringLiteral("Convert & save"));
        ProgressDialogEx dialog;
        dialog.setTask(&task);
        EXPECT_EQ(QStringLiteral("Convert & save"), dialog.progressWidget()->label()->text());

        bool shownAfterEscape = false;
        whenLoopRuns([&] { return task.started.load() && dialog.isVisible(); },
            [&] {
                QTest::keyClick(&dialog, Qt::Key_Escape);
                shownAfterEscape = dialog.isVisible();
                if (cancel)
                    QTest::mouseClick(dialog.progressWidget()->cancelButton(), Qt::LeftButton);
                else
                    task.release = true;
            });
        dialog.start(false, true);

        EXPECT_TRUE(shownAfterEscape) << cancel;
        // The result is Accepted after a cancel too, so a caller has to ask the task, not the
        // dialog, how the run ended.
        EXPECT_EQ(QDialog::Accepted, dialog.result()) << cancel;
        EXPECT_EQ(cancel, task.sawCancel.load());
        EXPECT_EQ(!cancel, task.ranToEnd.load());
        EXPECT_FALSE(dialog.progressWidget()->cancelButton()->isEnabled());
        if (!cancel) {
            // Checked only for the completed run; a cancelled one stops at the held 50 %.
            EXPECT_EQ(100, dialog.progressWidget()->progress()->value());
        }
    }
}

} // namespace
