/*
 * Lets the user pick the frames of a bracket in an image browser, shows them in a key-frame list
 * and sends out a merge request when Merge is pressed. A changed thumbnail selection rebuilds that
 * list through updateKeyFrameList(), and the paths in the list are then the selected files. Merge
 * first compares kind and size, then checks that the EVs are distinct; if they are not, it can put
 * number fields into the list, and the user presses Merge again. The constructor has to run init()
 * first, because the later steps rely on the controller and connections made there.
 */
#include "mergeflow/merge_hdr_dialog.h"

#include "base/custom_message_box.h"
#include "browser/thumbnails_controller.h"
#include "browser/thumbnails_view.h"
#include "editing/slider_helpers.h"
#include "mergeflow/custome_line_edit.h"
#include "mergeflow/merge_sources.h"
#include "mergeflow/select_key_frame_widget.h"
#include "preferences/file_type.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QSlider>
#include <QTreeWidget>

#include <cfloat>
#include <cmath>
#include <utility>

namespace {

constexpr int k_searched_role = Qt::UserRole + 1;
constexpr int k_type_role = Qt::UserRole + 2;
constexpr int k_view_flags = 7;
// Typed EVs are accepted from -20 to 20, both ends included.
constexpr float k_ev_limit = 20.f;

} // namespace

MergeHDRDlg::MergeHDRDlg(QWidget* parent)
    : OpenImageBrowser(QStringLiteral("Merge"), parent)
{
    // The key-frame list is created only after this call, so the slots that init() runs have to
    // cope with its absence.
    MergeHDRDlg::init();
    createAutoStackControls();
    createKeyFrameWidget();

    // Connected after init(), which selects the first type and runs this slot itself; an earlier
    // connection could run it twice.
    connect(getSourceFilterCombo(), qOverload<int>(&QComboBox::currentIndexChanged), this,
        &MergeHDRDlg::slotChangedSourceFilter);
    connect(m_keyFrameWidget->getAlignCheck(), &QCheckBox::stateChanged, this, &MergeHDRDlg::slotAlignStateChanged);
    connect(m_keyFrameWidget, &SelectKeyFrameWidget::signalSetReduceGhost, this, &MergeHDRDlg::slotSetReduceGhost);
    if (auto* group = qobject_cast<ThumbnailsControllerGroup*>(controller())) {
        connect(getThumbnailsView(), &ThumbnailsView::signalAddItemsToGroup, group,
            &ThumbnailsControllerGroup::slotAddItemsToGroup);
        connect(getThumbnailsView(), &ThumbnailsView::signalCreateGroup, group,
            &ThumbnailsControllerGroup::slotCreateGroup);
    }
    setSourceFilterVisible(true);
    // The panel announced its stored mode before it was connected.
    m_reduce_ghost = SelectKeyFrameWidget::savedReduceGhost();
    // Read directly, because a state the box took on before the connection above never reached
    // slotAlignStateChanged().
    m_align = m_keyFrameWidget->getAlignCheck()->isChecked();
}

MergeHDRDlg::~MergeHDRDlg() = default;

void MergeHDRDlg::init()
{
    auto* group = new ThumbnailsControllerGroup(this);
    setController(group);
    connectSignals();
    // Has to come before fillSourceFilter(), which builds the combo box from these ids.
    setSourceTypeIds({ FileType::kRaw, FileType::kJpeg, FileType::kTiff });
    fillSourceFilter();
    getThumbnailsView()->setDisplayFlags(k_view_flags);
    setWindowTitle(tr("Merge to HDR"));
    QPushButton* ok = getButtonBox()->button(QDialogButtonBox::Ok);
    if (ok != nullptr) {
        ok->setText(tr("Merge"));
        connect(ok, &QPushButton::clicked, this, &MergeHDRDlg::slotMergeButtonClicked);
    }
    // Must be in place before createAutoStackControls(), which already emits this signal when it
    // sets the slider's first value.
    connect(this, &MergeHDRDlg::signalSetAutoStackTime, group, &ThumbnailsControllerGroup::slotSetAutoStackTime);
    // Merge must be able to refuse and leave the dialog open, so accepted() no longer reaches this
    // dialog and the button's own click handler decides when to close.
    disconnect(getButtonBox(), &QDialogButtonBox::accepted, this, nullptr);
    setBottomVisible(false);
    removeRightSpacer();
}

