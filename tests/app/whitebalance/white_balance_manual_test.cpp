// The manual white balance: the preview transformation (recomputed only on change, highlight
// recovery threshold, noise floor), the task (crop keys, no external colour space, cancel), the
// dialog and its open path, the image view's pipette and the colour readout.

#include "whitebalance/color_samples_widget.h"
#include "whitebalance/internal_image_view.h"
#include "whitebalance/transformation_wbm.h"
#include "whitebalance/white_balance_manual_dialog.h"
#include "whitebalance/white_balance_manual_panel.h"
#include "whitebalance/white_balance_manual_task.h"

#include "cmss/converter.h"
#include "color/colorspace.h"
#include "editing/operation_samples.h"
#include "image/bitmap_image.h"
#include "image/internal_image.h"
#include "io/raw/raw_processor.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/task_controller.h"
#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <functional>
#include <utility>
#include <vector>

namespace {

using qel::image::_bitmap_image_meta;
using qel::raw::_bitmap_image_float_nonhdr;

// A camera bitmap as the RAW loader keeps it for the manual white balance: linear sRGB floats,
// with the camera's whites in the "LibRaw" block. Pixel (x, y) = (0.1 + 0.02 x, 0.3, 0.6 - 0.01 y);
// the first pixel is near clipping.
class CameraBitmap : public _bitmap_image_float_nonhdr {
public:
    CameraBitmap(int width, int height, bool* destroyed = nullptr)
        : _bitmap_image_float_nonhdr(
            std::make_unique<_bitmap_image_meta>(width, height, qel::color::_colorspace_sRGB::create(false)))
        , destroyed_(destroyed)
    {
        auto& block = get_meta().external_blocks()["LibRaw"];
        block.set("Camera White", qel::image::make_float_vector_tag({ 0.f, 0.f }));
        block.set("Shot White Tone", qel::image::make_float_vector_tag({ 0.02f, -0.01f }));
        float* samples = data();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                float* p = samples + 3 * (x + y * width);
                p[0] = 0.1f + 0.02f * x;
                p[1] = 0.3f;
                p[2] = 0.6f - 0.01f * y;
            }
        samples[0] = 0.9f;
        samples[1] = 0.5f;
        samples[2] = 0.2f;
    }
    ~CameraBitmap() override
    {
        if (destroyed_)
            *destroyed_ = true;
    }

private:
    bool* destroyed_;
};

qel::_config_params wbmParameters(bool enabled, float e, float f, float recovery)
{
    qel::_config_params p;
    p.set_bool(wbm::k_enabled, enabled);
    p.set_float(wbm::k_e, e);
    p.set_float(wbm::k_f, f);
    p.set_float(wbm::k_recovery, recovery);
    return p;
}

std::vector<float> samplesOf(const qel::image::_bitmap_image_float& bitmap)
{
    return std::vector<float>(bitmap.data(), bitmap.data() + 3 * bitmap.get_width() * bitmap.get_height());
}

class ManualWhiteBalance : public ::testing::Test {
protected:
    void SetUp() override
    {
        nvt_app_test::clearSettings();
        nvt_app_test::startCore();
        WhiteBalanceManualDialog::setDesktopSizeForTests(QSize());
    }
    void TearDown() override { WhiteBalanceManualDialog::setDesktopSizeForTests(QSize()); }
};

// ---- The preview transformation -----------------------------------------------------------------

