// Frame alignment: motion estimated on a real photograph moved by known amounts, the
// shifted fixture pair of the synthetic bracket, the resampling and its valid box, the
// identity aligner, the fit and outlier removal, and the failure paths the merge relies on.

#include "hdri/alignment.h"

#include "color/colorspace.h"
#include "hdri/keypoints.h"
#include "image/bitmap_image.h"
#include "io/tiff/tiff_input.h"
#include "runtime/allocator.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"
#include "support/photo_frames.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using qel::hdri::_align_images;
using qel::hdri::_align_images_plane_motion;
using qel::hdri::_movement;
using qel::hdri::_plane_motion;
using qel::hdri::_raster;

constexpr double k_pi = 3.14159265358979323846;

using nvt_test::make_raster;
using _picture = nvt_test::photo;

float& at(_raster& r, int x, int y, int c)
{
    return r.data()[(static_cast<std::ptrdiff_t>(y) * r.get_width() + x) * 3 + c];
}
float at(const _raster& r, int x, int y, int c)
{
    return r.data()[(static_cast<std::ptrdiff_t>(y) * r.get_width() + x) * 3 + c];
}

_picture load_picture(const std::string& name, float gain)
{
    return nvt_test::load_photo(name, gain);
}

// A known rigid motion: a frame point (x, y) shows the reference point
// (x·c + y·s + tx, −x·s + y·c + ty), angle in degrees.
struct _truth {
    double tx = 0;
    double ty = 0;
    double degrees = 0;
};

// A w × h frame of the picture seen through `motion`: pixel (x, y) shows the picture at
// ((x' + ox) / scale, (y' + oy) / scale) with (x', y') the reference point of (x, y).
std::unique_ptr<_raster> render(const _picture& p, int w, int h, double scale, double ox, double oy, const _truth& m)
{
    const double c = std::cos(m.degrees * k_pi / 180);
    const double s = std::sin(m.degrees * k_pi / 180);
    return nvt_test::render_view(p, w, h, scale, ox, oy, [&](double x, double y) {
        return std::pair { x * c + y * s + m.tx, -x * s + y * c + m.ty };
    });
}

// How far the aligner's source position of the reference point (x, y) lies from the frame
// point that truly shows it.
double mapping_error(const _align_images_plane_motion& a, const _truth& m, double x, double y)
{
    const double c = std::cos(m.degrees * k_pi / 180);
    const double s = std::sin(m.degrees * k_pi / 180);
    const double fx = c * (x - m.tx) - s * (y - m.ty);
    const double fy = s * (x - m.tx) + c * (y - m.ty);
    const double ac = std::cos(static_cast<double>(a.angle()));
    const double as = std::sin(static_cast<double>(a.angle()));
    const double sx = x * ac + y * as + a.shift_x();
    const double sy = -x * as + y * ac + a.shift_y();
    return std::hypot(sx - fx, sy - fy);
}

// Mean |green(a) − green(b)| over a box, and whether every pixel of `a` there is valid.
struct _box_check {
    double mean_difference = 0;
    int invalid = 0;
};
_box_check compare_in_box(const _raster& a, const _raster& b, int l, int t, int r, int bt)
{
    _box_check out;
    long n = 0;
    for (int y = t; y < bt; ++y) {
        for (int x = l; x < r; ++x) {
            if (at(a, x, y, 0) == -1.0f && at(a, x, y, 1) == -1.0f && at(a, x, y, 2) == -1.0f)
                ++out.invalid;
            out.mean_difference += std::fabs(at(a, x, y, 1) - at(b, x, y, 1));
            ++n;
        }
    }
    out.mean_difference /= static_cast<double>(std::max(n, 1L));
    return out;
}

// ---- estimation on a real photograph ----

class PhotoMotion : public ::testing::Test {
protected:
    static void SetUpTestSuite() { picture_ = new _picture(load_picture("hdr/synthetic-bracket/small_2.tif", 1.0f)); }
    static void TearDownTestSuite()
    {
        delete picture_;
        picture_ = nullptr;
    }
    static _picture* picture_;
};
_picture* PhotoMotion::picture_ = nullptr;

