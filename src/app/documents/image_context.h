#pragma once
// One open image document: an opened file, a pasted image or a merge result, with its source and
// processed image sets, its per-document view state, its undo history and the objects that work
// for it (thread pool, interactive transformation, tile manager, progress reporter, histogram
// model). A document that is not current can be swapped out to temporary files and back.

#include "base/progress_reporter.h"
#include "display/current_image_ex.h"
#include "display/historic_image.h"
#include "documents/operation_history.h"
#include "view/zoom_manager.h"

#include <QMetaType>
#include <QObject>
#include <QPoint>
#include <QSharedPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>

class BitmapImageRgb32;
class HistogramModel;
class ImageContext;
class ImageContextTask;
class QThread;
class QThreadPool;
class TileManager;

namespace qel::interactive {
class _transformation;
}

/// A shared document. Its deleter hands the document to the thread it lives in (the GUI thread), so
/// the last reference may drop on any worker without destroying the document there.
using ImageContextPointer = QSharedPointer<ImageContext>;

/// One open document. Its accessors, restore() and the clipping setters run on the GUI thread;
/// store() on a worker of the document list's store pool; createFullTransformation() on the
/// document's own pool.
class ImageContext : public QObject {
    Q_OBJECT

public:
    /// Store states.
    enum : int { STORE_IN_MEMORY = 0, STORE_STORING = 1, STORE_STORED = 2 };

    /// What a document is built from: its source set, the processed copies of the full-size and
    /// screen-size states and the transformation over them. Making them is the long part of
    /// opening a document, so prepare() may run on a worker thread.
    struct Material {
        CurrentImageExPointer source;
        CurrentImageExPointer processed;
        std::shared_ptr<qel::interactive::_transformation> transformation;
        /// Why the processed copies or the transformation could not be made; empty when all were.
        QString error;
    };
    /// Takes ownership of `source` (slot 0 screen size, 1 full size, 2 navigator) and makes the
    /// processed copies and the transformation on the calling thread. Failures do not throw: the
    /// first one leaves its text in `error`, and whatever could be made is in place. The sets end
    /// up living in `home`'s thread (objects made on the calling thread are moved there).
    static Material prepare(std::unique_ptr<CurrentImageEx> source, QThread* home);
    /// As above; a null `source` stands for an empty set.
    static Material prepare(CurrentImageEx* source, QThread* home);

    /// Takes ownership of `source` and builds the processed images, the transformation and the
    /// tile manager with tiles of `tileEdge` pixels. Never throws for a failed processed set:
    /// getErrorMessage() then tells why and the creator drops the document. Create documents
    /// through create(), which gives the safe deleter.
    ImageContext(CurrentImageEx* source, int tileEdge);
    /// A document from prepared material: only the tile manager is made here. The material's
    /// error text becomes the document's.
    ImageContext(Material material, int tileEdge);
    ~ImageContext() override;
    ImageContext(const ImageContext&) = delete;
    ImageContext& operator=(const ImageContext&) = delete;

    /// A new document in a shared pointer whose deleter destroys it on the document's own thread:
    /// directly when the last reference drops there, else through deleteLater().
    static ImageContextPointer create(CurrentImageEx* source, int tileEdge);
    static ImageContextPointer create(Material material, int tileEdge);
    /// Registers "ImageContextPointer" and the tile type with Qt's meta types (idempotent).
    static void registerMetaTypes();

