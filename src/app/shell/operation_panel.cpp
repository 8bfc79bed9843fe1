/*
 * Builds the panel's form in code, puts the adjustment widget into a scrollable stack and links
 * the two by signals. A change in that widget reaches a slot here, which collects the complete
 * operation list and emits it. Preset and reset requests go the other way, as signals of the panel
 * connected to the widget's slots. One button serves for both Save and Reset, and a mode flag
 * decides which signal its click emits. The construction order matters, because each step uses the
 * widgets made by the one before.
 */
#include "shell/operation_panel.h"

#include "base/progress_dialogs.h"
#include "base/progress_task.h"
#include "base/traxelon_trace.h"
#include "editing/operations_zentor_widget.h"
#include "editing/panel_widget.h"
#include "preferences/settings_manager.h"
#include "view/visual_navigator.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDockWidget>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QSpacerItem>

namespace {

// Looks the text up in the translation context of the form, "OperationPanelClass". tr() in this
// class uses the context "OperationPanel", so the "Save" set in buildForm() and the one set in
// setSaveMode() are separate entries in a translation file and both need a translation.
QString formText(const char* text)
{
    return QCoreApplication::translate("OperationPanelClass", text);
}

} // namespace

OperationPanel::OperationPanel(QWidget* parent)
    : QWidget(parent)
{
    // Must come first: the lines below use the button, label, scroll area and row layout it
    // creates.
    buildForm();
    updateOpenWithText();
    // The label is hidden but still holds its text, which slotShowInfoMessage() writes and
    // slotGetInfoMessage() reads back.
    message_->hide();

    panels_ = new PanelWidget(scrollArea_);
    scrollArea_->setPanelWidget(panels_);
    panels_->clearGroups();
    panels_->addGroup({});

    buttonRow_->setContentsMargins(0, 0, 0, 0);
    buttonRow_->setHorizontalSpacing(6);

    // Needs panels_, since the adjustment widget is added to the stack as an item.
    createOperationsWidget();

    // The connections are made only after the form is built, so the setChecked(true) on the
    // Preview box in buildForm() emits no signalSetPreview. Code that needs the initial state has
    // to ask isPreviewChecked().
    connect(panels_, &PanelWidget::signalChangeCurrent, this, &OperationPanel::slotChangeCurrent);
    connect(panels_, &PanelWidget::signalDeleteItem, this, &OperationPanel::signalDeleteOperation);
    connect(preview_, &QCheckBox::toggled, this, &OperationPanel::slotPreviewToggled);
    connect(applyButton_, &QPushButton::clicked, this, &OperationPanel::slotApplyButtonClicked);
    connect(applyButton_, &ButtonPopupMenuWidget::signalMenuItemClicked, this, &OperationPanel::slotOpenWithAppClicked);

    applyButton_->show();
    setSizeIncrement(2, 2);
}

OperationPanel::~OperationPanel()
{
    // The stack goes before the scroll area that shows it.
    delete panels_;
    // This runs before the QObject destructor deletes the remaining children. A shortcut that is
    // also a child of the panel leaves the child list here and is not deleted twice.
    qDeleteAll(shortcuts_);
}