TEST_F(PhotoMotion, KnownShiftsAndRotationsAreRecoveredAndUndone)
{
    // The 768 × 512 photograph enlarged 1.6 times and cut to 1000 × 680 (the keypoint
    // finder needs 636 pixels each way); every frame position stays inside the photograph.
    constexpr int w = 1000;
    constexpr int h = 680;
    const double scale = 1.6;
    const double ox = 100;
    const double oy = 70;
    struct _case {
        const char* what;
        _truth motion;
    };
    const _case cases[] = {
        { "sub-pixel translation", { 12.4, -7.7, 0.0 } },
        { "tiny rotation", { -18.3, 9.6, 0.03 } },
        { "small rotation", { 6.2, -4.1, 0.8 } },
        { "rotation beyond the closed form", { -3.5, 5.2, -2.5 } },
    };
    const auto reference = render(*picture_, w, h, scale, ox, oy, {});
    for (const _case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto frame = render(*picture_, w, h, scale, ox, oy, c.motion);
        const auto aligner = qel::hdri::estimate_plane_motion(*reference, *frame, 1.0f, qel::dummy_task_controller);
        ASSERT_NE(aligner, nullptr);
        EXPECT_EQ(aligner->width(), w);
        EXPECT_EQ(aligner->height(), h);
        EXPECT_NEAR(-aligner->angle() * 180 / k_pi, c.motion.degrees, 0.05);
        EXPECT_LT(mapping_error(*aligner, c.motion, w / 2.0, h / 2.0), 0.5);

        // The aligned frame matches the reference inside the narrowed box.
        auto aligned = frame->clone();
        aligner->apply(*aligned, qel::dummy_task_controller);
        int l = 0, t = 0, r = w, b = h;
        aligner->bounding_box(l, t, r, b);
        EXPECT_TRUE(l > 0 || t > 0 || r < w || b < h) << "a moved frame narrows the box";
        const _box_check after = compare_in_box(*aligned, *reference, l, t, r, b);
        const _box_check before = compare_in_box(*frame, *reference, l, t, r, b);
        EXPECT_EQ(after.invalid, 0) << "box " << l << "," << t << " – " << r << "," << b;
        EXPECT_LT(after.mean_difference, 0.25 * before.mean_difference);
    }
}

TEST_F(PhotoMotion, HandHeldShiftsBeyondTheCandidateSearchAreFoundCoarseToFine)
{
    // The photograph enlarged twice (1536 × 1024), frames of 1000 × 680 cut from it: shifts of
    // 150 and 300 pixels (15 % and 30 % of the width, 22 % and 44 % of the height) lie
    // beyond the ±100 pixel candidate search and the ±32 pixel exhaustive one. The keypoint
    // estimate alone (measured) leaves the 150 pixel frame where it is without an error.
    constexpr int w = 1000;
    constexpr int h = 680;
    struct _case {
        const char* what;
        double ox;
        double oy;
        _truth motion;
    };
    const _case cases[] = {
        { "150 px", 150, 120, { 120, -90, 0.0 } },
        { "300 px", 260, 120, { -240, 180, 0.0 } },
        { "160 px and 1 degree", 150, 120, { 150, -60, 1.0 } },
        // Turned enough that the frame's detail no longer lines up with the reference's at any
        // shift alone: the coarse search tries turns as well.
        { "150 px and 3 degrees", 150, 120, { 80, 130, -3.0 } },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reference = render(*picture_, w, h, 2.0, c.ox, c.oy, {});
        const auto frame = render(*picture_, w, h, 2.0, c.ox, c.oy, c.motion);
        const qel::hdri::_frame_alignment result
            = qel::hdri::align_frame(*reference, *frame, 1.0f, qel::dummy_task_controller);
        ASSERT_EQ(result.failure, qel::hdri::_alignment_failure::none);
        const auto* aligner = dynamic_cast<const _align_images_plane_motion*>(result.aligner.get());
        ASSERT_NE(aligner, nullptr);
        EXPECT_NEAR(-aligner->angle() * 180 / k_pi, c.motion.degrees, 0.03);
        // Every reference point the frame covers is found within half a pixel.
        int l = 0, t = 0, r = w, b = h;
        aligner->bounding_box(l, t, r, b);
        for (const auto& [x, y] : { std::pair(l, t), std::pair(r - 1, t), std::pair(l, b - 1), std::pair(r - 1, b - 1),
                 std::pair((l + r) / 2, (t + b) / 2) })
            EXPECT_LT(mapping_error(*aligner, c.motion, x, y), 0.5) << x << "," << y;
        auto aligned = frame->clone();
        aligner->apply(*aligned, qel::dummy_task_controller);
        const _box_check after = compare_in_box(*aligned, *reference, l, t, r, b);
        EXPECT_EQ(after.invalid, 0);
        EXPECT_LT(after.mean_difference, 0.25 * compare_in_box(*frame, *reference, l, t, r, b).mean_difference);
    }
}

