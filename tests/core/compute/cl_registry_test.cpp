// Counting, releasing and tracing in the core's OpenCL entry points, against a stand-in runtime that records
// which calls reach it.

#include "compute/cl_binding.h"
#include "compute/cl_registry.h"
#include "core/compute/cl_test_support.h"
#include "runtime/logger.h"
#include "support/test_support.h"

#include <CL/cl.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace cl = qel::utils::cl;
using cl::object_kind;

namespace {

// A loaded stand-in runtime and fresh registries; everything is swept and unloaded afterwards.
class ClRegistry : public ::testing::Test {
protected:
    // Order matters here: the binding is reset before the stub path is set, the path is set before
    // load_library runs, and the registries come last so that counting starts from empty. A failed
    // ASSERT skips the test body, but GoogleTest still calls TearDown.
    void SetUp() override
    {
        nvt_test::reset_binding();
        cl::set_runtime_file(NVT_CL_STUB_FULL);
        ASSERT_TRUE(cl::load_library());
        stub_ = std::make_unique<nvt_test::stub_controls>(NVT_CL_STUB_FULL);
        ASSERT_TRUE(stub_->attached());
        cl::create_registries();
    }
    void TearDown() override
    {
        nvt_test::reset_binding();
        stub_.reset();
    }

    // Goes from dependent objects to their owners, events first and contexts last, the same order
    // the PoCL sweep test uses. Each step also removes that kind's registry, so objects created
    // after a sweep are no longer counted.
    void sweep_all()
    {
        for (auto kind : { object_kind::event, object_kind::kernel, object_kind::program, object_kind::sampler,
                 object_kind::mem_object, object_kind::command_queue, object_kind::context })
            cl::release_leftovers(kind);
    }

    cl_context new_context()
    {
        // OpenCL status codes are zero or negative, so starting at 1 lets the check below prove
        // that the call really wrote its result.
        cl_int code = 1;
        cl_context context = clCreateContext(nullptr, 0, nullptr, nullptr, nullptr, &code);
        EXPECT_EQ(code, CL_SUCCESS);
        EXPECT_NE(context, nullptr);
        return context;
    }

    cl_mem new_buffer()
    {
        cl_int code = 1;
        cl_mem buffer = clCreateBuffer(nullptr, CL_MEM_READ_WRITE, 64, nullptr, &code);
        EXPECT_EQ(code, CL_SUCCESS);
        return buffer;
    }

