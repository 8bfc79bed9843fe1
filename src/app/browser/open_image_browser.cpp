/*
 * Implements a dialog that shows a folder's images, or a given list of files, as thumbnails and
 * lets the user select some. searchFolder() lists a folder, keeps the result in filesByFilter_
 * under the current filter index and emits signalSetFiles; the controller takes the list and feeds
 * the view through the connections made in connectSignals(). The view speaks of items by uuid, and
 * the dialog asks the controller for the record behind each one to get paths, thumbnails and
 * exposure data. init() has to run before files are shown, since it creates the controller.
 * Folder, window geometry and filter index are kept in QSettings.
 */
#include "browser/open_image_browser.h"

#include "base/progress_dialogs.h"
#include "browser/find_images_task.h"
#include "browser/header_view.h"
#include "browser/open_image_browser_form.h"
#include "browser/thumbnail_meta_data.h"
#include "browser/thumbnails_controller.h"
#include "browser/thumbnails_view.h"
#include "display/histogram_widget.h"
#include "documents/bitmap_clibpoard.h"
#include "preferences/file_type.h"

#include "color/colorspace.h"
#include "image/bitmap_image.h"
#include "image/internal_image.h"
#include "transform/histograms/ldr_histogram.h"
#include "transform/histograms/qoz_histogram.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QShowEvent>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <algorithm>
#include <cfloat>

namespace {

// Marks a source-filter entry whose files were searched already.
constexpr int k_searched_role = Qt::UserRole + 1;
// These numbers must match the order of the pages in the form's histogram stack.
constexpr int k_histogram_rgb_page = 0;
constexpr int k_histogram_luminance_page = 1;

QString geometryKey(const QString& name)
{
    return QStringLiteral("Settings/lastGeometry") + name;
}

// A browser named "Merge" gets the key "Settings/lastOpenMergeDir", so each browser name remembers
// its own folder.
QString lastDirKey(const QString& name)
{
    return QStringLiteral("Settings/lastOpen") + name + QStringLiteral("Dir");
}

} // namespace

OpenImageBrowser::OpenImageBrowser(const QString& name, QWidget* parent)
    : QDialog(parent)
    , browserName_(name)
    , ui_(std::make_unique<Ui::OpenImageBrowserClass>())
{
    lastOpenDir_ = getLastOpenDir();
    ui_->setupUi(this);
    ui_->progressBarLoadImages->hide();

    if (frame() == nullptr)
        ensureFrame(this);

    rgbHistogramWidget_ = ui_->widgetRGBHistogram;
    luminanceHistogramWidget_ = ui_->widgetQOZHistogram;
    // The histograms live only while they are drawn; the marker would read its histogram again.
    luminanceHistogramWidget_->setMarkerVisible(false);
    setMinimumSize(800, 500);

    // During construction only this class's own getSelectedFiles() can run, so the call names it
    // outright.
    setOkEnabled(!OpenImageBrowser::getSelectedFiles().isEmpty());

    // Nothing is stored before the first use, and the dialog then keeps the size the form gives
    // it.
    const QByteArray geometry = QSettings().value(geometryKey(browserName_)).toByteArray();
    if (!geometry.isEmpty())
        restoreGeometry(geometry);

    ui_->buttonBox->button(QDialogButtonBox::Cancel)->setText(tr("Cancel"));
    ui_->pushButtonRefresh->setText(tr("Refresh"));

    // The shortcut works wherever the focus is in the application. Its two slots run in the order
    // they are connected, so the OK button is checked after the items have been selected.
    auto* selectAll = new QShortcut(QKeySequence::SelectAll, ui_->thumbnailsView);
    selectAll->setContext(Qt::ApplicationShortcut);
    connect(selectAll, &QShortcut::activated, ui_->thumbnailsView, &ThumbnailsView::slotSelectAll);
    connect(selectAll, &QShortcut::activated, this, &OpenImageBrowser::slotCheckOk);
    connect(this, &OpenImageBrowser::signalSelectAll, ui_->thumbnailsView, &ThumbnailsView::slotSelectAll);

    ui_->labelSourceFilter->hide();
    ui_->comboSourceFilter->hide();

    headerView_ = new HeaderView(Qt::Horizontal, this);
    ui_->verticalLayoutHeader->addWidget(headerView_);
    connect(headerView_, &QHeaderView::sortIndicatorChanged, this, &OpenImageBrowser::slotSortOrderChanged);
}

