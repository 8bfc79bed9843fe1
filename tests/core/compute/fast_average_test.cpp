// The fast advanced average: the equality with the full convolution at factor 1, thresholds at both ends,
// the exact step on every path (CPU, native-CPU runners, PoCL plain and __local) on a real photograph,
// single marked pixels with their padded block rows, weight planes, constant, thin, tiny and very wide
// planes, and cancellation.

#include "compute/convolve_2d.h"
#include "compute/fast_average.h"
#include "core/compute/averaging_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace img = qel::image;
using img::_plane;
using nvt_test::constant_plane;
using nvt_test::engine_path;
using nvt_test::make_plane;
using nvt_test::max_difference;

namespace {

const auto* const g_pinned = ::testing::AddGlobalTestEnvironment(new nvt_test::pinned_icd_loader);

constexpr engine_path k_all_paths[]
    = { engine_path::cpu, engine_path::native, engine_path::pocl_plain, engine_path::pocl_local };

// As for the convolution: native runners add in another order; the kernels use the exact exponential where
// the host uses the range table.
float tolerance(engine_path path)
{
    return path == engine_path::cpu ? 0.0f : path == engine_path::native ? 5e-6f : 1e-2f;
}

qel::_task_controller& quiet()
{
    return qel::dummy_task_controller;
}

TEST(FastAverageTables, CalibrationInput)
{
    // Radius 80 with step 10: factor 8, radius 10 on the reduced plane, R = ceil(10.5 · 2.145966) = 23.
    const img::_reduction r = img::reduction_for(80.0f, 10.0f, 1000);
    EXPECT_EQ(r.factor, 8);
    EXPECT_EQ(r.radius, 10.0f);
    EXPECT_EQ(img::_gaussian_2d(r.radius).intradius(), 23);
    EXPECT_EQ(img::_gaussian_2d(r.radius).side(), 47);
}

class FastAverage : public nvt_test::averaging_device_test {
protected:
    // Both engines of the fast average on the path.
    bool use(engine_path path) { return choose(path, { img::k_convolve_2d_key, img::k_convolve_2d_fast_key }); }

    _plane fast(engine_path path, const _plane& source, float radius, float range, float threshold, float step)
    {
        if (!use(path))
            return _plane(0, 0);
        return img::fast_advanced_average(source, quiet(), radius, range, threshold, step);
    }

