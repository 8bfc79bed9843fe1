// The OpenCL texts of the colour engine and its device bodies on PoCL: the shape of the
// generated kernels, every one of the 64 pairs on the device (local and "_nolocal"
// kernels, planes and interleaved items over two blocks) against the CPU path, the
// brightness kernels, programs that fail to build, and the device choice of the settings.
//
// Tolerances: the device computes in single precision with its own log, exp (native_exp),
// sqrt, atan2, sin and cos, so results differ from the host's in the last bits (below
// 5e-7 relative on PoCL). The polar chroma curve switches to the straight line c = r / R
// where the locus radius lies within 0.1% of the mean radius, a step of up to 0.1% of c,
// so a hue a few bits apart can land on the other side of it. Components are therefore
// compared with |device − cpu| <= 2e-4 × (1 + |cpu|); hues through the chroma vector
// (c cos h, c sin h), since the hue of a colour with almost no chroma is ill-conditioned
// and ±π are the same hue.

#include "color/block_runner.h"
#include "color/brightness.h"
#include "color/ccs_converter.h"
#include "color/cl_kernels.h"
#include "color/conv_map.h"
#include "color/device_bodies.h"
#include "color/engine.h"
#include "color/locus.h"
#include "compute/cl_device_runtime.h"
#include "compute/cl_device_settings.h"
#include "core/color/pocl_leak_rules.h"
#include "core/compute/cl_device_test_support.h"
#include "runtime/calibration.h"
#include "runtime/config_params.h"
#include "runtime/task_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace qel::color {
namespace {

const auto* const g_pinned = ::testing::AddGlobalTestEnvironment(new nvt_test::pinned_icd_loader);

constexpr float k_tolerance = 2e-4f;

// --- texts ------------------------------------------------------------------------------------

class kernel_texts : public ::testing::Test {
protected:
    void SetUp() override
    {
        create_library_globals();
        initialize();
    }
    void TearDown() override
    {
        finalize();
        free_library_globals();
    }
    static std::string after_prelude(int from, int to, bool local)
    {
        const _kernel_sources& s = kernel_sources(from, to);
        const std::string& text = local ? s.local : s.nolocal;
        const std::string& prelude = kernel_prelude(local);
        EXPECT_EQ(text.compare(0, prelude.size(), prelude), 0);
        return text.substr(prelude.size());
    }
};

TEST_F(kernel_texts, names)
{
    EXPECT_EQ(kernel_name(0, 4, true), "convert_0_4");
    EXPECT_EQ(kernel_name(0, 4, false), "convert_0_4_nolocal");
    EXPECT_EQ(kernel_name(7, 6, true), "convert_7_6");
}

TEST_F(kernel_texts, XYZ_to_qoz_begins_with_the_kernel_head_and_ends_with_the_third_store)
{
    const std::string params = "\t__global float *cs0,\t__global float *cs1,\t__global float *cs2,\tint count,"
                               "\tint blocksize,\tfloat B0,\t__global float *";
    const std::string local = after_prelude(0, 4, true);
    const std::string nolocal = after_prelude(0, 4, false);
    EXPECT_TRUE(local.starts_with("__kernel void convert_0_4 (" + params + "glocus){")) << local;
    EXPECT_TRUE(nolocal.starts_with("__kernel void convert_0_4_nolocal (" + params + "locus){")) << nolocal;
    EXPECT_TRUE(local.ends_with("\tcs2[ i ] = c2;}}"));
    EXPECT_TRUE(nolocal.ends_with("\tcs2[ i ] = c2;}}"));
    // The chain XYZ → DEF → Qoz → qoz, each statement text in braces after a tab.
    const std::string body = "\t{" + find_chain(0, 4).functors[0]->cl_code(true) + "}";
    EXPECT_NE(local.find(body), std::string::npos);
    EXPECT_NE(local.find("\t{c0 = _B2b( B0, c0 );}"), std::string::npos);
    EXPECT_NE(local.find("\tc2 = cs2[ i ];"), std::string::npos);
}

TEST_F(kernel_texts, local_array_only_where_the_chain_needs_the_locus)
{
    const std::string copy = "\t__local float locus[ 720 ];";
    EXPECT_NE(after_prelude(2, 3, true).find(copy), std::string::npos); // Qoz → Bch
    EXPECT_NE(after_prelude(2, 3, true).find("barrier( CLK_LOCAL_MEM_FENCE );"), std::string::npos);
    EXPECT_NE(after_prelude(2, 3, true).find("_locus_polar( locus, h )"), std::string::npos);
    EXPECT_EQ(after_prelude(2, 3, false).find(copy), std::string::npos);
    EXPECT_NE(after_prelude(2, 3, false).find("_locus_polar_nolocal( locus, h )"), std::string::npos);
    EXPECT_EQ(after_prelude(2, 4, true).find(copy), std::string::npos); // Qoz → qoz
}

TEST_F(kernel_texts, two_component_pairs_read_and_write_no_third_plane)
{
    const std::string text = after_prelude(6, 7, true); // ef → ch
    EXPECT_EQ(text.find("cs2[ i ]"), std::string::npos);
    EXPECT_NE(text.find("\tfloat c2;"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\tcs0[ i ] = c0;\tcs1[ i ] = c1;}}"));
}

TEST_F(kernel_texts, identity_pair_has_an_empty_body)
{
    EXPECT_EQ(after_prelude(1, 1, false),
        "__kernel void convert_1_1_nolocal (\t__global float *cs0,\t__global float *cs1,\t__global float *cs2,"
        "\tint count,\tint blocksize,\tfloat B0,\t__global float *locus){}");
}

TEST_F(kernel_texts, preludes_differ_only_in_the_locus_lookup)
{
    const std::string& local = kernel_prelude(true);
    const std::string& nolocal = kernel_prelude(false);
    const std::size_t lookup = local.find("float _locus_polar(");
    ASSERT_NE(lookup, std::string::npos);
    EXPECT_EQ(local.substr(0, lookup), nolocal.substr(0, lookup));
    EXPECT_NE(nolocal.find("float _locus_polar_nolocal( __global const float *locus"), std::string::npos);
    EXPECT_NE(local.find("#define LOCUS_AVERAGE 0.772878f"), std::string::npos);
    EXPECT_NE(local.find("__kernel void B2b( float B0, __global float *L )"), std::string::npos);
    EXPECT_NE(local.find("__kernel void b2B( float B0, __global float *L )"), std::string::npos);
}

// The device's constants must be the host's: the mean radius of the table is LOCUS_AVERAGE,
// and the lookup's scale is the table's.
TEST(kernel_constants, locus_average_and_scale_match_the_table)
{
    utils::locus::initialize();
    EXPECT_NEAR(utils::locus::average(), 0.772878f, 1e-6f);
    const std::string& prelude = kernel_prelude(false);
    const std::size_t at = prelude.find("#define LOCUS_SCALE ");
    ASSERT_NE(at, std::string::npos);
    const float scale = std::strtof(prelude.c_str() + at + 20, nullptr);
    EXPECT_EQ(scale, utils::locus::table()->scale());
    utils::locus::finalize();
}

// --- on PoCL ----------------------------------------------------------------------------------

/// The engine's device lists and bodies, with a count of what the device bodies left behind.
class _watched_devices final : public _block_devices_itf {
public:
    _device_list devices_for(const std::string& key) override { return utils::cl::devices_for(key, true); }
    _device_list native_cpus(int n) override { return utils::cl::native_cpus(n); }
    void run_on_device(_block_job& job, _device_id device, int position) override
    {
        ++bodies;
        run_on_opencl_device(job, device, position);
        given_back += static_cast<int>(job.queue().size());
    }
    std::atomic<int> bodies { 0 };
    std::atomic<int> given_back { 0 };
};

/// Items over two blocks: a whole one for the device and a short second one.
constexpr int k_items = k_block_length + 4099;

struct _colors {
    std::vector<float> p[3];
    explicit _colors(int n)
    {
        for (auto& plane : p)
            plane.assign(static_cast<std::size_t>(n), 0.f);
    }
};

/// Colours spread over the range each system's components take.
_colors make_input(int id, int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    const float pi = std::acos(-1.f);
    _colors c(n);
    for (int i = 0; i < n; ++i) {
        float a = u(rng), b = u(rng), d = u(rng);
        const float radius = 0.02f + 0.88f * b; // chroma of e, f
        const float angle = (2.f * d - 1.f) * pi;
        float v[3] = {};
        switch (id) {
        case ccs_XYZ:
            v[0] = 0.05f + 1.95f * a, v[1] = 0.05f + 1.95f * b, v[2] = 0.05f + 1.95f * d;
            break;
        case ccs_DEF:
            v[0] = 0.05f + 1.95f * a, v[1] = 2.f * b - 1.f, v[2] = 2.f * d - 1.f;
            break;
        case ccs_Qoz:
            v[0] = 0.01f + 2.f * a, v[1] = radius * std::cos(angle), v[2] = radius * std::sin(angle);
            break;
        case ccs_qoz:
            v[0] = -4.f + 5.f * a, v[1] = radius * std::cos(angle), v[2] = radius * std::sin(angle);
            break;
        case ccs_Bch:
            v[0] = 0.01f + 2.f * a, v[1] = b, v[2] = angle;
            break;
        case ccs_bch:
            v[0] = -4.f + 5.f * a, v[1] = b, v[2] = angle;
            break;
        case ccs_ef:
            v[0] = radius * std::cos(angle), v[1] = radius * std::sin(angle);
            break;
        case ccs_ch:
            v[0] = b, v[1] = angle;
            break;
        }
        for (int k = 0; k < 3; ++k)
            c.p[k][static_cast<std::size_t>(i)] = v[k];
    }
    return c;
}

/// Index of the hue component of a system, -1 when it has none.
int hue_at(int id)
{
    return id == ccs_Bch || id == ccs_bch ? 2 : id == ccs_ch ? 1 : -1;
}

/// The largest difference of two results in units of the tolerance (<= 1 passes).
float worst_error(int to, const _colors& device, const _colors& cpu, int n)
{
    const int k_out = ccs_components(to);
    const int h = hue_at(to);
    float worst = 0.f;
    const auto check = [&worst](float got, float want) {
        const float e = std::fabs(got - want) / (k_tolerance * (1.f + std::fabs(want)));
        if (!(e <= worst))
            worst = std::isnan(e) ? INFINITY : e;
    };
    for (int i = 0; i < n; ++i) {
        const auto at = [i](const _colors& c, int k) { return c.p[k][static_cast<std::size_t>(i)]; };
        for (int k = 0; k < k_out; ++k) {
            if (k != h)
                check(at(device, k), at(cpu, k));
        }
        if (h >= 0) {
            const float cd = at(device, h - 1), hd = at(device, h);
            const float cc = at(cpu, h - 1), hc = at(cpu, h);
            check(cd * std::cos(hd), cc * std::cos(hc));
            check(cd * std::sin(hd), cc * std::sin(hc));
        }
    }
    return worst;
}

class pocl_kernels : public nvt_test::device_runtime_test {
protected:
    static void SetUpTestSuite() { utils::locus::initialize(); }
    static void TearDownTestSuite() { utils::locus::finalize(); }