TEST_F(PhotoMotion, AFrameIsLaidNoFurtherFromItsPlaceThanTheKeypointEstimateLaysIt)
{
    // The keypoints' estimate of a frame within their reach is good to a few tenths of a pixel; the
    // motion taken is that estimate when nothing lays the frame closer, else the closer one.
    constexpr int w = 1000;
    constexpr int h = 680;
    const _truth truth { -18.3, 9.6, 0.03 };
    const auto reference = render(*picture_, w, h, 1.6, 100, 70, {});
    const auto frame = render(*picture_, w, h, 1.6, 100, 70, truth);
    const auto plain = qel::hdri::estimate_plane_motion(*reference, *frame, 1.0f, qel::dummy_task_controller);
    const qel::hdri::_frame_alignment checked
        = qel::hdri::align_frame(*reference, *frame, 1.0f, qel::dummy_task_controller);
    ASSERT_EQ(checked.failure, qel::hdri::_alignment_failure::none);
    EXPECT_FALSE(checked.left_in_place);
    EXPECT_GT(checked.score, 0.8f);
    const auto* aligner = dynamic_cast<const _align_images_plane_motion*>(checked.aligner.get());
    ASSERT_NE(aligner, nullptr);
    double worst = 0;
    double worst_plain = 0;
    for (int j = 0; j <= 4; ++j)
        for (int i = 0; i <= 4; ++i) {
            const double x = 50 + i * (w - 100) / 4.0;
            const double y = 50 + j * (h - 100) / 4.0;
            worst = std::max(worst, mapping_error(*aligner, truth, x, y));
            worst_plain = std::max(worst_plain, mapping_error(*plain, truth, x, y));
        }
    EXPECT_LE(worst, worst_plain);
    EXPECT_LT(worst, 0.15);
    EXPECT_LT(checked.residue.largest(), qel::hdri::k_visible_apart) << checked.judgement;
}