    QString getFileName() const { return fileName_; }
    void setFileName(const QString& name) { fileName_ = name; }
    /// The folder the save dialog starts in (merge results); empty otherwise.
    QString getFilePath() const { return filePath_; }
    void setFilePath(const QString& path) { filePath_ = path; }
    bool isModified() const { return modified_; }
    void setModified(bool modified)
    {
        modified_ = modified;
        // Unmodified means on disk: undoing back to this state unmarks the document again.
        if (!modified)
            history_.markClean();
    }
    enumWBType getWBType() const { return wbType_; }
    void setWBType(enumWBType type) { wbType_ = type; }
    /// Brightness offset of the display in EV.
    float getDisplayBrightness() const { return displayBrightness_; }
    void setDisplayBrightness(float ev) { displayBrightness_ = ev; }
    bool isMerged() const { return merged_; }
    void setMerged(bool merged) { merged_ = merged; }
    /// The text left by a failed building of the processed images; empty after success.
    QString getErrorMessage() const { return errorText_; }
    bool isPreview() const { return preview_; }
    void setPreview(bool preview) { preview_ = preview; }
    ZoomData getZoomData() const { return zoomData_; }
    void setZoomData(const ZoomData& data) { zoomData_ = data; }
    QPoint getViewPosition() const { return viewPosition_; }
    void setViewPosition(const QPoint& position) { viewPosition_ = position; }
    int getSelectedPreset() const { return selectedPreset_; }
    void setSelectedPreset(int index) { selectedPreset_ = index; }
    bool isDarkClipping() const { return darkClipping_; }
    bool isLightClipping() const { return lightClipping_; }
    /// Stores the flag and hands both flags to the display bitmaps of slots 0 and 1 of the source
    /// set and of the processed set (when there is one).
    void setDarkClipping(bool on);
    void setLightClipping(bool on);

    /// The source set; never null.
    CurrentImageExPointer getSourceImage() const;
    /// The processed set; null while the document is stored.
    CurrentImageExPointer getProcessedImage() const;
    /// The set the user sees: with preview on the processed set (the source set while there is
    /// none), with preview off the source set.
    CurrentImageExPointer getDisplayedImage() const;
    /// 0 in memory, 1 storing (or a store that stopped early), 2 stored.
    int getStoreState() const { return storeState_.load(); }

    OperationHistory& getHistory() { return history_; }
    /// The operations the document was opened with (the global "Reset" preset applied while it was
    /// added), which the picture goes back to when every edit step is undone; empty when none
    /// were: the transformation's own opening state.
    const OperationsList& openingOperations() const { return openingOperations_; }
    void setOpeningOperations(const OperationsList& operations) { openingOperations_ = operations; }
    /// The transformation (owned; valid while the document lives), or null.
    qel::interactive::_transformation* getTransformation() const;
    /// A shared reference to the transformation, for renders that must keep it alive.
    std::shared_ptr<qel::interactive::_transformation> transformationRef() const;
    bool hasTransformation() const { return transformationRef() != nullptr; }
    /// True once the full-size preparation has succeeded.
    bool isTransformationCreated() const { return fullsizeReady_.load(); }
    /// True once the full-size preparation failed (not for a cancellation); false again when the
    /// transformation is built anew.
    bool isFullsizeFailed() const { return fullsizeFailed_.load(); }
    TileManager* getTileManager() const { return tileManager_; }
    ProgressReporter* getProgressReporter() { return &progress_; }
    HistogramModel* getHistogramModel() const { return histogram_.get(); }
    /// Replaces the histogram model with a new one of `width` bins (no parent).
    void createHistogramModel(int width);
    /// Stores the switch and passes it to the transformation.
    void setAutoOffsets(bool on);
    bool autoOffsets() const { return autoOffsets_; }

    /// Starts the task (auto-deleted) on the document's pool at priority 0.
    void startTask(ImageContextTask* task);
    /// Waits until the document's pool has no running task.
    void waitForTasks();