    void SetUp() override
    {
        start("cpu");
        pocl_ = opencl_device();
        initialize();
        previous_ = exchange_block_devices_for_testing(&watched_);
    }
    void TearDown() override
    {
        exchange_block_devices_for_testing(previous_);
        finalize();
        device_runtime_test::TearDown();
    }

    /// The operation runs on PoCL only (use_native_cpu false), or on the CPU alone.
    void choose(const std::string& op, bool device, bool local)
    {
        _config_params& settings = calibration::get_settings();
        settings.set_bool(op + ".opencl.use", device);
        settings.set_bool(op + ".opencl.use_native_cpu", false);
        if (pocl_)
            utils::cl::override_local_memory_flag(pocl_, local);
    }

    _colors convert_planes(int from, int to, const _colors& input, int n, bool device, bool local)
    {
        choose(operation_key(from, to), device, local);
        _colors out(n);
        const _ccs_converter converter(from, to);
        converter.convert_planar(input.p[0].data(), input.p[1].data(), input.p[2].data(), out.p[0].data(),
            out.p[1].data(), out.p[2].data(), n, 0.7f, dummy_task_controller);
        return out;
    }

    _colors convert_items(int from, int to, const _colors& input, int n, bool device, bool local)
    {
        choose(operation_key(from, to), device, local);
        // Items of four floats, converted in place.
        std::vector<float> items(static_cast<std::size_t>(n) * 4, -99.f);
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k)
                items[static_cast<std::size_t>(i) * 4 + static_cast<std::size_t>(k)]
                    = input.p[k][static_cast<std::size_t>(i)];
        const _color2color impl(from, to);
        impl.run_interleaved(items.data(), 16, n, 0.7f, dummy_task_controller);
        _colors out(n);
        for (int i = 0; i < n; ++i) {
            for (int k = 0; k < 3; ++k)
                out.p[k][static_cast<std::size_t>(i)]
                    = items[static_cast<std::size_t>(i) * 4 + static_cast<std::size_t>(k)];
            EXPECT_EQ(items[static_cast<std::size_t>(i) * 4 + 3], -99.f) << "item " << i << " padding written";
        }
        return out;
    }

