/*
 * Builds the adjustment rows, each with a label, slider and number field kept in step, a
 * white-balance row with a pipette button, and the conversion between warmth/tint and a
 * white-balance shift. A leaf constructor calls setUp(), which installs the range-checked field
 * and then sets the slider's range and default. Dragging runs setSliderValue(), typing runs
 * slotSetValueEdit() and code calls setValue(); each of them updates the other controls and
 * remembers the result in applied_. getValue() reads the field's text first and falls back to
 * applied_. Parameter keys and presets carry the value, not the slider position.
 */
#include "editing/operation_samples.h"

#include "editing/operation_name.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QShortcut>
#include <QSpacerItem>

#include <algorithm>
#include <cmath>

namespace {

// createPreset() writes this key and applyPreset() reads it back, for integer and double rows
// alike. Despite its text it holds the row's value as getValue() gives it, not the slider
// position.
constexpr char k_preset_key[] = "Slider Position";
// One sixth of an EV per exposure step, as the double the slider arithmetic uses.
constexpr double k_sixth = 0.16666666666666666;

// Connects `signal` of `sender` to the host's `slot` when the host offers it (a row may also
// live without a host, in a test or a dialog that ignores it).
void connectToHost(QObject* sender, const char* signal, QObject* host, const char* slot)
{
    if (host == nullptr)
        return;
    // SLOT() puts a code digit before the signature, which indexOfMethod() would not match, hence
    // the + 1; connect() below still needs that digit. Normalising removes spacing differences
    // that would also make the lookup fail.
    const QByteArray normalised = QMetaObject::normalizedSignature(slot + 1);
    if (host->metaObject()->indexOfMethod(normalised.constData()) < 0)
        return;
    QObject::connect(sender, signal, host, slot);
}

// Text with no digit at all (an emptied field, a lone sign) stands for the neutral value.
bool hasDigit(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
}

} // namespace

// --- SamplePreset --------------------------------------------------------------------------------------------

qel::_config_params* SamplePreset::neutralPreset() const
{
    // The caller owns the returned object, as with createPreset().
    auto* preset = new qel::_config_params;
    preset->set_wstring(k_preset_key, L"0");
    return preset;
}

// --- OperationSample -----------------------------------------------------------------------------------------

OperationSample::OperationSample(int id, const QString& units, QWidget* parent)
    : QWidget(parent)
    , id_(id)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("OperationSampleClass"));
    resize(328, 22);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setMinimumSize(0, 0);
    setMaximumSize(16777215, 16777215);
    setWindowTitle(tr("OperationSample"));

    auto* outer = new QGridLayout(this);
    outer->setObjectName(QStringLiteral("gridLayout_2"));
    outer->setSpacing(6);
    outer->setVerticalSpacing(0);
    outer->setContentsMargins(2, 0, 2, 0);
    grid_ = new QGridLayout;
    grid_->setObjectName(QStringLiteral("gridLayout"));
    grid_->setSpacing(6);
    grid_->setVerticalSpacing(2);
    outer->addLayout(grid_, 1, 0);

    labelOperation_ = new LabelDblClick(this);
    labelOperation_->setObjectName(QStringLiteral("m_labelOperation"));
    labelOperation_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    labelOperation_->setMinimumWidth(70);
    labelOperation_->setText(tr("TextLabel"));
    labelOperation_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    labelOperation_->setWordWrap(true);
    grid_->addWidget(labelOperation_, 0, 0);

    slider_ = new SliderDblClick(Qt::Horizontal, this);
    slider_->setObjectName(QStringLiteral("m_slider"));
    slider_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    slider_->setMinimumWidth(180);
    grid_->addWidget(slider_, 0, 1);

    // This first field only holds the grid cell: installField() replaces it once the row's value
    // range is known.
    validator_ = new editValidator(this);
    validator_->setObjectName(QStringLiteral("m_validator"));
    validator_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    validator_->setMinimumWidth(30);
    validator_->setMaximumWidth(40);
    grid_->addWidget(validator_, 0, 2);

    labelUnits_ = new QLabel(this);
    labelUnits_->setObjectName(QStringLiteral("m_labelUnits"));
    labelUnits_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    labelUnits_->setMinimumWidth(20);
    grid_->addWidget(labelUnits_, 0, 3);
    setTabOrder(slider_, validator_);

    // A double click on slider or label runs slotLabelDblClickReleased(), which resets the row and
    // emits the row's own signal. That signal is passed on to the slider's signal of the same
    // name, and from there to the host's slot, so the host hears of the reset after the row
    // already holds its default.
    connect(
        this, &OperationSample::signalSliderDblClickReleased, slider_, &SliderDblClick::signalSliderDblClickReleased);
    connectToHost(slider_, SIGNAL(signalSliderDblClickReleased()), parent, SLOT(slotSliderDblClickReleased()));
    connect(slider_, &SliderDblClick::signalMouseDblClickReleased, this, &OperationSample::slotLabelDblClickReleased);
    connect(slider_, &QSlider::sliderMoved, this, &OperationSample::slotSetValueSlider);
    connect(slider_, &QSlider::sliderReleased, this, &OperationSample::signalSliderReleased);
    connect(labelOperation_, &LabelDblClick::signalLabelDblClickReleased, this,
        &OperationSample::slotLabelDblClickReleased);

    labelOperation_->setText(OperationName::name(id));
    labelUnits_->setText(units);
    labelUnits_->hide();
}