void MergeHDRDlg::fillSourceFilter()
{
    QComboBox* combo = getSourceFilterCombo();
    {
        // Keeps the combo box silent while it is cleared and refilled, when rows exist without
        // their type id.
        const QSignalBlocker blocker(combo);
        combo->clear();
        for (const int id : sourceTypeIds()) {
            FileType type;
            if (!FileTypeList::openableTypeById(id, type))
                continue;
            combo->addItem(type.displayName);
            const int row = combo->count() - 1;
            combo->setItemData(row, id, k_type_role);
            // No folder has been searched for this type yet; slotChangedSourceFilter() reads the
            // flag to decide whether a search is needed.
            combo->setItemData(row, false, k_searched_role);
        }
    }
    const int index = setBrowserMode(OpenImageBrowser::kMerge);
    combo->setCurrentIndex(index);
    // The combo box is not connected to the slot yet during construction, so the slot is run by
    // hand for the starting type.
    slotChangedSourceFilter(combo->currentIndex());
}

void MergeHDRDlg::createAutoStackControls()
{
    QBoxLayout* layout = getLayoutAutoStack();
    layout->addWidget(new QLabel(tr("Auto-Stack images"), this));
    m_autoStackSlider = new QSlider(Qt::Horizontal, this);
    m_autoStackSlider->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_autoStackSlider->setMinimumWidth(160);
    // The slider counts tenths of a second, so 300 stands for 30 seconds.
    m_autoStackSlider->setRange(0, 300);
    layout->addWidget(m_autoStackSlider);
    m_autoStackLabel = new QLabel(QStringLiteral("1.0"), this);
    layout->addWidget(m_autoStackLabel);
    connect(m_autoStackSlider, &QSlider::valueChanged, this, &MergeHDRDlg::slotAutoStackChanged);
    connect(m_autoStackSlider, &QSlider::sliderReleased, this, &MergeHDRDlg::slotSetAutoStackTime);
    // Set after the connections on purpose: the step from 0 to 50 runs slotAutoStackChanged(),
    // which changes the label to "5.00" and announces 5000 ms.
    m_autoStackSlider->setValue(50);
}

void MergeHDRDlg::createKeyFrameWidget()
{
    removeMergeSpacer();
    m_keyFrameWidget = new SelectKeyFrameWidget(this);
    m_keyFrameWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_keyFrameWidget->setMaximumWidth(360);
    getLayoutMergeHDR()->addWidget(m_keyFrameWidget);
    connect(m_keyFrameWidget->getTreeWidget(), &QTreeWidget::currentItemChanged, this,
        &MergeHDRDlg::slotCurrentItemChanged);
}

void MergeHDRDlg::setFiles(const QStringList& files, bool hideFolderControls)
{
    OpenImageBrowser::setFiles(files, hideFolderControls);
    if (m_autoStackLabel)
        m_autoStackLabel->setText(QStringLiteral("%1").arg(30.0, 0, 'f', 2));
    // Announces 30 seconds in milliseconds, directly and not by way of the slider.
    emit signalSetAutoStackTime(30000);
}

QStringList MergeHDRDlg::getSelectedFiles()
{
    // Before the list exists, the browser's own selection is used; afterwards the list decides
    // which files are merged and in what order.
    if (!m_keyFrameWidget)
        return OpenImageBrowser::getSelectedFiles();
    return m_keyFrameWidget->getFilePaths();
}

void MergeHDRDlg::updateOkButton()
{
    // A merge needs at least two files.
    setOkEnabled(getSelectedFiles().size() > 1);
}

QList<int> MergeHDRDlg::getSourceTypeIds()
{
    const QComboBox* combo = getSourceFilterCombo();
    return { combo->itemData(combo->currentIndex(), k_type_role).toInt() };
}

void MergeHDRDlg::slotItemDeselect()
{
    OpenImageBrowser::slotItemDeselect();
    updateKeyFrameList();
}

void MergeHDRDlg::slotItemSelectionChanged()
{
    OpenImageBrowser::slotItemSelectionChanged();
    updateKeyFrameList();
}

void MergeHDRDlg::slotSetAutoStackTime()
{
    // The new time was already announced during the drag; releasing the slider only drops the
    // selection, which also rebuilds the key-frame list.
    slotItemDeselect();
}

