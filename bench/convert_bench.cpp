// The colour-space converter on a 24-megapixel photograph size (6000 × 4000): an 8-bit
// Adobe RGB bitmap (an ICC profile) into the working image, back into an 8-bit Adobe RGB
// bitmap, and both, on all threads. Into the working image includes what opening a file
// does after the conversion: the noise floor from the 1st percentile of b.
//
// For comparison, Little CMS 2 converts the same pixels with the same profile to its
// connection space in float (TYPE_RGB_8 → TYPE_XYZ_FLT) and back (TYPE_XYZ_FLT → TYPE_RGB_8),
// once in one cmsDoTransform call and once split by rows over all threads. Rates are in
// megapixels per second ("MP/s").

#include "cmss/converter.h"
#include "color/colorspace.h"
#include "color/conv_map.h"
#include "color/locus.h"
#include "image/bitmap_image.h"
#include "image/internal_image.h"
#include "runtime/logger.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/task_controller.h"
#include "runtime/threads.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>
#include <lcms2.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const int k_width = nvt_bench::pick(6000, 96);
const int k_height = nvt_bench::pick(4000, 64);
const int k_pixels = k_width * k_height;

std::string read_profile()
{
    const std::filesystem::path path = nvt_bench::source_path("tests/data/icc/colord-AdobeRGB1998.icc");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::unique_ptr<qel::image::_bitmap_image_uint8> make_bitmap(const std::string& profile)
{
    return std::make_unique<qel::image::_bitmap_image_uint8>(std::make_unique<qel::image::_bitmap_image_meta>(
        k_width, k_height, qel::color::_colorspace_ICC::create(profile)));
}

struct _scene {
    std::string profile;
    std::unique_ptr<qel::image::_bitmap_image_uint8> source;
    std::unique_ptr<qel::image::_bitmap_image_uint8> back;
    std::unique_ptr<qel::image::_internal_image> working;
    std::vector<float> xyz;
    cmsHTRANSFORM to_xyz = nullptr;
    cmsHTRANSFORM from_xyz = nullptr;

    _scene()
        : profile(read_profile())
    {
        qel::utils::enable_sse();
        qel::threads::init_thread_count();
        qel::utils::locus::initialize();
        qel::color::initialize_conversions();
        qel::image::create_qoz_colorspace();

        // A photograph-like mix: smooth gradients with noise on top, so that neighbouring
        // pixels differ as they do in real images.
        source = make_bitmap(profile);
        back = make_bitmap(profile);
        std::mt19937 random(1);
        std::uniform_int_distribution<int> noise(-12, 12);
        unsigned char* p = source->data();
        for (int y = 0; y < k_height; ++y)
            for (int x = 0; x < k_width; ++x, p += 3) {
                const int r = x * 255 / k_width + noise(random);
                const int g = y * 255 / k_height + noise(random);
                const int b = ((x + y) / 40) % 256 + noise(random);
                p[0] = static_cast<unsigned char>(std::clamp(r, 0, 255));
                p[1] = static_cast<unsigned char>(std::clamp(g, 0, 255));
                p[2] = static_cast<unsigned char>(std::clamp(b, 0, 255));
            }
        working = qel::image::create_internal_image(*source);
        qel::cmss::convert(*source, *working, qel::dummy_task_controller, {});

        xyz.resize(std::size_t(k_pixels) * 3);
        cmsHPROFILE adobe = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
        cmsHPROFILE pcs = cmsCreateXYZProfile();
        to_xyz = cmsCreateTransform(adobe, TYPE_RGB_8, pcs, TYPE_XYZ_FLT, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
        from_xyz = cmsCreateTransform(pcs, TYPE_XYZ_FLT, adobe, TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
        cmsCloseProfile(adobe);
        cmsCloseProfile(pcs);
        if (!to_xyz || !from_xyz)
            throw std::runtime_error("cannot make the comparison transforms");
        cmsDoTransform(to_xyz, source->data(), xyz.data(), k_pixels);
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

// Every opened file starts with an unmeasured noise floor; so does every round here.
void reset_noise_floor(qel::image::_internal_image& working)
{
    working.get_meta().set(qel::image::_internal_image_meta::bnoise_tag_name(), qel::image::make_float_tag(-30.0f));
}

void BM_to_working(benchmark::State& state)
{
    _scene& s = scene();
    for (auto _ : state) {
        reset_noise_floor(*s.working);
        qel::cmss::convert(*s.source, *s.working, qel::dummy_task_controller, {});
        benchmark::DoNotOptimize(s.working->chnb().data());
    }
    report(state);
}

void BM_from_working(benchmark::State& state)
{
    _scene& s = scene();
    for (auto _ : state) {
        qel::cmss::convert(*s.working, *s.back, qel::dummy_task_controller, {});
        benchmark::DoNotOptimize(s.back->data());
    }
    report(state);
}

void BM_round_trip(benchmark::State& state)
{
    _scene& s = scene();
    for (auto _ : state) {
        reset_noise_floor(*s.working);
        qel::cmss::convert(*s.source, *s.working, qel::dummy_task_controller, {});
        qel::cmss::convert(*s.working, *s.back, qel::dummy_task_controller, {});
        benchmark::DoNotOptimize(s.back->data());
    }
    report(state);
}

// Rows [first, end) of the image through one transform.
void lcms_rows(cmsHTRANSFORM transform, const void* in, std::size_t in_row_bytes, void* out, std::size_t out_row_bytes,
    int first, int end)
{
    cmsDoTransform(transform, static_cast<const char*>(in) + first * in_row_bytes,
        static_cast<char*>(out) + first * out_row_bytes, static_cast<cmsUInt32Number>((end - first) * k_width));
}

// range(0): 1 for one cmsDoTransform call over the whole image, 0 for row blocks on all threads.
template <bool Forward, bool Back> void BM_lcms2(benchmark::State& state)
{
    _scene& s = scene();
    const bool single = state.range(0) == 1;
    const std::size_t rgb_row = std::size_t(k_width) * 3;
    const std::size_t xyz_row = std::size_t(k_width) * 3 * sizeof(float);
    const auto run = [&](cmsHTRANSFORM t, const void* in, std::size_t in_row, void* out, std::size_t out_row) {
        if (single) {
            lcms_rows(t, in, in_row, out, out_row, 0, k_height);
            return;
        }
        tbb::parallel_for(tbb::blocked_range<int>(0, k_height, 8), [&](const tbb::blocked_range<int>& rows) {
            lcms_rows(t, in, in_row, out, out_row, rows.begin(), rows.end());
        });
    };
    for (auto _ : state) {
        if (Forward)
            run(s.to_xyz, s.source->data(), rgb_row, s.xyz.data(), xyz_row);
        if (Back)
            run(s.from_xyz, s.xyz.data(), xyz_row, s.back->data(), rgb_row);
        benchmark::DoNotOptimize(s.back->data());
        benchmark::DoNotOptimize(s.xyz.data());
    }
    report(state);
}

} // namespace

BENCHMARK(BM_to_working)->Name("converter_AdobeRGB8_to_working")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_from_working)->Name("converter_working_to_AdobeRGB8")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_round_trip)->Name("converter_round_trip")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lcms2<true, false>)
    ->Name("lcms2_AdobeRGB8_to_XYZfloat")
    ->ArgName("one_call")
    ->Arg(1)
    ->Arg(0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lcms2<false, true>)
    ->Name("lcms2_XYZfloat_to_AdobeRGB8")
    ->ArgName("one_call")
    ->Arg(1)
    ->Arg(0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lcms2<true, true>)
    ->Name("lcms2_round_trip")
    ->ArgName("one_call")
    ->Arg(1)
    ->Arg(0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
