/*
 * Builds the merge options panel and keeps each image's data on its tree row. The constructor lays
 * out the widgets, connects the radios and then loads the stored choices, which the destructor
 * writes back. A newly checked radio leaves the panel as a signalSetReduceGhost() mode, while the
 * align choice is read from its check box. Methods that take a uuid go through findItem() and, for
 * an unknown one, do nothing or return a fallback. The EV and path lists walk the top-level rows
 * in order.
 */
#include "mergeflow/select_key_frame_widget.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QRadioButton>
#include <QSettings>
#include <QSpacerItem>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cfloat>

namespace {

// Both keys are shared by the load and save methods; under a changed key, choices stored earlier
// are no longer found and the defaults apply.
constexpr char k_merge_align[] = "Settings/MergeAlign";
constexpr char k_reduce_ghost[] = "Settings/ReduceGhost";

} // namespace

SelectKeyFrameWidget::SelectKeyFrameWidget(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("SelectKeyFrameWidget"));
    resize(320, 380);

    auto* outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout_2"));
    outer->setSpacing(6);
    outer->setContentsMargins(11, 11, 11, 11);

    labelKeyFrame_ = new QLabel(this);
    labelKeyFrame_->setObjectName(QStringLiteral("labelKeyFrame"));
    labelKeyFrame_->setMinimumHeight(20);
    outer->addWidget(labelKeyFrame_);

    treeWidgetKeyFrame_ = new QTreeWidget(this);
    treeWidgetKeyFrame_->setObjectName(QStringLiteral("treeWidgetKeyFrame"));
    treeWidgetKeyFrame_->setColumnCount(3);
    treeWidgetKeyFrame_->setHeaderHidden(true);
    treeWidgetKeyFrame_->setProperty("showDropIndicator", true);
    treeWidgetKeyFrame_->setAlternatingRowColors(true);
    treeWidgetKeyFrame_->setAllColumnsShowFocus(true);
    treeWidgetKeyFrame_->setExpandsOnDoubleClick(false);
    treeWidgetKeyFrame_->setRootIsDecorated(false);
    outer->addWidget(treeWidgetKeyFrame_);

    auto* grid = new QGridLayout();
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(6);
    labelReduceGhosting_ = new QLabel(this);
    labelReduceGhosting_->setObjectName(QStringLiteral("labelReduceGhosting_2"));
    labelReduceGhosting_->setAutoFillBackground(true);
    labelReduceGhosting_->setLayoutDirection(Qt::LeftToRight);
    grid->addWidget(labelReduceGhosting_, 0, 0, 1, 2);
    // A fixed 10 pixel column that indents the radios under their label, which spans both columns.
    grid->addItem(new QSpacerItem(10, 10, QSizePolicy::Fixed, QSizePolicy::Minimum), 1, 0);
    auto* radios = new QVBoxLayout();
    radios->setObjectName(QStringLiteral("verticalLayout"));
    radios->setSpacing(6);
    // The three radios have this widget as their common parent, which is what makes them
    // exclusive; there is no button group, so a radio with another parent would not join them.
    radioNatural_ = new QRadioButton(this);
    radioNatural_->setObjectName(QStringLiteral("radioNatural"));
    radioNatural_->setChecked(true);
    radioSharpEdges_ = new QRadioButton(this);
    radioSharpEdges_->setObjectName(QStringLiteral("radioSharpEdges"));
    radioSmoothEdges_ = new QRadioButton(this);
    radioSmoothEdges_->setObjectName(QStringLiteral("radioSmoothEdges"));
    radios->addWidget(radioNatural_);
    radios->addWidget(radioSharpEdges_);
    radios->addWidget(radioSmoothEdges_);
    grid->addLayout(radios, 1, 1);
    alignCheck_ = new QCheckBox(this);
    alignCheck_->setObjectName(QStringLiteral("alignCheck"));
    alignCheck_->setChecked(true);
    grid->addWidget(alignCheck_, 2, 0, 1, 2);
    outer->addLayout(grid);
    retranslateUi();

    treeWidgetKeyFrame_->setIconSize(QSize(70, 70));
    treeWidgetKeyFrame_->setColumnWidth(0, 200);
    treeWidgetKeyFrame_->setColumnWidth(1, 80);
    treeWidgetKeyFrame_->setColumnWidth(2, 50);
    // The label keeps its text but takes no room, so the tree stands at the top of the panel.
    labelKeyFrame_->hide();

    // Connected after the form's defaults are set, so those announce nothing, and before
    // loadSettings(), whose changes of the radios do run through these slots.
    connect(radioNatural_, &QRadioButton::toggled, this, &SelectKeyFrameWidget::slotRadioNatural);
    connect(radioSharpEdges_, &QRadioButton::toggled, this, &SelectKeyFrameWidget::slotRadioSharpEdges);
    connect(radioSmoothEdges_, &QRadioButton::toggled, this, &SelectKeyFrameWidget::slotRadioSmoothEdges);

    loadSettings();
}