void MergeHDRDlg::slotAutoStackChanged(int value)
{
    // A slider value of 125 gives 12.5 seconds, shown as "12.50" and sent as 12500 ms.
    const double seconds = value / 10.0;
    if (m_autoStackLabel)
        m_autoStackLabel->setText(QStringLiteral("%1").arg(seconds, 0, 'f', 2));
    emit signalSetAutoStackTime(static_cast<qint64>(seconds * 1000.0));
}

void MergeHDRDlg::slotCurrentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* /*previous*/)
{
    // Happens when the list no longer has a current item, for example after it was cleared.
    if (current == nullptr)
        return;
    const QString uuid = current->data(0, SelectKeyFrameWidget::kUuidRole).toString();
    if (!uuid.isEmpty())
        slotItemClicked(uuid);
}

void MergeHDRDlg::slotAlignStateChanged(int state)
{
    // Only a fully checked box counts; a partly checked one means no alignment.
    m_align = state == Qt::Checked;
}

void MergeHDRDlg::slotSetReduceGhost(int mode)
{
    m_reduce_ghost = mode;
}

void MergeHDRDlg::slotChangedSourceFilter(int index)
{
    QComboBox* combo = getSourceFilterCombo();
    // A search that is still extracting has not finished its work, so its type must not pass as
    // searched. The flags have to be reset before `searched` is read below.
    if (controller() && controller()->isExtracting())
        resetSearchedFlags();
    setProgressVisible(false);
    stopThumbnailExtraction();
    const int id = combo->itemData(index, k_type_role).toInt();
    const bool searched = combo->itemData(index, k_searched_role).toBool();
    if (!searched && !getCurrentFolder().isEmpty())
        searchFolder(getCurrentFolder(), false);
    if (controller())
        controller()->setTypeFilter(id);
    // The selection belonged to the previous filter, so it is dropped and the key-frame list
    // rebuilt.
    slotItemDeselect();
    getThumbnailsView()->setFocus();
}

void MergeHDRDlg::updateKeyFrameList()
{
    QList<QTreeWidgetItem*> items;
    for (const QString& uuid : getThumbnailsView()->getSelectedUUIDs()) {
        // Created without a parent: the tree takes ownership when the items are inserted, and
        // without a tree they are deleted below.
        auto* item = new QTreeWidgetItem();
        QIcon icon(QPixmap::fromImage(getThumbnail(uuid)));
        if (icon.isNull())
            icon = QIcon(QStringLiteral(":/thumbnail/res/thumbnail/default-thumbnail.png"));
        item->setIcon(0, icon);
        item->setText(0, getFileName(uuid));
        item->setText(1, getEVText(uuid));
        item->setData(0, SelectKeyFrameWidget::kUuidRole, uuid);
        item->setData(0, SelectKeyFrameWidget::kEvRole, getExposureBias(uuid));
        item->setData(0, SelectKeyFrameWidget::kPathRole, getFilePath(uuid));
        items.append(item);
    }
    if (m_keyFrameWidget) {
        // Clearing deletes the old items together with any EV editors placed in them, so typed
        // values do not survive a change of the selection.
        m_keyFrameWidget->getTreeWidget()->clear();
        m_keyFrameWidget->getTreeWidget()->insertTopLevelItems(0, items);
    } else {
        qDeleteAll(items);
    }
    updateOkButton();
}

QString MergeHDRDlg::outputNameFor(const QStringList& paths)
{
    if (paths.isEmpty())
        return QString();
    // Three files starting with "IMG_0001.CR2" give "IMG_0001-0003": the base name of the first
    // file, then the count padded to four digits. baseName() stops at the first dot, so "a.b.tif"
    // contributes "a".
    return QStringLiteral("%1-%2").arg(QFileInfo(paths.first()).baseName()).arg(paths.size(), 4, 10, QLatin1Char('0'));
}

QString MergeHDRDlg::makeOutputName()
{
    return outputNameFor(getSelectedFiles());
}

QString MergeHDRDlg::evText(float ev)
{
    // -FLT_MAX stands for a missing EV and is shown as "N/A"; every finite value above it is shown
    // with two decimals.
    if (ev > -FLT_MAX)
        return QStringLiteral("%1").arg(double(ev), 0, 'f', 2);
    return tr("N/A");
}

bool MergeHDRDlg::checkSameSizeAndType()
{
    return sizeAndTypeMismatch().isEmpty();
}

