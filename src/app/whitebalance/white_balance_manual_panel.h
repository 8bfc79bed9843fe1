#pragma once
// The right-hand column of the manual white-balance dialog: the colour readout, highlight
// recovery, warmth and tint. Its values make one operation "wbm".

#include "color/color.h"
#include "documents/operations.h"
#include "view/scene.h"

#include <QWidget>

#include <functional>

class ColorTempSampleZentor;
class HighlightRecoverySample;
class QTimer;
class TintSampleZentor;
class colorSamplesWidget;

/// The manual white-balance controls.
class WhiteBalanceManualPanel : public QWidget {
    Q_OBJECT

public:
    /// The tool the colour readout reports with its pipette state.
    static constexpr int k_tool_type = 12;
    /// How long after the last valid keystroke a typed value counts as settled.
    static constexpr int k_settle_ms = 500;

    explicit WhiteBalanceManualPanel(QWidget* parent = nullptr);
    ~WhiteBalanceManualPanel() override;

    /// Fixes the three sliders at 130 pixels.
    virtual void setSliderWidths();
    /// Appends the operation "wbm": "wbm.wb.e", "wbm.wb.f" (from warmth and tint),
    /// "wbm.wb.highlight.recovery" (floats) and "wbm.enabled" = true.
    virtual void getOperations(OperationsList& operations);
    /// Checks the warmth and the tint field (each colours itself); true when both are valid.
    virtual bool editsValid();

    colorSamplesWidget* colorSamples() const { return colorSamples_; }
    HighlightRecoverySample* highlightRecovery() const { return highlightRecovery_; }
    ColorTempSampleZentor* warmth() const { return warmth_; }
    TintSampleZentor* tint() const { return tint_; }
    const QTimer* typedSettleTimer() const { return typedSettle_; }

    /// Schedules `shot` to run once after `msec` milliseconds on the panel's thread.
    using ShotScheduler = std::function<void(int msec, std::function<void()> shot)>;
    /// Replaces how the settling shot of a typed value is scheduled (a single-shot timer on the
    /// panel unless replaced; tests fire the shots themselves).
    void setShotScheduler(ShotScheduler scheduler);

signals:
    void signalUpdate();
    void signalSetCurrentPipetteTool(enumToolType tool, bool on);

public slots:
    /// The pick of the preview: warmth and tint from its chroma, then a preview update.
    void slotSetNewValue(qel::color::_qoz value);

protected slots:
    void slotUpdateWBcontrol();
    void slotSourceColorChanged(colorSamplesWidget* widget);
    void slotTargetColorChanged(colorSamplesWidget* widget);
    void slotWBEditValueChanged();
    void isValidInput(bool valid);
    void slotSliderDblClickReleased();
    void slotTextEdited(const QString& text);

private:
    colorSamplesWidget* colorSamples_ = nullptr;
    HighlightRecoverySample* highlightRecovery_ = nullptr;
    ColorTempSampleZentor* warmth_ = nullptr;
    TintSampleZentor* tint_ = nullptr;
    /// Settles a typed source colour before the preview follows it.
    QTimer* typedSettle_ = nullptr;
    ShotScheduler scheduleShot_;
};