TEST(DenseTexture, AFrameWithoutKeypointsIsAlignedOnItsTexture)
{
    // Texture everywhere alike (blurred noise, as foliage seen from afar): no cell of the keypoint
    // grid stands out from its surroundings, so the keypoint finder gives none. The frame shows
    // the texture moved by whole pixels, so its place is known exactly.
    constexpr int w = 700;
    constexpr int h = 660;
    constexpr int margin = 20;
    const int cw = w + 2 * margin;
    const int ch = h + 2 * margin;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> uniform(0.05f, 0.5f);
    std::vector<float> noise(static_cast<std::size_t>(cw) * ch);
    for (float& v : noise)
        v = uniform(random);
    std::vector<float> canvas(noise.size());
    for (int y = 2; y < ch - 2; ++y)
        for (int x = 2; x < cw - 2; ++x) {
            float sum = 0;
            for (int j = -2; j <= 2; ++j)
                for (int i = -2; i <= 2; ++i)
                    sum += noise[static_cast<std::size_t>(y + j) * cw + x + i];
            canvas[static_cast<std::size_t>(y) * cw + x] = sum / 25;
        }
    const auto cut = [&](int left, int top) {
        auto r = make_raster(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    at(*r, x, y, c) = canvas[static_cast<std::size_t>(y + top) * cw + x + left];
        return r;
    };
    const _truth motion { 9, -5, 0 };
    const auto reference = cut(margin, margin);
    const auto frame = cut(margin + 9, margin - 5);
    ASSERT_TRUE(qel::hdri::find_keypoints(*frame, qel::dummy_task_controller).empty());

    const qel::hdri::_frame_alignment result
        = qel::hdri::align_frame(*reference, *frame, 1.0f, qel::dummy_task_controller);
    ASSERT_EQ(result.failure, qel::hdri::_alignment_failure::none);
    const auto* aligner = dynamic_cast<const _align_images_plane_motion*>(result.aligner.get());
    ASSERT_NE(aligner, nullptr);
    for (const auto& [x, y] :
        { std::pair(20, 20), std::pair(w - 21, 20), std::pair(20, h - 21), std::pair(w - 21, h - 21) })
        EXPECT_LT(mapping_error(*aligner, motion, x, y), 0.5) << x << "," << y;
}

TEST_F(PhotoMotion, FramesThatCannotBeAlignedAreNamedWithTheReason)
{
    using qel::hdri::_alignment_failure;
    constexpr int w = 700;
    constexpr int h = 660;
    const auto photo = render(*picture_, w, h, 1.4, 10, 10, {});
    auto noise = make_raster(w, h);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> uniform(0.05f, 0.5f);
    for (int i = 0; i < noise->samples().count(); ++i)
        noise->data()[i] = uniform(random);
    auto flat = make_raster(w, h);
    std::fill(flat->data(), flat->data() + flat->samples().count(), 0.2f);
    // Too narrow for the keypoint finder: 635 pixels.
    const auto narrow_photo = render(*picture_, 635, h, 1.4, 10, 10, {});
    const auto narrow_frame = render(*picture_, 635, h, 1.4, 10, 10, { 5, 3, 0 });
    struct _case {
        const char* what;
        const _raster* reference;
        const _raster* frame;
        _alignment_failure failure;
    };
    const _case cases[] = {
        { "a frame of noise", photo.get(), noise.get(), _alignment_failure::not_found },
        { "a photograph against noise", noise.get(), photo.get(), _alignment_failure::not_found },
        { "a flat frame", photo.get(), flat.get(), _alignment_failure::no_detail },
        { "a flat reference", flat.get(), photo.get(), _alignment_failure::no_detail },
        { "frames too narrow", narrow_photo.get(), narrow_frame.get(), _alignment_failure::too_small },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(c.what);
        const qel::hdri::_frame_alignment result
            = qel::hdri::align_frame(*c.reference, *c.frame, 1.0f, qel::dummy_task_controller);
        EXPECT_EQ(result.failure, c.failure);
        ASSERT_NE(result.aligner, nullptr);
        EXPECT_EQ(dynamic_cast<const _align_images_plane_motion*>(result.aligner.get()), nullptr)
            << "the identity aligner";
    }
}

TEST_F(PhotoMotion, TranslationNarrowsTheBoxByTheUncoveredColumnsAndRows)
{
    constexpr int w = 1000;
    constexpr int h = 680;
    const _truth motion { 12.4, -7.7, 0.0 };
    const auto reference = render(*picture_, w, h, 1.6, 100, 70, {});
    const auto frame = render(*picture_, w, h, 1.6, 100, 70, motion);
    const auto aligner = qel::hdri::estimate_plane_motion(*reference, *frame, 1.0f, qel::dummy_task_controller);
    // The frame covers reference columns 12.4 … 1011.4 and rows −7.7 … 671.3.
    int l = 0, t = 0, r = w, b = h;
    aligner->bounding_box(l, t, r, b);
    EXPECT_NEAR(l, 13, 1);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(r, w);
    EXPECT_NEAR(b, 672, 1);
    // A box that is already narrower stays so.
    int l2 = 50, t2 = 40, r2 = 900, b2 = 600;
    aligner->bounding_box(l2, t2, r2, b2);
    EXPECT_EQ(l2, 50);
    EXPECT_EQ(t2, 40);
    EXPECT_EQ(r2, 900);
    EXPECT_EQ(b2, 600);
}

TEST(FixtureMotion, ShiftedBracketPairGivesItsKnownShift)
{
    // small_m1 (−2 EV) shows the scene of small_m2 (0 EV) moved by (+15, −9) pixels. As in
    // the merge, the darker frame is the reference and the brighter one is brought into its
    // scale (a quarter) with the saturation level 2^−0.1 of that scale. The pair is
    // enlarged twice so that the keypoint finder accepts it: the shift becomes (+30, −18).
    const _picture m1 = load_picture("hdr/synthetic-bracket/small_m1.tif", 1.0f);
    const _picture m2 = load_picture("hdr/synthetic-bracket/small_m2.tif", 0.25f);
    const int w = 2 * m1.width;
    const int h = 2 * m1.height;
    const auto reference = render(m1, w, h, 2.0, 0, 0, {});
    const auto frame = render(m2, w, h, 2.0, 0, 0, {});
    const float saturation = 0.25f * std::pow(2.0f, -0.1f);
    const auto aligner = qel::hdri::estimate_plane_motion(*reference, *frame, saturation, qel::dummy_task_controller);
    const _truth truth { 30, -18, 0 };
    EXPECT_NEAR(-aligner->angle() * 180 / k_pi, 0.0, 0.05);
    EXPECT_LT(mapping_error(*aligner, truth, w / 2.0, h / 2.0), 1.0);
    int l = 0, t = 0, r = w, b = h;
    aligner->bounding_box(l, t, r, b);
    EXPECT_NEAR(l, 30, 1);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(r, w);
    EXPECT_NEAR(b, h - 18, 1);
}

TEST(FixtureMotion, FramesBelowTheKeypointSizeFailCleanly)
{
    // At their own 768 × 512 the pair is below the 636 pixels the keypoint finder needs;
    // the estimate fails with an error (the merge then uses the identity aligner).
    const _picture m1 = load_picture("hdr/synthetic-bracket/small_m1.tif", 1.0f);
    const auto reference = render(m1, m1.width, m1.height, 1.0, 0, 0, {});
    const auto frame = render(m1, m1.width, m1.height, 1.0, 0, 0, { 3, 2, 0 });
    try {
        qel::hdri::estimate_plane_motion(*reference, *frame, 1.0f, qel::dummy_task_controller);
        ADD_FAILURE() << "no error";
    } catch (const qel::_nvterror_logic& e) {
        EXPECT_STREQ(e.what(), "Assertion 'radius > 1'");
    }
}

TEST_F(PhotoMotion, CancellationPassesThroughFromEveryStage)
{
    // A controller that cancels once progress passes a mark: in the keypoint search (caller's
    // thread), in the matching (worker threads) and in the resampling (worker threads).
    class cancelling : public qel::_task_controller {
    public:
        explicit cancelling(float mark)
            : mark_(mark)
        {
        }
        void set_progress(float x) override
        {
            if (x > mark_)
                qel::throw_cancelled();
        }

    private:
        float mark_;
    };
    constexpr int w = 700;
    constexpr int h = 660;
    const auto reference = render(*picture_, w, h, 1.4, 10, 10, {});
    const auto frame = render(*picture_, w, h, 1.4, 10, 10, { 4, -3, 0.1 });
    for (const float mark : { 0.2f, 0.6f }) {
        cancelling controller(mark);
        EXPECT_THROW(qel::hdri::estimate_plane_motion(*reference, *frame, 1.0f, controller), qel::_nvterror_cancelled)
            << mark;
    }
    auto image = frame->clone();
    const _align_images_plane_motion shift(2.5f, 1.0f, 0.01f, w, h);
    cancelling controller(0.5f);
    EXPECT_THROW(shift.apply(*image, controller), qel::_nvterror_cancelled);
}

TEST(MisledSearch, FallsBackToTheExhaustiveSearch)
{
    // The frame shows four faint textured patches on a flat background; the reference
    // shows them moved by (+20, −12), clean within 12 pixels of each patch and covered by
    // noise everywhere else. The noise has stronger corner responses than the patches, so
    // the candidate search compares only noise positions, and its matches agree on no
    // motion. The exhaustive ±32 pixel search, which reports its
    // progress between 0.75 and 0.9, then finds the shift.
    constexpr int w = 700;
    constexpr int h = 700;
    const int dx = 20;
    const int dy = -12;
    const int centres[4][2] = { { 150, 160 }, { 500, 170 }, { 170, 520 }, { 520, 500 } };
    std::mt19937 random(5);
    std::uniform_real_distribution<float> texture(0.1f, 0.16f);
    std::uniform_real_distribution<float> noise(0.05f, 0.15f);
    auto frame = make_raster(w, h);
    auto reference = make_raster(w, h);
    std::fill(frame->data(), frame->data() + frame->samples().count(), 0.1f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool clean = false;
            for (const auto& c : centres)
                clean = clean || (std::abs(x - c[0] - dx) <= 12 && std::abs(y - c[1] - dy) <= 12);
            const float v = clean ? 0.1f : noise(random);
            for (int ch = 0; ch < 3; ++ch)
                at(*reference, x, y, ch) = v;
        }
    for (const auto& c : centres)
        for (int j = -4; j <= 4; ++j)
            for (int i = -4; i <= 4; ++i) {
                const float v = texture(random);
                for (int ch = 0; ch < 3; ++ch) {
                    at(*frame, c[0] + i, c[1] + j, ch) = v;
                    at(*reference, c[0] + i + dx, c[1] + j + dy, ch) = v;
                }
            }
    struct : qel::_task_controller {
        void set_progress(float x) override { exhaustive = exhaustive || (x > 0.75f && x < 0.9f); }
        bool exhaustive = false;
    } progress;
    const auto aligner = qel::hdri::estimate_plane_motion(*reference, *frame, 10.0f, progress);
    EXPECT_TRUE(progress.exhaustive);
    EXPECT_NEAR(aligner->angle(), 0.0f, 1e-4f);
    EXPECT_NEAR(aligner->shift_x(), -dx, 0.05f);
    EXPECT_NEAR(aligner->shift_y(), -dy, 0.05f);
}

TEST(FlatFrames, GiveNoMotionAndLeaveFrameAndBoxUntouched)
{
    auto reference = make_raster(700, 660);
    auto frame = make_raster(700, 660);
    std::fill(reference->data(), reference->data() + reference->samples().count(), 0.4f);
    std::fill(frame->data(), frame->data() + frame->samples().count(), 0.1f);
    const auto aligner = qel::hdri::estimate_plane_motion(*reference, *frame, 1.0f, qel::dummy_task_controller);
    EXPECT_EQ(aligner->shift_x(), 0.0f);
    EXPECT_EQ(aligner->shift_y(), 0.0f);
    EXPECT_EQ(aligner->angle(), 0.0f);
    aligner->apply(*frame, qel::dummy_task_controller);
    for (int i = 0; i < frame->samples().count(); ++i)
        ASSERT_EQ(frame->data()[i], 0.1f) << "sample " << i;
    int l = 0, t = 0, r = 700, b = 660;
    aligner->bounding_box(l, t, r, b);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(r, 700);
    EXPECT_EQ(b, 660);
}

TEST(EstimatePlaneMotion, RastersInASwapFileAreRefused)
{
    auto reference = make_raster(700, 660);
    auto frame = make_raster(700, 660);
    std::fill(frame->data(), frame->data() + frame->samples().count(), 0.1f);
    reference->samples().swap_out();
    EXPECT_THROW(
        qel::hdri::estimate_plane_motion(*reference, *frame, 1.0f, qel::dummy_task_controller), qel::_nvterror_logic);
    reference->samples().swap_in();
    frame->samples().swap_out();
    const _align_images_plane_motion shift(1.0f, 0.0f, 0.0f, 700, 660);
    EXPECT_THROW(shift.apply(*frame, qel::dummy_task_controller), qel::_nvterror_logic);
    frame->samples().swap_in();
}

TEST(EstimatePlaneMotion, FramesOfDifferentSizesAreRefused)
{
    auto reference = make_raster(700, 660);
    auto frame = make_raster(700, 661);
    EXPECT_THROW(
        qel::hdri::estimate_plane_motion(*reference, *frame, 1.0f, qel::dummy_task_controller), qel::_nvterror_logic);
}

// ---- resampling ----

// A 40 × 30 raster: channel 0 = x + 100·y, channel 1 = twice that, channel 2 = −(x + y).
std::unique_ptr<_raster> ramp()
{
    auto r = make_raster(40, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            at(*r, x, y, 0) = static_cast<float>(x + 100 * y);
            at(*r, x, y, 1) = static_cast<float>(2 * (x + 100 * y));
            at(*r, x, y, 2) = static_cast<float>(-(x + y));
        }
    return r;
}

bool is_outside(const _raster& r, int x, int y)
{
    return at(r, x, y, 0) == -1.0f && at(r, x, y, 1) == -1.0f && at(r, x, y, 2) == -1.0f;
}

TEST(Resample, WholePixelShiftCopiesPixelsAndMarksUncoveredOnesMinusOne)
{
    const auto source = ramp();
    auto image = ramp();
    // Output (i, a) takes source (i − 3, a + 2).
    const _align_images_plane_motion shift(-3.0f, 2.0f, 0.0f, 40, 30);
    shift.apply(*image, qel::dummy_task_controller);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            const int sx = x - 3;
            const int sy = y + 2;
            if (sx >= 0 && sy < 30) {
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(at(*image, x, y, c), at(*source, sx, sy, c)) << x << "," << y;
            } else if (sx < -1 || sy > 30) {
                EXPECT_TRUE(is_outside(*image, x, y)) << x << "," << y;
            }
        }
    }
    // A source position one pixel beyond the edge still has a neighbour inside.
    EXPECT_FALSE(is_outside(*image, 2, 5));
    EXPECT_TRUE(is_outside(*image, 1, 5));
    int l = 0, t = 0, r = 40, b = 30;
    shift.bounding_box(l, t, r, b);
    EXPECT_EQ(l, 3);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(r, 40);
    EXPECT_EQ(b, 28);
}