// The check box and radios can still be read here, because the QWidget base deletes its children
// only after this body has run.
SelectKeyFrameWidget::~SelectKeyFrameWidget()
{
    saveSettings();
}

// Uses the labels, tree, radios and check box without a null test, so it may run only after the
// constructor has made them all.
void SelectKeyFrameWidget::retranslateUi()
{
    const char* context = "SelectKeyFrameWidget";
    labelKeyFrame_->setText(QCoreApplication::translate(context, "   Select Key Frame"));
    treeWidgetKeyFrame_->setHeaderLabels({ QCoreApplication::translate(context, "Icon"),
        QCoreApplication::translate(context, "Path"), QCoreApplication::translate(context, "EV") });
    labelReduceGhosting_->setText(QCoreApplication::translate(context, "Reduce ghosting artifacts:"));
    radioNatural_->setText(QCoreApplication::translate(context, "Natural (flowing water, waves, moving clouds, etc)"));
    radioSharpEdges_->setText(
        QCoreApplication::translate(context, "Sharp edges (cars, people or similar moving objects)"));
    radioSmoothEdges_->setText(
        QCoreApplication::translate(context, "Smooth edges (combination of different movement)"));
    alignCheck_->setText(QCoreApplication::translate(context, "Align source images"));
}

void SelectKeyFrameWidget::loadSettings()
{
    QSettings settings;
    // Alignment is on until a choice has been stored.
    alignCheck_->setChecked(settings.value(k_merge_align, true).toBool());
    // A stored value that is not a number reads as 0, the natural mode.
    const int mode = settings.value(k_reduce_ghost, 0).toInt();
    // The radios are exclusive: unchecking the checked one does nothing, so an unknown mode
    // leaves the form's choice.
    radioNatural_->setChecked(false);
    radioSharpEdges_->setChecked(false);
    radioSmoothEdges_->setChecked(false);
    if (mode == 0)
        radioNatural_->setChecked(true);
    else if (mode == 1)
        radioSharpEdges_->setChecked(true);
    else if (mode == 2)
        radioSmoothEdges_->setChecked(true);
    // Needed because a radio that is already checked emits no toggled signal: with natural checked
    // and 0 stored, this is the only announcement. With natural checked and 1 stored, the mode
    // goes out twice, first from slotRadioSharpEdges() and then from here, so receivers must bear
    // a repeat.
    emit signalSetReduceGhost(mode);
}

void SelectKeyFrameWidget::saveSettings()
{
    QSettings settings;
    settings.setValue(k_merge_align, alignCheck_->isChecked());
    // Natural is what remains when neither of the others is checked. The numbers must agree with
    // loadSettings() and the radio slots.
    settings.setValue(k_reduce_ghost, radioSharpEdges_->isChecked() ? 1 : radioSmoothEdges_->isChecked() ? 2 : 0);
}

// Reads the store and not the radios, so a choice made in an open panel shows here only after
// saveSettings().
int SelectKeyFrameWidget::savedReduceGhost()
{
    return QSettings().value(k_reduce_ghost, 0).toInt();
}

// The loop goes on after a match, which is why the last of several rows with one uuid wins. A row
// that was given no uuid reads as empty text and so matches an empty `uuid`.
QTreeWidgetItem* SelectKeyFrameWidget::findItem(const QString& uuid) const
{
    QTreeWidgetItem* found = nullptr;
    for (int i = 0; i < treeWidgetKeyFrame_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = treeWidgetKeyFrame_->topLevelItem(i);
        if (item->data(0, kUuidRole).toString().compare(uuid, Qt::CaseInsensitive) == 0)
            found = item;
    }
    return found;
}

QWidget* SelectKeyFrameWidget::getItemWidget(const QString& uuid, int column) const
{
    QTreeWidgetItem* item = findItem(uuid);
    return item ? treeWidgetKeyFrame_->itemWidget(item, column) : nullptr;
}

