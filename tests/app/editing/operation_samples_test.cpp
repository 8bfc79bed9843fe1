// The adjustment rows: slider position <-> value <-> parameter key for each row, typed values,
// resets, the host's slots, the pipette shortcut and the warmth/tint <-> chroma pair.

#include "editing/operation_samples.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>

namespace {

// A host with the three slots every row connects itself to.
class Host : public QWidget {
    Q_OBJECT
public:
    int released = 0;
    QList<bool> validity;
    QStringList edited;

public slots:
    void slotSliderDblClickReleased() { ++released; }
    void slotTextEdited(const QString& text) { edited.append(text); }
    void isValidInput(bool valid) { validity.append(valid); }
};

// Types `text` into the row's field as a user would (after clearing it).
void type(OperationSample& row, const QString& text)
{
    row.edit()->selectAll();
    QTest::keyClick(row.edit(), Qt::Key_Delete);
    QTest::keyClicks(row.edit(), text);
}

// Puts `text` into the row's field at once, as pasting does.
void paste(OperationSample& row, const QString& text)
{
    QLineEdit* field = row.edit();
    field->setText(text);
    emit field->textEdited(text); // the line edit's signal, not the field's check of that name
}

std::wstring keyText(const OperationSample& row, const char* key)
{
    const qel::_config_params parameters = row.getParameters();
    const auto it = parameters.find(key);
    return it == parameters.end() ? std::wstring(L"<none>") : it->second;
}

TEST(OperationSamples, EveryRowStartsNeutral)
{
    Host host;
    const struct {
        std::unique_ptr<OperationSample> row;
        int position;
        QString text;
        const char* key;
    } rows[] = {
        { std::make_unique<TintSampleZentor>(&host), 100, QStringLiteral("0"), "tint" },
        { std::make_unique<ColorTempSampleZentor>(&host), 100, QStringLiteral("0"), "warmth" },
        { std::make_unique<SaturationSampleZentor>(&host), 100, QStringLiteral("0"), "saturation" },
        { std::make_unique<ContrastSampleZentor>(&host), 0, QStringLiteral("0"), "contrast" },
        { std::make_unique<BlackSampleZentor>(&host), 0, QStringLiteral("0"), "blacks" },
        { std::make_unique<ShadowSampleZentor>(&host), 0, QStringLiteral("0"), "shadows" },
        { std::make_unique<HighlightSampleZentor>(&host), 0, QStringLiteral("0"), "highlights" },
        { std::make_unique<BrightnessSample>(&host), 30, QStringLiteral("0.00"), "exposure" },
        { std::make_unique<HighlightRecoverySample>(&host), 0, QStringLiteral("0.00"), nullptr },
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.position, r.row->slider()->value()) << r.row->id();
        EXPECT_EQ(r.text, r.row->edit()->text()) << r.row->id();
        EXPECT_TRUE(r.row->isDefault()) << r.row->id();
        EXPECT_EQ(40, r.row->edit()->maximumWidth()) << r.row->id();
        EXPECT_EQ(r.key != nullptr ? 1u : 0u, r.row->getParameters().size()) << r.row->id();
        if (r.key != nullptr) {
            EXPECT_EQ(0.0, std::stod(keyText(*r.row, r.key))) << r.row->id();
        }
        EXPECT_TRUE(r.row->getName().empty());
        EXPECT_FALSE(r.row->nameLabel()->text().isEmpty()) << r.row->id();
    }
}

TEST(OperationSamples, ContrastCompressesItsNegativeHalf)
{
    Host host;
    ContrastSampleZentor contrast(&host);
    const struct {
        int position;
        int value;
    } moves[] = { { -3, 0 }, { -4, -1 }, { -100, -25 }, { 37, 37 } };
    for (const auto& m : moves) {
        contrast.slotSetValueSlider(m.position);
        EXPECT_EQ(QString::number(m.value), contrast.edit()->text()) << m.position;
        EXPECT_EQ(m.value, contrast.getParameters().get_int("contrast")) << m.position;
    }
    const struct {
        QString typed;
        int position;
    } typed[] = { { QStringLiteral("-7"), -28 }, { QStringLiteral("50"), 50 } };
    for (const auto& t : typed) {
        type(contrast, t.typed);
        EXPECT_EQ(t.position, contrast.slider()->value()) << t.typed.toStdString();
        EXPECT_EQ(t.typed, contrast.edit()->text());
    }
}

