/*
 * Runs the manual white balance from a camera bitmap to a finished working image. The dialog keeps
 * the full bitmap and a copy scaled to the desktop; slotUpdate gathers the panel's values and,
 * when they changed, renders the copy for the view. Picks go from the view to the panel, which
 * answers with signalUpdate and so leads back to slotUpdate. After acceptance,
 * runManualWhiteBalance takes the parameters and the full bitmap out of the dialog and gives them
 * to a task.
 */
#include "whitebalance/white_balance_manual_dialog.h"

#include "base/custom_message_box.h"
#include "base/progress_dialogs.h"
#include "image/internal_image.h"
#include "io/raw/raw_processor.h"
#include "runtime/task_controller.h"
#include "whitebalance/internal_image_view.h"
#include "whitebalance/transformation_wbm.h"
#include "whitebalance/white_balance_manual_panel.h"
#include "whitebalance/white_balance_manual_task.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QSizeGrip>
#include <QSpacerItem>

#include <algorithm>

namespace {

QSize g_desktopForTests;

} // namespace

QSize WhiteBalanceManualDialog::desktopSize()
{
    // isEmpty holds when either side is 0 or less, so the default-constructed size counts as unset
    // and the real screens are asked; without a primary screen 1024 × 768 stands in.
    if (!g_desktopForTests.isEmpty())
        return g_desktopForTests;
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->virtualGeometry().size() : QSize(1024, 768);
}

void WhiteBalanceManualDialog::setDesktopSizeForTests(const QSize& size)
{
    g_desktopForTests = size;
}

WhiteBalanceManualDialog::WhiteBalanceManualDialog(QWidget* parent)
    : QDialog(parent)
    , transformation_(createTransformationWbm())
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("WhiteBalanceManualDialog"));
    resize(1004, 620);
    setMinimumSize(1004, 620);
    setSizeGripEnabled(true);
    setModal(true);
    setWindowTitle(QCoreApplication::translate("WhiteBalanceManualDialog", "White Balance Manual"));
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));

    widgetImg_ = new InternalImageView(this);
    widgetImg_->setObjectName(QStringLiteral("widgetImg"));
    widgetImg_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The preview spans rows 0 to 4 of column 0 and takes the spare width, since the column beside
    // it holds widgets fixed at 300 pixels.
    grid->addWidget(widgetImg_, 0, 0, 5, 1);
    widgetWBM_ = new WhiteBalanceManualPanel(this);
    widgetWBM_->setObjectName(QStringLiteral("widgetWBM"));
    widgetWBM_->setFixedWidth(300);
    grid->addWidget(widgetWBM_, 0, 1, 2, 1);
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 1);
    auto* line = new QWidget(this);
    line->setObjectName(QStringLiteral("widgetLine"));
    line->setFixedSize(300, 2);
    line->setStyleSheet(QStringLiteral("border-image: url(:/icons/sources/themes/hline.png);"));
    grid->addWidget(line, 4, 1);
    buttonBox_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonBox_->setObjectName(QStringLiteral("buttonBox"));
    buttonBox_->setFixedWidth(300);
    buttonBox_->setLayoutDirection(Qt::LeftToRight);
    grid->addWidget(buttonBox_, 5, 1);

    if (frame() == nullptr)
        ensureFrame(this);

    if (auto* grip = findChild<QSizeGrip*>()) {
        grip->setVisible(true);
        grip->setStyleSheet(QStringLiteral("border-image: url(:/stylesheet/sources/themes/sizeGrip.png)"));
    }
    connect(buttonBox_->button(QDialogButtonBox::Ok), &QPushButton::clicked, this, &QDialog::accept);
    connect(buttonBox_->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this, &QDialog::reject);
    connect(widgetWBM_, &WhiteBalanceManualPanel::signalUpdate, this, &WhiteBalanceManualDialog::slotUpdate);
    connect(widgetWBM_, &WhiteBalanceManualPanel::signalSetCurrentPipetteTool, this,
        &WhiteBalanceManualDialog::slotSetCurrentPipetteTool);
    connect(widgetImg_, &InternalImageView::signalNewValue, widgetWBM_, &WhiteBalanceManualPanel::slotSetNewValue);
    widgetWBM_->setSliderWidths();
}

WhiteBalanceManualDialog::~WhiteBalanceManualDialog() = default;