OpenImageBrowser::~OpenImageBrowser()
{
    // The settings are written first, while the combo box and the window still hold the values to
    // save.
    saveFilterIndex();
    QSettings().setValue(geometryKey(browserName_), saveGeometry());
    // The controller's thread must end before the view it feeds goes.
    if (controller_) {
        controller_->stopExtraction();
        delete controller_;
        controller_ = nullptr;
    }
}

// ---- hooks -----------------------------------------------------------------------------------------

void OpenImageBrowser::setController(ThumbnailsController* controller)
{
    // Setting the same controller again must do nothing, or it would be deleted below and then
    // used.
    if (controller_ == controller)
        return;
    if (controller_) {
        controller_->stopExtraction();
        delete controller_;
    }
    // The dialog takes ownership. No signals are connected here; connectSignals() does that and
    // has to come afterwards.
    controller_ = controller;
    if (controller_)
        controller_->setParent(this);
}

void OpenImageBrowser::init()
{
    // The controller must exist before connectSignals(), which uses it as sender and receiver; Qt
    // refuses a connection to a null object.
    setController(new ThumbnailsControllerNoGroup(this));
    connectSignals();
    sourceTypeIds_
        = { FileType::kJpeg, FileType::kRaw, FileType::kQoz, FileType::kExr, FileType::kHdr, FileType::kTiff };
    ui_->thumbnailsView->setDisplayFlags(ThumbnailsView::kDoubleClickAccepts);
    ui_->widgetBottom->hide();
}

void OpenImageBrowser::setFiles(const QStringList& files, bool hideFolderControls)
{
    // Taken before the combo box is changed below, so that the list emitted later is the one
    // stored here.
    const int index = ui_->comboSourceFilter->currentIndex();
    filesByFilter_[index] = files;
    // From now on showEvent() no longer goes to the last folder used, and the first thumbnail is
    // activated when extraction ends.
    explicitFiles_ = true;
    if (hideFolderControls) {
        ui_->label->hide();
        ui_->pushButtonChoose->hide();
        ui_->comboSourceFilter->hide();
        ui_->labelSourceFilter->hide();
        ui_->labelSourceFolder->hide();
    }
    // The filter shows the kind the first file is, read from its header (one file, whatever the
    // length of the list), so that a list a hand-off grouped by content shows whole; the name decides
    // only for a file whose content tells no type.
    int type = 0;
    if (!files.isEmpty()) {
        type = FileTypeList(FileType::kOpen, 0).typeIdByContent(files.first());
        if (type == 0)
            type = FileTypeList::openableTypeId(QFileInfo(files.first()).suffix());
    }
    // TIFF selects entry 2, JPEG entry 1 and any other type entry 0, so the combo box must have
    // been filled in that order.
    ui_->comboSourceFilter->setCurrentIndex(type == FileType::kTiff ? 2 : type == FileType::kJpeg ? 1 : 0);
    emit signaClearItems();
    emit signalSetFiles(filesByFilter_[index], false, true);
    const int current = ui_->comboSourceFilter->currentIndex();
    if (current >= 0)
        ui_->comboSourceFilter->setItemData(current, true, k_searched_role);
}

QStringList OpenImageBrowser::getSelectedFiles()
{
    // A uuid without a record, or with an empty path, is left out. Sorting makes the result
    // independent of the order in which the items were selected.
    QStringList files;
    for (const QString& uuid : ui_->thumbnailsView->getSelectedUUIDs()) {
        const QString path = getFilePath(uuid);
        if (!path.isEmpty())
            files += path;
    }
    std::sort(files.begin(), files.end());
    return files;
}

void OpenImageBrowser::updateOkButton()
{
    setOkEnabled(!getSelectedFiles().isEmpty());
}

