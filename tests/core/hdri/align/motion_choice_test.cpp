// The choice of a frame's motion and what the user is told of it, against the view each frame was
// cut with: a frame laid in place where no shift and turn lines it up better, one laid by the
// nearest shift and turn where that does, one on a repeated pattern never laid a period off, and the
// distances told against those the views give.

#include "hdri/alignment.h"

#include "support/camera_turn.h"
#include "support/photo_frames.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

using qel::hdri::_align_images_plane_motion;
using qel::hdri::_alignment_failure;
using qel::hdri::_frame_alignment;
using qel::hdri::_raster;

constexpr int k_width = 1000;
constexpr int k_height = 680;

// Where frame pixel (x, y) looks in the reference.
using _view = std::function<std::pair<double, double>(double, double)>;

// How far apart, at most, the details of the frame aligned by `result` stay from the reference's,
// over a grid 40 pixels inside the frame: near the edges (outside the middle half) and in the
// middle.
struct _apart {
    double edges = 0;
    double middle = 0;
};

_apart truly_apart(const _frame_alignment& result, const _view& view)
{
    const auto* motion = dynamic_cast<const _align_images_plane_motion*>(result.aligner.get());
    _apart out;
    for (int j = 0; j <= 40; ++j)
        for (int i = 0; i <= 40; ++i) {
            const double x = 40 + i * (k_width - 81) / 40.0;
            const double y = 40 + j * (k_height - 81) / 40.0;
            // The frame point that the aligned frame shows at (x, y).
            double sx = x;
            double sy = y;
            if (motion) {
                const double c = std::cos(static_cast<double>(motion->angle()));
                const double s = std::sin(static_cast<double>(motion->angle()));
                sx = x * c + y * s + motion->shift_x();
                sy = -x * s + y * c + motion->shift_y();
            }
            const auto [vx, vy] = view(sx, sy);
            const double apart = std::hypot(vx - x, vy - y);
            const bool middle = std::fabs(2 * x - (k_width - 1)) <= k_width / 2.0
                && std::fabs(2 * y - (k_height - 1)) <= k_height / 2.0;
            (middle ? out.middle : out.edges) = std::max(middle ? out.middle : out.edges, apart);
        }
    return out;
}

class Choice : public ::testing::Test {
protected:
    // The frame of the photograph enlarged 1.6 times as `view` sees it; with a facade, the facade
    // where `facade_everywhere` or the view looks into the middle half.
    static std::unique_ptr<_raster> frame(const _view& view, bool with_facade = false, bool facade_everywhere = false)
    {
        auto r = nvt_test::make_raster(k_width, k_height);
        for (int y = 0; y < k_height; ++y)
            for (int x = 0; x < k_width; ++x) {
                const auto [vx, vy] = view(x, y);
                float* out = r->data() + (static_cast<std::ptrdiff_t>(y) * k_width + x) * 3;
                const bool on_facade
                    = with_facade && (facade_everywhere || (vx > 250 && vx < 750 && vy > 170 && vy < 510));
                if (on_facade)
                    out[0] = out[1] = out[2] = nvt_test::facade(vx, vy);
                else
                    nvt_test::sample_photo(nvt_test::small_photo(), (vx + 110) / 1.6, (vy + 70) / 1.6, out);
            }
        return r;
    }
};

