// The device runtime on the installed runtime (PoCL's CPU device) and without one: the device table and its
// records, device locks, the kernel cache with its build counts, failed builds, and start-up and shut-down.

#include "compute/cl_device_runtime.h"
#include "compute/cl_device_selection.h"
#include "core/compute/cl_device_test_support.h"
#include "runtime/nvterror.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace clb = qel::utils::cl;
using clb::device_list;
using clb::object_kind;

namespace {

// The initializer runs before main, so the environment is registered before any test starts.
// GoogleTest owns the object and deletes it; the constant exists only to make the call happen at
// namespace scope.
const auto* const g_pinned = ::testing::AddGlobalTestEnvironment(new nvt_test::pinned_icd_loader);

// Two kernels in one text, because a single build is expected to cache both: the kernel counts
// further down rise by two per program.
const std::string k_scale_source = R"(
kernel void scale(global const float* in, global float* out, float factor)
{
    const size_t i = get_global_id(0);
    out[i] = in[i] * factor;
}
kernel void offset(global float* data, float amount)
{
    data[get_global_id(0)] += amount;
}
)";

// The undeclared identifier makes the compile step itself fail, so the error is a build failure
// and not a kernel lookup failure.
const std::string k_broken_source = "kernel void broken(global float* data) { data[0] = undefined_name; }\n";

// Builds only when the build options define QEL_TEST_FLAG.
const std::string k_flag_source = R"(
#ifndef QEL_TEST_FLAG
#error QEL_TEST_FLAG is not defined
#endif
kernel void flagged(global float* data) { data[0] = QEL_TEST_FLAG; }
)";

// Reads a text property straight from the OpenCL API, so that names made by the runtime are
// compared with an independent source.
std::string device_text(cl_device_id device, cl_device_info what)
{
    // The array is zeroed and the query is given one byte less than its size, so the last byte
    // stays zero and the text is terminated.
    char text[512] = {};
    EXPECT_EQ(clGetDeviceInfo(device, what, sizeof text - 1, text, nullptr), CL_SUCCESS);
    return text;
}

// Every count taken through builds() is a running total read from the log, so tests compare it
// with the sum of all builds so far and not with the builds since the last check.
class DeviceRuntime : public nvt_test::device_runtime_test {
protected:
    // Starts on PoCL with tracing on, so that builds can be counted from the log.
    cl_device_id start_traced()
    {
        start("all,trace");
        const cl_device_id device = opencl_device();
        // ASSERT_NE cannot be used in a function that returns a value, so this only records the
        // failure; callers must assert on the returned device again before they use it.
        EXPECT_NE(device, nullptr) << "no OpenCL device found";
        return device;
    }
    int builds() const { return count_lines("clBuildProgram ("); }
};