QList<int> OpenImageBrowser::getSourceTypeIds()
{
    return sourceTypeIds_;
}

void OpenImageBrowser::slotItemDeselect()
{
    // Also runs on signaItemSelectionChanged, which is how a folder change empties both
    // histograms.
    luminanceHistogramWidget_->clear();
    rgbHistogramWidget_->disableHistogram();
    emit signalHistogramCleared();
}

void OpenImageBrowser::slotItemSelectionChanged()
{
    updateOkButton();
}

// ---- settings --------------------------------------------------------------------------------------

QString OpenImageBrowser::getLastOpenDir()
{
    // The Pictures folder is the default until a folder has been stored for this browser name.
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return QDir::toNativeSeparators(QSettings().value(lastDirKey(browserName_), pictures).toString());
}

void OpenImageBrowser::setLastOpenDir(const QString& folder)
{
    QSettings().setValue(lastDirKey(browserName_), folder);
    lastOpenDir_ = folder;
}

QString OpenImageBrowser::settingsFilterKey(int mode) const
{
    // An unknown mode gives an empty key, which setBrowserMode() and saveFilterIndex() take to
    // mean that nothing is stored.
    switch (mode) {
    case kPlain:
        return QStringLiteral("Settings/lastOpenFileFilter");
    case kOpen:
        return QStringLiteral("Settings/lastOpenFileFilterOpen");
    case kMerge:
        return QStringLiteral("Settings/lastOpenFileFilterMerge");
    case kSlideshow:
        return QStringLiteral("Settings/lastOpenFileFilterSlideShow");
    default:
        return QString();
    }
}

int OpenImageBrowser::setBrowserMode(int mode)
{
    browserMode_ = mode;
    const QString key = settingsFilterKey(mode);
    int index = 0;
    if (!key.isEmpty()) {
        // A stored value that is not a number counts as entry 0. The combo box should be filled
        // before this call: Qt deselects when the index is out of range, while the stored number
        // is still returned.
        bool ok = false;
        index = QSettings().value(key, 0).toInt(&ok);
        if (!ok)
            index = 0;
    }
    ui_->comboSourceFilter->setCurrentIndex(index);
    return index;
}

void OpenImageBrowser::saveFilterIndex()
{
    const QString key = settingsFilterKey(browserMode_);
    if (!key.isEmpty())
        QSettings().setValue(key, ui_->comboSourceFilter->currentIndex());
}

// ---- folders ---------------------------------------------------------------------------------------

void OpenImageBrowser::searchFolder(const QString& folder, bool clear)
{
    // Searches one folder, without its sub-folders, for all the source types. With `clear` the
    // result replaces the list of the current filter, otherwise it is appended to it; either way
    // the whole list is sent on.
    QStringList filters;
    for (int id : getSourceTypeIds())
        filters += FileTypeList::nameFiltersForType(id);

    FindImagesTask task(folder, filters, false);
    {
        // The block ends the reporter, and with it the progress dialog, before the result is read
        // and the view filled.
        ProgressReporterDlg reporter(this, tr("Searching images..."));
        reporter.set_task(&task);
        reporter.show(false, true);
    }
    const QStringList found = task.getFiles();
    // When nothing is found, the stored list and the searched mark stay as they were; only the
    // histograms and the OK button are brought up to date.
    if (found.isEmpty()) {
        emit signaItemSelectionChanged();
        updateOkButton();
        return;
    }
    const int index = ui_->comboSourceFilter->currentIndex();
    QStringList& files = filesByFilter_[index];
    if (clear)
        files.clear();
    files += found;
    emit signalSetFiles(files, true, clear);
    // The index is -1 when the combo box has no current entry, and then there is nothing to mark.
    if (index >= 0 && index < ui_->comboSourceFilter->count())
        ui_->comboSourceFilter->setItemData(index, true, k_searched_role);
}

void OpenImageBrowser::showFolder(const QString& folder)
{
    // currentFolder_ keeps the full path while the label shows it shortened in the middle to fit.
    // The cut depends on the label's width, so resizeEvent() calls this again.
    currentFolder_ = folder;
    ui_->labelSourceFolder->setText(ui_->labelSourceFolder->fontMetrics().elidedText(
        currentFolder_, Qt::ElideMiddle, ui_->labelSourceFolder->width()));
}

