/*
 * Shows the presets as a strip that ends in "Add Preset" and keeps the strip, the preset store and
 * its file in step. slotFileLoaded empties the strip and slotCreatePresets fills it again from the
 * store. New entries join iconQueue_; each signalRunUpdateIcon takes one of them for rendering in
 * a thread pool, and a successful result asks for the next. Adding, updating or deleting an entry
 * saves the store first and alters the strip only once that has worked. The panel also fits itself
 * to its dock area, using savedSize_ and the size limits to get through collapsing and expanding.
 */
#include "presets/presets_widget_zentor.h"

#include "base/app_services.h"
#include "base/custom_message_box.h"
#include "base/title_bar.h"
#include "display/bitmap_image_rgb32.h"
#include "preferences/settings_manager.h"
#include "presets/add_preset_dialog.h"
#include "presets/icon_extract_task.h"
#include "presets/list_widget_styles.h"
#include "presets/preset_list_widget_item.h"
#include "presets/preset_styled_item_delegate.h"
#include "presets/vertical_title_bar.h"

#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QGridLayout>
#include <QIcon>
#include <QMainWindow>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

// Time between pinning the panel to a fixed size and giving it back its limits, so that the
// surrounding layout can take up the pinned size first.
constexpr int k_settle_ms = 100;

// One hook for the whole process, created empty on first use; slotAddPreset calls it in place of
// showing the dialog.
PresetsWidgetZentor::DialogHook& dialogHook()
{
    static PresetsWidgetZentor::DialogHook hook;
    return hook;
}

// The application's settings manager, or a stand-in over the same settings store.
template <class F> auto withSettings(F&& use)
{
    AppServices* app = AppServices::instance();
    if (app && app->settingsManager())
        return use(*app->settingsManager());
    SettingsManager local(nullptr, false);
    return use(local);
}

QWidget* tabWidget()
{
    AppServices* app = AppServices::instance();
    return app ? app->documentTabsWidget() : nullptr;
}

} // namespace

// Hands back the hook that was in force so the caller can restore it later; setting an empty hook
// brings the real dialog back.
PresetsWidgetZentor::DialogHook PresetsWidgetZentor::setDialogHook(DialogHook hook)
{
    DialogHook previous = std::move(dialogHook());
    dialogHook() = std::move(hook);
    return previous;
}

