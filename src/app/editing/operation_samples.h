#pragma once
// The adjustment rows of the operation panels: a name, a slider and a numeric field bound to one
// parameter of the interactive rendering, each row also an operation whose parameter set holds
// that one key; the white-balance pipette row; and the warmth/tint <-> chroma (e, f) pair.

#include "color/color.h"
#include "documents/operations.h"
#include "editing/slider_helpers.h"
#include "runtime/config_params.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

class QGridLayout;
class QPushButton;
class QShortcut;

/// The preset side of a row: its value under "Slider Position" (the value, not the slider
/// position: they differ for contrast, exposure and highlight recovery).
class SamplePreset {
public:
    virtual ~SamplePreset() = default;
    /// Applies the value stored under "Slider Position"; a missing or unparsable entry throws the
    /// parameter set's error before anything changes.
    virtual void applyPreset(const qel::_config_params& preset) = 0;
    /// A new set holding the current value; the caller owns it.
    virtual qel::_config_params* createPreset() const = 0;
    /// A new set holding the neutral value 0; the caller owns it.
    qel::_config_params* neutralPreset() const;
};

/// One adjustment row. It connects itself to its host (the parent widget), which offers the
/// slots slotSliderDblClickReleased(), slotTextEdited(QString) and isValidInput(bool).
class OperationSample : public QWidget, public OperationLib, public SamplePreset {
    Q_OBJECT

public:
    OperationSample(int id, const QString& units, QWidget* parent);
    ~OperationSample() override;

    /// Applies a slider position: the field shows the value, the key takes it.
    virtual void setSliderValue(int position);
    virtual void setLabelWidth(int width);
    virtual int labelWidth() const;
    /// Whether the row shows its neutral value.
    virtual bool isDefault() const = 0;
    /// Back to the neutral value (no value-changed signal).
    virtual void resetToDefault() = 0;

    void setSliderRange(int minimum, int maximum);
    void setSliderDefault(int position);
    void setSliderPosition(int position, bool tracking);
    void setSliderWidth(int width);
    void setControlsEnabled(bool enabled);
    /// Checks the field's text now, reports it through isValidInput and answers it.
    bool validateInput();
    /// The field's last check; false without a field.
    bool isInputValid() const;

    int id() const { return id_; }
    LabelDblClick* nameLabel() const { return labelOperation_; }
    SliderDblClick* slider() const { return slider_; }
    editValidator* edit() const { return validator_; }
    QLabel* unitsLabel() const { return labelUnits_; }

signals:
    void signalSliderDblClickReleased();
    void signalSliderReleased();

public slots:
    void slotSetValueSlider(int position);
    /// Applies edited text: the slider follows, the key takes the value; the text stays as typed.
    virtual void slotSetValueEdit(const QString& text);
    void slotLabelDblClickReleased();

protected:
    /// Puts `field` in place of the current numeric field and wires it.
    void installField(editValidator* field);
    void setKeyInt(const char* key, int value);
    void setKeyFloat(const char* key, float value);
    /// Finishes construction with the row's ranges; called by the concrete rows.
    void finish(int sliderMinimum, int sliderMaximum, int defaultPosition);

private:
    int id_;
    QGridLayout* grid_;
    LabelDblClick* labelOperation_;
    SliderDblClick* slider_;
    editValidator* validator_;
    QLabel* labelUnits_;
};

/// A row whose value is an integer.
class OperationSampleInt : public OperationSample {
    Q_OBJECT

public:
    OperationSampleInt(int id, const QString& units, QWidget* parent);

    void setValueRange(int minimum, int maximum);
    void setSliderValue(int position) override;
    void slotSetValueEdit(const QString& text) override;
    bool isDefault() const override;
    void resetToDefault() override;
    void applyPreset(const qel::_config_params& preset) override;
    qel::_config_params* createPreset() const override;

signals:
    void signalValueChanged(int value);

public slots:
    int getValue() const;
    void setValue(int value);

protected:
    virtual int valueFromSlider(int position) const { return position; }
    virtual int sliderFromValue(int value) const { return value; }
    /// The parameter key, or null for none.
    virtual const char* key() const = 0;
    /// Sets up ranges and the default; the concrete rows call it from their constructors.
    void setUp(int valueMinimum, int valueMaximum, int sliderMinimum, int sliderMaximum, int defaultPosition);

private:
    /// The value typed text stands for: 0 for text without digits (an emptied field); none for a
    /// number outside the edit range, which is not applied (the field shows it as invalid).
    std::optional<int> typedValue(const QString& text) const;
    /// Moves the slider to the value, stores the key and announces the value; the value lies in
    /// the edit range, so the slider arithmetic cannot overflow.
    void apply(int value);

    int valueMinimum_ = 0;
    int valueMaximum_ = 0;
    /// The value last applied (slider, key); what getValue() answers while the text is invalid.
    int applied_ = 0;
};

/// A row whose value is a floating-point number shown with two decimals.
class OperationSampleDouble : public OperationSample {
    Q_OBJECT

public:
    OperationSampleDouble(int id, const QString& units, QWidget* parent);