void WhiteBalanceManualDialog::setImage(std::unique_ptr<qel::image::_generic_image> bitmap)
{
    source_ = std::move(bitmap);
    // Dropped before the checks, so a null or zero-sized bitmap leaves no screen copy of its
    // predecessor.
    screen_.reset();
    if (!source_)
        return;
    const QSize desktop = desktopSize();
    const int w = source_->get_meta().get_width();
    const int h = source_->get_meta().get_height();
    if (w <= 0 || h <= 0)
        return;
    // The smaller ratio keeps the whole picture on the desktop: 6000 × 4000 on 1920 × 1080 gives
    // min(0.32, 0.27) = 0.27, thus about 1620 × 1080. A bitmap smaller than the desktop gets a
    // factor above 1.
    const float scale = std::min(static_cast<float>(desktop.width()) / static_cast<float>(w),
        static_cast<float>(desktop.height()) / static_cast<float>(h));
    screen_ = qel::raw::scale_bitmap(*source_, scale);
    slotUpdate();
}

void WhiteBalanceManualDialog::parameters(qel::_config_params& parameters) const
{
    OperationsList operations;
    widgetWBM_->getOperations(operations);
    for (const OperationLib& operation : operations) {
        const qel::_config_params entries = operation.getParameters();
        parameters.insert(entries.begin(), entries.end());
    }
}

std::unique_ptr<qel::image::_generic_image> WhiteBalanceManualDialog::takeImage()
{
    return std::move(source_);
}

void WhiteBalanceManualDialog::slotUpdate()
{
    QApplication::setOverrideCursor(Qt::BusyCursor);
    setEnabled(false);
    qel::_config_params current;
    parameters(current);
    try {
        // False means the same settings as last time, so releasing a slider where it started costs
        // no rendering. The first call on a new dialog gets through, as the panel sends the switch
        // on while a new transformation has it off.
        if (transformation_->setParameters(current)) {
            std::unique_ptr<qel::image::_internal_image> preview;
            transformation_->run(preview, screen_.get(), qel::_config_params(), qel::dummy_task_controller);
            // Without a screen copy, run leaves preview null, and the view and the count stay as
            // they were.
            if (preview) {
                ++previewCount_;
                widgetImg_->setImage(std::move(preview));
            }
        }
    } catch (const std::exception&) {
        // A preview that cannot be made leaves the last one on screen; the task reports errors.
    }
    setEnabled(true);
    // Override cursors form a stack, so this call has to match the one at the top, also after a
    // caught exception.
    QApplication::restoreOverrideCursor();
}

void WhiteBalanceManualDialog::slotSetCurrentPipetteTool(enumToolType tool, bool on)
{
    (void)tool;
    if (on)
        widgetImg_->enablePipette();
    else
        widgetImg_->disablePipette();
}

std::unique_ptr<qel::image::_internal_image> runManualWhiteBalance(QWidget* parent,
    std::unique_ptr<qel::image::_generic_image> bitmap, const ManualWhiteBalanceRunners& runners, QString* error)
{
    qel::_config_params parameters;
    std::unique_ptr<qel::image::_generic_image> image;
    {
        // The inner scope destroys the dialog, with its screen copy and preview images, before the
        // full-size work begins; what the task needs is moved out first.
        WhiteBalanceManualDialog dialog(parent);
        dialog.setImage(std::move(bitmap));
        const int result = runners.execDialog ? runners.execDialog(dialog) : dialog.exec();
        if (result != QDialog::Accepted)
            return nullptr;
        dialog.parameters(parameters);
        image = dialog.takeImage();
    }
    WhiteBalanceManualTask task(std::move(image), parameters);
    task.setLabel(QCoreApplication::translate("WhiteBalanceManualDialog", "Apply White Balance"));
    // The task lives on this stack and its outcome is read right after, so a runner has to finish
    // it before returning.
    if (runners.runTask) {
        runners.runTask(task);
    } else {
        ProgressDialogEx progress(parent);
        progress.setTask(&task);
        progress.start(false, true);
    }
    // Tested ahead of the error so that a cancelled task brings up no message box.
    if (task.is_cancelled())
        return nullptr;
    if (task.hasError()) {
        if (error)
            *error = task.getErrorMessage();
        CustomMessageBox::critical(
            parent, QCoreApplication::translate("WhiteBalanceManualDialog", "Error"), task.getErrorMessage());
        return nullptr;
    }
    return task.takeImage();
}
