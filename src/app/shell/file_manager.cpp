/*
 * Opens image files as documents, saves documents to disk, and keeps the recent list and each
 * document's save options. Each way of opening ends in openFile, where a loader task runs under a
 * progress dialog, its result becomes an ImageContext and signalImageLoaded hands that on. Saving
 * ends in writeDocument, which brings the images into memory, waits for the tile workers, tags the
 * picture and runs the save task; markSaved follows on success. Several questions go out as
 * signals with a reference argument for a receiver to fill. While handOff_ is set, opening
 * failures go to the argument manager instead of a message box.
 */
#include "shell/file_manager.h"

#include "base/argument_manager.h"
#include "base/custom_message_box.h"
#include "base/input_file.h"
#include "base/last_file_type.h"
#include "base/progress_dialogs.h"
#include "base/progress_reporter.h"
#include "browser/ferlix_helper.h"
#include "browser/open_image_browser.h"
#include "display/current_image_ex.h"
#include "documents/image_context_manager.h"
#include "documents/image_loader_task.h"
#include "documents/image_save_task.h"
#include "documents/open_failure.h"
#include "documents/operation_task.h"
#include "documents/tile_manager.h"
#include "mergeflow/merge_sources.h"
#include "preferences/file_type.h"
#include "preferences/settings_manager.h"
#include "shell/recent_files.h"
#include "shell/save_as_dialog.h"

#include "image/internal_image.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/meta/tone_applied.h"
#include "runtime/task_controller.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaMethod>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>

#include <cfloat>
#include <cmath>
#include <exception>
#include <memory>
#include <new>
#include <utility>

namespace {

// The file type preselected for opening while the settings hold no earlier choice.
constexpr int k_all_supported_types = 10;
// Stands in when no tile edge provider is set or the provider answers zero or less.
constexpr int k_default_tile_edge = 256;

// The screen-size and navigator copies of a manually balanced image, made off the GUI thread.
class ReductionTask : public ProgressTask {
public:
    explicit ReductionTask(std::unique_ptr<qel::image::_internal_image> image)
        : image_(std::move(image))
    {
    }

    void run() override
    {
        // The run moves image_ out, so a task object serves for one run. The full-size image has
        // to come first because the two smaller copies are made from it.
        setErrorMessage(QString());
        try {
            full_ = HistoricImage::adopt(std::move(image_), next_task(), 0);
            screen_ = full_->create_screen_image();
            navigator_ = full_->create_navigator_image();
        } catch (const std::bad_alloc&) {
            // bad_alloc is caught ahead of std::exception, its base class; in the other order the
            // user would get the library's what() text instead of this explanation.
            setErrorMessage(QCoreApplication::translate("FileManager",
                "The application has run out of available memory (RAM) and couldn't complete the operation"));
        } catch (const std::exception& error) {
            setErrorMessage(QString::fromUtf8(error.what()));
        }
    }

    std::unique_ptr<qel::image::_internal_image> image_;
    std::unique_ptr<HistoricImage> full_;
    std::unique_ptr<HistoricImage> screen_;
    std::unique_ptr<HistoricImage> navigator_;
};

// Makes a new document's material from its three states under the progress dialog.
class PrepareTask : public ProgressTask {
public:
    PrepareTask(CurrentImageEx* source, QThread* home)
        : source_(source)
        , home_(home)
    {
    }

    // The pointer is given up before prepare receives it, so the destructor deletes the images
    // only when the task never ran.
    void run() override { material_ = ImageContext::prepare(std::exchange(source_, nullptr), home_); }

    ~PrepareTask() override { delete source_; }

    CurrentImageEx* source_;
    QThread* home_;
    ImageContext::Material material_;
};

QString applicationName()
{
    return QCoreApplication::applicationName();
}

} // namespace

