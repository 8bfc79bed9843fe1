#pragma once
// The editing area of the side panel: the adjustment widget in a scrollable stack and, below it, the
// "Preview" box, the two preset buttons and the Save button with its "Open in" menu. It turns slider
// changes into operation lists, reports the preview state, relays preset requests and shows a background
// task's progress dialog over the tools dock.

#include "base/preset_item.h"
#include "display/historic_image.h"
#include "documents/operations.h"
#include "editing/operations_zentor_widget.h"
#include "view/scene.h"

#include <QDockWidget>
#include <QList>
#include <QPointer>
#include <QWidget>

class ButtonPopupMenuWidget;
class PanelScrollArea;
class PanelWidget;
class ProgressTask;
class QCheckBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QShortcut;
class VisualNavigator;

/// The operation panel. Its children carry the object names the style sheet and the shell address.
class OperationPanel : public QWidget {
    Q_OBJECT

public:
    explicit OperationPanel(QWidget* parent = nullptr);
    ~OperationPanel() override;

    /// Takes the main button out of its row and hides it (the plug-in build has no Save).
    void hideApplyButton();
    /// The main button reads "Save" and saves.
    void setSaveMode();
    /// The main button reads "Reset" and resets the sliders.
    void setResetMode();
    bool isSaveMode() const { return saveMode_; }
    bool isPreviewChecked() const;
    void setPreviewChecked(bool checked);
    void enableOperationsWidget(bool enable);
    /// Every slider to its default, the pipette off, the navigator cleared and the message emptied.
    void resetOperations();
    /// Sets the "Open in" entry of the main button's menu from the stored program path.
    void updateOpenWithText();
    /// The dock the progress dialog is laid over (the main window's tools dock); none: over this panel.
    void setToolsDock(QDockWidget* dock) { toolsDock_ = dock; }

    OperationsZentorWidget* operationsWidget() const { return operationsWidget_; }
    VisualNavigator* navigator() const;
    PanelWidget* panelStack() const { return panels_; }
    QPushButton* addPresetButton() const { return addPreset_; }
    QPushButton* updatePresetButton() const { return updatePreset_; }
    ButtonPopupMenuWidget* applyButton() const { return applyButton_; }
    QCheckBox* previewBox() const { return preview_; }
    QLabel* messageLabel() const { return message_; }

signals:
    /// A slider moved: the complete list of the adjustment widget's operations.
    void signalOperationChangedSlider(OperationsList operations);
    /// A numeric edit changed: the complete list.
    void signalOperationChangedEdit(OperationsList operations);
    void signalSetCurrentPipetteTool(enumToolType tool, bool on);
    void signalGetImageTypeMode(enumImageType& mode);
    void signalShowPreferences(int page);
    void signalSelectOperation(int index);
    void signalDeleteOperation(int index);
    void signalUpdateStatusBar();
    void signalEnableOperations(bool enable);
    /// The "Preview" box was toggled.
    void signalSetPreview(bool preview);
    void signalPreviewClicked();
    void signalApplyClicked();
    void signalCancelClicked();
    void signalDeleteClicked();
    /// Relayed to the adjustment widget: fill `preset` from the sliders.
    void signalGetPreset(PresetItem& preset);
    /// Relayed to the adjustment widget: set the sliders from `preset`.
    void signalApplyPreset(PresetItem preset);
    /// The main button was clicked in save mode.
    void signalSaveClicked();
    /// The main button was clicked in reset mode.
    void signalResetClicked();
    /// The "Open in" entry was chosen: save and open in the stored program `path` (not checked here).
    void signalSaveAndOpenClicked(QString path);
    /// A task shown by slotShowProgress was cancelled: the view is to show the state before it again.
    void signalTaskCancelled();

public slots:
    void slotEnableApply(bool enable);
    void slotApplyClicked();
    void slotChangeCurrent(int index);
    void slotSetEnableShortuts(bool enable);
    void slotDisplayBrightnessChanged(float brightness);
    void slotSetEnablePreview(bool enable);
    void slotPipetteClick(enumToolType tool, QPoint point);
    /// Runs `task` under a modal progress dialog over the bottom of the tools dock and returns when it has
    /// ended. Cancel works when `cancellable` or when the task reports percentages.
    void slotShowProgress(ProgressTask& task, bool cancellable);
    void slotShowProgress(ProgressTask& task);
    void slotPresetApply(PresetItem preset);
    void slotPresetCreate(PresetItem& preset);
    void slotPresetDefault();
    void slotConfigurationChanged();
    void slotShowInfoMessage(const QString& message);
    void slotGetInfoMessage(QString& message);
    void slotOperationChangedSlider();
    void slotOperationChangedEdit();
    void slotPreviewToggled(bool preview);
    void slotEnableSaveButton(bool enable);
    void slotApplyButtonClicked();
    void slotOpenWithAppClicked();

private:
    void buildForm();
    void createOperationsWidget();

    QPointer<OperationsZentorWidget> operationsWidget_;
    PanelWidget* panels_ = nullptr;
    PanelScrollArea* scrollArea_ = nullptr;
    QGridLayout* buttonRow_ = nullptr;
    QLabel* message_ = nullptr;
    QCheckBox* preview_ = nullptr;
    QPushButton* addPreset_ = nullptr;
    QPushButton* updatePreset_ = nullptr;
    ButtonPopupMenuWidget* applyButton_ = nullptr;
    QPointer<QDockWidget> toolsDock_;
    QList<QShortcut*> shortcuts_;
    bool saveMode_ = true;
};