PresetsWidgetZentor::PresetsWidgetZentor(QWidget* parent)
    : QWidget(parent)
{
    // Render results cross from a pool thread through a queued connection, which has to copy its
    // arguments; Qt needs these types registered for that.
    qRegisterMetaType<PresetItem>("PresetItem");
    qRegisterMetaType<PresetIconSourcePointer>("PresetIconSourcePointer");
    iconPool_ = new QThreadPool(parent ? static_cast<QObject*>(parent) : static_cast<QObject*>(this));

    // 1. The form.
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("PresetsWidgetZentorClass"));
    resize(768, 215);
    setMinimumSize(0, 100);
    setWindowTitle(QCoreApplication::translate("PresetsWidgetZentorClass", "PresetsWidgetZentor"));
    gridLayout_ = new QGridLayout(this);
    gridLayout_->setObjectName(QStringLiteral("gridLayout"));
    gridLayout_->setSpacing(6);
    gridLayout_->setContentsMargins(0, 0, 0, 0);

    listWidgetPreset_ = new ListWidgetStyles(this);
    listWidgetPreset_->setObjectName(QStringLiteral("listWidgetPreset"));
    listWidgetPreset_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    listWidgetPreset_->setDropIndicatorShown(false);
    listWidgetPreset_->setDragDropMode(QAbstractItemView::NoDragDrop);
    listWidgetPreset_->setTextElideMode(Qt::ElideMiddle);
    listWidgetPreset_->setMovement(QListView::Static);
    listWidgetPreset_->setFlow(QListView::TopToBottom);
    listWidgetPreset_->setWrapping(false);
    listWidgetPreset_->setViewMode(QListView::IconMode);
    gridLayout_->addWidget(listWidgetPreset_, 0, 1);

    pushButtonShowHideBottom_ = new QPushButton(this);
    pushButtonShowHideBottom_->setObjectName(QStringLiteral("pushButtonShowHideBottom"));
    // The bottom button has a fixed height and free width, the left one a fixed width and free
    // height; 16777215 is Qt's largest widget size, in effect no limit.
    pushButtonShowHideBottom_->setMinimumSize(0, k_button_side);
    pushButtonShowHideBottom_->setMaximumSize(16777215, k_button_side);
    pushButtonShowHideBottom_->setCheckable(true);
    pushButtonShowHideBottom_->setChecked(true);
    gridLayout_->addWidget(pushButtonShowHideBottom_, 1, 1);

    pushButtonShowHideLeft_ = new QPushButton(this);
    pushButtonShowHideLeft_->setObjectName(QStringLiteral("pushButtonShowHideLeft"));
    pushButtonShowHideLeft_->setMinimumSize(k_button_side, 0);
    pushButtonShowHideLeft_->setMaximumSize(k_button_side, 16777215);
    pushButtonShowHideLeft_->setCheckable(true);
    pushButtonShowHideLeft_->setChecked(true);
    gridLayout_->addWidget(pushButtonShowHideLeft_, 0, 0);

    // 2. The delegate.
    delegate_ = new PresetStyledItemDelegate(listWidgetPreset_);
    listWidgetPreset_->setItemDelegate(delegate_);
    // The delegate sends the row signal first, so the store and the strip have been dealt with by
    // the time signalRemovePreset is passed on.
    connect(delegate_, &PresetStyledItemDelegate::signalRemoveRow, this, &PresetsWidgetZentor::slotRemovePresetRow);
    connect(delegate_, &PresetStyledItemDelegate::signalRemovePreset, this, &PresetsWidgetZentor::signalRemovePreset);

    // 3, 4. Disabled; wiring.
    setEnabled(false);
    connect(listWidgetPreset_, &QListWidget::itemClicked, this, &PresetsWidgetZentor::slotItemClicked);
    // Queued, so the next icon starts from the event loop after the emitting method has returned,
    // not nested inside it.
    connect(this, &PresetsWidgetZentor::signalRunUpdateIcon, this, &PresetsWidgetZentor::slotRunUpdateIcon,
        Qt::QueuedConnection);
    connect(pushButtonShowHideBottom_, &QPushButton::clicked, this, &PresetsWidgetZentor::slotShowHideClicked);
    connect(pushButtonShowHideLeft_, &QPushButton::clicked, this, &PresetsWidgetZentor::slotShowHideClicked);

    // 5. Icon size.
    listWidgetPreset_->setIconSize(QSize(100, 100));
    qRegisterMetaType<QSharedPointer<BitmapImageRgb32>>("QSharedPointer< BitmapImageRgb32 >");

    // 6. Title bars of the dock.
    AppServices* app = AppServices::instance();
    QWidget* window = app ? app->mainWindowWidget() : nullptr;
    // Stands in for the title bar while the panel is collapsed. It may belong to the main window
    // and not to the panel, which is why the destructor checks its parent.
    emptyTitleBar_ = new QWidget(window ? window : this);
    emptyTitleBar_->hide();
    if (QDockWidget* d = dock()) {
        d->setWindowFlags(d->windowFlags() & ~Qt::WindowCloseButtonHint);
        titleBar_ = new TitleBar(d, d);
    } else {
        titleBar_ = new TitleBar(this, this);
    }
    titleBar_->setObjectName(QStringLiteral("DockPresetsTitleBar"));
    titleBar_->hide();

    // 7.
    listWidgetPreset_->setSelectionMode(QAbstractItemView::SingleSelection);
}

PresetsWidgetZentor::~PresetsWidgetZentor()
{
    // A collapsed panel is only as large as its button, so its present size is not taken;
    // savedSize_ then still holds the value recorded earlier.
    if (shown_)
        savedSize_ = size();
    const QSize saved = savedSize_;
    const bool shown = shown_;
    withSettings([&](SettingsManager& settings) {
        settings.setPresetsWidgetSize(saved);
        settings.setPresetsWidgetVisibility(shown);
        return 0;
    });
    // The renders hold no item, but their results are queued to this panel: let them finish first.
    if (iconPool_) {
        iconPool_->waitForDone();
        delete iconPool_.data();
    }
    iconQueue_.clear();
    // Entries taken off the strip no longer belong to the list widget, so the panel has to free
    // them itself.
    qDeleteAll(removedItems_);
    removedItems_.clear();
    if (emptyTitleBar_ && emptyTitleBar_->parent() != this)
        delete emptyTitleBar_.data();
}

// Looked up anew on each call: the application's shared store when there is one, otherwise the
// panel's own. Callers therefore fetch it when they need it and do not keep it.
PresetManager* PresetsWidgetZentor::store()
{
    AppServices* app = AppServices::instance();
    if (app && app->presetManager())
        return app->presetManager();
    return &ownStore_;
}

QDockWidget* PresetsWidgetZentor::dock() const
{
    return qobject_cast<QDockWidget*>(parentWidget());
}

QMainWindow* PresetsWidgetZentor::mainWindow() const
{
    QDockWidget* d = dock();
    return d ? qobject_cast<QMainWindow*>(d->parentWidget()) : nullptr;
}