OperationSample::~OperationSample() = default;

// The last part of setUp(). The range comes first so that the default position is a legal one when
// it is applied, and the field must already be installed because applying the default writes the
// value into it.
void OperationSample::finish(int sliderMinimum, int sliderMaximum, int defaultPosition)
{
    setSliderRange(sliderMinimum, sliderMaximum);
    setSliderDefault(defaultPosition);
}

// Takes ownership of `field` and puts it in the grid cell of the current one, which is deleted. If
// the current field is not in the grid, the new one is deleted and the row stays as it was.
void OperationSample::installField(editValidator* field)
{
    const int index = grid_->indexOf(validator_);
    if (index < 0) {
        delete field;
        return;
    }
    int row = 0, column = 0, rowSpan = 1, columnSpan = 1;
    grid_->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
    // takeAt() only detaches the layout item and leaves both the item and its widget to the
    // caller, so each is deleted separately.
    delete grid_->takeAt(index);
    delete validator_;
    validator_ = field;
    validator_->setObjectName(QStringLiteral("m_validator"));
    validator_->setFixedWidth(40);
    grid_->addWidget(validator_, row, column, rowSpan, columnSpan);
    // Tab order and connections belonged to the deleted field and have to be made again for the
    // new one.
    setTabOrder(slider_, validator_);

    connectToHost(validator_, SIGNAL(isValidInput(bool)), parentWidget(), SLOT(isValidInput(bool)));
    connectToHost(validator_, SIGNAL(textEdited(QString)), parentWidget(), SLOT(slotTextEdited(QString)));
    // The line edit's own textEdited signal (what the user types), not the field's check slot
    // of the same name.
    connect(validator_, &QLineEdit::textEdited, this, &OperationSample::slotSetValueEdit);
}

// Reads the whole parameter set, changes one key and hands the whole set back, so the other keys
// travel along unchanged.
void OperationSample::setKeyInt(const char* key, int value)
{
    qel::_config_params parameters = getParameters();
    parameters.set_int(key, value);
    setParameters(parameters);
}

void OperationSample::setKeyFloat(const char* key, float value)
{
    qel::_config_params parameters = getParameters();
    parameters.set_float(key, value);
    setParameters(parameters);
}

// Does nothing at this level; the integer and double rows supply the conversion from position to
// value. It is reached from slider drags and from setSliderDefault().
void OperationSample::setSliderValue(int position)
{
    (void)position;
}

void OperationSample::slotSetValueEdit(const QString& text)
{
    (void)text;
}

void OperationSample::setLabelWidth(int width)
{
    labelOperation_->setFixedWidth(width);
}

