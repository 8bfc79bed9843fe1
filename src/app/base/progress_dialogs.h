#pragma once
// The modal dialogs that run a ProgressTask on a worker thread while the GUI thread turns their
// event loop: a percent dialog for opening, saving and the clipboard, and a frameless progress
// panel for operations run over a dock.

#include "base/progress_task.h"
#include "base/skinned_widget.h"

#include <QDialog>
#include <QProgressDialog>
#include <QString>
#include <QThread>
#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

/// A skinned percent dialog with its own cancel button. Only slotFinished() can close it: the
/// window's close button, Escape and the cancel button leave it open, the last one asking the
/// task to stop.
class ProgressDialog : public QProgressDialog, public SkinnedWidget {
    Q_OBJECT

public:
    ProgressDialog(const QString& label, const QString& cancelText, int minimum, int maximum, QWidget* parent,
        Qt::WindowFlags flags);

    int rangeMinimum() const { return minimum_; }
    int rangeMaximum() const { return maximum_; }
    bool isCanceling() const { return canceling_; }
    void setCanceling(bool canceling) { canceling_ = canceling; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QProgressBar* bar() const { return bar_; }

signals:
    void signalProgressDialogCanceled();

public slots:
    /// The user's cancel: "Canceling...", the button off, the request passed on.
    void slotCancel();
    /// The worker has finished: the dialog may close now, and does.
    void slotFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPushButton* cancelButton_;
    QProgressBar* bar_;
    int minimum_;
    int maximum_;
    bool canceling_ = false;
    bool closeBlocked_ = true;
};

/// Runs one task on itself (a QThread) behind a ProgressDialog centred over the parent. Build it
/// on the stack, set_task(), setLabelText(), show(); show() returns once the task has ended, and
/// the caller reads the task's results.
class ProgressReporterDlg : public QThread {
    Q_OBJECT

public:
    ProgressReporterDlg(QWidget* parent, const QString& label);
    /// Waits for the worker, then deletes the dialog.
    ~ProgressReporterDlg() override;

    /// Follows this task's percent, completion and sub-task names (and no other task's).
    void set_task(ProgressTask* task);
    void setLabelText(const QString& label);
    /// Resets the task, then runs it on the worker and the dialog's modal loop; returns when the
    /// worker has finished (and the finishing step has run). A Cancel pressed at any time after
    /// the dialog is up stops the task. determinate false shows a busy bar; cancellable false
    /// disables the cancel button.
    void show(bool determinate, bool cancellable);
    /// GUI-thread work for the end of the next show(): run once the worker has finished, before
    /// the dialog closes, so that the dialog stays on screen until what the task made is shown
    /// (a new document in its tab). Short work only: the dialog is not redrawn meanwhile.
    void setFinishing(std::function<void()> finishing) { finishing_ = std::move(finishing); }

    ProgressDialog* dialog() const { return dialog_; }
    QString subTaskName() const { return subTaskName_; }

public slots:
    void slotSetProgress(int percent);
    void slotTaskComplete();
    void slotTaskCancel();
    void slotReportSubTaskName(const QString& name);

protected:
    void run() override;

private:
    ProgressTask* task_ = nullptr;
    ProgressDialog* dialog_;
    QWidget* parentWidget_;
    QString subTaskName_;
    QString label_;
    std::function<void()> finishing_;
};

/// A label, a bar and an icon-only cancel button over a task run on the widget's own thread.
class ProgressWidget : public QWidget {
    Q_OBJECT

public:
    explicit ProgressWidget(QWidget* parent = nullptr);
    /// Deletes the worker thread, which waits for the task.
    ~ProgressWidget() override;

    /// False for a null task; otherwise the label shows the task's label.
    bool setTask(ProgressTask* task);
    /// A busy indicator instead of a percent.
    void setBusy(bool busy);
    void setCancelEnabled(bool enabled);

    ProgressThread* thread() const { return thread_; }
    QLabel* label() const { return label_; }
    QProgressBar* progress() const { return progress_; }
    QPushButton* cancelButton() const { return buttonCancelOperation_; }

signals:
    void signalTaskComplete();

public slots:
    void slotSetProgress(int percent);
    void slotTaskComplete();
    void slotCancel();
    void slotSetLabel(const QString& label);

private:
    ProgressThread* thread_;
    QLabel* label_;
    QProgressBar* progress_;
    QPushButton* buttonCancelOperation_;
};

/// A frameless modal dialog holding a ProgressWidget. Neither Escape nor a close request
/// dismisses it; it closes itself when the task has ended.
class ProgressDialogEx : public QDialog, public SkinnedWidget {
    Q_OBJECT

public:
    explicit ProgressDialogEx(QWidget* parent = nullptr);
    ~ProgressDialogEx() override;

    void setTask(ProgressTask* task);
    /// Starts the task, runs the modal loop, then waits for the worker.
    void start(bool busy, bool cancellable);

    ProgressWidget* progressWidget() const { return progressWidget_; }

public slots:
    /// Does nothing: the dialog is not dismissed by the user.
    void reject() override;
    void slotTaskComplete();

private:
    ProgressWidget* progressWidget_;
};
