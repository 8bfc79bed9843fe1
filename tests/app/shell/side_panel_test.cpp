// The "HDR Tools" side panel: the "Controls" height rule, the histogram item hidden and shown again with
// the same panel and height, focus reports, the transformation progress bar in the title bar, and the
// queries it answers.

#include "shell/side_panel.h"

#include "base/progress_reporter.h"
#include "display/histogram_panel.h"
#include "display/histogram_widget.h"
#include "editing/operations_zentor_widget.h"
#include "editing/panel_widget.h"
#include "shell/operation_panel.h"
#include "support/app_test_support.h"
#include "view/zoom_widget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

// Resizes a hidden panel and delivers the resize event a shown one would get.
void resize(QWidget& widget, int height)
{
    const QSize old = widget.size();
    widget.resize(widget.width(), height);
    QResizeEvent event(widget.size(), old);
    QCoreApplication::sendEvent(&widget, &event);
}

class SidePanels : public ::testing::Test {
protected:
    void SetUp() override
    {
        nvt_app_test::startCore();
        nvt_app_test::clearSettings();
    }
};

TEST_F(SidePanels, ControlsHeightRule)
{
    // Half of what the histogram leaves while that is at least 320; else the rest less 320.
    const struct {
        int height, histogram, controls;
    } cases[] = { { 900, 200, 350 }, { 700, 200, 180 }, { 840, 200, 320 }, { 838, 200, 318 } };
    for (const auto& c : cases)
        EXPECT_EQ(SidePanel::controlsHeight(c.height, c.histogram), c.controls) << c.height;

    SidePanel panel;
    // The histogram panel is built 214 pixels high.
    ASSERT_EQ(panel.histogramHeight(), 214);
    EXPECT_EQ(panel.minimumHeight(), 214 + 386);
    EXPECT_EQ(panel.width(), HistogramPanel::k_min_width + 2);
    ASSERT_EQ(panel.panelStack()->count(), 2);
    // Every resize applies the rule (seen with the stack's own stretching of its last item off).
    panel.panelStack()->setStretchLast(false);
    // (Not shown: offscreen, the navigator's GL view cannot be drawn. The resize events come by hand.)
    resize(panel, 1000);
    EXPECT_EQ(panel.panelStack()->item(1)->contentHeight(), (1000 - 214) / 2);
    resize(panel, 700);
    EXPECT_EQ(panel.panelStack()->item(1)->contentHeight(), 700 - 214 - 320);
    EXPECT_EQ(panel.panelStack()->item(1)->content(), panel.operationPanel());
}

// The whole width of the histogram shows in the side panel: no ancestor cuts off its right edge, where the
// "H" toggle and the labels of the highest EVs are. (Offscreen the stack lays its items out by hand, so only
// the columns are compared.)
TEST_F(SidePanels, TheWholeWidthOfTheHistogramShows)
{
    SidePanel panel;
    panel.slotShowHistogram(true);
    panel.show();
    QCoreApplication::processEvents();
    const HistogramWidget* plot = panel.findChild<HistogramPanel*>()->histogramWidget();
    int left = 0;
    int right = plot->width() - 1;
    for (const QWidget* ancestor = plot->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        const int x = plot->mapFrom(ancestor, QPoint(0, 0)).x();
        left = std::max(left, x);
        right = std::min(right, x + ancestor->width() - 1);
    }
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, HistogramPanel::k_plot_width - 1);
    EXPECT_EQ(plot->width(), HistogramPanel::k_plot_width);
}

