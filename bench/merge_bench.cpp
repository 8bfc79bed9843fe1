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

#include "bench_images.h"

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

class bracket {
public:
    bracket()
    {
        qel::start_core();
        const auto scene = nvt_bench::load_image(nvt_bench::source_path("tests/data/hdr/real-studio.exr"));
        const auto enlarged = nvt_bench::enlarged(*scene, k_width, k_height);
        qel::image::_internal_image& big = *enlarged;

        // The EXIF block of a bracket frame of the test data, with its exposure time replaced below.
        big.get_meta().external_blocks()["EXIF"]
            = nvt_bench::load_image(nvt_bench::source_path("tests/data/hdr/synthetic-bracket/small_1.jpg"))
                  ->get_meta()
                  .external("EXIF");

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

            const fs::path file = folder_.path() / ("bracket_" + std::to_string(frame.ev + 2) + ".jpg");
            qel::_config_params params;
            params.set_wstring("file", file.wstring());
            params.set_wstring("jpeg.quality", L"90");
            qel::io::write_output_file(big, params, qel::dummy_task_controller);
            files_.push_back(file.wstring());
        }
    }

    ~bracket() { qel::stop_core(); }

    const std::list<std::wstring>& files() const { return files_; }

private:
    nvt_bench::scratch_folder folder_ { "NVT_MERGE_BENCH_DIR", "merge-bench" };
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