// NoDockWidgetArea also covers a panel without a dock and a dock without a main window; the
// callers that size the panel or choose a title bar handle that case.
Qt::DockWidgetArea PresetsWidgetZentor::dockArea() const
{
    QMainWindow* window = mainWindow();
    QDockWidget* d = dock();
    if (!window || !d)
        return Qt::NoDockWidgetArea;
    return window->dockWidgetArea(d);
}

void PresetsWidgetZentor::setDockTitleBar(QWidget* bar)
{
    QDockWidget* d = dock();
    if (!d || !bar)
        return;
    // A title-bar widget handed back by the dock is kept for the next switch, not deleted.
    QWidget* previous = d->titleBarWidget();
    if (previous == bar)
        return;
    d->setTitleBarWidget(bar);
    bar->show();
    // Only the panel's own bars are hidden here; a title bar set by someone else is left as it
    // was.
    if (previous && (previous == emptyTitleBar_ || previous == titleBar_ || previous == verticalTitleBar_))
        previous->hide();
}

// Picks the bar for an expanded panel by its area. The vertical bar is created the first time the
// dock is at a side and reused from then on.
QWidget* PresetsWidgetZentor::shownTitleBar()
{
    const Qt::DockWidgetArea area = dockArea();
    if (area != Qt::LeftDockWidgetArea && area != Qt::RightDockWidgetArea)
        return titleBar_;
    // The horizontal title bar squeezed into the side bar would show a clipped title.
    if (!verticalTitleBar_ && dock()) {
        verticalTitleBar_ = new VerticalTitleBar(dock());
        verticalTitleBar_->setObjectName(QStringLiteral("DockPresetsVerticalTitleBar"));
        verticalTitleBar_->hide();
    }
    return verticalTitleBar_ ? static_cast<QWidget*>(verticalTitleBar_) : static_cast<QWidget*>(titleBar_);
}

// ---- Building the strip -------------------------------------------------------------------

void PresetsWidgetZentor::addAddPresetItem()
{
    // This entry is given no preset and no PresetRole::Type, so its type reads as 0, by which
    // slotItemClicked recognises it. It has to be in the strip before any preset, because
    // addPresetItem inserts in front of the last entry.
    const QIcon normal(QStringLiteral(":/filmstrip/res/filmstrip/plus-normal.png"));
    const QIcon hover(QStringLiteral(":/filmstrip/res/filmstrip/plus-hover.png"));
    const QIcon pressed(QStringLiteral(":/filmstrip/res/filmstrip/plus-press.png"));
    auto* item = new PresetListWidgetItem(tr("Add Preset"));
    item->setToolTip(tr("Add Preset"));
    item->setData(PresetRole::Normal, normal);
    item->setData(PresetRole::Hover, hover);
    item->setData(PresetRole::Pressed, pressed);
    listWidgetPreset_->addItem(item);
    listWidgetPreset_->scrollToItem(item);
}

// The position handed on is the index in the full list, not the row. With a global preset, a
// record of another type and a second global preset, the entries land in rows 0 and 1 but carry
// positions 0 and 2.
void PresetsWidgetZentor::addPresets(const QList<PresetItem>& presets)
{
    for (int position = 0; position < presets.size(); ++position) {
        const PresetItem& preset = presets[position];
        if ((preset.kind() != PresetItem::KindUser && preset.kind() != PresetItem::KindConst)
            || preset.type() != OperationType::GlobalPreset)
            continue;
        qel::_config_params empty;
        emit signalGetTonemapPreset(2, empty);
        addPresetItem(preset, position);
    }
    // A freshly filled strip shows its start.
    if (QListWidgetItem* first = listWidgetPreset_->item(0))
        listWidgetPreset_->scrollToItem(first);
}

void PresetsWidgetZentor::addPresetItem(const PresetItem& preset, int position)
{
    auto* item = new PresetListWidgetItem(preset.name());
    item->setToolTip(preset.name());
    item->setPreset(preset);
    item->setData(PresetRole::Type, preset.type());
    item->setData(PresetRole::Position, position);
    // A built-in preset shows its shipped preview until its rendering of the document arrives.
    if (const QString preview = PresetManager::previewPath(preset); !preview.isEmpty())
        item->setIcon(QIcon(preview));
    item->setData(PresetRole::Hover, QPixmap(QStringLiteral(":/presets/res/presets/styles-frame.png")));
    item->setData(PresetRole::Normal, QPixmap(QStringLiteral(":/presets/res/presets/styles-frame-selected.png")));
    // Keeps "Add Preset" last: with only that entry the count is 1, so the preset goes to row 0
    // and pushes it to row 1. An empty strip gives -1 and the preset simply becomes row 0.
    const int last = listWidgetPreset_->count() - 1;
    listWidgetPreset_->insertItem(last < 0 ? 0 : last, item);
    iconQueue_.append(item);
}

