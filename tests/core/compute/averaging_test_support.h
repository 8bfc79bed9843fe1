#pragma once
// Helpers of the averaging tests: planes made from a formula or read from a PGM fixture, comparisons, and a
// device runtime on PoCL whose per-operation settings choose the path an engine runs on.

#include "compute/average.h"
#include "compute/cl_device_runtime.h"
#include "core/compute/cl_device_test_support.h"
#include "runtime/config_params.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace nvt_test {

using qel::image::_plane;

/// A w × h plane with sample (x, y) = value(x, y).
inline _plane make_plane(int w, int h, const std::function<float(int, int)>& value)
{
    _plane p(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.row(y)[x] = value(x, y);
    return p;
}

/// A plane of one value.
inline _plane constant_plane(int w, int h, float value)
{
    return make_plane(w, h, [value](int, int) { return value; });
}

/// A copy of a plane.
inline _plane copy_plane(const _plane& p)
{
    return make_plane(p.width(), p.height(), [&p](int x, int y) { return p.row(y)[x]; });
}

/// The brightness plane of a binary 8-bit PGM fixture, samples scaled to 0..1.
inline _plane read_pgm(const std::string& relative)
{
    std::istringstream in(read_file(data_file(relative)));
    std::string magic;
    int w = 0, h = 0, maximum = 0;
    in >> magic >> w >> h >> maximum;
    in.get();
    EXPECT_EQ(magic, "P5");
    EXPECT_EQ(maximum, 255);
    _plane p(w, h);
    for (int i = 0; i < w * h; ++i)
        p.data()[i] = static_cast<float>(static_cast<unsigned char>(in.get())) / 255.0f;
    EXPECT_TRUE(in.good()) << relative << " is shorter than its header says";
    return p;
}

/// The largest absolute difference between two planes of the same size (infinite for different sizes or NaN).
inline float max_difference(const _plane& a, const _plane& b)
{
    if (a.width() != b.width() || a.height() != b.height())
        return INFINITY;
    float worst = 0.0f;
    for (int i = 0; i < a.size(); ++i) {
        const float d = std::fabs(a.data()[i] - b.data()[i]);
        if (!(d <= worst))
            worst = std::isnan(d) ? INFINITY : d;
    }
    return worst;
}

/// The largest absolute difference between a plane and a value.
inline float max_difference(const _plane& a, float value)
{
    float worst = 0.0f;
    for (int i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::fabs(a.data()[i] - value));
    return worst;
}

/// Records the progress reports of an operation; cancels once the progress passes cancel_at.
class progress_log : public qel::_task_controller {
public:
    explicit progress_log(float cancel_at = 2.0f)
        : cancel_at_(cancel_at)
    {
    }
    void set_progress(float x) override
    {
        ++reports;
        float seen = highest.load();
        while (x > seen && !highest.compare_exchange_weak(seen, x)) { }
        if (x > cancel_at_)
            qel::throw_cancelled();
    }
    std::atomic<int> reports { 0 };
    std::atomic<float> highest { 0.0f };

private:
    float cancel_at_;
};

/// The paths an engine can take, chosen through the per-operation device settings.
enum class engine_path {
    cpu, // no device: the parallel loop over rows
    native, // native-CPU runners (one per processor)
    pocl_plain, // PoCL's CPU device with the plain kernels
    pocl_local, // PoCL's CPU device with the __local kernels (flag forced)
};

inline const char* path_name(engine_path path)
{
    switch (path) {
    case engine_path::cpu:
        return "cpu";
    case engine_path::native:
        return "native";
    case engine_path::pocl_plain:
        return "pocl_plain";
    case engine_path::pocl_local:
        return "pocl_local";
    }
    return "?";
}

/// A test with the device runtime started on PoCL ("cpu": PoCL's CPU device and the native CPU).
class averaging_device_test : public device_runtime_test {
protected:
    void SetUp() override
    {
        start("cpu");
        pocl_ = opencl_device();
    }

    /// Makes the operations under the keys run on the path. False (with a failure) when PoCL is missing.
    bool choose(engine_path path, std::initializer_list<const char*> keys)
    {
        qel::_config_params& settings = qel::calibration::get_settings();
        for (const char* key : keys) {
            const std::string op(key);
            settings.set_bool(op + ".opencl.use", path != engine_path::cpu);
            settings.set_bool(op + ".opencl.use_native_cpu", path == engine_path::native);
        }
        if (path == engine_path::pocl_plain || path == engine_path::pocl_local) {
            if (!pocl_) {
                ADD_FAILURE() << "no OpenCL device found";
                return false;
            }
            qel::utils::cl::override_local_memory_flag(pocl_, path == engine_path::pocl_local);
        }
        return true;
    }

    cl_device_id pocl_ = nullptr;
};

} // namespace nvt_test
