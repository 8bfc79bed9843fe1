#pragma once
// What the noise-reduction benchmarks share: the 6000 × 4000 photograph as a working image, the choice of
// the path an engine takes (its CPU path, the native-CPU slots, PoCL's CPU device with the plain or the
// __local kernel) and the megapixels-per-second counter.

#include "color/conv_map.h"
#include "compute/cl_device_runtime.h"
#include "image/internal_image.h"
#include "io/factories.h"
#include "io/file_streams.h"
#include "io/front_end.h"
#include "runtime/calibration.h"
#include "runtime/common_driver.h"
#include "runtime/config_params.h"
#include "runtime/task_controller.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace nvt_bench {

enum class path { cpu, native, pocl_plain, pocl_local };

/// The photograph as a working image (NVT_BENCH_PHOTO replaces the project's own); null when it cannot be
/// read.
inline const qel::image::_internal_image* photo()
{
    static const std::unique_ptr<qel::image::_internal_image> image
        = []() -> std::unique_ptr<qel::image::_internal_image> {
        const char* chosen = std::getenv("NVT_BENCH_PHOTO");
        const std::filesystem::path file = chosen
            ? std::filesystem::path(chosen)
            : std::filesystem::path(NVT_SOURCE_DIR) / "tests/data/jpeg/exiv2-bug922a.jpg";
        qel::create_library_globals();
        qel::common_driver::create_subdriver_pool();
        qel::color::initialize_conversions();
        qel::image::create_qoz_colorspace();
        qel::io::register_drivers();
        qel::io::_basic_qelifstream in(file.wstring());
        if (!in.is_open())
            return nullptr;
        return qel::io::load_internal_image(qel::dummy_task_controller, {}, in);
    }();
    return image.get();
}

/// PoCL's CPU device, started once; null without one.
inline cl_device_id opencl_cpu_device()
{
    static const cl_device_id device = [] {
        setenv("NVT_OPENCL", "cpu", 1);
        qel::utils::cl::initialize();
        for (cl_device_id id : qel::utils::cl::table_devices()) {
            if (id)
                return id;
        }
        return static_cast<cl_device_id>(nullptr);
    }();
    return device;
}

/// Writes the settings that send the operation `key` down path p; false when p needs a device there is not.
inline bool choose(const std::string& key, path p)
{
    const cl_device_id device = opencl_cpu_device();
    qel::_config_params& settings = qel::calibration::get_settings();
    settings.set_bool(key + ".opencl.use", p != path::cpu);
    settings.set_bool(key + ".opencl.use_native_cpu", p == path::native);
    if (p == path::pocl_plain || p == path::pocl_local) {
        if (!device)
            return false;
        qel::utils::cl::override_local_memory_flag(device, p == path::pocl_local);
    }
    return true;
}

/// Megapixels of `image` per second over the state's iterations.
inline void rate(benchmark::State& state, const qel::image::_internal_image& image)
{
    state.counters["Mpix/s"]
        = benchmark::Counter(static_cast<double>(state.iterations()) * image.get_width() * image.get_height() / 1e6,
            benchmark::Counter::kIsRate);
}

} // namespace nvt_bench
