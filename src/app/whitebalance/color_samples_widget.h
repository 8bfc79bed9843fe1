#pragma once
// The colour readout at the top of the manual white-balance panel: the source colour (from the
// current warmth and tint) and the always neutral target, each as chroma × 100 and hue in
// degrees and as a swatch, and the pipette button.

#include "color/color.h"
#include "view/scene.h"

#include <QColor>
#include <QWidget>

class QLabel;
class QToolButton;
class editValidatorDouble;

/// A chroma pair: (e, f) of the chroma plane or (chroma, hue in radians).
struct ChromaPair {
    float first = 0.f;
    float second = 0.f;
};

/// The (chroma, hue in radians) of the chroma (e, f) at brightness b = 1 (bch form, reference
/// brightness -1).
ChromaPair toChromaHue(float e, float f);

/// A hue in radians brought into [0, 2π) by whole turns of 6.2831855.
float wrapHue(float hue);

/// One colour of the readout.
struct ColorSampleValue {
    float c = 0.f; ///< chroma × 100, as shown
    float h = 0.f; ///< hue in degrees, as shown
    ChromaPair pair; ///< (chroma, hue in radians)
    qel::color::_color colour { qel::color::ccs_bch, 0.f, 0.f, 0.f }; ///< bch form
};

/// A plain swatch of one colour.
class ColorRectWidget : public QWidget {
    Q_OBJECT

public:
    explicit ColorRectWidget(QWidget* parent = nullptr);
    QColor color() const { return color_; }
    /// Stores the colour and schedules a repaint.
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
};

/// The source and target readout with the pipette button.
class colorSamplesWidget : public QWidget {
    Q_OBJECT

public:
    explicit colorSamplesWidget(QWidget* parent = nullptr);

    /// Fills the source (target) sample from a bch colour value and shows c and h with two
    /// decimals.
    void setSourceColor(const qel::color::_color& colour);
    void setTargetColor(const qel::color::_color& colour);
    ColorSampleValue sourceSample() const { return source_; }
    ColorSampleValue targetSample() const { return target_; }
    void setSourceRectColor(const QColor& colour);
    void setTargetRectColor(const QColor& colour);
    /// The tool reported with the pipette state (8 after construction).
    void setToolType(int tool) { toolType_ = static_cast<enumToolType>(tool); }
    int toolType() const { return toolType_; }
    /// Sets the pipette button's state and reports it.
    void setPipetteChecked(bool checked);

    QToolButton* pipetteButton() const { return buttonSourceColorPipette_; }
    editValidatorDouble* sourceC() const { return editSourceColorC_; }
    editValidatorDouble* sourceH() const { return editSourceColorH_; }
    editValidatorDouble* targetC() const { return editTargetColorC_; }
    editValidatorDouble* targetH() const { return editTargetColorH_; }
    ColorRectWidget* sourceRect() const { return sourceColorRect_; }
    ColorRectWidget* targetRect() const { return targetColorRect_; }

signals:
    void sourceColorChanged(colorSamplesWidget* widget);
    void targetColorChanged(colorSamplesWidget* widget);
    void signalSetCurrentPipetteTool(enumToolType tool, bool on);
    void setCurrentColorSamplesWidget(colorSamplesWidget* widget);
    void editChangedSrcC(const QString& text);
    void editChangedSrcH(const QString& text);
    void editChangedDestC(const QString& text);
    void editChangedDestH(const QString& text);
    void isValidEditInput(bool valid);

public slots:
    void slotTogglePipette();

protected slots:
    void textChangedSourceColorC(const QString& text);
    void textChangedSourceColorH(const QString& text);
    void textChangedTargetColorC(const QString& text);
    void textChangedTargetColorH(const QString& text);
    void clickedPipette();
    void isValidInput(bool valid);
    void textEdited(const QString& text);

private:
    static void fill(
        ColorSampleValue& sample, const qel::color::_color& colour, editValidatorDouble* c, editValidatorDouble* h);
    void typedSource();
    void pipetteState();

    QWidget* widgetPipette_ = nullptr;
    QLabel* labelSourceColor_ = nullptr;
    QToolButton* buttonSourceColorPipette_ = nullptr;
    QLabel* labelTargetColor_ = nullptr;
    editValidatorDouble* editSourceColorC_ = nullptr;
    editValidatorDouble* editSourceColorH_ = nullptr;
    editValidatorDouble* editTargetColorC_ = nullptr;
    editValidatorDouble* editTargetColorH_ = nullptr;
    ColorRectWidget* sourceColorRect_ = nullptr;
    ColorRectWidget* targetColorRect_ = nullptr;
    ColorSampleValue source_;
    ColorSampleValue target_;
    enumToolType toolType_ = static_cast<enumToolType>(8);
};