FileManager::FileManager(QWidget* parent)
    : QObject(parent)
    , parentWindow_(parent)
    , recentFiles_(new RecentFilesImages(this))
{
    // The dialogs and the program start are function members, so a caller can replace them without
    // touching the open and save code. An empty path stands for a closed or cancelled dialog, and
    // slotFileOpen then opens nothing.
    browseForFile = [](OpenImageBrowser& browser) {
        return browser.exec() == QDialog::Accepted ? browser.getCurrentFilePath() : QString();
    };
    askOpenFileName = [](FerlixHelper& helper, QString& path) { return helper.getOpenFileName(path); };
    askSaveFileName = [](QWidget* owner, const QString& caption, const QString& proposal, const QString& filters,
                          QString* selectedFilter) {
        // The offered name carries the chosen type's ending, and a name typed without one gets it.
        return SaveAsDialog::getSaveFileName(owner, caption, proposal, filters, selectedFilter);
    };
    runProgram
        = [](const QString& program, const QStringList& arguments) { return QProcess::execute(program, arguments); };
}

FileManager::~FileManager() = default;

void FileManager::setImageContextManager(ImageContextManager* manager)
{
    documents_ = manager;
}

QWidget* FileManager::dialogParent() const
{
    return dialogParent_ ? dialogParent_.data() : parentWindow_;
}

// Runs the task behind a modal-style progress dialog that lives only for this call. Callers read
// the task's error, cancel state and results straight afterwards, so the task has to outlive the
// call and be finished when it returns.
void FileManager::runUnderProgress(ProgressTask& task, const QString& label, bool determinate, bool cancellable)
{
    ProgressReporterDlg dialog(dialogParent(), label);
    dialog.set_task(&task);
    dialog.setLabelText(label);
    dialog.show(determinate, cancellable);
}

// ---- Opening
// ---------------------------------------------------------------------------------------------------------

void FileManager::slotFileOpen()
{
    slotFileOpen(false);
}

// Offers two routes to openFile: the image browser, which opens with the default white balance,
// or, with the special key, the plain file dialog, which also supplies the white balance type. The
// last file type is loaded from the settings before either dialog and written back after it, so
// both routes share the remembered choice.
void FileManager::slotFileOpen(bool isSpecialKeyPressed)
{
    QSettings settings;
    setLastFileType(settings.value(QString::fromLatin1(k_last_file_type_key), k_all_supported_types).toInt());
    dialogOpen_ = true;
    {
        // Built on both routes: its remembered folder is where the plain dialog starts too.
        OpenImageBrowser browser(QStringLiteral("FileOpen"), parentWindow_);
        if (isSpecialKeyPressed) {
            FerlixHelper helper(parentWindow_);
            helper.setStartFolder(browser.getLastOpenDir());
            QString path;
            if (askOpenFileName(helper, path) && !path.isEmpty()) {
                openFile(path, static_cast<enumWBType>(helper.getWbType()));
                // The plain dialog's folder is stored through the browser object, so the next open
                // starts there on either route: /p/a.dng leaves /p.
                browser.setLastOpenDir(QFileInfo(path).absolutePath());
            }
        } else {
            browser.init();
            browser.setBrowserMode(OpenImageBrowser::kOpen);
            const QString path = browseForFile(browser);
            if (!path.isEmpty())
                openFile(path, WB_DEFAULT);
        }
    }
    // The flag is cleared only after the browser object is gone, so slotIsDialogOpen also answers
    // true while the chosen file is loading.
    dialogOpen_ = false;
    settings.setValue(QString::fromLatin1(k_last_file_type_key), lastFileType());
}

// Opens a file by name with the as-shot white balance. A name that no longer leads to a file is
// reported, taken off the recent list and the shortened list published, so the menu does not keep
// offering it.
void FileManager::slotFileOpen(const QString& fileName)
{
    if (fileNameTaken(fileName)) {
        openFile(fileName, WB_AS_SHOT);
        return;
    }
    CustomMessageBox::information(dialogParent(), applicationName(), tr("File does not exist: %1").arg(fileName));
    recentFiles_->removeFile(fileName);
    emit signalNewRecentFilesList(recentFiles_->storedList());
}

void FileManager::slotOpenRecentFile()
{
    // The path travels in the action's data. Called directly, without a sending action, the slot
    // finds no sender and does nothing.
    if (auto* action = qobject_cast<QAction*>(sender()))
        slotFileOpen(action->data().toString());
}