TEST_F(DeviceRuntime, TableOfTheInstalledRuntime)
{
    start("cpu");
    // The native CPU is represented by a null id and comes first in the table, before the OpenCL
    // devices. In a selected list it comes after the devices of its token instead.
    const device_list table = clb::table_devices();
    ASSERT_EQ(table.size(), 2u) << "expected the native CPU and PoCL's CPU device";
    EXPECT_EQ(table[0], nullptr);
    const cl_device_id pocl = table[1];
    EXPECT_TRUE(clb::is_initialized());
    EXPECT_TRUE(clb::is_available());

    EXPECT_EQ(clb::device_name(nullptr), "native CPU");
    EXPECT_EQ(clb::device_name(pocl), device_text(pocl, CL_DEVICE_VENDOR) + " " + device_text(pocl, CL_DEVICE_NAME));

    // One context, one queue and sixteen 1 MiB buffers per OpenCL device.
    EXPECT_EQ(clb::registry_total(object_kind::context), 1);
    EXPECT_EQ(clb::registry_total(object_kind::command_queue), 1);
    EXPECT_EQ(clb::registry_total(object_kind::mem_object), clb::k_device_buffers);
    // Each buffer holds 1024 * 1024 = 1048576 bytes. Kernels that use these slots have to fit
    // their data into that.
    for (int i = 0; i < clb::k_device_buffers; ++i)
        EXPECT_EQ(clb::device_buffer(pocl, i).getInfo<CL_MEM_SIZE>(), 1048576u) << i;
    EXPECT_EQ(clb::device_buffer(pocl, 15).getInfo<CL_MEM_FLAGS>() & CL_MEM_READ_WRITE,
        static_cast<cl_mem_flags>(CL_MEM_READ_WRITE));
    // With sixteen slots, 15 is the last valid index. A bad index on a known device is
    // std::out_of_range, whereas an unknown device gives the logic error.
    EXPECT_THROW(clb::device_buffer(pocl, 16), std::out_of_range);
    EXPECT_THROW(clb::device_buffer(pocl, -1), std::out_of_range);

    // The queue runs out of order exactly when the device offers it, and never profiles.
    cl_command_queue_properties offered = 0;
    ASSERT_EQ(clGetDeviceInfo(pocl, CL_DEVICE_QUEUE_PROPERTIES, sizeof offered, &offered, nullptr), CL_SUCCESS);
    // Equality covers both halves of the rule: if the device offers out-of-order execution and
    // profiling, the mask leaves the first bit alone, and a queue with profiling switched on would
    // differ.
    EXPECT_EQ(clb::device_queue(pocl).getInfo<CL_QUEUE_PROPERTIES>(), offered & CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE);
    EXPECT_EQ(clb::device_queue(pocl).getInfo<CL_QUEUE_DEVICE>()(), pocl);

    // The native CPU has a record with empty slots.
    EXPECT_EQ(clb::device_queue(nullptr)(), nullptr);
    // The slots of the native CPU can be read without an exception, but the wrappers hold null
    // handles, so callers must not enqueue anything on them.
    EXPECT_EQ(clb::device_buffer(nullptr, 0)(), nullptr);
    EXPECT_FALSE(clb::use_local_memory(nullptr));
}

TEST_F(DeviceRuntime, LocalMemoryFlag)
{
    struct Case {
        cl_device_local_mem_type type;
        const char* name;
        bool capable;
    };
    // A device qualifies only if its memory type is CL_LOCAL and its name does not start with an
    // excluded prefix. "ATI RV7" is itself excluded, while the shorter "ATI" does not contain the
    // whole prefix and passes.
    const Case cases[] = {
        { CL_LOCAL, "Tahiti", true },
        { CL_GLOBAL, "Tahiti", false },
        { CL_LOCAL, "ATI RV770", false },
        { CL_LOCAL, "ATI RV7", false },
        { CL_LOCAL, "ATI RV8", true },
        { CL_LOCAL, "Radeon HD 4850", false },
        { CL_LOCAL, "AMD Radeon HD 4850", true }, // only the beginning counts
        { CL_LOCAL, "Radeon HD 5870", true },
        { CL_LOCAL, "ATI", true },
    };
    for (const Case& c : cases)
        EXPECT_EQ(clb::local_memory_capable(c.type, c.name), c.capable) << c.name;

    // PoCL reports its local memory as global; tests can force the flag to reach the __local kernels.
    start("cpu");
    const cl_device_id pocl = opencl_device();
    ASSERT_NE(pocl, nullptr);
    EXPECT_FALSE(clb::use_local_memory(pocl));
    clb::override_local_memory_flag(pocl, true);
    EXPECT_TRUE(clb::use_local_memory(pocl));
    // The answer combines the flag of the device with a global switch. "nolocal" clears the
    // switch, so the forced flag no longer shows, and the later "cpu" leaves the switch as it is.
    EXPECT_TRUE(clb::select_devices("nolocal,cpu"));
    EXPECT_FALSE(clb::use_local_memory(pocl));
    EXPECT_TRUE(clb::select_devices("cpu"));
    EXPECT_FALSE(clb::use_local_memory(pocl)) << "nothing turns local memory on again";

    // A new start begins with the switch on again.
    clb::finalize();
    start("cpu");
    // The flag is forced first because PoCL's own report would give false in any case; only then
    // does a true answer show that the switch is back on.
    clb::override_local_memory_flag(opencl_device(), true);
    EXPECT_TRUE(clb::use_local_memory(opencl_device()));
}

