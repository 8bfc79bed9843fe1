/*
 * Builds a stack of two collapsible items, the histogram and the operation panel, and keeps their
 * sizes, contents and title bar in step with the current document. Document changes arrive through
 * slotImageContextChanged and slotTransformationCreated, which ask for the current document by
 * signal and then swap the zoom buttons and the progress bar in the "Controls" header. The
 * histogram panel outlives its item, so it can be taken out and put back. Since that shifts the
 * position of "Controls", the header swaps find the item by its content. Most other slots pass a
 * value to or from a child panel that may already be gone.
 */
#include "shell/side_panel.h"

#include "base/progress_reporter.h"
#include "base/traxelon_trace.h"
#include "display/bitmap_image_rgb32.h"
#include "display/histogram_model.h"
#include "display/histogram_panel.h"
#include "editing/panel_widget.h"
#include "preferences/settings_manager.h"
#include "shell/operation_panel.h"
#include "view/visual_navigator.h"
#include "view/zoom_widget.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QGridLayout>
#include <QProgressBar>
#include <QPushButton>

SidePanel::SidePanel(QWidget* parent)
    : QWidget(parent)
{
    // The bar belongs to no layout at first; showTransformationProgress later places it in the
    // "Controls" header.
    progressBar_ = new QProgressBar(this);
    progressBar_->hide();

    setObjectName(QStringLiteral("SidePanel"));
    resize(326, 366);
    setContextMenuPolicy(Qt::PreventContextMenu);
    setWindowTitle(tr("Form"));
    auto* form = new QGridLayout(this);
    form->setObjectName(QStringLiteral("gridLayout_2"));
    form->setSpacing(0);
    form->setContentsMargins(0, 0, 0, 0);
    panelHost_ = new QWidget(this);
    panelHost_->setObjectName(QStringLiteral("m_panelWidget"));
    form->addWidget(panelHost_, 0, 0);
    // As wide as the histogram panel needs, with the host's margins: the histogram is never cut.
    constexpr int hostMargin = 1;
    setFixedWidth(HistogramPanel::k_min_width + 2 * hostMargin);

    panels_ = new PanelWidget(panelHost_);
    panels_->setStretchLast(true);
    auto* hostLayout = new QGridLayout(panelHost_);
    hostLayout->setSpacing(0);
    hostLayout->setContentsMargins(hostMargin, hostMargin, hostMargin, hostMargin);
    hostLayout->addWidget(panels_, 0, 0);

    histogramPanel_ = new HistogramPanel(this);
    // Taken before the stack can resize the panel: slotShowHistogram restores this height and
    // applyItemLayout computes with it.
    histogramHeight_ = histogramPanel_->height();
    const int histogramIndex = panels_->addItem(histogramPanel_, tr("Brightness Histogram"), false);
    // The item must not delete the panel along with itself, because slotShowHistogram inserts the
    // same panel again.
    panels_->item(histogramIndex)->setOwnsContent(false);
    panels_->setItemOpened(histogramIndex, true);

    // Comes after the histogram item so that "Controls" lands below it, at index 1.
    createOperationPanel();
    setMinimumHeight(histogramHeight_ + 386);

    // The item is always built and then removed if the setting is off, so its height is known when
    // it is shown later.
    if (!SettingsManager(nullptr, false).getShowBrightnessHistogram())
        slotShowHistogram(false);

    connect(histogramPanel_->playButton(), &QPushButton::clicked, this, &SidePanel::signalPlayHDRAnimation);
    connect(histogramPanel_->stopButton(), &QPushButton::clicked, this, &SidePanel::signalStopHDRAnimation);

    connect(operationPanel_, &OperationPanel::signalApplyClicked, this, &SidePanel::slotApplyClicked);
    connect(operationPanel_, &OperationPanel::signalGetImageTypeMode, this, &SidePanel::signalGetImageTypeMode);
    connect(operationPanel_, &OperationPanel::signalShowPreferences, this, &SidePanel::signalShowPreferences);
    connect(operationPanel_, &OperationPanel::signalSelectOperation, this, &SidePanel::signalSelectOperation);

    connect(qApp, &QApplication::focusChanged, this, &SidePanel::slotFocusChanged);
}