int OperationSample::labelWidth() const
{
    return labelOperation_->width();
}

void OperationSample::setSliderRange(int minimum, int maximum)
{
    slider_->setRange(minimum, maximum);
}

// Applying the default through setSliderValue() also fills the field, applied_ and, where the row
// has one, the parameter key, so a new row starts with all of them in agreement.
void OperationSample::setSliderDefault(int position)
{
    slider_->setDefaultValue(position);
    setSliderValue(position);
}

void OperationSample::setSliderPosition(int position, bool tracking)
{
    slider_->setPosition(position, tracking);
}

void OperationSample::setSliderWidth(int width)
{
    slider_->setFixedWidth(width);
}

// Covers the slider and the field; the label is left as it is.
void OperationSample::setControlsEnabled(bool enabled)
{
    slider_->setEnabled(enabled);
    validator_->setEnabled(enabled);
}

bool OperationSample::validateInput()
{
    return validator_->validate();
}

// A row without a field counts as invalid, while validateInput() needs the field to exist.
bool OperationSample::isInputValid() const
{
    return validator_ != nullptr && validator_->isValid();
}

void OperationSample::slotSetValueSlider(int position)
{
    setSliderValue(position);
}

void OperationSample::slotLabelDblClickReleased()
{
    resetToDefault();
    emit signalSliderDblClickReleased();
}

// --- OperationSampleInt --------------------------------------------------------------------------------------

OperationSampleInt::OperationSampleInt(int id, const QString& units, QWidget* parent)
    : OperationSample(id, units, parent)
{
}

// Call from the constructor of the concrete row: only there do that class's own key and
// conversions take effect, and applying the default uses them. The value range goes first, since
// finish() writes into the field that it installs.
void OperationSampleInt::setUp(
    int valueMinimum, int valueMaximum, int sliderMinimum, int sliderMaximum, int defaultPosition)
{
    setValueRange(valueMinimum, valueMaximum);
    finish(sliderMinimum, sliderMaximum, defaultPosition);
}

// The bounds are sorted because std::clamp() in setValue() is undefined when the lower one exceeds
// the upper. Each call replaces the field, so a pointer taken from edit() earlier is no longer
// valid.
void OperationSampleInt::setValueRange(int minimum, int maximum)
{
    valueMinimum_ = std::min(minimum, maximum);
    valueMaximum_ = std::max(minimum, maximum);
    installField(new editValidatorInt(minimum, maximum, this));
}

// Gives the number typed, 0 for text without digits, or nothing for text that must be ignored.
// With a range of 0 to 100, an empty field or a lone "-" gives 0, "42" gives 42, and "101" or "4x"
// gives nothing.
std::optional<int> OperationSampleInt::typedValue(const QString& text) const
{
    bool ok = false;
    // Wide enough for any digits the field admits; a longer run of digits fails and is out of
    // range like any other too large number.
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok)
        return hasDigit(text) ? std::nullopt : std::optional<int>(0);
    if (value < valueMinimum_ || value > valueMaximum_)
        return std::nullopt;
    // The range check against two int bounds has already passed, so the narrowing loses nothing.
    return static_cast<int>(value);
}

// Spreads an accepted value to applied_, slider, key and listeners. It leaves the field alone, so
// text being typed is not rewritten under the cursor; setValue() writes the field itself
// beforehand.
void OperationSampleInt::apply(int value)
{
    applied_ = value;
    setSliderPosition(sliderFromValue(value), true);
    // A row whose key() is null stores nothing in the parameters, but its listeners are still
    // told.
    if (key() != nullptr)
        setKeyInt(key(), value);
    emit signalValueChanged(value);
}

// The counterpart of apply() for a drag: the position is already on the slider, so the field is
// written instead. This happens before the signal because a listener calling getValue() reads the
// field's text.
void OperationSampleInt::setSliderValue(int position)
{
    // Positions come from the slider, within its small range.
    const int value = valueFromSlider(position);
    if (auto* field = qobject_cast<editValidatorInt*>(edit()))
        field->setValue(value);
    applied_ = value;
    if (key() != nullptr)
        setKeyInt(key(), value);
    emit signalValueChanged(value);
}