QString MergeHDRDlg::sizeAndTypeMismatch()
{
    // Judged as a hand-off judges the pictures handed over: kind and size come from each file's
    // header, read by the reader that would read it for the merge, whatever its name ends in (a
    // TIFF named ".jpg" is a TIFF, and a ".jpg" and a ".JPEG" frame go together). A file whose
    // header cannot be read is left to the merge, which names it with the reader's reason.
    QList<MergeSource> frames;
    // Comparing each frame with the first readable one is enough, since equality with the first
    // implies equality among all. The loop goes on after a difference because the message lists
    // every readable frame.
    bool differ = false;
    for (const QString& path : getSelectedFiles()) {
        MergeSource frame = readMergeSource(path);
        if (!frame.unreadable.isEmpty())
            continue;
        // A picture no merge reader takes goes with no other picture.
        if (frame.typeId == FileType::kNone
            || (!frames.isEmpty() && (frame.typeId != frames.first().typeId || frame.size != frames.first().size)))
            differ = true;
        frames.append(std::move(frame));
    }
    if (!differ)
        return QString();
    QStringList lines;
    for (const MergeSource& frame : std::as_const(frames)) {
        const QString kind
            = frame.typeId == FileType::kNone ? tr("a kind that is not merged") : mergeKindName(frame.typeId);
        lines += QStringLiteral("%1: %2, %3 × %4")
                     .arg(QFileInfo(frame.path).fileName(), kind)
                     .arg(frame.size.width())
                     .arg(frame.size.height());
    }
    return lines.join(QLatin1Char('\n'));
}

bool MergeHDRDlg::checkExposureValues(int mode)
{
    // Mode 0 compares exposure biases and mode 1 exposure values; any other mode counts as a
    // failed check.
    if (mode != 0 && mode != 1)
        return false;
    QMap<float, int> counts;
    bool result = true;
    for (const QString& uuid : getThumbnailsView()->getSelectedUUIDs()) {
        float ev;
        // A value entered by hand wins in both modes, so after manual entry the two modes give the
        // same answer for that frame.
        if (m_keyFrameWidget && m_keyFrameWidget->isManualEV(uuid))
            ev = m_keyFrameWidget->getItemEV(uuid);
        else
            ev = mode == 0 ? getExposureBias(uuid) : getExposureValue(uuid);
        auto* editor
            = m_keyFrameWidget ? qobject_cast<CustomeLineEdit*>(m_keyFrameWidget->getItemWidget(uuid, 1)) : nullptr;
        // Values are compared exactly. For 0, 2 and 2 the third frame fails the check and its
        // editor turns red, while the first frame with that value keeps its colour.
        if (counts.contains(ev)) {
            if (editor)
                editor->lineEdit()->setStyleSheet(QStringLiteral("color: #ff0000;"));
            ++counts[ev];
            result = false;
        } else {
            if (editor)
                editor->lineEdit()->setStyleSheet(editor->lineEdit()->validate() ? QStringLiteral("color: #ffffff;")
                                                                                 : QStringLiteral("color: #ff0000;"));
            counts[ev] = 1;
        }
    }
    return result;
}

void MergeHDRDlg::addEvEditors()
{
    if (!m_keyFrameWidget)
        return;
    for (const QString& uuid : getThumbnailsView()->getSelectedUUIDs()) {
        const float x = m_keyFrameWidget->getItemEV(uuid);
        m_keyFrameWidget->setItemEV(uuid, x, true);
        auto* editor = new CustomeLineEdit(m_keyFrameWidget->getTreeWidget());
        editor->lineEdit()->setRange(-k_ev_limit, k_ev_limit);
        // Text is set before the signal is connected, so filling the field does not run
        // slotEditTextChanged() while the editor still has no uuid.
        editor->lineEdit()->setText(evText(x));
        connect(editor, &CustomeLineEdit::signalEditTextChanged, this, &MergeHDRDlg::slotEditTextChanged);
        m_keyFrameWidget->setItemWidget(uuid, 1, editor);
        m_keyFrameWidget->setItemText(uuid, 2, tr("EV"));
    }
    // Runs after the loop, once the editors sit in their rows, because each uuid is taken from the
    // row that holds the editor.
    assignEditorUuids();
}

