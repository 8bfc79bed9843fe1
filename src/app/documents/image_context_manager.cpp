#include "documents/image_context_manager.h"

#include "base/custom_message_box.h"
#include "base/nvt_core_lib.h"
#include "base/progress_dialogs.h"
#include "base/progress_reporter.h"
#include "display/bitmap_image_rgb32.h"
#include "display/histogram_model.h"
#include "display/image_converter.h"
#include "documents/image_context_tasks.h"
#include "documents/run_alongside.h"
#include "documents/tile_manager.h"
#include "preferences/file_type.h"
#include "preferences/settings_manager.h"
#include "view/scroll_image.h"

#include "image/internal_image.h"
#include "runtime/meta/tone_applied.h"
#include "transform/interactive/interactive_transformation.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPushButton>

#include <exception>
#include <memory>
#include <new>
#include <shared_mutex>
#include <string>

namespace {

/// The first operation that carries a key wins it.
qel::_config_params mergeParameters(const OperationsList& operations)
{
    qel::_config_params merged;
    for (const OperationLib& operation : operations) {
        const qel::_config_params parameters = operation.getParameters();
        merged.insert(parameters.begin(), parameters.end()); // keeps keys already held
    }
    return merged;
}

BitmapImageRgb32* bitmapOf(const CurrentImageExPointer& set, int slot)
{
    return set ? HistoricImage::get_rgb_image(set->get_image(slot).data()) : nullptr;
}

bool holds(const CurrentImageExPointer& set, int slot)
{
    return set && set->get_image(slot);
}

/// Whether the document's file says its picture was saved with its tone applied.
bool toneAppliedIn(const ImageContext& document)
{
    const CurrentImageExPointer source = document.getSourceImage();
    const qel::image::_internal_image* image
        = source ? HistoricImage::get_image(source->get_image(IMAGE_FULL_SIZE).data()) : nullptr;
    return image != nullptr && qel::image::is_tone_applied(image->get_meta());
}

// A new document's material from its full-size state, made on the progress dialog's worker:
// the screen-size and navigator copies, then the processed copies and the transformation.
class DocumentPreparationTask : public ProgressTask {
public:
    DocumentPreparationTask(std::unique_ptr<HistoricImage> full, QThread* home)
        : full_(std::move(full))
        , home_(home)
    {
    }

    void run() override
    {
        setErrorMessage(QString());
        try {
            std::unique_ptr<HistoricImage> screen = full_->create_screen_image();
            std::unique_ptr<HistoricImage> navigator = full_->create_navigator_image();
            // Owned here until prepare() has taken the set over: a failure on the way frees the
            // three images.
            auto set = std::make_unique<CurrentImageEx>();
            set->set_image(IMAGE_FULL_SIZE, full_.release());
            set->set_image(IMAGE_SCREEN_SIZE, screen.release());
            set->set_image(IMAGE_NAVIGATOR, navigator.release());
            material_ = ImageContext::prepare(std::move(set), home_);
        } catch (const std::bad_alloc&) {
            setErrorMessage(QCoreApplication::translate("ImageContextManager",
                "The application has run out of available memory (RAM) and couldn't complete the operation"));
        } catch (const std::exception& e) {
            setErrorMessage(QString::fromUtf8(e.what()));
        }
    }

    ImageContext::Material takeMaterial() { return std::move(material_); }

private:
    std::unique_ptr<HistoricImage> full_;
    QThread* home_;
    ImageContext::Material material_;
};

} // namespace

// --- ScrollImageDocumentView ---------------------------------------------------------------------------------------

ScrollImageDocumentView::ScrollImageDocumentView(ScrollImage* view)
    : view_(view)
{
}

void ScrollImageDocumentView::setImage(const BitmapImageRgb32* bitmap, int w, int h)
{
    if (view_)
        view_->setImage(bitmap, w, h);
}

void ScrollImageDocumentView::moveImage(QPoint origin, bool report)
{
    if (view_)
        view_->slotMoveImage(origin, report);
}

QPoint ScrollImageDocumentView::visibleOrigin() const
{
    return view_ ? view_->visibleOrigin() : QPoint();
}

QSize ScrollImageDocumentView::visibleSize() const
{
    return view_ ? view_->visibleSize() : QSize();
}

int ScrollImageDocumentView::getTileSize() const
{
    return view_ ? view_->getTileSize() : 256;
}

// --- ImageContextManager -------------------------------------------------------------------------------------------

ImageContextManager::ImageContextManager(QObject* parent)
    : QObject(parent)
{
    slotColorspaceChanged();
    zoomTimer_.setInterval(100);
    connect(&zoomTimer_, &QTimer::timeout, this, &ImageContextManager::slotZoomTimerTimeout);
    ImageContext::registerMetaTypes();
}

ImageContextManager::~ImageContextManager()
{
    storePool_.waitForDone();
    for (const ImageContextPointer& document : std::as_const(documents_)) {
        // The documents' jobs report to this object: none may still run, or be torn down on its pool
        // thread, while it goes.
        document->getProgressReporter()->cancel();
        document->waitForTasks();
        if (TileManager* tiles = document->getTileManager())
            tiles->slotStopProcessing();
    }
}

ImageContextPointer ImageContextManager::documentAt(int index) const
{
    if (index < 0 || index >= documents_.size())
        return {};
    return documents_.at(index);
}

ImageContextPointer ImageContextManager::getCurrentImageContext() const
{
    return documentAt(currentIndex_);
}