TEST_F(DeviceRuntime, UnknownDeviceIds)
{
    start("cpu");
    // The handle is just a value for the table lookup. It points at no object, so the lookup has
    // to fail before anything passes it to OpenCL.
    const auto unknown = reinterpret_cast<cl_device_id>(std::uintptr_t { 0x10 });
    EXPECT_THROW(clb::device_name(unknown), qel::_nvterror_logic);
    EXPECT_THROW(clb::device_queue(unknown), qel::_nvterror_logic);
    EXPECT_THROW(clb::device_buffer(unknown, 0), qel::_nvterror_logic);
    EXPECT_THROW(clb::lock_device(unknown), qel::_nvterror_logic);
    EXPECT_THROW(clb::get_kernel(k_scale_source, "scale", unknown), qel::_nvterror_logic);
    // The null id is in the table, yet it has no OpenCL context to build in, so a kernel request
    // for it fails like one for an unknown device.
    EXPECT_THROW(clb::get_kernel(k_scale_source, "scale", nullptr), qel::_nvterror_logic);
}

TEST_F(DeviceRuntime, KernelRunThroughTheRecord)
{
    const cl_device_id pocl = start_traced();
    ASSERT_NE(pocl, nullptr);
    constexpr int k_count = 4096;
    std::vector<float> data(k_count), result(k_count, 0.0f);
    for (int i = 0; i < k_count; ++i)
        data[i] = 0.25f * static_cast<float>(i) - 100.0f;
    {
        // The queue, the buffers and the cached kernel are shared per device, so the lock covers
        // everything from setting arguments to the last command. Copying a cl::Kernel only adds a
        // reference to the same kernel object, so arguments set on the copy also reach the cached
        // one.
        auto hold = clb::lock_device(pocl);
        ::cl::CommandQueue& queue = clb::device_queue(pocl);
        ::cl::Kernel kernel = clb::get_kernel(k_scale_source, "scale", pocl);
        ::cl::Buffer& in = clb::device_buffer(pocl, 0);
        ::cl::Buffer& out = clb::device_buffer(pocl, 1);
        const std::size_t bytes = sizeof(float) * k_count;
        // The write does not block, so data must stay alive and unchanged until the queue has
        // finished with it.
        queue.enqueueWriteBuffer(in, CL_FALSE, 0, bytes, data.data());
        kernel.setArg(0, in);
        kernel.setArg(1, out);
        kernel.setArg(2, 1.5f);
        // The queue may run out of order. Without this barrier the kernel could read the input
        // before the write is done, and without the next one the read could overtake the kernel.
        queue.enqueueBarrier();
        queue.enqueueNDRangeKernel(kernel, ::cl::NullRange, ::cl::NDRange(k_count));
        queue.enqueueBarrier();
        queue.enqueueReadBuffer(out, CL_TRUE, 0, bytes, result.data());
        queue.finish();
    }
    // The tolerance has a relative and an absolute part. At i = 0 the input is -100 and about
    // 0.001 is allowed; at i = 400 the input is 0 and only the 1e-6 remains.
    for (int i = 0; i < k_count; ++i)
        ASSERT_NEAR(result[i], data[i] * 1.5f, 1e-5f * std::abs(data[i]) + 1e-6f) << i;
    EXPECT_EQ(builds(), 1);
}

