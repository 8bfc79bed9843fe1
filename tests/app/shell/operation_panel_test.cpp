// The operation panel: the "Open in" entry, the main button in save and reset mode, the preview box, the
// complete operation list on every slider change, and the row without the main button.

#include "shell/operation_panel.h"

#include "base/progress_dialogs.h"
#include "base/progress_task.h"
#include "editing/operations_zentor_widget.h"
#include "editing/panel_widget.h"
#include "runtime/nvterror.h"
#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>

namespace {

// Keeps reporting until released or cancelled.
class HeldTask : public ProgressTask {
public:
    // Both flags are atomic because run() and the dialog timer share them without a lock: run()
    // sets `started` and polls `release`, the test side does the reverse.
    std::atomic<bool> release { false };
    std::atomic<bool> started { false };

    void run() override
    {
        // The try block covers next_task() as well as the progress calls. The loop has no cancel
        // test of its own, so a cancel ends it only through the exception, which is swallowed here
        // so that run() returns normally.
        try {
            qel::_task_controller& step = next_task();
            // Set only after next_task() has returned, so whoever sees it true knows that the step
            // exists.
            started = true;
            while (!release.load()) {
                step.set_progress(0.5f);
                QThread::msleep(2);
            }
            step.set_progress(1.0f);
        } catch (const qel::_nvterror_cancelled&) {
        }
    }
};

// Runs `then` on the GUI thread once the panel's progress dialog is up and its task runs.
void whenDialogRuns(QWidget& panel, HeldTask& task, std::function<void(ProgressDialogEx&)> then)
{
    // Arm this before slotShowProgress(), since the dialog it looks for appears during that call.
    auto* timer = new QTimer;
    timer->setInterval(5);
    // `then` is copied because the ticks come after this function has returned. The panel and the
    // task are held by reference and must outlive the timer.
    QObject::connect(timer, &QTimer::timeout, [timer, &panel, &task, then] {
        auto* dialog = panel.findChild<ProgressDialogEx*>();
        // Until all three conditions hold, a tick does nothing and the next one looks again 5 ms
        // later.
        if (!dialog || !dialog->isVisible() || !task.started.load())
            return;
        // Stopped before `then` runs, so events processed inside it cannot start it a second time.
        // deleteLater() is needed because the timer is still emitting its own signal.
        timer->stop();
        timer->deleteLater();
        then(*dialog);
    });
    timer->start();
}

class OperationPanels : public ::testing::Test {
protected:
    void SetUp() override
    {
        nvt_app_test::startCore();
        nvt_app_test::clearSettings();
    }
};

TEST_F(OperationPanels, OpenInNamesAnExistingProgramOnly)
{
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("photo-editor"));
    // An empty file is enough: the panel is expected to name it without any content or execute
    // permission being set here.
    QFile file(program);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    const struct {
        QString path;
        const char* text;
    } cases[] = { { QString(), "Open in <...>" }, { dir.filePath(QStringLiteral("missing")), "Open in <...>" },
        { dir.path(), "Open in <...>" }, { program, "Open in photo-editor" } };
    for (const auto& c : cases) {
        // An empty path stands for a setting that is absent, not one stored as an empty string.
        if (c.path.isEmpty())
            QSettings().remove(QStringLiteral("Settings/OpenWithAppPath"));
        else
            QSettings().setValue(QStringLiteral("Settings/OpenWithAppPath"), c.path);
        // Built after the setting is written, so the text checked is the one a new panel starts
        // with.
        OperationPanel panel;
        EXPECT_EQ(panel.applyButton()->menuAction()->text(), QLatin1String(c.text)) << c.path.toStdString();
    }

    // The entry hands the stored path on, read again when chosen.
    OperationPanel panel;
    QSignalSpy open(&panel, &OperationPanel::signalSaveAndOpenClicked);
    // Changed after the panel was built, and no such file exists: the signal must carry the new
    // path even so.
    QSettings().setValue(QStringLiteral("Settings/OpenWithAppPath"), dir.filePath(QStringLiteral("later")));
    emit panel.applyButton()->signalMenuItemClicked();
    ASSERT_EQ(open.size(), 1);
    EXPECT_EQ(open.at(0).at(0).toString(), dir.filePath(QStringLiteral("later")));
}

