// The operations side panel: the operation list, typed changes settling after 500 ms, the
// white-balance pipette on a real working image, Global Presets captured and applied, and resets.

#include "editing/operations_zentor_widget.h"

#include "editing/operation_samples.h"
#include "image/internal_image.h"
#include "view/visual_navigator.h"

#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>

namespace {

// Worked values of the (warmth, tint) -> (e, f) rotation by 50 degrees with 100 units = 0.4:
// e = (-(w cos 50°) - t sin 50°) x 0.004, f = (t cos 50° - w sin 50°) x 0.004.
constexpr double k_cos50 = 0.64278760968653932;
constexpr double k_sin50 = 0.76604444311897804;

// Example: (50, 0) gives -50 x 0.6428 x 0.004 = -0.1286 here and -50 x 0.7660 x 0.004 = -0.1532 in
// pairF.
double pairE(int w, int t)
{
    return (-(w * k_cos50) - t * k_sin50) * 0.004;
}
double pairF(int w, int t)
{
    return (t * k_cos50 - w * k_sin50) * 0.004;
}

// Sends real key events, so the row sees each prefix as its own edit: "20" arrives as "2" and then
// "20".
void type(OperationSample& row, const QString& text)
{
    row.edit()->selectAll();
    QTest::keyClick(row.edit(), Qt::Key_Delete);
    QTest::keyClicks(row.edit(), text);
}

// Google Test builds a new fixture for each test, so slider values and the pair do not carry over.
// The panel is a member and is therefore constructed before SetUp runs.
class OperationsPanel : public ::testing::Test {
protected:
    void SetUp() override { nvt_app_test::startCore(); }

    qel::_config_params wb() const { return panel_.whiteBalance()->getParameters(); }

    OperationsZentorWidget panel_;
};

TEST_F(OperationsPanel, FormAndOperationListInTheirOrder)
{
    EXPECT_EQ(QString("OperationsZentorWidgetClass"), panel_.objectName());
    EXPECT_EQ(QString("Operations"), panel_.windowTitle());
    EXPECT_EQ(200, panel_.navigator()->height());
    EXPECT_EQ(QString("m_visualNavigator"), panel_.navigator()->objectName());
    EXPECT_TRUE(wb().empty()) << "no white balance until the first write";

    // The entry put in beforehand shows that getOperations appends: it stays at index 0, eight
    // slider rows follow at 1 to 8 and the white-balance row at 9, ten in all.
    OperationsList list;
    list.append(OperationLib("kept"));
    panel_.getOperations(list);
    ASSERT_EQ(10, list.size());
    EXPECT_EQ("kept", list.at(0).getName());
    const char* keys[] = { "exposure", "highlights", "shadows", "blacks", "contrast", "saturation", "tint", "warmth" };
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ("", list.at(i + 1).getName());
        EXPECT_TRUE(list.at(i + 1).getParameters().is_set(keys[i])) << keys[i];
    }
    EXPECT_TRUE(list.at(9).getParameters().empty()) << "the white-balance row last";
}

TEST_F(OperationsPanel, SliderReleaseWritesTheWhiteBalanceOfWarmthAndTint)
{
    QSignalSpy settled(&panel_, &OperationsZentorWidget::signalSliderValueChanged);
    panel_.warmth()->setValue(50);
    // setValue alone settles nothing. The single count below belongs to this release, which also
    // writes the pair for (50, 0).
    emit panel_.warmth()->slider()->signalSliderDblClickReleased();
    ASSERT_EQ(1, settled.count());
    EXPECT_NEAR(pairE(50, 0), wb().get_float("wb.e"), 1e-6);
    EXPECT_NEAR(pairF(50, 0), wb().get_float("wb.f"), 1e-6);

    // Going back to the defaults settles a second time and rewrites the pair from zeroed sliders.
    // The rotation gives -0 for e there, which compares equal to 0.
    panel_.slotSetDefault();
    EXPECT_EQ(2, settled.count());
    EXPECT_EQ(0, panel_.warmth()->getValue());
    EXPECT_EQ(0.f, wb().get_float("wb.e"));
}