// The outer grid has three rows: the scroll area, the separator line and the button row. The inner
// grid keeps the message above the controls, across eight columns.
void OperationPanel::buildForm()
{
    setObjectName(QStringLiteral("OperationPanelClass"));
    setWindowTitle(formText("OperationPanel"));
    resize(419, 606);
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout_2"));
    grid->setSpacing(6);
    grid->setHorizontalSpacing(15);
    grid->setContentsMargins(0, 0, 0, 4);

    scrollArea_ = new PanelScrollArea(this);
    scrollArea_->setObjectName(QStringLiteral("m_scrollArea"));
    // 16777215 is Qt's largest widget size and means no limit.
    scrollArea_->setMaximumSize(16777215, 16777215);
    scrollArea_->setWidgetResizable(true);
    auto* contents = new QWidget;
    contents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    contents->setGeometry(0, 0, 414, 509);
    scrollArea_->setWidget(contents);
    grid->addWidget(scrollArea_, 0, 0, 1, 2);

    auto* separator = new QWidget(this);
    separator->setObjectName(QStringLiteral("separator"));
    // Equal minimum and maximum heights pin the line to 2 pixels, while its width stays free to
    // follow the panel.
    separator->setMinimumSize(0, 2);
    separator->setMaximumSize(16777215, 2);
    separator->setStyleSheet(QStringLiteral("border-image: url(:/icons/sources/themes/hline.png);"));
    grid->addWidget(separator, 1, 0, 1, 2);

    buttonRow_ = new QGridLayout;
    buttonRow_->setObjectName(QStringLiteral("gridLayout"));
    buttonRow_->setSpacing(6);
    buttonRow_->setHorizontalSpacing(20);
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("labelMessage"));
    message_->setFixedHeight(30);
    message_->setAlignment(Qt::AlignCenter);
    buttonRow_->addWidget(message_, 0, 0, 1, 8);
    buttonRow_->addItem(new QSpacerItem(10, 20, QSizePolicy::Fixed, QSizePolicy::Minimum), 1, 0, 1, 1);
    preview_ = new QCheckBox(this);
    preview_->setObjectName(QStringLiteral("m_buttonPreview"));
    preview_->setText(formText("Preview"));
    preview_->setChecked(true);
    buttonRow_->addWidget(preview_, 1, 1, 1, 1);
    auto presetButton = [this](const char* name, const char* tip, const char* icon) {
        auto* button = new QPushButton(this);
        button->setObjectName(QLatin1String(name));
        button->setFixedSize(28, 28);
        button->setToolTip(formText(tip));
        button->setIcon(QIcon(QLatin1String(icon)));
        return button;
    };
    addPreset_ = presetButton("pushButtonAddPreset", "Add preset", ":/filmstrip/res/filmstrip/plus.png");
    updatePreset_ = presetButton("pushButtonUpdatePreset", "Update preset", ":/filmstrip/res/filmstrip/update.png");
    buttonRow_->addWidget(addPreset_, 1, 2, 1, 1);
    buttonRow_->addWidget(updatePreset_, 1, 3, 1, 1);
    // The expanding spacer takes up the spare width, which keeps the preview and preset controls
    // at the left and the main button at the right.
    buttonRow_->addItem(new QSpacerItem(48, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 4, 1, 2);
    applyButton_ = new ButtonPopupMenuWidget(this);
    applyButton_->setObjectName(QStringLiteral("m_ApplyButton"));
    applyButton_->setFlat(false);
    applyButton_->setText(formText("Save"));
    buttonRow_->addWidget(applyButton_, 1, 6, 1, 1);
    grid->addLayout(buttonRow_, 2, 0, 1, 2);
}

void OperationPanel::createOperationsWidget()
{
    operationsWidget_ = new OperationsZentorWidget(this);
    const int index = panels_->addItem(operationsWidget_, tr("Controls"), false);
    // The item is opened in code because its title is hidden just below.
    panels_->setItemOpened(index, true);
    if (PanelWidgetItem* item = panels_->item(index))
        item->setTitleVisible(false);

    connect(operationsWidget_, &OperationsZentorWidget::signalSliderValueChanged, this,
        &OperationPanel::slotOperationChangedSlider);
    connect(operationsWidget_, &OperationsZentorWidget::signalEditValueChanged, this,
        &OperationPanel::slotOperationChangedEdit);
    connect(operationsWidget_, &OperationsZentorWidget::signalSetCurrentPipetteTool, this,
        &OperationPanel::signalSetCurrentPipetteTool);
    // signalGetPreset passes its preset by reference and works like a call with a result: the
    // emitter can read the filled preset as soon as emit returns. This holds only for a direct
    // connection, so both objects must live in the same thread.
    connect(this, &OperationPanel::signalGetPreset, operationsWidget_, &OperationsZentorWidget::slotGetPreset);
    connect(this, &OperationPanel::signalApplyPreset, operationsWidget_, &OperationsZentorWidget::slotApplyPreset);
    connect(this, &OperationPanel::signalResetClicked, operationsWidget_, &OperationsZentorWidget::slotSetDefault);
}

VisualNavigator* OperationPanel::navigator() const
{
    return operationsWidget_ ? operationsWidget_->navigator() : nullptr;
}

// The button leaves the layout but remains a child of the panel, so applyButton_ stays valid and
// the mode, text and enable methods can still be called.
void OperationPanel::hideApplyButton()
{
    buttonRow_->removeWidget(applyButton_);
    applyButton_->hide();
}

// The text and the flag must change together: slotApplyButtonClicked() looks only at the flag, so
// a new text alone would not change what a click does.
void OperationPanel::setSaveMode()
{
    applyButton_->setText(tr("Save"));
    saveMode_ = true;
}

void OperationPanel::setResetMode()
{
    applyButton_->setText(tr("Reset"));
    saveMode_ = false;
}

bool OperationPanel::isPreviewChecked() const
{
    return preview_->isChecked();
}

// A real change of state passes through slotPreviewToggled() and emits signalSetPreview; setting
// the present state again emits nothing.
void OperationPanel::setPreviewChecked(bool checked)
{
    preview_->setChecked(checked);
}

void OperationPanel::enableOperationsWidget(bool enable)
{
    if (operationsWidget_)
        operationsWidget_->setEnabled(enable);
}

// Calls the widget directly and does not emit signalResetClicked, unlike a click on the main
// button in reset mode. The navigator is checked separately because the widget may have none.
void OperationPanel::resetOperations()
{
    if (operationsWidget_) {
        operationsWidget_->resetOperationSliders();
        if (VisualNavigator* view = operationsWidget_->navigator())
            view->clearImage();
    }
    if (!message_->text().isEmpty())
        message_->setText(QString());
}

