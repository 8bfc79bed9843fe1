// The edge-aware convolution: its window and value table, the bilateral sums against a numpy reference, and
// every path (CPU rows, native-CPU runners, PoCL with the plain and the __local kernels) on constant planes,
// a real photograph's brightness, step edges, thin, tiny and very wide planes, masks, failing devices and
// cancellation.

#include "compute/convolve_2d.h"
#include "compute/fast_average.h"
#include "core/compute/averaging_reference.h"
#include "core/compute/averaging_test_support.h"
#include "runtime/calibration.h"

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

constexpr engine_path k_device_paths[] = { engine_path::native, engine_path::pocl_plain, engine_path::pocl_local };

// How far a path may be from the CPU rows on the same plane. The native runners add the same terms in
// another order. The kernels weigh value differences with the exact exponential where the host reads a
// table in steps of 1.2 % of the range (rounded toward zero, cut to 0 below a weight of 0.01), so single
// weights differ by up to about 0.01; on a photograph with values in 0..1 that moves a mean by a few
// thousandths at most.
float tolerance(engine_path path)
{
    return path == engine_path::native ? 5e-6f : 1e-2f;
}

qel::_task_controller& quiet()
{
    return qel::dummy_task_controller;
}

_plane cpu_rows(const _plane& source, float radius, float range, const _plane* weights = nullptr)
{
    _plane out(source.width(), source.height());
    img::convolve_2d_rows(source, quiet(), radius, range, weights, out);
    return out;
}

TEST(Convolve2dTables, WindowAndRangeTable)
{
    const img::_gaussian_2d window(7.0f);
    EXPECT_EQ(window.intradius(), 17);
    EXPECT_EQ(window.side(), 35);
    EXPECT_FLOAT_EQ(window.sigma(), 7.5f);
    const img::_gaussian_1d g(7.0f);
    EXPECT_EQ(window.row(0)[0], 1.0f);
    for (int dy = -17; dy <= 17; dy += 4)
        for (int dx = -17; dx <= 17; dx += 3)
            EXPECT_EQ(window.row(dy)[dx], g.weight(dy) * g.weight(dx)) << dy << " " << dx;

    const img::_range_table table(1.0f / 0.2f);
    EXPECT_EQ(table.steps(), 185);
    EXPECT_EQ(table.value(0), 1.0f);
    EXPECT_EQ(table.value(185), 0.0f);
    EXPECT_NEAR(table.value(184), std::exp(-std::pow(184.0 * 2.145966 / 185.0, 2.0)), 1e-7);
    EXPECT_EQ(table.weight(0.0f), 1.0f);
    // d / range = 1 is step trunc(185 / 2.145966) = 86; the sign does not matter.
    EXPECT_FLOAT_EQ(table.weight(0.2f), table.value(86));
    EXPECT_FLOAT_EQ(table.weight(-0.2f), table.value(86));
    EXPECT_NEAR(table.weight(0.2f), std::exp(-1.0), 0.01);
    // A step of height 1 at range 0.2 is 5 ranges: beyond 2.145966, weight 0.
    EXPECT_EQ(table.weight(1.0f), 0.0f);
    EXPECT_EQ(table.weight(0.2f * 2.1459f), table.value(184));
    EXPECT_EQ(table.weight(INFINITY), 0.0f);
    EXPECT_EQ(table.weight(NAN), 0.0f);
}

TEST(Convolve2dTables, BilateralSumsAgainstNumpy)
{
    const _plane p = make_plane(9, 7, [](int x, int y) { return static_cast<float>((x * x + 3 * y) % 9) / 8.0f; });
    const _plane expected = make_plane(9, 7, [](int x, int y) { return nvt_test::k_bilateral_r1_9x7[y * 9 + x]; });
    EXPECT_LT(max_difference(cpu_rows(p, 1.0f, 0.5f), expected), 2e-6f);
    // Without devices the public entry takes the same path.
    EXPECT_EQ(max_difference(img::convolve_2d(p, quiet(), 1.0f, 0.5f), cpu_rows(p, 1.0f, 0.5f)), 0.0f);
}

