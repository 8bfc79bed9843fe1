// The pyramid low-frequency convolver: its kernel, levels and lattice rows, the residual against a numpy
// reference, constant planes, thin planes, the run without levels, progress, cancellation, and its texts on
// the debug trace.

#include "compute/debug_trace.h"
#include "compute/pyramid_convolver.h"
#include "core/compute/averaging_reference.h"
#include "core/compute/averaging_test_support.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace img = qel::image;
using img::_plane;
using img::Laplassian_Piramid_Convolver;
using nvt_test::constant_plane;
using nvt_test::make_plane;
using nvt_test::max_difference;

namespace {

qel::_task_controller& quiet()
{
    return qel::dummy_task_controller;
}

TEST(PyramidConvolver, KernelWeights)
{
    const Laplassian_Piramid_Convolver c(100, 2, 1);
    EXPECT_NEAR(c.weight(0, 0), 0.2042f, 5e-5f);
    EXPECT_NEAR(c.weight(1, 0), 0.1238f, 5e-5f);
    EXPECT_NEAR(c.weight(0, -1), 0.1238f, 5e-5f);
    EXPECT_NEAR(c.weight(-1, 1), 0.0751f, 5e-5f);
    EXPECT_NEAR(c.weight(1, 0) / c.weight(0, 0), std::exp(-0.5f), 1e-6f);
    float sum = 0.0f;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            sum += Laplassian_Piramid_Convolver(10, 2, 2).weight(dx, dy);
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
}

TEST(PyramidConvolver, Levels)
{
    struct Case {
        int a, b, n, levels;
    };
    const Case cases[] = {
        { 100, 2, 1, 7 }, // radii 1, 2, 4, 8, 16, 32, 64
        { 64, 2, 1, 7 },
        { 63, 2, 1, 6 },
        { 100, 3, 1, 5 }, // 1, 3, 9, 27, 81
        { 100, 1, 1, 7 }, // a base below 2 is raised to 2
        { 100, 2, 2, 6 }, // 2, 4, ..., 64
        { 0, 2, 1, 0 }, // maximum below the kernel radius: no level
        { 2147483647, 2, 1, 31 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(Laplassian_Piramid_Convolver(c.a, c.b, c.n).levels(), c.levels) << c.a << " " << c.b << " " << c.n;
}

TEST(PyramidConvolver, LatticeRows)
{
    struct Case {
        int y, step, n;
        std::vector<int> rows;
    };
    const Case cases[] = {
        { 1, 1, 1, { 0, 1, 2 } },
        { 0, 1, 1, { 0, 0, 1 } },
        { 2, 2, 1, { 0, 2, 4 } },
        { 4, 4, 2, { 0, 0, 4, 8, 12 } }, // row -4 becomes the lattice row 0
        { 5, 4, 2, { 1, 1, 5, 9, 13 } }, // row -3: the smallest lattice row >= 0 is 1
        { 18, 4, 2, { 10, 14, 18, 18, 18 } }, // plane of 20 rows: 22 and 26 become 18
        { 17, 4, 2, { 9, 13, 17, 17, 17 } },
        { 19, 8, 1, { 11, 19, 19 } },
    };
    for (const Case& c : cases) {
        std::vector<int> rows;
        for (int k = -c.n; k <= c.n; ++k)
            rows.push_back(Laplassian_Piramid_Convolver::lattice_index(c.y, k, c.step, 20));
        EXPECT_EQ(rows, c.rows) << "row " << c.y << " step " << c.step;
    }
}

TEST(PyramidConvolver, ResidualAgainstNumpy)
{
    const _plane p = make_plane(9, 7, [](int x, int y) { return static_cast<float>((x * x + 3 * y) % 9) / 8.0f; });
    const _plane expected = make_plane(9, 7, [](int x, int y) { return nvt_test::k_pyramid_a2_9x7[y * 9 + x]; });
    Laplassian_Piramid_Convolver c(2, 2, 1);
    const _plane out = c.convolve(p, quiet());
    EXPECT_LT(max_difference(out, expected), 2e-6f);
    // The object keeps nothing between calls.
    EXPECT_EQ(max_difference(c.convolve(p, quiet()), out), 0.0f);
}

TEST(PyramidConvolver, ConstantThinAndEmptyRuns)
{
    const int sizes[][2] = { { 40, 30 }, { 1, 30 }, { 30, 1 }, { 1, 1 } };
    for (const auto& size : sizes) {
        const _plane p = constant_plane(size[0], size[1], 2.5f);
        Laplassian_Piramid_Convolver c(100, 2, 1);
        EXPECT_LT(max_difference(c.convolve(p, quiet()), 0.0f), 1e-6f) << size[0] << "x" << size[1];
    }
    // With no level to run the residual is the source minus the mean of the source alone: 0.
    const _plane ramp = make_plane(6, 5, [](int x, int y) { return static_cast<float>(x * y); });
    Laplassian_Piramid_Convolver none(0, 2, 1);
    EXPECT_EQ(max_difference(none.convolve(ramp, quiet()), 0.0f), 0.0f);
}

TEST(PyramidConvolver, ProgressAndCancellation)
{
    const _plane p = make_plane(30, 25, [](int x, int y) { return 0.1f * x - 0.05f * y; });
    nvt_test::progress_log log;
    Laplassian_Piramid_Convolver c(100, 2, 1);
    c.convolve(p, log);
    EXPECT_EQ(log.reports.load(), 7 * 25); // one step per row and level
    EXPECT_FLOAT_EQ(log.highest.load(), 1.0f);

    nvt_test::progress_log cancelling(0.4f);
    EXPECT_THROW(c.convolve(p, cancelling), qel::_nvterror_cancelled);
}

std::mutex g_trace_lock;
std::vector<std::string> g_trace;

void record_trace(const char* text)
{
    std::lock_guard<std::mutex> hold(g_trace_lock);
    g_trace.emplace_back(text);
}

TEST(PyramidConvolver, DebugTrace)
{
    const _plane p = constant_plane(8, 8, 1.0f);
    Laplassian_Piramid_Convolver c(2, 2, 1);
    // Without a sink nothing is traced.
    c.convolve(p, quiet());
    EXPECT_TRUE(g_trace.empty());

    EXPECT_EQ(qel::utils::set_debug_trace_sink(&record_trace), nullptr);
    c.convolve(p, quiet());
    EXPECT_EQ(qel::utils::set_debug_trace_sink(nullptr), &record_trace);
    const std::vector<std::string> expected = {
        "Convolve started\n",
        "Mask created\n",
        "Image copy created\n",
        "Radius 1 started\n m_sample_factor=1\n",
        "Radius 1 ended\n",
        "Radius 2 started\n m_sample_factor=2\n",
        "Radius 2 ended\n",
        "Final shift calc started\n",
        "Final shift calc ended\n",
        "Convolve ended\n",
    };
    EXPECT_EQ(g_trace, expected);

    // Texts are cut at the limit.
    g_trace.clear();
    qel::utils::set_debug_trace_sink(&record_trace);
    qel::utils::debug_trace("%s", std::string(3000, 'x').c_str());
    qel::utils::set_debug_trace_sink(nullptr);
    ASSERT_EQ(g_trace.size(), 1u);
    EXPECT_EQ(g_trace[0].size(), static_cast<std::size_t>(qel::utils::k_trace_text_limit));
}

} // namespace