TEST_F(SidePanels, HistogramHiddenAtStartAndShownAgainWithItsHeight)
{
    QSettings().setValue(QStringLiteral("Settings/ShowBrightnessHistogram"), false);
    SidePanel panel;
    QCoreApplication::processEvents();
    ASSERT_EQ(panel.panelStack()->count(), 1);
    EXPECT_EQ(panel.panelStack()->item(0)->content(), panel.operationPanel());
    HistogramPanel* histogram = panel.histogramPanel();
    ASSERT_NE(histogram, nullptr);

    histogram->resize(histogram->width(), 90);
    panel.panelStack()->setStretchLast(false);
    resize(panel, 900);
    panel.slotShowHistogram(true);
    ASSERT_EQ(panel.panelStack()->count(), 2);
    EXPECT_EQ(panel.panelStack()->item(0)->content(), histogram);
    EXPECT_EQ(panel.panelStack()->item(0)->contentHeight(), 214);
    EXPECT_EQ(panel.panelStack()->item(1)->contentHeight(), (900 - 214) / 2);

    // Hidden and shown again before the old item is gone, then after: still the same panel.
    panel.slotShowHistogram(false);
    EXPECT_EQ(panel.panelStack()->count(), 1);
    // The rule keeps the histogram's height out even while it is hidden.
    EXPECT_EQ(panel.panelStack()->item(0)->contentHeight(), (900 - 214) / 2);
    panel.slotShowHistogram(true);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(panel.histogramPanel(), histogram);
    EXPECT_EQ(panel.panelStack()->item(0)->content(), histogram);
    panel.slotShowHistogram(false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(panel.histogramPanel(), histogram);
    EXPECT_EQ(histogram->parentWidget(), &panel);
}

TEST_F(SidePanels, FocusInsideIsReported)
{
    SidePanel panel;
    QWidget elsewhere;
    QSignalSpy focus(&panel, &SidePanel::signalInFocus);
    panel.slotFocusChanged(nullptr, panel.operationPanel()->previewBox());
    panel.slotFocusChanged(nullptr, panel.operationPanel()->operationsWidget());
    panel.slotFocusChanged(nullptr, &panel);
    panel.slotFocusChanged(nullptr, &elsewhere);
    panel.slotFocusChanged(panel.operationPanel(), nullptr);
    ASSERT_EQ(focus.size(), 5);
    const bool expected[] = { true, true, true, false, false };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(focus.at(i).at(0).toBool(), expected[i]) << i;
}

// Deleting the panel while a control inside it has the focus moves the focus as its children go;
// the panel, already half torn down, must not hear of it (the undefined-behaviour checker
// reports a call into a destroyed side panel).
TEST_F(SidePanels, DeletingItWhileAControlInsideHasTheFocusIsQuiet)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* before = new QLineEdit(&window);
    layout->addWidget(before);
    auto* panel = new SidePanel(&window);
    layout->addWidget(panel);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QWidget* inside = panel->operationPanel()->previewBox();
    inside->setFocus();
    QTRY_VERIFY(inside->hasFocus() || QApplication::focusWidget() != nullptr);
    delete panel;
    EXPECT_NE(nullptr, before);
}

TEST_F(SidePanels, TransformationProgressInTheControlsTitleBar)
{
    SidePanel panel;
    ProgressReporter reporter;
    QProgressBar* bar = panel.progressBar();
    bar->setValue(7);
    // Hidden: progress is ignored.
    panel.slotSetTransformationProgress(40);
    EXPECT_EQ(bar->value(), 7);

    panel.setTransformationCreated(false, &reporter);
    EXPECT_FALSE(bar->isHidden());
    EXPECT_TRUE(panel.zoomWidget()->isHidden());
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(bar->parentWidget(), panel.panelStack()->item(1));
    emit reporter.signalReportProgress(55);
    EXPECT_EQ(bar->value(), 0) << "queued";
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), 55);

    panel.setTransformationCreated(true, &reporter);
    EXPECT_TRUE(bar->isHidden());
    EXPECT_FALSE(panel.zoomWidget()->isHidden());
    emit reporter.signalReportProgress(80);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), 55);
}

TEST_F(SidePanels, QueriesAndRelays)
{
    SidePanel panel;
    int width = -7;
    panel.slotGetHistogramWidth(width);
    EXPECT_EQ(width, panel.histogramPanel()->width());

    bool preview = false;
    panel.slotGetImageTypePreview(preview);
    EXPECT_TRUE(preview);
    panel.slotSetImagePreview(false);
    panel.slotGetImageTypePreview(preview);
    EXPECT_FALSE(preview);

    QSignalSpy play(&panel, &SidePanel::signalPlayHDRAnimation);
    QSignalSpy stop(&panel, &SidePanel::signalStopHDRAnimation);
    panel.histogramPanel()->playButton()->click();
    EXPECT_EQ(play.size(), 1);
    EXPECT_EQ(stop.size(), 0);

    panel.slotEnableImageContext(false);
    EXPECT_FALSE(panel.operationPanel()->isEnabled());

    // Without a histogram panel the caller's value stays.
    delete panel.histogramPanel();
    width = -7;
    panel.slotGetHistogramWidth(width);
    EXPECT_EQ(width, -7);
}

} // namespace