void FileManager::slotCreateRecentMenu(QMenu* menu)
{
    recentFiles_->addToMenu(menu);
}

void FileManager::slotIsDialogOpen(bool& shown)
{
    shown = dialogOpen_;
}

// Turns a path into a document in stages: load, optionally balance by hand, build the material,
// create the context, announce it. A cancelled stage returns quietly, while a failed one reports
// and returns, so signalImageLoaded goes out only for a complete document.
void FileManager::openFile(const QString& path, enumWBType type)
{
    if (documents_) {
        // A file that is already open is brought to the front instead of being loaded twice; the
        // requested white balance type has no effect then.
        const int index = documents_->indexOfFile(path);
        if (index >= 0) {
            documents_->setCurrentIndex(index);
            return;
        }
    }

    ImageLoaderTask loader(path);
    loader.setWBType(type);
    // Except for the manual white balance, which comes between loading and the document, the
    // whole new document is made under the progress dialog.
    if (type != WB_MANUAL)
        loader.setPrepareDocument(thread());
    runUnderProgress(loader, tr("Loading image"), true, true);
    // Cancelling is checked before errors, so a load the user stopped ends without a message.
    if (loader.is_cancelled())
        return;
    if (loader.hasError()) {
        openFailed(path, loader.failureReason(), loader.getErrorMessage());
        return;
    }

    ImageContext::Material material;
    if (type == WB_MANUAL) {
        std::unique_ptr<HistoricImage> full;
        std::unique_ptr<HistoricImage> screen;
        std::unique_ptr<HistoricImage> navigator;
        // Only the manual route takes the raw image. A null result selects the images the loader
        // has already made, and otherwise the raw data goes through the white balance dialog and
        // ReductionTask.
        std::unique_ptr<qel::image::_generic_image> raw = loader.takeRawImage();
        if (raw == nullptr) {
            // Not a camera RAW file: there is nothing to balance, the file opens as it is.
            full = loader.takeFullImage();
            screen = loader.takeScreenImage();
            navigator = loader.takeNavigatorImage();
        } else {
            std::unique_ptr<qel::image::_internal_image> balanced
                = runManualWhiteBalance(parentWindow_, std::move(raw), whiteBalanceRunners);
            if (balanced == nullptr)
                return; // closed without OK, cancelled, or failed and already reported
            ReductionTask reduce(std::move(balanced));
            runUnderProgress(reduce, tr("Loading image"), false, false);
            if (reduce.hasError()) {
                showMessage(QMessageBox::Critical, tr("Error"), reduce.getErrorMessage());
                return;
            }
            full = std::move(reduce.full_);
            screen = std::move(reduce.screen_);
            navigator = std::move(reduce.navigator_);
        }
        // Both branches above meet here, and the document needs the three sizes together, so one
        // missing image stops the opening.
        if (full == nullptr || screen == nullptr || navigator == nullptr) {
            showMessage(QMessageBox::Critical, tr("Error"), tr("The image could not be loaded."));
            return;
        }
        // Each release() passes ownership to the set, and the set itself then belongs to
        // PrepareTask, so nothing here deletes them.
        auto* set = new CurrentImageEx;
        set->set_image(IMAGE_FULL_SIZE, full.release());
        set->set_image(IMAGE_SCREEN_SIZE, screen.release());
        set->set_image(IMAGE_NAVIGATOR, navigator.release());
        PrepareTask prepare(set, thread());
        runUnderProgress(prepare, tr("Loading image"), false, false);
        material = std::move(prepare.material_);
    } else {
        material = loader.takeMaterial();
    }
    // Catches loads that ended with neither a cancel nor an error but brought no source image;
    // creating the context needs one.
    if (!material.source) {
        openFailed(path, tr("the image could not be loaded"), tr("The image could not be loaded."));
        return;
    }

    int histogramWidth = 0;
    // The answer is read as soon as the signal returns, so the receiver must be connected
    // directly. With no receiver the width stays 0.
    emit signalGetHistogramWidth(histogramWidth);
    // A provider answering 512 gives tiles of 512, while an answer of 0 or no provider gives 256.
    const int tileEdge = tileEdge_ ? tileEdge_() : k_default_tile_edge;
    ImageContextPointer context
        = ImageContext::create(std::move(material), tileEdge > 0 ? tileEdge : k_default_tile_edge);
    // A context can exist and still carry an error. It is then dropped before being announced, and
    // the text goes to the hand-off report or to a box.
    if (!context->getErrorMessage().isEmpty()) {
        if (handOff_ && argumentManager_ != nullptr)
            argumentManager_->passOver(path, context->getErrorMessage());
        else
            CustomMessageBox::critical(dialogParent(), applicationName(), context->getErrorMessage(), QMessageBox::Ok);
        return;
    }
    // The histogram model, name and white balance type are set before the signal, so receivers of
    // signalImageLoaded meet a document that already has them.
    context->createHistogramModel(histogramWidth);
    context->setFileName(path);
    context->setWBType(type);
    emit signalImageLoaded(context);
    if (pluginMode_) {
        // The host's picture is to be handed back: it can be saved before any edit.
        context->setModified(true);
        context->getHistory().forgetClean();
        emit signalFileNameChanged(context);
    }
    emit signalFileLoaded(true);
    addRecentFile(path);
}