void SelectKeyFrameWidget::setItemWidget(const QString& uuid, int column, QWidget* widget)
{
    QTreeWidgetItem* item = findItem(uuid);
    // Without a row the tree never takes the widget, which then stays the caller's to delete.
    if (item == nullptr)
        return;
    // Once set, a cell widget belongs to the tree, which deletes it when another takes its place.
    if (widget == nullptr)
        treeWidgetKeyFrame_->removeItemWidget(item, column);
    else
        treeWidgetKeyFrame_->setItemWidget(item, column, widget);
}

void SelectKeyFrameWidget::setItemEV(const QString& uuid, float ev, bool manual)
{
    if (QTreeWidgetItem* item = findItem(uuid)) {
        // The mark goes in before the EV because setData() can raise the tree's itemChanged
        // signal; a handler woken by the EV then finds the mark up to date. The text shown in the
        // row is not touched; setItemText() does that.
        item->setData(0, kManualEvRole, manual);
        item->setData(0, kEvRole, ev);
    }
}

float SelectKeyFrameWidget::getItemEV(const QString& uuid) const
{
    QTreeWidgetItem* item = findItem(uuid);
    if (item == nullptr)
        return -FLT_MAX;
    // 0 is a valid EV, so a missing one is told by `ok` and answered with -FLT_MAX, a value no
    // exposure has.
    bool ok = false;
    const float ev = item->data(0, kEvRole).toFloat(&ok);
    return ok ? ev : -FLT_MAX;
}

bool SelectKeyFrameWidget::isManualEV(const QString& uuid) const
{
    QTreeWidgetItem* item = findItem(uuid);
    return item != nullptr && item->data(0, kManualEvRole).toBool();
}

void SelectKeyFrameWidget::setItemText(const QString& uuid, int column, const QString& text)
{
    if (QTreeWidgetItem* item = findItem(uuid))
        item->setText(column, text);
}

int SelectKeyFrameWidget::clearEVColumn()
{
    const int count = treeWidgetKeyFrame_->topLevelItemCount();
    // Only the shown text goes. The EV and its manual mark are data of column 0 and stay, so
    // getItemEV() and getEVValues() answer as before.
    for (int i = 0; i < count; ++i)
        treeWidgetKeyFrame_->topLevelItem(i)->setText(1, QString());
    return count;
}

QList<float> SelectKeyFrameWidget::getEVValues() const
{
    const int count = treeWidgetKeyFrame_->topLevelItemCount();
    bool anyManual = false;
    // One marked row is enough to return the EVs of all: rows of -2, 0 and 2 with only the last
    // marked give all three values, and with none marked an empty list.
    for (int i = 0; i < count; ++i)
        anyManual = anyManual || treeWidgetKeyFrame_->topLevelItem(i)->data(0, kManualEvRole).toBool();
    QList<float> values;
    if (!anyManual)
        return values;
    for (int i = 0; i < count; ++i) {
        bool ok = false;
        const float ev = treeWidgetKeyFrame_->topLevelItem(i)->data(0, kEvRole).toFloat(&ok);
        // A row without a number is skipped, so positions match those of getFilePaths() only while
        // every row has an EV.
        if (ok)
            values.append(ev);
    }
    return values;
}

// A row without a path adds an empty string, which keeps each position equal to its row number.
QStringList SelectKeyFrameWidget::getFilePaths() const
{
    QStringList paths;
    for (int i = 0; i < treeWidgetKeyFrame_->topLevelItemCount(); ++i)
        paths.append(treeWidgetKeyFrame_->topLevelItem(i)->data(0, kPathRole).toString());
    return paths;
}

// Switching radios toggles two of them, the one unchecked and the one checked. Ignoring the
// unchecked one leaves a single signal per switch, carrying the new mode.
void SelectKeyFrameWidget::slotRadioNatural(bool checked)
{
    if (checked)
        emit signalSetReduceGhost(0);
}

void SelectKeyFrameWidget::slotRadioSharpEdges(bool checked)
{
    if (checked)
        emit signalSetReduceGhost(1);
}

// The 2 sent here is also what saveSettings() stores and loadSettings() expects for this radio;
// change them together.
void SelectKeyFrameWidget::slotRadioSmoothEdges(bool checked)
{
    if (checked)
        emit signalSetReduceGhost(2);
}