TEST_F(ManualWhiteBalance, TransformationReportsOnlyChangesThatMatter)
{
    auto t = createTransformationWbm();
    const struct {
        qel::_config_params given;
        bool changed;
    } steps[] = {
        { wbmParameters(false, 0.f, 0.f, 0.f), false }, // the starting state
        { wbmParameters(false, 0.1f, 0.f, 0.f), false }, // off before and after
        { wbmParameters(true, 0.f, 0.f, 0.f), true }, { wbmParameters(true, 0.f, 0.f, 0.f), false }, // the same again
        { wbmParameters(true, 0.05f, -0.02f, 1.f), true },
        { qel::_config_params { { "wbm.enabled", L"true" }, { "wbm.wb.e", L"0.05" }, { "wbm.wb.f", L"-0.02" },
              { "wbm.wb.highlight.recovery", L"1" }, { "other", L"x" } },
            false }, // other keys ignored
        { qel::_config_params { { "wbm.enabled", L"yes please" } }, true }, // not a boolean: off
    };
    for (size_t i = 0; i < std::size(steps); ++i)
        EXPECT_EQ(steps[i].changed, t->setParameters(steps[i].given)) << "step " << i;
    // A fresh object told to stay off changes nothing.
    EXPECT_FALSE(createTransformationWbm()->setParameters(qel::_config_params { { "wbm.enabled", L"false" } }));
}

TEST_F(ManualWhiteBalance, PreviewLeavesItsInputAloneAndRecoveryThreeBlendsAboveOneEighth)
{
    const CameraBitmap input(4, 3);
    const std::vector<float> before = samplesOf(input);
    auto t = createTransformationWbm();
    ASSERT_TRUE(t->setParameters(wbmParameters(true, 0.f, 0.f, 3.f)));
    std::unique_ptr<qel::image::_internal_image> preview;
    t->run(preview, &input, qel::_config_params(), qel::dummy_task_controller);
    ASSERT_NE(nullptr, preview);
    EXPECT_EQ(before, samplesOf(input));
    EXPECT_EQ(4, preview->get_width());
    EXPECT_EQ(3, preview->get_height());

    // The same bitmap blended by hand with the worked rule at t0 = 2^-3 = 0.125: a pixel whose
    // m = min(max(R, G, B), 1) exceeds t0 becomes t m + (1 - t) v with t = (m - t0) / (1 - t0).
    CameraBitmap byHand(4, 3);
    float* p = byHand.data();
    for (int i = 0; i < 12; ++i, p += 3) {
        const float m = std::min(std::max({ p[0], p[1], p[2] }), 1.f);
        if (m > 0.125f) {
            const float w = (m - 0.125f) / (1.f - 0.125f);
            for (int c = 0; c < 3; ++c)
                p[c] = w * m + (1.f - w) * p[c];
        }
    }
    auto expected = qel::image::create_internal_image(byHand);
    qel::cmss::convert(byHand, *expected, qel::dummy_task_controller, qel::_config_params());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            EXPECT_NEAR(expected->get_pixel(x, y).c0, preview->get_pixel(x, y).c0, 1e-5) << x << "," << y;
            EXPECT_NEAR(expected->get_pixel(x, y).c1, preview->get_pixel(x, y).c1, 1e-5) << x << "," << y;
        }
    EXPECT_FLOAT_EQ(0.125f, wbm::recoveryThreshold(3.f));

    // Recovery 0 skips the blending: the near-clipped first pixel keeps its colour.
    ASSERT_TRUE(t->setParameters(wbmParameters(true, 0.f, 0.f, 0.f)));
    t->run(preview, &input, qel::_config_params(), qel::dummy_task_controller);
    auto plain = qel::image::create_internal_image(input);
    qel::cmss::convert(input, *plain, qel::dummy_task_controller, qel::_config_params());
    EXPECT_NEAR(plain->get_pixel(0, 0).c1, preview->get_pixel(0, 0).c1, 1e-6);
    EXPECT_NEAR(plain->get_pixel(0, 0).c2, preview->get_pixel(0, 0).c2, 1e-6);
}