TEST(OperationSamples, ExposureRunsInSixthsOfAnEv)
{
    Host host;
    BrightnessSample exposure(&host);
    const struct {
        int position;
        QString shown;
    } positions[] = { { 31, QStringLiteral("0.17") }, { 0, QStringLiteral("-5.00") }, { 60, QStringLiteral("5.00") } };
    for (const auto& p : positions) {
        exposure.slotSetValueSlider(p.position);
        EXPECT_EQ(p.shown, exposure.edit()->text()) << p.position;
    }
    exposure.slotSetValueSlider(31);
    EXPECT_EQ(0.16666667f, exposure.getParameters().get_float("exposure"));

    const struct {
        QString typed;
        int position;
    } typed[] = { { QStringLiteral("1.25"), 37 }, { QStringLiteral("-1.25"), 22 } };
    for (const auto& t : typed) {
        type(exposure, t.typed);
        EXPECT_EQ(t.position, exposure.slider()->value()) << t.typed.toStdString();
        EXPECT_EQ(t.typed.toFloat(), exposure.getParameters().get_float("exposure"));
    }
}

TEST(OperationSamples, HighlightRecoveryWritesNoKey)
{
    Host host;
    HighlightRecoverySample recovery(&host);
    recovery.slotSetValueSlider(18);
    EXPECT_EQ(QStringLiteral("3.00"), recovery.edit()->text());
    type(recovery, QStringLiteral("0.5"));
    EXPECT_EQ(3, recovery.slider()->value());
    EXPECT_TRUE(recovery.getParameters().empty());
    EXPECT_FALSE(recovery.isDefault());
}

TEST(OperationSamples, ATypedValueOutsideTheRangeIsShownInvalidAndNotApplied)
{
    Host host;
    TintSampleZentor tint(&host);
    QSignalSpy changed(&tint, &OperationSampleInt::signalValueChanged);
    type(tint, QStringLiteral("40"));
    ASSERT_EQ(40, tint.getParameters().get_int("tint"));
    ASSERT_EQ(140, tint.slider()->value());
    const int announced = changed.count();

    // 150 and 999 lie outside -100..100: the field keeps the text and reports it invalid, while
    // the slider, the key and the value the panel reads stay at the last valid value (so a later
    // move of any slider does not apply the typed number as the slider's end).
    for (const QString& text : { QStringLiteral("150"), QStringLiteral("999"), QStringLiteral("-999999999") }) {
        host.validity.clear();
        paste(tint, text);
        EXPECT_EQ(text, tint.edit()->text());
        ASSERT_FALSE(host.validity.isEmpty());
        EXPECT_FALSE(host.validity.last()) << text.toStdString();
        EXPECT_EQ(140, tint.slider()->value()) << text.toStdString();
        EXPECT_EQ(40, tint.getParameters().get_int("tint")) << text.toStdString();
        EXPECT_EQ(40, tint.getValue()) << text.toStdString();
        EXPECT_EQ(announced, changed.count()) << text.toStdString();
    }
    std::unique_ptr<qel::_config_params> made(tint.createPreset());
    EXPECT_EQ(40, made->get_int("Slider Position"));

    // Typed key by key, each valid prefix is applied as it comes; the digit that leaves the
    // range is not: "999" stops at 99.
    type(tint, QStringLiteral("999"));
    EXPECT_EQ(QStringLiteral("999"), tint.edit()->text());
    EXPECT_EQ(99, tint.getParameters().get_int("tint"));
    EXPECT_EQ(199, tint.slider()->value());
    EXPECT_EQ(99, tint.getValue());

    // The next slider move shows and applies the slider's own value.
    tint.slider()->setPosition(150, true);
    emit tint.slider()->sliderMoved(150);
    EXPECT_EQ(QStringLiteral("50"), tint.edit()->text());
    EXPECT_EQ(50, tint.getParameters().get_int("tint"));

    // An emptied field still counts as 0: the slider goes back to its default.
    type(tint, QString());
    EXPECT_EQ(QString(), tint.edit()->text());
    EXPECT_EQ(100, tint.slider()->value());
    EXPECT_EQ(0, tint.getParameters().get_int("tint"));

    // The exposure row likewise: 30 EV lies outside -20..20.
    BrightnessSample exposure(&host);
    paste(exposure, QStringLiteral("2"));
    ASSERT_FLOAT_EQ(2.0f, exposure.getParameters().get_float("exposure"));
    paste(exposure, QStringLiteral("30"));
    EXPECT_FLOAT_EQ(2.0f, exposure.getParameters().get_float("exposure"));
    EXPECT_DOUBLE_EQ(2.0, exposure.getValue());
    EXPECT_EQ(42, exposure.slider()->value());
}

