/*
 * Decides per operation which entries of the device list it runs on, and finds a fast choice by
 * timing. The choice lives in the calibration settings under keys that begin with the operation's
 * name and ".opencl.": devices_for reads them, set_devices and the calibration write them.
 * calibrate_opencl makes the same pass twice, first with a wrapper that counts runs, then with the
 * real function. The pass steers a run by writing keys before it, so the timings mean something
 * only if the function picks its devices through those keys.
 */
#include "compute/cl_device_settings.h"

#include "compute/cl_binding.h"
#include "compute/cl_device_runtime.h"
#include "platform/system.h"
#include "runtime/calibration.h"
#include "runtime/config_params.h"
#include "runtime/logger.h"
#include "runtime/mformat.h"
#include "runtime/stopwatch.h"
#include "runtime/task_controller.h"

#include <CL/opencl.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace qel::utils::cl {

namespace {

// Device positions beyond this cannot be addressed by a mask.
constexpr std::size_t k_max_positions = 32;

std::string use_key(const std::string& op)
{
    return op + ".opencl.use";
}

std::string native_key(const std::string& op)
{
    return op + ".opencl.use_native_cpu";
}

// The key holds the device's name, not its position, so a stored choice does not depend on the
// list order. For the null id it ends in ".opencl.native CPU.enable". device_name throws for an id
// outside the device table.
std::string enable_key(const std::string& op, cl_device_id device)
{
    return op + ".opencl." + device_name(device) + ".enable";
}

bool has_bit(std::uint64_t mask, std::size_t position)
{
    return position < 64 && ((mask >> position) & 1u) != 0;
}

cl_device_type device_type(cl_device_id device)
{
    cl_device_type type = 0;
    const cl_int code = clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof type, &type, nullptr);
    if (code != CL_SUCCESS)
        throw ::cl::Error(code, "clgetDeviceInfo");
    return type;
}

std::size_t positions(const device_list& list)
{
    return std::min(list.size(), k_max_positions);
}

// Writes clear bits as well as set ones: with three entries, mask 5 enables positions 0 and 2 and
// disables position 1.
void write_devices(const std::string& op, const device_list& list, std::uint64_t mask)
{
    _config_params& settings = calibration::get_settings();
    for (std::size_t i = 0; i < positions(list); ++i)
        settings.set_bool(enable_key(op, list[i]), has_bit(mask, i));
}

// The entries of the settings whose keys begin with prefix, to be put back as they were.
class _saved_keys {
public:
    explicit _saved_keys(std::string prefix)
        : prefix_(std::move(prefix))
    {
        for (const auto& [key, value] : calibration::get_settings()) {
            if (key.starts_with(prefix_))
                saved_.emplace_back(key, value);
        }
    }
    // Erases the keys with the prefix first, so that those added since construction disappear,
    // then puts back the saved entries with their old values.
    void restore() const
    {
        _config_params& settings = calibration::get_settings();
        for (auto it = settings.begin(); it != settings.end();)
            it = it->first.starts_with(prefix_) ? settings.erase(it) : std::next(it);
        settings.insert(saved_.begin(), saved_.end());
    }

private:
    std::string prefix_;
    std::vector<std::pair<std::string, std::wstring>> saved_;
};

// Runs the timed operation as numbered steps. Steps are numbered by the runs actually made; a run beyond the
// total (the dry pass cannot foresee every choice of the real one) reports as the last step.
class _step_runner {
public:
    // The total is raised to at least 1, so that next_step cannot yield -1 when no runs were
    // counted.
    _step_runner(_task_controller& controller, const _calibration_func_itf& function, int total)
        : controller_(controller)
        , function_(function)
        , total_(std::max(total, 1))
    {
    }

    void run(const wchar_t* text)
    {
        _task_controller_scaled step(controller_, next_step(), total_, text);
        function_.run(step);
    }

    /// Wall-clock milliseconds of one run, truncated.
    int timed_run(const wchar_t* text)
    {
        _task_controller_scaled step(controller_, next_step(), total_, text);
        int user_ms = 0;
        int elapsed_ms = 0;
        {
            _stopwatch watch(&user_ms, nullptr, &elapsed_ms);
            function_.run(step);
        }
        return elapsed_ms;
    }

private:
    // With a total of 3, successive calls give 0, 1, 2, 2 and so on.
    int next_step()
    {
        const int step = std::min(done_, total_ - 1);
        ++done_;
        return step;
    }