TEST_F(ManualWhiteBalance, NoiseFloorIsGuardedWhereTheMeanGivesNoValue)
{
    const auto image = [](float b, float bnoise) {
        auto i = std::make_unique<qel::image::_internal_image>(2, 2, bnoise);
        std::fill_n(i->chnb().data(), 4, b);
        return i;
    };
    // Worked values: n × 1.416372 × 0.18 / m in single precision, products first.
    // The unmeasured noise floor 22.661951 / (2^8 × 12.92), as the working image documents it.
    const float defaultNoise = 0.0068516443f;
    const struct {
        float b;
        float bnoise;
        float expected;
    } cases[] = {
        { 1.f, 0.01f, 0.01f * 1.416372f * 0.18f / 1.f }, { 0.5f, -30.f, defaultNoise * 1.416372f * 0.18f / 0.5f },
        { -2.f, 0.02f, 0.02f * 1.416372f * 0.18f / -2.f },
        { -30.f, -30.f, -30.f }, // no sample above the floor: unchanged
        { 0.f, 0.01f, 0.01f }, // mean 0: unchanged
    };
    for (const auto& c : cases) {
        auto i = image(c.b, c.bnoise);
        wbm::setNoiseFloor(*i);
        // The tag keeps its float as text of 7 significant digits.
        EXPECT_NEAR(c.expected, i->get_bnoise(), 1e-6 * std::fabs(c.expected)) << "b " << c.b;
        EXPECT_TRUE(std::isfinite(i->get_bnoise()));
    }
}

// ---- The task ---------------------------------------------------------------------------------------

TEST_F(ManualWhiteBalance, TaskCropsOnlyWithAllFourKeysAndDropsTheExternalColourSpace)
{
    const struct {
        std::map<std::string, int> crop;
        int tasks;
        int width, height;
    } cases[] = {
        { { { "crop.left", 1 }, { "crop.top", 0 }, { "crop.right", 4 }, { "crop.bottom", 2 } }, 2, 3, 2 },
        { { { "crop.left", 0 }, { "crop.top", 0 }, { "crop.right", 6 }, { "crop.bottom", 5 } }, 2, 6, 5 },
        { { { "crop.left", -1 }, { "crop.top", 0 }, { "crop.right", 4 }, { "crop.bottom", 2 } }, 1, 6, 5 },
        { { { "crop.left", 1 }, { "crop.top", 0 }, { "crop.right", 4 } }, 1, 6, 5 },
        { {}, 1, 6, 5 },
    };
    for (const auto& c : cases) {
        qel::_config_params p = wbmParameters(true, 0.f, 0.f, 0.f);
        for (const auto& [key, value] : c.crop)
            p.set_int(key, value);
        WhiteBalanceManualTask task(std::make_unique<CameraBitmap>(6, 5), p);
        EXPECT_EQ(c.tasks == 2, task.cropWanted());
        task.run();
        EXPECT_FALSE(task.hasError()) << task.getErrorMessage().toStdString();
        EXPECT_EQ(c.tasks, task.taskCount());
        auto result = task.takeImage();
        ASSERT_NE(nullptr, result);
        EXPECT_EQ(c.width, result->get_width());
        EXPECT_EQ(c.height, result->get_height());
        EXPECT_EQ(0u, result->get_meta().external_blocks().count(qel::cmss::k_external_colorspace_block));
        // The camera's own blocks travel on.
        EXPECT_EQ(1u, result->get_meta().external_blocks().count("LibRaw"));
        EXPECT_EQ(nullptr, task.takeImage());
    }
}

TEST_F(ManualWhiteBalance, TaskFailuresBecomeItsErrorTextAndACancelLeavesNone)
{
    WhiteBalanceManualTask empty(nullptr, qel::_config_params());
    empty.run();
    EXPECT_TRUE(empty.hasError());
    EXPECT_EQ(nullptr, empty.takeImage());

    // Outside the image: the crop's own error.
    qel::_config_params p { { "crop.left", L"0" }, { "crop.top", L"0" }, { "crop.right", L"60" },
        { "crop.bottom", L"2" } };
    WhiteBalanceManualTask outside(std::make_unique<CameraBitmap>(6, 5), p);
    outside.run();
    EXPECT_TRUE(outside.hasError());

    WhiteBalanceManualTask cancelled(std::make_unique<CameraBitmap>(6, 5), qel::_config_params());
    cancelled.cancel();
    cancelled.run();
    EXPECT_TRUE(cancelled.is_cancelled());
    EXPECT_FALSE(cancelled.hasError());
}