    _plane photo_ = nvt_test::read_pgm("compute/interior_gray.pgm");
};

TEST_F(FastAverage, FactorOneEqualsTheConvolution)
{
    // Radius not above the step: the reduction is a copy and every pixel takes the convolved value (threshold
    // above 0) or is computed exactly (threshold 0, where the test |S - S| < 0 fails for all).
    ASSERT_TRUE(use(engine_path::cpu));
    const _plane reference = img::convolve_2d(photo_, quiet(), 4.0f, 0.2f);
    for (engine_path path : k_all_paths) {
        for (float threshold : { 0.1f, 0.0f }) {
            const _plane out = fast(path, photo_, 4.0f, 0.2f, threshold, 5.0f);
            EXPECT_LE(max_difference(out, reference), tolerance(path)) << path_name(path) << " threshold " << threshold;
        }
    }
}

TEST_F(FastAverage, PathsAgreeOnAPhotograph)
{
    const struct {
        float radius, range, threshold, step;
    } cases[] = { { 30.0f, 0.2f, 0.05f, 10.0f }, { 50.0f, 3.0f, 0.1f, 10.0f }, { 24.0f, 0.1f, 0.0f, 8.0f } };
    for (const auto& c : cases) {
        const _plane reference = fast(engine_path::cpu, photo_, c.radius, c.range, c.threshold, c.step);
        EXPECT_GT(max_difference(reference, photo_), 0.01f);
        for (engine_path path : { engine_path::native, engine_path::pocl_plain, engine_path::pocl_local }) {
            const _plane out = fast(path, photo_, c.radius, c.range, c.threshold, c.step);
            EXPECT_LE(max_difference(out, reference), tolerance(path)) << path_name(path) << " radius " << c.radius;
        }
    }
}

TEST_F(FastAverage, ExactStepOnMarkedPixels)
{
    // Factor 4 over the photograph: the reduced plane and a destination where a few pixels are marked.
    const int e = 4;
    const _plane reduced = img::reduce_plane(photo_, quiet(), e);
    const img::_gaussian_2d window(2.5f);
    const img::_range_table table(1.0f / 0.2f);
    const int marked[][2] = { { 0, 0 }, { 77, 41 }, { 143, 95 }, { 78, 41 } };
    for (engine_path path : k_all_paths) {
        ASSERT_TRUE(use(path));
        _plane d = constant_plane(photo_.width(), photo_.height(), 0.5f);
        for (const auto& m : marked)
            d.row(m[1])[m[0]] = -1.0f;
        const bool done = img::fast_advanced_opencl(photo_, quiet(), reduced, 2.5f, 0.2f, e, d);
        // Without devices it answers false and leaves the destination alone.
        EXPECT_EQ(done, path != engine_path::cpu) << path_name(path);
        if (!done) {
            EXPECT_EQ(d.row(41)[77], -1.0f);
            continue;
        }
        for (const auto& m : marked) {
            const float expected
                = img::bilateral_at(reduced, m[0] / e, m[1] / e, window, table, photo_.row(m[1])[m[0]]);
            EXPECT_NEAR(d.row(m[1])[m[0]], expected, tolerance(path)) << path_name(path) << " " << m[0] << "," << m[1];
        }
        d.row(0)[0] = d.row(41)[77] = d.row(95)[143] = d.row(41)[78] = 0.5f;
        EXPECT_EQ(max_difference(d, 0.5f), 0.0f) << "only marked pixels are written";

        // Nothing marked: true at once, nothing written.
        _plane clean = constant_plane(photo_.width(), photo_.height(), 0.5f);
        EXPECT_TRUE(img::fast_advanced_opencl(photo_, quiet(), reduced, 2.5f, 0.2f, e, clean));
        EXPECT_EQ(max_difference(clean, 0.5f), 0.0f);
    }
}

TEST_F(FastAverage, HugeThresholdTakesTheExpandedConvolution)
{
    ASSERT_TRUE(use(engine_path::native));
    const _plane out = img::fast_advanced_average(photo_, quiet(), 30.0f, 0.2f, 1.0e9f, 10.0f);
    const _plane reduced = img::reduce_plane(photo_, quiet(), 3);
    const _plane convolved = img::convolve_2d(reduced, quiet(), 10.0f, 0.2f);
    float worst = 0.0f;
    for (int y = 0; y < photo_.height(); ++y) {
        const img::_interpolation_tap row = img::interpolation_tap(y, 3, reduced.height());
        for (int x = 0; x < photo_.width(); ++x) {
            const float expanded = img::interpolate(convolved, row, img::interpolation_tap(x, 3, reduced.width()));
            worst = std::max(worst, std::fabs(out.row(y)[x] - expanded));
        }
    }
    EXPECT_LE(worst, tolerance(engine_path::native));
}

TEST_F(FastAverage, WeightPlanes)
{
    for (engine_path path : { engine_path::cpu, engine_path::pocl_plain }) {
        ASSERT_TRUE(use(path));
        const _plane unmasked = img::fast_advanced_average(photo_, quiet(), 30.0f, 0.2f, 0.05f, 10.0f);
        const _plane zeros = constant_plane(photo_.width(), photo_.height(), 0.0f);
        EXPECT_EQ(max_difference(
                      img::fast_advanced_average_masked(photo_, quiet(), 30.0f, 0.2f, 0.05f, 10.0f, zeros), photo_),
            0.0f);
        const _plane ones = constant_plane(photo_.width(), photo_.height(), 1.0f);
        EXPECT_EQ(max_difference(
                      img::fast_advanced_average_masked(photo_, quiet(), 30.0f, 0.2f, 0.05f, 10.0f, ones), unmasked),
            0.0f);
    }
}

TEST_F(FastAverage, ConstantThinTinyAndLowPlanes)
{
    const int sizes[][2] = { { 60, 40 }, { 1, 70 }, { 70, 1 }, { 1, 1 }, { 2, 3 }, { 200, 12 } };
    for (engine_path path : k_all_paths) {
        for (const auto& size : sizes) {
            const _plane p = constant_plane(size[0], size[1], 0.3125f);
            const _plane out = fast(path, p, 50.0f, 0.2f, 0.1f, 10.0f);
            EXPECT_LT(max_difference(out, 0.3125f), 1e-6f) << path_name(path) << " " << size[0] << "x" << size[1];
        }
    }
    // A textured plane whose reduced plane is lower than the window (200 × 12 at factor 5 is 40 × 3, R = 23):
    // the runners never finish the large offsets and the CPU exact step computes the marked pixels.
    const _plane low = make_plane(200, 12, [](int x, int y) { return 0.5f + 0.4f * std::sin(0.3f * x + y); });
    const _plane reference = fast(engine_path::cpu, low, 50.0f, 0.2f, 0.01f, 10.0f);
    for (engine_path path : { engine_path::native, engine_path::pocl_plain })
        EXPECT_EQ(max_difference(fast(path, low, 50.0f, 0.2f, 0.01f, 10.0f), reference), 0.0f) << path_name(path);
}

TEST_F(FastAverage, VeryWideReducedPlaneFallsBackToTheCpu)
{
    // Factor 1 on 262,145 columns: one reduced row is larger than a device buffer. The exact-step runners
    // stop with "Insufficient OpenCL buffer size", the convolution's runners cannot fit a row either, and
    // the CPU computes everything: bit for bit the CPU path's result.
    const _plane wide
        = make_plane(262145, 3, [](int x, int y) { return static_cast<float>((x * 5 + y) % 11) / 11.0f; });
    const _plane reference = fast(engine_path::cpu, wide, 0.0f, 0.3f, 0.0f, 5.0f);
    const _plane native = fast(engine_path::native, wide, 0.0f, 0.3f, 0.0f, 5.0f);
    EXPECT_EQ(max_difference(native, reference), 0.0f);
}

TEST_F(FastAverage, CancellationLeaves)
{
    for (engine_path path : { engine_path::cpu, engine_path::native, engine_path::pocl_plain }) {
        ASSERT_TRUE(use(path));
        nvt_test::progress_log cancelling(0.6f);
        EXPECT_THROW(img::fast_advanced_average(photo_, cancelling, 30.0f, 0.2f, 0.0f, 10.0f), qel::_nvterror_cancelled)
            << path_name(path);
    }
}

} // namespace