TEST(Resample, HalfPixelShiftWeighsTheFourNeighboursByInverseSquaredDistance)
{
    auto image = ramp();
    // Output (i, a) takes source (i + 10.5, a): neighbours (i + 10, a) and (i + 11, a) at
    // squared distance 0.25 (weight 4), and the two of row a + 1 at 1.25 (weight 0.8).
    const _align_images_plane_motion shift(10.5f, 0.0f, 0.0f, 40, 30);
    shift.apply(*image, qel::dummy_task_controller);
    EXPECT_NEAR(at(*image, 5, 7, 0), 15.5f + 100 * (7 + 1.0f / 6), 1e-3f);
    EXPECT_NEAR(at(*image, 5, 7, 1), 2 * (15.5f + 100 * (7 + 1.0f / 6)), 2e-3f);
    EXPECT_NEAR(at(*image, 5, 29, 0), 15.5f + 100 * 29, 1e-3f) << "the last row has no row below";
    EXPECT_NEAR(at(*image, 29, 3, 0), 39 + 100 * (3 + 1.0f / 6), 1e-3f) << "only the last column is inside";
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x)
            EXPECT_EQ(is_outside(*image, x, y), x >= 30) << x << "," << y;
    }
    int l = 0, t = 0, r = 40, b = 30;
    shift.bounding_box(l, t, r, b);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(r, 29);
    EXPECT_EQ(b, 30);
}