void PresetsWidgetZentor::clearStrip()
{
    // The queue holds plain pointers to the entries deleted below, so it has to be emptied along
    // with them.
    iconQueue_.clear();
    while (listWidgetPreset_->count() > 0)
        delete listWidgetPreset_->takeItem(0);
}

// Null for a row outside the strip as well as for an entry of another class, so callers check the
// result and not the row.
PresetListWidgetItem* PresetsWidgetZentor::itemAt(int row) const
{
    return dynamic_cast<PresetListWidgetItem*>(listWidgetPreset_->item(row));
}

// The remembered position goes to the store as a hint, or -1 when the entry carries none. A
// negative result means that the store does not hold the preset.
int PresetsWidgetZentor::storePosition(const PresetListWidgetItem* item)
{
    bool ok = false;
    const int hint = item->data(PresetRole::Position).toInt(&ok);
    return store()->indexOf(item->preset(), ok ? hint : -1);
}

// Gives each preset entry its current index in the store, and has to run after the store's order
// or content changes. With records A, A, B the first A gets 0, the search for the second starts at
// 1 and finds 1, and B gets 2; searching from the start each time would give both twins 0.
void PresetsWidgetZentor::refreshPositions()
{
    // Entries follow the store's order, so each one's record lies after the previous one's;
    // walking forward keeps twins that are equal in every field apart.
    const QList<PresetItem> presets = store()->presets();
    int next = 0;
    for (int row = 0; row < listWidgetPreset_->count(); ++row) {
        PresetListWidgetItem* item = itemAt(row);
        if (!item || item->preset().type() == OperationType::None)
            continue;
        int found = -1;
        for (int position = next; position < presets.size() && found < 0; ++position)
            if (presets[position] == item->preset())
                found = position;
        // Not found further on, so the entry is out of the store's order: search the whole list.
        // If that fails too, -1 is recorded and `next` stays where it is.
        if (found < 0)
            found = int(presets.indexOf(item->preset()));
        item->setData(PresetRole::Position, found);
        if (found >= 0)
            next = found + 1;
    }
}

// Drops a notice equal to the last one, so reloading the strip does not repeat it. Methods that
// answer a user's action clear lastNotice_ beforehand, because each failed attempt deserves its
// message.
void PresetsWidgetZentor::tellOnce(const QString& text)
{
    if (text.isEmpty() || text == lastNotice_)
        return;
    lastNotice_ = text;
    CustomMessageBox::warning(tabWidget(), QCoreApplication::applicationName(), text);
}

// When loading fails but the file shows no problem, nothing is reported and the strip keeps just
// "Add Preset".
void PresetsWidgetZentor::loadPresets()
{
    PresetManager* presets = store();
    if (presets->load(false)) {
        addPresets(presets->presets());
        return;
    }
    const QString path = presets->presetsPath();
    const QString problem = PresetManager::readProblem(path);
    if (!problem.isEmpty()) {
        tellOnce(tr("The presets file %1 cannot be read (%2).\nIt is left as it is: new presets cannot be "
                    "added until it is repaired, removed or reset to the defaults in Preferences.")
                     .arg(QDir::toNativeSeparators(path), problem));
    }
}

// ---- Document events ------------------------------------------------------------------------

void PresetsWidgetZentor::slotFileLoaded(bool loaded)
{
    // Lets running renders end before the strip changes. Their queued results may still arrive
    // later; they are matched by preset and not by pointer, so they cannot reach a deleted entry.
    iconPool_->waitForDone();
    setEnabled(loaded);
    clearStrip();
    emit signalEnableUpdatePresetButton(false);
}

// Adds to whatever the strip holds, so it relies on slotFileLoaded having emptied it;
// slotResetStylePresets does its own clearing.
void PresetsWidgetZentor::slotCreatePresets()
{
    addAddPresetItem();
    loadPresets();
}

void PresetsWidgetZentor::slotResetStylePresets()
{
    clearStrip();
    addAddPresetItem();
    loadPresets();
    slotRunUpdateIcon();
}

void PresetsWidgetZentor::slotThumbnailUpdate()
{
    emit signalRunUpdateIcon();
}

// ---- Icon queue -----------------------------------------------------------------------------

void PresetsWidgetZentor::slotRunUpdateIcon()
{
    // One step of the icon chain: takes a single entry off the queue and gets the document through
    // the reference argument of the signal, which stays null if no receiver fills it in.
    if (iconQueue_.isEmpty())
        return;
    PresetListWidgetItem* item = iconQueue_.takeFirst();
    PresetIconSourcePointer document;
    emit signalGetImageContext(document);
    slotIconExtractTaskStart(document, item);
}

