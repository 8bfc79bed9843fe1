// A document's histogram model: the source histogram is built once per image and display highlight,
// the processed one on every update, each update announces the new histogram, and the range test of the
// dynamic-range animation.

#include "display/histogram_model.h"
#include "display/historic_image.h"
#include "display/image_converter.h"

#include "base/nvt_core_lib.h"
#include "image/internal_image.h"
#include "runtime/task_controller.h"
#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cmath>

namespace {

constexpr float k_ln2 = 0.693147182f;

// An image whose brightness runs from lo to hi EV across its columns (more than 10000 pixels, so that the
// histogram's bounds leave out at most one pixel at each end).
std::unique_ptr<qel::image::_internal_image> ramp(float lo, float hi)
{
    auto image = std::make_unique<qel::image::_internal_image>(128, 96, -30.f);
    for (int i = 0; i < image->chnb().size(); ++i) {
        const float t = static_cast<float>(i % 128) / 127.f;
        image->chnb().data()[i] = (lo + t * (hi - lo)) * k_ln2;
    }
    return image;
}

class Histograms : public ::testing::Test {
protected:
    void SetUp() override
    {
        nvt_app_test::startCore();
        nvt_app_test::clearSettings();
        converter_ = NVTCoreLib::instance()->imageConverter();
        ASSERT_TRUE(converter_->setProfile(nvt_app_test::dataPath("icc/colord-sRGB.icc")));
        converter_->setHighlight(0.f);
    }
    void TearDown() override { converter_->setHighlight(0.f); }
    ImageConverter* converter_ = nullptr;
};

TEST_F(Histograms, SourceHistogramIsBuiltOncePerImageAndHighlight)
{
    HistogramModel model(326);
    QSignalSpy spy(&model, &HistogramModel::signalUpdateBrightnessHistogram);
    EXPECT_EQ(model.histogram(), nullptr);

    const auto state = HistoricImage::adopt(ramp(-3.f, 5.f), qel::dummy_task_controller, 0);
    model.updateSourceHistogram(state.get());
    model.updateSourceHistogram(state.get());
    ASSERT_EQ(spy.count(), 1);
    const auto* first = model.histogram();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(spy.at(0).at(0).value<const qel::image::_qoz_histogram*>(), first);
    // Display white on 0 EV and an 8 EV band: window −9 … +6 EV.
    EXPECT_NEAR(first->window_span(), 15.f, 0.02f);
    EXPECT_NEAR(first->white_offset(), -6.f, 0.02f);

    // Another highlight: built again, and the display white still sits on 0 EV.
    converter_->setHighlight(2.f);
    state->rebuild_rgb(qel::dummy_task_controller);
    model.updateSourceHistogram(state.get());
    ASSERT_EQ(spy.count(), 2);
    EXPECT_NEAR(model.histogram()->white_offset(), -6.f, 0.02f);

    // Another image with the same highlight: built again.
    const auto other = HistoricImage::adopt(ramp(-1.f, 1.f), qel::dummy_task_controller, 0);
    model.updateSourceHistogram(other.get());
    EXPECT_EQ(spy.count(), 3);

    // A state without image changes nothing.
    HistoricImage empty;
    model.updateSourceHistogram(&empty);
    model.updateProcessedHistogram(&empty);
    EXPECT_EQ(spy.count(), 3);
}

TEST_F(Histograms, ProcessedHistogramIsBuiltOnEveryUpdate)
{
    HistogramModel model(200);
    QSignalSpy spy(&model, &HistogramModel::signalUpdateBrightnessHistogram);
    const auto state = HistoricImage::adopt(ramp(-2.f, 2.f), qel::dummy_task_controller, 0);
    model.updateProcessedHistogram(state.get());
    model.updateProcessedHistogram(state.get());
    EXPECT_EQ(spy.count(), 2);
    ASSERT_NE(model.histogram(), nullptr);
    EXPECT_EQ(model.histogram()->bins().size(), 200u);
}

// A toned state counted beside the source state it was toned from: a black border of 4 columns in the source,
// lifted by the tone like the picture (−3 … 5 EV made −1 … 7), stays out of the range, which is the picture's 8
// EV. Without the source, or with one of another size, which is no source of it, the border counts.
TEST_F(Histograms, AToneCountedBesideItsSourceLeavesOutWhatTheSourceDidNotSee)
{
    const auto withBorder = [](float lo, float hi, float border) {
        auto image = ramp(lo, hi);
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 4; ++x)
                image->chnb().data()[y * 128 + x] = border;
        return image;
    };
    const auto source = HistoricImage::adopt(withBorder(-3.f, 5.f, -20.f), qel::dummy_task_controller, 0);
    const auto toned = HistoricImage::adopt(withBorder(-1.f, 7.f, -20.f + 2.f * k_ln2), qel::dummy_task_controller, 0);
    auto small = std::make_unique<qel::image::_internal_image>(64, 96, -20.f);
    const auto other = HistoricImage::adopt(std::move(small), qel::dummy_task_controller, 0);
    HistogramModel model(326);
    struct Case {
        const char* what;
        const HistoricImage* source;
        bool bordered; // whether the border counts
    };
    const Case cases[] = {
        { "beside its source", source.get(), false },
        { "alone", nullptr, true },
        { "beside a state of another size", other.get(), true },
    };
    for (const Case& c : cases) {
        const HistogramModel::Built built = model.prepare(toned.get(), c.source);
        ASSERT_NE(built.histogram, nullptr) << c.what;
        // The ramp's columns step by 8/127 EV: the bounds lie within a step of the ends.
        if (c.bordered)
            EXPECT_GT(built.histogram->image_range(), 20.f) << c.what;
        else
            EXPECT_NEAR(built.histogram->image_range(), 8.f - 8.f * 4.f / 127.f, 0.1f) << c.what;
    }
}

