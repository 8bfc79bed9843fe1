/*
 * Lists the global presets of a preset store and lets the user import, export, remove and reset
 * them. The table is filled from the store when the page is shown and again after a change that
 * replaces the list. It is sorted and leaves some presets out, so a row number says nothing about
 * the place in the store; each PresetTableItem therefore carries its store position and its
 * preset. Removal works on the store first, saves it, and only then emits signalRemovePreset.
 */
#include "preferences/presets_widget.h"

#include "base/app_services.h"
#include "base/preset_manager.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int k_rowHeight = 20;

QPushButton* iconButton(QWidget* parent, const char* name, const QString& toolTip, const char* icon)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setToolTip(toolTip);
    button->setIcon(QIcon(QLatin1String(icon)));
    return button;
}

} // namespace

PresetTableItem::PresetTableItem(const QString& text, int position)
    : QTableWidgetItem(text)
    , position_(position)
{
}

PresetTableItem::~PresetTableItem() = default;

PresetsWidget::PresetsWidget(QWidget* parent, PresetManager* store)
    : QWidget(parent)
    , store_(store)
{
    // The store given by the caller comes first, then the application's shared one. Failing both,
    // the page creates its own and becomes its parent, so that one is deleted with the page.
    if (!store_) {
        if (AppServices* app = AppServices::instance())
            store_ = app->presetManager();
    }
    if (!store_) {
        auto* own = new PresetManager();
        own->setParent(this);
        store_ = own;
    }

    setObjectName(QStringLiteral("PresetsWidgetClass"));
    setWindowTitle(tr("Presets Manager"));
    resize(473, 471);
    // Preferences takes the dialog's height from this minimum when the tab is selected.
    setMinimumHeight(471);
    setSizeIncrement(2, 2);

    auto* column = new QVBoxLayout(this);
    column->setObjectName(QStringLiteral("verticalLayout"));
    tablePresets_ = new QTableWidget(this);
    tablePresets_->setObjectName(QStringLiteral("tablePresets"));
    tablePresets_->setColumnCount(1);
    tablePresets_->setHorizontalHeaderItem(0, new QTableWidgetItem(tr("Preset")));
    tablePresets_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tablePresets_->setDropIndicatorShown(false);
    tablePresets_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tablePresets_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tablePresets_->setAlternatingRowColors(true);
    tablePresets_->setShowGrid(false);
    tablePresets_->setSortingEnabled(true);
    tablePresets_->setWordWrap(false);
    tablePresets_->setCornerButtonEnabled(false);
    tablePresets_->horizontalHeader()->setDefaultSectionSize(160);
    // The one column spans the table also after the layout has settled its width.
    tablePresets_->horizontalHeader()->setStretchLastSection(true);
    tablePresets_->verticalHeader()->hide();
    column->addWidget(tablePresets_);

    auto* buttons = new QHBoxLayout();
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    pushButtonImport_ = iconButton(
        this, "pushButtonImport", tr("Import presets"), ":/icons/sources/themes/settings/importbutton.png");
    pushButtonExport_ = iconButton(
        this, "pushButtonExport", tr("Export presets"), ":/icons/sources/themes/settings/exportbutton.png");
    buttonResetPresets_
        = iconButton(this, "buttonResetPresets", tr("Reset to default"), ":/filmstrip/res/filmstrip/update.png");
    pushButtonRemove_ = iconButton(
        this, "pushButtonRemove", tr("Delete preset"), ":/stylesheet/sources/themes/plusminus/minusicon.png");
    buttons->addWidget(pushButtonImport_);
    buttons->addWidget(pushButtonExport_);
    buttons->addStretch(1);
    buttons->addWidget(buttonResetPresets_);
    buttons->addWidget(pushButtonRemove_);
    column->addLayout(buttons);

    connect(pushButtonImport_, &QPushButton::clicked, this, &PresetsWidget::on_pushButtonImport_click);
    connect(pushButtonExport_, &QPushButton::clicked, this, &PresetsWidget::on_pushButtonExport_click);
    connect(pushButtonRemove_, &QPushButton::clicked, this, &PresetsWidget::on_pushButtonRemove_click);
    connect(buttonResetPresets_, &QPushButton::clicked, this, &PresetsWidget::slotResetToDefault);
}