void PresetsWidgetZentor::slotIconExtractTaskStart(PresetIconSourcePointer document, PresetListWidgetItem* item)
{
    if (!document || !item || document->storeState() != 0)
        return;
    auto* task = new IconExtractTask();
    task->setImageContext(document);
    task->setPreset(item->preset());
    task->setAutoDelete(true);
    // The task reports from a pool thread; the queued connection brings the result to the panel's
    // thread, the only one that may touch the strip.
    connect(task, &IconExtractTask::signalIconExtractTaskFinished, this,
        &PresetsWidgetZentor::slotIconExtractTaskFinished, Qt::QueuedConnection);
    document.reset();
    iconPool_->start(task, 0);
}

void PresetsWidgetZentor::slotIconExtractTaskFinished(
    bool success, PresetItem preset, QSharedPointer<BitmapImageRgb32> bitmap)
{
    if (!success)
        return;
    // Entries are found by comparing presets, so twins equal in every field all receive the
    // bitmap. If the preset was changed or removed during the render, no entry matches and the
    // bitmap is dropped.
    if (preset.type() == OperationType::GlobalPreset) {
        for (int row = 0; row < listWidgetPreset_->count(); ++row) {
            PresetListWidgetItem* item = itemAt(row);
            if (item && item->preset() == preset)
                item->setIconBitmap(bitmap);
        }
    }
    emit signalRunUpdateIcon();
}

// ---- Marking, applying, queries ---------------------------------------------------------------

void PresetsWidgetZentor::markSelected(PresetListWidgetItem* item)
{
    // The mark is kept in PresetRole::Marked, apart from the list's own selection. A null entry
    // clears all marks, which is the state with no preset applied; for a global preset the other
    // marks are cleared first, so that one entry at most stays marked.
    if (!item) {
        for (int row = 0; row < listWidgetPreset_->count(); ++row)
            listWidgetPreset_->item(row)->setData(PresetRole::Marked, false);
        return;
    }
    if (item->data(PresetRole::Type).toInt() == OperationType::GlobalPreset) {
        slotStylesItemSelectionChanged();
        for (int row = 0; row < listWidgetPreset_->count(); ++row)
            listWidgetPreset_->item(row)->setData(PresetRole::Marked, false);
        listWidgetPreset_->setCurrentItem(item);
    }
    item->setData(PresetRole::Marked, true);
}

// The update button makes sense only for a user or built-in global preset; with "Add Preset" or
// nothing current it is switched off.
void PresetsWidgetZentor::slotStylesItemSelectionChanged()
{
    auto* item = dynamic_cast<PresetListWidgetItem*>(listWidgetPreset_->currentItem());
    bool enable = false;
    if (item && item->data(PresetRole::Type).toInt() == OperationType::GlobalPreset) {
        const int kind = item->preset().kind();
        enable = kind == PresetItem::KindUser || kind == PresetItem::KindConst;
    }
    emit signalEnableUpdatePresetButton(enable);
}

// The entry is marked before the preset is announced, so a receiver that asks for the selected row
// while applying a global preset already gets the new one.
void PresetsWidgetZentor::slotItemClicked(QListWidgetItem* listItem)
{
    auto* item = dynamic_cast<PresetListWidgetItem*>(listItem);
    if (!item)
        return;
    if (item->data(PresetRole::Type).toInt() == 0) {
        slotAddPreset();
        return;
    }
    markSelected(item);
    emit signalApplyPreset(item->preset());
}

// A preset found in the strip takes the same path as a click on its first matching entry, and an
// unknown one is ignored. A preset of type None clears the marks and is still announced, so
// receivers learn that nothing is selected.
void PresetsWidgetZentor::slotApplyPreset(PresetItem preset)
{
    if (preset.type() != OperationType::None) {
        for (int row = 0; row < listWidgetPreset_->count(); ++row) {
            PresetListWidgetItem* item = itemAt(row);
            if (item && item->preset() == preset) {
                slotItemClicked(item);
                return;
            }
        }
        return;
    }
    markSelected(nullptr);
    emit signalApplyPreset(preset);
}

void PresetsWidgetZentor::slotSelectPresetItem(int type, int row, bool apply)
{
    // With three entries only rows 0 to 2 pass. Row 2 is then "Add Preset", which opens the dialog
    // when `apply` is set, just as a click does.
    if (type != OperationType::GlobalPreset || row >= listWidgetPreset_->count() || row < 0)
        return;
    PresetListWidgetItem* item = itemAt(row);
    markSelected(item);
    if (apply)
        slotItemClicked(item);
}

// Answers through the reference and leaves it untouched for another type or a row outside the
// strip, so the caller's initial value serves as "not found".
void PresetsWidgetZentor::slotGetPresetItem(int type, int row, PresetItem& preset)
{
    if (type != OperationType::GlobalPreset || row >= listWidgetPreset_->count() || row < 0)
        return;
    if (PresetListWidgetItem* item = itemAt(row))
        preset = item->preset();
}