TEST_F(DeviceRuntime, ProgramsAreBuiltOncePerTextAndDevice)
{
    const cl_device_id pocl = start_traced();
    ASSERT_NE(pocl, nullptr);

    ::cl::Kernel& scale = clb::get_kernel(k_scale_source, "scale", pocl);
    EXPECT_EQ(builds(), 1);
    // Both kernels of the program are cached, the program itself is released.
    EXPECT_EQ(clb::registry_total(object_kind::kernel), 2);
    EXPECT_EQ(clb::registry_total(object_kind::program), 0);

    // Equal addresses show that a hit returns the cached entry itself. The next request passes a
    // copy of the text, so the cache has to compare contents and not string addresses.
    EXPECT_EQ(&clb::get_kernel(k_scale_source, "scale", pocl), &scale);
    ::cl::Kernel& offset = clb::get_kernel(std::string(k_scale_source), "offset", pocl);
    EXPECT_EQ(offset.getInfo<CL_KERNEL_FUNCTION_NAME>(), "offset");
    EXPECT_EQ(builds(), 1);

    // One byte more is another program.
    clb::get_kernel(k_scale_source + " ", "scale", pocl);
    EXPECT_EQ(builds(), 2);
    // Two kernels from each of the two programs.
    EXPECT_EQ(clb::registry_total(object_kind::kernel), 4);

    // A kernel the program does not define: the logic error, and no new build.
    try {
        clb::get_kernel(k_scale_source, "missing", pocl);
        // Reached only if the call returns normally; without it a missing exception would pass
        // unnoticed.
        ADD_FAILURE() << "no exception";
    } catch (const qel::_nvterror_logic& error) {
        EXPECT_STREQ(error.what(), "Can't find kernel missing");
    }
    EXPECT_EQ(builds(), 2);

    // Concurrent first requests of a new text build it once.
    const std::string text = k_scale_source + "\n// concurrent\n";
    std::vector<std::thread> threads;
    // The workers only count failures and the main thread checks the total after joining them.
    std::atomic<int> failures { 0 };
    for (int t = 0; t < 4; ++t) {
        // The index is captured by value because the loop changes it while the threads run. The
        // other captures may be references, since the threads are joined before those objects go
        // away.
        threads.emplace_back([&, t] {
            try {
                ::cl::Kernel copy = clb::get_kernel(text, t % 2 ? "scale" : "offset", pocl);
                if (!copy())
                    ++failures;
            } catch (...) {
                // An exception that leaves a thread function ends the whole process, so it is
                // turned into a counted failure.
                ++failures;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    // The original text, the one with the extra space and the concurrent one make three builds,
    // although four threads asked for the last.
    EXPECT_EQ(builds(), 3);

    // Shut-down releases every cached kernel, nothing is left for the sweep.
    clb::set_tracing(false);
    clb::finalize();
    EXPECT_FALSE(clb::registry_exists(object_kind::kernel));
}

TEST_F(DeviceRuntime, FailedBuildIsLoggedAndTriedAgain)
{
    const cl_device_id pocl = start_traced();
    ASSERT_NE(pocl, nullptr);
    const std::string message = "Error compiling OpenCL program for device " + clb::device_name(pocl);

    // A failure must not be remembered: the second request has to build again and log again, which
    // takes both counts from 1 to 2.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        try {
            clb::get_kernel(k_broken_source, "broken", pocl);
            ADD_FAILURE() << "no exception";
        } catch (const ::cl::Error& error) {
            EXPECT_EQ(error.err(), CL_BUILD_PROGRAM_FAILURE);
        }
        EXPECT_EQ(builds(), attempt);
        EXPECT_EQ(count_lines(message), attempt);
    }
    const auto lines = log_lines();
    // The comparison is for the whole line, so a message followed by a build log would not match.
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), message) != lines.end()) << "without verbose, no build log";
    EXPECT_EQ(clb::registry_total(object_kind::program), 0) << "the failed program is released";

    // Verbose adds the build log to the message, and logs requests.
    ASSERT_TRUE(clb::select_devices("v,all"));
    EXPECT_THROW(clb::get_kernel(k_broken_source, "broken", pocl), ::cl::Error);
    // Only the third attempt ran with verbose on. The two earlier messages end without the colon,
    // so the count is 1 and not 3.
    EXPECT_EQ(count_lines(message + ": "), 1);
    EXPECT_EQ(count_lines("OpenCL kernel broken requested"), 1);

    // The lock is free again after the failures: another thread can build.
    std::thread other([&] { clb::get_kernel(k_scale_source, "scale", pocl); });
    // Had a failed build kept the lock, the other thread would wait for it and this join would
    // never return.
    other.join();
    EXPECT_EQ(count_lines("OpenCL build log for device " + clb::device_name(pocl) + ": "), 1);
}

TEST_F(DeviceRuntime, BuildOptionsFromTheEnvironment)
{
    {
        // The inner block ends this override before the second one for the same variable is made,
        // so the two never overlap.
        nvt_test::scoped_env flags("NVT_OPENCL_FLAGS", nullptr);
        const cl_device_id pocl = start_traced();
        ASSERT_NE(pocl, nullptr);
        EXPECT_THROW(clb::get_kernel(k_flag_source, "flagged", pocl), ::cl::Error);
        // The empty options text stands between the device-list pointer and the callback pointer.
        bool found = false;
        for (const std::string& line : log_lines())
            found = found || (line.starts_with("clBuildProgram (") && line.find("  ") != std::string::npos);
        EXPECT_TRUE(found);
    }
    // The variable changes while the runtime keeps running, so the options have to be read at the
    // time of the build and not at start-up.
    nvt_test::scoped_env flags("NVT_OPENCL_FLAGS", "-DQEL_TEST_FLAG=2.0f");
    const cl_device_id pocl = opencl_device();
    EXPECT_NO_THROW(clb::get_kernel(k_flag_source, "flagged", pocl));
    // One failed build without the flag and one successful build with it.
    EXPECT_EQ(builds(), 2);
    const auto lines = log_lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                  [](const std::string& line) {
                      return line.starts_with("clBuildProgram (")
                          && line.find(" -DQEL_TEST_FLAG=2.0f ") != std::string::npos;
                  }),
        1);
}

