#pragma once
// The drop-down menu of toning presets: built-in ones first, then the user's, as exclusive
// checkable entries; choosing one asks for it to be applied.

#include "base/preset_item.h"
#include "base/preset_manager.h"

#include <QActionGroup>
#include <QList>
#include <QMenu>
#include <QPointer>

class QAction;

/// The toning presets (operation type 7) of the presets file as a menu. It keeps a store of its
/// own, reloaded from the file whenever the menu is rebuilt.
class PresetMenu : public QMenu {
    Q_OBJECT

public:
    /// Entry data of the first preset entry; entry data n stands for preset n - 4.
    static constexpr int k_first_entry = 4;

    explicit PresetMenu(QWidget* parent = nullptr);
    ~PresetMenu() override;

    /// Rebuilds the menu from the presets file; the first entry is checked.
    void reload();
    QActionGroup* actionGroup() const { return group_; }
    /// Checks the entry of an equal preset and answers true; else checks the first action and
    /// answers false.
    bool checkPreset(const PresetItem& preset);
    int operationType() const { return operationType_; }
    QList<PresetItem> entryPresets() const { return entries_; }

signals:
    void signalPresetApply(PresetItem preset);
    void signalPresetCreate(PresetItem& preset);
    void signalPresetDefault();

public slots:
    void slotMenuClicked(QAction* action);

private:
    void fill();

    int operationType_ = 0;
    QPointer<QActionGroup> group_;
    PresetManager store_;
    QList<PresetItem> entries_;
};