// Opens the files left on the command line and answers whether there were any, not whether one
// opened. In plug-in mode with files a, b and c, where a fails to load and b opens, a is passed
// over with its failure and c with its difference from b.
bool FileManager::handleArguments(bool /*flag*/)
{
    if (argumentManager_ == nullptr || argumentManager_->fileCount() == 0)
        return false;
    // Several pictures are left when the merge could not take them together (another kind or size,
    // or a single one left of those it could read). The standalone program opens each; the plug-in
    // program edits one picture for its host, the first that opens, and names the others with what
    // differs from it.
    dialogOpen_ = true;
    // From here until the loop ends openFile collects its failures in the argument manager, which
    // is also how the loop below notices them.
    handOff_ = true;
    QString opened;
    // The loop walks a copy of the list, so it does not depend on what passOver does to the
    // manager's own list.
    for (const QString& path : QStringList(argumentManager_->files())) {
        if (pluginMode_ && !opened.isEmpty()) {
            const QString reason = mergeMismatchReason(readMergeSource(path), { readMergeSource(opened) });
            argumentManager_->passOver(path,
                reason.isEmpty()
                    ? tr("one picture is edited at a time, and %1 was opened").arg(QFileInfo(opened).fileName())
                    : reason,
                true);
            continue;
        }
        // openFile returns nothing, so its outcome is worked out from its traces: a longer
        // passed-over list means failure, and a document found under the path means success.
        // Neither one means the user cancelled, which ends the whole hand-off.
        const qsizetype passedOver = argumentManager_->passedOver().size();
        openFile(path, WB_DEFAULT);
        const bool failed = argumentManager_->passedOver().size() != passedOver;
        if (!failed && (documents_ == nullptr || documents_->indexOfFile(path) >= 0))
            opened = path;
        else if (!failed)
            break; // the user cancelled the loading
    }
    handOff_ = false;
    dialogOpen_ = false;
    return true;
}

// Goes through two lists: names already judged unusable, then files with a usable name that still
// cannot be read. For the first, a reading problem takes precedence over the remark about the
// name's ending; for the second, files without a problem stay as they are.
void FileManager::passOverWhatCannotBeOpened(ArgumentManager& arguments)
{
    for (const QString& path : arguments.unusableFiles()) {
        const QString reason = unreadableReason(path);
        arguments.passOver(
            path, reason.isEmpty() ? tr("its name does not end like a file type this program opens") : reason);
    }
    for (const QString& path : QStringList(arguments.files())) {
        if (const QString reason = unreadableReason(path); !reason.isEmpty())
            arguments.passOver(path, reason);
    }
}

// Takes two wordings of one failure: reason is the short form for the joint report, text the full
// sentence for a box of its own.
void FileManager::openFailed(const QString& path, const QString& reason, const QString& text)
{
    // The hand-off's failures are told together once every handler has run (the plug-in program
    // answers its host before that).
    if (handOff_ && argumentManager_ != nullptr)
        argumentManager_->passOver(path, reason);
    else
        showMessage(QMessageBox::Critical, tr("Error"), text);
}