    _task_controller& controller_;
    const _calibration_func_itf& function_;
    int total_;
    int done_ = 0;
};

// Counts the runs of the dry pass.
class _counting_calibrator : public _calibration_func_itf {
public:
    explicit _counting_calibrator(const _calibration_func_itf& function)
        : function_(function)
    {
    }
    bool accepts_devices(int mode) const override { return function_.accepts_devices(mode); }
    void run(_task_controller&) const override { ++count_; }
    int count() const { return count_; }

private:
    const _calibration_func_itf& function_;
    mutable int count_ = 0;
};

} // namespace

_calibration_func_itf::~_calibration_func_itf() = default;

// An enable key that is not set counts as enabled. With native set, OpenCL devices of CPU type are
// left out and an enabled null entry becomes one null id per processor, placed last: on 8
// processors, one GPU and the null id give 9 entries. Without native, null entries add nothing.
device_list devices_for(const std::string& op, bool native_default)
{
    device_list result;
    if (!is_initialized())
        return result;
    const auto list = device_snapshot();
    const _config_params& settings = calibration::get_settings();
    if (!list || !settings.get_bool_or(use_key(op), true))
        return result;
    const bool native = settings.get_bool_or(native_key(op), native_default);

    bool native_enabled = false;
    for (cl_device_id device : *list) {
        if (!settings.get_bool_or(enable_key(op, device), true))
            continue;
        if (!device)
            native_enabled = true;
        else if (!native || device_type(device) != CL_DEVICE_TYPE_CPU)
            result.push_back(device);
    }
    if (native && native_enabled)
        result.insert(result.end(), static_cast<std::size_t>(nvt::platform::processor_count()), nullptr);
    return result;
}

void set_devices(const std::string& op, int mask)
{
    const auto list = device_snapshot();
    // The cast to 32 bits keeps a negative mask from being sign-extended: -1 sets bits 0 to 31 and
    // none above.
    if (list)
        write_devices(op, *list, static_cast<std::uint32_t>(mask));
}

void calibrate_opencl(_task_controller& controller, const std::string& op, const _calibration_func_itf& function)
{
    // The dry pass only counts the runs; its near-zero timings choose nothing worth keeping.
    const _saved_keys before(op + ".opencl.");
    _counting_calibrator counter(function);
    try {
        calibrate_opencl_pass(dummy_task_controller, op, counter, 1000000, false);
    } catch (...) {
        before.restore();
        throw;
    }
    // Restored before the real pass, so that it starts from the caller's settings and not from
    // what the dry pass wrote.
    before.restore();
    calibrate_opencl_pass(controller, op, function, counter.count(), true);
}