// Leaves `row` alone for another type; for global presets it becomes -1 when the list has no
// current entry.
void PresetsWidgetZentor::slotGetSelectedPresetItem(int type, int& row)
{
    if (type != OperationType::GlobalPreset)
        return;
    row = listWidgetPreset_->currentRow();
}

void PresetsWidgetZentor::slotFindPreset(const QString& name, OperationType::eOperationType type, bool& found)
{
    found = store()->contains(name, type);
}

// ---- Adding, updating, removing, reordering -------------------------------------------------------

void PresetsWidgetZentor::slotAddPreset()
{
    // A presets file that cannot be read would be replaced by the new preset alone.
    {
        const QString path = store()->presetsPath();
        const QString problem = PresetManager::readProblem(path);
        if (!problem.isEmpty()) {
            lastNotice_.clear();
            tellOnce(tr("The presets file %1 cannot be read (%2).\nThe preset was not added, so that the "
                        "presets in that file are not lost.")
                         .arg(QDir::toNativeSeparators(path), problem));
            return;
        }
    }
    auto dialog = std::make_unique<AddPresetDialog>(this, OperationType::GlobalPreset);
    connect(dialog.get(), &AddPresetDialog::signalFindPreset, this, &PresetsWidgetZentor::slotFindPreset);
    PresetManager* presets = store();
    // Turns the dialog's suggested name into one the store does not use yet, before the user sees
    // it.
    dialog->setName(presets->uniqueName(dialog->name(), OperationType::GlobalPreset));
    int result = 0;
    // The hook takes precedence and gets the prepared dialog, and its return value counts as the
    // dialog's result. Anything but Accepted leaves store and strip unchanged.
    if (dialogHook()) {
        result = dialogHook()(*dialog);
    } else if (AppServices* app = AppServices::instance()) {
        result = app->execCentered(dialog.get());
    } else {
        result = dialog->exec();
    }
    if (result != QDialog::Accepted)
        return;

    PresetItem preset(OperationType::GlobalPreset);
    preset.setKind(PresetItem::KindUser);
    preset.setName(dialog->name());

    PresetItem current;
    emit signalGetPreset(current);
    const qel::_config_params settings = current.parameters();
    // Stores only keys that were both selected in the dialog and set in the current settings; a
    // selected key without a value is left out instead of being saved empty.
    for (const QString& key : dialog->selectedKeys()) {
        const std::string name = key.toStdString();
        if (settings.is_set(name))
            preset.setParameter(key, QString::fromStdWString(settings.get(name)));
    }

    if (!presets->addPreset(preset, true))
        return;
    // The new record is the last one in the store. The index serves both to take it out again if
    // saving fails and as the new entry's position.
    const int position = int(presets->presets().size()) - 1;
    if (!presets->save()) {
        // Not kept where it could not be stored: the strip shows only what the file holds.
        presets->removePresetAt(position);
        lastNotice_.clear();
        tellOnce(tr("The preset %1 could not be saved: %2").arg(preset.name(), presets->lastError()));
        return;
    }
    addPresetItem(preset, position);
    // The new preset comes into view, with "Add Preset" after it where there is room.
    if (QListWidgetItem* addItem = listWidgetPreset_->item(listWidgetPreset_->count() - 1))
        listWidgetPreset_->scrollToItem(addItem);
    if (QListWidgetItem* added = listWidgetPreset_->item(listWidgetPreset_->count() - 2))
        listWidgetPreset_->scrollToItem(added);
    emit signalAddPreset(preset);
    emit signalRunUpdateIcon();
}