void FileManager::publishRecentFiles()
{
    emit signalNewRecentFilesList(recentFiles_->storedList());
}

// The plug-in program leaves the recent list alone, as its pictures come from the host.
void FileManager::addRecentFile(const QString& path)
{
    if (pluginMode_)
        return;
    recentFiles_->addFile(path);
    emit signalNewRecentFilesList(recentFiles_->storedList());
}

void FileManager::showMessage(QMessageBox::Icon icon, const QString& title, const QString& text)
{
    // Once the shared progress reporter is cancelled no box appears, so callers still have to
    // signal failure through their return value.
    if (ProgressReporter::instance()->is_cancelled())
        return;
    CustomMessageBox box(icon, title, text, QMessageBox::NoButton, dialogParent(), CustomMessageBox::k_flags);
    box.execCentered(true);
}

// Asks for the current document by signal; with no receiver, or no document open, the pointer
// stays null, which the save methods answer with false.
ImageContextPointer FileManager::currentImageContext()
{
    ImageContextPointer context;
    emit signalGetImageContext(context);
    return context;
}

// ---- Saving
// ----------------------------------------------------------------------------------------------------------

FileManager::SaveState& FileManager::stateOf(const ImageContextPointer& document)
{
    const ImageContext* key = document.data();
    if (!saveStates_.contains(key)) {
        // The entry goes with its document, so a later document at the same address starts afresh.
        connect(document.data(), &QObject::destroyed, this, [this, key] { saveStates_.remove(key); });
    }
    return saveStates_[key];
}

qel::_config_params FileManager::saveOptionsOf(const ImageContextPointer& document) const
{
    // Looks up without inserting, so asking about a document that has no state leaves the table
    // unchanged and yields default options.
    const auto found = saveStates_.constFind(document.data());
    return found == saveStates_.constEnd() ? qel::_config_params() : found->options;
}

bool FileManager::hasSaveTarget(const ImageContextPointer& document) const
{
    const auto found = saveStates_.constFind(document.data());
    return found != saveStates_.constEnd() && found->hasTarget;
}

bool FileManager::slotSave()
{
    return save(currentImageContext());
}

bool FileManager::slotSaveAs()
{
    return saveAs(currentImageContext());
}

void FileManager::slotSaveFileName(QSharedPointer<ImageContext> context, bool& result)
{
    result = save(context);
}

void FileManager::slotSaveAndOpen(const QString& application)
{
    // The document is fetched once, so the one saved is also the one passed on. Its name is read
    // after the save because markSaved may just have changed it to the new path.
    const ImageContextPointer document = currentImageContext();
    if (!save(document))
        return;
    // The path is one argument of its own: no shell ever sees it.
    runProgram(application, { QDir::toNativeSeparators(document->getFileName()) });
}

// Writes straight to the document's file once a target is known, and otherwise goes through the
// Save As dialog. A document that was merely opened has no target, so its first Save asks for a
// name instead of overwriting the source.
bool FileManager::save(const ImageContextPointer& document)
{
    if (!document)
        return false;
    if (hasSaveTarget(document))
        return saveImageContext(document->getFileName(), document);
    const bool saved = saveAs(document);
    // A cancelled or failed dialog stores false, so the next Save asks again.
    stateOf(document).hasTarget = saved;
    return saved;
}

