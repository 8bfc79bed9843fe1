#include "base/progress_dialogs.h"

#include "base/custom_frame.h"
#include "base/hand_over.h"
#include "base/traxelon_trace.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// Dialog, fixed size and our own decorations; the fixed-size hint of other systems has no
// counterpart here and the size is fixed through the size policy instead.
constexpr Qt::WindowFlags k_reporter_flags = Qt::Dialog | Qt::CustomizeWindowHint;
constexpr Qt::WindowFlags k_panel_flags = Qt::Dialog | Qt::FramelessWindowHint | Qt::CustomizeWindowHint;

QFont formFont()
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(9);
    return font;
}

} // namespace

// --- ProgressDialog ------------------------------------------------------------------------------------------

ProgressDialog::ProgressDialog(
    const QString& label, const QString& cancelText, int minimum, int maximum, QWidget* parent, Qt::WindowFlags flags)
    : QProgressDialog(label, cancelText, minimum, maximum, parent, flags)
    , cancelButton_(new QPushButton(cancelText, this))
    , bar_(new QProgressBar(this))
    , minimum_(minimum)
    , maximum_(maximum)
{
    setWindowModality(Qt::WindowModal);
    cancelButton_->setObjectName(QStringLiteral("pushButtonCancel"));
    bar_->setRange(minimum, maximum);
    setCancelButton(cancelButton_);
    setBar(bar_);

    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(290, 110);
    cancelButton_->setEnabled(true);
    bar_->setVisible(true);
    reset();

    // The base class cancels, resets and hides itself on its own canceled() signal; here a click
    // only asks the task to stop and the dialog stays until the worker has finished.
    disconnect(this, nullptr, nullptr, nullptr);
    connect(cancelButton_, &QPushButton::clicked, this, &ProgressDialog::slotCancel);
}

void ProgressDialog::slotCancel()
{
    setLabelText(tr("Canceling..."));
    cancelButton_->setEnabled(false);
    canceling_ = true;
    emit signalProgressDialogCanceled();
}

void ProgressDialog::slotFinished()
{
    traxelonTrace("\tBeg ProgressDialog::slotFinished()");
    closeBlocked_ = false;
    close();
    setWindowModality(Qt::WindowModal);
    cancelButton_->setEnabled(true);
    bar_->setVisible(true);
    reset();
    traxelonTrace("\tEnd ProgressDialog::slotFinished()");
}

void ProgressDialog::closeEvent(QCloseEvent* event)
{
    traxelonTrace("\tBeg: ProgressDialog::closeEvent");
    if (closeBlocked_) {
        event->ignore();
    } else {
        closeBlocked_ = true;
        event->accept();
        // Past the progress dialog's own handling, which would report a cancel.
        QDialog::closeEvent(event);
    }
    traxelonTrace("\tEnd: ProgressDialog::closeEvent");
}

void ProgressDialog::keyPressEvent(QKeyEvent* event)
{
    // Escape would reject the dialog and end its loop while the worker still runs, leaving the
    // window waiting on it with nothing on screen; the cancel button is the way to stop.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QProgressDialog::keyPressEvent(event);
}

// --- ProgressReporterDlg -------------------------------------------------------------------------------------

ProgressReporterDlg::ProgressReporterDlg(QWidget* parent, const QString& label)
    : dialog_(new ProgressDialog(label, tr("Cancel"), 0, 99, parent, k_reporter_flags))
    , parentWidget_(parent)
    , label_(label)
{
    if (!connect(dialog_, &ProgressDialog::signalProgressDialogCanceled, this, &ProgressReporterDlg::slotTaskCancel))
        traxelonTrace("ProgressReporterDlg::ProgressReporterDlg() connect signal signalProgressDialogCanceled() "
                      "FAILED");
    // The worker's end reaches the dialog through the GUI thread's loop, which the dialog's
    // modal loop is turning; queued, the worker never waits on the GUI thread.
    if (!connect(
            this, &QThread::finished, dialog_,
            [this] {
                // The worker's end comes here through Qt's event queue, whose locks a thread checker
                // cannot see. Told here, before the finishing step and before show() can return,
                // the reading of what the task made is ordered after the worker that wrote it.
                hand_over::take(this);
                // The finishing step runs while the dialog is still up; it is taken first, so a
                // nested loop in it never runs it twice.
                if (std::function<void()> finishing = std::exchange(finishing_, {}))
                    finishing();
                dialog_->slotFinished();
            },
            Qt::QueuedConnection))
        traxelonTrace("ProgressReporterDlg::ProgressReporterDlg() connect signal finished() FAILED");
    // Qt still reads this thread object (its meta object) on the worker while it announces the end,
    // after run() has returned; the owner learns of that end through QThread::wait(), which the
    // checker cannot see either. Told once more from within the announcement, so that the memory of a
    // reporter that lived on the stack is not later taken for a race when the stack is used again.
    connect(
        this, &QThread::finished, this, [this] { hand_over::give(this); }, Qt::DirectConnection);
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    if (dialog_->frame() == nullptr)
        dialog_->ensureFrame(dialog_);
}