    cl_device_id pocl_ = nullptr;
    _watched_devices watched_;
    _block_devices_itf* previous_ = nullptr;
};

/// One source system with one kernel variant against every target system.
class pocl_pairs : public pocl_kernels, public ::testing::WithParamInterface<std::tuple<int, bool>> { };

// Every pair with both kernel variants, on planes and on interleaved items: PoCL converts
// every block (none given back) and agrees with the CPU. One case per source system and
// variant, so the program builds of the 64 pairs spread over several test processes.
TEST_P(pocl_pairs, agree_with_the_cpu)
{
    ASSERT_NE(pocl_, nullptr) << "no OpenCL device";
    const auto [from, local] = GetParam();
    const _colors input = make_input(from, k_items, 17u + static_cast<unsigned>(from));
    float worst = 0.f;
    for (int to = 0; to < ccs_count; ++to) {
        SCOPED_TRACE("pair " + std::to_string(from) + " -> " + std::to_string(to));
        const _colors cpu = convert_planes(from, to, input, k_items, false, false);
        const _colors items_cpu = convert_items(from, to, input, k_items, false, false);
        const int bodies = watched_.bodies.load();
        const _colors planes = convert_planes(from, to, input, k_items, true, local);
        const _colors items = convert_items(from, to, input, k_items, true, local);
        // The converter copies the planes of an identity pair without running it; the
        // interleaved runner runs its empty kernel.
        EXPECT_EQ(watched_.bodies.load() - bodies, from != to ? 2 : 1);
        EXPECT_EQ(watched_.given_back.load(), 0);
        const float planes_error = worst_error(to, planes, cpu, k_items);
        const float items_error = worst_error(to, items, items_cpu, k_items);
        EXPECT_LE(planes_error, 1.f);
        EXPECT_LE(items_error, 1.f);
        worst = std::max({ worst, planes_error, items_error });
    }
    std::printf("largest difference from %d: %.3g of the tolerance\n", from, static_cast<double>(worst));
}

