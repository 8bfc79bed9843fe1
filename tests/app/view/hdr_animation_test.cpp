// The dynamic-range animation on a small working image, shown in a view on the offscreen
// platform: the exposure sweep, the frames it puts into the view, and when it announces its end.

#include "view/hdr_animation.h"
#include "view/scene.h"

#include "base/nvt_core_lib.h"
#include "display/historic_image.h"
#include "display/image_converter.h"
#include "image/internal_image.h"
#include "runtime/task_controller.h"
#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <numeric>

namespace {

// Fills the first channel with a ramp that restarts on each row, from -5 up to just below 0: at
// width 64 the last column gets -5 + 5 · 63 / 64 ≈ -0.08. The other two channels are waves of at
// most 0.05 that run on across row ends, because they use the index over the whole image.
std::unique_ptr<qel::image::_internal_image> pattern(int width, int height)
{
    auto image = std::make_unique<qel::image::_internal_image>(width, height, 0.02f);
    for (int i = 0; i < width * height; ++i) {
        image->chnb().data()[i] = -5.f + 5.f * static_cast<float>(i % width) / static_cast<float>(width);
        image->chne().data()[i] = 0.05f * std::sin(0.1f * static_cast<float>(i));
        image->chnf().data()[i] = 0.05f * std::cos(0.07f * static_cast<float>(i));
    }
    return image;
}

// Averages the first three bytes of each four-byte pixel and leaves out the fourth, so the channel
// order does not matter. The bitmap needs at least one pixel, or the division is 0 / 0.
double meanByte(const BitmapImageRgb32& bitmap)
{
    const unsigned char* p = BitmapImageRgb32::getData(&bitmap);
    double sum = 0;
    for (int i = 0; i < bitmap.width() * bitmap.height(); ++i)
        sum += p[4 * i] + p[4 * i + 1] + p[4 * i + 2];
    return sum / (3.0 * bitmap.width() * bitmap.height());
}

class Animation : public ::testing::Test {
protected:
    void SetUp() override
    {
        nvt_app_test::startCore();
        nvt_app_test::clearSettings();
        ImageConverter* converter = NVTCoreLib::instance()->imageConverter();
        // A fatal failure here ends SetUp and keeps the test body from running, so no test uses
        // the null scene_.
        ASSERT_TRUE(converter->setProfile(nvt_app_test::dataPath("icc/colord-sRGB.icc")));
        // The converter belongs to the shared core instance, so values set by an earlier test
        // would otherwise carry over.
        converter->setHighlight(0.f);
        converter->resetRange();
        host_.resize(300, 200);
        scene_ = new Scene(&host_);
        host_.setScene(scene_);
        scene_->resize(300, 200);
        animation_ = scene_->getHDRAnimation();
        // The limits come back through the references, so the slot has to run before the emit
        // returns. It reads lo_ and hi_ at that moment, which lets a test change them after SetUp.
        QObject::connect(animation_, &HDRAnimation::signalGetAnimationLimits, &context_, [this](float& lo, float& hi) {
            ++limitRequests_;
            lo = lo_;
            hi = hi_;
        });
        state_ = HistoricImagePointer(HistoricImage::adopt(pattern(64, 48), qel::dummy_task_controller, 0).release());
    }

    QObject context_;
    SceneWidget host_;
    Scene* scene_ = nullptr;
    HDRAnimation* animation_ = nullptr;
    HistoricImagePointer state_;
    float lo_ = -4.f;
    float hi_ = 4.f;
    int limitRequests_ = 0;
};

TEST_F(Animation, SweepsTheExposuresIntoTheViewAsTheFullSize)
{
    QSignalSpy started(animation_, &HDRAnimation::signalAnimationStarted);
    ASSERT_TRUE(animation_->start(state_, QSize(256, 192)));
    EXPECT_EQ(started.size(), 1);
    // The count is int(8 / 2 + 0.5) = 4, giving steps of 2 EV and five values, with the last one
    // repeated.
    EXPECT_EQ(animation_->steps(), QVector<float>({ -4.f, -2.f, 0.f, 2.f, 4.f, 4.f }));
    QTest::qWait(250);
    ASSERT_NE(animation_->frame(), nullptr);
    // The frame stands in for the full size and shows the darkest exposure first.
    EXPECT_FLOAT_EQ(scene_->bitmapRatio(), 0.25f);
    // 64 bitmap pixels stand for 256, hence the ratio 64 / 256 = 0.25 above.
    EXPECT_EQ(scene_->getImageWidth(), 256);
    const auto plain = BitmapImageRgb32::fromImage(
        *HistoricImage::get_image(state_.data()), BitmapImageRgb32::k_order_rgb, qel::dummy_task_controller);
    // The margin of 20 byte levels keeps a small rounding difference from passing as the darker
    // exposure.
    EXPECT_LT(meanByte(*animation_->frame()) + 20.0, meanByte(*plain));
    EXPECT_EQ(animation_->transition(), 0);
    EXPECT_GE(animation_->shade(), 1);
}

TEST_F(Animation, ARangeBelowTwoEvPlaysOneSecondAndStops)
{
    // Set before start(), which asks for the limits; int(0.9 / 2 + 0.5) = 0 leaves a single step.
    lo_ = 0.f;
    hi_ = 0.9f;
    QSignalSpy complete(animation_, &HDRAnimation::signalPlayHDRAnimationComplete);
    ASSERT_TRUE(animation_->start(state_, QSize(64, 48)));
    EXPECT_EQ(animation_->steps(), QVector<float>({ 0.f }));
    // wait() runs the event loop and counts only a signal that arrives during the call, so the end
    // must not be announced inside start().
    EXPECT_TRUE(complete.wait(3000));
    EXPECT_FALSE(animation_->isRunning());
    EXPECT_EQ(animation_->frame(), nullptr);
}

TEST_F(Animation, OnlyAStopThroughTheViewAnnouncesTheEnd)
{
    QSignalSpy complete(animation_, &HDRAnimation::signalPlayHDRAnimationComplete);
    scene_->slotPlayHDRAnimation(state_, QSize(64, 48));
    EXPECT_TRUE(animation_->isRunning());
    scene_->slotPlayHDRAnimation(state_, QSize(64, 48)); // a restart
    EXPECT_EQ(complete.size(), 0);
    scene_->slotStopHDRAnimation();
    // No event loop runs in between, so the stop must emit before it returns.
    EXPECT_EQ(complete.size(), 1);
    EXPECT_FALSE(animation_->isRunning());
}

TEST_F(Animation, AParkedImageDoesNotStart)
{
    state_->store();
    ASSERT_TRUE(state_->is_stored());
    QSignalSpy started(animation_, &HDRAnimation::signalAnimationStarted);
    EXPECT_FALSE(animation_->start(state_, QSize(64, 48)));
    EXPECT_FALSE(animation_->start(HistoricImagePointer(), QSize(64, 48)));
    EXPECT_EQ(started.size(), 0);
    // The refusal comes before the limits are requested.
    EXPECT_EQ(limitRequests_, 0);
    EXPECT_FALSE(animation_->isRunning());
    // Failed EXPECTs do not leave the test, so the image is restored even after one.
    state_->restore();
}

} // namespace