TEST(Convolve2dTables, GuidedMean)
{
    const _plane p = make_plane(9, 7, [](int x, int y) { return static_cast<float>((x * x + 3 * y) % 9) / 8.0f; });
    const img::_gaussian_2d window(1.0f);
    const img::_range_table table(1.0f / 0.5f);
    // The sample's own value as guide: the plain bilateral mean.
    EXPECT_EQ(img::bilateral_at(p, 4, 3, window, table, p.row(3)[4]), cpu_rows(p, 1.0f, 0.5f).row(3)[4]);
    // A guide beyond every neighbour's reach keeps only the centre, which it replaces.
    EXPECT_EQ(img::bilateral_at(p, 4, 3, window, table, 25.0f), 25.0f);
    EXPECT_EQ(img::bilateral_at(p, 0, 0, window, table, -7.0f), -7.0f);
}

class Convolve2dPaths : public nvt_test::averaging_device_test {
protected:
    _plane run(engine_path path, const _plane& source, float radius, float range, const _plane* weights = nullptr)
    {
        if (!choose(path, { img::k_convolve_2d_key }))
            return _plane(0, 0);
        _plane out = constant_plane(source.width(), source.height(), 0.0f);
        img::convolve_2d_into(source, quiet(), radius, range, weights, out);
        return out;
    }
};

TEST_F(Convolve2dPaths, ConstantPlanesComeBackUnchanged)
{
    const int sizes[][2] = { { 31, 19 }, { 1, 40 }, { 40, 1 }, { 1, 1 }, { 2, 2 }, { 50, 4 } };
    for (engine_path path :
        { engine_path::cpu, engine_path::native, engine_path::pocl_plain, engine_path::pocl_local }) {
        for (const auto& size : sizes) {
            const _plane p = constant_plane(size[0], size[1], 0.625f);
            const _plane out = run(path, p, 3.0f, 0.2f);
            EXPECT_LT(max_difference(out, 0.625f), 1e-6f) << path_name(path) << " " << size[0] << "x" << size[1];
        }
    }
}

TEST_F(Convolve2dPaths, RealPhotographAgreesOnEveryPath)
{
    const _plane photo = nvt_test::read_pgm("compute/interior_gray.pgm");
    ASSERT_EQ(photo.width(), 144);
    const struct {
        float radius, range;
    } settings[] = { { 3.0f, 0.2f }, { 2.0f, 0.05f } };
    for (const auto& s : settings) {
        const _plane reference = cpu_rows(photo, s.radius, s.range);
        // The average is a smoothing: it must differ from the photograph, but not by much.
        EXPECT_GT(max_difference(reference, photo), 0.01f);
        for (engine_path path : k_device_paths) {
            const _plane out = run(path, photo, s.radius, s.range);
            EXPECT_LT(max_difference(out, reference), tolerance(path))
                << path_name(path) << " radius " << s.radius << " range " << s.range;
        }
    }
}

TEST_F(Convolve2dPaths, StepEdgeStaysSharp)
{
    // Height 1 at range 0.2 is five ranges: no weight crosses the edge on the host (table 0) and exp(-25) on
    // the kernels.
    const _plane step = make_plane(48, 20, [](int x, int) { return x < 24 ? 0.25f : 1.25f; });
    for (engine_path path :
        { engine_path::cpu, engine_path::native, engine_path::pocl_plain, engine_path::pocl_local }) {
        const _plane out = run(path, step, 7.0f, 0.2f);
        EXPECT_LT(max_difference(out, step), 1e-5f) << path_name(path);
    }
}

TEST_F(Convolve2dPaths, ThinTinyAndLowPlanes)
{
    const auto texture = [](int x, int y) { return 0.5f + 0.3f * std::sin(1.3f * x + 0.7f * y); };
    // A plane lower than the window (R = 17 at radius 7): the items of large offsets never start, so the
    // runners never finish them and the CPU rows compute the plane.
    const int sizes[][2] = { { 1, 30 }, { 30, 1 }, { 1, 1 }, { 3, 2 }, { 60, 5 }, { 5, 60 } };
    for (const auto& size : sizes) {
        const _plane p = make_plane(size[0], size[1], texture);
        const _plane reference = cpu_rows(p, 7.0f, 0.3f);
        for (engine_path path : k_device_paths) {
            const _plane out = run(path, p, 7.0f, 0.3f);
            EXPECT_LT(max_difference(out, reference), tolerance(path))
                << path_name(path) << " " << size[0] << "x" << size[1];
        }
    }
}