// Times the CPU alone, warms up the devices, settles native code against OpenCL on the CPU, then
// tries device choices and keeps the fastest. The returned result is also what ends up in the use
// key.
bool calibrate_opencl_pass(
    _task_controller& controller, const std::string& op, const _calibration_func_itf& function, int total, bool log)
{
    _config_params& settings = calibration::get_settings();
    const auto write_log = [log](const _mformat<char>& text) {
        if (log)
            logger::log(text.str());
    };

    // Holding the snapshot keeps the list alive and its positions fixed for the whole pass, even
    // if another thread selects devices meanwhile.
    const auto snapshot = device_snapshot();
    if (!is_available() || !snapshot) {
        settings.set_bool(use_key(op), false);
        return false;
    }
    const device_list& list = *snapshot;
    const std::size_t n = positions(list);

    // When nothing can be timed against the native CPU the enable keys are put back as they were.
    std::vector<std::pair<std::string, std::optional<std::wstring>>> enables_before;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string key = enable_key(op, list[i]);
        // An unset key is remembered as nullopt, so that it can be erased again rather than
        // written with a value.
        enables_before.emplace_back(key, settings.is_set(key) ? std::optional(settings.get(key)) : std::nullopt);
    }

    _step_runner steps(controller, function, total);

    // The CPU alone: a warm-up run, then the timed one.
    settings.set_bool(use_key(op), false);
    steps.run(L"checking CPU-only");
    const int native_time = steps.timed_run(L"checking CPU-only");
    write_log(_mformat<char>("native CPU time is {0} ms") % native_time);

    // One warm-up run per device: kernels are built on a device's first run.
    settings.set_bool(use_key(op), true);
    for (std::size_t i = 0; i < n; ++i) {
        write_devices(op, list, std::uint64_t(1) << i);
        steps.run(L"precomputing OpenCL");
    }

    std::uint64_t native_mask = 0;
    std::uint64_t cpu_mask = 0; // OpenCL devices of CPU type
    bool native_preferred = true;
    // When the function refuses mode 1, both masks stay 0 and the native key keeps its value, so
    // no candidate below is skipped.
    if (function.accepts_devices(1)) {
        for (std::size_t i = 0; i < n; ++i) {
            if (!list[i])
                native_mask |= std::uint64_t(1) << i;
            else if (device_type(list[i]) == CL_DEVICE_TYPE_CPU)
                cpu_mask |= std::uint64_t(1) << i;
        }
        if (cpu_mask != 0) {
            const wchar_t* text = L"Checking OpenCL/native vs OpenCL/CPU";
            write_devices(op, list, cpu_mask);
            settings.set_bool(native_key(op), false);
            const int cpu_time = steps.timed_run(text);
            // The enabled OpenCL CPU devices are skipped now, so this times the native CPU code.
            settings.set_bool(native_key(op), true);
            const int native_cpu_time = steps.timed_run(text);
            // A tie goes to the OpenCL CPU devices. Without such a device native_preferred stays
            // true.
            native_preferred = native_cpu_time < cpu_time;
            write_log(_mformat<char>("OpenCL/native vs OpenCL/CPU: {0}/{1} ms") % native_cpu_time % cpu_time);
        }
        settings.set_bool(native_key(op), native_preferred);
    }

    bool timed = false;
    int best_time = -1;
    if (function.accepts_devices(0)) {
        std::uint64_t best_mask = 0;
        // n is at most 32, so the 64-bit shift stays in range. With n = 3, end is 8 and j runs
        // from 1 to 7, covering every non-empty choice; one more device doubles the range.
        const std::uint64_t end = std::uint64_t(1) << n;
        for (std::uint64_t j = 1; j < end; ++j) {
            // With OpenCL CPU devices at positions 0 and 1 (cpu_mask 3), a GPU at 2 and native
            // code not preferred, masks 1, 2, 5 and 6 hold just one of the CPU devices and are
            // skipped; 3, 4 and 7 are timed.
            if (cpu_mask != 0) {
                if ((j & cpu_mask) != 0 && native_preferred)
                    continue;
                if ((j & native_mask) != 0 && !native_preferred)
                    continue;
                if ((j & cpu_mask) != 0 && (j & cpu_mask) != cpu_mask)
                    continue; // OpenCL CPU devices are timed only all together
            }
            write_devices(op, list, j);
            const int time = steps.timed_run(L"checking OpenCL combinations");
            // The strict comparison keeps the earlier candidate on a tie, here the lower mask.
            if (!timed || time < best_time) {
                timed = true;
                best_mask = j;
                best_time = time;
            }
            write_log(_mformat<char>("combination {0}: {1} ms") % j % time);
        }
        if (timed) {
            write_devices(op, list, best_mask);
            write_log(_mformat<char>("best combination is {0}: {1} ms") % best_mask % best_time);
        }
    } else {
        std::size_t best_position = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if ((has_bit(cpu_mask, i) && native_preferred) || (has_bit(native_mask, i) && !native_preferred))
                continue;
            write_devices(op, list, std::uint64_t(1) << i);
            const int time = steps.timed_run(L"checking OpenCL devices");
            if (!timed || time < best_time) {
                timed = true;
                best_position = i;
                best_time = time;
            }
            write_log(_mformat<char>("device {0}: {1} ms") % i % time);
        }
        if (timed) {
            write_devices(op, list, std::uint64_t(1) << best_position);
            write_log(_mformat<char>("best device is {0}: {1} ms") % best_position % best_time);
        }
    }

    // Nothing is timed when every candidate was skipped, for example when the list holds a single
    // OpenCL CPU device and native code won. The runs above have changed the enable keys by then.
    if (!timed) {
        for (const auto& [key, value] : enables_before) {
            if (value)
                settings.set_wstring(key, *value);
            else
                settings.erase(key);
        }
    }
    // timed has to be tested too, because best_time is still -1 when nothing was timed and would
    // pass the comparison. A tie keeps the CPU: 40 against 40 ms gives false.
    const bool result = timed && best_time < native_time;
    write_log(_mformat<char>("{0} opencl ({1}/{2} ms)") % (result ? "use" : "don't use") % best_time % native_time);
    settings.set_bool(use_key(op), result);
    return result;
}

} // namespace qel::utils::cl
