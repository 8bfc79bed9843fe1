// The zoom state machine with a fake fit scale, and the zoom buttons.

#include "view/zoom_manager.h"
#include "view/zoom_widget.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

// Every signal of the manager, as one readable log.
class Recorder {
public:
    // The connections use context_ as their receiver, so they end with the recorder and no lambda
    // runs on a destroyed `this`. Connect it after the setup calls whose signals should stay out
    // of the log.
    explicit Recorder(ZoomManager& zoom)
    {
        QObject::connect(
            &zoom, &ZoomManager::signalZoomToValue, &context_, [this](float v) { log_ << QString("value %1").arg(v); });
        QObject::connect(&zoom, &ZoomManager::signalUpdateZoomToFit, &context_, [this] { log_ << "step"; });
        QObject::connect(&zoom, &ZoomManager::signalChangeZoomIndex, &context_,
            [this](int i) { log_ << QString("index %1").arg(i); });
        QObject::connect(&zoom, &ZoomManager::signalZoomToFit, &context_,
            [this](bool f) { log_ << QString("fit %1").arg(f ? "on" : "off"); });
    }
    // Hands over the log and leaves it empty, so each check sees just the signals since the
    // previous take().
    QStringList take() { return std::exchange(log_, {}); }

private:
    QObject context_;
    QStringList log_;
};

TEST(ZoomManager, StepsUpToTheLastAndDownIntoFit)
{
    float fit = 0.25f;
    ZoomManager zoom([&] { return fit; });
    Recorder log(zoom);
    zoom.zoomIn();
    zoom.zoomIn();
    zoom.zoomIn();
    // The manager starts at index 0, scale 1. The third zoomIn finds no further step but still
    // announces the last one again.
    EXPECT_EQ(log.take(),
        QStringList({ "value 2", "step", "index 1", "value 3", "step", "index 2", "value 3", "step", "index 2" }));
    zoom.zoomOut();
    zoom.zoomOut();
    EXPECT_EQ(log.take(), QStringList({ "value 2", "step", "index 1", "value 1", "step", "index 0" }));
    // Leaving the first step downwards switches to fit: the value is the fit scale 0.25 and index
    // -1 stands for fit. "step" is absent because that signal belongs to the fixed steps.
    zoom.zoomOut(); // below the first step: fit
    EXPECT_EQ(log.take(), QStringList({ "value 0.25", "index -1", "fit on" }));
    EXPECT_TRUE(zoom.isZoomToFit());
    zoom.zoomOut(); // already in fit: no second announcement
    EXPECT_EQ(log.take(), QStringList({ "value 0.25", "index -1" }));
}

TEST(ZoomManager, ZoomingInFromFitReturnsToTheStepItLeft)
{
    ZoomManager zoom([] { return 0.5f; });
    // Step 1 is chosen before fit is switched on. The manager has to remember it, although it
    // announces index -1 while in fit.
    zoom.slotSetZoomIndex(1);
    zoom.zoomToFit(true);
    Recorder log(zoom);
    zoom.zoomIn();
    // zoomIn from fit goes back to the remembered index 1 and does not advance to 2; "fit off"
    // comes last, after the new scale is announced.
    EXPECT_EQ(log.take(), QStringList({ "value 2", "step", "index 1", "fit off" }));
    EXPECT_FALSE(zoom.isZoomToFit());
}

TEST(ZoomManager, BlockedZoomServesOnlyFitRequests)
{
    ZoomManager zoom([] { return 0.5f; });
    // Passing false blocks the steps. zoomIn, zoomOut and a direct index are then dropped without
    // a signal.
    zoom.slotUnblockedZoomModes(false);
    Recorder log(zoom);
    zoom.zoomIn();
    zoom.zoomOut();
    zoom.slotSetZoomIndex(2);
    EXPECT_TRUE(log.take().isEmpty());
    // A blocked reset still announces index 0, but no scale, so the buttons can follow while the
    // zoom stays put.
    zoom.resetZoom();
    EXPECT_EQ(log.take(), QStringList({ "index 0" }));
    zoom.zoomToFit(true);
    EXPECT_EQ(log.take(), QStringList({ "value 0.5", "index -1", "fit on" }));
    zoom.zoomToFit(false);
    EXPECT_EQ(log.take(), QStringList({ "fit off" }));
}

TEST(ZoomManager, NothingToFitEmitsNothingButKeepsFitMode)
{
    // A fit scale of 0 means there is nothing to fit. No value may be sent then, yet the mode is
    // kept.
    ZoomManager zoom([] { return 0.f; });
    Recorder log(zoom);
    zoom.zoomToFit(true);
    zoom.zoomToFit();
    zoom.slotRecalcZoom();
    EXPECT_TRUE(log.take().isEmpty());
    EXPECT_TRUE(zoom.isZoomToFit());
}