TEST_F(Convolve2dPaths, PlanesWiderThanAChunkFallBackToRows)
{
    // 65,537 samples do not fit one row into a quarter of a device buffer. Every runner gives up at once and
    // the CPU rows compute the plane: the result is theirs bit for bit.
    const _plane wide = make_plane(65537, 3, [](int x, int y) { return static_cast<float>((x * 7 + y) % 13) / 13.0f; });
    const _plane reference = cpu_rows(wide, 1.0f, 0.3f);
    for (engine_path path : { engine_path::native, engine_path::pocl_plain }) {
        const _plane out = run(path, wide, 1.0f, 0.3f);
        EXPECT_EQ(max_difference(out, reference), 0.0f) << path_name(path);
    }
    // One sample less fits a row per chunk, and the runners do the work themselves (six rows, so that every
    // offset of the window, R = 4, has rows to work on).
    const _plane fits = make_plane(65536, 6, [](int x, int y) { return static_cast<float>((x * 7 + y) % 13) / 13.0f; });
    const _plane fits_reference = cpu_rows(fits, 1.0f, 0.3f);
    const _plane native = run(engine_path::native, fits, 1.0f, 0.3f);
    EXPECT_LT(max_difference(native, fits_reference), tolerance(engine_path::native));
    EXPECT_GT(max_difference(native, fits_reference), 0.0f) << "expected the runners' order of additions";
}

TEST_F(Convolve2dPaths, MaskedHalves)
{
    const _plane photo = nvt_test::read_pgm("compute/interior_gray.pgm");
    const _plane mask = make_plane(photo.width(), photo.height(), [](int x, int) { return x < 72 ? 0.0f : 0.75f; });
    const _plane full = cpu_rows(photo, 3.0f, 0.2f);
    for (engine_path path : { engine_path::cpu, engine_path::native, engine_path::pocl_local }) {
        if (!choose(path, { img::k_convolve_2d_key }))
            return;
        const _plane out = img::convolve_2d_masked(photo, quiet(), 3.0f, 0.2f, mask);
        float worst = 0.0f;
        for (int y = 0; y < photo.height(); ++y) {
            for (int x = 0; x < photo.width(); ++x) {
                const float expected = x < 72 ? 0.0f : 0.25f * photo.row(y)[x] + 0.75f * full.row(y)[x];
                worst = std::max(worst, std::fabs(out.row(y)[x] - expected));
            }
        }
        EXPECT_LT(worst, tolerance(path)) << path_name(path);
        const _plane wrong(photo.width() - 1, photo.height());
        EXPECT_THROW(img::convolve_2d_masked(photo, quiet(), 3.0f, 0.2f, wrong), qel::_nvterror_logic);
    }
}

TEST_F(Convolve2dPaths, FailingBuildFallsBackToNativeRunners)
{
    // An option the compiler refuses makes every build fail: the OpenCL runner stops before it takes an item,
    // and the native-CPU attempt finishes all of them.
    nvt_test::scoped_env flags("NVT_OPENCL_FLAGS", "-no-such-option");
    const _plane photo = nvt_test::read_pgm("compute/interior_gray.pgm");
    const _plane out = run(engine_path::pocl_plain, photo, 3.0f, 0.2f);
    EXPECT_LT(max_difference(out, cpu_rows(photo, 3.0f, 0.2f)), tolerance(engine_path::native));
}

TEST_F(Convolve2dPaths, CancellationLeaves)
{
    const _plane photo = nvt_test::read_pgm("compute/interior_gray.pgm");
    for (engine_path path : { engine_path::cpu, engine_path::native, engine_path::pocl_plain }) {
        ASSERT_TRUE(choose(path, { img::k_convolve_2d_key }));
        nvt_test::progress_log cancelling(0.2f);
        _plane out(photo.width(), photo.height());
        EXPECT_THROW(img::convolve_2d_into(photo, cancelling, 3.0f, 0.2f, nullptr, out), qel::_nvterror_cancelled)
            << path_name(path);
    }
}

TEST_F(Convolve2dPaths, SizesMustMatch)
{
    const _plane p(10, 8);
    _plane narrow(9, 8);
    try {
        img::convolve_2d_into(p, quiet(), 1.0f, 0.2f, nullptr, narrow);
        FAIL();
    } catch (const qel::_nvterror_logic& e) {
        EXPECT_STREQ(e.what(), "Assertion 'source.width() == destination.width()'");
    }
    _plane low(10, 7);
    EXPECT_THROW(img::convolve_2d_into(p, quiet(), 1.0f, 0.2f, nullptr, low), qel::_nvterror_logic);
}

TEST_F(Convolve2dPaths, CalibratorsRegisterInOrder)
{
    img::register_fast_advanced_calibrator();
    const auto list = qel::calibration::calibrators();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->get_name(), "convolve_2d");
    EXPECT_EQ(list[1]->get_name(), "convolve_2d_fast");
}

} // namespace