void OpenImageBrowser::browseFolder(const QString& folder)
{
    // showEvent() relies on this: for an explicit list without a folder the call ends here and the
    // list stays on show.
    if (folder.isEmpty())
        return;
    // The extraction for the old folder is stopped before the new search starts, so the two do not
    // overlap.
    stopThumbnailExtraction();
    showFolder(folder);
    searchFolder(folder, true);
    emit signaItemSelectionChanged();
    setLastOpenDir(folder);
}

void OpenImageBrowser::slotOpenFolder()
{
    // Extraction rests while the folder dialog is open and is resumed before the result is looked
    // at, so a cancelled choice carries on where it was.
    if (controller_)
        controller_->pauseExtraction();
    QCoreApplication::processEvents();
    // Forgotten even if the choice is cancelled; getCurrentFilePath() then asks the view for its
    // current item.
    currentUuid_.clear();
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Open Directory"), lastOpenDir_,
        QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks | QFileDialog::DontUseNativeDialog);
    if (controller_)
        controller_->resumeExtraction();
    if (folder.isEmpty())
        return;
    // The items are cleared before the search because searchFolder() sends no list when it finds
    // nothing, and the old thumbnails would otherwise remain.
    emit signaClearItems();
    stopThumbnailExtraction();
    showFolder(folder);
    searchFolder(folder, true);
    emit signaItemSelectionChanged();
    setLastOpenDir(folder);
}

void OpenImageBrowser::slotRefreshClicked()
{
    // Sends the stored list again and does not search the folder, so files added since the last
    // search do not appear.
    const QStringList files = filesByFilter_.value(ui_->comboSourceFilter->currentIndex());
    if (!files.isEmpty())
        emit signalSetFiles(files, true, false);
}

// ---- records ---------------------------------------------------------------------------------------

QString OpenImageBrowser::getCurrentFilePath()
{
    QString uuid = currentUuid_;
    // The view writes its answer into the local uuid through the signal's argument. This needs a
    // direct connection: a queued one would deliver after the value had been used.
    if (uuid.isEmpty())
        emit signalGetCurrentUUID(uuid);
    return getFilePath(uuid);
}

QString OpenImageBrowser::getFileName(const QString& uuid)
{
    // Like the getters below, gives a neutral value when there is no controller or the uuid is
    // unknown.
    const ThumbnailMetaData* record = controller_ ? controller_->findItem(uuid) : nullptr;
    return record ? record->getFileName() : QString();
}

QString OpenImageBrowser::getFilePath(const QString& uuid)
{
    const ThumbnailMetaData* record = controller_ ? controller_->findItem(uuid) : nullptr;
    return record ? record->getFilePath() : QString();
}

QString OpenImageBrowser::getEVText(const QString& uuid)
{
    const ThumbnailMetaData* record = controller_ ? controller_->findItem(uuid) : nullptr;
    return record ? record->getEVText() : QString();
}

QImage OpenImageBrowser::getThumbnail(const QString& uuid)
{
    const ThumbnailMetaData* record = controller_ ? controller_->findItem(uuid) : nullptr;
    return record ? record->getThumbnail() : QImage();
}

float OpenImageBrowser::getExposureBias(const QString& uuid)
{
    const ThumbnailMetaData* record = controller_ ? controller_->findItem(uuid) : nullptr;
    // -FLT_MAX stands for "no record", since 0 is an ordinary exposure bias.
    return record ? record->getExposureBias() : -FLT_MAX;
}

float OpenImageBrowser::getExposureValue(const QString& uuid)
{
    const ThumbnailMetaData* record = controller_ ? controller_->findItem(uuid) : nullptr;
    return record ? record->getExposureValue() : -FLT_MAX;
}

// ---- view events -----------------------------------------------------------------------------------