// ---- The dialog and the open path ----------------------------------------------------------------------

TEST_F(ManualWhiteBalance, DialogFitsTheBitmapToTheDesktopAndRecomputesOnlyOnChange)
{
    WhiteBalanceManualDialog::setDesktopSizeForTests(QSize(400, 300));
    WhiteBalanceManualDialog dialog;
    EXPECT_EQ(QSize(1004, 620), dialog.minimumSize());
    EXPECT_EQ(QStringLiteral("White Balance Manual"), dialog.windowTitle());
    dialog.setImage(std::make_unique<CameraBitmap>(40, 20));
    ASSERT_NE(nullptr, dialog.screenCopy());
    // min(400 / 40, 300 / 20) = 10: enlarged.
    EXPECT_EQ(400, dialog.screenCopy()->get_meta().get_width());
    EXPECT_EQ(200, dialog.screenCopy()->get_meta().get_height());
    EXPECT_EQ(1, dialog.previewCount());
    ASSERT_NE(nullptr, dialog.imageView()->currentImage());

    // Same panel values: no new preview.
    QMetaObject::invokeMethod(&dialog, "slotUpdate");
    QMetaObject::invokeMethod(&dialog, "slotUpdate");
    EXPECT_EQ(1, dialog.previewCount());
    dialog.panel()->warmth()->setValue(30);
    emit dialog.panel()->signalUpdate();
    EXPECT_EQ(2, dialog.previewCount());

    qel::_config_params p { { "wbm.wb.e", L"kept" } };
    dialog.parameters(p);
    EXPECT_EQ(L"kept", p.get("wbm.wb.e"));
    EXPECT_TRUE(p.get_bool("wbm.enabled"));
    EXPECT_TRUE(p.is_float("wbm.wb.f"));
    EXPECT_EQ(0.f, p.get_float("wbm.wb.highlight.recovery"));
}

TEST_F(ManualWhiteBalance, OpenPathCancelOpensNothingAndOkGivesTheWorkingImage)
{
    bool destroyed = false;
    bool taskRan = false;
    ManualWhiteBalanceRunners cancel;
    cancel.execDialog = [](WhiteBalanceManualDialog& dialog) {
        QMetaObject::invokeMethod(dialog.buttonBox()->button(QDialogButtonBox::Cancel), "click", Qt::QueuedConnection);
        return dialog.exec();
    };
    cancel.runTask = [&](ProgressTask&) { taskRan = true; };
    EXPECT_EQ(nullptr, runManualWhiteBalance(nullptr, std::make_unique<CameraBitmap>(8, 6, &destroyed), cancel));
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(taskRan);

    // OK without a change: the white of warmth 0 and tint 0, the neutral (0, 0), no recovery.
    qel::_config_params used;
    ManualWhiteBalanceRunners ok;
    ok.execDialog = [](WhiteBalanceManualDialog& dialog) {
        QMetaObject::invokeMethod(dialog.buttonBox()->button(QDialogButtonBox::Ok), "click", Qt::QueuedConnection);
        return dialog.exec();
    };
    ok.runTask = [&](ProgressTask& task) {
        auto& wb = static_cast<WhiteBalanceManualTask&>(task);
        EXPECT_EQ(QStringLiteral("Apply White Balance"), wb.getLabel());
        EXPECT_EQ(0.f, wb.white().c0);
        EXPECT_EQ(0.f, wb.white().c1);
        EXPECT_EQ(0.f, wb.recovery());
        EXPECT_FALSE(wb.cropWanted());
        task.run();
    };
    auto image = runManualWhiteBalance(nullptr, std::make_unique<CameraBitmap>(8, 6), ok);
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(8, image->get_width());
    EXPECT_EQ(0u, image->get_meta().external_blocks().count(qel::cmss::k_external_colorspace_block));
}

