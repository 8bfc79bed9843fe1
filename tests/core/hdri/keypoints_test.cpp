// Keypoint finder: the lifting wavelet step, box reduction, the strongest-cell search with
// its damping and margins, and whole-plane searches on planes whose answer is known.

#include "hdri/keypoints.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using qel::_channel;
using qel::hdri::_keypoint;

// Records the progress a call reports.
class recording_controller : public qel::_task_controller {
public:
    void set_progress(float x) override { values.push_back(x); }
    std::vector<float> values;
};

std::string assertion_of(const std::function<void()>& call)
{
    try {
        call();
    } catch (const qel::_nvterror_logic& e) {
        return e.what();
    }
    return "no error";
}

TEST(WaveletForward, LinesMatchTheLiftingRuleWorkedByHand)
{
    // Reference values from the lifting rule evaluated step by step in single precision
    // by a separate script (mirrored ends, predict, mirror again, update).
    struct _case {
        std::vector<float> in;
        std::vector<float> out;
    };
    const _case cases[] = {
        { { 1, 2, 4, 8, 16 }, { 1.4296875f, 3.375f, 14.3203125f, 0.4375f, -2.9375f } },
        { { 3, -1, 2.5f, 0, 7, 1, -2, 5 },
            { 1.361328125f, 0.1953125f, 4.869140625f, 0.0048828125f, -3.5f, -5.28125f, -1.78125f, 8.125f } },
    };
    std::vector<float> work;
    for (const _case& c : cases) {
        std::vector<float> line = c.in;
        qel::utils::wavelet_forward(line.data(), 1, static_cast<int>(line.size()), work);
        ASSERT_EQ(line.size(), c.out.size());
        for (std::size_t i = 0; i < line.size(); ++i)
            EXPECT_FLOAT_EQ(line[i], c.out[i]) << "sample " << i << " of a line of " << line.size();
        EXPECT_GE(work.size(), c.in.size() + 20);
    }
}

TEST(WaveletForward, StridedColumnEqualsTheSameLineAsARowAndTouchesNothingElse)
{
    const std::vector<float> values = { 3, -1, 2.5f, 0, 7, 1, -2, 5, 4 };
    const int n = static_cast<int>(values.size());
    const int stride = 3;
    std::vector<float> column(static_cast<std::size_t>(n * stride), 99.0f);
    for (int i = 0; i < n; ++i)
        column[static_cast<std::size_t>(i * stride)] = values[static_cast<std::size_t>(i)];
    std::vector<float> row = values;
    std::vector<float> work;
    qel::utils::wavelet_forward(row.data(), 1, n, work);
    qel::utils::wavelet_forward(column.data(), stride, n, work);
    for (int i = 0; i < n * stride; ++i) {
        if (i % stride == 0)
            EXPECT_EQ(column[static_cast<std::size_t>(i)], row[static_cast<std::size_t>(i / stride)]);
        else
            EXPECT_EQ(column[static_cast<std::size_t>(i)], 99.0f) << "sample between the column's own at " << i;
    }
}

TEST(WaveletForward, SmoothSignalsHaveNoInteriorDetailAndConstantsStayConstant)
{
    // The 4-tap predictor is exact on cubics, so away from the mirrored ends the detail
    // band of a cubic is zero; a constant line keeps its value and has no detail anywhere.
    std::vector<float> cubic(64);
    for (int i = 0; i < 64; ++i) {
        const float t = static_cast<float>(i) / 8.0f;
        cubic[static_cast<std::size_t>(i)] = t * t * t - 2.0f * t * t + t;
    }
    std::vector<float> constant(31, 0.75f);
    std::vector<float> work;
    qel::utils::wavelet_forward(cubic.data(), 1, 64, work);
    qel::utils::wavelet_forward(constant.data(), 1, 31, work);
    for (int k = 3; k < 29; ++k)
        EXPECT_NEAR(cubic[static_cast<std::size_t>(32 + k)], 0.0f, 1e-4f) << "detail " << k;
    for (float v : std::vector<float>(constant.begin(), constant.begin() + 16))
        EXPECT_FLOAT_EQ(v, 0.75f);
    for (float v : std::vector<float>(constant.begin() + 16, constant.end()))
        EXPECT_EQ(v, 0.0f);
}