TEST(ZoomManager, RestoredStateAnnouncesWhatChanged)
{
    ZoomManager zoom([] { return 0.3f; });
    Recorder log(zoom);
    zoom.slotChangeZoomData({ 0, 1, true }); // fit is taken from the data: no "fit on"
    EXPECT_EQ(log.take(), QStringList({ "value 0.3", "index -1" }));
    EXPECT_TRUE(zoom.isZoomToFit());
    zoom.slotChangeZoomData({ 0, 2, false });
    EXPECT_EQ(log.take(), QStringList({ "value 3", "step", "index 2", "fit off" }));
    zoom.slotUnblockedZoomModes(false);
    // The index is stored although blocked, as saved.index == 1 shows, but no scale is announced.
    // "fit off" is sent even though fit was already off.
    zoom.slotChangeZoomData({ 0, 1, false }); // blocked: only the mode change
    EXPECT_EQ(log.take(), QStringList({ "fit off" }));
    ZoomData saved;
    zoom.slotGetZoomData(saved);
    EXPECT_EQ(saved.index, 1);
    EXPECT_FALSE(saved.fit);
}

TEST(ZoomManager, AnIndexBeyondTheListNeverGivesAZeroScale)
{
    ZoomManager zoom([] { return 0.3f; });
    Recorder log(zoom);
    // Index 7 is limited to the last of the three steps, 2, so the scale is 3.
    zoom.slotChangeZoomData({ 0, 7, false });
    EXPECT_EQ(log.take(), QStringList({ "value 3", "step", "index 2", "fit off" }));
    zoom.slotUnblockedZoomModes(false);
    // While blocked, the index 9 arrives without a scale announcement. The recalculation
    // afterwards is what would show an unlimited index, and it must still give 3.
    zoom.slotChangeZoomData({ 0, 9, false });
    log.take();
    zoom.slotRecalcZoom();
    EXPECT_EQ(log.take(), QStringList({ "value 3" }));
    ZoomManager beyond([] { return 0.3f; }, nullptr, 0, 12); // an index past the end starts at the last step
    EXPECT_EQ(beyond.index(), 2);
    EXPECT_EQ(beyond.getZoomStepsCount(), 3);
}

TEST(ZoomManager, ResetGoesToOneToOneAndRecalcFollowsTheMode)
{
    ZoomManager zoom([] { return 0.3f; });
    zoom.slotSetZoomIndex(2);
    Recorder log(zoom);
    zoom.resetZoom();
    // "index 0" appears twice: once from announcing the step and once from the reset itself, which
    // is the one that remains when the zoom is blocked.
    EXPECT_EQ(log.take(), QStringList({ "value 1", "step", "index 0", "index 0" }));
    zoom.slotRecalcZoom();
    EXPECT_EQ(log.take(), QStringList({ "value 1" }));
    zoom.zoomToFit(true);
    log.take();
    // In fit mode a recalculation repeats index -1 as well as the scale; on a step it sends the
    // scale alone.
    zoom.slotRecalcZoom();
    EXPECT_EQ(log.take(), QStringList({ "value 0.3", "index -1" }));
}

TEST(ZoomWidget, OneButtonIsCheckedAndReleasesAnnounceTheStep)
{
    ZoomWidget widget;
    QSignalSpy fit(&widget, &ZoomWidget::signalZoomToFit);
    QSignalSpy index(&widget, &ZoomWidget::signalChangeZoomIndex);
    // Writes the button states as four characters, fit first and then the steps 1 to 3, so "--2-"
    // means that just the 2:1 button is checked.
    const auto checked = [&] {
        QString s;
        s += widget.fitButton()->isChecked() ? 'F' : '-';
        for (int i = 0; i < 3; ++i)
            s += widget.stepButton(i)->isChecked() ? QString::number(i + 1) : QString("-");
        return s;
    };
    QTest::mouseClick(widget.stepButton(1), Qt::LeftButton);
    EXPECT_EQ(checked(), "--2-");
    ASSERT_EQ(fit.size(), 1);
    EXPECT_FALSE(fit.at(0).at(0).toBool());
    ASSERT_EQ(index.size(), 1);
    EXPECT_EQ(index.at(0).at(0).toInt(), 1);
    QTest::mouseClick(widget.fitButton(), Qt::LeftButton);
    EXPECT_EQ(checked(), "F---");
    EXPECT_TRUE(fit.last().at(0).toBool());
    // The cases run one after the other on the same widget, so each must also uncheck the button
    // before it. Index -1 is fit; 3 and -2 belong to no button and leave all four unchecked.
    const std::pair<int, QString> cases[]
        = { { 0, "-1--" }, { 2, "---3" }, { -1, "F---" }, { 3, "----" }, { -2, "----" } };
    for (const auto& [i, expected] : cases) {
        widget.slotChangeZoomIndex(i);
        EXPECT_EQ(checked(), expected) << i;
    }
    widget.slotUnblockedZoomModes(false);
    EXPECT_FALSE(widget.isEnabled());
    EXPECT_EQ(widget.fitButton()->text(), "Fit");
    EXPECT_EQ(widget.stepButton(2)->text(), "3:1");
}

} // namespace