TEST_F(OperationPanels, MainButtonSavesOrResets)
{
    OperationPanel panel;
    QSignalSpy save(&panel, &OperationPanel::signalSaveClicked);
    QSignalSpy reset(&panel, &OperationPanel::signalResetClicked);
    EXPECT_EQ(panel.applyButton()->text(), QStringLiteral("Save"));
    panel.applyButton()->click();
    EXPECT_EQ(save.size(), 1);

    // The spies keep counting across modes, so save must stay at 1 while reset reaches 1.
    panel.setResetMode();
    EXPECT_EQ(panel.applyButton()->text(), QStringLiteral("Reset"));
    panel.applyButton()->click();
    EXPECT_EQ(save.size(), 1);
    EXPECT_EQ(reset.size(), 1);

    panel.setSaveMode();
    EXPECT_EQ(panel.applyButton()->text(), QStringLiteral("Save"));
    panel.applyButton()->click();
    EXPECT_EQ(save.size(), 2);
    EXPECT_EQ(reset.size(), 1);
}

TEST_F(OperationPanels, PreviewAndCompleteOperationLists)
{
    OperationPanel panel;
    EXPECT_TRUE(panel.isPreviewChecked());
    QSignalSpy preview(&panel, &OperationPanel::signalSetPreview);
    panel.previewBox()->click();
    ASSERT_EQ(preview.size(), 1);
    EXPECT_FALSE(preview.at(0).at(0).toBool());
    EXPECT_TRUE(panel.messageLabel()->isHidden());

    // The adjustment widget sits in the stack, its item without title.
    ASSERT_EQ(panel.panelStack()->count(), 1);
    EXPECT_EQ(panel.panelStack()->item(0)->content(), panel.operationsWidget());

    QSignalSpy sliders(&panel, &OperationPanel::signalOperationChangedSlider);
    emit panel.operationsWidget()->signalSliderValueChanged();
    ASSERT_EQ(sliders.size(), 1);
    OperationsList expected;
    panel.operationsWidget()->getOperations(expected);
    // A payload of another type would convert to an empty list and fail the size check, as more
    // than one operation is expected.
    const auto sent = sliders.at(0).at(0).value<OperationsList>();
    EXPECT_GT(expected.size(), 1);
    EXPECT_EQ(sent.size(), expected.size());
}

TEST_F(OperationPanels, MessagesAndTheRowWithoutMainButton)
{
    OperationPanel panel;
    panel.slotShowInfoMessage(QStringLiteral("Building the preview"));
    QString message;
    panel.slotGetInfoMessage(message);
    EXPECT_EQ(message, QStringLiteral("Building the preview"));
    panel.resetOperations();
    // `message` still holds the earlier text, so finding it empty shows that the slot overwrote
    // it.
    panel.slotGetInfoMessage(message);
    EXPECT_TRUE(message.isEmpty());

    panel.hideApplyButton();
    // isHidden() is used because the panel is never shown, and isVisible() would be false for
    // every child.
    EXPECT_TRUE(panel.applyButton()->isHidden());
    EXPECT_FALSE(panel.previewBox()->isHidden());
    EXPECT_FALSE(panel.addPresetButton()->isHidden());
    EXPECT_FALSE(panel.updatePresetButton()->isHidden());
}

TEST_F(OperationPanels, ProgressDialogCancelRuleAndCancelledTasks)
{
    // (busy, cancellable) → Cancel enabled; then cancelled or finished.
    const struct {
        // Cancel is disabled only for a busy task that is not cancellable: busy with cancellable
        // false gives false, while not busy with cancellable false gives true.
        bool busy, cancellable, cancelEnabled, cancel;
    } cases[] = { { true, false, false, false }, { true, true, true, true }, { false, false, true, true },
        { false, false, true, false } };
    for (const auto& c : cases) {
        OperationPanel panel;
        QSignalSpy cancelled(&panel, &OperationPanel::signalTaskCancelled);
        HeldTask task;
        task.setBusy(c.busy);
        // Starts as the opposite of the expected value, so a callback that never ran fails the
        // check.
        bool enabled = !c.cancelEnabled;
        QRect placed;
        whenDialogRuns(panel, task, [&](ProgressDialogEx& dialog) {
            enabled = dialog.progressWidget()->cancelButton()->isEnabled();
            // Copied now, because the dialog must be gone once slotShowProgress() returns.
            placed = dialog.geometry();
            if (c.cancel)
                QTest::mouseClick(dialog.progressWidget()->cancelButton(), Qt::LeftButton);
            else
                task.release = true;
        });
        panel.slotShowProgress(task, c.cancellable);
        EXPECT_EQ(enabled, c.cancelEnabled) << c.busy << c.cancellable;
        EXPECT_EQ(placed.height(), 100);
        EXPECT_EQ(cancelled.size(), c.cancel ? 1 : 0) << c.busy << c.cancellable;
        EXPECT_EQ(panel.findChild<ProgressDialogEx*>(), nullptr);
    }
}

} // namespace