// ---- The pipette and the readout ---------------------------------------------------------------------------

TEST_F(ManualWhiteBalance, PicksReadTheFirstPreviewAndTheEdgeMapsToPixelZero)
{
    WhiteBalanceManualDialog::setDesktopSizeForTests(QSize(40, 30));
    WhiteBalanceManualDialog dialog;
    dialog.setImage(std::make_unique<CameraBitmap>(8, 6));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    InternalImageView* view = dialog.imageView();
    ASSERT_GT(view->scale(), 1.f);
    const auto first = view->samplingImage()->clone();
    QSignalSpy picks(view, &InternalImageView::signalNewValue);

    // Pipette off: nothing.
    const int dx = (view->width() - view->scaledImage().width()) / 2;
    const int dy = (view->height() - view->scaledImage().height()) / 2;
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(dx + 1, dy + 1));
    EXPECT_EQ(0, picks.count());

    dialog.panel()->colorSamples()->setPipetteChecked(true);
    EXPECT_TRUE(view->isPipetteOn());
    // Less than one image pixel left of and above the drawn image: pixel (0, 0).
    int x = -1, y = -1;
    EXPECT_TRUE(view->pixelAt(QPoint(dx - 1, dy - 1), x, y));
    EXPECT_EQ(0, x);
    EXPECT_EQ(0, y);
    const int beyond = static_cast<int>(std::ceil(view->scale())) + 1;
    EXPECT_FALSE(view->pixelAt(QPoint(dx - beyond, dy + 5), x, y));

    // A pick sets the sliders and recomputes the preview; the second pick reads the first preview.
    const QPoint at(dx + static_cast<int>(view->scale() * 20.5f), dy + static_cast<int>(view->scale() * 10.5f));
    ASSERT_TRUE(view->pixelAt(at, x, y));
    QTest::mouseClick(view, Qt::LeftButton, {}, at);
    ASSERT_EQ(1, picks.count());
    EXPECT_EQ(2, dialog.previewCount());
    const qel::color::_color expected = first->get_pixel(x, y);
    QTest::mouseClick(view, Qt::LeftButton, {}, at);
    ASSERT_EQ(2, picks.count());
    const auto second = picks.at(1).at(0).value<qel::color::_qoz>();
    EXPECT_EQ(expected.c0, second.c0);
    EXPECT_EQ(expected.c1, second.c1);
    EXPECT_EQ(expected.c2, second.c2);
    EXPECT_NE(second.c1, view->currentImage()->get_pixel(x, y).c1);
}