void OperationSampleInt::slotSetValueEdit(const QString& text)
{
    // A number outside the range stays in the field, marked invalid, and changes nothing: the
    // slider, the key and the value the panel reads keep the last valid value.
    if (const std::optional<int> value = typedValue(text))
        apply(*value);
}

// The text wins over applied_, which answers only when the text is unusable. Typing 250 into a row
// of -100 to 100 applies 2, then 25; 250 is refused, so 25 is returned while the field still shows
// 250.
int OperationSampleInt::getValue() const
{
    return typedValue(edit()->text()).value_or(applied_);
}

void OperationSampleInt::setValue(int value)
{
    // A value from a preset or a computation is held to the range before any arithmetic.
    const int held = std::clamp(value, valueMinimum_, valueMaximum_);
    // The field is written before apply() emits its signal, since getValue() would otherwise still
    // return the old text's number to a listener.
    if (auto* field = qobject_cast<editValidatorInt*>(edit()))
        field->setValue(held);
    apply(held);
}

bool OperationSampleInt::isDefault() const
{
    return getValue() == 0;
}

// Uses the slider's stored default position rather than converting 0. It does not emit
// signalValueChanged itself; after a double click the host is told through
// signalSliderDblClickReleased instead.
void OperationSampleInt::resetToDefault()
{
    applied_ = 0;
    if (auto* field = qobject_cast<editValidatorInt*>(edit()))
        field->setValue(0);
    setSliderPosition(slider()->defaultValue(), true);
    if (key() != nullptr)
        setKeyInt(key(), 0);
}

// Going through setValue() holds a preset number outside this row's range to the nearest bound.
void OperationSampleInt::applyPreset(const qel::_config_params& preset)
{
    setValue(preset.get_int(k_preset_key));
}

qel::_config_params* OperationSampleInt::createPreset() const
{
    auto* preset = new qel::_config_params;
    preset->set_int(k_preset_key, getValue());
    return preset;
}

// --- OperationSampleDouble -----------------------------------------------------------------------------------

OperationSampleDouble::OperationSampleDouble(int id, const QString& units, QWidget* parent)
    : OperationSample(id, units, parent)
{
}

// Follows the same order as the integer version, for the same reasons: field first, then slider
// range, then default.
void OperationSampleDouble::setUp(
    double valueMinimum, double valueMaximum, int sliderMinimum, int sliderMaximum, int defaultPosition)
{
    setValueRange(valueMinimum, valueMaximum);
    finish(sliderMinimum, sliderMaximum, defaultPosition);
}

void OperationSampleDouble::setValueRange(double minimum, double maximum)
{
    valueMinimum_ = std::min(minimum, maximum);
    valueMaximum_ = std::max(minimum, maximum);
    installField(new editValidatorDouble(minimum, maximum, this, 2));
}

std::optional<double> OperationSampleDouble::typedValue(const QString& text) const
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok)
        return hasDigit(text) ? std::nullopt : std::optional<double>(0.0);
    if (!std::isfinite(value) || value < valueMinimum_ || value > valueMaximum_)
        return std::nullopt;
    return value;
}

void OperationSampleDouble::setSliderValue(int position)
{
    const double value = valueFromSlider(position);
    if (auto* field = qobject_cast<editValidatorDouble*>(edit()))
        field->setValue(value);
    applied_ = value;
    storeValue(value);
}

// Like the integer version, this moves the slider and stores the value but does not rewrite the
// text being typed. Refused text returns early and leaves slider and stored value at the last
// valid number.
void OperationSampleDouble::slotSetValueEdit(const QString& text)
{
    const std::optional<double> value = typedValue(text);
    if (!value)
        return;
    applied_ = *value;
    setSliderPosition(sliderFromValue(*value), true);
    storeValue(*value);
}

