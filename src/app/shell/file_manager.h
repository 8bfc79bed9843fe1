#pragma once
// Opening image files as documents and saving documents back to files: the open dialogs, reuse of
// an open tab, the load behind a progress dialog, the manual white balance, the recent-files list,
// the one-file command line, Save and Save As with their writer options, the display-filter prompt
// and the hand-off to an outside program after a save.

#include "base/argument_handler.h"
#include "display/historic_image.h"
#include "documents/image_context.h"
#include "whitebalance/white_balance_manual_dialog.h"

#include "runtime/config_params.h"

#include <QHash>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class FerlixHelper;
class ImageContextManager;
class OpenImageBrowser;
class ProgressTask;
class QMenu;
class RecentFilesImages;

/// The file commands of the main window. One instance, created with the main window as parent;
/// GUI thread only. Loads, conversions and saves run on worker threads behind modal progress
/// dialogs and are read after they have finished.
class FileManager : public QObject, public ArgumentHandler {
    Q_OBJECT

public:
    /// "Settings/lastFileType", "Settings/fileDialogSaveDir" and "export/DPI".
    static constexpr char k_last_file_type_key[] = "Settings/lastFileType";
    static constexpr char k_save_dir_key[] = "Settings/fileDialogSaveDir";
    static constexpr char k_dpi_key[] = "export/DPI";
    /// The resolution stored in saved images while the user has set none.
    static constexpr int k_default_dpi = 72;

    /// `parent` (the main window) is the parent of the dialogs the manager opens.
    explicit FileManager(QWidget* parent);
    ~FileManager() override;

    /// The plug-in build: opened files stay out of the recent list and the save folder is not
    /// remembered.
    void setPluginMode(bool on) { pluginMode_ = on; }
    bool isPluginMode() const { return pluginMode_; }

    /// The document list that open tabs are looked up in (not owned; null: no tab reuse).
    void setImageContextManager(ImageContextManager* manager);
    /// Parent of progress dialogs and message boxes (the tabbed image widget; not owned). The
    /// main window while none is set.
    void setDialogParent(QWidget* parent) { dialogParent_ = parent; }
    /// Tile edge in pixels of new documents (the view's texture size); 256 while none is set.
    void setTileEdgeQuery(std::function<int()> query) { tileEdge_ = std::move(query); }
    /// How long a save waits for the rendering of the document's latest edit (ms).
    void setRenderWait(int ms) { renderWaitMs_ = ms; }

    /// Opens `path` as a new document developed (camera RAW) with the white balance `type`; an
    /// already open path only makes its tab current. Every outcome is shown to the user or told
    /// through the signals.
    void openFile(const QString& path, enumWBType type);
    /// Opens the input files the handlers before it left (one, or several that could not be merged
    /// together) with the default white balance and answers true; false when none is left. In
    /// plug-in mode only the first that opens is opened, and each one after it is passed over
    /// naming what differs from it. Nothing is told here: a file that cannot be opened goes to the
    /// argument manager's passOver(), and the program tells the hand-off's report once every
    /// handler has run.
    bool handleArguments(bool flag) override;
    /// What can be told of the command line's paths without reading a picture: passes over
    /// (ArgumentManager::passOver) each path of no type this program opens and each image that
    /// is missing, empty or cannot be opened for reading, with why (unreadableReason, or that
    /// its name ends like no type this program opens). Run before the handlers.
    static void passOverWhatCannotBeOpened(ArgumentManager& arguments);
    /// Announces the stored recent list.
    void publishRecentFiles();
    /// Puts `path` at the head of the recent list and announces the list (not in plug-in mode).
    void addRecentFile(const QString& path);
    /// A message box over the dialog parent; nothing while the process-wide progress reporter
    /// carries a cancel request.
    void showMessage(QMessageBox::Icon icon, const QString& title, const QString& text);
    /// The current document, asked through signalGetImageContext(); null when none.
    ImageContextPointer currentImageContext();
    RecentFilesImages* recentFiles() const { return recentFiles_; }

    /// Save: to the document's own file once it has a save target, else Save As (whose success
    /// gives it one). True when the document was written.
    bool save(const ImageContextPointer& document);
    /// Save As: asks for a path starting in the remembered save folder (a merge result: in the
    /// folder of its sources) and writes the document there. False when nothing was written.
    bool saveAs(const ImageContextPointer& document);
    /// The plug-in's save of the current document: with `options` those writer options, else
    /// the options of the path's suffix (a suffix of no save type keeps the previous options,
    /// with the writer chosen by the name).
    bool saveImage(const QString& path, const qel::_config_params* options = nullptr);
    /// Replaces `options` with the writer options of the path's suffix (JPEG, TIFF, Radiance,
    /// Qoz, OpenEXR) from the export settings and remembers the folder (not in plug-in mode).
    /// False for an empty path or a suffix of no save type.
    bool fillSaveOptions(const QString& path, qel::_config_params& options);
    /// Why a name chosen in Save As is refused: its ending is no type offered for saving.
    static QString unsavableTypeText(const QString& path);
    /// Writes the document to `path` with the writer options of its latest Save As (or plug-in
    /// save). False when nothing was written; failures are shown.
    bool saveImageContext(const QString& path, const ImageContextPointer& document);
    /// The writer options the document's next Save uses; empty before its first Save As.
    qel::_config_params saveOptionsOf(const ImageContextPointer& document) const;
    /// Whether a Save of the document writes straight to its file.
    bool hasSaveTarget(const ImageContextPointer& document) const;

