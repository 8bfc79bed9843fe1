// What the application adds to the HDR merge: the same bracket merged by the engine alone and
// through the merge task a photographer starts from the merge dialog (white balance, working
// image, noise level, the document's display bitmap). Repetitions are interleaved so the two
// share the machine's load; compare the medians.
//
// Run: build/release/bench/merge_flow_bench [--benchmark_repetitions=N]

#include "base/nvt_core_lib.h"
#include "display/historic_image.h"
#include "mergeflow/merge_tasks.h"

#include "hdri/merge.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <list>
#include <string>
#include <vector>

namespace {

std::string dataFile(const std::string& relative)
{
    return std::string(NVT_SOURCE_DIR) + "/tests/data/" + relative;
}

// Keeps the order of the names, so both benchmarks hand over the frames in the same sequence.
QStringList bracket(const std::string& folder, const std::vector<std::string>& names)
{
    QStringList files;
    for (const std::string& name : names)
        files << QString::fromStdString(dataFile(folder + "/" + name));
    return files;
}

QStringList jpegBracket()
{
    return bracket("hdr/synthetic-bracket", { "small_1.jpg", "small_2.jpg", "small_3.jpg" });
}

QStringList rawBracket()
{
    return bracket("raw/nikon-d5000-bracket", { "sample1.dng", "sample2.dng", "sample3.dng" });
}

void engineOnly(benchmark::State& state, const QStringList& files)
{
    std::list<std::wstring> paths;
    // The paths are converted before the loop, so only the merge is timed.
    for (const QString& file : files)
        paths.push_back(file.toStdWString());
    qel::hdri::_merge_options options;
    // Alignment is off, and raw files take the camera's white balance, as mergeTask asks for
    // WB_AS_SHOT.
    options.disable_align().set_raw_camwb(true);
    for (auto _ : state) {
        auto merged = qel::hdri::merge(paths, {}, options, qel::dummy_task_controller);
        benchmark::DoNotOptimize(merged.get());
    }
}

void mergeTask(benchmark::State& state, const QStringList& files)
{
    MergeHDROperation request;
    request.setFiles(files);
    request.setWbType(WB_AS_SHOT);
    request.updateOperation();
    for (auto _ : state) {
        // A fresh task per iteration, so no result carries over; its construction and destruction
        // are part of the measured time.
        mergeHDRTask task;
        task.setOperation(request);
        task.reset();
        task.run();
        // A merge must yield exactly one result. SkipWithError marks the run as failed but does
        // not leave the loop, hence the break.
        if (task.hasError() || task.results().size() != 1) {
            state.SkipWithError(task.getErrorMessage().toUtf8().constData());
            break;
        }
    }
}

// The file list is evaluated inside each benchmark call, ahead of its timing loop. The fixed
// iteration count gives both sides of a pair equal work.
BENCHMARK_CAPTURE(engineOnly, jpeg_768x512, jpegBracket())->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(mergeTask, jpeg_768x512, jpegBracket())->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(engineOnly, dng_4310x2868, rawBracket())->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(mergeTask, dng_4310x2868, rawBracket())->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    // Must be set before QApplication is constructed, which picks the platform plugin; offscreen
    // needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    NVTCoreLib::instance();
    std::vector<char*> args(argv, argv + argc);
    // Named strings, because args holds pointers into them that must stay valid through
    // Initialize.
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string repetitions = "--benchmark_repetitions=5";
    // Both defaults go right after the program name, ahead of the user's flags. Flags are parsed
    // in order and the last one wins, so --benchmark_repetitions=9 on the command line overrides
    // the 5.
    args.insert(args.begin() + 1, repetitions.data());
    args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs while the application object still exists, as that is destroyed only on leaving main.
    NVTCoreLib::destroyInstance();
    return 0;
}