double OperationSampleDouble::getValue() const
{
    return typedValue(edit()->text()).value_or(applied_);
}

void OperationSampleDouble::setValue(double value)
{
    // Not a number reads as neutral; anything else is held to the range.
    const double held = std::isnan(value) ? 0.0 : std::clamp(value, valueMinimum_, valueMaximum_);
    applied_ = held;
    setSliderFromValue(held);
    if (auto* field = qobject_cast<editValidatorDouble*>(edit()))
        field->setValue(held);
}

// Zero converts to position 30 for exposure and 0 for highlight recovery, which are the default
// positions those rows pass to setUp().
void OperationSampleDouble::resetToDefault()
{
    setValue(0.0);
}

void OperationSampleDouble::applyPreset(const qel::_config_params& preset)
{
    setValue(preset.get_float(k_preset_key));
}

// The value is narrowed to float, so a preset read back can differ from the typed decimal in its
// last digits. The caller owns the result.
qel::_config_params* OperationSampleDouble::createPreset() const
{
    auto* preset = new qel::_config_params;
    preset->set_float(k_preset_key, static_cast<float>(getValue()));
    return preset;
}

// --- the nine rows -------------------------------------------------------------------------------------------

TintSampleZentor::TintSampleZentor(QWidget* parent)
    : OperationSampleInt(0, QString(), parent)
{
    // The default position 100 is the middle of the slider's 0 to 200, just as 0 is the middle of
    // the value range.
    setUp(-100, 100, 0, 200, 100);
}

ColorTempSampleZentor::ColorTempSampleZentor(QWidget* parent)
    : OperationSampleInt(3, QString(), parent)
{
    setUp(-100, 100, 0, 200, 100);
}

SaturationSampleZentor::SaturationSampleZentor(QWidget* parent)
    : OperationSampleInt(4, QString(), parent)
{
    setUp(-100, 100, 0, 200, 100);
}

ContrastSampleZentor::ContrastSampleZentor(QWidget* parent)
    : OperationSampleInt(5, QString(), parent)
{
    // The two ranges differ: the slider runs from -100 to 100 while values stop at -25 below. A
    // position of -60, for example, is no valid value, so the two must not be interchanged.
    setUp(-25, 100, -100, 100, 0);
}

BlackSampleZentor::BlackSampleZentor(QWidget* parent)
    : OperationSampleInt(2, QString(), parent)
{
    // A one-sided row: the default sits at the left end, and negative numbers are refused when
    // typed.
    setUp(0, 100, 0, 100, 0);
}

ShadowSampleZentor::ShadowSampleZentor(QWidget* parent)
    : OperationSampleInt(6, QString(), parent)
{
    setUp(-50, 50, -50, 50, 0);
}

// Values and positions share the range -50 to 50, so the value serves as the position without
// conversion.
void ShadowSampleZentor::setSliderFromValue(int value)
{
    setSliderPosition(value, true);
}

HighlightSampleZentor::HighlightSampleZentor(QWidget* parent)
    : OperationSampleInt(7, QString(), parent)
{
    setUp(-50, 50, -50, 50, 0);
}

void HighlightSampleZentor::setSliderFromValue(int value)
{
    setSliderPosition(value, true);
}

BrightnessSample::BrightnessSample(QWidget* parent)
    : OperationSampleDouble(8, QString(), parent)
{
    // The field reaches further than the slider: positions 0 to 60 cover -5 to +5 EV, while -20 to
    // 20 can be typed. For 12 EV, sliderFromValue() gives 102, beyond the slider's end, but the
    // exposure key still receives 12.
    setUp(-20.0, 20.0, 0, 60, 30);
}

// Position 30 is neutral and six steps make one EV: 36 gives 1.0, 0 gives -5.0 and 60 gives 5.0.
double BrightnessSample::valueFromSlider(int position) const
{
    return static_cast<double>(position - 30) * k_sixth;
}

int BrightnessSample::sliderFromValue(double value) const
{
    // Huge typed values would not fit an int; the slider clamps to its range anyway.
    return static_cast<int>(std::clamp(value / k_sixth + 30.0, -1.0e9, 1.0e9));
}