    /// Runs the thumbnail browser and answers the chosen path, empty when cancelled. Tests
    /// replace it (the browser is set up for opening when it is called).
    std::function<QString(OpenImageBrowser& browser)> browseForFile;
    /// Runs the plain open dialog (the Alt route); true with `path` set when a file (and for a
    /// camera RAW file a white balance) was chosen. Tests replace it.
    std::function<bool(FerlixHelper& helper, QString& path)> askOpenFileName;
    /// The Save As question: caption, proposed path (its name without an ending), filter list
    /// and the preselected filter; the chosen path, empty when cancelled. The default is the
    /// SaveAsDialog, which offers the name with the chosen type's ending. Tests replace it.
    std::function<QString(QWidget* parent, const QString& caption, const QString& proposal, const QString& filters,
        QString* selectedFilter)>
        askSaveFileName;
    /// How the manual white-balance dialog and its task run (defaults: a modal dialog and a
    /// progress dialog).
    ManualWhiteBalanceRunners whiteBalanceRunners;
    /// Runs an outside program with arguments and waits for it; its exit code. Tests replace it.
    std::function<int(const QString& program, const QStringList& arguments)> runProgram;

signals:
    void signalFileLoaded(bool isLoadedFile);
    void signalImageLoaded(QSharedPointer<ImageContext> context);
    void signalNewRecentFilesList(QStringList list);
    void signalGetImageContext(QSharedPointer<ImageContext>& context);
    void signalGetImageTypeMode(enumImageType& mode);
    void signalGetHistogramWidth(int& width);
    /// A conversion task to run behind the operation panel's progress display; returns when it ended.
    void signalShowProgress(ProgressTask& task);
    void signalEnableSaveAction(bool enable);
    void signalFileNameChanged(QSharedPointer<ImageContext> context);
    void signalStoreRestoreImage(HistoricImagePointer image, bool stored);

public slots:
    void slotFileOpen();
    /// The open dialog: the thumbnail browser, or with `isSpecialKeyPressed` the plain dialog.
    void slotFileOpen(bool isSpecialKeyPressed);
    /// Opens a known path with the as-shot white balance; a vanished file is reported and leaves
    /// the recent list.
    void slotFileOpen(const QString& fileName);
    /// The recent-files action that sent the signal: its data is the path.
    void slotOpenRecentFile();
    void slotCreateRecentMenu(QMenu* menu);
    void slotIsDialogOpen(bool& shown);
    bool slotSave();
    bool slotSaveAs();
    void slotSaveFileName(QSharedPointer<ImageContext> context, bool& result);
    /// Saves the current document, then runs `application` with the saved file as its only argument.
    void slotSaveAndOpen(const QString& application);

private:
    struct SaveState {
        bool hasTarget = false;
        bool hasOptions = false;
        qel::_config_params options;
    };

    QWidget* dialogParent() const;
    void runUnderProgress(ProgressTask& task, const QString& label, bool determinate, bool cancellable);
    bool writeDocument(const QString& path, const ImageContextPointer& document, const qel::_config_params& options);
    bool waitUntilRendered(const ImageContextPointer& document) const;
    SaveState& stateOf(const ImageContextPointer& document);
    // A failed open: noted as passed over during the hand-off, else `text` is shown.
    void openFailed(const QString& path, const QString& reason, const QString& text);
    void markSaved(const ImageContextPointer& document, const QString& path);

    QWidget* parentWindow_;
    QPointer<QWidget> dialogParent_;
    QPointer<ImageContextManager> documents_;
    std::function<int()> tileEdge_;
    // The options of the latest fill, for a plug-in save whose suffix names no type.
    qel::_config_params saveOptions_;
    RecentFilesImages* recentFiles_;
    int renderWaitMs_ = 60000;
    bool pluginMode_ = false;
    bool dialogOpen_ = false;
    // The command line's file is being opened.
    bool handOff_ = false;
    // Writer options and save target per document, so one document's options never write
    // another's file. Entries go with their documents.
    QHash<const ImageContext*, SaveState> saveStates_;
};
