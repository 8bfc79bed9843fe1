#pragma once
// The presets panel inside the presets dock: the style presets as a strip of icons, each a
// rendering of the current document with that preset, followed by "Add Preset".

#include "base/preset_item.h"
#include "base/preset_manager.h"
#include "documents/preset_icon_source.h"

#include "runtime/config_params.h"

#include <QList>
#include <QPointer>
#include <QSize>
#include <QThreadPool>
#include <QWidget>

#include <functional>

class AddPresetDialog;
class BitmapImageRgb32;
class ListWidgetStyles;
class PresetListWidgetItem;
class PresetStyledItemDelegate;
class QDockWidget;
class QGridLayout;
class QListWidgetItem;
class QMainWindow;
class QPushButton;
class TitleBar;
class VerticalTitleBar;

/// The presets panel. Lives on the GUI thread; only the icon renders run on its pool.
class PresetsWidgetZentor : public QWidget {
    Q_OBJECT

public:
    /// Runs the add-preset dialog in place of its modal loop and returns what the loop would
    /// have returned (tests answer the dialog through it).
    using DialogHook = std::function<int(AddPresetDialog& dialog)>;

    /// Side of the collapsed strip and of the two show/hide buttons, in pixels.
    static constexpr int k_button_side = 15;

    /// The panel, disabled and empty; `parent` is the dock.
    explicit PresetsWidgetZentor(QWidget* parent = nullptr);
    /// Stores the shown flag and the size, then waits for the running icon renders.
    ~PresetsWidgetZentor() override;

    /// Reads the shown flag and the saved size and shows or collapses the panel accordingly.
    void loadSettings();

    /// The preset store the panel works on: the application's, or one of its own when there is
    /// no application manager.
    PresetManager* store();
    ListWidgetStyles* strip() const { return listWidgetPreset_; }
    PresetStyledItemDelegate* delegate() const { return delegate_; }
    QPushButton* bottomButton() const { return pushButtonShowHideBottom_; }
    QPushButton* leftButton() const { return pushButtonShowHideLeft_; }
    QThreadPool* iconPool() const { return iconPool_; }
    /// The preset items still waiting for their icon, oldest first.
    QList<PresetListWidgetItem*> iconQueue() const { return iconQueue_; }
    bool isShownFlag() const { return shown_; }
    QSize savedSize() const { return savedSize_; }
    /// The dock's area in its main window; NoDockWidgetArea without them.
    Qt::DockWidgetArea dockArea() const;

    /// Replaces the add-preset dialog's modal loop (null restores it); answers the previous hook.
    static DialogHook setDialogHook(DialogHook hook);
    /// What the panel last told the user about the presets file (why it cannot be read or
    /// written); empty when it told nothing.
    QString lastNotice() const { return lastNotice_; }

signals:
    void signalGetImageContext(PresetIconSourcePointer& document);
    void signalGetPreset(PresetItem& preset);
    void signalApplyPreset(PresetItem preset);
    void signalRemovePreset(PresetItem preset);
    void signalAddPreset(PresetItem preset);
    void signalRunUpdateIcon();
    void signalEnableUpdatePresetButton(bool enable);
    void signalShowHideClicked(bool shown);
    /// Never emitted by the panel.
    void signalUpdateVerticalTitleBar();
    void signalGetTonemapPreset(int kind, qel::_config_params& parameters);

public slots:
    void slotResetStylePresets();
    void slotSelectPresetItem(int type, int row, bool apply);
    void slotGetPresetItem(int type, int row, PresetItem& preset);
    void slotGetSelectedPresetItem(int type, int& row);
    void slotShowHide(bool expand);

    void slotAddPreset();
    void slotItemClicked(QListWidgetItem* item);
    void slotFileLoaded(bool loaded);
    void slotCreatePresets();
    void slotFindPreset(const QString& name, OperationType::eOperationType type, bool& found);
    void slotRunUpdateIcon();
    void slotIconExtractTaskStart(PresetIconSourcePointer document, PresetListWidgetItem* item);
    void slotIconExtractTaskFinished(bool success, PresetItem preset, QSharedPointer<BitmapImageRgb32> bitmap);
    /// Another view removed the preset from the store and saved: the entry showing it goes, and
    /// the store, when it is not that view's, is read again.
    void slotRemovePreset(PresetItem preset);
    /// The user asked to delete the entry in the row: that very preset leaves the store (by its
    /// position, checked to be the same record) and the strip.
    void slotRemovePresetRow(int row);
    void slotThumbnailUpdate();
    void slotUpdatePreset();
    void slotStylesItemSelectionChanged();
    void slotShowHideClicked(bool expand);
    void slotUpdateHeight();
    void slotDockLocationChanged(Qt::DockWidgetArea area);
    void slotApplyPreset(PresetItem preset);
    void slotMoveItem(int from, int to);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void addAddPresetItem();
    void addPresets(const QList<PresetItem>& presets);
    void addPresetItem(const PresetItem& preset, int position);
    /// Loads the store and fills the strip; tells the user, once per problem, why the presets
    /// file cannot be read.
    void loadPresets();
    /// Shows a warning about the presets file, unless it was the last one shown.
    void tellOnce(const QString& text);
    /// The store position of the entry's preset; -1 when the store no longer holds it.
    int storePosition(const PresetListWidgetItem* item);
    /// Points every entry at its preset's current store position.
    void refreshPositions();
    void markSelected(PresetListWidgetItem* item);
    void clearStrip();
    PresetListWidgetItem* itemAt(int row) const;
    QDockWidget* dock() const;
    QMainWindow* mainWindow() const;
    void setDockTitleBar(QWidget* bar);
    /// The title bar of the shown panel for the dock's area: vertical at a side.
    QWidget* shownTitleBar();

    QGridLayout* gridLayout_ = nullptr;
    ListWidgetStyles* listWidgetPreset_ = nullptr;
    QPushButton* pushButtonShowHideBottom_ = nullptr;
    QPushButton* pushButtonShowHideLeft_ = nullptr;
    PresetStyledItemDelegate* delegate_ = nullptr;
    QPointer<QThreadPool> iconPool_;
    QList<PresetListWidgetItem*> iconQueue_;
    QList<PresetListWidgetItem*> removedItems_;
    QPointer<QWidget> emptyTitleBar_;
    QPointer<TitleBar> titleBar_;
    /// The dock's title while the panel is shown at a side.
    QPointer<VerticalTitleBar> verticalTitleBar_;
    QSize minimumSize_ { 0, 100 };
    QSize maximumSize_ { 16777215, 300 };
    QSize savedSize_ { 100, 100 };
    bool shown_ = true;
    bool firstShow_ = true;
    QString lastNotice_;
    PresetManager ownStore_;
};