void OpenImageBrowser::slotItemClicked(const QString& uuid)
{
    // Remembered even if the item has no thumbnail, so getCurrentFilePath() still finds the
    // clicked file.
    currentUuid_ = uuid;
    const ThumbnailMetaData* record = controller_ ? controller_->findItem(uuid) : nullptr;
    if (!record || !record->hasThumbnail()) {
        slotItemDeselect();
        ui_->widgetHistogramStack->setCurrentIndex(k_histogram_rgb_page);
        rgbHistogramWidget_->drawNoDataText();
        rgbHistogramWidget_->update();
        return;
    }
    const int type = record->getTypeId();
    // These three types get the luminance histogram; the rest, camera RAW included, are counted as
    // 8-bit RGB.
    const bool luminance = type == FileType::kHdr || type == FileType::kQoz || type == FileType::kExr;
    ui_->widgetHistogramStack->setCurrentIndex(luminance ? k_histogram_luminance_page : k_histogram_rgb_page);
    const QImage thumbnail = record->getThumbnail();
    try {
        if (luminance) {
            // The core thumbnail is preferred; the display thumbnail is converted when the record
            // has none.
            std::unique_ptr<qel::image::_internal_image> image = record->getCoreThumbnail();
            if (!image)
                image = BitmapClibpoard::toWorkingImage(thumbnail, true);
            const qel::image::_qoz_histogram histogram(
                *image, luminanceHistogramWidget_->width(), 0.f, 0.f, HistogramWidget::k_monitor_range);
            luminanceHistogramWidget_->updateHistogram(&histogram, 0.f);
        } else {
            // The thumbnail's own sRGB bytes: the samples the histogram counts.
            const QImage rgb = thumbnail.convertToFormat(QImage::Format_RGB888);
            auto bitmap
                = std::make_unique<qel::image::_bitmap_image_uint8>(std::make_unique<qel::image::_bitmap_image_meta>(
                    rgb.width(), rgb.height(), qel::color::_colorspace_sRGB::create(true)));
            // QImage pads its lines to a multiple of 4 bytes, while the copy is written without
            // gaps: at 101 pixels a line has 303 bytes of samples but takes 304 in the QImage. One
            // copy of the whole block would therefore shift the lines.
            const qsizetype row = static_cast<qsizetype>(rgb.width()) * 3;
            for (int y = 0; y < rgb.height(); ++y)
                std::copy_n(rgb.constScanLine(y), row, bitmap->data() + row * y);
            rgbHistogramWidget_->updateHistogram(qel::image::_ldr_histogram(*bitmap), 0.f);
        }
    } catch (const std::exception&) {
        // A thumbnail the core cannot take gets the text instead of a histogram.
        slotItemDeselect();
        // The failure may have come after the luminance page was chosen, so the page that shows
        // the text is selected again.
        ui_->widgetHistogramStack->setCurrentIndex(k_histogram_rgb_page);
        rgbHistogramWidget_->drawNoDataText();
        rgbHistogramWidget_->update();
        return;
    }
    // Reached only when a histogram has been drawn; the early returns above leave listeners with
    // signalHistogramCleared instead.
    emit signalHistogramImage(uuid, thumbnail, luminance);
}

// Nothing to do here: the controller receives the same signal through its own connection.
void OpenImageBrowser::slotRemoveItem(const QString&) { }

void OpenImageBrowser::slotItemDoubleClicked(const QString&)
{
    // Without the flag a double click does nothing. accept() also stops the extraction.
    if (ui_->thumbnailsView->getDisplayFlags() & ThumbnailsView::kDoubleClickAccepts)
        accept();
}

void OpenImageBrowser::slotCheckOk()
{
    updateOkButton();
}

void OpenImageBrowser::slotThumbnailExtractedStarted(int count)
{
    ui_->progressBarLoadImages->show();
    // The range is the number of thumbnails expected, and each tick moves the bar by one. A count
    // of 0 would make Qt show a busy indicator.
    ui_->progressBarLoadImages->setRange(0, count);
    ui_->progressBarLoadImages->setValue(0);
}

void OpenImageBrowser::slotThumbnailExtractedTick()
{
    ui_->progressBarLoadImages->setValue(ui_->progressBarLoadImages->value() + 1);
}