void MergeHDRDlg::assignEditorUuids()
{
    QTreeWidget* tree = m_keyFrameWidget->getTreeWidget();
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = tree->topLevelItem(i);
        if (auto* editor = qobject_cast<CustomeLineEdit*>(tree->itemWidget(item, 1)))
            editor->setUuid(item->data(0, SelectKeyFrameWidget::kUuidRole).toString());
    }
}

void MergeHDRDlg::slotEditTextChanged(const QString& text, const QString& uuid)
{
    if (!m_keyFrameWidget || m_keyFrameWidget->findItem(uuid) == nullptr)
        return;
    bool ok = false;
    // QString::toFloat() uses the C locale, so "2.5" is read and "2,5" is not.
    const float x = text.toFloat(&ok);
    bool enabled = false;
    // Text that is no number or lies out of range, such as "25", leaves the stored EV as it was
    // and keeps Merge disabled.
    if (ok && x >= -k_ev_limit && x <= k_ev_limit) {
        m_keyFrameWidget->setItemEV(uuid, x, true);
        enabled = true;
        // One good value is not enough: Merge stays disabled while any other editor holds invalid
        // text.
        for (const QString& selected : getThumbnailsView()->getSelectedUUIDs()) {
            auto* editor = qobject_cast<CustomeLineEdit*>(m_keyFrameWidget->getItemWidget(selected, 1));
            if (editor && !editor->lineEdit()->validate())
                enabled = false;
        }
    }
    // Evaluated separately, not inside the condition below, so the editors are recoloured even
    // when the typed text is invalid.
    const bool distinct = checkExposureValues(0);
    setOkEnabled(enabled && distinct);
}

bool MergeHDRDlg::addSourceFiles(const QStringList& paths)
{
    const FileTypeList types(FileType::kMergeSource, 0);
    QList<QFileInfo> added;
    int reference = FileType::kNone;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        // A file already in the request, or named twice in `paths`, is skipped before its type is
        // looked at.
        if (m_files.contains(info) || added.contains(info))
            continue;
        // The type comes from the file's content, so a misleading extension does not matter.
        const int type = types.typeIdByContent(path);
        if (reference == FileType::kNone) {
            reference = type;
        } else if (type != reference) {
            CustomMessageBox::warning(this, QStringLiteral("File types"),
                QStringLiteral("Please use files of the same type"), QMessageBox::Ok);
            return false;
        }
        added.append(info);
    }
    // m_files changes only after the whole list has passed; a type conflict returns earlier and
    // leaves it untouched.
    m_files += added;
    return true;
}

void MergeHDRDlg::slotMergeButtonClicked()
{
    if (const QString mismatch = sizeAndTypeMismatch(); !mismatch.isEmpty()) {
        CustomMessageBox::warning(this, tr("Warning"),
            tr("Merged images must all be of same size and type") + QStringLiteral(":\n") + mismatch, QMessageBox::Ok);
        return;
    }
    // Distinct values in one of the two modes are enough. Exposure values are checked only when
    // the biases have failed.
    if (!checkExposureValues(0) && !checkExposureValues(1)) {
        const int answer = CustomMessageBox::critical(this, tr("Error"),
            tr("Unable to merge images due to missing or duplicate meta data. Do you want to manually enter EV "
               "values?"),
            QMessageBox::Ok | QMessageBox::Cancel);
        if (answer == QMessageBox::Ok) {
            // Nothing is merged on this press: the user edits the values and presses Merge again.
            // The check is repeated for its colouring of the new editors, and its result is not
            // used.
            addEvEditors();
            checkExposureValues(0);
            m_keyFrameWidget->clearEVColumn();
        }
        return;
    }
    stopThumbnailExtraction();

    m_batch = false;
    m_output_name = makeOutputName();
    // The request carries what the box shows now.
    m_align = m_keyFrameWidget->getAlignCheck()->isChecked();
    m_wb_type = WB_AS_SHOT;
    // The request holds exactly the files chosen now, whatever an earlier attempt added.
    m_files.clear();
    if (!addSourceFiles(getSelectedFiles()))
        return;
    // Read from the same list as the files. The merge uses these values only if there is exactly
    // one per file.
    m_ev_values = m_keyFrameWidget->getEVValues();
    // Called after the members above are set, so that the operation can take up their new values.
    updateOperation();
    // Closing comes before the signal, so a directly connected slot starts its work after the
    // dialog was told to close.
    if (isVisible())
        close();
    emit signalMergeImages(*this);
}
