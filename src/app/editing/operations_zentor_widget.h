#pragma once
// The "Controls" page of the operation panel: the navigator thumbnail above nine adjustment
// rows (exposure, highlights, shadows, blacks, contrast, saturation, the white-balance pipette,
// warmth and tint). Settled changes become an operation list; the white-balance chroma pair
// follows warmth and tint; the pipette takes a pixel's chroma; Global Presets capture and set
// the rows.

#include "base/preset_item.h"
#include "display/historic_image.h"
#include "documents/operations.h"
#include "runtime/config_params.h"
#include "view/scene.h"

#include <QPoint>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace qel::image {
class _internal_image;
}

class BlackSampleZentor;
class BrightnessSample;
class ColorTempSampleZentor;
class ContrastSampleZentor;
class HighlightSampleZentor;
class QGridLayout;
class SaturationSampleZentor;
class ShadowSampleZentor;
class TintSampleZentor;
class VisualNavigator;
class WhiteBalanceSampleZentor;

/// The operations side panel.
class OperationsZentorWidget : public QWidget {
    Q_OBJECT

public:
    /// How long after the last valid keystroke a typed change counts as settled.
    static constexpr int k_settle_ms = 500;

    explicit OperationsZentorWidget(QWidget* parent = nullptr);
    ~OperationsZentorWidget() override;

    /// Appends the nine operations: exposure, highlights, shadows, blacks, contrast,
    /// saturation, tint, warmth, white balance.
    void getOperations(OperationsList& operations) const;
    void resetOperationSliders();
    void applyToneParameters(const qel::_config_params& parameters);
    void applyColorParameters(const qel::_config_params& parameters);

    VisualNavigator* navigator() const { return navigator_; }
    BrightnessSample* brightness() const { return brightness_; }
    HighlightSampleZentor* highlight() const { return highlight_; }
    ShadowSampleZentor* shadow() const { return shadow_; }
    BlackSampleZentor* black() const { return black_; }
    ContrastSampleZentor* contrast() const { return contrast_; }
    SaturationSampleZentor* saturation() const { return saturation_; }
    WhiteBalanceSampleZentor* whiteBalance() const { return whiteBalance_; }
    ColorTempSampleZentor* warmth() const { return warmth_; }
    TintSampleZentor* tint() const { return tint_; }
    const QTimer& releaseTimer() const { return releaseTimer_; }

protected:
    /// The rows' value fields keep no undo of their own: Undo and Redo keys pressed in one go to
    /// the program (after a typed value still waiting for its pause is taken, so that Undo takes
    /// back what was just typed); Enter takes a waiting typed value at once.
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void signalSliderValueChanged();
    void signalEditValueChanged();
    void signalSetCurrentPipetteTool(enumToolType tool, bool on);
    void signalGetSourceImage(enumImageType type, qel::image::_internal_image** image);

protected slots:
    void slotSliderDblClickReleased();
    void slotTextEdited(const QString& text);
    void isValidInput(bool valid);
    void slotWBClickPipette();

public slots:
    /// Turns the white-balance pipette off.
    void slotResetPipette();
    void slotSetDefault();
    void slotGetPreset(PresetItem& preset);
    void slotApplyPreset(PresetItem preset);
    void slotPipetteClick(enumToolType tool, QPoint point);
    void slotSetupPreset(qel::_config_params parameters);
    void slotResetOperationSliders();

private:
    /// Writes "wb.e"/"wb.f" of a chroma pair into the white-balance row's parameters.
    void setWhiteBalance(float e, float f);
    /// The white-balance pair of the warmth and tint rows.
    void whiteBalanceFromSliders();
    /// A typed value waiting for its pause becomes the edit now.
    void takeTypedValue();

    QGridLayout* layout_ = nullptr;
    VisualNavigator* navigator_ = nullptr;
    // The navigator when it is kept outside the panel (no OpenGL).
    std::unique_ptr<VisualNavigator> ownNavigator_;
    BrightnessSample* brightness_ = nullptr;
    HighlightSampleZentor* highlight_ = nullptr;
    ShadowSampleZentor* shadow_ = nullptr;
    QWidget* horizontalLine_ = nullptr;
    BlackSampleZentor* black_ = nullptr;
    ContrastSampleZentor* contrast_ = nullptr;
    SaturationSampleZentor* saturation_ = nullptr;
    WhiteBalanceSampleZentor* whiteBalance_ = nullptr;
    ColorTempSampleZentor* warmth_ = nullptr;
    TintSampleZentor* tint_ = nullptr;
    QTimer releaseTimer_;
};
