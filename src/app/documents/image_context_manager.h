#pragma once
// The list of open documents and the current one: the hub through which the shell, the editing
// controls, the histogram panel, the tile renderer and the view learn about documents. It adds,
// names, switches and closes documents, records edit steps with undo and redo, and keeps the view,
// navigator and histogram in step with the current document.

#include "base/preset_item.h"
#include "display/current_image_ex.h"
#include "display/historic_image.h"
#include "documents/image_context.h"
#include "documents/operations.h"
#include "view/zoom_manager.h"

#include "runtime/config_params.h"

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QSharedPointer>
#include <QSize>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QWeakPointer>

#include <functional>

class BitmapImageRgb32;
class ImageContextTask;
class ProgressTask;
class QWidget;
class ScrollImage;

namespace qel::image {
class _internal_image;
}

/// What the document list needs of the main view. GUI thread only.
class DocumentView {
public:
    virtual ~DocumentView() = default;
    /// Shows a bitmap stretched to w × h image pixels (the screen-size picture in fit mode).
    virtual void setImage(const BitmapImageRgb32* bitmap, int w, int h) = 0;
    /// Scrolls so that `origin` (image pixels) is the top-left visible point.
    virtual void moveImage(QPoint origin, bool report) = 0;
    /// Top-left visible image pixel.
    virtual QPoint visibleOrigin() const = 0;
    /// Visible part in image pixels.
    virtual QSize visibleSize() const = 0;
    /// Edge of the view's textures in pixels: the tile edge of new documents.
    virtual int getTileSize() const = 0;
};

/// The main view as a DocumentView (the view is not owned and may go away first).
class ScrollImageDocumentView : public DocumentView {
public:
    explicit ScrollImageDocumentView(ScrollImage* view);
    void setImage(const BitmapImageRgb32* bitmap, int w, int h) override;
    void moveImage(QPoint origin, bool report) override;
    QPoint visibleOrigin() const override;
    QSize visibleSize() const override;
    int getTileSize() const override;

private:
    QPointer<ScrollImage> view_;
};

/// The open documents, in tab order, and the current one. One instance lives in the GUI thread;
/// its query signals are answered by receivers in the GUI thread before the emit returns.
class ImageContextManager : public QObject {
    Q_OBJECT

public:
    /// The answers of the save question.
    enum SaveAnswer : int { SAVE_ANSWER_SAVE, SAVE_ANSWER_DONT_SAVE, SAVE_ANSWER_CANCEL, SAVE_ANSWER_OTHER };

    explicit ImageContextManager(QObject* parent = nullptr);
    /// Waits for running store jobs, then releases every document.
    ~ImageContextManager() override;

    /// The view shown documents go to (not owned; null: nothing is drawn or moved).
    void setView(DocumentView* view) { view_ = view; }
    /// The zoom manager asked to fit a new document (not owned; may be null).
    void setZoomManager(ZoomManager* zoom) { zoomManager_ = zoom; }
    /// Parent of the save question and of error boxes (the document tab widget; not owned, may
    /// be null).
    void setDialogParent(QWidget* parent) { dialogParent_ = parent; }
    QWidget* dialogParent() const { return dialogParent_.data(); }
    /// Tile edge of new documents when no view is set.
    void setDefaultTileEdge(int edge) { defaultTileEdge_ = edge; }
    /// How long a save from the close question waits for the rendering to finish (ms).
    void setRenderWait(int ms) { renderWaitMs_ = ms; }

    /// Emits signalSetCurrTab(index) when the index differs from the current one.
    void setCurrentIndex(int index);
    /// Position of the first document whose file name equals `fileName`; -1 when none.
    int indexOfFile(const QString& fileName) const;
    /// The current document; null when none.
    ImageContextPointer getCurrentImageContext() const;
    /// Whether the current document is modified (false when none).
    bool isCurrentModified() const;
    int currentIndex() const { return currentIndex_; }
    int count() const { return static_cast<int>(documents_.size()); }
    /// The document at a position; null outside the list.
    ImageContextPointer documentAt(int index) const;
    bool isAnimationPlaying() const { return animationPlaying_; }
    /// Waits until the store pool is idle (tests and shutdown).
    void waitForStores() { storePool_.waitForDone(); }