void PresetsWidgetZentor::slotUpdatePreset()
{
    // Works on the marked entry, not the list's current one, and does nothing when no entry is
    // marked.
    PresetListWidgetItem* marked = nullptr;
    for (int row = 0; row < listWidgetPreset_->count() && !marked; ++row) {
        PresetListWidgetItem* item = itemAt(row);
        if (item && item->data(PresetRole::Marked).toBool())
            marked = item;
    }
    if (!marked)
        return;
    const int answer = CustomMessageBox::question(tabWidget(), QCoreApplication::applicationName(),
        tr("Do you want to update %1 preset with current settings?").arg(marked->preset().name()),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    if (answer != QMessageBox::Yes)
        return;
    PresetItem current;
    emit signalGetPreset(current);
    // Starts from the entry's own preset and exchanges the parameters alone, so its name and kind
    // survive the update.
    PresetItem preset = marked->preset();
    preset.setParameters(current.parameters());
    // The marked entry's own record, not the first of its name (a built-in twin may precede it).
    PresetManager* presets = store();
    // Looked up while the entry still holds the old preset, since the store is searched for
    // exactly that; the entry gets its new preset only after the save.
    const int position = storePosition(marked);
    if (position < 0)
        return;
    // A copy of the old record, put back if saving fails, so that memory, file and strip keep
    // agreeing.
    const PresetItem before = presets->presets().at(position);
    presets->updatePresetAt(position, preset);
    if (!presets->save()) {
        presets->updatePresetAt(position, before);
        lastNotice_.clear();
        tellOnce(tr("The preset %1 could not be saved: %2").arg(preset.name(), presets->lastError()));
        return;
    }
    marked->setPreset(preset);
    marked->setData(PresetRole::Position, position);
    iconQueue_.append(marked);
    emit signalRunUpdateIcon();
}

// Follows a deletion made elsewhere: it takes the first equal entry off the strip and deletes
// nothing from the store itself. An unknown preset changes nothing.
void PresetsWidgetZentor::slotRemovePreset(PresetItem preset)
{
    PresetListWidgetItem* found = nullptr;
    for (int row = 0; row < listWidgetPreset_->count() && !found; ++row) {
        PresetListWidgetItem* item = itemAt(row);
        if (item && item->preset() == preset) {
            listWidgetPreset_->takeItem(row);
            found = item;
        }
    }
    if (!found)
        return;
    // An entry still waiting for its icon has to leave the queue, or slotRunUpdateIcon would
    // render for a preset that is gone.
    const qsizetype queued = iconQueue_.indexOf(found);
    if (queued >= 0)
        iconQueue_.removeAt(queued);
    // The object is not deleted yet, so pointers to it stay valid; the destructor frees it.
    removedItems_.append(found);
    // The remover saved its store; a store of the panel's own reads the file again. The shared
    // store already holds the change (and the file then holds nothing else).
    PresetManager* presets = store();
    presets->load(false);
    // Records behind the removed one have moved up: with A, B, C and B gone, C's position changes
    // from 2 to 1.
    refreshPositions();
}

// Deletes by row, so of several equal presets the one the user pointed at goes. "Add Preset" and
// rows outside the strip are refused.
void PresetsWidgetZentor::slotRemovePresetRow(int row)
{
    PresetListWidgetItem* item = itemAt(row);
    if (!item || item->preset().type() != OperationType::GlobalPreset)
        return;
    PresetManager* presets = store();
    const int position = storePosition(item);
    // An entry the store does not know needs no saving and is just taken off the strip.
    if (position >= 0) {
        const PresetItem removed = presets->presets().at(position);
        presets->removePresetAt(position);
        if (!presets->save()) {
            // The file keeps the preset, so the strip does too.
            presets->load(false);
            refreshPositions();
            lastNotice_.clear();
            tellOnce(tr("The preset %1 could not be deleted: %2").arg(removed.name(), presets->lastError()));
            return;
        }
    }
    listWidgetPreset_->takeItem(row);
    const qsizetype queued = iconQueue_.indexOf(item);
    if (queued >= 0)
        iconQueue_.removeAt(queued);
    removedItems_.append(item);
    refreshPositions();
}

void PresetsWidgetZentor::slotMoveItem(int from, int to)
{
    if (from == -1 || to == -1)
        return;
    QListWidgetItem* item = listWidgetPreset_->takeItem(from);
    if (!item)
        return;
    // `to` counts rows after the entry was taken out: moving row 0 to 2 in A, B, C, "Add Preset"
    // gives B, C, A, "Add Preset".
    listWidgetPreset_->insertItem(to, item);
    // The strip is now the authority on the order: the store receives the global presets row by
    // row, without "Add Preset", and then the entries' positions are renewed.
    QList<PresetItem> order;
    for (int row = 0; row < listWidgetPreset_->count(); ++row) {
        PresetListWidgetItem* entry = itemAt(row);
        if (entry && entry->preset().type() == OperationType::GlobalPreset)
            order.append(entry->preset());
    }
    store()->replacePresets(order);
    refreshPositions();
}

// ---- Expanding, collapsing, docking -------------------------------------------------------------

void PresetsWidgetZentor::slotShowHideClicked(bool expand)
{
    // Keeps both buttons in the same state, since the one for the other orientation is hidden and
    // may be shown after the next docking. setChecked does not emit clicked, so this does not call
    // itself again.
    pushButtonShowHideBottom_->setChecked(expand);
    pushButtonShowHideLeft_->setChecked(expand);
    shown_ = expand;
    listWidgetPreset_->setVisible(expand);
    if (expand) {
        // Pinning the size makes the dock open at exactly savedSize_; slotUpdateHeight later lifts
        // the pin so the user can resize again.
        setFixedSize(savedSize_);
        QTimer::singleShot(k_settle_ms, this, &PresetsWidgetZentor::slotUpdateHeight);
        setDockTitleBar(shownTitleBar());
    } else {
        // Size and limits have to be read before the panel is pinned to the button, because
        // setFixedWidth and setFixedHeight overwrite the minimum and maximum. At a side the width
        // shrinks, elsewhere, floating included, the height.
        savedSize_ = size();
        minimumSize_ = minimumSize();
        maximumSize_ = maximumSize();
        const Qt::DockWidgetArea area = dockArea();
        if (area == Qt::LeftDockWidgetArea || area == Qt::RightDockWidgetArea)
            setFixedWidth(k_button_side);
        else
            setFixedHeight(k_button_side);
        setDockTitleBar(emptyTitleBar_);
    }
    emit signalShowHideClicked(expand);
}

void PresetsWidgetZentor::slotShowHide(bool expand)
{
    pushButtonShowHideBottom_->setChecked(expand);
    pushButtonShowHideLeft_->setChecked(expand);
    slotShowHideClicked(expand);
}

// Ends the pinning by setting the limits held in minimumSize_ and maximumSize_, which come from
// the dock area or from the last collapse.
void PresetsWidgetZentor::slotUpdateHeight()
{
    setMinimumSize(minimumSize_);
    setMaximumSize(maximumSize_);
}

// Turns the strip to suit the area: a column with the left button at the sides, a row with the
// bottom button at top and bottom. For any other area, such as none while floating, the previous
// arrangement stays.
void PresetsWidgetZentor::slotDockLocationChanged(Qt::DockWidgetArea area)
{
    if (area == Qt::LeftDockWidgetArea || area == Qt::RightDockWidgetArea) {
        listWidgetPreset_->setFlow(QListView::TopToBottom);
        listWidgetPreset_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        listWidgetPreset_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        pushButtonShowHideBottom_->hide();
        pushButtonShowHideLeft_->show();
        // At a side the width may range from 100 to 300 and the height is free; at top or bottom
        // it is the reverse. These limits take effect through slotUpdateHeight, so a collapsed
        // panel gets them with its next expansion.
        minimumSize_ = QSize(100, 0);
        maximumSize_ = QSize(300, 16777215);
    } else if (area == Qt::TopDockWidgetArea || area == Qt::BottomDockWidgetArea) {
        listWidgetPreset_->setFlow(QListView::LeftToRight);
        listWidgetPreset_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        listWidgetPreset_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        pushButtonShowHideBottom_->show();
        pushButtonShowHideLeft_->hide();
        minimumSize_ = QSize(0, 100);
        maximumSize_ = QSize(16777215, 300);
    }
    savedSize_ = size();
    if (shown_) {
        setFixedSize(savedSize_);
        QTimer::singleShot(k_settle_ms, this, &PresetsWidgetZentor::slotUpdateHeight);
        setDockTitleBar(shownTitleBar());
    }
}

void PresetsWidgetZentor::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Entries are squares that fill the strip across its run: as tall as the strip in a bottom
    // dock, as wide as it at the side. The strip is what is left of the panel beside the show/hide
    // button (the layout has already placed it), so a whole entry, its name included, stays visible.
    const QRect inside = listWidgetPreset_->contentsRect();
    const Qt::DockWidgetArea area = dockArea();
    if (area == Qt::LeftDockWidgetArea || area == Qt::RightDockWidgetArea) {
        // An inner width of 180 gives icons of 180 × 180. The lower bound of 1 keeps the size
        // valid while the strip has no room, and outside a docked area the last icon size remains.
        const int side = std::max(1, inside.width());
        listWidgetPreset_->setIconSize(QSize(side, side));
    } else if (area == Qt::TopDockWidgetArea || area == Qt::BottomDockWidgetArea) {
        const int side = std::max(1, inside.height());
        listWidgetPreset_->setIconSize(QSize(side, side));
    }
}

void PresetsWidgetZentor::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The saved size is applied once, at the first show in expanded state; a panel that starts
    // collapsed keeps firstShow_ set until then. The state is announced at every show, not just
    // the first.
    if (firstShow_ && shown_) {
        firstShow_ = false;
        setFixedSize(savedSize_);
        QTimer::singleShot(k_settle_ms, this, &PresetsWidgetZentor::slotUpdateHeight);
    }
    emit signalShowHideClicked(shown_);
}

void PresetsWidgetZentor::loadSettings()
{
    withSettings([&](SettingsManager& settings) {
        shown_ = settings.getPresetsWidgetVisibility();
        savedSize_ = settings.getPresetsWidgetSize();
        return 0;
    });
    pushButtonShowHideBottom_->setChecked(shown_);
    pushButtonShowHideLeft_->setChecked(shown_);
    // Goes the same way as a click, so the stored visibility also sets the title bar, the panel's
    // size and the announcement; for an expanded panel that size is the savedSize_ just read.
    slotShowHideClicked(shown_);
}