SidePanel::~SidePanel()
{
    // Deleting the children below moves the focus, and the application announces it while this
    // object is no longer a side panel: the announcement must not reach it any more.
    if (qApp != nullptr)
        disconnect(qApp, &QApplication::focusChanged, this, &SidePanel::slotFocusChanged);
    // The bar may sit in an item's header by now. Deleting it takes it out of its parent's list of
    // children, so it is not deleted twice.
    delete progressBar_;
}

void SidePanel::createOperationPanel()
{
    operationPanel_ = new OperationPanel(this);
    controlsIndex_ = panels_->addItem(operationPanel_, tr("Controls"), false);
    panels_->setItemOpened(controlsIndex_, true);
    zoomWidget_ = new ZoomWidget(this);
    // The size is settled here because the progress bar later copies it.
    zoomWidget_->adjustSize();
    panels_->item(controlsIndex_)->setHeaderWidget(zoomWidget_, 0);
}

int SidePanel::controlsHeight(int height, int histogramHeight)
{
    // With a histogram 200 high, a height of 1000 gives a half of 400, which is used; a height of
    // 700 gives a half of 250, below 320, so the result is 500 - 320 = 180.
    const int half = (height - histogramHeight) / 2;
    return half >= k_min_controls_height ? half : height - histogramHeight - k_min_controls_height;
}

void SidePanel::applyItemLayout()
{
    if (!panels_)
        return;
    // The histogram item sits at index 0 when present, so "Controls" is at 1 in a stack of two and
    // at 0 when alone.
    panels_->setItemContentHeight(panels_->count() >= 2 ? 1 : 0, controlsHeight(height(), histogramHeight_));
}

void SidePanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    applyItemLayout();
}

void SidePanel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        setWindowTitle(tr("Form"));
    QWidget::changeEvent(event);
}

void SidePanel::updateHistogram(const qel::image::_qoz_histogram* histogram, float brightness)
{
    QElapsedTimer timer;
    timer.start();
    traxelonTrace("Start: updating Histogram");
    if (histogramPanel_)
        histogramPanel_->setHistogram(histogram, histogram ? brightness : 0.f);
    // elapsed() counts milliseconds, so 1500 is traced as 1.50 seconds.
    traxelonTrace("End: updating Histogram at time %0.2f", static_cast<double>(timer.elapsed()) / 1000.);
}

void SidePanel::slotUpdateHistogram(QSharedPointer<ImageContext> document)
{
    const HistogramModel* model = document ? document->getHistogramModel() : nullptr;
    updateHistogram(model ? model->histogram() : nullptr, document ? document->getDisplayBrightness() : 0.f);
}

void SidePanel::slotImageContextChanged(QSharedPointer<ImageContext> document)
{
    ImageContextPointer current;
    // The receiver fills the reference during the emit, so it must be connected directly; with no
    // receiver the pointer stays null and the step below is skipped.
    emit signalGetImageContext(current);
    if (current) {
        // Dropping earlier connections first keeps a repeated change to the same document from
        // delivering each report twice.
        disconnect(current->getProgressReporter(), nullptr, this, nullptr);
        showTransformationProgress(current->getProgressReporter());
    }
    if (document) {
        if (operationPanel_)
            operationPanel_->enableOperationsWidget(true);
        // Settles what the header shows: a finished transformation brings the zoom buttons back,
        // an unfinished one keeps the bar and connects it anew.
        slotTransformationCreated(document->isTransformationCreated());
    } else {
        if (operationPanel_)
            operationPanel_->resetOperations();
        zoomWidget_->uncheckAll();
    }
}

void SidePanel::slotTransformationCreated(bool created)
{
    ImageContextPointer current;
    emit signalGetImageContext(current);
    if (current)
        setTransformationCreated(created, current->getProgressReporter());
}