TEST_F(ManualWhiteBalance, ReadoutShowsTheSourceAndTheNeutralTarget)
{
    WhiteBalanceManualPanel panel;
    colorSamplesWidget* samples = panel.colorSamples();
    EXPECT_EQ(QStringLiteral("0.00"), samples->sourceC()->text());
    EXPECT_EQ(QStringLiteral("0.00"), samples->targetC()->text());
    EXPECT_FALSE(samples->targetC()->isEnabled());
    EXPECT_FALSE(samples->targetH()->isEnabled());
    EXPECT_EQ(12, samples->toolType());

    // Typing 400 degrees: stored as typed, the colour and pair take 40 degrees; the field stays.
    QSignalSpy changed(samples, &colorSamplesWidget::sourceColorChanged);
    samples->sourceH()->clear();
    QTest::keyClicks(samples->sourceH(), QStringLiteral("400"));
    EXPECT_EQ(QStringLiteral("400"), samples->sourceH()->text());
    EXPECT_EQ(400.f, samples->sourceSample().h);
    EXPECT_NEAR(40.0 * M_PI / 180.0, samples->sourceSample().colour.c2, 1e-6);
    EXPECT_NEAR(40.0 * M_PI / 180.0, samples->sourceSample().pair.second, 1e-6);
    EXPECT_EQ(3, changed.count());
    // An empty field changes nothing.
    const int before = changed.count();
    QTest::keyClick(samples->sourceH(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(samples->sourceH(), Qt::Key_Backspace);
    EXPECT_EQ(before, changed.count());
    EXPECT_EQ(400.f, samples->sourceSample().h);

    // A warmth makes a source colour with chroma; hue of (e, f) is atan2(f, e).
    panel.warmth()->setValue(50);
    const qel::color::_ef white = warmthTintToWhiteBalance(-50, 0);
    EXPECT_NEAR(
        std::atan2(white.c1, white.c0) + (white.c1 < 0 ? 2 * M_PI : 0.0), samples->sourceSample().colour.c2, 1e-5);
    EXPECT_GT(samples->sourceSample().c, 0.f);
}

TEST_F(ManualWhiteBalance, AValidTypedWarmthRecomputesAfterHalfASecondAndAnInvalidOneNever)
{
    WhiteBalanceManualPanel panel;
    std::vector<std::pair<int, std::function<void()>>> shots;
    panel.setShotScheduler([&](int msec, std::function<void()> shot) { shots.emplace_back(msec, std::move(shot)); });
    panel.show();
    QSignalSpy update(&panel, &WhiteBalanceManualPanel::signalUpdate);
    QLineEdit* field = panel.warmth()->edit();
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("20"));
    // Every valid keystroke schedules its own shot of half a second; nothing is sent before one fires.
    ASSERT_EQ(2u, shots.size());
    for (const auto& shot : shots)
        EXPECT_EQ(500, shot.first);
    EXPECT_EQ(0, update.count());
    shots[0].second();
    EXPECT_EQ(1, update.count());
    shots[1].second();
    EXPECT_EQ(2, update.count());

    // One more keystroke makes 200: out of range, red, and no shot.
    shots.clear();
    update.clear();
    field->end(false);
    QTest::keyClick(field, Qt::Key_0);
    EXPECT_EQ(QStringLiteral("200"), field->text());
    EXPECT_EQ(QStringLiteral("color: #ff0000;"), field->styleSheet());
    EXPECT_TRUE(shots.empty());
    EXPECT_EQ(0, update.count());
}

TEST_F(ManualWhiteBalance, TheTaskBalancesToTheWhiteOfTheSlidersInTheOrderEF)
{
    // Warmth 100 and tint 0 are the white e = −0.25711507, f = −0.3064178; OK hands the task exactly that.
    ManualWhiteBalanceRunners ok;
    ok.execDialog = [](WhiteBalanceManualDialog& dialog) {
        dialog.panel()->warmth()->setValue(100);
        QMetaObject::invokeMethod(dialog.buttonBox()->button(QDialogButtonBox::Ok), "click", Qt::QueuedConnection);
        return dialog.exec();
    };
    bool ran = false;
    ok.runTask = [&](ProgressTask& task) {
        auto& wb = static_cast<WhiteBalanceManualTask&>(task);
        EXPECT_FLOAT_EQ(-0.25711507f, wb.white().c0);
        EXPECT_FLOAT_EQ(-0.3064178f, wb.white().c1);
        ran = true;
        task.run();
    };
    EXPECT_NE(nullptr, runManualWhiteBalance(nullptr, std::make_unique<CameraBitmap>(8, 6), ok));
    EXPECT_TRUE(ran);

    // Built from the keys directly: "wbm.wb.e" is e, "wbm.wb.f" is f.
    WhiteBalanceManualTask task(std::make_unique<CameraBitmap>(6, 5), wbmParameters(true, 0.05f, -0.02f, 0.f));
    EXPECT_EQ(0.05f, task.white().c0);
    EXPECT_EQ(-0.02f, task.white().c1);
}

} // namespace