// Extreme integers from a preset (a hand-edited or foreign file) or from a field: each row holds
// the value to its edit range before the slider arithmetic (value + 100, 4 x value), which would
// otherwise overflow. Run under the undefined-behaviour checker, an overflow fails the test.
TEST(OperationSamples, ExtremeIntegersAreHeldToTheRangeBeforeAnyArithmetic)
{
    Host host;
    struct Row {
        std::unique_ptr<OperationSampleInt> row;
        const char* key;
        int minimum, maximum;
    };
    Row rows[] = {
        { std::make_unique<TintSampleZentor>(&host), "tint", -100, 100 },
        { std::make_unique<ColorTempSampleZentor>(&host), "warmth", -100, 100 },
        { std::make_unique<SaturationSampleZentor>(&host), "saturation", -100, 100 },
        { std::make_unique<ContrastSampleZentor>(&host), "contrast", -25, 100 },
        { std::make_unique<BlackSampleZentor>(&host), "blacks", 0, 100 },
        { std::make_unique<ShadowSampleZentor>(&host), "shadows", -50, 50 },
        { std::make_unique<HighlightSampleZentor>(&host), "highlights", -50, 50 },
    };
    const int extremes[] = { INT_MIN, INT_MIN + 1, -999999999, -101, 101, 999, 999999999, INT_MAX - 100, INT_MAX };
    for (Row& r : rows) {
        for (const int value : extremes) {
            const int held = value < r.minimum ? r.minimum : (value > r.maximum ? r.maximum : value);
            qel::_config_params preset;
            preset.set_int("Slider Position", value);
            r.row->applyPreset(preset);
            EXPECT_EQ(held, r.row->getValue()) << r.key << " " << value;
            EXPECT_EQ(held, r.row->getParameters().get_int(r.key)) << r.key << " " << value;
            EXPECT_EQ(QString::number(held), r.row->edit()->text()) << r.key << " " << value;
            EXPECT_GE(r.row->slider()->value(), r.row->slider()->minimum());
            EXPECT_LE(r.row->slider()->value(), r.row->slider()->maximum());

            // Typed, the same number is refused outright and the held value stays.
            paste(*r.row, QString::number(value));
            EXPECT_EQ(held, r.row->getParameters().get_int(r.key)) << r.key << " typed " << value;
            EXPECT_EQ(held, r.row->getValue()) << r.key << " typed " << value;
        }
        // More digits than any int holds are out of range too, not 0.
        r.row->setValue(r.maximum);
        paste(*r.row, QStringLiteral("99999999999999999999"));
        EXPECT_EQ(r.maximum, r.row->getParameters().get_int(r.key)) << r.key;
    }

    // Floating-point values (a preset, the panel): not a number reads as neutral, infinities and
    // huge values as the ends of the edit range; none reaches the slider's integer conversion.
    BrightnessSample exposure(&host);
    HighlightRecoverySample recovery(&host);
    const struct {
        double value;
        double exposure, recovery;
    } floats[] = { { std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0 },
        { std::numeric_limits<double>::infinity(), 20.0, 3.0 },
        { -std::numeric_limits<double>::infinity(), -20.0, 0.0 }, { 3.0e38, 20.0, 3.0 }, { -3.0e38, -20.0, 0.0 },
        { 1.0e300, 20.0, 3.0 } };
    for (const auto& f : floats) {
        exposure.setValue(f.value);
        recovery.setValue(f.value);
        EXPECT_DOUBLE_EQ(f.exposure, exposure.getValue()) << f.value;
        EXPECT_FLOAT_EQ(static_cast<float>(f.exposure), exposure.getParameters().get_float("exposure")) << f.value;
        EXPECT_DOUBLE_EQ(f.recovery, recovery.getValue()) << f.value;
        EXPECT_GE(exposure.slider()->value(), 0);
        EXPECT_LE(exposure.slider()->value(), 60);
    }
    qel::_config_params preset;
    preset.set_float("Slider Position", -3.0e38f);
    exposure.applyPreset(preset);
    EXPECT_DOUBLE_EQ(-20.0, exposure.getValue());
    EXPECT_EQ(0, exposure.slider()->value());
}