    // Null unsets the variable for the life of the fixture. As a member initialiser it takes
    // effect before SetUp, so a value in the developer's environment is already gone when the
    // library is loaded.
    nvt_test::scoped_env no_switch_off_ { "NVT_OPENCL", nullptr };
    std::unique_ptr<nvt_test::stub_controls> stub_;
};

TEST_F(ClRegistry, ReleasesReachTheRuntimeOnlyWhileCounted)
{
    cl_context context = new_context();
    EXPECT_EQ(cl::registry_count(object_kind::context, context), 1);
    EXPECT_EQ(clReleaseContext(context), CL_SUCCESS);
    // The count is already zero, so this release is answered with success by the core itself and
    // the runtime sees one call, not two.
    EXPECT_EQ(clReleaseContext(context), CL_SUCCESS);
    EXPECT_EQ(stub_->calls("clReleaseContext"), 1);
    EXPECT_EQ(stub_->references(context), 0);

    cl_context other = new_context();
    EXPECT_EQ(clRetainContext(other), CL_SUCCESS);
    EXPECT_EQ(cl::registry_count(object_kind::context, other), 2);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(clReleaseContext(other), CL_SUCCESS);
    // One call comes from the first context and two from this one: creation plus retain make a
    // count of 2, so the third pass of the loop is absorbed.
    EXPECT_EQ(stub_->calls("clReleaseContext"), 3);
    EXPECT_EQ(stub_->references(other), 0);
    EXPECT_EQ(cl::registry_count(object_kind::context, other), 0);
}

TEST_F(ClRegistry, RetainRefusedByTheRuntimeIsNotCounted)
{
    // The address of a local serves as a handle the stub never handed out. The retain is expected
    // to fail there, and the count must follow the runtime's answer rather than the mere attempt.
    int unknown = 0;
    auto memory = reinterpret_cast<cl_mem>(&unknown);
    EXPECT_NE(clRetainMemObject(memory), CL_SUCCESS);
    EXPECT_EQ(cl::registry_count(object_kind::mem_object, memory), 0);
    // ...so a later release does not reach the runtime with a handle it does not know.
    EXPECT_EQ(clReleaseMemObject(memory), CL_SUCCESS);
    EXPECT_EQ(stub_->calls("clReleaseMemObject"), 0);
}

TEST_F(ClRegistry, FailedCreationCountsNothing)
{
    stub_->force_result("clCreateBuffer", CL_OUT_OF_RESOURCES);
    cl_int code = 0;
    EXPECT_EQ(clCreateBuffer(nullptr, CL_MEM_READ_WRITE, 64, nullptr, &code), nullptr);
    EXPECT_EQ(code, CL_OUT_OF_RESOURCES);
    EXPECT_EQ(cl::registry_total(object_kind::mem_object), 0);
    // The null handle returned by the failed creation must not have been entered as an object
    // either.
    EXPECT_EQ(cl::registry_count(object_kind::mem_object, nullptr), 0);
}

TEST_F(ClRegistry, SweepReleasesLeftoversAsOftenAsCounted)
{
    cl_context context = new_context(); // never released
    cl_mem buffer = new_buffer();
    EXPECT_EQ(clRetainMemObject(buffer), CL_SUCCESS);
    EXPECT_EQ(clRetainMemObject(buffer), CL_SUCCESS);
    EXPECT_EQ(clReleaseMemObject(buffer), CL_SUCCESS);
    cl_mem released = new_buffer();
    EXPECT_EQ(clReleaseMemObject(released), CL_SUCCESS);
    // Creation and two retains give 3, less one release leaves 2. The sweep must therefore release
    // this buffer twice, and the other buffer, already at zero, not at all.
    EXPECT_EQ(stub_->references(buffer), 2);

    sweep_all();
    EXPECT_EQ(stub_->references(context), 0);
    EXPECT_EQ(stub_->references(buffer), 0);
    EXPECT_EQ(stub_->calls("clReleaseContext"), 1);
    EXPECT_EQ(stub_->calls("clReleaseMemObject"), 4); // two by the test, two by the sweep
    // The sweep removes the registries themselves, not just their entries. Walking the whole range
    // of kinds also catches a kind that has a registry but is missing from the list in sweep_all.
    for (int kind = 0; kind < cl::k_object_kinds; ++kind)
        EXPECT_FALSE(cl::registry_exists(static_cast<object_kind>(kind)));

    // A second sweep has nothing left to do.
    sweep_all();
    EXPECT_EQ(stub_->calls("clReleaseMemObject"), 4);
}

// Follows one unknown handle through three states: with a registry its release is absorbed,
// without one it is forwarded to the runtime, and after the unload the core answers with
// CL_INVALID_VALUE by itself.
TEST_F(ClRegistry, UncountedHandleBeforeAndAfterItsSweep)
{
    int foreign = 0;
    auto queue = reinterpret_cast<cl_command_queue>(&foreign);
    EXPECT_EQ(clReleaseCommandQueue(queue), CL_SUCCESS);
    EXPECT_EQ(stub_->calls("clReleaseCommandQueue"), 0);

    // Once the kind's registry is gone, releases are forwarded unconditionally.
    cl::release_leftovers(object_kind::command_queue);
    EXPECT_FALSE(cl::registry_exists(object_kind::command_queue));
    // Sweeping one kind must leave the registries of the others in place.
    EXPECT_TRUE(cl::registry_exists(object_kind::context));
    EXPECT_NE(clReleaseCommandQueue(queue), CL_SUCCESS); // the runtime's own answer for a handle it never made
    EXPECT_EQ(stub_->calls("clReleaseCommandQueue"), 1);
    // Counting does nothing without the registry.
    cl_int code = 0;
    cl_command_queue made = clCreateCommandQueue(nullptr, nullptr, 0, &code);
    EXPECT_NE(made, nullptr);
    EXPECT_EQ(cl::registry_count(object_kind::command_queue, made), 0);
    // The count is 0 here, yet the release still gets through because there is no registry to
    // refuse it. With the registry present, a count of 0 would have stopped it and the reference
    // would remain.
    EXPECT_EQ(clReleaseCommandQueue(made), CL_SUCCESS);
    EXPECT_EQ(stub_->references(made), 0);

    cl::unload_library();
    EXPECT_EQ(clReleaseCommandQueue(queue), CL_INVALID_VALUE);
}

TEST_F(ClRegistry, KernelsInProgram)
{
    cl_program program = clCreateProgramWithSource(nullptr, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(cl::registry_count(object_kind::program, program), 1);

    // The count the runtime reports decides how many handles are counted.
    cl_kernel kernels[4] = {};
    cl_uint created = 0;
    // The array has room for 4, but the stub reports 2 kernels, so the total must rise by 2 and
    // the unused slots must not be counted.
    ASSERT_EQ(clCreateKernelsInProgram(program, 4, kernels, &created), CL_SUCCESS);
    EXPECT_EQ(created, 2u);
    EXPECT_EQ(cl::registry_count(object_kind::kernel, kernels[0]), 1);
    EXPECT_EQ(cl::registry_count(object_kind::kernel, kernels[1]), 1);
    EXPECT_EQ(cl::registry_total(object_kind::kernel), 2);

    // Without the returned count, the capacity decides.
    cl_kernel more[2] = {};
    ASSERT_EQ(clCreateKernelsInProgram(program, 2, more, nullptr), CL_SUCCESS);
    EXPECT_EQ(cl::registry_total(object_kind::kernel), 4);

    // A failing call counts nothing, even if the array holds handles.
    stub_->force_result("clCreateKernelsInProgram", CL_INVALID_PROGRAM_EXECUTABLE);
    cl_uint count = 0;
    // The array still holds the two handles of the previous call, so code that counted non-null
    // entries without looking at the result would raise the total to 6.
    EXPECT_EQ(clCreateKernelsInProgram(program, 2, more, &count), CL_INVALID_PROGRAM_EXECUTABLE);
    EXPECT_EQ(cl::registry_total(object_kind::kernel), 4);

    cl::release_leftovers(object_kind::kernel);
    for (cl_kernel kernel : { kernels[0], kernels[1], more[0], more[1] })
        EXPECT_EQ(stub_->references(kernel), 0);
}

// Events handed back by enqueue calls are counted, so their releases reach the runtime and the ones nobody
// released are released at shut-down.
TEST_F(ClRegistry, EnqueuedEventsAreCountedAndReleased)
{
    size_t global = 16;
    cl_event run = nullptr;
    ASSERT_EQ(clEnqueueNDRangeKernel(nullptr, nullptr, 1, nullptr, &global, nullptr, 0, nullptr, &run), CL_SUCCESS);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(cl::registry_count(object_kind::event, run), 1);
    EXPECT_EQ(clReleaseEvent(run), CL_SUCCESS);
    EXPECT_EQ(stub_->calls("clReleaseEvent"), 1);
    EXPECT_EQ(stub_->references(run), 0);

    cl_event read = nullptr;
    int target = 0;
    ASSERT_EQ(clEnqueueReadBuffer(nullptr, nullptr, CL_FALSE, 0, 4, &target, 0, nullptr, &read), CL_SUCCESS);
    cl_event marker = nullptr;
    ASSERT_EQ(clEnqueueMarker(nullptr, &marker), CL_SUCCESS);
    EXPECT_EQ(clRetainEvent(marker), CL_SUCCESS);
    // The read event counts once and the marker twice, for its creation and its retain. The kernel
    // run's event was released above and no longer contributes.
    EXPECT_EQ(cl::registry_total(object_kind::event), 3);

    // No event asked for, or a failing enqueue: nothing to count.
    EXPECT_EQ(clEnqueueNDRangeKernel(nullptr, nullptr, 1, nullptr, &global, nullptr, 0, nullptr, nullptr), CL_SUCCESS);
    stub_->force_result("clEnqueueNDRangeKernel", CL_INVALID_KERNEL);
    cl_event failed = nullptr;
    EXPECT_EQ(
        clEnqueueNDRangeKernel(nullptr, nullptr, 1, nullptr, &global, nullptr, 0, nullptr, &failed), CL_INVALID_KERNEL);
    EXPECT_EQ(cl::registry_total(object_kind::event), 3);

    cl::release_leftovers(object_kind::event);
    EXPECT_EQ(stub_->references(read), 0);
    EXPECT_EQ(stub_->references(marker), 0);
    // One release by the test for the kernel run, then three by the sweep: one for the read and
    // two for the marker.
    EXPECT_EQ(stub_->calls("clReleaseEvent"), 4);
}

TEST_F(ClRegistry, ConcurrentCountingIsConsistent)
{
    constexpr int k_threads = 8;
    constexpr int k_rounds = 200;

    // Threads that create, retain and release objects of their own.
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([] {
            for (int round = 0; round < k_rounds; ++round) {
                // Each round counts the buffer twice and releases it three times, so two releases
                // are forwarded: 2 * 8 * 200 = 3200 over all threads. Results are not checked
                // inside the threads; the totals after the join show a lost or doubled count.
                cl_mem buffer = clCreateBuffer(nullptr, CL_MEM_READ_WRITE, 64, nullptr, nullptr);
                clRetainMemObject(buffer);
                clReleaseMemObject(buffer);
                clReleaseMemObject(buffer);
                clReleaseMemObject(buffer); // one more than counted: refused
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(cl::registry_total(object_kind::mem_object), 0);
    EXPECT_EQ(stub_->calls("clReleaseMemObject"), 2 * k_threads * k_rounds);

    // Threads that release one shared object twice as often as it is counted: exactly as many releases as
    // counted reach the runtime, none of them on an object the runtime has already freed.
    cl_context shared = new_context();
    // Starts at 1 because the creation already counts once: 1 + 1599 retains make 1600, that is 8
    // * 200.
    for (int i = 1; i < k_threads * k_rounds; ++i)
        clRetainContext(shared);
    threads.clear();
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([shared] {
            // The threads make 8 * 400 = 3200 releases against a count of 1600. Testing and
            // lowering the count must be one atomic step, or two threads could both forward the
            // last release. The refused half returns CL_SUCCESS as well.
            for (int round = 0; round < 2 * k_rounds; ++round)
                EXPECT_EQ(clReleaseContext(shared), CL_SUCCESS);
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(stub_->calls("clReleaseContext"), k_threads * k_rounds);
    EXPECT_EQ(stub_->references(shared), 0);
    EXPECT_EQ(cl::registry_count(object_kind::context, shared), 0);
}

TEST(ClPointerText, StandardStreamRendering)
{
    std::ostringstream expected;
    const void* pointer = reinterpret_cast<const void*>(0x10a0f0);
    expected << pointer;
    EXPECT_EQ(cl::pointer_text(pointer), expected.str());
    EXPECT_EQ(cl::pointer_text(pointer), "0x10a0f0");
    // Null is rendered without the 0x prefix, which is why null arguments appear as a plain 0 in
    // the trace lines expected further down.
    EXPECT_EQ(cl::pointer_text(nullptr), "0");
}

// ---- Trace lines ----

class ClTrace : public ClRegistry {
protected:
    void SetUp() override
    {
        ClRegistry::SetUp();
        log_path_ = (dir_ / "core.log").string();
        // The variable has to be set before init_logger, so that the logger writes to this test's
        // private file.
        log_env_ = std::make_unique<nvt_test::scoped_env>("NVT_LOG_FILE", log_path_.c_str());
        qel::utils::logger::init_logger();
    }
    void TearDown() override
    {
        // The logger goes first, while the temporary directory holding its file still exists; the
        // directory is a member and is destroyed only after TearDown.
        qel::utils::logger::remove_logger();
        ClRegistry::TearDown();
    }

    // The texts of the log lines after the time stamp and the three image fields, from the given line on.
    std::vector<std::string> logged(std::size_t first = 1) const
    {
        // The file is read afresh on each call, so the tests rely on a trace line having reached
        // the file by the time the traced call returns.
        std::istringstream lines(nvt_test::read_file(log_path_));
        std::vector<std::string> texts;
        std::string line;
        for (std::size_t index = 0; std::getline(lines, line); ++index) {
            if (index < first)
                continue; // the logger's own first line
            // The marker is 8 characters long, hence the offset below. A line without it is kept
            // whole, so unexpected output shows up as a mismatch instead of disappearing.
            const auto fields = line.find(": - - - ");
            texts.push_back(fields == std::string::npos ? line : line.substr(fields + 8));
        }
        return texts;
    }

    // Members are destroyed in reverse order, so the environment variable is restored before the
    // directory it points into is removed.
    nvt_test::temp_dir dir_;
    std::string log_path_;
    std::unique_ptr<nvt_test::scoped_env> log_env_;
};

TEST_F(ClTrace, OffWritesNothing)
{
    clFinish(nullptr);
    new_context();
    EXPECT_TRUE(logged().empty());
}

TEST_F(ClTrace, OneLinePerCall)
{
    cl::set_tracing(true);
    int queue_object = 0;
    auto queue = reinterpret_cast<cl_command_queue>(&queue_object);
    const std::string queue_text = cl::pointer_text(queue);
    EXPECT_EQ(clFinish(queue), CL_SUCCESS);

    // The single entry is null, but the trace is expected to show the address of the array, not
    // its contents.
    const cl_device_id devices[1] = {};
    EXPECT_EQ(clBuildProgram(nullptr, 1, devices, "-cl-fast-relaxed-math -w", nullptr, nullptr), CL_SUCCESS);
    EXPECT_EQ(clBuildProgram(nullptr, 0, nullptr, nullptr, nullptr, nullptr), CL_SUCCESS);

    cl_int code = 0;
    cl_mem buffer = clCreateBuffer(nullptr, CL_MEM_READ_ONLY, 4096, nullptr, &code);
    EXPECT_EQ(clReleaseMemObject(buffer), CL_SUCCESS);
    EXPECT_EQ(clReleaseMemObject(buffer), CL_SUCCESS); // refused: traced with 0 all the same

    cl::unload_library();
    // Tracing outlives the unload: the call no longer reaches a runtime but still leaves a line,
    // with CL_INVALID_VALUE written as -30.
    EXPECT_EQ(clFinish(queue), CL_INVALID_VALUE);

    const auto lines = logged();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "clFinish (" + queue_text + ") = 0");
    EXPECT_EQ(lines[1], "clBuildProgram (0 1 " + cl::pointer_text(devices) + " -cl-fast-relaxed-math -w 0 0) = 0");
    // Null options are written as an empty text between two separators, which gives the double
    // space.
    EXPECT_EQ(lines[2], "clBuildProgram (0 0 0  0 0) = 0");
    // The 4 is the numeric value of CL_MEM_READ_ONLY; flags are traced as numbers, not names.
    EXPECT_EQ(lines[3], "clCreateBuffer (0 4 4096 0 " + cl::pointer_text(&code) + ") = " + cl::pointer_text(buffer));
    EXPECT_EQ(lines[4], "clReleaseMemObject (" + cl::pointer_text(buffer) + ") = 0");
    EXPECT_EQ(lines[5], lines[4]);
    EXPECT_EQ(lines[6], "clFinish (" + queue_text + ") = -30");
    // Two release lines were traced but one call arrived, so the trace records calls into the core
    // rather than calls into the runtime.
    EXPECT_EQ(stub_->calls("clReleaseMemObject"), 1);
}

TEST_F(ClTrace, SweepIsTracedInAscendingHandleOrder)
{
    cl_context first = new_context();
    cl_context second = new_context();
    EXPECT_EQ(clRetainContext(first), CL_SUCCESS);
    // Switched on only after the contexts exist, so that their creation and the retain leave no
    // lines.
    cl::set_tracing(true);
    const std::size_t before = logged().size();
    cl::release_leftovers(object_kind::context);
    // Skips the logger's own first line and whatever was logged before the sweep, leaving just the
    // lines of the sweep.
    const auto lines = logged(1 + before);
    const std::string low = cl::pointer_text(first < second ? first : second);
    const std::string high = cl::pointer_text(first < second ? second : first);
    // Which context has the lower address is not known in advance. The first one is counted twice,
    // so its line is doubled wherever it falls: low, low, high if it is the lower one, otherwise
    // low, high, high.
    const std::vector<std::string> expected = first < second
        ? std::vector<std::string> { "clReleaseContext (" + low + ") = 0", "clReleaseContext (" + low + ") = 0",
              "clReleaseContext (" + high + ") = 0" }
        : std::vector<std::string> { "clReleaseContext (" + low + ") = 0", "clReleaseContext (" + high + ") = 0",
              "clReleaseContext (" + high + ") = 0" };
    EXPECT_EQ(lines, expected);
}

} // namespace