void OpenImageBrowser::slotThumbnailExtractedFinished()
{
    ui_->progressBarLoadImages->hide();
    ui_->progressBarLoadImages->setValue(ui_->progressBarLoadImages->maximum());
    // Only a list given through setFiles() gets its first item activated; a browsed folder opens
    // without one.
    if (explicitFiles_)
        ui_->thumbnailsView->activateFirst();
}

void OpenImageBrowser::slotSortOrderChanged(int column, Qt::SortOrder order)
{
    // The column is the header's section: 0 name, 1 date modified, 2 manual. The order is passed
    // as Qt's number, 0 ascending and 1 descending.
    if (controller_)
        controller_->setSortOrder(column, int(order));
}

void OpenImageBrowser::reject()
{
    // Both ways of closing stop the extraction first, so that no thumbnails are still being read
    // for a closed dialog.
    stopThumbnailExtraction();
    QDialog::reject();
}

void OpenImageBrowser::accept()
{
    stopThumbnailExtraction();
    QDialog::accept();
}

void OpenImageBrowser::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    showFolder(currentFolder_);
}

void OpenImageBrowser::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A window manager's restore is no new showing of the dialog.
    if (event->spontaneous())
        return;
    // Each real showing searches again, so files added while the dialog was hidden turn up. An
    // explicit list uses the folder on display, not the stored one.
    if (explicitFiles_)
        browseFolder(currentFolder_);
    else
        browseFolder(getLastOpenDir());
}

// ---- parts -----------------------------------------------------------------------------------------

ThumbnailsView* OpenImageBrowser::getThumbnailsView() const
{
    return ui_->thumbnailsView;
}

QComboBox* OpenImageBrowser::getSourceFilterCombo() const
{
    return ui_->comboSourceFilter;
}

QDialogButtonBox* OpenImageBrowser::getButtonBox() const
{
    return ui_->buttonBox;
}

QBoxLayout* OpenImageBrowser::getLayoutAutoStack() const
{
    return ui_->layoutAutoStack;
}

QBoxLayout* OpenImageBrowser::getLayoutMergeHDR() const
{
    return ui_->layoutMergeHDR;
}

QBoxLayout* OpenImageBrowser::getLayoutSlideshow() const
{
    return ui_->layoutSlideshow;
}

QStackedWidget* OpenImageBrowser::histogramStack() const
{
    return ui_->widgetHistogramStack;
}

QLabel* OpenImageBrowser::sourceFolderLabel() const
{
    return ui_->labelSourceFolder;
}

void OpenImageBrowser::setOkEnabled(bool enabled)
{
    ui_->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(enabled);
}

void OpenImageBrowser::setProgressVisible(bool visible)
{
    ui_->progressBarLoadImages->setVisible(visible);
}

void OpenImageBrowser::setSourceFilterVisible(bool visible)
{
    ui_->labelSourceFilter->setVisible(visible);
    ui_->comboSourceFilter->setVisible(visible);
}

void OpenImageBrowser::setBottomVisible(bool visible)
{
    ui_->widgetBottom->setVisible(visible);
}

void OpenImageBrowser::hideHistogramPanel()
{
    // Hidden by hand, because taking a layout out of the grid does not hide the widgets in it.
    ui_->widgetHistogramStack->hide();
    ui_->gridLayout_2->removeItem(ui_->verticalLayoutRight);
    // Out of the grid the column is no longer owned by it; the dialog keeps it until it goes.
    ui_->verticalLayoutRight->setParent(this);
}

void OpenImageBrowser::removeRightSpacer()
{
    // removeItem() gives the spacer up without deleting it, so it is deleted here. The null
    // pointer makes a second call harmless.
    if (ui_->rightSpacer) {
        ui_->verticalLayoutRight->removeItem(ui_->rightSpacer);
        delete ui_->rightSpacer;
        ui_->rightSpacer = nullptr;
    }
}

void OpenImageBrowser::removeMergeSpacer()
{
    if (ui_->mergeSpacer) {
        ui_->verticalLayoutRight->removeItem(ui_->mergeSpacer);
        delete ui_->mergeSpacer;
        ui_->mergeSpacer = nullptr;
    }
}