    /// Starts a document job of `type` for the current document; nothing without one.
    void startTask(int type);
    /// Redraws every display bitmap of the current document: the source bitmaps through a job, the
    /// processed ones by converting the finished tiles again.
    void refreshDisplay();
    /// Shows a finished image (kind 0 screen size, 1 full size) of the current document when its
    /// preview flag equals `preview`.
    void displayImage(int kind, bool preview);
    /// Sends the navigator picture of the current document.
    void updateNavigator();
    /// Rebuilds the current document's histogram from `image` and announces it. `alongside`, when
    /// given, runs on the GUI thread while a worker builds the histogram, and runs whatever
    /// becomes of the histogram.
    void updateHistogram(const HistoricImagePointer& image, const std::function<void()>& alongside = {});
    /// Hands the view's visible area to the current document's tile manager.
    void updateVisibleArea();

signals:
    void signalUpdateScene(BitmapImageRgb32* bitmap);
    void signalUpdateScene(BitmapImageRgb32* bitmap, QRect rect);
    void signalClearToolAndUpdateScene(BitmapImageRgb32* bitmap);
    void signalAddImage(QSharedPointer<ImageContext> document);
    void signalFileLoaded(bool loaded);
    void signalUpdateHistogram(QSharedPointer<ImageContext> document);
    void signalGetImageTypeMode(enumImageType& mode);
    void signalIsImageLoaded(bool loaded);
    void signalImageContextChanged(QSharedPointer<ImageContext> document);
    void signalSaveFileName(QSharedPointer<ImageContext> document, bool& saved);
    void signalGetHistogramWidth(int& width);
    void signalGetImagePreview(bool& preview);
    void signalSetImagePreview(bool preview);
    void signalUpdateHistogramLabels(float value);
    void signalRemoveTab(int index, bool& closed);
    void signalChangeImageTypeMode(enumImageType mode);
    void signalDisplayBrightnessChanged(float brightness);
    void signalGetCurrentTabIndex(int& index);
    void signalBeforeChangeCurrent(int index);
    void signalChangeZoomData(ZoomData data);
    void signalGetZoomData(ZoomData& data);
    void signalShowProgress(ProgressTask& task);
    void signalSetCurrTab(int index);
    /// The screen-size source image to animate and the full-size dimensions.
    void signalPlayHDRAnimation(HistoricImagePointer image, QSize fullSize);
    void signalStopHDRAnimation();
    void signalEnableImageContext(bool enable);
    void signalEnableSaveAction(bool enable);
    void signalUpdateNavigator(BitmapImageRgb32* bitmap, QSize fullSize);
    void signalVisibleAreaChanged(QPoint origin, QPoint end);
    void signalSetupPreset(qel::_config_params parameters);
    void signalResetOperationSliders();
    void signalImageContextCreated();
    void signalEnableHistogramPanel(bool enable);
    void signalUpdateSceneParams();
    void signalTransformationCreated(bool created);
    void signalThumbnailUpdate();
    void signalFileNameChanged(QSharedPointer<ImageContext> document);
    void signalDarkThresholdFilterOn(bool on);
    void signalLightThresholdFilterOn(bool on);
    void signalSelectPresetItem(int type, int row, bool apply);
    void signalGetPresetItem(int type, int row, PresetItem& preset);
    void signalGetSelectedPresetItem(int type, int& row);
    void signalResetPipette();
    void signalEnablePreview(bool enable);
    void signalClearVisualiser();
    void signalCloseCurrentTab();
    void signalSliderValueChanged();
    void signalSelectGlobalPresetItem(PresetItem preset);

public slots:
    /// Makes the document at `index` current (an index outside the list clears everything).
    void slotSetCurrentImage(int index);
    /// Closes the document at `index`, asking the save question when it is modified; `answer` is
    /// true when it was closed, false when the user cancelled or the save failed.
    void slotRemoveImage(int index, bool& answer);
    /// Makes a document of the image (taken over) and adds it.
    void slotAddImage(HistoricImage* image);
    /// Adds a ready document.
    void slotAddImage(QSharedPointer<ImageContext> document);
    /// As slotAddImage(HistoricImage*) for a pasted image, which is shown as it came (no automatic
    /// exposure offset and slope).
    void slotAddImageAsModified(HistoricImage* image);
    void slotGetImage(CurrentImageExPointer& set);
    void slotUpdateImage(QSharedPointer<ImageContext> document);
    void slotGetImageContext(QSharedPointer<ImageContext>& document);
    /// Adds a merge result named after the base name of its first source file.
    void slotAddMergedImage(HistoricImage* image, enumWBType type, QString firstFile);
    /// Closes every document before the application quits: first the save question for each
    /// modified one, shown in turn, then, unless one was cancelled or not saved, every tab.
    /// `ok` false when one stayed open (after a Cancel all of them do).
    void slotCanCloseApp(bool& ok);
    void slotTabsCountIsEmpty();
    void slotPlayHDRAnimation();
    void slotPlayHDRAnimationComplete();
    /// One edit step of the current document.
    void slotOperationChangedSlider(OperationsList operations);
    void slotSetPreview(bool preview, bool quiet);
    void slotSetPreview(bool preview) { slotSetPreview(preview, false); }
    void slotImageContextTaskFinished(ImageContextPointer document, int kind, bool ok);
    /// The current document's full-size preparation ended.
    void slotFullsizeTransformationCreated();
    /// `document`'s full-size preparation ended: its tiles render when it is the current one.
    void slotFullsizeTransformationCreated(ImageContextPointer document);
    void slotScreensizeTransformationCreated();
    void slotColorspaceChanged();
    void slotGetSourceImage(enumImageType kind, qel::image::_internal_image** image);
    void slotChangedZoomToFit(bool fit);
    void slotGetAnimationLimits(float& low, float& high);
    void slotDarkThresholdFilterOn(bool on);
    void slotLightThresholdFilterOn(bool on);
    void slotUndoClicked();
    void slotRedoClicked();
    void slotHasUndoRedo(bool& undo, bool& redo);
    void slotVisibleAreaChanged(QPoint origin, int width, int height);
    void slotScreensizeImageFinished();
    void slotFullsizeImageFinished();
    void slotFullsizeTileFinished(QRect rect);
    /// A histogram that had to wait for a tile worker rendering the screen-size image is built now.
    void slotScreensizeImageReadable();
    void slotShowClipping();
    void slotColorSpaceChanged();
    /// A job of `document` failed: the error is shown and only that document is closed, with the
    /// save question when it holds work that would be lost.
    void slotFataleErrorMessage(ImageContextPointer document, QString text);

protected slots:
    void slotZoomTimerTimeout();

protected:
    /// Shows the save question; overridable for tests (the default runs the application's box).
    virtual SaveAnswer askSaveQuestion();
    /// Shows an error under the application name.
    virtual void showError(const QString& text);

private:
    /// Makes a document of the full-size image (taken over): its other states are made on a
    /// worker behind a progress dialog labelled `label`, and `add` puts the new document in place
    /// while the dialog is still up. A failure is shown and adds nothing.
    void addNewDocument(
        HistoricImage* image, const QString& label, const std::function<void(const ImageContextPointer&)>& add);
    void addImageContext(const ImageContextPointer& document);
    void removeImageContext(int index);
    void clearAll();
    void storeDocument(const ImageContextPointer& document);
    void connectTileManager(const ImageContextPointer& document);
    void startTaskFor(const ImageContextPointer& document, int type);
    ZoomData askZoomData();
    QSize fullSizeOf(const CurrentImageExPointer& set) const;
    bool hasUnsavedWork(const ImageContextPointer& document) const;
    void loadMonitorProfile();
    /// Waits (turning the event loop) until the document's full-size image is rendered for its
    /// latest parameters, then stops its workers; false when that did not happen in time.
    bool waitUntilRendered(const ImageContextPointer& document);
    /// Saves the document through signalSaveFileName once it is rendered; true when it was saved.
    bool saveBeforeClosing(const ImageContextPointer& document);

    void applyOperations(const OperationsList& operations);
    void setupControls(const OperationsList& operations);
    void applyHistoryState();
    /// The controls as the document opened: their defaults, then its opening operations.
    void showOpeningControls(const ImageContext& document);
    /// Marks the document modified by an edit step (a change, undo or redo) and announces it.
    void markEdited(const ImageContextPointer& document);

    QList<ImageContextPointer> documents_;
    int currentIndex_ = -1;
    int untitledCounter_ = 0;
    QTimer zoomTimer_;
    QThreadPool storePool_;
    bool skipSwitching_ = false;
    bool animationPlaying_ = false;
    DocumentView* view_ = nullptr;
    QPointer<ZoomManager> zoomManager_;
    QPointer<QWidget> dialogParent_;
    int defaultTileEdge_ = 256;
    int renderWaitMs_ = 60000;
    /// The document whose histogram waits for its screen-size image to be rendered.
    QWeakPointer<ImageContext> histogramOwed_;
    /// The document being added while its opening preset is sent to the controls.
    ImageContextPointer opening_;
    /// Modified documents the user let go without saving while the application closes.
    QSet<const ImageContext*> lettingGo_;
};
