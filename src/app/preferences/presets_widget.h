#pragma once
// The "Presets" page of the preferences: the user's and the built-in global presets.

#include "base/preset_item.h"

#include <QPointer>
#include <QTableWidgetItem>
#include <QWidget>

class PresetManager;
class QPushButton;
class QTableWidget;

/// A table row: one preset and its position in the store's list.
class PresetTableItem : public QTableWidgetItem {
public:
    PresetTableItem(const QString& text, int position);
    ~PresetTableItem() override;

    void setPreset(const PresetItem& preset) { preset_ = preset; }
    PresetItem preset() const { return preset_; }
    /// The preset's position in the store's list; kept up to date as presets are deleted.
    int position() const { return position_; }
    void setPosition(int position) { position_ = position; }

private:
    PresetItem preset_;
    int position_;
};

/// Lists the store's user and built-in presets of the global type and imports, exports,
/// deletes and resets them. The page keeps no preset data: every action goes to the store,
/// and the table is refilled from the store's list (reloaded from its file on every show).
class PresetsWidget : public QWidget {
    Q_OBJECT
public:
    /// Works on `store` (not owned); null takes the application's store, or a private one when
    /// the application has none.
    explicit PresetsWidget(QWidget* parent = nullptr, PresetManager* store = nullptr);

    QTableWidget* table() const { return tablePresets_; }
    QPushButton* importButton() const { return pushButtonImport_; }
    QPushButton* exportButton() const { return pushButtonExport_; }
    QPushButton* resetButton() const { return buttonResetPresets_; }
    QPushButton* removeButton() const { return pushButtonRemove_; }

signals:
    /// One emission per deleted preset, before the store deletes it.
    void signalRemovePreset(const PresetItem& preset);

private slots:
    void on_pushButtonImport_click();
    void on_pushButtonExport_click();
    void on_pushButtonRemove_click();
    void slotResetToDefault();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fillTable();
    bool removeFromStore(const PresetTableItem& item);

    QPointer<PresetManager> store_;
    QTableWidget* tablePresets_;
    QPushButton* pushButtonImport_;
    QPushButton* pushButtonExport_;
    QPushButton* buttonResetPresets_;
    QPushButton* pushButtonRemove_;
};
