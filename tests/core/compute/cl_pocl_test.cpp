// The core's OpenCL functions against the real runtime: the system's ICD loader with PoCL's CPU device behind
// it. Calls go through the core's own definitions (C API and C++ bindings alike), are counted, and the
// leftover sweep releases what was left behind.

#include "compute/cl_binding.h"
#include "compute/cl_registry.h"
#include "core/compute/cl_test_support.h"
#include "runtime/logger.h"
#include "support/test_support.h"

#include <CL/opencl.hpp>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <sstream>
#include <string>
#include <vector>

namespace clb = qel::utils::cl;
using clb::object_kind;

namespace {

const char* const k_source = R"(
kernel void scale(global const float* in, global float* out, float factor)
{
    const size_t i = get_global_id(0);
    out[i] = in[i] * factor;
}
)";

// The system's ICD loader keeps its platform and vendor tables on the heap, reachable only from its own
// globals, and frees nothing when it is unloaded. Every unload_library of the real runtime therefore makes
// that state unreachable, and LeakSanitizer reports it at exit (about 1.4 MB, from PoCL and LLVM objects that
// hang off those tables). Keeping the loader mapped for the whole test program keeps the state reachable;
// the binding still drops its own handle and table on every unload.
class PinnedIcdLoader : public ::testing::Environment {
public:
    void SetUp() override
    {
        handle_ = dlopen(qel::utils::cl::k_default_runtime_file, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    }
    void TearDown() override
    {
        if (handle_)
            dlclose(handle_);
    }

private:
    void* handle_ = nullptr;
};

const auto* const g_pinned_icd_loader = ::testing::AddGlobalTestEnvironment(new PinnedIcdLoader);

class ClPocl : public ::testing::Test {
protected:
    void SetUp() override
    {
        nvt_test::reset_binding();
        ASSERT_TRUE(clb::load_library()) << "the OpenCL runtime " << clb::runtime_file() << " could not be loaded";
        clb::create_registries();
    }
    void TearDown() override
    {
        qel::utils::logger::remove_logger();
        nvt_test::reset_binding();
    }

    static std::int64_t counted_objects()
    {
        std::int64_t total = 0;
        for (int kind = 0; kind < clb::k_object_kinds; ++kind)
            total += clb::registry_total(static_cast<object_kind>(kind));
        return total;
    }

    // The first CPU device of the first platform that has one.
    static cl_device_id cpu_device()
    {
        cl_uint platforms = 0;
        if (clGetPlatformIDs(0, nullptr, &platforms) != CL_SUCCESS || platforms == 0)
            return nullptr;
        std::vector<cl_platform_id> ids(platforms);
        clGetPlatformIDs(platforms, ids.data(), nullptr);
        for (cl_platform_id platform : ids) {
            cl_device_id device = nullptr;
            if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, 1, &device, nullptr) == CL_SUCCESS)
                return device;
        }
        return nullptr;
    }

    nvt_test::scoped_env no_switch_off_ { "NVT_OPENCL", nullptr };
};

TEST_F(ClPocl, PlatformAndDeviceQueries)
{
    cl_uint count = 0;
    ASSERT_EQ(clGetPlatformIDs(0, nullptr, &count), CL_SUCCESS);
    ASSERT_GE(count, 1u);
    std::vector<cl_platform_id> platforms(count);
    ASSERT_EQ(clGetPlatformIDs(count, platforms.data(), nullptr), CL_SUCCESS);

    bool found_pocl = false;
    for (cl_platform_id platform : platforms) {
        char name[256] = {};
        ASSERT_EQ(clGetPlatformInfo(platform, CL_PLATFORM_NAME, sizeof name, name, nullptr), CL_SUCCESS);
        found_pocl = found_pocl || std::string(name) == "Portable Computing Language";
    }
    EXPECT_TRUE(found_pocl);

    cl_device_id device = cpu_device();
    ASSERT_NE(device, nullptr);
    cl_device_type type = 0;
    ASSERT_EQ(clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof type, &type, nullptr), CL_SUCCESS);
    EXPECT_EQ(type, static_cast<cl_device_type>(CL_DEVICE_TYPE_CPU));
    char version[128] = {};
    ASSERT_EQ(clGetDeviceInfo(device, CL_DEVICE_VERSION, sizeof version, version, nullptr), CL_SUCCESS);
    EXPECT_EQ(std::string(version).rfind("OpenCL ", 0), 0u) << version;
    EXPECT_EQ(counted_objects(), 0);
}