TEST(OperationSamples, DoubleClickOnTheNameResetsWithoutAValueChange)
{
    Host host;
    ColorTempSampleZentor warmth(&host);
    warmth.setValue(40);
    ASSERT_EQ(140, warmth.slider()->value());
    ASSERT_EQ(40, warmth.getParameters().get_int("warmth"));
    QSignalSpy changed(&warmth, &OperationSampleInt::signalValueChanged);
    QSignalSpy released(&warmth, &OperationSample::signalSliderDblClickReleased);
    QTest::mouseDClick(warmth.nameLabel(), Qt::LeftButton);
    EXPECT_EQ(0, warmth.getParameters().get_int("warmth"));
    EXPECT_EQ(100, warmth.slider()->value());
    EXPECT_EQ(QStringLiteral("0"), warmth.edit()->text());
    EXPECT_EQ(0, changed.count());
    EXPECT_EQ(1, released.count());
    EXPECT_EQ(1, host.released) << "the host hears of it and reads the reset values";
}

TEST(OperationSamples, PresetsCarryTheValueNotTheSliderPosition)
{
    Host host;
    ContrastSampleZentor contrast(&host);
    qel::_config_params preset;
    preset.set_int("Slider Position", -10);
    contrast.applyPreset(preset);
    EXPECT_EQ(-40, contrast.slider()->value());
    std::unique_ptr<qel::_config_params> made(contrast.createPreset());
    EXPECT_EQ(-10, made->get_int("Slider Position"));
    std::unique_ptr<qel::_config_params> neutral(contrast.neutralPreset());
    EXPECT_EQ(L"0", neutral->at("Slider Position"));

    // A preset without the entry throws before anything changes.
    EXPECT_THROW(contrast.applyPreset(qel::_config_params()), std::exception);
    EXPECT_EQ(-40, contrast.slider()->value());

    BrightnessSample exposure(&host);
    preset.set_float("Slider Position", 1.5f);
    exposure.applyPreset(preset);
    EXPECT_EQ(39, exposure.slider()->value());
    EXPECT_EQ(QStringLiteral("1.50"), exposure.edit()->text());
}

TEST(WhiteBalanceSample, ShortcutWTogglesThePipetteOnlyWhileItIsEnabled)
{
    Host host;
    auto* row = new WhiteBalanceSampleZentor(&host);
    host.show();
    QApplication::setActiveWindow(&host);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    QSignalSpy clicked(row, &WhiteBalanceSampleZentor::signalClickPipette);

    QTest::keyClick(&host, Qt::Key_W);
    EXPECT_TRUE(row->pipetteButton()->isChecked());
    EXPECT_EQ(1, clicked.count());

    row->pipetteButton()->setEnabled(false);
    QTest::keyClick(&host, Qt::Key_W);
    EXPECT_TRUE(row->pipetteButton()->isChecked());
    EXPECT_EQ(1, clicked.count());
}