TEST_F(OperationsPanel, TypedValuesSettleHalfASecondAfterTheLastValidKeystroke)
{
    QSignalSpy edited(&panel_, &OperationsZentorWidget::signalEditValueChanged);
    QSignalSpy settled(&panel_, &OperationsZentorWidget::signalSliderValueChanged);

    // Text that is no number turns the field red, but neither announces an edit nor starts the
    // timer.
    type(*panel_.contrast(), QStringLiteral("abc"));
    EXPECT_EQ(QString("color: #ff0000;"), panel_.contrast()->edit()->styleSheet());
    EXPECT_EQ(0, edited.count());
    EXPECT_FALSE(panel_.releaseTimer().isActive());

    type(*panel_.contrast(), QStringLiteral("20"));
    EXPECT_EQ(QString("color: #ffffff;"), panel_.contrast()->edit()->styleSheet());
    // A lower bound, because the valid prefix "2" may announce an edit before "20" does.
    EXPECT_GE(edited.count(), 1);
    EXPECT_TRUE(panel_.releaseTimer().isActive());
    EXPECT_EQ(500, panel_.releaseTimer().interval());
    EXPECT_EQ(0, settled.count());
    // The wait is far longer than the 500 ms interval to allow for a slow machine. Both keystrokes
    // together lead to one settlement, and the timer does not repeat.
    ASSERT_TRUE(settled.wait(5000));
    EXPECT_EQ(1, settled.count());
    EXPECT_FALSE(panel_.releaseTimer().isActive());

    // A slider release before the timer settles at once and stops it.
    type(*panel_.tint(), QStringLiteral("5"));
    EXPECT_TRUE(panel_.releaseTimer().isActive());
    emit panel_.tint()->slider()->signalSliderDblClickReleased();
    // The release accounts for the second settlement. With the timer stopped, the typed 5 is not
    // settled once more later.
    EXPECT_EQ(2, settled.count());
    EXPECT_FALSE(panel_.releaseTimer().isActive());
}