bool ImageContextManager::isCurrentModified() const
{
    const ImageContextPointer document = getCurrentImageContext();
    return document && document->isModified();
}

void ImageContextManager::setCurrentIndex(int index)
{
    if (index != currentIndex_)
        emit signalSetCurrTab(index);
}

int ImageContextManager::indexOfFile(const QString& fileName) const
{
    for (int i = 0; i < documents_.size(); ++i) {
        if (documents_.at(i)->getFileName() == fileName)
            return i;
    }
    return -1;
}

ZoomData ImageContextManager::askZoomData()
{
    ZoomData data;
    data.mode = 0;
    data.index = 0;
    data.fit = false;
    emit signalGetZoomData(data);
    return data;
}

QSize ImageContextManager::fullSizeOf(const CurrentImageExPointer& set) const
{
    int w = 0;
    int h = 0;
    if (set) {
        if (const HistoricImagePointer full = set->get_image(IMAGE_FULL_SIZE))
            full->get_size(w, h);
    }
    return QSize(w, h);
}

// --- Adding ---------------------------------------------------------------------------------------------------------

void ImageContextManager::addNewDocument(
    HistoricImage* image, const QString& label, const std::function<void(const ImageContextPointer&)>& add)
{
    if (image == nullptr)
        return;
    // The screen-size and navigator copies, the processed copies and the transformation take
    // seconds for a large picture: they are made on a worker behind the progress dialog, and the
    // dialog stays until the document is in its tab.
    DocumentPreparationTask preparation(std::unique_ptr<HistoricImage>(image), thread());
    {
        ProgressReporterDlg progress(dialogParent_.data(), label);
        progress.set_task(&preparation);
        progress.setLabelText(label);
        progress.setFinishing([&] {
            if (preparation.hasError())
                return;
            int histogramWidth = 0;
            emit signalGetHistogramWidth(histogramWidth);
            const int tileEdge = view_ != nullptr ? view_->getTileSize() : defaultTileEdge_;
            ImageContextPointer document = ImageContext::create(preparation.takeMaterial(), tileEdge);
            document->createHistogramModel(histogramWidth);
            ++untitledCounter_;
            document->setFileName(QStringLiteral("%1 - %2").arg(tr("Untitled")).arg(untitledCounter_));
            add(document);
        });
        progress.show(false, false);
    }
    if (preparation.hasError())
        showError(preparation.getErrorMessage());
}

void ImageContextManager::addImageContext(const ImageContextPointer& document)
{
    if (!document)
        return;
    const int type = FileTypeList(2, 0).typeIdByContent(document->getFileName());
    if (type == 1 || type == 2 || type == 3 || type == 9)
        document->setAutoOffsets(false);
    // A picture this program saved after rendering it already has its tone: it opens as it was
    // saved, without the automatic offsets and tone a second time.
    if (toneAppliedIn(*document)) {
        document->setAutoOffsets(false);
        if (auto* transformation = document->getTransformation())
            transformation->setSourceToned();
    }
    documents_.append(document);
    if (zoomManager_)
        zoomManager_->zoomToFit(true);
    const ZoomData zoom = askZoomData();
    document->setZoomData(zoom);
    emit signalResetOperationSliders();
    emit signalIsImageLoaded(true);
    // The tab bar adds a tab and selects it, which makes the document current before this returns.
    emit signalAddImage(document);
    slotSetPreview(document->isPreview(), false);
    emit signalTransformationCreated(false);
    emit signalEnableSaveAction(false);
    connectTileManager(document);
    if (TileManager* tiles = document->getTileManager()) {
        tiles->slotSetViewMode(zoom.fit);
    }
    slotScreensizeTransformationCreated();
    if (TileManager* tiles = document->getTileManager())
        tiles->slotParametersChanged();
    // An opened file is what is on disk: only an edit step changes it. A picture that has no file
    // (pasted, merged, made in memory) has nothing saved yet.
    if (!QFileInfo(document->getFileName()).isFile()) {
        document->setModified(true);
        document->getHistory().forgetClean();
    }
    emit signalFileNameChanged(document);
    PresetItem reset(0);
    SettingsManager settings(nullptr, false);
    settings.getResetPreset(reset);
    // The stored "Reset" preset is part of how the document opens, not an edit step: the
    // controls send it back (synchronously) and slotOperationChangedSlider keeps it as the
    // document's opening operations.
    opening_ = document;
    emit signalSelectGlobalPresetItem(reset);
    opening_.reset();
}

void ImageContextManager::connectTileManager(const ImageContextPointer& document)
{
    TileManager* tiles = document->getTileManager();
    if (tiles == nullptr)
        return;
    connect(tiles, &TileManager::signalScreensizeImageFinished, this, &ImageContextManager::slotScreensizeImageFinished,
        Qt::QueuedConnection);
    connect(tiles, &TileManager::signalFullsizeImageFinished, this, &ImageContextManager::slotFullsizeImageFinished,
        Qt::QueuedConnection);
    connect(tiles, &TileManager::signalFullsizeTileFinished, this, &ImageContextManager::slotFullsizeTileFinished,
        Qt::QueuedConnection);
    connect(tiles, &TileManager::signalScreensizeImageReadable, this, &ImageContextManager::slotScreensizeImageReadable,
        Qt::QueuedConnection);
}

void ImageContextManager::slotAddImage(HistoricImage* image)
{
    addNewDocument(
        image, tr("Loading image"), [this](const ImageContextPointer& document) { addImageContext(document); });
}