TEST_F(Histograms, ZeroEvRangeTest)
{
    EXPECT_FALSE(HistogramModel(326).isZeroEvOutOfRange());
    struct Case {
        int bins;
        float lo, hi;
        bool out;
    };
    // The window runs from min(lo, −8) − 1 to max(hi, 0) + 1 EV; 0 EV sits at bin
    // trunc(W + W·zero offset / span) with the zero offset −top.
    // Window −9 … +6 (span 15): 0 EV at bin 326 − 326·6/15 = 195.6 → 195, not below 7·15 = 105.
    // Window −9 … +21 (span 30): 0 EV at 326·9/30 = 97.8 → 97, below 7·30 = 210.
    // Window −21 … +1 (span 22): 0 EV at 326·21/22 = 311.2 → 311, not below 154.
    // Window −9 … +3 (span 12): 0 EV at 326 − 326·3/12 = 244.5 → 244, compared with 7·12 = 84.
    // Between six and seven spans: window −9 … +6 with 163 bins puts 0 EV at 97.8 → 97, below 105 but
    // not below 6·15 = 90; window −9 … +3 with 105 bins at 78.75 → 78, below 84 but not below 72.
    // With 180 bins the first is at 108, no longer below 105.
    const Case cases[] = { { 326, -3.f, 5.f, false }, { 326, 0.f, 20.f, true }, { 326, -20.f, -10.f, false },
        { 326, -3.f, 2.f, false }, { 163, -3.f, 5.f, true }, { 105, -3.f, 2.f, true }, { 180, -3.f, 5.f, false } };
    for (const Case& c : cases) {
        HistogramModel model(c.bins);
        const auto state = HistoricImage::adopt(ramp(c.lo, c.hi), qel::dummy_task_controller, 0);
        model.updateProcessedHistogram(state.get());
        EXPECT_EQ(model.isZeroEvOutOfRange(), c.out) << c.bins << " bins, " << c.lo << " … " << c.hi;
    }
}

} // namespace