// Shows user and constant presets of the global type. The position counts skipped presets too: if
// the store's second of three is skipped, rows 0 and 1 are filled with positions 0 and 2.
void PresetsWidget::fillTable()
{
    const QList<PresetItem> presets = store_ ? store_->presets() : QList<PresetItem>();
    // Rows are placed by position; sorting would move them while they are being set.
    const bool sorting = tablePresets_->isSortingEnabled();
    tablePresets_->setSortingEnabled(false);
    tablePresets_->clearContents();
    // An upper limit while filling; the count is cut to the rows really used after the loop.
    tablePresets_->setRowCount(int(presets.size()));
    int row = 0;
    for (int position = 0; position < presets.size(); ++position) {
        const PresetItem& preset = presets[position];
        const bool listed = preset.kind() == PresetItem::KindUser || preset.kind() == PresetItem::KindConst;
        if (!listed || preset.type() != OperationType::GlobalPreset)
            continue;
        auto* item = new PresetTableItem(PresetItem::translate(preset.name()), position);
        item->setPreset(preset);
        item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        tablePresets_->setItem(row, 0, item);
        tablePresets_->setRowHeight(row, k_rowHeight);
        ++row;
    }
    tablePresets_->setRowCount(row);
    // Turning sorting back on sorts the rows at once, so from here on row and fill order may
    // differ.
    tablePresets_->setSortingEnabled(sorting);
}

// The table stays empty until the first show, and each later show reloads the store, for example
// on return to this tab. If loading fails, the rows are left as they are.
void PresetsWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (store_ && store_->load(false)) {
        fillTable();
        tablePresets_->setColumnWidth(0, tablePresets_->width());
    }
}

void PresetsWidget::on_pushButtonImport_click()
{
    if (!store_)
        return;
    QString path;
    if (store_->choosePresetsFile(true, path)) {
        // The table is refilled only after a successful load.
        if (store_->loadFile(path, true))
            fillTable();
    }
    store_->save();
    store_->notifyPresetsChanged();
}

void PresetsWidget::on_pushButtonExport_click()
{
    if (!store_)
        return;
    QString path;
    if (!store_->choosePresetsFile(false, path))
        return;
    QList<int> positions;
    for (QTableWidgetItem* selected : tablePresets_->selectedItems()) {
        if (const auto* item = dynamic_cast<PresetTableItem*>(selected))
            positions.append(item->position());
    }
    store_->saveFile(path, PresetItem::KindAll, positions);
}

// Removes the item's preset from the store and corrects the positions of the other rows. Returns
// false, with the store unchanged, when the preset is no longer in it.
bool PresetsWidget::removeFromStore(const PresetTableItem& item)
{
    // Deleted by identity, never by name: a user preset and a built-in one may share a name.
    const QList<PresetItem> presets = store_->presets();
    int position = item.position();
    // The remembered position is used only if it still holds the same preset; otherwise the list
    // is searched for it.
    if (position < 0 || position >= presets.size() || presets[position] != item.preset()) {
        const auto found = std::find(presets.begin(), presets.end(), item.preset());
        if (found == presets.end())
            return false;
        position = int(found - presets.begin());
    }
    store_->removePresetAt(position);
    // The remaining rows keep naming their own presets.
    for (int row = 0; row < tablePresets_->rowCount(); ++row) {
        if (auto* other = dynamic_cast<PresetTableItem*>(tablePresets_->item(row, 0))) {
            // After position 3 is removed, an item at 5 moves to 4 while one at 2 stays. Without
            // this, the next removal or an export would name the wrong preset.
            if (other->position() > position)
                other->setPosition(other->position() - 1);
        }
    }
    return true;
}

void PresetsWidget::on_pushButtonRemove_click()
{
    if (!store_)
        return;
    // The store changes and is saved first; only then are the other views told, so that none of
    // them removes a preset on its own (by name, or a second time).
    QList<PresetItem> removed;
    // The selection is fetched anew each round because removeRow() deletes the item and shifts the
    // rows below it.
    while (!tablePresets_->selectedItems().isEmpty()) {
        QTableWidgetItem* selected = tablePresets_->selectedItems().first();
        if (auto* item = dynamic_cast<PresetTableItem*>(selected)) {
            if (removeFromStore(*item))
                removed.append(item->preset());
        }
        // The row goes even if the store did not have the preset; otherwise it would stay selected
        // and the loop would not end.
        tablePresets_->removeRow(selected->row());
    }
    if (removed.isEmpty())
        return;
    if (!store_->save()) {
        // Nothing was removed from the file: show what it still holds.
        store_->load(false);
        fillTable();
        return;
    }
    // Preferences relays this signal, one emission for each preset.
    for (const PresetItem& preset : std::as_const(removed))
        emit signalRemovePreset(preset);
}

void PresetsWidget::slotResetToDefault()
{
    // The conditions run in order: reset, then reload, and the table is refilled only if both
    // succeed.
    if (store_ && store_->resetToDefault() && store_->load(false))
        fillTable();
}
