// What running a transformation by name costs beyond the transformation itself: "wb-locus", the last entry a
// lookup reaches, with parameters that make it an identity, through the transform driver (lookup by name,
// narrowing of the parameter set, the log line) beside a direct call of the same object's apply. The lookup
// should stay within microseconds: it describes every entry before the one it finds.

#include "image/internal_image.h"
#include "runtime/config_params.h"
#include "runtime/task_controller.h"
#include "startup/core.h"
#include "transform/catalog/color.h"
#include "transform/registration.h"
#include "transform/transform_driver.h"

#include <benchmark/benchmark.h>

namespace {

struct _library {
    _library() { qel::start_core(qel::transformation::register_transformations); }
    ~_library() { qel::stop_core(); }
};

const _library& library()
{
    static const _library lib;
    return lib;
}

// Source white equal to the target white: the entry returns before touching the image.
qel::_config_params identity(const std::string& prefix)
{
    qel::_config_params parameters;
    for (const char* key : { "srce", "dste" })
        parameters.set_float(prefix + key, 0.05f);
    for (const char* key : { "srcf", "dstf" })
        parameters.set_float(prefix + key, -0.02f);
    return parameters;
}

void NamedRun(benchmark::State& state)
{
    library();
    qel::image::_internal_image image(64, 64, -30.f);
    const qel::transformation::_transform_driver driver;
    const qel::_config_params parameters = identity("wb-locus.");
    for (auto _ : state)
        driver.run("wb-locus", image, parameters, qel::dummy_task_controller);
}

void DirectApply(benchmark::State& state)
{
    library();
    qel::image::_internal_image image(64, 64, -30.f);
    const qel::transformation::_wb_locus entry;
    const qel::_config_params parameters = identity("");
    for (auto _ : state)
        entry.apply(image, parameters, qel::dummy_task_controller);
}

// A lookup by name describes every entry before the one it finds: what each describe costs, by catalog position.
void DescribeEach(benchmark::State& state)
{
    library();
    const qel::transformation::_transform_driver driver;
    const auto& entry = *driver.subdrivers().at(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(entry.describe());
}

BENCHMARK(NamedRun)->Unit(benchmark::kMicrosecond);
BENCHMARK(DirectApply)->Unit(benchmark::kMicrosecond);
BENCHMARK(DescribeEach)->DenseRange(0, 42)->Unit(benchmark::kMicrosecond);

} // namespace