INSTANTIATE_TEST_SUITE_P(every_pair, pocl_pairs, ::testing::Combine(::testing::Range(0, ccs_count), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<int, bool>>& info) {
        return "from_" + std::to_string(std::get<0>(info.param)) + (std::get<1>(info.param) ? "_local" : "_nolocal");
    });

TEST_F(pocl_kernels, brightness_kernels_agree_with_the_cpu)
{
    ASSERT_NE(pocl_, nullptr) << "no OpenCL device";
    const int n = k_items;
    std::vector<float> linear(static_cast<std::size_t>(n)), log(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        linear[static_cast<std::size_t>(i)] = static_cast<float>(i) * 3.f / static_cast<float>(n);
        log[static_cast<std::size_t>(i)] = -25.f + static_cast<float>(i) * 120.f / static_cast<float>(n);
    }
    const _B2b to_log(0.5f);
    const _b2B to_linear(0.5f);
    std::vector<float> log_cpu(linear.size()), log_device(linear.size());
    std::vector<float> lin_cpu(log.size()), lin_device(log.size());
    choose("color.B2b", false, false);
    choose("color.b2B", false, false);
    to_log.convert(linear.data(), log_cpu.data(), n);
    to_linear.convert(log.data(), lin_cpu.data(), n);
    choose("color.B2b", true, false);
    choose("color.b2B", true, false);
    to_log.convert(linear.data(), log_device.data(), n);
    to_linear.convert(log.data(), lin_device.data(), n);
    EXPECT_EQ(watched_.bodies.load(), 2);
    EXPECT_EQ(watched_.given_back.load(), 0);
    for (int i = 0; i < n; ++i) {
        const auto at = static_cast<std::size_t>(i);
        ASSERT_NEAR(log_device[at], log_cpu[at], k_tolerance * (1.f + std::fabs(log_cpu[at]))) << i;
        ASSERT_NEAR(lin_device[at], lin_cpu[at], k_tolerance * (1.f + std::fabs(lin_cpu[at]))) << i;
        ASSERT_LE(lin_device[at], FLT_MAX) << i; // never infinite
    }
    // b from -25 to 95 with B0 = 0.5 passes the range where e^b alone overflows but
    // B0 × e^b is finite (88.72 to 89.42): the device keeps it finite as the CPU does.
    EXPECT_EQ(log_device[0], -20.f);
    EXPECT_EQ(lin_device[static_cast<std::size_t>(n - 1)], FLT_MAX);
}