TEST_F(OperationsPanel, PipetteTakesThePixelsChromaAndLetsGo)
{
    // The image is 4 wide and 3 high. Rows are indexed by y, so row(1)[2] is the pixel at
    // QPoint(2, 1) and row(2)[3] the one at QPoint(3, 2).
    qel::image::_internal_image image(4, 3, -30.f);
    image.chnb().row(1)[2] = 0.1f;
    image.chne().row(1)[2] = 0.05f;
    image.chnf().row(1)[2] = -0.03f;
    image.chne().row(2)[3] = std::numeric_limits<float>::quiet_NaN();
    qel::image::_internal_image* answer = &image;
    // The panel asks for its image through this signal and reads the reply from the out pointer,
    // so the handler must run before the emit returns; a connection to a plain lambda does.
    // Capturing answer by reference lets the cases below change the reply.
    QObject::connect(&panel_, &OperationsZentorWidget::signalGetSourceImage,
        [&answer](enumImageType type, qel::image::_internal_image** out) {
            if (type == IMAGE_FULL_SIZE)
                *out = answer;
        });
    QSignalSpy tool(&panel_, &OperationsZentorWidget::signalSetCurrentPipetteTool);
    QSignalSpy settled(&panel_, &OperationsZentorWidget::signalSliderValueChanged);
    QPushButton* pipette = panel_.whiteBalance()->pipetteButton();

    pipette->click();
    ASSERT_EQ(1, tool.count());
    EXPECT_EQ(9, static_cast<int>(tool.last().at(0).value<enumToolType>()));
    EXPECT_TRUE(tool.last().at(1).toBool());

    panel_.slotPipetteClick(static_cast<enumToolType>(1), QPoint(2, 1));
    EXPECT_TRUE(pipette->isChecked()) << "another tool leaves the pipette on";
    EXPECT_EQ(0, settled.count());

    // A pick with the matching tool writes the pixel's e and f unrounded, moves both sliders,
    // settles once and unchecks the button, which in turn announces the tool as off.
    panel_.slotPipetteClick(static_cast<enumToolType>(9), QPoint(2, 1));
    EXPECT_EQ(0.05f, wb().get_float("wb.e")) << "the picked chroma exactly";
    EXPECT_EQ(-0.03f, wb().get_float("wb.f"));
    // (e, f) = (0.05, -0.03) back through the rotation: warmth -2.29 -> -2, tint -14.40 -> -14.
    EXPECT_EQ(-2, panel_.warmth()->getValue());
    EXPECT_EQ(-14, panel_.tint()->getValue());
    EXPECT_EQ(1, settled.count());
    EXPECT_FALSE(pipette->isChecked());
    EXPECT_FALSE(tool.last().at(1).toBool());

    // The next release replaces the pair by that of the rounded sliders.
    emit panel_.warmth()->slider()->signalSliderDblClickReleased();
    // Rounding shifts the pair slightly: (-2, -14) gives about e = 0.0480 and f = -0.0299 instead
    // of the picked 0.05 and -0.03.
    EXPECT_NEAR(pairE(-2, -14), wb().get_float("wb.e"), 1e-6);
    EXPECT_NEAR(pairF(-2, -14), wb().get_float("wb.f"), 1e-6);

    // No image, a point outside, a pixel without finite chroma, a swapped-out image: nothing
    // changes, and the pipette is still released.
    const qel::_config_params before = wb();
    struct case_ {
        qel::image::_internal_image* image;
        QPoint point;
    };
    // With a width of 4, x = 4 is the first column outside. The last point, (3, 2), lies inside
    // the image, but its e is NaN.
    for (const case_ c : { case_ { nullptr, QPoint(2, 1) }, case_ { &image, QPoint(4, 1) },
             case_ { &image, QPoint(-1, 0) }, case_ { &image, QPoint(3, 2) } }) {
        answer = c.image;
        // The previous pick switched the pipette off, so it is switched on again here; otherwise
        // the unchecked state below would prove nothing about the slot.
        pipette->click();
        const int count = settled.count();
        panel_.slotPipetteClick(static_cast<enumToolType>(9), c.point);
        EXPECT_EQ(count, settled.count()) << c.point.x() << "," << c.point.y();
        EXPECT_EQ(before, wb());
        EXPECT_FALSE(pipette->isChecked());
    }
    answer = &image;
    // The reply is still a non-null pointer to an image of the same size, and the point is the one
    // picked successfully above, so only the swapped-out state can stop this pick.
    image.swap_out();
    pipette->click();
    panel_.slotPipetteClick(static_cast<enumToolType>(9), QPoint(2, 1));
    EXPECT_EQ(before, wb());
    EXPECT_FALSE(pipette->isChecked());
    image.swap_in();
}

TEST_F(OperationsPanel, GlobalPresetCapture)
{
    panel_.warmth()->setValue(50);
    panel_.brightness()->setValue(1.5);
    PresetItem fresh;
    panel_.slotGetPreset(fresh);
    EXPECT_EQ(37, fresh.type());
    qel::_config_params p = fresh.parameters();
    // The keys come out in sorted order, not in the order in which getOperations lists the rows.
    QStringList keys;
    for (const auto& entry : p)
        keys.append(QString::fromStdString(entry.first));
    EXPECT_EQ((QStringList { "blacks", "contrast", "exposure", "highlights", "saturation", "shadows", "tint", "warmth",
                  "wb.e", "wb.f" }),
        keys);
    EXPECT_EQ(1.5f, p.get_float("exposure"));
    EXPECT_NEAR(pairE(50, 0), p.get_float("wb.e"), 1e-6);

    // Capturing into a preset that already has entries fills in what is missing: exposure stays -2
    // although the slider is at 1.5. The pair is the exception, and its 9 gives way to about
    // -0.1286.
    PresetItem own;
    qel::_config_params mine;
    mine.set_float("exposure", -2.f);
    mine.set_float("wb.e", 9.f);
    own.setParameters(mine);
    panel_.slotGetPreset(own);
    EXPECT_EQ(-2.f, own.parameters().get_float("exposure")) << "the preset's own entry wins";
    EXPECT_NEAR(pairE(50, 0), own.parameters().get_float("wb.e"), 1e-6) << "the pair is always rewritten";
}

