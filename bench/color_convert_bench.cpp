// Whole-image conversions of the colour engine over a 24-megapixel image (6000 × 4000):
// qoz planes to XYZ and DEF and back, through the converter and its block runners, once
// with one runner thread and once with one per processor. For comparison, Little CMS 2
// converts the same pixels from sRGB to XYZ in float (TYPE_RGB_FLT → TYPE_XYZ_FLT), on one
// thread and split by rows over all threads. Rates are in megapixels per second ("MP/s").

#include "color/block_runner.h"
#include "color/ccs_converter.h"
#include "color/engine.h"
#include "color/locus.h"
#include "compute/cl_device_selection.h"
#include "runtime/calibration.h"
#include "runtime/task_controller.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>
#include <lcms2.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using namespace qel::color;

const int k_width = nvt_bench::pick(6000, 96);
const int k_height = nvt_bench::pick(4000, 64);
const int k_pixels = k_width * k_height;

/// Runner slots for the benchmark: `slots` native-CPU runners (0: one per processor).
class _bench_devices final : public _block_devices_itf {
public:
    int slots = 0;
    _device_list devices_for(const std::string&) override
    {
        return slots > 0 ? _device_list(static_cast<std::size_t>(slots), nullptr) : _device_list {};
    }
    _device_list native_cpus(int n) override { return qel::utils::cl::native_cpus(slots > 0 ? std::min(n, slots) : n); }
    void run_on_device(_block_job&, _device_id, int) override { }
};

struct _planes {
    std::vector<float> p0, p1, p2;
    _planes()
        : p0(k_pixels)
        , p1(k_pixels)
        , p2(k_pixels)
    {
    }
};

/// The image: sRGB pixels (interleaved), their XYZ from Little CMS, and the qoz and DEF planes
/// of the same pixels from the engine.
struct _scene {
    std::vector<float> rgb;
    _planes xyz, qoz, def, out;
    std::vector<float> xyz_items;
    cmsHTRANSFORM srgb_to_xyz = nullptr;
    _bench_devices devices;

    _scene()
        : rgb(std::size_t(k_pixels) * 3)
        , xyz_items(std::size_t(k_pixels) * 3)
    {
        qel::create_library_globals();
        qel::utils::locus::initialize();
        initialize();
        exchange_block_devices_for_testing(&devices);

        std::uint32_t state = 12345u;
        for (float& v : rgb) {
            state = state * 1664525u + 1013904223u;
            v = static_cast<float>(state >> 8) / 16777216.f;
        }
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        cmsHPROFILE xyz_profile = cmsCreateXYZProfile();
        srgb_to_xyz = cmsCreateTransform(
            srgb, TYPE_RGB_FLT, xyz_profile, TYPE_XYZ_FLT, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
        cmsCloseProfile(srgb);
        cmsCloseProfile(xyz_profile);
        cmsDoTransform(srgb_to_xyz, rgb.data(), xyz_items.data(), k_pixels);
        for (int i = 0; i < k_pixels; ++i) {
            xyz.p0[std::size_t(i)] = xyz_items[std::size_t(i) * 3];
            xyz.p1[std::size_t(i)] = xyz_items[std::size_t(i) * 3 + 1];
            xyz.p2[std::size_t(i)] = xyz_items[std::size_t(i) * 3 + 2];
        }
        convert(ccs_XYZ, ccs_qoz, xyz, qoz);
        convert(ccs_XYZ, ccs_DEF, xyz, def);
    }

    void convert(int from, int to, const _planes& source, _planes& target) const
    {
        const _ccs_converter converter(from, to);
        converter.convert_planar(source.p0.data(), source.p1.data(), source.p2.data(), target.p0.data(),
            target.p1.data(), target.p2.data(), k_pixels, 1.f, qel::dummy_task_controller);
    }
};

_scene& scene()
{
    static _scene s;
    return s;
}

void report(benchmark::State& state)
{
    state.counters["MP/s"]
        = benchmark::Counter(static_cast<double>(state.iterations()) * k_pixels / 1e6, benchmark::Counter::kIsRate);
}

// Argument 0: one runner thread; 1: one per processor.
template <int From, int To> void BM_convert(benchmark::State& state)
{
    _scene& s = scene();
    s.devices.slots = state.range(0) == 0 ? 1 : 0;
    const _planes& source = From == ccs_qoz ? s.qoz : From == ccs_XYZ ? s.xyz : s.def;
    for (auto _ : state) {
        s.convert(From, To, source, s.out);
        benchmark::DoNotOptimize(s.out.p0.data());
    }
    report(state);
}

void BM_lcms2_sRGB_to_XYZ(benchmark::State& state)
{
    _scene& s = scene();
    const bool all = state.range(0) != 0;
    std::vector<float> out(std::size_t(k_pixels) * 3);
    for (auto _ : state) {
        if (!all) {
            cmsDoTransform(s.srgb_to_xyz, s.rgb.data(), out.data(), k_pixels);
        } else {
            oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<int>(0, k_height, 16),
                [&s, &out](const oneapi::tbb::blocked_range<int>& rows) {
                    const std::size_t first = std::size_t(rows.begin()) * k_width * 3;
                    cmsDoTransform(s.srgb_to_xyz, s.rgb.data() + first, out.data() + first,
                        static_cast<cmsUInt32Number>(rows.size() * k_width));
                });
        }
        benchmark::DoNotOptimize(out.data());
    }
    report(state);
}

BENCHMARK(BM_convert<ccs_qoz, ccs_XYZ>)
    ->Name("qoz_to_XYZ")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_convert<ccs_XYZ, ccs_qoz>)
    ->Name("XYZ_to_qoz")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_convert<ccs_qoz, ccs_DEF>)
    ->Name("qoz_to_DEF")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_convert<ccs_DEF, ccs_qoz>)
    ->Name("DEF_to_qoz")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lcms2_sRGB_to_XYZ)
    ->Name("lcms2_sRGB_to_XYZ")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