ProgressReporterDlg::~ProgressReporterDlg()
{
    traxelonTrace("\tBeg: ProgressReporterDlg::~ProgressReporterDlg()");
    wait();
    hand_over::take(this); // the worker's end, through Qt's own wait
    delete dialog_;
    traxelonTrace("\tEnd: ProgressReporterDlg::~ProgressReporterDlg()");
}

void ProgressReporterDlg::set_task(ProgressTask* task)
{
    traxelonTrace("\n\nBeg: ProgressReporterDlg::set_task ");
    // Every task reports through itself, so the dialog follows its own task only: another job's
    // percent or completion never moves this bar.
    if (task_ != nullptr)
        disconnect(task_, nullptr, this, nullptr);
    task_ = task;
    bool connected = task != nullptr;
    if (connected)
        connected = connect(task, &ProgressReporter::signalReportProgress, this, &ProgressReporterDlg::slotSetProgress,
            Qt::QueuedConnection);
    if (connected)
        connected = connect(task, &ProgressReporter::signalTaskComplete, this, &ProgressReporterDlg::slotTaskComplete,
            Qt::QueuedConnection);
    if (connected)
        connected = connect(task, &ProgressReporter::signalReportSubTaskName, this,
            &ProgressReporterDlg::slotReportSubTaskName, Qt::QueuedConnection);
    if (!connected && task != nullptr) {
        QMessageBox box(QMessageBox::Information, tr("Not connected SLOT"), tr("Not connected"));
        box.exec();
    }
    traxelonTrace("\n\nEnd: ProgressReporterDlg::set_task");
}

void ProgressReporterDlg::setLabelText(const QString& label)
{
    label_ = label;
    dialog_->setLabelText(label);
}

void ProgressReporterDlg::show(bool determinate, bool cancellable)
{
    dialog_->setCanceling(false);
    dialog_->setWindowModality(Qt::WindowModal);
    dialog_->cancelButton()->setEnabled(true);
    dialog_->bar()->setVisible(true);
    dialog_->reset();

    if (determinate)
        dialog_->setRange(dialog_->rangeMinimum(), dialog_->rangeMaximum());
    else
        dialog_->setRange(0, 0);
    dialog_->cancelButton()->setEnabled(cancellable);
    dialog_->setValue(dialog_->minimum());

    // The task is reset here, before the worker exists: a Cancel pressed as soon as the dialog is
    // up must not be wiped out by a worker that starts late and resets the task itself.
    if (task_ != nullptr)
        task_->reset();
    start(QThread::NormalPriority);

    if (parentWidget_ != nullptr) {
        const QPoint local(
            parentWidget_->width() / 2 - dialog_->width() / 2, parentWidget_->height() / 2 - dialog_->height() / 2);
        dialog_->move(parentWidget_->mapToGlobal(local));
    }
    dialog_->exec();

    traxelonTrace("\tBeg: ProgressReporterDlg::show() -> QThread::wait() ");
    wait();
    traxelonTrace("\tEnd: ProgressReporterDlg::show() -> QThread::wait() ");
}

void ProgressReporterDlg::run()
{
    if (task_ != nullptr)
        task_->run();
    hand_over::give(this);
}

void ProgressReporterDlg::slotSetProgress(int percent)
{
    if (dialog_ != nullptr)
        dialog_->setValue(std::min(percent, dialog_->maximum()));
}

void ProgressReporterDlg::slotTaskComplete()
{
    dialog_->cancelButton()->setEnabled(false);
}

void ProgressReporterDlg::slotTaskCancel()
{
    if (task_ != nullptr)
        task_->cancel();
}

void ProgressReporterDlg::slotReportSubTaskName(const QString& name)
{
    if (dialog_->isCanceling())
        return;
    subTaskName_ = name;
    dialog_->setLabelText(name.isEmpty() ? label_ : label_ + QLatin1Char('\n') + name);
}

// --- ProgressWidget ------------------------------------------------------------------------------------------