TEST_F(OperationsPanel, GlobalPresetApply)
{
    QSignalSpy settled(&panel_, &OperationsZentorWidget::signalSliderValueChanged);
    // A tint other than 0 is needed to tell a slider that was left alone from one that was reset
    // by the preset.
    panel_.tint()->setValue(30);
    qel::_config_params p;
    p.set_float("exposure", 1.0f);
    p.set_int("highlights", 20);
    p.set_int("warmth", 40);
    p.set_int("contrast", 10);
    p.set_wstring("saturation", L"lots");

    // The same parameters under another type leave the sliders alone and settle nothing;
    // slotApplyPreset goes by the type, 37, and not by the keys.
    PresetItem toning(7);
    toning.setParameters(p);
    panel_.slotApplyPreset(toning);
    EXPECT_EQ(0, settled.count());
    EXPECT_EQ(0, panel_.warmth()->getValue()) << "only Global Presets apply";

    PresetItem global(37);
    global.setParameters(p);
    panel_.slotApplyPreset(global);
    // One settlement for the whole preset, not one for each slider it moves.
    EXPECT_EQ(1, settled.count());
    EXPECT_EQ(40, panel_.warmth()->getValue());
    EXPECT_EQ(20, panel_.highlight()->getValue());
    EXPECT_EQ(10, panel_.contrast()->getValue());
    EXPECT_EQ(0, panel_.saturation()->getValue()) << "an unparsable value is skipped";
    EXPECT_EQ(30, panel_.tint()->getValue()) << "no tint in the preset: the slider keeps its value";
    // The pair is computed from the preset's entries and not from the sliders: e is about -0.103
    // for (40, 0), whereas the tint slider's 30 would make it about -0.195.
    EXPECT_NEAR(pairE(40, 0), wb().get_float("wb.e"), 1e-6) << "but the pair is that of tint 0";
    EXPECT_NEAR(pairF(40, 0), wb().get_float("wb.f"), 1e-6);

    // Takes bare parameters, so no preset type is checked, and parses the text "7" into the
    // slider's value.
    panel_.slotSetupPreset(qel::_config_params { { "blacks", L"7" } });
    EXPECT_EQ(7, panel_.black()->getValue());
    EXPECT_EQ(1, settled.count()) << "setting up emits nothing";
}

TEST_F(OperationsPanel, ResetSwitchesThePipetteOffEvenWhenItWasOff)
{
    panel_.warmth()->setValue(50);
    // This release writes a pair for warmth 50, so there is something for the reset to leave in
    // place. The spies are created after it and count from the reset on.
    emit panel_.warmth()->slider()->signalSliderDblClickReleased();
    const qel::_config_params pair = wb();
    QSignalSpy tool(&panel_, &OperationsZentorWidget::signalSetCurrentPipetteTool);
    QSignalSpy settled(&panel_, &OperationsZentorWidget::signalSliderValueChanged);
    // Unlike slotSetDefault, this zeroes the sliders without settling, so until the next
    // recomputation the row still holds e = -0.1286 while warmth reads 0.
    panel_.slotResetOperationSliders();
    ASSERT_EQ(1, tool.count());
    EXPECT_FALSE(tool.at(0).at(1).toBool());
    EXPECT_EQ(0, settled.count());
    EXPECT_EQ(0, panel_.warmth()->getValue());
    EXPECT_EQ(pair, wb()) << "the pair waits for the next recomputation";
}

} // namespace