TEST(WhiteBalancePair, WorkedValues)
{
    // e = (-(w cos 50°) - t sin 50°) x 0.004, f = (t cos 50° - w sin 50°) x 0.004.
    const struct {
        int warmth, tint;
        float e, f;
    } forth[] = {
        { 0, 0, -0.0f, 0.0f }, { 100, 0, -0.25711507f, -0.3064178f },
        { 150, -150, 0.0f, 0.0f }, // clamped to (100, -100): compared below
    };
    for (const auto& c : forth) {
        const qel::color::_ef ef = warmthTintToWhiteBalance(c.warmth, c.tint);
        EXPECT_EQ(qel::color::ccs_ef, ef.id);
        if (c.warmth == 150) {
            const qel::color::_ef clamped = warmthTintToWhiteBalance(100, -100);
            EXPECT_EQ(clamped.c0, ef.c0);
            EXPECT_EQ(clamped.c1, ef.c1);
            continue;
        }
        EXPECT_FLOAT_EQ(c.e, ef.c0) << c.warmth << " " << c.tint;
        EXPECT_FLOAT_EQ(c.f, ef.c1) << c.warmth << " " << c.tint;
    }
    EXPECT_TRUE(std::signbit(warmthTintToWhiteBalance(0, 0).c0));

    const std::pair<int, int> back[] = { { -100, 0 }, { -7, -13 }, { 30, -30 }, { 100, 100 }, { 1, -1 } };
    for (const auto& [w, t] : back) {
        int warmth = 999, tint = 999;
        whiteBalanceToWarmthTint(warmthTintToWhiteBalance(w, t), warmth, tint);
        EXPECT_EQ(w, warmth);
        EXPECT_EQ(t, tint);
    }
    int warmth = 1, tint = 1;
    whiteBalanceToWarmthTint(qel::color::_color(qel::color::ccs_ef, NAN, 0.0f), warmth, tint);
    EXPECT_EQ(0, warmth);
    EXPECT_EQ(0, tint);
}

TEST(WhiteBalancePair, ChromaBetweenWholeStepsRoundsToTheNearestHalvesUp)
{
    // A chroma pair built here (double precision) for sliders that fall between whole numbers:
    // e = −(W cos 50° + T sin 50°) / 250, f = (T cos 50° − W sin 50°) / 250. The sliders are the
    // nearest integers, halves going up; a cut toward zero would give −2 for −2.75 and 2 for 2.75.
    const double pi = std::acos(-1.0);
    const double c = std::cos(pi * 50.0 / 180.0), s = std::sin(pi * 50.0 / 180.0);
    const struct {
        double warmth, tint;
        int roundedWarmth, roundedTint;
    } cases[] = {
        { 2.75, -2.75, 3, -3 },
        { -2.75, 2.75, -3, 3 },
        { 2.25, -2.25, 2, -2 },
        { -2.25, 2.25, -2, 2 },
        { -40.6, 17.8, -41, 18 },
        { 99.7, -99.7, 100, -100 },
        { -0.75, 0.25, -1, 0 },
    };
    for (const auto& k : cases) {
        const float e = static_cast<float>(-(k.warmth * c + k.tint * s) / 250.0);
        const float f = static_cast<float>((k.tint * c - k.warmth * s) / 250.0);
        int warmth = 999, tint = 999;
        whiteBalanceToWarmthTint(qel::color::_color(qel::color::ccs_ef, e, f), warmth, tint);
        EXPECT_EQ(k.roundedWarmth, warmth) << k.warmth << " " << k.tint;
        EXPECT_EQ(k.roundedTint, tint) << k.warmth << " " << k.tint;
    }
}

} // namespace

#include "operation_samples_test.moc"