// Asks for a name, derives the format options from its ending, remembers them for the document and
// writes it. The options are stored before the write, so a later Save reuses the same format
// settings.
bool FileManager::saveAs(const ImageContextPointer& document)
{
    if (!document)
        return false;
    QSettings settings;
    QString startFolder = settings
                              .value(QString::fromLatin1(k_save_dir_key),
                                  QStandardPaths::writableLocation(QStandardPaths::PicturesLocation))
                              .toString();
    // A remembered folder that has gone (or a pictures folder never made) would lose the
    // proposed name in the dialog: the home folder stands in.
    if (!QFileInfo(startFolder).isDir())
        startFolder = QDir::homePath();
    const QFileInfo name(document->getFileName());
    // completeBaseName drops just the last ending, so photo.v2.dng is offered as photo.v2. A
    // merged document is offered next to its own file path instead, and there baseName cuts at the
    // first dot, giving photo.
    QString proposal = QDir(startFolder).absoluteFilePath(name.completeBaseName());
    if (document->isMerged() && !document->getFilePath().isEmpty())
        proposal = document->getFilePath() + QLatin1Char('/') + name.baseName();

    const FileTypeList saveTypes(FileType::kSave, 0);
    QString selectedFilter = saveTypes.filterForType(FileType::kTiff);
    dialogOpen_ = true;
    const QString path
        = askSaveFileName(parentWindow_, tr("Save File As"), proposal, saveTypes.dialogFilter(true), &selectedFilter);
    dialogOpen_ = false;

    qel::_config_params options;
    // An empty path, from a cancelled dialog, also lands here but returns without a message.
    if (!fillSaveOptions(path, options)) {
        // Typed past the dialog's filter: a name whose ending is no type offered for saving.
        if (!path.isEmpty())
            showMessage(QMessageBox::Critical, tr("Error"), unsavableTypeText(path));
        return false;
    }
    SaveState& state = stateOf(document);
    state.options = options;
    state.hasOptions = true;
    return writeDocument(path, document, options);
}

// Saves the current document to a given path without a dialog. Options passed in are taken as they
// are; with null they follow from the path's ending. An empty path is let through, because
// writeDocument reports it.
bool FileManager::saveImage(const QString& path, const qel::_config_params* options)
{
    if (options != nullptr) {
        saveOptions_ = *options;
    } else if (!fillSaveOptions(path, saveOptions_) && !path.isEmpty()) {
        // A suffix of no save type (the reimport's "bmp") keeps the previous options, but the
        // writer follows the file's name: never a TIFF or Qoz body under another format's name.
        saveOptions_.set_wstring("format", L"auto");
    }
    const ImageContextPointer document = currentImageContext();
    if (document) {
        SaveState& state = stateOf(document);
        state.options = saveOptions_;
        state.hasOptions = true;
    }
    return writeDocument(path, document, saveOptions_);
}

// Builds the explanation for a rejected name: photo.xyz is told that ".xyz" is not offered, and a
// bare photo that it has no ending. The suggested endings come from the same save type list that
// fillSaveOptions checks, so the advice matches what will be accepted.
QString FileManager::unsavableTypeText(const QString& path)
{
    const QFileInfo info(path);
    QStringList offered;
    const FileTypeList saveTypes(FileType::kSave, 0);
    for (const FileType& type : saveTypes.types())
        for (const QString& extension : type.extensions)
            offered += QStringLiteral(".") + extension;
    QString text = info.suffix().isEmpty()
        ? tr("The image was not saved: the name %1 has no file type ending.").arg(info.fileName())
        : tr("The image was not saved: %1 ends in \".%2\", which is not a file type offered for saving.")
              .arg(info.fileName(), info.suffix());
    text += QLatin1Char(' ') + tr("Use one of: %1.").arg(offered.join(QStringLiteral(", ")));
    const QString suffix = info.suffix().toLower();
    const bool extended
        = suffix == QLatin1String("exr") || suffix == QLatin1String("hdr") || suffix == QLatin1String("pic");
    if (extended)
        text += QLatin1Char(' ')
            + tr("OpenEXR and Radiance files are saved only while the extended export formats are on.");
    return text;
}

