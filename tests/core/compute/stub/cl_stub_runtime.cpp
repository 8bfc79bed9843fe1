// A stand-in OpenCL runtime for the compute tests, loaded in place of libOpenCL.so.1.
//
// It exports the 66 names of the OpenCL 1.0 core API (without clUnloadCompiler when built with
// CL_STUB_WITHOUT_UNLOAD_COMPILER) and none of the optional ones. The calls the tests make through the core's
// entry points hand out fake handles and keep a reference count per handle, and every call is recorded, so a
// test can see exactly which calls reached the runtime. The other names are there only to be found.
//
// The OpenCL headers are not included: the handles are plain pointers here, which is what they are in the
// calling convention.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr std::int32_t k_success = 0;
constexpr std::int32_t k_invalid_value = -30;
constexpr std::int32_t k_invalid_object = -38; // the stub answers this for every unknown handle

std::mutex g_mutex;
std::map<std::string, int> g_calls;
std::map<std::string, std::int32_t> g_forced_results;
std::map<std::uintptr_t, int> g_references;
std::uintptr_t g_next_handle = 0x10000;

void record(const char* name)
{
    std::lock_guard lock(g_mutex);
    ++g_calls[name];
}

// The code a call answers: CL_SUCCESS unless the test forced another code for that name.
std::int32_t result_of(const char* name)
{
    std::lock_guard lock(g_mutex);
    auto found = g_forced_results.find(name);
    return found == g_forced_results.end() ? k_success : found->second;
}

void* create_object(const char* name, std::int32_t* errcode_ret)
{
    record(name);
    const std::int32_t code = result_of(name);
    if (errcode_ret)
        *errcode_ret = code;
    if (code != k_success)
        return nullptr;
    std::lock_guard lock(g_mutex);
    const std::uintptr_t handle = g_next_handle;
    g_next_handle += 0x10;
    g_references[handle] = 1;
    return reinterpret_cast<void*>(handle);
}

std::int32_t retain_object(const char* name, void* handle)
{
    record(name);
    std::lock_guard lock(g_mutex);
    auto found = g_references.find(reinterpret_cast<std::uintptr_t>(handle));
    if (found == g_references.end() || found->second < 1)
        return k_invalid_object;
    ++found->second;
    return k_success;
}

std::int32_t release_object(const char* name, void* handle)
{
    record(name);
    std::lock_guard lock(g_mutex);
    auto found = g_references.find(reinterpret_cast<std::uintptr_t>(handle));
    if (found == g_references.end() || found->second < 1)
        return k_invalid_object;
    --found->second;
    return k_success;
}

} // namespace

// ---- Controls for the tests ----

/// How often the named entry point was called since the last reset.
STUB_EXPORT int cl_stub_calls(const char* name)
{
    std::lock_guard lock(g_mutex);
    auto found = g_calls.find(name);
    return found == g_calls.end() ? 0 : found->second;
}

/// The runtime's reference count of a handle; -1 for a handle it never made.
STUB_EXPORT int cl_stub_references(const void* handle)
{
    std::lock_guard lock(g_mutex);
    auto found = g_references.find(reinterpret_cast<std::uintptr_t>(handle));
    return found == g_references.end() ? -1 : found->second;
}

/// Makes the named call answer the code from now on (0 restores success).
STUB_EXPORT void cl_stub_force_result(const char* name, int code)
{
    std::lock_guard lock(g_mutex);
    g_forced_results[name] = code;
}

/// Forgets calls, forced codes and objects.
STUB_EXPORT void cl_stub_reset()
{
    std::lock_guard lock(g_mutex);
    g_calls.clear();
    g_forced_results.clear();
    g_references.clear();
}

// ---- Entry points the tests call ----

STUB_EXPORT std::int32_t clGetPlatformIDs(std::uint32_t num_entries, void** platforms, std::uint32_t* num_platforms)
{
    record("clGetPlatformIDs");
    if (platforms && num_entries > 0)
        platforms[0] = reinterpret_cast<void*>(0x100);
    if (num_platforms)
        *num_platforms = 1;
    return k_success;
}