void ImageContextManager::slotAddImage(QSharedPointer<ImageContext> document)
{
    addImageContext(document);
}

void ImageContextManager::slotAddImageAsModified(HistoricImage* image)
{
    addNewDocument(image, tr("Loading image"), [this](const ImageContextPointer& document) {
        // A clipboard picture is an 8-bit picture made for a screen, like an opened JPEG: it opens
        // as it is, without the automatic exposure offset and slope meant for a scene's range.
        document->setAutoOffsets(false);
        document->setModified(true);
        document->getHistory().forgetClean();
        addImageContext(document);
        emit signalFileNameChanged(document);
    });
}

void ImageContextManager::slotAddMergedImage(HistoricImage* image, enumWBType type, QString firstFile)
{
    // The merge's progress goes on under the same words until the picture is shown.
    addNewDocument(image, tr("Merge to HDR..."), [this, type, firstFile](const ImageContextPointer& document) {
        const QFileInfo info(firstFile);
        document->setWBType(type);
        document->setModified(true);
        document->getHistory().forgetClean();
        document->setMerged(true);
        document->setFileName(info.baseName());
        document->setFilePath(info.path());
        addImageContext(document);
    });
}

// --- Closing --------------------------------------------------------------------------------------------------------

ImageContextManager::SaveAnswer ImageContextManager::askSaveQuestion()
{
    CustomMessageBox box(dialogParent_.data());
    box.setWindowTitle(QCoreApplication::applicationName());
    box.setTextFormat(Qt::RichText);
    box.setText(tr("<b> Your changes will be lost if you don't save them. </b>"));
    box.setInformativeText(tr("Would you like to save changes before closing?"));
    box.setStandardButtons(QMessageBox::Save | QMessageBox::Cancel);
    box.button(QMessageBox::Save)->setText(tr("Save"));
    box.button(QMessageBox::Cancel)->setText(tr("Cancel"));
    auto* dontSave = new QPushButton(tr("Don't Save"), &box);
    dontSave->setObjectName(QStringLiteral("dontSaveButton"));
    box.addButton(dontSave, QMessageBox::ResetRole);
    box.setDefaultButton(QMessageBox::Save);
    box.setEscapeButton(QMessageBox::Cancel);
    const int result = box.execCentered(true);
    QAbstractButton* clicked = box.clickedButton();
    if (clicked == dontSave)
        return SAVE_ANSWER_DONT_SAVE;
    if (clicked == box.button(QMessageBox::Save) || (clicked == nullptr && result == QMessageBox::Save))
        return SAVE_ANSWER_SAVE;
    if (clicked == box.button(QMessageBox::Cancel) || (clicked == nullptr && result == QMessageBox::Cancel))
        return SAVE_ANSWER_CANCEL;
    return SAVE_ANSWER_OTHER;
}

void ImageContextManager::showError(const QString& text)
{
    CustomMessageBox::critical(dialogParent_.data(), QCoreApplication::applicationName(), text, QMessageBox::Ok);
}

void ImageContextManager::slotRemoveImage(int index, bool& answer)
{
    const ImageContextPointer document = documentAt(index);
    if (!document)
        return;
    if (!document->isModified() || lettingGo_.contains(document.data())) {
        answer = true;
        removeImageContext(index);
        return;
    }
    switch (askSaveQuestion()) {
    case SAVE_ANSWER_DONT_SAVE:
        answer = true;
        removeImageContext(index);
        break;
    case SAVE_ANSWER_SAVE: {
        const bool saved = saveBeforeClosing(document);
        answer = saved;
        // The document may have been closed meanwhile (a nested event loop); find it again.
        const int position = documents_.indexOf(document);
        if (saved && position >= 0)
            removeImageContext(position);
        break;
    }
    case SAVE_ANSWER_CANCEL:
        answer = false;
        break;
    case SAVE_ANSWER_OTHER:
        break;
    }
}

bool ImageContextManager::saveBeforeClosing(const ImageContextPointer& document)
{
    // The saver reads the processed full-size image: it must be complete and no worker may
    // still be writing it.
    if (!waitUntilRendered(document)) {
        showError(document->isFullsizeFailed()
                ? tr("The image cannot be saved: its full-size image could not be prepared.")
                : tr("The image is still being processed. Please try again when it is ready."));
        return false;
    }
    bool saved = false;
    emit signalSaveFileName(document, saved);
    return saved;
}

bool ImageContextManager::waitUntilRendered(const ImageContextPointer& document)
{
    TileManager* tiles = document->getTileManager();
    if (tiles == nullptr)
        return true;
    const auto ready = [&] { return document->isTransformationCreated() && tiles->allFinished(); };
    QElapsedTimer timer;
    timer.start();
    // A failed preparation never renders the full-size tiles: there is nothing to wait for.
    while (!ready() && !document->isFullsizeFailed() && timer.elapsed() < renderWaitMs_)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    if (!ready())
        return false;
    tiles->slotStopProcessing();
    return true;
}

void ImageContextManager::removeImageContext(int index)
{
    if (index >= 0 && index < documents_.size()) {
        const ImageContextPointer document = documents_.at(index);
        emit signalStopHDRAnimation();
        // Only this document's jobs are cancelled: a process-wide cancel would also silence the
        // errors of jobs of other documents and of later long jobs.
        document->getProgressReporter()->cancel();
        document->waitForTasks();
        if (TileManager* tiles = document->getTileManager())
            tiles->slotStopProcessing();
        documents_.removeAt(index);
    }
    if (documents_.isEmpty())
        emit signalIsImageLoaded(false);
}