// A kernel run written against the C++ bindings: every call goes through the core's definitions, every
// object is counted while alive, and all of them are gone again when the wrappers are destroyed.
TEST_F(ClPocl, BindingsRunAKernelAndReleaseEverything)
{
    constexpr int k_count = 1024;
    std::vector<float> input(k_count), output(k_count, -1.0f);
    for (int i = 0; i < k_count; ++i)
        input[i] = static_cast<float>(i);

    {
        std::vector<cl::Platform> platforms;
        cl::Platform::get(&platforms);
        ASSERT_FALSE(platforms.empty());
        std::vector<cl::Device> devices;
        for (auto& platform : platforms) {
            std::vector<cl::Device> found;
            try {
                platform.getDevices(CL_DEVICE_TYPE_CPU, &found);
            } catch (const cl::Error&) {
                continue; // a platform without a CPU device
            }
            devices.insert(devices.end(), found.begin(), found.end());
        }
        ASSERT_FALSE(devices.empty());
        cl::Device device = devices.front();
        EXPECT_FALSE(device.getInfo<CL_DEVICE_NAME>().empty());

        cl::Context context(device);
        cl::CommandQueue queue(context, device);
        cl::Buffer in(context, CL_MEM_READ_ONLY, sizeof(float) * k_count);
        cl::Buffer out(context, CL_MEM_WRITE_ONLY, sizeof(float) * k_count);
        cl::Program program(context, std::string(k_source));
        try {
            program.build(std::vector<cl::Device> { device });
        } catch (const cl::BuildError& error) {
            std::string log;
            for (const auto& [built, text] : error.getBuildLog())
                log += text;
            FAIL() << "build failed: " << log;
        }
        cl::Kernel kernel(program, "scale");
        kernel.setArg(0, in);
        kernel.setArg(1, out);
        kernel.setArg(2, 2.5f);
        EXPECT_EQ(kernel.getInfo<CL_KERNEL_NUM_ARGS>(), 3u);
        EXPECT_GE(kernel.getWorkGroupInfo<CL_KERNEL_WORK_GROUP_SIZE>(device), 1u);

        EXPECT_EQ(clb::registry_total(object_kind::context), 1);
        EXPECT_EQ(clb::registry_total(object_kind::command_queue), 1);
        EXPECT_EQ(clb::registry_total(object_kind::mem_object), 2);
        EXPECT_EQ(clb::registry_total(object_kind::program), 1);
        EXPECT_EQ(clb::registry_total(object_kind::kernel), 1);

        cl::Event written, ran;
        queue.enqueueWriteBuffer(in, CL_FALSE, 0, sizeof(float) * k_count, input.data(), nullptr, &written);
        const std::vector<cl::Event> after_write { written };
        queue.enqueueNDRangeKernel(kernel, cl::NullRange, cl::NDRange(k_count), cl::NullRange, &after_write, &ran);
        ran.wait();
        queue.enqueueReadBuffer(out, CL_TRUE, 0, sizeof(float) * k_count, output.data());
        queue.finish();

        // The two events handed back are counted once each, their copy in the wait list once more.
        EXPECT_EQ(clb::registry_count(object_kind::event, written()), 2);
        EXPECT_EQ(clb::registry_count(object_kind::event, ran()), 1);
        EXPECT_EQ(ran.getInfo<CL_EVENT_COMMAND_EXECUTION_STATUS>(), CL_COMPLETE);
    }

    for (int i = 0; i < k_count; ++i)
        ASSERT_EQ(output[i], input[i] * 2.5f) << i;
    EXPECT_EQ(counted_objects(), 0) << "an object was left behind by the bindings";
}