void OpenImageBrowser::focusThumbnails()
{
    ui_->thumbnailsView->activateWindow();
    ui_->thumbnailsView->setFocus();
}

void OpenImageBrowser::resetSearchedFlags()
{
    // Only the marks are reset; the lists in filesByFilter_ stay.
    for (int i = 0; i < ui_->comboSourceFilter->count(); ++i)
        ui_->comboSourceFilter->setItemData(i, false, k_searched_role);
    ui_->progressBarLoadImages->hide();
}

void OpenImageBrowser::stopThumbnailExtraction()
{
    if (!controller_)
        return;
    if (controller_->isExtracting())
        ui_->progressBarLoadImages->hide();
    controller_->stopExtraction();
    ui_->progressBarLoadImages->hide();
}

void OpenImageBrowser::connectSignals()
{
    // Meant to run once for a dialog: a second call would double the connections, and each
    // thumbnail would then move the progress bar by two.
    ThumbnailsView* view = ui_->thumbnailsView;
    connect(ui_->pushButtonChoose, &QPushButton::clicked, this, &OpenImageBrowser::slotOpenFolder);
    connect(ui_->pushButtonRefresh, &QPushButton::clicked, this, &OpenImageBrowser::slotRefreshClicked);

    connect(view, &ThumbnailsView::signalItemClicked, this, &OpenImageBrowser::slotItemClicked);
    connect(view, &ThumbnailsView::signalItemRemoved, this, &OpenImageBrowser::slotRemoveItem);
    // Removals go straight from the view to the controller, which holds the records.
    connect(view, &ThumbnailsView::signalItemRemoved, controller_, &ThumbnailsController::slotRemoveItem);
    connect(view, &ThumbnailsView::signalItemsRemoved, controller_, &ThumbnailsController::slotRemoveItems);
    connect(view, &ThumbnailsView::signalItemDeselect, this, &OpenImageBrowser::slotItemDeselect);
    connect(view, &ThumbnailsView::signalItemDoubleClicked, this, &OpenImageBrowser::slotItemDoubleClicked);
    connect(view, &ThumbnailsView::signalItemSelectionChanged, this, &OpenImageBrowser::slotItemSelectionChanged);

    // The slot is overloaded, so the version with the two flags has to be named.
    connect(this, &OpenImageBrowser::signalSetFiles, controller_,
        qOverload<QStringList, bool, bool>(&ThumbnailsController::slotSetFilesInThread));
    connect(this, &OpenImageBrowser::signaClearItems, controller_, &ThumbnailsController::slotClearItems);
    connect(this, &OpenImageBrowser::signalGetCurrentUUID, view, &ThumbnailsView::slotGetCurrentUUID);
    // The dialog listens to its own signal, so code that emits it also clears the histograms.
    connect(this, &OpenImageBrowser::signaItemSelectionChanged, this, &OpenImageBrowser::slotItemDeselect);

    // The way back: the controller tells the view which items to add, remove or update, and
    // reports the extraction's progress to the dialog.
    connect(controller_, &ThumbnailsController::signalUpdateView, view, &ThumbnailsView::slotUpdateView);
    connect(controller_, &ThumbnailsController::signalAddItem, view, &ThumbnailsView::slotAddItem);
    connect(controller_, &ThumbnailsController::signalRemoveItem, view,
        qOverload<QString>(&ThumbnailsView::slotRemoveItem));
    connect(controller_, &ThumbnailsController::signalClearView, view, &ThumbnailsView::slotClearView);
    connect(controller_, &ThumbnailsController::signalThumbnailExtractedStarted, this,
        &OpenImageBrowser::slotThumbnailExtractedStarted);
    connect(controller_, &ThumbnailsController::signalThumbnailExtractedTick, this,
        &OpenImageBrowser::slotThumbnailExtractedTick);
    connect(controller_, &ThumbnailsController::signalThumbnailExtractedFinished, this,
        &OpenImageBrowser::slotThumbnailExtractedFinished);
}