void ImageContextManager::slotCanCloseApp(bool& ok)
{
    ok = true;
    // Every question comes before anything closes: a Cancel, or a save that did not happen,
    // leaves every document open (those saved on the way stay open, saved).
    QSet<const ImageContext*> lettingGo;
    const QList<ImageContextPointer> documents = documents_;
    for (const ImageContextPointer& document : documents) {
        const int index = documents_.indexOf(document);
        if (index < 0 || !document->isModified())
            continue;
        // The document asked about is the one on screen.
        setCurrentIndex(index);
        const SaveAnswer answer = askSaveQuestion();
        if (answer == SAVE_ANSWER_DONT_SAVE || (answer == SAVE_ANSWER_SAVE && saveBeforeClosing(document))) {
            lettingGo.insert(document.data());
            continue;
        }
        ok = false;
        return;
    }
    // Then every tab closes without a question, none of them shown on its way out.
    lettingGo_ = lettingGo;
    skipSwitching_ = true;
    while (!documents_.isEmpty()) {
        int tab = 0;
        emit signalGetCurrentTabIndex(tab);
        const int countBefore = documents_.size();
        bool closed = false;
        emit signalRemoveTab(tab, closed);
        if (!closed || documents_.size() == countBefore) {
            // Nothing answered or nothing was removed: a document is still open, so the
            // application may not close (and the loop never spins).
            ok = false;
            break;
        }
    }
    skipSwitching_ = false;
    lettingGo_.clear();
    if (!documents_.isEmpty()) {
        // The tab bar's current tab is the document to show again.
        int tab = 0;
        emit signalGetCurrentTabIndex(tab);
        if (tab != currentIndex_)
            slotSetCurrentImage(tab);
    }
}

void ImageContextManager::slotTabsCountIsEmpty()
{
    clearAll();
}

void ImageContextManager::clearAll()
{
    emit signalImageContextChanged(ImageContextPointer());
    emit signalUpdateScene(static_cast<BitmapImageRgb32*>(nullptr));
    emit signalFileLoaded(false);
    emit signalUpdateHistogram(ImageContextPointer());
    emit signalResetOperationSliders();
    emit signalDarkThresholdFilterOn(false);
    emit signalLightThresholdFilterOn(false);
    emit signalEnableSaveAction(false);
    emit signalClearVisualiser();
    currentIndex_ = -1;
    untitledCounter_ = 0;
    animationPlaying_ = false;
    const QList<ImageContextPointer> documents = std::move(documents_);
    documents_.clear();
    for (const ImageContextPointer& document : documents) {
        document->getProgressReporter()->cancel();
        document->waitForTasks();
        if (TileManager* tiles = document->getTileManager())
            tiles->slotStopProcessing();
    }
    emit signalIsImageLoaded(false);
}

// --- Switching ------------------------------------------------------------------------------------------------------

void ImageContextManager::storeDocument(const ImageContextPointer& document)
{
    document->getProgressReporter()->disconnect();
    if (TileManager* tiles = document->getTileManager())
        tiles->slotStopProcessing();
    // Set up in full before setImageContext(), which hands the job over to the pool thread (it
    // deletes itself there).
    auto* job = new ContextStoreThread;
    job->setImageContext(document);
    storePool_.start(job);
}

void ImageContextManager::slotSetCurrentImage(int index)
{
    if (skipSwitching_)
        return;
    if (index < 0 || index >= documents_.size()) {
        clearAll();
        return;
    }
    emit signalBeforeChangeCurrent(index);
    const ImageContextPointer previous = getCurrentImageContext();
    if (documents_.size() > 1 && previous && index != currentIndex_) {
        bool preview = false;
        emit signalGetImagePreview(preview);
        previous->setPreview(preview);
        storeDocument(previous);
        const ZoomData zoom = askZoomData();
        previous->setZoomData(zoom);
        int selected = 0;
        emit signalGetSelectedPresetItem(37, selected);
        previous->setSelectedPreset(selected);
        if (!zoom.fit && view_ != nullptr)
            previous->setViewPosition(view_->visibleOrigin());
    }
    currentIndex_ = index;
    const ImageContextPointer document = getCurrentImageContext();
    emit signalStopHDRAnimation();
    emit signalResetPipette();
    try {
        document->cancelStore();
        document->restore();
    } catch (const std::exception& e) {
        showError(QString::fromUtf8(e.what()));
    }
    if (TileManager* tiles = document->getTileManager())
        tiles->slotRedisplayImage();
    // A full-size preparation that found the document swapped out is owed: it runs now.
    if (document->takeDeferredPreparation())
        startTaskFor(document, ImageContextTask::PREPARE_FULLSIZE);
    emit signalDarkThresholdFilterOn(document->isDarkClipping());
    emit signalLightThresholdFilterOn(document->isLightClipping());
    applyHistoryState();
    slotSetPreview(document->isPreview(), false);
    emit signalFileLoaded(true);
    emit signalImageContextChanged(document);
    emit signalChangeZoomData(document->getZoomData());
    emit signalDisplayBrightnessChanged(document->getDisplayBrightness());
    if (document->hasTransformation()) {
        emit signalImageContextCreated();
        emit signalEnableHistogramPanel(true);
        emit signalThumbnailUpdate();
    } else {
        emit signalEnableHistogramPanel(false);
    }
    emit signalSelectPresetItem(37, document->getSelectedPreset(), false);
    if (!document->getZoomData().fit && view_ != nullptr)
        view_->moveImage(document->getViewPosition(), true);
}

