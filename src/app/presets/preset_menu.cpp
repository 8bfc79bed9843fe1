/*
 * Fills a menu from the preset store and maps a chosen action back to its preset. reload() empties
 * the menu, the store and the entry list, makes a new group and calls fill(); before the first
 * reload() the menu has no entries. Each preset's action carries its index in entries_ plus
 * k_first_entry, and slotMenuClicked() and checkPreset() turn that number back into an index.
 */
#include "presets/preset_menu.h"

#include <QAction>
#include <QActionGroup>

namespace {

// The toning presets.
constexpr int k_toning_type = 7;

} // namespace

PresetMenu::PresetMenu(QWidget* parent)
    : QMenu(parent)
{
    connect(this, &QMenu::triggered, this, &PresetMenu::slotMenuClicked);
}

PresetMenu::~PresetMenu() = default;

void PresetMenu::reload()
{
    const QList<QAction*> old = actions();
    for (QAction* action : old) {
        removeAction(action);
        // Removing an action does not delete it, and the menu's own would pile up with each
        // reload. Actions with another parent are only taken out.
        if (action->parent() == this)
            delete action;
    }
    store_.clear();
    entries_.clear();
    operationType_ = k_toning_type;
    delete group_.data();
    group_ = new QActionGroup(this);
    group_->setExclusive(true);
    fill();
}

void PresetMenu::fill()
{
    if (!store_.load(false))
        store_.clear();
    // With two built-in and three user presets the data run from 4 to 8, and data 6 is
    // entries_[2], the first user preset.
    int data = k_first_entry;
    for (const int kind : { static_cast<int>(PresetItem::KindConst), static_cast<int>(PresetItem::KindUser) }) {
        const QList<PresetItem> presets = store_.presetsOfType(operationType_, kind);
        for (const PresetItem& preset : presets) {
            QAction* action = addAction(preset.name());
            action->setData(data++);
            action->setCheckable(true);
            action->setChecked(false);
            group_->addAction(action);
            entries_.append(preset);
        }
    }
    if (!group_->actions().isEmpty())
        group_->actions().first()->setChecked(true);
}

bool PresetMenu::checkPreset(const PresetItem& preset)
{
    QAction* found = nullptr;
    const QList<QAction*> all = actions();
    for (QAction* action : all) {
        const int data = action->data().toInt();
        if (data < k_first_entry || data - k_first_entry >= entries_.size())
            continue;
        if (entries_.at(data - k_first_entry) == preset) {
            found = action;
            break;
        }
    }
    // setChecked() does not emit triggered, so moving the check mark does not apply a preset.
    for (QAction* action : all)
        action->setChecked(false);
    if (found != nullptr) {
        found->setChecked(true);
        return true;
    }
    if (!all.isEmpty())
        all.first()->setChecked(true);
    return false;
}

void PresetMenu::slotMenuClicked(QAction* action)
{
    bool ok = false;
    const int data = action->data().toInt(&ok);
    if (!ok || data < k_first_entry || data - k_first_entry >= entries_.size())
        return;
    emit signalPresetApply(entries_.at(data - k_first_entry));
}