// Chooses the format options by the last ending of the name, so photo.v2.tif is looked up as tif.
// On an empty path or an unknown ending it returns false and leaves both options and saveOptions_
// as they were.
bool FileManager::fillSaveOptions(const QString& path, qel::_config_params& options)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    // The folder is remembered before the ending is checked, so even a rejected name sets where
    // the next dialog starts. The plug-in program does not touch this setting.
    if (!pluginMode_)
        QSettings().setValue(QString::fromLatin1(k_save_dir_key), info.absolutePath());
    switch (FileTypeList(FileType::kSave, 0).typeIdOf(info.suffix())) {
    case FileType::kJpeg:
        options = SettingsManager::getJpegSaveOptions();
        break;
    case FileType::kTiff:
        options = SettingsManager::getTiffSaveOptions();
        break;
    case FileType::kHdr:
        options = qel::_config_params();
        options.set_wstring("format", L"hdr");
        break;
    case FileType::kQoz:
        options = SettingsManager::getQozSaveOptions();
        break;
    case FileType::kExr:
        options = SettingsManager::getExrSaveOptions();
        break;
    default:
        return false;
    }
    // Kept as the manager's latest options too; saveImage falls back on them for a path whose
    // ending matches no save type.
    saveOptions_ = options;
    return true;
}

bool FileManager::saveImageContext(const QString& path, const ImageContextPointer& document)
{
    if (!document)
        return false;
    return writeDocument(path, document, saveOptionsOf(document));
}

// Waits on the calling thread while still handling events, so signals from the tile workers get
// through but clicks and keys do not. It gives up after renderWaitMs_ or a failed full-size
// preparation, and the answer then tells whether the tiles are complete. A document without a tile
// manager has nothing to wait for.
bool FileManager::waitUntilRendered(const ImageContextPointer& document) const
{
    TileManager* tiles = document->getTileManager();
    if (tiles == nullptr)
        return true;
    QElapsedTimer timer;
    timer.start();
    // A failed full-size preparation never renders the tiles: nothing to wait for.
    while (!tiles->allFinished() && !document->isFullsizeFailed() && timer.elapsed() < renderWaitMs_)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    return tiles->allFinished();
}