// --- Jobs -----------------------------------------------------------------------------------------------------------

void ImageContextManager::startTaskFor(const ImageContextPointer& document, int type)
{
    if (!document)
        return;
    auto* task = new ImageContextTask;
    task->setTaskType(static_cast<ImageContextTask::task_type>(type));
    task->setImageContext(document);
    // The answer goes to the document whose job it was, which need not be the current one by then.
    connect(
        task, &ImageContextTask::signalFullsizeTransformationCreated, this,
        [this, job = document.toWeakRef()] { slotFullsizeTransformationCreated(job.toStrongRef()); },
        Qt::QueuedConnection);
    connect(task, &ImageContextTask::signalScreensizeTransformationCreated, this,
        &ImageContextManager::slotScreensizeTransformationCreated, Qt::QueuedConnection);
    connect(task, &ImageContextTask::signalImageContextTaskFinished, this,
        &ImageContextManager::slotImageContextTaskFinished, Qt::QueuedConnection);
    connect(task, &ImageContextTask::signalErrorMessage, this, &ImageContextManager::slotFataleErrorMessage,
        Qt::QueuedConnection);
    document->startTask(task);
}

void ImageContextManager::startTask(int type)
{
    startTaskFor(getCurrentImageContext(), type);
}

void ImageContextManager::slotScreensizeTransformationCreated()
{
    const ImageContextPointer document = getCurrentImageContext();
    emit signalEnableImageContext(true);
    emit signalEnableHistogramPanel(true);
    bool play = false;
    if (document && SettingsManager::getShowHDRPreviewAtStartup())
        play = document->isMerged() || FileTypeList(2, 0).typeIdByContent(document->getFileName()) == 7;
    if (play)
        slotPlayHDRAnimation();
    else
        emit signalThumbnailUpdate();
    startTask(ImageContextTask::PREPARE_FULLSIZE);
}

void ImageContextManager::slotFullsizeTransformationCreated()
{
    slotFullsizeTransformationCreated(getCurrentImageContext());
}

void ImageContextManager::slotFullsizeTransformationCreated(ImageContextPointer document)
{
    // A document not on screen renders its tiles when it is shown again (its redisplay renders
    // what it owes); the view and the controls belong to the current one.
    if (!document || document != getCurrentImageContext())
        return;
    // The full-size tiles waited for the preparation: render them now with the parameters the
    // transformation already holds. Asking the controls to send their operations again would
    // record an edit step the user never made. Saving waits for the rendered image
    // (slotFullsizeImageFinished), not for the preparation alone.
    if (document->isTransformationCreated() && document->getTileManager() != nullptr)
        document->getTileManager()->slotParametersChanged();
    emit signalTransformationCreated(true);
    emit signalEnableImageContext(true);
}

bool ImageContextManager::hasUnsavedWork(const ImageContextPointer& document) const
{
    if (!document->isModified())
        return false;
    if (document->isMerged() || document->getHistory().undoSize() > 0 || document->getHistory().redoSize() > 0)
        return true;
    // An opened file without edit steps is still on disk as it was; a pasted image is not.
    return !QFileInfo(document->getFileName()).isFile();
}

void ImageContextManager::slotFataleErrorMessage(ImageContextPointer document, QString text)
{
    showError(text);
    const int index = document ? documents_.indexOf(document) : currentIndex_;
    const ImageContextPointer failed = documentAt(index);
    if (!failed)
        return; // closed meanwhile
    if (index == currentIndex_)
        emit signalTransformationCreated(true);
    // A document without work to lose closes without the question; one with edits, or a pasted or
    // merged image, is closed through the usual question so nothing goes silently.
    if (!hasUnsavedWork(failed))
        failed->setModified(false);
    bool closed = false;
    emit signalRemoveTab(index, closed);
}

// --- Edit steps -----------------------------------------------------------------------------------------------------

void ImageContextManager::applyOperations(const OperationsList& operations)
{
    const qel::_config_params merged = mergeParameters(operations);
    const ImageContextPointer document = getCurrentImageContext();
    if (!document)
        return;
    if (auto* transformation = document->getTransformation()) {
        try {
            transformation->setParameters(merged);
        } catch (const std::exception& e) {
            showError(QString::fromUtf8(e.what()));
            return;
        }
    }
    if (TileManager* tiles = document->getTileManager())
        tiles->slotParametersChanged();
    emit signalEnableImageContext(true);
    emit signalEnableSaveAction(false);
}

void ImageContextManager::setupControls(const OperationsList& operations)
{
    emit signalSetupPreset(mergeParameters(operations));
}

void ImageContextManager::applyHistoryState()
{
    const ImageContextPointer document = getCurrentImageContext();
    if (!document)
        return;
    const OperationsList* newest = document->getHistory().lastUndo();
    if (newest == nullptr) {
        // The transformation is in its opening state already (nothing else leaves the history
        // empty): only the controls follow.
        showOpeningControls(*document);
        return;
    }
    const OperationsList state = *newest;
    applyOperations(state);
    setupControls(state);
}

void ImageContextManager::showOpeningControls(const ImageContext& document)
{
    emit signalResetOperationSliders();
    if (!document.openingOperations().isEmpty())
        setupControls(document.openingOperations());
}