    /// Rebuilds the processed set (copies of the source's full-size and screen-size states with
    /// display bitmaps made again). False, with the error text set, when a copy fails; slots
    /// already filled stay filled.
    bool createProcessedImages();
    /// True while the processed set holds the copies createProcessedImages() made, with nothing
    /// rendered into them since: rebuilding it then would give the same pixels.
    bool isProcessedUntouched() const { return processedUntouched_.load(); }
    /// Called by a render before it writes into the processed set.
    void markProcessedRendered() { processedUntouched_ = false; }
    /// Builds the interactive transformation over the source's full-size and screen-size images.
    /// Errors pass to the caller.
    void createTransformation();
    /// Prepares the transformation for the full-size image with the document's progress controller.
    /// Every failure passes on and leaves the document not ready; on success the ready flag is set,
    /// signalFullsizeTransformationCreated() emitted and true returned. While the source images are
    /// swapped out (the user switched away before the job ran) it does nothing and returns false:
    /// the preparation is owed, and takeDeferredPreparation() says so once the document is back.
    bool createFullTransformation();
    /// True, once, when a preparation was put off because the document was swapped out; the
    /// document list asks after restore() and starts the preparation again.
    bool takeDeferredPreparation() { return fullsizeDeferred_.exchange(false); }

    /// Asks for the document to be stored (GUI thread): returns the ticket a store job carries.
    /// Any later cancelStore() or restore() makes the ticket stale.
    quint64 requestStore();
    /// Swaps the document out (worker thread): under the document lock, when `ticket` is still the
    /// latest request, releases the processed set and stores the source images to their temporary
    /// files. A stale ticket, found on taking the lock or before the source images are written,
    /// leaves the source images in memory. True when the document ended stored. A failed write puts
    /// the source images back in memory and returns false.
    bool store(quint64 ticket);
    /// Swaps the document back in (GUI thread): makes every pending store ticket stale, restores the
    /// source images, rebuilds a missing processed set and sets the clipping flags on it.
    void restore();
    /// Makes every pending store ticket stale (a store already running stops at its check).
    void cancelStore();

    /// Held shared by every render or conversion that reads the document's images, and
    /// exclusively while they are swapped out or replaced; renders never take the document lock.
    /// (Standard locks throughout the document layer, so a thread checker sees every hand-over.)
    using Gate = std::shared_timed_mutex;
    Gate& imagesGate() { return imagesGate_; }

    /// A hook called at the named steps ("adopt-source", before prepare() takes its set over;
    /// "copy-screen", "copy-full", "prepare-full", "refresh-source") that may throw to simulate a failure there (tests
    /// only; empty: none).
    static void setFaultForTests(std::function<void(const char* step)> hook);
    static void fault(const char* step);

signals:
    /// Declared for the bitmap that a document may hand on; never emitted by the document.
    void signalRGBupdate(BitmapImageRgb32* bitmap);
    void signalFullsizeTransformationCreated();
    void signalScreensizeTransformationCreated();

private:
    void applyClippingTo(const CurrentImageExPointer& set);
    void setProcessed(CurrentImageExPointer set);

    std::atomic<quint64> storeGeneration_ { 0 };
    std::mutex lock_;
    Gate imagesGate_;
    QString fileName_;
    QString filePath_;
    bool modified_ = false;
    enumWBType wbType_ = WB_DEFAULT;
    float displayBrightness_ = 0.f;
    bool preview_ = true;
    ZoomData zoomData_;
    bool merged_ = false;
    bool darkClipping_ = false;
    bool lightClipping_ = false;
    QString errorText_;
    std::unique_ptr<HistogramModel> histogram_;
    mutable std::mutex setsMutex_; // guards the two set pointers and the transformation pointer
    CurrentImageExPointer source_;
    CurrentImageExPointer processed_;
    int selectedPreset_ = -1;
    OperationHistory history_;
    OperationsList openingOperations_;
    QThreadPool* pool_ = nullptr;
    std::shared_ptr<qel::interactive::_transformation> transformation_;
    TileManager* tileManager_ = nullptr;
    QPoint viewPosition_ { -1, -1 };
    std::atomic<int> storeState_ { STORE_IN_MEMORY };
    ProgressReporter progress_;
    std::atomic<bool> fullsizeReady_ { false };
    std::atomic<bool> fullsizeFailed_ { false };
    std::atomic<bool> fullsizeDeferred_ { false };
    bool autoOffsets_ = true;
    std::atomic<bool> processedUntouched_ { false };
};

Q_DECLARE_METATYPE(ImageContextPointer)
