#pragma once
// The content of the "HDR Tools" dock: a stack of two collapsible items, the brightness histogram and the
// operation panel ("Controls", whose title bar carries the zoom buttons or, while a document's
// transformation is built, a progress bar). It relays the operation panel's queries and notices, keeps
// the histogram up to date and reports whether the keyboard focus lies inside it.

#include "base/skinned_widget.h"
#include "display/histogram_panel.h"
#include "display/historic_image.h"
#include "documents/image_context.h"
#include "editing/panel_widget.h"
#include "shell/operation_panel.h"

#include <QPointer>
#include <QWidget>

class BitmapImageRgb32;
class ProgressReporter;
class QProgressBar;
class ZoomWidget;

namespace qel::image {
class _qoz_histogram;
}

/// The side panel. Created once by the application manager with the main window as parent.
class SidePanel : public QWidget, public SkinnedWidget {
    Q_OBJECT

public:
    /// The height the "Controls" content keeps at least while it takes half of the room.
    static constexpr int k_min_controls_height = 320;

    explicit SidePanel(QWidget* parent = nullptr);
    ~SidePanel() override;

    /// The "Controls" content height for a side panel `height` high beside a histogram `histogramHeight`
    /// high: half of the rest when that is at least 320, else the rest less 320.
    static int controlsHeight(int height, int histogramHeight);

    /// Shows `histogram` with the display brightness `brightness` (EV) in the histogram panel; null resets it.
    void updateHistogram(const qel::image::_qoz_histogram* histogram, float brightness);
    /// Puts the progress bar (0 of 0..100) into the "Controls" title bar in place of the zoom buttons and
    /// feeds it from `reporter` (queued). Nothing without a reporter.
    void showTransformationProgress(ProgressReporter* reporter);
    /// The transformation of the document whose progress `reporter` reports was built (zoom buttons back)
    /// or is being built (progress bar).
    void setTransformationCreated(bool created, ProgressReporter* reporter);

    OperationPanel* operationPanel() const { return operationPanel_; }
    HistogramPanel* histogramPanel() const { return histogramPanel_; }
    PanelWidget* panelStack() const { return panels_; }
    ZoomWidget* zoomWidget() const { return zoomWidget_; }
    QProgressBar* progressBar() const { return progressBar_; }
    /// The histogram panel's height right after it was built; kept whenever it is shown again.
    int histogramHeight() const { return histogramHeight_; }
    int controlsIndex() const { return controlsIndex_; }

signals:
    void signalPreviewButtonChecked(bool checked);
    void signalCancelOperation();
    void signalSelectOperation(int index);
    void signalUpdateScene(BitmapImageRgb32* bitmap);
    /// Asks for the current document (none: left null).
    void signalGetImageContext(QSharedPointer<ImageContext>& document);
    void signalGetImageTypeMode(enumImageType& mode);
    /// A document's name or state changed (passed on for the tabs).
    void signalFileNameChanged(QSharedPointer<ImageContext> document);
    void signalShowPreferences(int page);
    void signalZoomToFit(bool fit);
    /// After every focus change of the application: whether the focus lies inside the side panel.
    void signalInFocus(bool inFocus);
    void signalRecalcZoom();
    /// The histogram panel's play button was clicked.
    void signalPlayHDRAnimation();
    /// The histogram panel's stop button was clicked.
    void signalStopHDRAnimation();

public slots:
    void slotApplyClicked();
    /// Shows the document's brightness histogram at its display brightness; none resets the panel.
    void slotUpdateHistogram(QSharedPointer<ImageContext> document);
    /// Another document became current (null: none): the adjustment widget, the zoom buttons and
    /// the transformation progress follow it.
    void slotImageContextChanged(QSharedPointer<ImageContext> document);
    /// The current document's transformation was built (zoom buttons back) or is being built
    /// (progress bar, fed by the document's progress reporter).
    void slotTransformationCreated(bool created);
    /// Shows (inserted above "Controls" at its first height) or hides the histogram item; the histogram
    /// panel itself lives on.
    void slotShowHistogram(bool show);
    void slotConfigurationChanged();
    /// Writes the histogram panel's width when it exists; otherwise leaves `width` as it is.
    void slotGetHistogramWidth(int& width);
    /// Writes whether the "Preview" box is checked.
    void slotGetImageTypePreview(bool& preview);
    void slotFocusChanged(QWidget* old, QWidget* now);
    void slotEnableImageContext(bool enable);
    /// Hands a non-null bitmap to the navigator view.
    void slotUpdateNavigator(BitmapImageRgb32* bitmap, QSize size);
    /// Sets the progress bar's value while it is visible; ignored otherwise.
    void slotSetTransformationProgress(int percent);
    void slotSetImagePreview(bool preview);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void createOperationPanel();
    void applyItemLayout();

    QPointer<OperationPanel> operationPanel_;
    QPointer<HistogramPanel> histogramPanel_;
    int histogramHeight_ = 0;
    QPointer<PanelWidget> panels_;
    QWidget* panelHost_ = nullptr;
    int controlsIndex_ = 0;
    ZoomWidget* zoomWidget_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
};