void BrightnessSample::storeValue(double value)
{
    setKeyFloat("exposure", static_cast<float>(value));
}

void BrightnessSample::setSliderFromValue(double value)
{
    setSliderPosition(sliderFromValue(value), true);
    // Stores the value itself, after the slider has moved, so the key keeps a number lying between
    // two steps or beyond the slider's range.
    storeValue(value);
}

bool BrightnessSample::isDefault() const
{
    // The tolerance absorbs tiny rounding remains around zero and is far below one slider step of
    // a sixth, so a single step already counts as a change.
    return std::fabs(getValue()) < 1.1920928955078125e-07;
}

HighlightRecoverySample::HighlightRecoverySample(QWidget* parent)
    : OperationSampleDouble(1, QString(), parent)
{
    setUp(0.0, 3.0, 0, 18, 0);
}

double HighlightRecoverySample::valueFromSlider(int position) const
{
    // The float product matters at the top end: position 18 rounds to exactly 3.0, the row's
    // maximum. The same factor multiplied in double would give about 3.00000009, which is out of
    // range.
    return static_cast<double>(static_cast<float>(position) * 0.16666667f);
}

int HighlightRecoverySample::sliderFromValue(double value) const
{
    // Fractions are cut off here too: 0.4 gives 2.4 and so position 2, while 3.0 gives 18.
    return static_cast<int>(std::clamp(value / k_sixth, -1.0e9, 1.0e9));
}

void HighlightRecoverySample::setSliderFromValue(double value)
{
    setSliderPosition(sliderFromValue(value), true);
}

bool HighlightRecoverySample::isDefault() const
{
    // An exact comparison suffices because neutral is the lower bound: position 0, a reset and a
    // field without digits each give exactly 0.
    return static_cast<float>(getValue()) == 0.0f;
}

// --- WhiteBalanceSampleZentor --------------------------------------------------------------------------------

WhiteBalanceSampleZentor::WhiteBalanceSampleZentor(QWidget* parent)
    : QWidget(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("WhiteBalanceSampleClass"));
    resize(331, 29);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setWindowTitle(tr("OperationSample"));

    auto* outer = new QGridLayout(this);
    outer->setObjectName(QStringLiteral("gridLayout_2"));
    outer->setSpacing(6);
    outer->setContentsMargins(2, 0, 2, 0);
    auto* grid = new QGridLayout;
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(6);
    grid->setVerticalSpacing(2);
    outer->addLayout(grid, 1, 0);

    auto* row = new QHBoxLayout;
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->setSpacing(6);
    row->addItem(new QSpacerItem(55, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    pipetteWB_ = new QPushButton(this);
    pipetteWB_->setObjectName(QStringLiteral("pipetteWB"));
    pipetteWB_->setMinimumSize(0, 0);
    pipetteWB_->setMaximumSize(25, 25);
    // Being checkable, the button keeps its pressed state between clicks, and the icon's On
    // picture shows it.
    pipetteWB_->setCheckable(true);
    QIcon icon;
    icon.addFile(QStringLiteral(":/pipette/sources/themes/pipette/midtone.png"), QSize(), QIcon::Normal, QIcon::Off);
    icon.addFile(QStringLiteral(":/pipette/sources/themes/pipette/dragpip.png"), QSize(), QIcon::Normal, QIcon::On);
    icon.addFile(QStringLiteral(":/pipette/sources/themes/pipette/midtone_disabled.png"), QSize(), QIcon::Disabled);
    pipetteWB_->setIcon(icon);
    row->addWidget(pipetteWB_);
    grid->addLayout(row, 0, 2);

    labelOperation_ = new LabelDblClick(this);
    labelOperation_->setObjectName(QStringLiteral("m_labelOperation"));
    labelOperation_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    labelOperation_->setMinimumWidth(90);
    labelOperation_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    labelOperation_->setWordWrap(true);
    labelOperation_->setText(tr("White Balance"));
    grid->addWidget(labelOperation_, 0, 4);
    grid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 5);

    // Slots run in the order of connection, so signalClickPipette goes out before the button drops
    // its focus.
    connect(pipetteWB_, &QPushButton::clicked, this, &WhiteBalanceSampleZentor::signalClickPipette);
    connect(pipetteWB_, &QPushButton::clicked, this, &WhiteBalanceSampleZentor::slotClickPipette);
    shortcut_ = new QShortcut(QKeySequence(Qt::Key_W), this);
    // The shortcut works from any window of the application, not only while this row's window is
    // active.
    shortcut_->setContext(Qt::ApplicationShortcut);
    connect(shortcut_, &QShortcut::activated, this, &WhiteBalanceSampleZentor::slotTogglePipette);
}

