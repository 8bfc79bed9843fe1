// The display conversion on a screen-size working image (1920 × 1080, about 2 megapixels):
// the working image into a new display bitmap through a monitor profile, as every document,
// tile and navigator picture is made. The interactive budget of 30 ms per redraw leaves the
// conversion 8 ms on 8 cores.
//
// For comparison, Little CMS 2 converts the same number of pixels from float XYZ (its
// connection space) to 8-bit RGB of the same monitor profile, split by rows over all threads:
// the least a colour-managed viewer does from float data to the screen. Compare the two as a
// ratio measured in the same run.
//
// Run: build/release/bench/display_convert_bench --benchmark_repetitions=5

// TBB before Qt: Qt's "emit" keyword would break TBB's headers.
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "base/nvt_core_lib.h"
#include "display/bitmap_image_rgb32.h"
#include "display/image_converter.h"

#include "cmss/converter.h"
#include "color/colorspace.h"
#include "image/internal_image.h"
#include "runtime/task_controller.h"

#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <sys/resource.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int k_width = 1920;
constexpr int k_height = 1080;
constexpr int k_pixels = k_width * k_height;

std::string read_profile(const char* name)
{
    const std::string path = std::string(NVT_SOURCE_DIR) + "/tests/data/icc/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

struct _profile_scene {
    std::string profile;
    DisplayTransform transform;
    cmsHTRANSFORM from_xyz = nullptr;
    std::vector<unsigned char> rgb;

    explicit _profile_scene(const char* name)
        : profile(read_profile(name))
        , rgb(std::size_t(k_pixels) * 3)
    {
        const auto qoz = qel::color::_colorspace_qoz::create();
        const auto monitor = qel::color::_colorspace_ICC::create(profile);
        qel::_config_params params;
        params.set_wstring(qel::cmss::k_param_intent, L"perceptual");
        transform.converter = std::make_shared<const qel::cmss::_converter>(*qoz, *monitor, params);
        transform.range = { -3.4e38f, -3.4e38f };
        cmsHPROFILE screen = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
        cmsHPROFILE pcs = cmsCreateXYZProfile();
        from_xyz = cmsCreateTransform(pcs, TYPE_XYZ_FLT, screen, TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
        cmsCloseProfile(screen);
        cmsCloseProfile(pcs);
        if (!from_xyz)
            throw std::runtime_error("cannot make the comparison transform");
    }
};

struct _scene {
    std::unique_ptr<qel::image::_internal_image> working;
    std::vector<float> xyz;
    std::unique_ptr<_profile_scene> t61;
    std::unique_ptr<_profile_scene> srgb;

    _scene()
    {
        startCoreLibrary();
        // A photograph-like mix: smooth brightness and chroma gradients with noise on top.
        working = std::make_unique<qel::image::_internal_image>(k_width, k_height, 0.01f);
        xyz.resize(std::size_t(k_pixels) * 3);
        std::mt19937 random(1);
        std::normal_distribution<float> noise(0.f, 0.02f);
        for (int y = 0; y < k_height; ++y)
            for (int x = 0; x < k_width; ++x) {
                const std::size_t i = std::size_t(y) * k_width + x;
                const float b = -7.f + 7.5f * x / k_width + noise(random);
                working->chnb().data()[i] = b;
                working->chne().data()[i] = 0.25f * std::sin(6.f * y / k_height) + noise(random);
                working->chnf().data()[i] = 0.25f * std::cos(5.f * x / k_width) + noise(random);
                const float l = std::exp(b);
                xyz[3 * i] = 0.9642f * l;
                xyz[3 * i + 1] = l;
                xyz[3 * i + 2] = 0.8249f * l * (1.f + 0.3f * std::sin(6.f * y / k_height));
            }
        t61 = std::make_unique<_profile_scene>("colord-ibm-t61.icc");
        srgb = std::make_unique<_profile_scene>("colord-sRGB.icc");
    }
};

_scene& scene()
{
    static _scene s;
    return s;
}

_profile_scene& profile_of(_scene& s, benchmark::State& state)
{
    return state.range(0) == 0 ? *s.t61 : *s.srgb;
}

// CPU time of every thread of the process, in milliseconds.
double process_cpu_ms()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// The work of one conversion summed over all threads: on a shared machine the real time says
// little, while this divided by the core count is what an idle machine would take.
void report_cpu(benchmark::State& state, double cpu_ms)
{
    state.counters["all_threads_cpu_ms"] = cpu_ms / static_cast<double>(state.iterations());
}

void report(benchmark::State& state)
{
    state.counters["MP/s"]
        = benchmark::Counter(static_cast<double>(state.iterations()) * k_pixels / 1e6, benchmark::Counter::kIsRate);
}

// range(0): 0 the measured laptop display profile, 1 sRGB.
void BM_display_bitmap(benchmark::State& state)
{
    _scene& s = scene();
    _profile_scene& p = profile_of(s, state);
    const double start = process_cpu_ms();
    for (auto _ : state) {
        auto bitmap = BitmapImageRgb32::fromImage(
            *s.working, p.transform, BitmapImageRgb32::k_order_rgb, qel::dummy_task_controller);
        benchmark::DoNotOptimize(BitmapImageRgb32::getData(bitmap.get()));
    }
    report_cpu(state, process_cpu_ms() - start);
    report(state);
}

void BM_lcms2_xyz_to_screen(benchmark::State& state)
{
    _scene& s = scene();
    _profile_scene& p = profile_of(s, state);
    const double start = process_cpu_ms();
    for (auto _ : state) {
        tbb::parallel_for(tbb::blocked_range<int>(0, k_height, 8), [&](const tbb::blocked_range<int>& rows) {
            cmsDoTransform(p.from_xyz, s.xyz.data() + std::size_t(rows.begin()) * k_width * 3,
                p.rgb.data() + std::size_t(rows.begin()) * k_width * 3,
                static_cast<cmsUInt32Number>((rows.end() - rows.begin()) * k_width));
        });
        benchmark::DoNotOptimize(p.rgb.data());
    }
    report_cpu(state, process_cpu_ms() - start);
    report(state);
}

} // namespace

BENCHMARK(BM_display_bitmap)->Name("display_bitmap_2MP")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lcms2_xyz_to_screen)
    ->Name("lcms2_XYZfloat_to_screen8_2MP")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