// An event handed back by an enqueue is counted, so the release of its owner reaches the runtime: the
// runtime's own reference count drops.
TEST_F(ClPocl, EnqueuedEventReleaseReachesTheRuntime)
{
    cl_device_id device = cpu_device();
    ASSERT_NE(device, nullptr);
    cl_int code = 0;
    cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &code);
    ASSERT_EQ(code, CL_SUCCESS);
    cl_command_queue queue = clCreateCommandQueue(context, device, 0, &code);
    ASSERT_EQ(code, CL_SUCCESS);
    cl_mem buffer = clCreateBuffer(context, CL_MEM_READ_WRITE, 64, nullptr, &code);
    ASSERT_EQ(code, CL_SUCCESS);
    float data[16] = {};
    cl_event event = nullptr;
    ASSERT_EQ(clEnqueueWriteBuffer(queue, buffer, CL_TRUE, 0, sizeof data, data, 0, nullptr, &event), CL_SUCCESS);
    ASSERT_EQ(clRetainEvent(event), CL_SUCCESS);

    auto runtime_references = [&] {
        cl_uint references = 0;
        EXPECT_EQ(clGetEventInfo(event, CL_EVENT_REFERENCE_COUNT, sizeof references, &references, nullptr), CL_SUCCESS);
        return references;
    };
    // The runtime may hold references of its own; only the difference counts.
    const cl_uint before = runtime_references();
    EXPECT_EQ(clb::registry_count(object_kind::event, event), 2);
    EXPECT_EQ(clReleaseEvent(event), CL_SUCCESS);
    EXPECT_EQ(runtime_references(), before - 1);
    EXPECT_EQ(clb::registry_count(object_kind::event, event), 1);

    // Left for the sweep, together with everything else.
    EXPECT_EQ(counted_objects(), 4);
}

// Objects nobody released are released at shut-down, in the order the device runtime sweeps them, and each
// release is accepted by the runtime.
TEST_F(ClPocl, SweepReleasesLeftovers)
{
    nvt_test::temp_dir dir;
    const std::string log_path = (dir / "core.log").string();
    nvt_test::scoped_env log_env("NVT_LOG_FILE", log_path.c_str());
    qel::utils::logger::init_logger();

    cl_device_id device = cpu_device();
    ASSERT_NE(device, nullptr);
    cl_int code = 0;
    cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &code);
    cl_command_queue queue = clCreateCommandQueue(context, device, 0, &code);
    cl_mem buffer = clCreateBuffer(context, CL_MEM_READ_WRITE, 64, nullptr, &code);
    ASSERT_EQ(clRetainMemObject(buffer), CL_SUCCESS);
    const char* source = k_source;
    cl_program program = clCreateProgramWithSource(context, 1, &source, nullptr, &code);
    ASSERT_EQ(clBuildProgram(program, 1, &device, "", nullptr, nullptr), CL_SUCCESS);
    cl_kernel kernel = clCreateKernel(program, "scale", &code);
    ASSERT_EQ(code, CL_SUCCESS);
    cl_event marker = nullptr;
    ASSERT_EQ(clEnqueueMarker(queue, &marker), CL_SUCCESS);
    ASSERT_EQ(clFinish(queue), CL_SUCCESS);
    EXPECT_EQ(counted_objects(), 7);

    clb::set_tracing(true);
    for (auto kind : { object_kind::event, object_kind::kernel, object_kind::program, object_kind::sampler,
             object_kind::mem_object, object_kind::command_queue, object_kind::context })
        clb::release_leftovers(kind);
    clb::unload_library();

    std::vector<std::string> lines;
    std::istringstream log(nvt_test::read_file(log_path));
    for (std::string line; std::getline(log, line);) {
        const auto text = line.find(": - - - ");
        if (text != std::string::npos && line.compare(text + 8, 2, "cl") == 0)
            lines.push_back(line.substr(text + 8));
    }
    const auto release = [](const char* name, const void* handle) {
        return std::string(name) + " (" + clb::pointer_text(handle) + ") = 0";
    };
    const std::vector<std::string> expected = {
        release("clReleaseEvent", marker),
        release("clReleaseKernel", kernel),
        release("clReleaseProgram", program),
        release("clReleaseMemObject", buffer),
        release("clReleaseMemObject", buffer),
        release("clReleaseCommandQueue", queue),
        release("clReleaseContext", context),
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(ClPocl, UnloadAndLoadAgain)
{
    ASSERT_NE(cpu_device(), nullptr);
    clb::unload_library();
    cl_uint count = 0;
    EXPECT_EQ(clGetPlatformIDs(0, nullptr, &count), CL_INVALID_VALUE);
    ASSERT_TRUE(clb::load_library());
    EXPECT_NE(cpu_device(), nullptr);
}

} // namespace
