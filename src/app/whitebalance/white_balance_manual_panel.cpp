/*
 * Keeps the colour readout in step with the warmth and tint sliders and tells its owner when a new
 * preview is due. Moving one of these sliders rewrites the readout at once, while signalUpdate
 * waits for the release; a picked white sets the sliders and asks immediately; a typed source
 * colour sets them silently and asks after a pause. signalUpdate carries no data: the listener
 * fetches the values with getOperations. The readout uses warmth and tint with their signs
 * reversed, the operation uses them as they stand.
 */
#include "whitebalance/white_balance_manual_panel.h"

#include "base/nvt_core_lib.h"
#include "display/image_converter.h"
#include "editing/operation_samples.h"
#include "preferences/edit_validator.h"
#include "whitebalance/color_samples_widget.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace {

// Uses the same converter as the image view, so swatches and preview pixels go through one display
// conversion.
QColor swatch(const qel::color::_color& colour)
{
    return NVTCoreLib::instance()->imageConverter()->convertColor(colour);
}

} // namespace

WhiteBalanceManualPanel::WhiteBalanceManualPanel(QWidget* parent)
    : QWidget(parent)
{
    qRegisterMetaType<enumToolType>("enumToolType");
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("WhiteBalanceManualPanel"));
    resize(407, 217);
    setWindowTitle(QCoreApplication::translate("WhiteBalanceManualPanel", "White Balance Manual"));
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(6);
    layout->setContentsMargins(11, 11, 11, 11);

    colorSamples_ = new colorSamplesWidget(this);
    colorSamples_->setObjectName(QStringLiteral("widgetColorSamples"));
    colorSamples_->setFixedHeight(83);
    layout->addWidget(colorSamples_);
    highlightRecovery_ = new HighlightRecoverySample(this);
    highlightRecovery_->setObjectName(QStringLiteral("widgetHighlightRecovery"));
    highlightRecovery_->setFixedHeight(25);
    layout->addWidget(highlightRecovery_);
    warmth_ = new ColorTempSampleZentor(this);
    warmth_->setObjectName(QStringLiteral("widgetWarmth"));
    warmth_->setFixedHeight(25);
    layout->addWidget(warmth_);
    tint_ = new TintSampleZentor(this);
    tint_->setObjectName(QStringLiteral("widgetTint"));
    tint_->setFixedHeight(25);
    layout->addWidget(tint_);
    setAttribute(Qt::WA_DeleteOnClose);

    connect(tint_, &OperationSampleInt::signalValueChanged, this, &WhiteBalanceManualPanel::slotUpdateWBcontrol);
    connect(warmth_, &OperationSampleInt::signalValueChanged, this, &WhiteBalanceManualPanel::slotUpdateWBcontrol);
    connect(tint_, &OperationSample::signalSliderReleased, this, &WhiteBalanceManualPanel::signalUpdate);
    connect(warmth_, &OperationSample::signalSliderReleased, this, &WhiteBalanceManualPanel::signalUpdate);
    // Recovery has no part in the readout, which is why its release is connected but not its value
    // changes.
    connect(highlightRecovery_, &OperationSample::signalSliderReleased, this, &WhiteBalanceManualPanel::signalUpdate);
    connect(
        colorSamples_, &colorSamplesWidget::sourceColorChanged, this, &WhiteBalanceManualPanel::slotSourceColorChanged);
    connect(
        colorSamples_, &colorSamplesWidget::targetColorChanged, this, &WhiteBalanceManualPanel::slotTargetColorChanged);
    connect(colorSamples_, &colorSamplesWidget::signalSetCurrentPipetteTool, this,
        &WhiteBalanceManualPanel::signalSetCurrentPipetteTool);
    colorSamples_->setToolType(k_tool_type);
    typedSettle_ = new QTimer(this);
    // Single shot and restarted by each start(), so a run of keystrokes gives one update,
    // k_settle_ms after the last.
    typedSettle_->setSingleShot(true);
    typedSettle_->setInterval(k_settle_ms);
    connect(typedSettle_, &QTimer::timeout, this, &WhiteBalanceManualPanel::signalUpdate);
    // With the panel as context object, a pending shot is dropped when the panel is destroyed.
    scheduleShot_ = [this](int msec, std::function<void()> shot) { QTimer::singleShot(msec, this, std::move(shot)); };
    // The readout starts in step with the sliders (warmth 0, tint 0).
    slotUpdateWBcontrol();
}

WhiteBalanceManualPanel::~WhiteBalanceManualPanel() = default;

void WhiteBalanceManualPanel::setSliderWidths()
{
    highlightRecovery_->setSliderWidth(130);
    warmth_->setSliderWidth(130);
    tint_->setSliderWidth(130);
}