void ImageContextManager::slotOperationChangedSlider(OperationsList operations)
{
    updateVisibleArea();
    applyOperations(operations);
    const ImageContextPointer document = getCurrentImageContext();
    if (!document)
        return;
    if (document == opening_) {
        document->setOpeningOperations(operations);
        return;
    }
    auto step = std::make_unique<OperationsList>();
    for (const OperationLib& operation : std::as_const(operations))
        step->append(OperationLib(operation));
    document->getHistory().clearRedo();
    document->getHistory().append(std::move(step));
    markEdited(document);
}

void ImageContextManager::markEdited(const ImageContextPointer& document)
{
    // Only an edit step changes the document: the renders of a document brought back from its
    // swap files, or of the same step applied again on switching to it, do not. Undoing or redoing
    // back to the state on disk unmarks it.
    document->setModified(!document->getHistory().isClean());
    emit signalFileNameChanged(document);
}

void ImageContextManager::slotUndoClicked()
{
    const ImageContextPointer document = getCurrentImageContext();
    if (!document || !document->getHistory().canUndo())
        return;
    document->getHistory().undoStep();
    if (document->getHistory().lastUndo() == nullptr) {
        // Back at the picture as it opened: its opening operations, or with none the
        // transformation's opening state (an empty set: the automatic tone and offsets as they
        // were), rendered again into every tile. Copies of the source would show it untoned.
        applyOperations(document->openingOperations());
        showOpeningControls(*document);
    } else {
        applyHistoryState();
    }
    markEdited(document);
}

void ImageContextManager::slotRedoClicked()
{
    const ImageContextPointer document = getCurrentImageContext();
    if (!document || document->getHistory().redoSize() == 0)
        return;
    document->getHistory().append(document->getHistory().takeRedo());
    if (const OperationsList* newest = document->getHistory().lastUndo()) {
        const OperationsList state = *newest;
        applyOperations(state);
        setupControls(state);
    }
    markEdited(document);
}

void ImageContextManager::slotHasUndoRedo(bool& undo, bool& redo)
{
    const ImageContextPointer document = getCurrentImageContext();
    if (!document)
        return;
    undo = document->getHistory().canUndo();
    redo = document->getHistory().redoSize() > 0;
}

// --- Display --------------------------------------------------------------------------------------------------------

void ImageContextManager::slotSetPreview(bool preview, bool quiet)
{
    const ImageContextPointer document = getCurrentImageContext();
    if (!document)
        return;
    document->setPreview(preview);
    emit signalSetImagePreview(preview);
    const ZoomData zoom = askZoomData();
    const int kind = zoom.fit ? IMAGE_SCREEN_SIZE : IMAGE_FULL_SIZE;
    const CurrentImageExPointer source = document->getSourceImage();
    QSize size = fullSizeOf(source);
    const CurrentImageExPointer processed = document->getProcessedImage();
    const CurrentImageExPointer chosen = (processed && preview && holds(processed, kind)) ? processed : source;
    if (!quiet)
        updateNavigator();
    if (zoom.fit) {
        if (holds(chosen, IMAGE_FULL_SIZE))
            size = fullSizeOf(chosen);
        if (view_ != nullptr)
            view_->setImage(bitmapOf(chosen, IMAGE_SCREEN_SIZE), size.width(), size.height());
    } else {
        emit signalUpdateScene(bitmapOf(chosen, IMAGE_FULL_SIZE));
    }
    if (!quiet && chosen)
        updateHistogram(chosen->get_image(IMAGE_SCREEN_SIZE));
}

void ImageContextManager::displayImage(int kind, bool preview)
{
    const ImageContextPointer document = getCurrentImageContext();
    if (!document || document->isPreview() != preview)
        return;
    const CurrentImageExPointer set = preview ? document->getProcessedImage() : document->getSourceImage();
    if (!set)
        return;
    const QSize size = fullSizeOf(set);
    if (kind == IMAGE_SCREEN_SIZE) {
        if (holds(set, IMAGE_SCREEN_SIZE)) {
            BitmapImageRgb32* bitmap = bitmapOf(set, IMAGE_SCREEN_SIZE);
            // The histogram is counted while the picture goes to the view and the navigator.
            updateHistogram(set->get_image(IMAGE_SCREEN_SIZE), [&] {
                if (askZoomData().fit && !animationPlaying_ && view_ != nullptr)
                    view_->setImage(bitmap, size.width(), size.height());
                emit signalUpdateNavigator(bitmap, size);
            });
        }
        emit signalEnableImageContext(true);
    } else if (kind == IMAGE_FULL_SIZE) {
        if (askZoomData().fit) {
            if (holds(set, IMAGE_FULL_SIZE))
                emit signalUpdateSceneParams();
        } else if (holds(set, IMAGE_FULL_SIZE)) {
            emit signalUpdateScene(bitmapOf(set, IMAGE_FULL_SIZE));
            emit signalUpdateSceneParams();
        }
        emit signalEnableImageContext(true);
    }
}

void ImageContextManager::slotScreensizeImageFinished()
{
    // A result of a document that is no longer current (queued before the switch) is dropped.
    if (auto* tiles = qobject_cast<TileManager*>(sender())) {
        const ImageContextPointer document = getCurrentImageContext();
        if (!document || document->getTileManager() != tiles)
            return;
    }
    displayImage(IMAGE_SCREEN_SIZE, true);
}