// A program that does not build: the device gives its block back and the CPU converts
// everything; the result equals an all-CPU run exactly. Breaking only the __local program
// shows which one a device runs.
TEST_F(pocl_kernels, failing_build_falls_back_to_the_cpu)
{
    ASSERT_NE(pocl_, nullptr) << "no OpenCL device";
    const _colors input = make_input(ccs_XYZ, k_items, 5u);
    const _colors cpu = convert_planes(ccs_XYZ, ccs_bch, input, k_items, false, false);

    kernel_sources(ccs_XYZ, ccs_bch).local += "\nthis does not compile;";
    const _colors broken = convert_planes(ccs_XYZ, ccs_bch, input, k_items, true, true);
    // The build fails before the body takes a block: both blocks stay for the CPU.
    EXPECT_EQ(watched_.bodies.load(), 1);
    EXPECT_EQ(watched_.given_back.load(), 2);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(broken.p[k], cpu.p[k]) << "plane " << k;

    // Without local memory the device runs the "_nolocal" program, which builds.
    const _colors plain = convert_planes(ccs_XYZ, ccs_bch, input, k_items, true, false);
    EXPECT_EQ(watched_.bodies.load(), 2);
    EXPECT_EQ(watched_.given_back.load(), 2);
    EXPECT_LE(worst_error(ccs_bch, plain, cpu, k_items), 1.f);
}

// The settings decide: with the native CPU preferred (the default) PoCL, a CPU device, gets
// no block; with OpenCL off for the key nothing runs on a device.
TEST_F(pocl_kernels, settings_choose_the_device)
{
    ASSERT_NE(pocl_, nullptr) << "no OpenCL device";
    const _colors input = make_input(ccs_Qoz, k_items, 9u);
    const _ccs_converter converter(ccs_Qoz, ccs_XYZ);
    _colors out(k_items);
    converter.convert_planar(input.p[0].data(), input.p[1].data(), input.p[2].data(), out.p[0].data(), out.p[1].data(),
        out.p[2].data(), k_items, 1.f, dummy_task_controller);
    EXPECT_EQ(watched_.bodies.load(), 0);
    choose(operation_key(ccs_Qoz, ccs_XYZ), false, false);
    converter.convert_planar(input.p[0].data(), input.p[1].data(), input.p[2].data(), out.p[0].data(), out.p[1].data(),
        out.p[2].data(), k_items, 1.f, dummy_task_controller);
    EXPECT_EQ(watched_.bodies.load(), 0);
}

} // namespace
} // namespace qel::color