TEST(WaveletForward, ShortLinesMirrorOnlyTheirOwnSamples)
{
    // Below 11 samples the mirrored ends repeat; every sample they read must still come
    // from the line, so a constant line stays constant with zero detail at every length.
    std::vector<float> work;
    for (int n = 1; n <= 12; ++n) {
        std::vector<float> line(static_cast<std::size_t>(n), 2.5f);
        work.assign(static_cast<std::size_t>(n) + 20, -1000.0f); // stale samples of another line
        qel::utils::wavelet_forward(line.data(), 1, n, work);
        for (int i = 0; i < n; ++i)
            EXPECT_FLOAT_EQ(line[static_cast<std::size_t>(i)], i < (n + 1) / 2 ? 2.5f : 0.0f) << n << ":" << i;
    }
}

TEST(BoxReduce, MeansOfFullBlocksAndDropsThePartialOnes)
{
    _channel<float> plane(7, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            plane.row(y)[x] = static_cast<float>(x + 10 * y);
    recording_controller progress;
    const _channel<float> out = qel::hdri::box_reduce(plane, 2, progress);
    ASSERT_EQ(out.width(), 3);
    ASSERT_EQ(out.height(), 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_FLOAT_EQ(out.row(y)[x], static_cast<float>(2 * x + 0.5f + 10 * (2 * y) + 5.0f));
    ASSERT_FALSE(progress.values.empty());
    EXPECT_FLOAT_EQ(progress.values.back(), 1.0f);
}

// A 40 × 40 grid (radius 2) of ones with one peak.
_channel<float> grid_with_peak(int x, int y, float peak)
{
    _channel<float> grid(40, 40);
    std::fill(grid.data(), grid.data() + grid.size(), 1.0f);
    grid.row(y)[x] = peak;
    return grid;
}

TEST(TakeStrongestPoint, TakesThePeakAndDampsItsSurroundingsByDistance)
{
    _channel<float> grid = grid_with_peak(20, 17, 5.0f);
    const _keypoint p = qel::hdri::take_strongest_point(grid);
    EXPECT_EQ(p, (_keypoint { 20, 17 }));
    EXPECT_EQ(grid.row(17)[20], 0.0f);
    EXPECT_FLOAT_EQ(grid.row(16)[21], 0.5f) << "a direct neighbour keeps 1/radius";
    EXPECT_FLOAT_EQ(grid.row(17)[19], 0.5f);
    EXPECT_FLOAT_EQ(grid.row(15)[22], 1.0f) << "Chebyshev distance radius keeps its value";
    EXPECT_FLOAT_EQ(grid.row(17)[23], 1.0f);

    // The next point is never the same cell.
    const _keypoint q = qel::hdri::take_strongest_point(grid);
    EXPECT_NE(q, p);
}

TEST(TakeStrongestPoint, MarginsTopBottomAndLeftAreExcludedButTheRightEdgeIsSearched)
{
    struct _case {
        int x, y;
        bool taken;
    };
    const _case cases[] = {
        { 39, 20, true }, // last column
        { 2, 20, true }, // first column after the left margin
        { 1, 20, false }, // left margin
        { 20, 1, false }, // top margin
        { 20, 38, false }, // bottom margin
        { 20, 37, true }, // last row searched
    };
    for (const _case& c : cases) {
        _channel<float> grid(40, 40);
        grid.row(c.y)[c.x] = 3.0f;
        const _keypoint p = qel::hdri::take_strongest_point(grid);
        if (c.taken) {
            EXPECT_EQ(p, (_keypoint { c.x, c.y }));
        } else {
            EXPECT_EQ(p, (_keypoint { -1, -1 })) << "peak at " << c.x << "," << c.y;
            EXPECT_EQ(grid.row(c.y)[c.x], 3.0f) << "the grid is left unchanged";
        }
    }
}

TEST(TakeStrongestPoint, GridsBelowFortyCellsFail)
{
    _channel<float> narrow(39, 60);
    _channel<float> low(60, 39);
    EXPECT_EQ(assertion_of([&] { qel::hdri::take_strongest_point(narrow); }), "Assertion 'radius > 1'");
    EXPECT_EQ(assertion_of([&] { qel::hdri::take_strongest_point(low); }), "Assertion 'radius > 1'");
}

TEST(FindKeypoints, SizeLimits)
{
    const auto run = [](int w, int h) {
        return assertion_of([&] {
            _channel<float> plane(w, h);
            qel::hdri::find_channel_keypoints(plane, qel::dummy_task_controller);
        });
    };
    EXPECT_EQ(run(15, 700), "Assertion '( width >= 16 ) && ( height >= 16 )'");
    EXPECT_EQ(run(16, 16), "Assertion 'radius > 1'");
    EXPECT_EQ(run(635, 700), "Assertion 'radius > 1'");
    EXPECT_EQ(run(700, 635), "Assertion 'radius > 1'");
    EXPECT_EQ(run(636, 636), "no error");
    // The size test the aligner asks first agrees with the finder.
    for (const auto& [w, h] : { std::pair(15, 700), std::pair(16, 16), std::pair(635, 700), std::pair(700, 635),
             std::pair(636, 636), std::pair(637, 639), std::pair(5184, 3456) })
        EXPECT_EQ(qel::hdri::can_find_keypoints(w, h), w >= 636 && h >= 636) << w << " x " << h;
}

TEST(FindKeypoints, UniformPlaneHasNone)
{
    _channel<float> plane(701, 653); // odd sizes bring approximation rows into the band
    std::fill(plane.data(), plane.data() + plane.size(), 0.3f);
    recording_controller progress;
    EXPECT_TRUE(qel::hdri::find_channel_keypoints(plane, progress).empty());
    ASSERT_FALSE(progress.values.empty());
    EXPECT_FLOAT_EQ(progress.values.back(), 1.0f);
}

TEST(FindKeypoints, IsolatedDotsAreFoundAtTheirExactPixels)
{
    // Single bright pixels on black, far apart: each is a strong isolated response, and the
    // refinement lands on the dot itself. Dots sit at x, y ≡ 4 (mod 8) on a plane whose
    // quarter size is even, so each falls on a single diagonal-detail coefficient.
    _channel<float> plane(896, 800);
    const std::vector<_keypoint> dots = { { 196, 180 }, { 484, 244 }, { 710, 420 }, { 292, 532 }, { 580, 612 } };
    for (const _keypoint& d : dots)
        plane.row(d.y)[d.x] = 1.0f;
    const std::vector<_keypoint> found = qel::hdri::find_channel_keypoints(plane, qel::dummy_task_controller);
    for (const _keypoint& d : dots)
        EXPECT_NE(std::find(found.begin(), found.end(), d), found.end()) << "dot at " << d.x << "," << d.y;
}

TEST(FindKeypoints, AtMostFortyPointsOnAPlaneFullOfIsolatedDots)
{
    // 100 dots, 8 grid cells apart, each alone in its 15 × 15 cell surroundings.
    _channel<float> plane(1296, 1296);
    for (int y = 100; y < 1290; y += 128)
        for (int x = 100; x < 1290; x += 128)
            plane.row(y)[x] = 1.0f;
    const std::vector<_keypoint> found = qel::hdri::find_channel_keypoints(plane, qel::dummy_task_controller);
    EXPECT_EQ(found.size(), 40u);
    for (const _keypoint& p : found) {
        EXPECT_EQ((p.x - 100) % 128, 0) << p.x << "," << p.y;
        EXPECT_EQ((p.y - 100) % 128, 0) << p.x << "," << p.y;
    }
}

TEST(FindKeypoints, EvenlyTexturedPlaneHasNoIsolatedResponse)
{
    // Noise everywhere: every cell has most of its 15 × 15 surroundings above 20 % of its
    // own response, so the isolation test clears the whole grid.
    _channel<float> plane(800, 700);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(0.0f, 1.0f);
    for (int i = 0; i < plane.size(); ++i)
        plane.data()[i] = noise(random);
    EXPECT_TRUE(qel::hdri::find_channel_keypoints(plane, qel::dummy_task_controller).empty());
}

// The isolation rule worked by hand on a 40 × 40 grid: the centre cell (20, 20) holds 1, and
// n other cells hold v at Chebyshev distance d from it. The centre counts itself; it is
// cleared when more than 56 cells of its 15 × 15 surroundings are above 0.2.
TEST(ClearCrowdedCells, MoreThanFiftySixCellsAboveAFifthWithinSevenCellsClearTheCentre)
{
    struct _case {
        const char* label;
        int others;
        float value;
        int distance; ///< 0: anywhere within 7 cells
        bool cleared;
    };
    const _case cases[] = {
        { "55 others: 56 in all, kept", 55, 0.3f, 0, false },
        { "56 others: 57 in all, cleared", 56, 0.3f, 0, true },
        { "56 others at exactly a fifth are not above it", 56, 0.2f, 0, false },
        { "the 56 cells of the ring 7 cells away count", 56, 0.3f, 7, true },
        { "56 others 8 cells away are outside", 56, 0.3f, 8, false },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(c.label);
        _channel<float> grid(40, 40);
        std::fill(grid.data(), grid.data() + grid.size(), 0.0f);
        grid.row(20)[20] = 1.0f;
        int placed = 0;
        for (int y = 12; y <= 28 && placed < c.others; ++y)
            for (int x = 12; x <= 28 && placed < c.others; ++x) {
                const int d = std::max(std::abs(x - 20), std::abs(y - 20));
                if (d == 0 || (c.distance == 0 ? d > 7 : d != c.distance))
                    continue;
                grid.row(y)[x] = c.value;
                ++placed;
            }
        ASSERT_EQ(placed, c.others);
        qel::hdri::clear_crowded_cells(grid);
        EXPECT_EQ(grid.row(20)[20], c.cleared ? 0.0f : 1.0f);
    }
}

// The refinement window worked by hand: cell (20, 20) has its corner at pixel (320, 320) and
// searches rows and columns 312 to 328. A dot of value a gives a corner response of 8a on its
// own pixel and a on each neighbour; a dot of 1 just inside the window and one of 2 just
// outside it: the inner dot's response is |8 - 2| = 6, the largest inside, while the outer
// one's 15 would win were the window a pixel wider.
TEST(RefineKeypoint, SearchesEightPixelsAroundTheCellCorner)
{
    struct _case {
        const char* label;
        _keypoint inside;
        _keypoint outside;
    };
    const _case cases[] = {
        { "right", { 328, 320 }, { 329, 320 } },
        { "left", { 312, 320 }, { 311, 320 } },
        { "below", { 320, 328 }, { 320, 329 } },
        { "above", { 320, 312 }, { 320, 311 } },
        { "corner", { 328, 328 }, { 329, 329 } },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(c.label);
        _channel<float> plane(700, 700);
        std::fill(plane.data(), plane.data() + plane.size(), 0.0f);
        plane.row(c.inside.y)[c.inside.x] = 1.0f;
        plane.row(c.outside.y)[c.outside.x] = 2.0f;
        EXPECT_EQ(qel::hdri::refine_keypoint(plane, { 20, 20 }), c.inside);
    }
    // A cell at the plane's edge searches only pixels with a full neighbourhood; on a flat
    // plane every response is 0 and the first searched pixel, (1, 1), is taken.
    _channel<float> flat(64, 64);
    std::fill(flat.data(), flat.data() + flat.size(), 0.5f);
    EXPECT_EQ(qel::hdri::refine_keypoint(flat, { 0, 0 }), (_keypoint { 1, 1 }));
}

} // namespace