void ImageContextManager::slotFullsizeImageFinished()
{
    const ImageContextPointer document = getCurrentImageContext();
    if (!document)
        return;
    TileManager* tiles = document->getTileManager();
    if (auto* from = qobject_cast<TileManager*>(sender()); from != nullptr && from != tiles)
        return;
    // Only the full-size image of the latest parameters, rendered by a prepared transformation,
    // can be saved.
    if (tiles != nullptr && tiles->allFinished() && document->isTransformationCreated())
        emit signalEnableSaveAction(true);
}

void ImageContextManager::slotFullsizeTileFinished(QRect rect)
{
    const ImageContextPointer document = getCurrentImageContext();
    if (!document)
        return;
    if (auto* from = qobject_cast<TileManager*>(sender()); from != nullptr && from != document->getTileManager())
        return;
    const CurrentImageExPointer processed = document->getProcessedImage();
    if (!holds(processed, IMAGE_FULL_SIZE))
        return;
    if (askZoomData().fit || animationPlaying_ || !document->isPreview())
        return;
    emit signalUpdateScene(bitmapOf(processed, IMAGE_FULL_SIZE), rect);
}

void ImageContextManager::slotImageContextTaskFinished(ImageContextPointer document, int kind, bool ok)
{
    if (ok && document && document == getCurrentImageContext())
        displayImage(kind, false);
    emit signalEnableImageContext(true);
}

void ImageContextManager::refreshDisplay()
{
    const ImageContextPointer document = getCurrentImageContext();
    if (!document)
        return;
    startTask(ImageContextTask::REFRESH_SOURCE);
    updateVisibleArea();
    if (TileManager* tiles = document->getTileManager())
        tiles->slotRedisplayImage();
}

void ImageContextManager::updateNavigator()
{
    const ImageContextPointer document = getCurrentImageContext();
    if (!document)
        return;
    CurrentImageExPointer set = document->getSourceImage();
    if (document->isPreview()) {
        const CurrentImageExPointer processed = document->getProcessedImage();
        if (holds(processed, IMAGE_SCREEN_SIZE))
            set = processed;
    }
    const HistoricImagePointer image = set ? set->get_image(IMAGE_SCREEN_SIZE) : HistoricImagePointer();
    if (!image)
        return;
    // A store parks the images only while it holds the gate exclusively.
    std::shared_lock gate(document->imagesGate());
    if (image->get_state() == HistoricImage::STATE_IN_MEMORY)
        emit signalUpdateNavigator(HistoricImage::get_rgb_image(image.data()), fullSizeOf(set));
}

void ImageContextManager::updateHistogram(const HistoricImagePointer& image, const std::function<void()>& alongside)
{
    const ImageContextPointer document = getCurrentImageContext();
    if (!document || !image) {
        if (alongside)
            alongside();
        return;
    }
    HistogramModel* model = document->getHistogramModel();
    const bool preview = document->isPreview();
    // A toned picture is counted beside the source it was toned from: what is black there stays out.
    const CurrentImageExPointer sourceSet = document->getSourceImage();
    const HistoricImagePointer source = sourceSet ? sourceSet->get_image(IMAGE_SCREEN_SIZE) : HistoricImagePointer();
    bool built = false;
    HistogramModel::Built histogram;
    std::string failure;
    // Builds without touching the model, a widget or anything else of Qt's, so it may run on a
    // worker.
    const auto build = [&] {
        std::shared_lock gate(document->imagesGate());
        if (image->get_state() != HistoricImage::STATE_IN_MEMORY)
            return;
        if (model != nullptr && (preview || model->sourceOutdated(image.data()))) {
            try {
                const bool untoned = source && source != image && source->get_state() == HistoricImage::STATE_IN_MEMORY;
                histogram = model->prepare(image.data(), untoned ? source.data() : nullptr);
            } catch (const std::exception& e) {
                // No histogram (no panel gave a width, or too little memory) is no reason to stop
                // showing the image.
                failure = e.what();
                return;
            }
        }
        built = true;
    };
    // The tile workers render the processed screen-size image in place: it is read only while none
    // of them is at it. One that is gets no wait; the histogram follows when it is done.
    TileManager* tiles = document->getTileManager();
    const CurrentImageExPointer processed = document->getProcessedImage();
    const bool rendered = tiles != nullptr && processed && processed->get_image(IMAGE_SCREEN_SIZE) == image;
    bool turnedAway = false;
    const auto read = [&] {
        if (rendered)
            turnedAway = !tiles->tryReadScreenImage(build);
        else
            build();
    };
    if (alongside)
        runAlongside(read, alongside);
    else
        read();
    if (!failure.empty())
        qWarning() << "ImageContextManager::updateHistogram:" << failure.c_str();
    if (turnedAway) {
        histogramOwed_ = document;
        return;
    }
    histogramOwed_.clear();
    if (!built)
        return;
    if (model != nullptr) {
        if (preview)
            model->setProcessedHistogram(std::move(histogram));
        else
            model->setSourceHistogram(std::move(histogram));
    }
    emit signalUpdateHistogram(document);
}

void ImageContextManager::slotScreensizeImageReadable()
{
    const ImageContextPointer owed = histogramOwed_.toStrongRef();
    const ImageContextPointer document = getCurrentImageContext();
    if (!owed || owed != document) {
        histogramOwed_.clear();
        return;
    }
    if (auto* from = qobject_cast<TileManager*>(sender()); from != nullptr && from != document->getTileManager())
        return;
    const CurrentImageExPointer set = document->getDisplayedImage();
    if (set)
        updateHistogram(set->get_image(IMAGE_SCREEN_SIZE));
}