// A stored path such as /opt/tools/editor gives "Open in editor". An empty path, a folder or a
// file that no longer exists leaves the neutral text.
void OperationPanel::updateOpenWithText()
{
    QString text = tr("Open in <...>");
    const QString path = SettingsManager::getOpenWithAppPath();
    if (!path.isEmpty() && QFileInfo(path).isFile())
        text = tr("Open in %1").arg(QFileInfo(path).fileName());
    applyButton_->setMenuItemText(text);
}

void OperationPanel::slotEnableApply(bool enable)
{
    applyButton_->setEnabled(enable);
}
void OperationPanel::slotApplyClicked() { }
void OperationPanel::slotChangeCurrent(int) { }

void OperationPanel::slotSetEnableShortuts(bool enable)
{
    for (QShortcut* shortcut : shortcuts_)
        shortcut->setEnabled(enable);
}

void OperationPanel::slotDisplayBrightnessChanged(float) { }
void OperationPanel::slotSetEnablePreview(bool enable)
{
    preview_->setEnabled(enable);
}
void OperationPanel::slotPipetteClick(enumToolType, QPoint) { }

void OperationPanel::slotShowProgress(ProgressTask& task)
{
    slotShowProgress(task, false);
}

// The caller keeps ownership of the task, which must live until this returns because its cancelled
// state is read after the dialog has ended.
void OperationPanel::slotShowProgress(ProgressTask& task, bool cancellable)
{
    auto* dialog = new ProgressDialogEx(this);
    dialog->setTask(&task);
    // Over the bottom of the tools dock, 100 pixels tall.
    QRect dock = toolsDock_ ? toolsDock_->geometry() : geometry();
    // A dock at (800, 50) sized 420 x 900 gives the corner (804, 850) and a dialog 414 wide that
    // ends at the dock's lower edge, y = 950.
    QPoint corner(dock.x() + 4, dock.y() + dock.height() - 100);
    QWidget* frame = toolsDock_ ? static_cast<QWidget*>(toolsDock_.data()) : this;
    // A docked widget's geometry is relative to its parent and must be mapped to the screen. A
    // floating dock or a parentless panel is a window of its own whose geometry is already in
    // screen coordinates, so mapping it would shift the dialog.
    if (!(toolsDock_ && toolsDock_->isFloating()) && frame->parentWidget())
        corner = frame->parentWidget()->mapToGlobal(corner);
    // A dock 6 pixels wide or less would give a zero or negative width, so the width is held at 1
    // or more.
    dialog->setGeometry(QRect(corner, QSize(std::max(dock.width() - 6, 1), 100)));
    const bool busy = task.isBusy();
    dialog->start(busy, cancellable ? true : !busy);
    if (task.is_cancelled())
        emit signalTaskCancelled();
    traxelonTrace("Progress Dialog Closed!");
    delete dialog;
}

void OperationPanel::slotPresetApply(PresetItem) { }
void OperationPanel::slotPresetCreate(PresetItem&) { }
void OperationPanel::slotPresetDefault() { }
void OperationPanel::slotConfigurationChanged()
{
    updateOpenWithText();
}

void OperationPanel::slotShowInfoMessage(const QString& message)
{
    if (message_->text() != message)
        message_->setText(message);
}

void OperationPanel::slotGetInfoMessage(QString& message)
{
    message = message_->text();
}

// The list is built afresh for each change. Without an adjustment widget an empty list is still
// emitted. The slot for edits differs only in the signal it emits, which lets receivers tell
// slider moves from typed values.
void OperationPanel::slotOperationChangedSlider()
{
    OperationsList operations;
    if (operationsWidget_)
        operationsWidget_->getOperations(operations);
    emit signalOperationChangedSlider(operations);
}

void OperationPanel::slotOperationChangedEdit()
{
    OperationsList operations;
    if (operationsWidget_)
        operationsWidget_->getOperations(operations);
    emit signalOperationChangedEdit(operations);
}

void OperationPanel::slotPreviewToggled(bool preview)
{
    emit signalSetPreview(preview);
}
// Acts on the same button as slotEnableApply(), so the latest call of either wins, and it also
// applies while the button reads Reset.
void OperationPanel::slotEnableSaveButton(bool enable)
{
    applyButton_->setEnabled(enable);
}

// The reset signal is connected to the adjustment widget's slotSetDefault() in
// createOperationsWidget(), so the panel changes no slider itself.
void OperationPanel::slotApplyButtonClicked()
{
    if (saveMode_)
        emit signalSaveClicked();
    else
        emit signalResetClicked();
}

// The path is read again at the moment of the choice, so a setting changed since the menu text was
// made still takes effect. The path may be empty.
void OperationPanel::slotOpenWithAppClicked()
{
    emit signalSaveAndOpenClicked(SettingsManager::getOpenWithAppPath());
}