STUB_EXPORT void* clCreateContext(
    const std::intptr_t*, std::uint32_t, void* const*, void*, void*, std::int32_t* errcode_ret)
{
    return create_object("clCreateContext", errcode_ret);
}

STUB_EXPORT std::int32_t clRetainContext(void* context)
{
    return retain_object("clRetainContext", context);
}
STUB_EXPORT std::int32_t clReleaseContext(void* context)
{
    return release_object("clReleaseContext", context);
}

STUB_EXPORT void* clCreateCommandQueue(void*, void*, std::uint64_t, std::int32_t* errcode_ret)
{
    return create_object("clCreateCommandQueue", errcode_ret);
}

STUB_EXPORT std::int32_t clRetainCommandQueue(void* queue)
{
    return retain_object("clRetainCommandQueue", queue);
}
STUB_EXPORT std::int32_t clReleaseCommandQueue(void* queue)
{
    return release_object("clReleaseCommandQueue", queue);
}

STUB_EXPORT void* clCreateBuffer(void*, std::uint64_t, std::size_t, void*, std::int32_t* errcode_ret)
{
    return create_object("clCreateBuffer", errcode_ret);
}

STUB_EXPORT std::int32_t clRetainMemObject(void* memobj)
{
    return retain_object("clRetainMemObject", memobj);
}
STUB_EXPORT std::int32_t clReleaseMemObject(void* memobj)
{
    return release_object("clReleaseMemObject", memobj);
}

STUB_EXPORT void* clCreateProgramWithSource(
    void*, std::uint32_t, const char**, const std::size_t*, std::int32_t* errcode_ret)
{
    return create_object("clCreateProgramWithSource", errcode_ret);
}

STUB_EXPORT std::int32_t clRetainProgram(void* program)
{
    return retain_object("clRetainProgram", program);
}
STUB_EXPORT std::int32_t clReleaseProgram(void* program)
{
    return release_object("clReleaseProgram", program);
}

STUB_EXPORT std::int32_t clBuildProgram(void*, std::uint32_t, void* const*, const char*, void*, void*)
{
    record("clBuildProgram");
    return result_of("clBuildProgram");
}

STUB_EXPORT std::int32_t clCreateKernelsInProgram(
    void*, std::uint32_t num_kernels, void** kernels, std::uint32_t* num_kernels_ret)
{
    // The program holds two kernels.
    const std::int32_t code = result_of("clCreateKernelsInProgram");
    if (code != k_success) {
        record("clCreateKernelsInProgram");
        return code;
    }
    if (kernels) {
        if (num_kernels < 2) {
            record("clCreateKernelsInProgram");
            return k_invalid_value;
        }
        kernels[0] = create_object("clCreateKernelsInProgram", nullptr);
        kernels[1] = create_object("clCreateKernelsInProgram", nullptr);
    } else {
        record("clCreateKernelsInProgram");
    }
    if (num_kernels_ret)
        *num_kernels_ret = 2;
    return k_success;
}

STUB_EXPORT std::int32_t clRetainKernel(void* kernel)
{
    return retain_object("clRetainKernel", kernel);
}
STUB_EXPORT std::int32_t clReleaseKernel(void* kernel)
{
    return release_object("clReleaseKernel", kernel);
}

STUB_EXPORT std::int32_t clRetainEvent(void* event)
{
    return retain_object("clRetainEvent", event);
}
STUB_EXPORT std::int32_t clReleaseEvent(void* event)
{
    return release_object("clReleaseEvent", event);
}

STUB_EXPORT std::int32_t clReleaseSampler(void* sampler)
{
    return release_object("clReleaseSampler", sampler);
}

STUB_EXPORT std::int32_t clFinish(void*)
{
    record("clFinish");
    return result_of("clFinish");
}