void ImageContextManager::updateVisibleArea()
{
    if (view_ == nullptr)
        return;
    const QPoint origin = view_->visibleOrigin();
    const QSize size = view_->visibleSize();
    const ImageContextPointer document = getCurrentImageContext();
    if (!document)
        return;
    if (TileManager* tiles = document->getTileManager())
        tiles->slotSetVisibleArea(QRect(origin, QPoint(origin.x() + size.width() - 1, origin.y() + size.height() - 1)));
}

void ImageContextManager::slotVisibleAreaChanged(QPoint, int, int)
{
    updateVisibleArea();
}

void ImageContextManager::slotChangedZoomToFit(bool fit)
{
    zoomTimer_.stop();
    zoomTimer_.start(100);
    const ImageContextPointer document = getCurrentImageContext();
    if (document && document->getTileManager())
        document->getTileManager()->slotSetViewMode(fit);
}

void ImageContextManager::slotZoomTimerTimeout()
{
    zoomTimer_.stop();
    const ImageContextPointer document = getCurrentImageContext();
    if (document)
        slotSetPreview(document->isPreview(), true);
}

void ImageContextManager::slotDarkThresholdFilterOn(bool on)
{
    const ImageContextPointer document = getCurrentImageContext();
    if (!document)
        return;
    document->setDarkClipping(on);
    refreshDisplay();
}

void ImageContextManager::slotLightThresholdFilterOn(bool on)
{
    const ImageContextPointer document = getCurrentImageContext();
    if (!document)
        return;
    document->setLightClipping(on);
    refreshDisplay();
}

void ImageContextManager::slotShowClipping()
{
    const ImageContextPointer document = getCurrentImageContext();
    if (!document)
        return;
    const bool on = !(document->isDarkClipping() || document->isLightClipping());
    document->setDarkClipping(on);
    emit signalDarkThresholdFilterOn(on);
    document->setLightClipping(on);
    emit signalLightThresholdFilterOn(on);
    refreshDisplay();
}

void ImageContextManager::loadMonitorProfile()
{
    if (NVTCoreLib* core = NVTCoreLib::instance()) {
        if (ImageConverter* converter = core->imageConverter())
            converter->setProfile(ImageConverter::getProfilePath());
    }
}

void ImageContextManager::slotColorSpaceChanged()
{
    loadMonitorProfile();
    if (getCurrentImageContext())
        refreshDisplay();
}

void ImageContextManager::slotColorspaceChanged()
{
    loadMonitorProfile();
    const ImageContextPointer document = getCurrentImageContext();
    if (!document)
        return;
    // The tile workers write the processed images' display pixels: none may run while the
    // displayed image is made again, and every tile is converted through the new profile after.
    TileManager* tiles = document->getTileManager();
    if (tiles != nullptr)
        tiles->slotStopProcessing();
    const CurrentImageExPointer set = document->getDisplayedImage();
    if (const HistoricImagePointer full = set ? set->get_image(IMAGE_FULL_SIZE) : HistoricImagePointer()) {
        updateImagesTask task;
        task.setImage(full);
        ProgressReporterDlg progress(dialogParent_.data(), tr("Updating image"));
        progress.set_task(&task);
        progress.setLabelText(tr("Updating image"));
        progress.show(true, false);
    }
    if (tiles != nullptr)
        tiles->slotRedisplayImage();
    slotUpdateImage(document);
}

void ImageContextManager::slotUpdateImage(QSharedPointer<ImageContext> document)
{
    if (!document)
        return;
    slotSetPreview(document->isPreview(), false);
    emit signalUpdateHistogram(document);
}

// --- Animation and queries ------------------------------------------------------------------------------------------

void ImageContextManager::slotPlayHDRAnimation()
{
    const ImageContextPointer document = getCurrentImageContext();
    if (!document)
        return;
    const HistogramModel* model = document->getHistogramModel();
    if (!document->isMerged() && model != nullptr && model->isZeroEvOutOfRange())
        return;
    emit signalEnablePreview(false);
    animationPlaying_ = true;
    const CurrentImageExPointer source = document->getSourceImage();
    emit signalPlayHDRAnimation(source->get_image(IMAGE_SCREEN_SIZE), fullSizeOf(source));
}

void ImageContextManager::slotPlayHDRAnimationComplete()
{
    const ImageContextPointer document = getCurrentImageContext();
    if (!document)
        return;
    animationPlaying_ = false;
    slotSetPreview(document->isPreview(), false);
    emit signalUpdateHistogram(document);
    emit signalThumbnailUpdate();
    emit signalEnablePreview(true);
}

void ImageContextManager::slotGetAnimationLimits(float& low, float& high)
{
    const ImageContextPointer document = getCurrentImageContext();
    if (!document)
        return;
    if (auto* transformation = document->getTransformation())
        transformation->getAnimationLimits(low, high);
}

void ImageContextManager::slotGetImage(CurrentImageExPointer& set)
{
    const ImageContextPointer document = getCurrentImageContext();
    set = document ? document->getSourceImage() : CurrentImageExPointer();
}

void ImageContextManager::slotGetImageContext(QSharedPointer<ImageContext>& document)
{
    document = getCurrentImageContext();
}

void ImageContextManager::slotGetSourceImage(enumImageType kind, qel::image::_internal_image** image)
{
    const ImageContextPointer document = getCurrentImageContext();
    if (!document || image == nullptr)
        return;
    const CurrentImageExPointer source = document->getSourceImage();
    *image = HistoricImage::get_image(source->get_image(kind).data());
}