void SidePanel::slotShowHistogram(bool show)
{
    if (!histogramPanel_ || !panels_)
        return;
    // The stack itself is searched instead of keeping a flag, so a repeated call with the same
    // value changes nothing.
    bool shown = false;
    for (int i = 0; i < panels_->count(); ++i)
        shown = shown || panels_->item(i)->content() == histogramPanel_;
    if (show && !shown) {
        // The first height is restored before the insertion, since the panel may have been resized
        // while it was in the stack.
        histogramPanel_->resize(histogramPanel_->width(), histogramHeight_);
        panels_->insertItem(histogramPanel_, tr("Brightness Histogram"), 0, false);
        panels_->item(0)->setOwnsContent(false);
        panels_->setItemOpened(0, true);
        applyItemLayout();
    } else if (!show && shown) {
        panels_->removeItem(histogramPanel_);
        // Back with the side panel at once, so that showing it again before the old item has gone finds
        // it free.
        histogramPanel_->hide();
        histogramPanel_->setParent(this);
        applyItemLayout();
    }
}

void SidePanel::slotApplyClicked() { }
void SidePanel::slotConfigurationChanged() { }

void SidePanel::slotGetHistogramWidth(int& width)
{
    if (histogramPanel_)
        width = histogramPanel_->width();
}

void SidePanel::slotGetImageTypePreview(bool& preview)
{
    if (operationPanel_)
        preview = operationPanel_->isPreviewChecked();
}

void SidePanel::slotFocusChanged(QWidget*, QWidget* now)
{
    bool inside = false;
    // The walk goes up through parentWidget, which also crosses window borders, so a dialog whose
    // parent lies in the panel counts as inside. A null widget, when the application loses the
    // focus, gives false.
    for (QWidget* widget = now; widget && !inside; widget = widget->parentWidget())
        inside = widget == this || widget == operationPanel_;
    emit signalInFocus(inside);
}

void SidePanel::slotEnableImageContext(bool enable)
{
    if (operationPanel_)
        operationPanel_->setEnabled(enable);
}

void SidePanel::slotUpdateNavigator(BitmapImageRgb32* bitmap, QSize size)
{
    if (!bitmap || !operationPanel_ || !operationPanel_->navigator())
        return;
    operationPanel_->navigator()->setImage(bitmap, size.width(), size.height());
}

void SidePanel::showTransformationProgress(ProgressReporter* reporter)
{
    if (!reporter || !panels_)
        return;
    progressBar_->setRange(0, 100);
    progressBar_->setValue(0);
    // Takes the zoom buttons' width, and their height less 6, so they must have their size by now.
    progressBar_->resize(zoomWidget_->width(), zoomWidget_->height() - 6);
    zoomWidget_->hide();
    for (int i = 0; i < panels_->count(); ++i)
        if (panels_->item(i)->content() == operationPanel_)
            panels_->item(i)->setHeaderWidget(progressBar_, 3);
    progressBar_->show();
    // Queued, so the bar is updated from this object's event loop even if the reporter emits in
    // another thread.
    connect(reporter, &ProgressReporter::signalReportProgress, this, &SidePanel::slotSetTransformationProgress,
        Qt::QueuedConnection);
}

void SidePanel::setTransformationCreated(bool created, ProgressReporter* reporter)
{
    if (!reporter)
        return;
    // Disconnecting comes first in both cases: showTransformationProgress connects again, and
    // repeated calls would otherwise add up connections.
    disconnect(reporter, nullptr, this, nullptr);
    if (!created) {
        showTransformationProgress(reporter);
        return;
    }
    progressBar_->hide();
    // The stack pointer is tested in the loop condition, so the bar is hidden and the buttons are
    // shown even when the stack is gone.
    for (int i = 0; panels_ && i < panels_->count(); ++i)
        if (panels_->item(i)->content() == operationPanel_)
            panels_->item(i)->setHeaderWidget(zoomWidget_, 0);
    zoomWidget_->show();
}

void SidePanel::slotSetTransformationProgress(int percent)
{
    // A report queued before the disconnect can still arrive after the bar was hidden, and is
    // dropped here. isHidden looks at the bar's own state, so a bar inside a hidden parent still
    // takes its value.
    if (!progressBar_->isHidden())
        progressBar_->setValue(percent);
}

void SidePanel::slotSetImagePreview(bool preview)
{
    if (operationPanel_)
        operationPanel_->setPreviewChecked(preview);
}