TEST(Resample, ImagesOfAnotherSizeAreRefused)
{
    auto image = ramp();
    const _align_images_plane_motion wide(0, 0, 0, 41, 30);
    const _align_images_plane_motion tall(0, 0, 0, 40, 31);
    const auto message = [&](const _align_images& a) {
        try {
            a.apply(*image, qel::dummy_task_controller);
        } catch (const qel::_nvterror_logic& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message(wide), "Assertion 'm_width == width'");
    EXPECT_EQ(message(tall), "Assertion 'm_height == height'");
}

// Serves blocks through the allocator it replaces, or refuses every new block when told to.
class refusing_allocator final : public qel::utils::_allocator {
public:
    explicit refusing_allocator(qel::utils::_allocator* next)
        : next_(next)
    {
    }
    void* alloc(int bytes) override { return refuse ? nullptr : next_->alloc(bytes); }
    void free(void* block, int bytes) override { next_->free(block, bytes); }
    bool refuse = false;

private:
    qel::utils::_allocator* next_;
};

TEST(Resample, WithoutMemoryForTheWorkingCopyTheImageIsUnchanged)
{
    auto image = ramp();
    const auto original = ramp();
    refusing_allocator allocator(qel::utils::get_allocator());
    qel::utils::_allocator* previous = qel::utils::exchange_allocator_for_testing(&allocator);
    allocator.refuse = true;
    const _align_images_plane_motion shift(1.5f, 0.0f, 0.0f, 40, 30);
    EXPECT_THROW(shift.apply(*image, qel::dummy_task_controller), std::bad_alloc);
    allocator.refuse = false;
    qel::utils::exchange_allocator_for_testing(previous);
    for (int i = 0; i < image->samples().count(); ++i)
        ASSERT_EQ(image->data()[i], original->data()[i]);
}

TEST_F(PhotoMotion, RunningOutOfMemoryWhileEstimatingIsReportedNotThrown)
{
    const auto reference = render(*picture_, 700, 660, 1.4, 10, 10, {});
    const auto frame = render(*picture_, 700, 660, 1.4, 10, 10, { 150, 20, 0 });
    refusing_allocator allocator(qel::utils::get_allocator());
    qel::utils::_allocator* previous = qel::utils::exchange_allocator_for_testing(&allocator);
    allocator.refuse = true;
    qel::hdri::_frame_alignment result;
    EXPECT_NO_THROW(result = qel::hdri::align_frame(*reference, *frame, 1.0f, qel::dummy_task_controller));
    allocator.refuse = false;
    qel::utils::exchange_allocator_for_testing(previous);
    EXPECT_EQ(result.failure, qel::hdri::_alignment_failure::out_of_memory);
    EXPECT_EQ(dynamic_cast<const _align_images_plane_motion*>(result.aligner.get()), nullptr);
}

// ---- identity aligner and the low-memory mode ----

class recording_controller : public qel::_task_controller {
public:
    void set_progress(float x) override { values.push_back(x); }
    std::vector<float> values;
};

TEST(IdentityAligner, LeavesPixelsAndBoxUntouchedAndReportsCompletion)
{
    auto image = ramp();
    const auto original = ramp();
    const auto identity = qel::hdri::create_identity_alignment();
    recording_controller progress;
    identity->apply(*image, progress);
    for (int i = 0; i < image->samples().count(); ++i)
        ASSERT_EQ(image->data()[i], original->data()[i]);
    ASSERT_FALSE(progress.values.empty());
    EXPECT_EQ(progress.values.back(), 1.0f);
    int l = 3, t = 4, r = 30, b = 20;
    identity->clone()->bounding_box(l, t, r, b);
    EXPECT_EQ(l, 3);
    EXPECT_EQ(t, 4);
    EXPECT_EQ(r, 30);
    EXPECT_EQ(b, 20);
}

TEST(PlaneMotionAligner, CloneKeepsTheTransform)
{
    const _align_images_plane_motion a(1.25f, -2.5f, 0.01f, 640, 480);
    const auto copy = a.clone();
    const auto* b = dynamic_cast<const _align_images_plane_motion*>(copy.get());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->shift_x(), 1.25f);
    EXPECT_EQ(b->shift_y(), -2.5f);
    EXPECT_EQ(b->angle(), 0.01f);
    EXPECT_EQ(b->width(), 640);
    EXPECT_EQ(b->height(), 480);
}