void WhiteBalanceSampleZentor::slotClickPipette()
{
    // A button that keeps the focus would take the space bar as another click and toggle the
    // pipette again.
    pipetteWB_->clearFocus();
}

void WhiteBalanceSampleZentor::slotTogglePipette()
{
    // The shortcut belongs to the row, not to the button, so a disabled button does not silence it
    // by itself.
    if (!pipetteWB_->isEnabled())
        return;
    pipetteWB_->setChecked(!pipetteWB_->isChecked());
    // setChecked() does not emit clicked(), so the signal a mouse click would cause is sent by
    // hand, once the new checked state can be read.
    emit signalClickPipette();
    pipetteWB_->clearFocus();
}

// --- warmth and tint -----------------------------------------------------------------------------------------

namespace {

// Cosine and sine of the angle between the warmth/tint axes and the two colour axes.
struct _rotation {
    float c;
    float s;
};

// The angle is 50 degrees, giving c of about 0.643 and s of about 0.766. Both conversions must use
// the same pair, or they stop being inverses.
_rotation rotation()
{
    const float pi = std::acos(-1.0f);
    const float angle = pi * 50.0f / 180.0f;
    return { std::cos(angle), std::sin(angle) };
}

} // namespace

// Turns the two sliders into a colour shift, with inputs held to -100 to 100. Warmth 100 with tint
// 0 gives about e = -0.257 and f = -0.306, a shift of length 0.4, which is 100 times the scale
// 0.004.
qel::color::_ef warmthTintToWhiteBalance(int warmth, int tint)
{
    const _rotation r = rotation();
    const float w = static_cast<float>(std::clamp(warmth, -100, 100));
    const float t = static_cast<float>(std::clamp(tint, -100, 100));
    const float e = (-(w * r.c) - t * r.s) * 0.004f;
    const float f = (t * r.c - w * r.s) * 0.004f;
    return qel::color::_ef(e, f);
}

// Undoes warmthTintToWhiteBalance() with the same formula: the matrix is its own inverse, and 250
// is 1 / 0.004. For e = -0.257 and f = -0.306 it returns warmth 100 and tint 0. Only c0 and c1 of
// the colour are read.
void whiteBalanceToWarmthTint(const qel::color::_color& colour, int& warmth, int& tint)
{
    const _rotation r = rotation();
    const float e = colour.c0;
    const float f = colour.c1;
    // NaN would have no integer: it reads as neutral.
    float w = (-(e * r.c) - f * r.s) * 250.0f;
    float t = (f * r.c - e * r.s) * 250.0f;
    // Stronger shifts than the sliders can express end at -100 or 100, so converting such a colour
    // and back does not restore it. The limit also keeps the integer cast below in range.
    w = std::isnan(w) ? 0.0f : std::clamp(w, -100.0f, 100.0f);
    t = std::isnan(t) ? 0.0f : std::clamp(t, -100.0f, 100.0f);
    // Rounds to the nearest integer, with halves going up: 2.5 becomes 3 and -2.5 becomes -2. A
    // plain cast would turn a 99.99999 left by float arithmetic into 99.
    warmth = static_cast<int>(std::floor(w + 0.5f));
    tint = static_cast<int>(std::floor(t + 0.5f));
}