TEST_F(DeviceRuntime, DeviceLockIsHeldUntilTheHolderGoes)
{
    start("cpu");
    const cl_device_id pocl = opencl_device();
    ASSERT_NE(pocl, nullptr);
    auto hold = clb::lock_device(pocl);
    std::atomic<bool> entered { false };
    std::thread other([&] {
        auto second = clb::lock_device(pocl);
        entered = true;
    });
    // Gives the other thread time to reach the lock, so that the check below sees it waiting
    // there.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered.load());
    // Other devices are not blocked.
    clb::lock_device(nullptr).reset();
    // The lock must be released before the join, because the other thread cannot finish until it
    // gets the lock.
    hold.reset();
    other.join();
    EXPECT_TRUE(entered.load());
}

TEST_F(DeviceRuntime, ShutDownAndStartAgain)
{
    start("all");
    ASSERT_NE(opencl_device(), nullptr);
    // Puts a program's kernels into the cache, so that shut-down has more to release than the
    // context, queue and buffers.
    clb::get_kernel(k_scale_source, "scale", opencl_device());
    clb::finalize();
    EXPECT_FALSE(clb::is_initialized());
    EXPECT_FALSE(clb::is_available());
    EXPECT_TRUE(clb::table_devices().empty());
    EXPECT_TRUE(clb::devices().empty());
    EXPECT_FALSE(clb::library_loaded());
    for (int kind = 0; kind < clb::k_object_kinds; ++kind)
        EXPECT_FALSE(clb::registry_exists(static_cast<object_kind>(kind)));
    // After shut-down even the record of the native CPU is gone, so the null id is as unknown as
    // any other.
    EXPECT_THROW(clb::device_name(nullptr), qel::_nvterror_logic);
    clb::finalize(); // finds nothing

    // With no option string given, the default selection applies: it finds the OpenCL device and
    // then the native CPU.
    nvt_test::scoped_env opencl("NVT_OPENCL", nullptr);
    clb::initialize();
    EXPECT_EQ(clb::devices(), (device_list { opencl_device(), nullptr }));
    clb::initialize(); // everything exists already: nothing is made twice
    EXPECT_EQ(clb::registry_total(object_kind::context), 1);
    EXPECT_EQ(clb::table_devices().size(), 2u);
}

TEST_F(DeviceRuntime, WithoutARuntime)
{
    struct Case {
        const char* options;
        const char* runtime_file;
        device_list expected;
    };
    // An empty option string acts like an unset one and selects the native CPU. "gpu" finds
    // nothing, because the native CPU is added only by tokens that cover CPUs.
    const Case cases[] = {
        { "disabled", nullptr, {} },
        { "disable", nullptr, {} },
        { nullptr, NVT_CL_STUB_INCOMPLETE, { nullptr } },
        { "", NVT_CL_STUB_INCOMPLETE, { nullptr } },
        { "gpu", NVT_CL_STUB_INCOMPLETE, {} },
        { nullptr, "/nonexistent/libOpenCL.so.1", { nullptr } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options ? c.options : "(unset)");
        start(c.options, c.runtime_file);
        EXPECT_TRUE(clb::is_initialized());
        // The table keeps the native CPU in every case, even where the selection is empty;
        // availability follows the selection and not the table.
        EXPECT_EQ(clb::table_devices(), device_list { nullptr });
        EXPECT_EQ(clb::device_name(nullptr), "native CPU");
        EXPECT_EQ(clb::devices(), c.expected);
        EXPECT_EQ(clb::is_available(), !c.expected.empty());
        EXPECT_EQ(clb::registry_total(object_kind::context), 0);
        // Called by hand so that each case starts from a runtime that is shut down. GoogleTest
        // calls it once more after the test, so it has to cope with nothing being left.
        TearDown();
    }
}

} // namespace