// An aligner that notes whether the base was parked while it ran, and may fail.
class probing_aligner : public _align_images {
public:
    explicit probing_aligner(const _raster& base, bool fail)
        : base_(&base)
        , fail_(fail)
    {
    }
    void apply(_raster& image, qel::_task_controller& controller) const override
    {
        parked_while_running = base_->samples().is_swapped_out();
        if (fail_)
            throw std::bad_alloc();
        _align_images::apply(image, controller);
    }
    mutable bool parked_while_running = false;

private:
    const _raster* base_;
    bool fail_;
};

TEST(LowMemoryMode, BaseWaitsInASwapFileWhileTheFrameIsAligned)
{
    auto base = ramp();
    auto frame = ramp();
    const auto original = ramp();

    const probing_aligner works(*base, false);
    qel::hdri::apply_low_memory(works, *frame, *base, qel::dummy_task_controller);
    EXPECT_TRUE(works.parked_while_running);
    ASSERT_FALSE(base->samples().is_swapped_out());
    for (int i = 0; i < base->samples().count(); ++i)
        ASSERT_EQ(base->data()[i], original->data()[i]);

    const probing_aligner fails(*base, true);
    EXPECT_THROW(qel::hdri::apply_low_memory(fails, *frame, *base, qel::dummy_task_controller), std::bad_alloc);
    EXPECT_TRUE(fails.parked_while_running);
    EXPECT_FALSE(base->samples().is_swapped_out()) << "the base comes back also when the alignment fails";

    base->samples().swap_out();
    const probing_aligner already(*base, false);
    qel::hdri::apply_low_memory(already, *frame, *base, qel::dummy_task_controller);
    EXPECT_TRUE(base->samples().is_swapped_out()) << "a base that was parked before stays parked";
    base->samples().swap_in();
}