void WhiteBalanceManualPanel::getOperations(OperationsList& operations)
{
    const qel::color::_ef white = warmthTintToWhiteBalance(warmth_->getValue(), tint_->getValue());
    qel::_config_params parameters;
    // The keys have to match those that setParameters reads; a misspelt one would silently count
    // as 0 or off.
    parameters.set_float("wbm.wb.e", white.c0);
    parameters.set_float("wbm.wb.f", white.c1);
    parameters.set_float("wbm.wb.highlight.recovery", static_cast<float>(highlightRecovery_->getValue()));
    parameters.set_bool("wbm.enabled", true);
    operations.append(OperationLib("wbm", parameters));
}

bool WhiteBalanceManualPanel::editsValid()
{
    // Both results are stored before they are combined, so an invalid warmth does not keep the
    // tint from being checked.
    const bool warmthValid = warmth_->validateInput();
    const bool tintValid = tint_->validateInput();
    return warmthValid && tintValid;
}

void WhiteBalanceManualPanel::slotUpdateWBcontrol()
{
    // With warmth 10 and tint -5 the readout shows the white of (-10, 5), while getOperations
    // sends that of (10, -5).
    const qel::color::_ef source = warmthTintToWhiteBalance(-warmth_->getValue(), -tint_->getValue());
    const ChromaPair polar = toChromaHue(source.c0, source.c1);
    // Wrapping keeps the shown angle from being negative: a hue of -1.5707964 becomes 4.712389,
    // displayed as 270 degrees.
    const qel::color::_color sourceColour(qel::color::ccs_bch, 1.f, polar.first, wrapHue(polar.second));
    colorSamples_->setSourceColor(sourceColour);
    colorSamples_->setSourceRectColor(swatch(sourceColour));
    const ChromaPair neutral = toChromaHue(0.f, 0.f);
    const qel::color::_color targetColour(qel::color::ccs_bch, 1.f, neutral.first, wrapHue(neutral.second));
    colorSamples_->setTargetColor(targetColour);
    colorSamples_->setTargetRectColor(swatch(targetColour));
}

void WhiteBalanceManualPanel::slotSetNewValue(qel::color::_qoz value)
{
    int warmth = 0;
    int tint = 0;
    // c0 of the picked value is left out: the two chroma parts alone decide warmth and tint, in
    // whole slider steps.
    whiteBalanceToWarmthTint(qel::color::_ef(value.c1, value.c2), warmth, tint);
    warmth_->setValue(warmth);
    tint_->setValue(tint);
    slotUpdateWBcontrol();
    // Lets the new slider positions and readout be painted before the listener starts a preview
    // that holds up the GUI thread.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    emit signalUpdate();
}

void WhiteBalanceManualPanel::slotSourceColorChanged(colorSamplesWidget* widget)
{
    if (!widget)
        return;
    const ColorSampleValue sample = widget->sourceSample();
    colorSamples_->setSourceRectColor(swatch(sample.colour));
    // The readout shows the white to be neutralised as bch of warmthTintToWhiteBalance(-warmth,
    // -tint); a typed source colour is turned back into its chroma (e, f) and the sliders are set
    // to the opposite of that white, so that the readout rebuilt from them shows the typed colour.
    const qel::color::_color polar(qel::color::ccs_bch, 1.f, sample.pair.first, sample.pair.second);
    const qel::color::_qoz qoz(polar, -1.f);
    int warmth = 0;
    int tint = 0;
    whiteBalanceToWarmthTint(qel::color::_ef(qoz.c1, qoz.c2), warmth, tint);
    {
        // The sliders follow quietly: rewriting the readout now would replace the text being typed.
        const QSignalBlocker blockWarmth(warmth_);
        const QSignalBlocker blockTint(tint_);
        warmth_->setValue(-warmth);
        tint_->setValue(-tint);
    }
    typedSettle_->start();
}

void WhiteBalanceManualPanel::slotTargetColorChanged(colorSamplesWidget* widget)
{
    (void)widget; // the target is always neutral
}

void WhiteBalanceManualPanel::slotWBEditValueChanged() { }

void WhiteBalanceManualPanel::isValidInput(bool valid)
{
    // sender() is null on a direct call, and the cast gives null for a sender that is not a line
    // edit; both leave the styles alone.
    if (auto* edit = qobject_cast<QLineEdit*>(sender()))
        edit->setStyleSheet(valid ? QStringLiteral("color: #ffffff;") : QStringLiteral("color: #ff0000;"));
}

void WhiteBalanceManualPanel::slotTextEdited(const QString& text)
{
    (void)text;
    // Shots are not merged: three valid edits schedule three, and the dialog skips those that find
    // the settings unchanged.
    if (editsValid())
        scheduleShot_(k_settle_ms, [this] { slotSliderDblClickReleased(); });
}

void WhiteBalanceManualPanel::setShotScheduler(ShotScheduler scheduler)
{
    // Has to be callable, since slotTextEdited invokes it untested; the timer for typed source
    // colours does not go through it.
    scheduleShot_ = std::move(scheduler);
}

void WhiteBalanceManualPanel::slotSliderDblClickReleased()
{
    emit signalUpdate();
}