ProgressWidget::ProgressWidget(QWidget* parent)
    : QWidget(parent)
    , thread_(new ProgressThread(this))
    , label_(new QLabel(this))
    , progress_(new QProgressBar(this))
    , buttonCancelOperation_(new QPushButton(this))
{
    setObjectName(QStringLiteral("ProgressWidgetClass"));
    resize(293, 93);
    setFont(formFont());
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("background: #474747"));
    setWindowTitle(tr("Presets Manager"));

    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout_2"));
    grid->setContentsMargins(2, 2, 2, 2);
    auto* column = new QVBoxLayout;
    column->setObjectName(QStringLiteral("verticalLayout"));
    column->setSpacing(0);
    grid->addLayout(column, 0, 0);

    label_->setObjectName(QStringLiteral("label"));
    label_->setAlignment(Qt::AlignCenter);
    label_->setText(tr("TextLabel"));
    column->addWidget(label_);

    auto* row = new QHBoxLayout;
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->setSpacing(6);
    progress_->setObjectName(QStringLiteral("progress"));
    progress_->setValue(0);
    progress_->setAlignment(Qt::AlignCenter);
    progress_->setFormat(QString());
    row->addWidget(progress_);
    buttonCancelOperation_->setObjectName(QStringLiteral("buttonCancelOperation"));
    buttonCancelOperation_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    buttonCancelOperation_->setFixedSize(32, 32);
    buttonCancelOperation_->setIcon(QIcon(QStringLiteral(":/stylesheet/themes/buttons/cancel-button.png")));
    buttonCancelOperation_->setText(QString());
    row->addWidget(buttonCancelOperation_);
    column->addLayout(row);

    connect(buttonCancelOperation_, &QPushButton::clicked, this, &ProgressWidget::slotCancel);
    connect(thread_, &ProgressThread::signalSetProgress, this, &ProgressWidget::slotSetProgress);
    connect(thread_, &QThread::finished, this, &ProgressWidget::slotTaskComplete, Qt::QueuedConnection);
}

ProgressWidget::~ProgressWidget()
{
    delete thread_;
}

bool ProgressWidget::setTask(ProgressTask* task)
{
    if (!thread_->setTask(task))
        return false;
    label_->setText(task->getLabel());
    return true;
}

void ProgressWidget::setBusy(bool busy)
{
    progress_->setRange(0, busy ? 0 : 100);
}

void ProgressWidget::setCancelEnabled(bool enabled)
{
    buttonCancelOperation_->setEnabled(enabled);
}

void ProgressWidget::slotSetProgress(int percent)
{
    progress_->setValue(std::min(percent, 100));
}

void ProgressWidget::slotTaskComplete()
{
    buttonCancelOperation_->setEnabled(false);
    emit signalTaskComplete();
}

void ProgressWidget::slotCancel()
{
    if (thread_ == nullptr)
        return;
    buttonCancelOperation_->setEnabled(false);
    thread_->cancel();
}

void ProgressWidget::slotSetLabel(const QString& label)
{
    label_->setText(label);
}

// --- ProgressDialogEx ----------------------------------------------------------------------------------------

ProgressDialogEx::ProgressDialogEx(QWidget* parent)
    : QDialog(parent, k_panel_flags)
    , progressWidget_(nullptr)
{
    setObjectName(QStringLiteral("ProgressDialogClass"));
    resize(321, 117);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(sizePolicy().hasHeightForWidth());
    setSizePolicy(policy);
    setFont(formFont());
    setStyleSheet(QStringLiteral("background: #474747"));
    setWindowTitle(tr("Form"));

    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setContentsMargins(0, 0, 0, 0);
    auto* column = new QVBoxLayout;
    column->setObjectName(QStringLiteral("verticalLayout"));
    column->setContentsMargins(6, 6, 6, 6);
    grid->addLayout(column, 0, 0);
    progressWidget_ = new ProgressWidget(this);
    progressWidget_->setObjectName(QStringLiteral("progressWidget"));
    progressWidget_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    column->addWidget(progressWidget_);

    connect(progressWidget_, &ProgressWidget::signalTaskComplete, this, &ProgressDialogEx::slotTaskComplete);
}

ProgressDialogEx::~ProgressDialogEx()
{
    if (progressWidget_ != nullptr) {
        progressWidget_->thread()->wait();
        delete progressWidget_;
    }
}

void ProgressDialogEx::setTask(ProgressTask* task)
{
    if (task != nullptr)
        connect(
            task, &ProgressTask::signalSetLabel, progressWidget_, &ProgressWidget::slotSetLabel, Qt::UniqueConnection);
    progressWidget_->setTask(task);
}

void ProgressDialogEx::start(bool busy, bool cancellable)
{
    progressWidget_->setBusy(busy);
    progressWidget_->setCancelEnabled(cancellable);
    progressWidget_->slotSetProgress(0);
    progressWidget_->thread()->startTask(QThread::NormalPriority);
    exec();
    progressWidget_->thread()->wait();
}

void ProgressDialogEx::reject() { }

void ProgressDialogEx::slotTaskComplete()
{
    accept();
}