// ---- matching cost, fit and outlier removal ----

TEST(WindowDistance, IsScaleFreeAndLargestWithoutOverlap)
{
    auto reference = ramp();
    auto brighter = ramp();
    for (int i = 0; i < brighter->samples().count(); ++i)
        brighter->data()[i] = 3.0f * reference->data()[i];
    // The green channel of the ramp is positive away from the origin.
    EXPECT_NEAR(qel::hdri::window_distance(*brighter, *reference, 1e9f, 20, 15, 0, 0), 0.0f, 1e-6f);
    EXPECT_GT(qel::hdri::window_distance(*brighter, *reference, 1e9f, 20, 15, 3, 0), 0.0f);
    EXPECT_EQ(qel::hdri::window_distance(*brighter, *reference, 1e9f, 20, 15, 60, 0), FLT_MAX);
    // Clamped to a saturation below every value, all pairs are equal.
    EXPECT_EQ(qel::hdri::window_distance(*brighter, *reference, 1.0f, 20, 15, 3, 2), 0.0f);
}

std::vector<_movement> movements_of(const _truth& m, int count)
{
    std::vector<_movement> out;
    const double c = std::cos(m.degrees * k_pi / 180);
    const double s = std::sin(m.degrees * k_pi / 180);
    for (int n = 0; n < count; ++n) {
        const int x = 40 + (n * 173) % 900;
        const int y = 30 + (n * 97) % 600;
        const double rx = x * c + y * s + m.tx;
        const double ry = -x * s + y * c + m.ty;
        out.push_back({ x, y, static_cast<int>(std::lround(rx - x)), static_cast<int>(std::lround(ry - y)), 0.0f });
    }
    return out;
}

TEST(FitPlaneMotion, RecoversTheMotionBehindRoundedMovements)
{
    const _truth cases[] = { { 0, 0, 0 }, { 7.3, -2.2, 0.02 }, { -4, 9, 0.9 }, { 3, 3, 2.0 }, { -6, 1, -4.2 } };
    for (const _truth& m : cases) {
        const std::vector<_movement> movements = movements_of(m, 30);
        const _plane_motion fit = qel::hdri::fit_plane_motion(movements);
        // Whole-pixel rounding over lever arms of a few hundred pixels leaves a few
        // hundredths of a degree.
        EXPECT_NEAR(fit.theta * 180 / k_pi, m.degrees, 0.05) << m.degrees;
        EXPECT_LT(qel::hdri::motion_rms_error(movements, fit), 0.5f) << m.degrees;
    }
    EXPECT_EQ(qel::hdri::motion_rms_error({}, {}), 0.0f);
    const _plane_motion none = qel::hdri::fit_plane_motion({});
    EXPECT_EQ(none.tx, 0.0f);
    EXPECT_EQ(none.theta, 0.0f);
    const _plane_motion one = qel::hdri::fit_plane_motion({ { 100, 200, 4, -6, 0.0f } });
    EXPECT_EQ(one.tx, 4.0f);
    EXPECT_EQ(one.ty, -6.0f);
    EXPECT_EQ(one.theta, 0.0f);
}

TEST(OptimizeMovements, DropsOutliersAndFailsWhenTooFewRemain)
{
    std::vector<_movement> movements = movements_of({ 5, -3, 0.4 }, 12);
    std::vector<_movement> with_outliers = movements;
    with_outliers.insert(with_outliers.begin() + 3, { 500, 300, 60, 44, 0.0f });
    with_outliers.push_back({ 200, 100, -70, 12, 0.0f });
    qel::hdri::optimize_movements(with_outliers);
    ASSERT_EQ(with_outliers.size(), movements.size());
    for (std::size_t i = 0; i < movements.size(); ++i) {
        EXPECT_EQ(with_outliers[i].x, movements[i].x);
        EXPECT_EQ(with_outliers[i].dx, movements[i].dx);
    }

    std::vector<_movement> two = { { 100, 100, 5, 0, 0.0f }, { 600, 400, -5, 3, 0.0f } };
    try {
        qel::hdri::optimize_movements(two);
        ADD_FAILURE() << "no error";
    } catch (const qel::_nvterror_runtime& e) {
        EXPECT_STREQ(e.what(), "Keypoints list optimization error.");
    }
}

} // namespace