// The common end of the save routes. The order matters: the images must be in memory before the
// wait for rendering, and rendered before they are tagged, converted or written. It returns true
// only when the file was written, and a failure or cancel leaves the document's name and modified
// state alone.
bool FileManager::writeDocument(
    const QString& path, const ImageContextPointer& document, const qel::_config_params& savedOptions)
{
    if (!document)
        return false;
    if (path.isEmpty()) {
        // Nothing can be written without a name: a failure, not a save.
        document->setMerged(false);
        showMessage(QMessageBox::Critical, tr("Error"), tr("The image could not be saved: no file name was given."));
        return false;
    }
    // Works on a copy, so the target path does not end up in the options remembered for the
    // document.
    qel::_config_params options = savedOptions;
    options.set_wstring("file", path.toStdWString());

    // A document that is not current may be swapped out to its temporary files: it is brought
    // back (after any store still running) before its images are read.
    if (document->getStoreState() != ImageContext::STORE_IN_MEMORY || !document->getProcessedImage()) {
        if (documents_)
            documents_->waitForStores();
        document->restore();
        // Its tiles came back unrendered: they are rendered again from the restored source.
        if (TileManager* tiles = document->getTileManager())
            tiles->slotRedisplayImage();
    }
    // The processed images are written by the tile workers: the save waits until they carry the
    // document's latest edit, and no worker writes them while the file is written.
    if (!waitUntilRendered(document)) {
        showMessage(QMessageBox::Critical, tr("Error"),
            document->isFullsizeFailed()
                ? tr("The image cannot be saved: its full-size image could not be prepared.")
                : tr("The image is still being processed. Please try again when it is ready."));
        return false;
    }

    // Full size is the default, which a receiver of the signal may replace with the size it wants
    // written.
    enumImageType kind = IMAGE_FULL_SIZE;
    emit signalGetImageTypeMode(kind);
    // Fetched only after the restore and the wait, since before them the processed images could be
    // absent or out of date.
    const CurrentImageExPointer processed = document->getProcessedImage();
    HistoricImagePointer image = processed ? processed->get_image(kind) : HistoricImagePointer();
    if (!image) {
        showMessage(QMessageBox::Critical, tr("Error"), tr("The image could not be saved: it is not in memory."));
        return false;
    }

    // The resolution tag needs the working image in memory.
    if (image->is_stored())
        image->restore();
    if (qel::image::_internal_image* working = HistoricImage::get_image(image.data())) {
        const int dpi = QSettings().value(QString::fromLatin1(k_dpi_key), k_default_dpi).toInt();
        working->get_internal_meta().set("DPI", qel::image::make_float_tag(static_cast<float>(dpi)));
        // The file holds the rendered picture: opened again it must not get the automatic tone
        // a second time.
        qel::image::set_tone_applied(working->get_internal_meta());
    }

    const float brightness = document->getDisplayBrightness();
    // A brightness within 0.00001 of zero counts as no display filter and skips the question; 0.5
    // or -0.5 brings it up.
    if (std::fabs(brightness) > 0.00001f) {
        CustomMessageBox box(dialogParent());
        box.setTextFormat(Qt::RichText);
        box.setText(QStringLiteral("<b> Warning: The image is previewed with display filter(s). </b>"));
        box.setInformativeText(tr("Would you like to save the image the way you see it?"));
        box.setStandardButtons(QMessageBox::Save | QMessageBox::No | QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
        QAbstractButton* convert = box.button(QMessageBox::Save);
        convert->setText(tr("Convert && save"));
        convert->setStyleSheet(QStringLiteral("border-image: url(:/stylesheet/sources/themes/buttons/blue.png) 4 10 4 "
                                              "10; min-width: 86; max-width: 86; width: 86;"));
        QAbstractButton* original = box.button(QMessageBox::No);
        original->setText(tr("Save original"));
        original->setStyleSheet(QStringLiteral("border-image: url(:/stylesheet/sources/themes/buttons/grey.png) 4 10 "
                                               "4 10; min-width: 80; max-width: 80; width: 80;"));
        // Cancel is hidden but stays the escape button, so closing the box counts as neither
        // choice and the save stops there.
        box.button(QMessageBox::Cancel)->hide();
        const int answer = box.execCentered(true);
        const QAbstractButton* clicked = box.clickedButton();
        // The clicked button decides; the box's return code is consulted only when no button was
        // recorded.
        const bool convertChosen = clicked == convert || (clicked == nullptr && answer == QMessageBox::Save);
        const bool originalChosen = clicked == original || (clicked == nullptr && answer == QMessageBox::No);
        if (!convertChosen && !originalChosen)
            return false;
        if (convertChosen) {
            OperationTask conversion;
            const float noToning[2] = { -FLT_MAX, -FLT_MAX };
            conversion.setOperations(image, noToning, brightness);
            conversion.setLabel(tr("Applying Filters"));
            conversion.setBusy(true);
            // A connected receiver shows the progress itself, otherwise the manager's own dialog
            // does. The task is a local object whose result is read right below, so a receiver
            // must have finished with it before it returns.
            if (isSignalConnected(QMetaMethod::fromSignal(&FileManager::signalShowProgress)))
                emit signalShowProgress(conversion);
            else
                runUnderProgress(conversion, tr("Applying Filters"), false, false);
            if (conversion.hasError()) {
                showMessage(QMessageBox::Critical, tr("Error"), conversion.getErrorMessage());
                return false;
            }
            if (!conversion.is_cancelled() && conversion.getResultImage())
                image = conversion.getResultImage();
        }
    }

    if (image->is_stored())
        emit signalStoreRestoreImage(image, false);
    imageSaveTask task;
    task.setImage(image, options);
    image.reset(); // a converted image goes with the task
    runUnderProgress(task, tr("Saving image"), true, true);
    // The error is checked before the cancel state, so a write that failed is still reported as a
    // failure.
    if (task.hasError()) {
        showMessage(QMessageBox::Critical, tr("Error"), task.getErrorMessage());
        return false;
    }
    document->setMerged(false);
    if (task.is_cancelled())
        return false;
    // Reached only after a complete write, so the document never takes the name of a file that was
    // not finished.
    markSaved(document, path);
    emit signalEnableSaveAction(true);
    return true;
}

void FileManager::markSaved(const ImageContextPointer& document, const QString& path)
{
    // Both changes come before the signal, so receivers that read the document see the new name
    // and the cleared modified flag together.
    document->setModified(false);
    document->setFileName(path);
    // The tab shows the new name without the modified marker.
    emit signalFileNameChanged(document);
}