    void setValueRange(double minimum, double maximum);
    void setSliderValue(int position) override;
    void slotSetValueEdit(const QString& text) override;
    void resetToDefault() override;
    void applyPreset(const qel::_config_params& preset) override;
    qel::_config_params* createPreset() const override;
    /// Moves the slider to the value's position with tracking on (and stores the key, if any).
    virtual void setSliderFromValue(double value) = 0;

public slots:
    double getValue() const;
    void setValue(double value);

protected:
    virtual double valueFromSlider(int position) const = 0;
    virtual int sliderFromValue(double value) const = 0;
    /// Stores the value under the row's key, when it has one.
    virtual void storeValue(double value) { (void)value; }
    void setUp(double valueMinimum, double valueMaximum, int sliderMinimum, int sliderMaximum, int defaultPosition);

private:
    /// As for the integer rows: 0 for text without digits; none for a value outside the edit
    /// range or not finite.
    std::optional<double> typedValue(const QString& text) const;

    double valueMinimum_ = 0.0;
    double valueMaximum_ = 0.0;
    double applied_ = 0.0;
};

/// Tint: -100..100 on a 0..200 slider, key "tint".
class TintSampleZentor : public OperationSampleInt {
    Q_OBJECT
public:
    explicit TintSampleZentor(QWidget* parent);

protected:
    int valueFromSlider(int position) const override { return position - 100; }
    int sliderFromValue(int value) const override { return value + 100; }
    const char* key() const override { return "tint"; }
};

/// Warmth: -100..100 on a 0..200 slider, key "warmth".
class ColorTempSampleZentor : public OperationSampleInt {
    Q_OBJECT
public:
    explicit ColorTempSampleZentor(QWidget* parent);

protected:
    int valueFromSlider(int position) const override { return position - 100; }
    int sliderFromValue(int value) const override { return value + 100; }
    const char* key() const override { return "warmth"; }
};

/// Saturation: -100..100 on a 0..200 slider, key "saturation".
class SaturationSampleZentor : public OperationSampleInt {
    Q_OBJECT
public:
    explicit SaturationSampleZentor(QWidget* parent);

protected:
    int valueFromSlider(int position) const override { return position - 100; }
    int sliderFromValue(int value) const override { return value + 100; }
    const char* key() const override { return "saturation"; }
};

/// Contrast: -25..100; the negative half of the -100..100 slider is compressed fourfold.
class ContrastSampleZentor : public OperationSampleInt {
    Q_OBJECT
public:
    explicit ContrastSampleZentor(QWidget* parent);

protected:
    int valueFromSlider(int position) const override { return position >= 0 ? position : position / 4; }
    int sliderFromValue(int value) const override { return value >= 0 ? value : 4 * value; }
    const char* key() const override { return "contrast"; }
};

/// Blacks: 0..100, key "blacks".
class BlackSampleZentor : public OperationSampleInt {
    Q_OBJECT
public:
    explicit BlackSampleZentor(QWidget* parent);

protected:
    const char* key() const override { return "blacks"; }
};

/// Shadows: -50..50, key "shadows".
class ShadowSampleZentor : public OperationSampleInt {
    Q_OBJECT
public:
    explicit ShadowSampleZentor(QWidget* parent);
    /// Moves the slider to that position with tracking on.
    virtual void setSliderFromValue(int value);

protected:
    const char* key() const override { return "shadows"; }
};

/// Highlights: -50..50, key "highlights".
class HighlightSampleZentor : public OperationSampleInt {
    Q_OBJECT
public:
    explicit HighlightSampleZentor(QWidget* parent);
    /// Moves the slider to that position with tracking on.
    virtual void setSliderFromValue(int value);

protected:
    const char* key() const override { return "highlights"; }
};

/// Exposure: -5..+5 EV in steps of 1/6 on a 0..60 slider; the field admits -20..20; key
/// "exposure" (single precision).
class BrightnessSample : public OperationSampleDouble {
    Q_OBJECT
public:
    explicit BrightnessSample(QWidget* parent);
    bool isDefault() const override;
    void setSliderFromValue(double value) override;

protected:
    double valueFromSlider(int position) const override;
    int sliderFromValue(double value) const override;
    void storeValue(double value) override;
};

/// Highlight recovery: 0..3 in steps of 1/6 on a 0..18 slider; writes no key (its host reads it).
class HighlightRecoverySample : public OperationSampleDouble {
    Q_OBJECT
public:
    explicit HighlightRecoverySample(QWidget* parent);
    bool isDefault() const override;
    void setSliderFromValue(double value) override;

protected:
    double valueFromSlider(int position) const override;
    int sliderFromValue(double value) const override;
};

/// The white-balance row: the pipette button, toggled also by the key W anywhere in the
/// application while the button is enabled.
class WhiteBalanceSampleZentor : public QWidget, public OperationLib {
    Q_OBJECT

public:
    explicit WhiteBalanceSampleZentor(QWidget* parent);
    QPushButton* pipetteButton() const { return pipetteWB_; }
    LabelDblClick* nameLabel() const { return labelOperation_; }

signals:
    void signalClickPipette();

public slots:
    void slotClickPipette();
    void slotTogglePipette();

private:
    QPushButton* pipetteWB_;
    LabelDblClick* labelOperation_;
    QShortcut* shortcut_;
};

/// The white-balance chroma pair of a (warmth, tint) slider pair: a rotation by 50 degrees and a
/// scaling (100 units are 0.4 in chroma), single precision; both are clamped to -100..100 first.
qel::color::_ef warmthTintToWhiteBalance(int warmth, int tint);
/// The (warmth, tint) pair of a chroma pair (its e and f, whatever its id says), clamped to
/// -100..100 and rounded half up.
void whiteBalanceToWarmthTint(const qel::color::_color& colour, int& warmth, int& tint);