TEST_F(Choice, InPlaceWinsWhereNoShiftAndTurnLinesTheFrameUpBetter)
{
    struct _case {
        std::string name;
        _view view;
        bool in_place;
    };
    const _case cases[] = {
        { "still", nvt_test::shifted_and_turned(0, 0), true },
        { "a twentieth of a pixel off", nvt_test::shifted_and_turned(0.04, -0.03), true },
        { "zoomed by 1 %", nvt_test::held_by_hand({ 0, 0, 0, 0.01 }, k_width, k_height), true },
        { "shifted", nvt_test::shifted_and_turned(-23, 14), false },
        { "held by hand", nvt_test::held_by_hand({ 0.5, -0.6, 0.4, 0.004 }, k_width, k_height), false },
    };
    const auto reference = frame(nvt_test::shifted_and_turned(0, 0));
    for (const _case& c : cases) {
        SCOPED_TRACE(c.name);
        const _frame_alignment result
            = qel::hdri::align_frame(*reference, *frame(c.view), 1.0f, qel::dummy_task_controller);
        ASSERT_EQ(result.failure, _alignment_failure::none) << result.judgement;
        EXPECT_EQ(result.left_in_place, c.in_place) << result.judgement;
        // What the user is told: within a quarter of how far apart the details truly stay, or under
        // the visible pixel both.
        const _apart truth = truly_apart(result, c.view);
        for (const auto& [part, told, true_apart] : { std::tuple { "edges", result.residue.edges, truth.edges },
                 std::tuple { "middle", result.residue.middle, truth.middle } }) {
            if (true_apart < qel::hdri::k_visible_apart && told < qel::hdri::k_visible_apart)
                continue;
            EXPECT_NEAR(told, true_apart, 0.25 * true_apart) << part << "; " << result.judgement;
        }
        EXPECT_LE(result.residue.edges_typical, result.residue.edges + 1e-3f);
        EXPECT_LE(result.residue.middle_typical, result.residue.middle + 1e-3f);
    }
}

TEST_F(Choice, AFrameOfARepeatedPatternIsNeverLaidAPeriodOff)
{
    struct _case {
        std::string name;
        _view view;
        bool facade_everywhere;
    };
    const _case cases[] = {
        { "facade in a photograph, moved by more than a period", nvt_test::shifted_and_turned(21, 15), false },
        { "facade in a photograph, held by hand", nvt_test::held_by_hand({ 0.2, -0.3, 0.2, 0.003 }, k_width, k_height),
            false },
        { "facade everywhere, still", nvt_test::shifted_and_turned(0, 0), true },
        { "facade everywhere, moved by more than a period", nvt_test::shifted_and_turned(21, 15), true },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reference = frame(nvt_test::shifted_and_turned(0, 0), true, c.facade_everywhere);
        const _frame_alignment result = qel::hdri::align_frame(
            *reference, *frame(c.view, true, c.facade_everywhere), 1.0f, qel::dummy_task_controller);
        if (c.facade_everywhere) {
            // Nothing but the pattern: nothing tells where the frame belongs, and it is said so.
            EXPECT_EQ(result.failure, _alignment_failure::no_match) << result.judgement;
            continue;
        }
        ASSERT_EQ(result.failure, _alignment_failure::none) << result.judgement;
        const _apart truth = truly_apart(result, c.view);
        EXPECT_LT(std::max(truth.edges, truth.middle), 8.0) << "laid half a period off or more; " << result.judgement;
        EXPECT_LT(truth.middle, 3.0) << result.judgement;
    }
}

} // namespace

// A progress report that fails the way a disk or a plug-in may: an error the estimation does not
// foresee.
class _failing_controller : public qel::_task_controller {
public:
    void set_progress(float) override { throw std::runtime_error("the progress went nowhere"); }
};

TEST_F(Choice, AnErrorThatStopsTheEstimationIsToldAsSuchAndTheFrameKeptAsItIs)
{
    const auto reference = frame(nvt_test::shifted_and_turned(0, 0));
    _failing_controller controller;
    const _frame_alignment result
        = qel::hdri::align_frame(*reference, *frame(nvt_test::shifted_and_turned(-23, 14)), 1.0f, controller);
    // Not blamed on the frame's content (a pattern, too little detail): the error is the cause.
    EXPECT_EQ(result.failure, _alignment_failure::stopped);
    EXPECT_NE(result.judgement.find("the progress went nowhere"), std::string::npos) << result.judgement;
    EXPECT_EQ(dynamic_cast<const _align_images_plane_motion*>(result.aligner.get()), nullptr);
}