// An enqueue hands back a new event when the caller asks for one.
STUB_EXPORT std::int32_t clEnqueueNDRangeKernel(void*, void*, std::uint32_t, const std::size_t*, const std::size_t*,
    const std::size_t*, std::uint32_t, void* const*, void** event)
{
    const std::int32_t code = result_of("clEnqueueNDRangeKernel");
    if (code != k_success || !event) {
        record("clEnqueueNDRangeKernel");
        return code;
    }
    *event = create_object("clEnqueueNDRangeKernel", nullptr);
    return k_success;
}

STUB_EXPORT std::int32_t clEnqueueReadBuffer(
    void*, void*, std::uint32_t, std::size_t, std::size_t, void*, std::uint32_t, void* const*, void** event)
{
    const std::int32_t code = result_of("clEnqueueReadBuffer");
    if (code != k_success || !event) {
        record("clEnqueueReadBuffer");
        return code;
    }
    *event = create_object("clEnqueueReadBuffer", nullptr);
    return k_success;
}

STUB_EXPORT std::int32_t clEnqueueMarker(void*, void** event)
{
    if (!event) {
        record("clEnqueueMarker");
        return k_invalid_value;
    }
    *event = create_object("clEnqueueMarker", nullptr);
    return k_success;
}

// ---- The rest of the OpenCL 1.0 core API: present, never called by the tests ----

#define STUB_UNUSED(name)                                                                                              \
    STUB_EXPORT std::int32_t name()                                                                                    \
    {                                                                                                                  \
        record(#name);                                                                                                 \
        return k_invalid_value;                                                                                        \
    }

STUB_UNUSED(clCreateContextFromType)
STUB_UNUSED(clCreateImage2D)
STUB_UNUSED(clCreateImage3D)
STUB_UNUSED(clCreateKernel)
STUB_UNUSED(clCreateProgramWithBinary)
STUB_UNUSED(clCreateSampler)
STUB_UNUSED(clEnqueueBarrier)
STUB_UNUSED(clEnqueueCopyBuffer)
STUB_UNUSED(clEnqueueCopyBufferToImage)
STUB_UNUSED(clEnqueueCopyImage)
STUB_UNUSED(clEnqueueCopyImageToBuffer)
STUB_UNUSED(clEnqueueMapBuffer)
STUB_UNUSED(clEnqueueMapImage)
STUB_UNUSED(clEnqueueNativeKernel)
STUB_UNUSED(clEnqueueReadImage)
STUB_UNUSED(clEnqueueTask)
STUB_UNUSED(clEnqueueUnmapMemObject)
STUB_UNUSED(clEnqueueWaitForEvents)
STUB_UNUSED(clEnqueueWriteBuffer)
STUB_UNUSED(clEnqueueWriteImage)
STUB_UNUSED(clFlush)
STUB_UNUSED(clGetCommandQueueInfo)
STUB_UNUSED(clGetContextInfo)
STUB_UNUSED(clGetDeviceIDs)
STUB_UNUSED(clGetDeviceInfo)
STUB_UNUSED(clGetEventInfo)
STUB_UNUSED(clGetEventProfilingInfo)
STUB_UNUSED(clGetExtensionFunctionAddress)
STUB_UNUSED(clGetImageInfo)
STUB_UNUSED(clGetKernelInfo)
STUB_UNUSED(clGetKernelWorkGroupInfo)
STUB_UNUSED(clGetMemObjectInfo)
STUB_UNUSED(clGetPlatformInfo)
STUB_UNUSED(clGetProgramBuildInfo)
STUB_UNUSED(clGetProgramInfo)
STUB_UNUSED(clGetSamplerInfo)
STUB_UNUSED(clGetSupportedImageFormats)
STUB_UNUSED(clRetainSampler)
STUB_UNUSED(clSetCommandQueueProperty)
STUB_UNUSED(clSetKernelArg)
STUB_UNUSED(clWaitForEvents)
#ifndef CL_STUB_WITHOUT_UNLOAD_COMPILER
STUB_UNUSED(clUnloadCompiler)
#endif
