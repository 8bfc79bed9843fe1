// The HDR merge end to end on a bracket of three 6000 x 4000 JPEGs (-2, 0, +2 EV).
//
// The bracket is made once, before the first run, from the real HDR photograph
// tests/data/hdr/real-studio.exr: enlarged to 6000 x 4000 (bilinear in the working image),
// scaled by 2^-2, 2^0 and 2^2, then written through the JPEG output driver, which applies
// the sRGB curve and clips; each file carries EXIF exposure data (1/160, 1/40, 1/10 s at
// f/8, ISO 100) so that the merge orders it by its metadata. The files go to a private
// temporary folder that is removed at exit; with NVT_MERGE_BENCH_DIR set they go to that
// folder instead and stay there (to time other tools on the same files). With
// NVT_MERGE_BENCH_TRACE set the steps of each merge are timed on stderr.

#include "hdri/merge.h"
#include "image/internal_image.h"
#include "io/factories.h"
#include "io/front_end.h"
#include "runtime/config_params.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/task_controller.h"
#include "startup/core.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const int k_width = nvt_bench::pick(6000, 96);
const int k_height = nvt_bench::pick(4000, 64);

// Bilinear enlargement of one plane to width x height.
void enlarge(const qel::_channel<float>& from, qel::_channel<float>& to)
{
    const int sw = from.width();
    const int sh = from.height();
    const float sx = static_cast<float>(sw - 1) / static_cast<float>(to.width() - 1);
    const float sy = static_cast<float>(sh - 1) / static_cast<float>(to.height() - 1);
    for (int y = 0; y < to.height(); ++y) {
        const float fy = static_cast<float>(y) * sy;
        const int y0 = std::min(static_cast<int>(fy), sh - 2);
        const float wy = fy - static_cast<float>(y0);
        const float* r0 = from.row(y0);
        const float* r1 = from.row(y0 + 1);
        float* out = to.row(y);
        for (int x = 0; x < to.width(); ++x) {
            const float fx = static_cast<float>(x) * sx;
            const int x0 = std::min(static_cast<int>(fx), sw - 2);
            const float wx = fx - static_cast<float>(x0);
            const float top = r0[x0] + (r0[x0 + 1] - r0[x0]) * wx;
            const float bottom = r1[x0] + (r1[x0 + 1] - r1[x0]) * wx;
            out[x] = top + (bottom - top) * wy;
        }
    }
}

class bracket {
public:
    bracket()
    {
        qel::start_core();

        if (const char* dir = std::getenv("NVT_MERGE_BENCH_DIR"); dir && *dir) {
            folder_ = dir;
            fs::create_directories(folder_);
        } else {
            std::string pattern = (fs::temp_directory_path() / "merge-bench-XXXXXX").string();
            if (!::mkdtemp(pattern.data()))
                throw std::runtime_error("can't create the bracket folder");
            folder_ = pattern;
            owned_ = true;
        }

        const fs::path source = fs::path(NVT_SOURCE_DIR) / "tests/data/hdr/real-studio.exr";
        std::ifstream in(source, std::ios::binary);
        if (!in)
            throw std::runtime_error("can't open " + source.string());
        const auto scene = qel::io::load_internal_image(qel::dummy_task_controller, {}, in);
        qel::image::_internal_image big(k_width, k_height, scene->get_bnoise());
        enlarge(scene->chnb(), big.chnb());
        enlarge(scene->chne(), big.chne());
        enlarge(scene->chnf(), big.chnf());

        // The EXIF block of a bracket frame of the test data, with its exposure time replaced below.
        {
            std::ifstream frame_in(
                fs::path(NVT_SOURCE_DIR) / "tests/data/hdr/synthetic-bracket/small_1.jpg", std::ios::binary);
            const auto frame = qel::io::load_internal_image(qel::dummy_task_controller, {}, frame_in);
            big.get_meta().external_blocks()["EXIF"] = frame->get_meta().external("EXIF");
        }

        // The plane b is the natural logarithm of brightness: a factor of 2^ev adds ev × ln 2.
        const struct {
            int ev;
            std::uint32_t time_denominator;
        } frames[] = { { -2, 160 }, { 0, 40 }, { 2, 10 } };
        float applied = 0.0f;
        for (const auto& frame : frames) {
            const float shift = static_cast<float>(frame.ev) * std::log(2.0f);
            float* b = big.chnb().data();
            for (int i = 0; i < big.chnb().size(); ++i)
                b[i] += shift - applied;
            applied = shift;

            qel::image::_meta_collection& exif = big.get_meta().external_blocks()["EXIF"];
            exif.set("ExposureTime", qel::image::make_rational_tag({ 1, frame.time_denominator }));

            const fs::path file = folder_ / ("bracket_" + std::to_string(frame.ev + 2) + ".jpg");
            qel::_config_params params;
            params.set_wstring("file", file.wstring());
            params.set_wstring("jpeg.quality", L"90");
            qel::io::write_output_file(big, params, qel::dummy_task_controller);
            files_.push_back(file.wstring());
        }
    }

    ~bracket()
    {
        if (owned_) {
            std::error_code ignored;
            fs::remove_all(folder_, ignored);
        }
        qel::stop_core();
    }

    const std::list<std::wstring>& files() const { return files_; }

private:
    fs::path folder_;
    bool owned_ = false;
    std::list<std::wstring> files_;
};

const bracket& shared_bracket()
{
    static const bracket made;
    return made;
}

// With NVT_MERGE_BENCH_TRACE set, every change of the status text goes to stderr with the
// time since the merge started, which splits the run into its steps.
class trace_controller : public qel::_task_controller {
public:
    trace_controller()
        : start_(std::chrono::steady_clock::now())
    {
    }
    void set_progress(float) override { }
    void set_text(const std::wstring& text) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (text == last_)
            return;
        last_ = text;
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
        std::fprintf(stderr, "%9.1f ms  %ls\n", ms, text.c_str());
    }

private:
    std::chrono::steady_clock::time_point start_;
    std::mutex lock_;
    std::wstring last_;
};

void BM_merge_three_6000x4000_jpegs(benchmark::State& state)
{
    const bracket& files = shared_bracket();
    qel::hdri::_merge_options options;
    options.m_align = state.range(0) != 0;
    const char* trace = std::getenv("NVT_MERGE_BENCH_TRACE");
    const bool tracing = trace && *trace;
    for (auto _ : state) {
        trace_controller tracer;
        qel::_task_controller& controller = tracing ? static_cast<qel::_task_controller&>(tracer)
                                                    : static_cast<qel::_task_controller&>(qel::dummy_task_controller);
        auto result = qel::hdri::merge(files.files(), {}, options, controller);
        benchmark::DoNotOptimize(result->data());
    }
    state.SetItemsProcessed(state.iterations() * 3LL * k_width * k_height);
}

BENCHMARK(BM_merge_three_6000x4000_jpegs)
    ->ArgName("align")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace
