// The OpenCL functions the core calls, defined by the core under their standard names.
//
// Code written against the OpenCL headers (the C++ bindings included) calls these; no OpenCL library is
// linked. Each one forwards to the entry point resolved by load_library, answers CL_INVALID_VALUE (-30) when
// that entry point is missing, counts the objects it creates, retains and releases in the object registries,
// and writes one trace line per call when tracing is on.
//
// Every definition has hidden visibility. The runtime we load (the ICD loader and the drivers it loads)
// exports the same names; if a program exported ours, the loader or a driver could bind its own internal
// calls to them and recurse into itself.

#include "compute/cl_binding.h"
#include "compute/cl_registry.h"
#include "compute/cl_trace_detail.h"
#include "platform/system.h"

#include <CL/cl.h>

#include <algorithm>

// Stands between OpenCL callers and the runtime: a call looks up its entry point by the function's
// own name, passes the arguments on unchanged, keeps the handle counts in step, and hands back the
// runtime's answer. Queries and queue commands without an event leave the registry alone. Creating
// calls add one count for the new handle, and retains and releases go through two shared templates
// that fix the order of runtime call and counting. The counts and the resolved entry points live
// outside these functions, which keep no state of their own. Tracing comes last and does not
// change the result.
#define QEL_CL_DEFINE extern "C" __attribute__((visibility("hidden")))

namespace {

using namespace qel::utils::cl;
using detail::H;
using detail::T;
using detail::U;
using detail::W;

// Looks the pointer up anew on each call and keeps no copy here. The result is null when the
// runtime lacks the function, so a caller has to test it before calling through it.
template <class Function> Function runtime_entry(entry which)
{
    return resolved<Function>(which);
}

// The pointer type comes from the declaration in the OpenCL header, so signature and calling
// convention cannot drift from it. QEL_CL_ENTRY(clFlush), for example, asks for entry::clFlush as
// a pointer taking a cl_command_queue and returning cl_int. decltype does not evaluate its
// operand, so naming our own function here does not call it. A new wrapper needs an enumerator in
// entry with exactly the function's name.
#define QEL_CL_ENTRY(name) runtime_entry<decltype(&::name)>(entry::name)

// Stores -30 through the error-code argument of a creating call whose entry point is missing.
void set_missing(cl_int* errcode_ret)
{
    // OpenCL lets callers pass null when they do not want the code; the null handle returned by
    // the creating call is then the sole sign of failure.
    if (errcode_ret)
        *errcode_ret = CL_INVALID_VALUE;
}

// The events that enqueue calls hand back are counted like every other object, so that their releases reach
// the runtime and the shut-down sweep releases those that nobody released.
void count_event(cl_int code, const cl_event* event)
{
    // Both tests are needed before the dereference: event is null when the caller asked for no
    // event, and after a failed enqueue *event need not hold a handle at all.
    if (code == CL_SUCCESS && event)
        registry_add(object_kind::event, *event);
}

// The common body of a release: the runtime sees a release only while the registry still counts the
// handle; a refused release answers CL_SUCCESS.
template <class Function, class Handle> cl_int counted_release(Function function, object_kind kind, Handle handle)
{
    // This test comes before the registry is touched, so a missing entry point leaves the count as
    // it was.
    if (!function)
        return CL_INVALID_VALUE;
    // After one create and one retain the count is 2: two releases reach the runtime, and a third
    // stops here with CL_SUCCESS. Without this stop, the third would hand the runtime a handle
    // whose object may already be destroyed.
    if (!registry_remove(kind, handle))
        return CL_SUCCESS;
    // The count has been taken off by now and is not put back, whatever code the runtime answers.
    return function(handle);
}

// The common body of a retain: the runtime retains first, the registry counts after a successful retain.
template <class Function, class Handle> cl_int counted_retain(Function function, object_kind kind, Handle handle)
{
    if (!function)
        return CL_INVALID_VALUE;
    // The order is the reverse of counted_release, because the runtime decides whether the handle
    // is valid. Counting before it has agreed could leave a count without a reference behind it,
    // and a later release would then be let through once too often.
    const cl_int code = function(handle);
    if (code == CL_SUCCESS)
        registry_add(kind, handle);
    // A failed retain returns the runtime's own code, and the registry is unchanged.
    return code;
}

} // namespace

// ---- Platforms and devices ----

QEL_CL_DEFINE cl_int CL_API_CALL clGetPlatformIDs(
    cl_uint num_entries, cl_platform_id* platforms, cl_uint* num_platforms)
{
    auto function = QEL_CL_ENTRY(clGetPlatformIDs);
    // With a missing entry point neither output is written, so callers must look at the code
    // before they read platforms or num_platforms.
    const cl_int code = function ? function(num_entries, platforms, num_platforms) : CL_INVALID_VALUE;
    // The flag is tested first so that the trace arguments are not even built when tracing is off.
    // The trace follows the runtime call because it reports the code; a call that never returns
    // therefore leaves no line.
    if (tracing())
        detail::trace("clGetPlatformIDs", code, U { num_entries }, H(platforms), H(num_platforms));
    return code;
}

// Serves both steps of the usual query: first a null param_value to learn the size through
// param_value_size_ret, then a buffer of that size. Both steps pass through unchanged, and each
// gives its own trace line.
QEL_CL_DEFINE cl_int CL_API_CALL clGetPlatformInfo(cl_platform_id platform, cl_platform_info param_name,
    size_t param_value_size, void* param_value, size_t* param_value_size_ret)
{
    auto function = QEL_CL_ENTRY(clGetPlatformInfo);
    const cl_int code = function ? function(platform, param_name, param_value_size, param_value, param_value_size_ret)
                                 : CL_INVALID_VALUE;
    if (tracing())
        detail::trace("clGetPlatformInfo", code, H(platform), U { param_name }, W { param_value_size }, H(param_value),
            H(param_value_size_ret));
    return code;
}

QEL_CL_DEFINE cl_int CL_API_CALL clGetDeviceIDs(cl_platform_id platform, cl_device_type device_type,
    cl_uint num_entries, cl_device_id* devices, cl_uint* num_devices)
{
    auto function = QEL_CL_ENTRY(clGetDeviceIDs);
    // A platform without a device of the requested type makes the runtime answer
    // CL_DEVICE_NOT_FOUND. That code is passed on as it is, so callers can tell it from the
    // CL_INVALID_VALUE of a missing entry point.
    const cl_int code
        = function ? function(platform, device_type, num_entries, devices, num_devices) : CL_INVALID_VALUE;
    if (tracing())
        detail::trace(
            "clGetDeviceIDs", code, H(platform), W { device_type }, U { num_entries }, H(devices), H(num_devices));
    return code;
}

// Device handles stay uncounted here too, so the query works for a device whether or not anything
// holds a reference to it.
QEL_CL_DEFINE cl_int CL_API_CALL clGetDeviceInfo(cl_device_id device, cl_device_info param_name,
    size_t param_value_size, void* param_value, size_t* param_value_size_ret)
{
    auto function = QEL_CL_ENTRY(clGetDeviceInfo);
    const cl_int code = function ? function(device, param_name, param_value_size, param_value, param_value_size_ret)
                                 : CL_INVALID_VALUE;
    if (tracing())
        detail::trace("clGetDeviceInfo", code, H(device), U { param_name }, W { param_value_size }, H(param_value),
            H(param_value_size_ret));
    return code;
}

// Devices are not counted: root devices need no release, and the system creates no sub-devices. The C++
// bindings retain and release the devices of a 1.2 platform whenever a device object is copied.
QEL_CL_DEFINE cl_int CL_API_CALL clRetainDevice(cl_device_id device)
{
    auto function = QEL_CL_ENTRY(clRetainDevice);
    // Called directly rather than through counted_retain, which would enter the device in the
    // registry. The function arrived with OpenCL 1.2, so a 1.1 runtime can lack it; the answer is
    // then CL_INVALID_VALUE.
    const cl_int code = function ? function(device) : CL_INVALID_VALUE;
    if (tracing())
        detail::trace("clRetainDevice", code, H(device));
    return code;
}

// Must stay the uncounted counterpart of clRetainDevice. If it went through counted_release, the
// registry would know no device, and the releases would be answered with CL_SUCCESS without
// reaching the runtime.
QEL_CL_DEFINE cl_int CL_API_CALL clReleaseDevice(cl_device_id device)
{
    auto function = QEL_CL_ENTRY(clReleaseDevice);
    const cl_int code = function ? function(device) : CL_INVALID_VALUE;
    if (tracing())
        detail::trace("clReleaseDevice", code, H(device));
    return code;
}

// ---- Contexts ----

QEL_CL_DEFINE cl_context CL_API_CALL clCreateContext(const cl_context_properties* properties, cl_uint num_devices,
    const cl_device_id* devices, void(CL_CALLBACK* pfn_notify)(const char*, const void*, size_t, void*),
    void* user_data, cl_int* errcode_ret)
{
    auto function = QEL_CL_ENTRY(clCreateContext);
    cl_context result = nullptr;
    if (!function) {
        // The runtime is not there to write an error code, so it is set here, and result stays
        // null.
        set_missing(errcode_ret);
    } else {
        result = function(properties, num_devices, devices, pfn_notify, user_data, errcode_ret);
        // This is the count for the reference the creation itself gives, and it lets the first
        // clReleaseContext through. The kind has to be the same in create, retain and release;
        // under another kind the release would find no count and the runtime would keep the
        // object.
        registry_add(object_kind::context, result);
    }
    if (tracing())
        detail::trace("clCreateContext", result, H(properties), U { num_devices }, H(devices), H(pfn_notify),
            H(user_data), H(errcode_ret));
    return result;
}

QEL_CL_DEFINE cl_context CL_API_CALL clCreateContextFromType(const cl_context_properties* properties,
    cl_device_type device_type, void(CL_CALLBACK* pfn_notify)(const char*, const void*, size_t, void*), void* user_data,
    cl_int* errcode_ret)
{
    auto function = QEL_CL_ENTRY(clCreateContextFromType);
    cl_context result = nullptr;
    if (!function) {
        set_missing(errcode_ret);
    } else {
        result = function(properties, device_type, pfn_notify, user_data, errcode_ret);
        // Uses the same kind as clCreateContext, since clRetainContext and clReleaseContext serve
        // contexts from either call.
        registry_add(object_kind::context, result);
    }
    if (tracing())
        detail::trace("clCreateContextFromType", result, H(properties), W { device_type }, H(pfn_notify), H(user_data),
            H(errcode_ret));
    return result;
}

// Each successful retain raises the count by one and so allows one more clReleaseContext to reach
// the runtime.
QEL_CL_DEFINE cl_int CL_API_CALL clRetainContext(cl_context context)
{
    const cl_int code = counted_retain(QEL_CL_ENTRY(clRetainContext), object_kind::context, context);
    if (tracing())
        detail::trace("clRetainContext", code, H(context));
    return code;
}

QEL_CL_DEFINE cl_int CL_API_CALL clReleaseContext(cl_context context)
{
    // A release beyond the count answers CL_SUCCESS where the runtime might have answered
    // CL_INVALID_CONTEXT. Callers, and readers of the trace, cannot tell from the code whether the
    // runtime was reached.
    const cl_int code = counted_release(QEL_CL_ENTRY(clReleaseContext), object_kind::context, context);
    if (tracing())
        detail::trace("clReleaseContext", code, H(context));
    return code;
}

QEL_CL_DEFINE cl_int CL_API_CALL clGetContextInfo(cl_context context, cl_context_info param_name,
    size_t param_value_size, void* param_value, size_t* param_value_size_ret)
{
    auto function = QEL_CL_ENTRY(clGetContextInfo);
    // Handles that a query returns, such as the devices of a context, come without a new
    // reference, so there is nothing to count. The same holds for the other info functions below.
    // A caller that wants to keep such a handle has to retain it.
    const cl_int code = function ? function(context, param_name, param_value_size, param_value, param_value_size_ret)
                                 : CL_INVALID_VALUE;
    if (tracing())
        detail::trace("clGetContextInfo", code, H(context), U { param_name }, W { param_value_size }, H(param_value),
            H(param_value_size_ret));
    return code;
}

// ---- Command queues ----

QEL_CL_DEFINE cl_command_queue CL_API_CALL clCreateCommandQueue(
    cl_context context, cl_device_id device, cl_command_queue_properties properties, cl_int* errcode_ret)
{
    auto function = QEL_CL_ENTRY(clCreateCommandQueue);
    cl_command_queue result = nullptr;
    if (!function) {
        set_missing(errcode_ret);
    } else {
        result = function(context, device, properties, errcode_ret);
        // Counts the queue only. The reference a queue holds on its context is kept inside the
        // runtime and does not appear in the registry.
        registry_add(object_kind::command_queue, result);
    }
    if (tracing())
        detail::trace("clCreateCommandQueue", result, H(context), H(device), W { properties }, H(errcode_ret));
    return result;
}

QEL_CL_DEFINE cl_int CL_API_CALL clRetainCommandQueue(cl_command_queue command_queue)
{
    // Lets the runtime check the queue handle first; a queue it rejects gets no count.
    const cl_int code = counted_retain(QEL_CL_ENTRY(clRetainCommandQueue), object_kind::command_queue, command_queue);
    if (tracing())
        detail::trace("clRetainCommandQueue", code, H(command_queue));
    return code;
}

// Releasing a queue makes the runtime flush it. A release that counted_release refuses never gets
// there and so flushes nothing.
QEL_CL_DEFINE cl_int CL_API_CALL clReleaseCommandQueue(cl_command_queue command_queue)
{
    const cl_int code = counted_release(QEL_CL_ENTRY(clReleaseCommandQueue), object_kind::command_queue, command_queue);
    if (tracing())
        detail::trace("clReleaseCommandQueue", code, H(command_queue));
    return code;
}

QEL_CL_DEFINE cl_int CL_API_CALL clGetCommandQueueInfo(cl_command_queue command_queue, cl_command_queue_info param_name,
    size_t param_value_size, void* param_value, size_t* param_value_size_ret)
{
    auto function = QEL_CL_ENTRY(clGetCommandQueueInfo);
    const cl_int code = function
        ? function(command_queue, param_name, param_value_size, param_value, param_value_size_ret)
        : CL_INVALID_VALUE;
    if (tracing())
        detail::trace("clGetCommandQueueInfo", code, H(command_queue), U { param_name }, W { param_value_size },
            H(param_value), H(param_value_size_ret));
    return code;
}

// Submits the queued commands without waiting for them, so neither the return nor the trace line
// says that the work is done.
QEL_CL_DEFINE cl_int CL_API_CALL clFlush(cl_command_queue command_queue)
{
    auto function = QEL_CL_ENTRY(clFlush);
    const cl_int code = function ? function(command_queue) : CL_INVALID_VALUE;
    if (tracing())
        detail::trace("clFlush", code, H(command_queue));
    return code;
}

QEL_CL_DEFINE cl_int CL_API_CALL clFinish(cl_command_queue command_queue)
{
    auto function = QEL_CL_ENTRY(clFinish);
    // Blocks until the commands queued so far have completed, so the trace line, written
    // afterwards, appears once the queue has drained.
    const cl_int code = function ? function(command_queue) : CL_INVALID_VALUE;
    if (tracing())
        detail::trace("clFinish", code, H(command_queue));
    return code;
}

// ---- Memory objects ----

QEL_CL_DEFINE cl_mem CL_API_CALL clCreateBuffer(
    cl_context context, cl_mem_flags flags, size_t size, void* host_ptr, cl_int* errcode_ret)
{
    auto function = QEL_CL_ENTRY(clCreateBuffer);
    cl_mem result = nullptr;
    if (!function) {
        set_missing(errcode_ret);
    } else {
        // The wrapper takes no ownership of host_ptr. With CL_MEM_USE_HOST_PTR the runtime goes on
        // using that memory, and the caller has to keep it alive as long as the buffer.
        result = function(context, flags, size, host_ptr, errcode_ret);
        // Counted as a memory object rather than as a buffer, because the release function takes
        // any cl_mem and looks under this kind.
        registry_add(object_kind::mem_object, result);
    }
    if (tracing())
        detail::trace("clCreateBuffer", result, H(context), W { flags }, W { size }, H(host_ptr), H(errcode_ret));
    return result;
}

// Needed whenever a second owner keeps the buffer: without the extra count, the second owner's
// release would be refused and the runtime's reference would remain.
QEL_CL_DEFINE cl_int CL_API_CALL clRetainMemObject(cl_mem memobj)
{
    const cl_int code = counted_retain(QEL_CL_ENTRY(clRetainMemObject), object_kind::mem_object, memobj);
    if (tracing())
        detail::trace("clRetainMemObject", code, H(memobj));
    return code;
}

QEL_CL_DEFINE cl_int CL_API_CALL clReleaseMemObject(cl_mem memobj)
{
    const cl_int code = counted_release(QEL_CL_ENTRY(clReleaseMemObject), object_kind::mem_object, memobj);
    if (tracing())
        detail::trace("clReleaseMemObject", code, H(memobj));
    return code;
}

QEL_CL_DEFINE cl_int CL_API_CALL clGetMemObjectInfo(
    cl_mem memobj, cl_mem_info param_name, size_t param_value_size, void* param_value, size_t* param_value_size_ret)
{
    auto function = QEL_CL_ENTRY(clGetMemObjectInfo);
    // The caller's buffer and its size go to the runtime unchanged; a buffer too small for the
    // value is refused there, not here.
    const cl_int code = function ? function(memobj, param_name, param_value_size, param_value, param_value_size_ret)
                                 : CL_INVALID_VALUE;
    if (tracing())
        detail::trace("clGetMemObjectInfo", code, H(memobj), U { param_name }, W { param_value_size }, H(param_value),
            H(param_value_size_ret));
    return code;
}

// ---- Samplers ----

QEL_CL_DEFINE cl_int CL_API_CALL clReleaseSampler(cl_sampler sampler)
{
    // Code that creates samplers has to add them under object_kind::sampler. For a handle that is
    // not counted, counted_release answers CL_SUCCESS and the runtime never sees the release.
    const cl_int code = counted_release(QEL_CL_ENTRY(clReleaseSampler), object_kind::sampler, sampler);
    if (tracing())
        detail::trace("clReleaseSampler", code, H(sampler));
    return code;
}

// ---- Programs ----

QEL_CL_DEFINE cl_program CL_API_CALL clCreateProgramWithSource(
    cl_context context, cl_uint count, const char** strings, const size_t* lengths, cl_int* errcode_ret)
{
    auto function = QEL_CL_ENTRY(clCreateProgramWithSource);
    cl_program result = nullptr;
    if (!function) {
        set_missing(errcode_ret);
    } else {
        // The source text is only handed over at this point. Errors in it show up later in
        // clBuildProgram, so a valid program handle does not mean that the source compiles.
        result = function(context, count, strings, lengths, errcode_ret);
        registry_add(object_kind::program, result);
    }
    if (tracing())
        detail::trace(
            "clCreateProgramWithSource", result, H(context), U { count }, H(strings), H(lengths), H(errcode_ret));
    return result;
}

// Adds a count to the same entry that clCreateProgramWithSource made, so the program needs one
// release more.
QEL_CL_DEFINE cl_int CL_API_CALL clRetainProgram(cl_program program)
{
    const cl_int code = counted_retain(QEL_CL_ENTRY(clRetainProgram), object_kind::program, program);
    if (tracing())
        detail::trace("clRetainProgram", code, H(program));
    return code;
}

QEL_CL_DEFINE cl_int CL_API_CALL clReleaseProgram(cl_program program)
{
    // Existing kernels keep their program alive inside the runtime, so the caller's last release
    // here may come before the kernels are released.
    const cl_int code = counted_release(QEL_CL_ENTRY(clReleaseProgram), object_kind::program, program);
    if (tracing())
        detail::trace("clReleaseProgram", code, H(program));
    return code;
}

QEL_CL_DEFINE cl_int CL_API_CALL clBuildProgram(cl_program program, cl_uint num_devices,
    const cl_device_id* device_list, const char* options, void(CL_CALLBACK* pfn_notify)(cl_program, void*),
    void* user_data)
{
    auto function = QEL_CL_ENTRY(clBuildProgram);
    // The code is stored rather than returned at once because the signal handling below has to be
    // put right after the build, also when the build failed.
    const cl_int code
        = function ? function(program, num_devices, device_list, options, pfn_notify, user_data) : CL_INVALID_VALUE;
    // A run-time that compiles with LLVM has just installed LLVM's handler for the file-size
    // signal, which may end the process when a later write runs into the limit.
    nvt::platform::keep_file_size_limit_a_write_error();
    if (tracing())
        detail::trace("clBuildProgram", code, H(program), U { num_devices }, H(device_list), T { options },
            H(pfn_notify), H(user_data));
    return code;
}

QEL_CL_DEFINE cl_int CL_API_CALL clGetProgramInfo(cl_program program, cl_program_info param_name,
    size_t param_value_size, void* param_value, size_t* param_value_size_ret)
{
    auto function = QEL_CL_ENTRY(clGetProgramInfo);
    const cl_int code = function ? function(program, param_name, param_value_size, param_value, param_value_size_ret)
                                 : CL_INVALID_VALUE;
    if (tracing())
        detail::trace("clGetProgramInfo", code, H(program), U { param_name }, W { param_value_size }, H(param_value),
            H(param_value_size_ret));
    return code;
}

// Gives the state and the log of a build for one device. A failed clBuildProgram leaves the
// program's count alone, so the log can be read afterwards, as long as the program has not been
// released.
QEL_CL_DEFINE cl_int CL_API_CALL clGetProgramBuildInfo(cl_program program, cl_device_id device,
    cl_program_build_info param_name, size_t param_value_size, void* param_value, size_t* param_value_size_ret)
{
    auto function = QEL_CL_ENTRY(clGetProgramBuildInfo);
    const cl_int code = function
        ? function(program, device, param_name, param_value_size, param_value, param_value_size_ret)
        : CL_INVALID_VALUE;
    if (tracing())
        detail::trace("clGetProgramBuildInfo", code, H(program), H(device), U { param_name }, W { param_value_size },
            H(param_value), H(param_value_size_ret));
    return code;
}

// ---- Kernels ----

QEL_CL_DEFINE cl_kernel CL_API_CALL clCreateKernel(cl_program program, const char* kernel_name, cl_int* errcode_ret)
{
    auto function = QEL_CL_ENTRY(clCreateKernel);
    cl_kernel result = nullptr;
    if (!function) {
        set_missing(errcode_ret);
    } else {
        result = function(program, kernel_name, errcode_ret);
        // The kernel gets a count of its own, apart from that of its program; releasing one does
        // not change the registry's count of the other.
        registry_add(object_kind::kernel, result);
    }
    if (tracing())
        detail::trace("clCreateKernel", result, H(program), T { kernel_name }, H(errcode_ret));
    return result;
}

QEL_CL_DEFINE cl_int CL_API_CALL clCreateKernelsInProgram(
    cl_program program, cl_uint num_kernels, cl_kernel* kernels, cl_uint* num_kernels_ret)
{
    auto function = QEL_CL_ENTRY(clCreateKernelsInProgram);
    // This value stands when the entry point is missing; otherwise the runtime's code replaces it.
    cl_int code = CL_INVALID_VALUE;
    if (function) {
        code = function(program, num_kernels, kernels, num_kernels_ret);
        // With a null array the call merely asks how many kernels there are and creates none, so
        // nothing may be counted.
        if (code == CL_SUCCESS && kernels) {
            // Never count past the caller's array, whatever count the runtime reports.
            const cl_uint created = num_kernels_ret ? std::min(*num_kernels_ret, num_kernels) : num_kernels;
            // With room for 8 kernels and a reported 3, entries 0 to 2 are counted. A reported 12
            // would be cut to 8, and the loop would end at entry 7. Each kernel is counted singly
            // because each is released by its own clReleaseKernel.
            for (cl_uint i = 0; i < created; ++i)
                registry_add(object_kind::kernel, kernels[i]);
        }
    }
    if (tracing())
        detail::trace("clCreateKernelsInProgram", code, H(program), U { num_kernels }, H(kernels), H(num_kernels_ret));
    return code;
}

QEL_CL_DEFINE cl_int CL_API_CALL clRetainKernel(cl_kernel kernel)
{
    // Works alike for kernels from clCreateKernel and clCreateKernelsInProgram, since both are
    // counted under the same kind.
    const cl_int code = counted_retain(QEL_CL_ENTRY(clRetainKernel), object_kind::kernel, kernel);
    if (tracing())
        detail::trace("clRetainKernel", code, H(kernel));
    return code;
}

QEL_CL_DEFINE cl_int CL_API_CALL clReleaseKernel(cl_kernel kernel)
{
    const cl_int code = counted_release(QEL_CL_ENTRY(clReleaseKernel), object_kind::kernel, kernel);
    if (tracing())
        detail::trace("clReleaseKernel", code, H(kernel));
    return code;
}

// Setting a memory object as an argument does not retain it, so the registry stays as it is and
// the caller has to keep the object alive. A null arg_value with a non-zero arg_size is valid: it
// reserves that many bytes of local memory.
QEL_CL_DEFINE cl_int CL_API_CALL clSetKernelArg(
    cl_kernel kernel, cl_uint arg_index, size_t arg_size, const void* arg_value)
{
    auto function = QEL_CL_ENTRY(clSetKernelArg);
    const cl_int code = function ? function(kernel, arg_index, arg_size, arg_value) : CL_INVALID_VALUE;
    if (tracing())
        detail::trace("clSetKernelArg", code, H(kernel), U { arg_index }, W { arg_size }, H(arg_value));
    return code;
}

QEL_CL_DEFINE cl_int CL_API_CALL clGetKernelInfo(cl_kernel kernel, cl_kernel_info param_name, size_t param_value_size,
    void* param_value, size_t* param_value_size_ret)
{
    auto function = QEL_CL_ENTRY(clGetKernelInfo);
    const cl_int code = function ? function(kernel, param_name, param_value_size, param_value, param_value_size_ret)
                                 : CL_INVALID_VALUE;
    if (tracing())
        detail::trace("clGetKernelInfo", code, H(kernel), U { param_name }, W { param_value_size }, H(param_value),
            H(param_value_size_ret));
    return code;
}

// Asks about a kernel on one particular device, because limits such as the work-group size can
// differ between the devices of a context.
QEL_CL_DEFINE cl_int CL_API_CALL clGetKernelWorkGroupInfo(cl_kernel kernel, cl_device_id device,
    cl_kernel_work_group_info param_name, size_t param_value_size, void* param_value, size_t* param_value_size_ret)
{
    auto function = QEL_CL_ENTRY(clGetKernelWorkGroupInfo);
    const cl_int code = function
        ? function(kernel, device, param_name, param_value_size, param_value, param_value_size_ret)
        : CL_INVALID_VALUE;
    if (tracing())
        detail::trace("clGetKernelWorkGroupInfo", code, H(kernel), H(device), U { param_name }, W { param_value_size },
            H(param_value), H(param_value_size_ret));
    return code;
}

// ---- Events ----

QEL_CL_DEFINE cl_int CL_API_CALL clRetainEvent(cl_event event)
{
    // Raises the count that count_event began when the enqueue call handed the event back.
    const cl_int code = counted_retain(QEL_CL_ENTRY(clRetainEvent), object_kind::event, event);
    if (tracing())
        detail::trace("clRetainEvent", code, H(event));
    return code;
}

QEL_CL_DEFINE cl_int CL_API_CALL clReleaseEvent(cl_event event)
{
    // Depends on count_event having seen the event: an event that no one counted would be taken
    // for a surplus release, and the runtime would keep it.
    const cl_int code = counted_release(QEL_CL_ENTRY(clReleaseEvent), object_kind::event, event);
    if (tracing())
        detail::trace("clReleaseEvent", code, H(event));
    return code;
}

// Blocks until the listed events are complete. Waiting uses up no reference, so the events still
// have to be released afterwards.
QEL_CL_DEFINE cl_int CL_API_CALL clWaitForEvents(cl_uint num_events, const cl_event* event_list)
{
    auto function = QEL_CL_ENTRY(clWaitForEvents);
    const cl_int code = function ? function(num_events, event_list) : CL_INVALID_VALUE;
    if (tracing())
        detail::trace("clWaitForEvents", code, U { num_events }, H(event_list));
    return code;
}

QEL_CL_DEFINE cl_int CL_API_CALL clGetEventInfo(
    cl_event event, cl_event_info param_name, size_t param_value_size, void* param_value, size_t* param_value_size_ret)
{
    auto function = QEL_CL_ENTRY(clGetEventInfo);
    const cl_int code = function ? function(event, param_name, param_value_size, param_value, param_value_size_ret)
                                 : CL_INVALID_VALUE;
    if (tracing())
        detail::trace("clGetEventInfo", code, H(event), U { param_name }, W { param_value_size }, H(param_value),
            H(param_value_size_ret));
    return code;
}

// ---- Enqueued commands ----

QEL_CL_DEFINE cl_int CL_API_CALL clEnqueueBarrier(cl_command_queue command_queue)
{
    auto function = QEL_CL_ENTRY(clEnqueueBarrier);
    // This command hands back no event, so a plain forward is enough and count_event has no part
    // in it.
    const cl_int code = function ? function(command_queue) : CL_INVALID_VALUE;
    if (tracing())
        detail::trace("clEnqueueBarrier", code, H(command_queue));
    return code;
}

QEL_CL_DEFINE cl_int CL_API_CALL clEnqueueMarker(cl_command_queue command_queue, cl_event* event)
{
    auto function = QEL_CL_ENTRY(clEnqueueMarker);
    cl_int code = CL_INVALID_VALUE;
    if (function) {
        // The event has to be counted after the call, since the runtime fills *event during it.
        code = function(command_queue, event);
        count_event(code, event);
    }
    if (tracing())
        detail::trace("clEnqueueMarker", code, H(command_queue), H(event));
    return code;
}

// A null local_work_size leaves the work-group size to the runtime. The events in the wait list
// are only read: the call neither releases nor counts them, and the single handle that may gain a
// count is the one returned through event.
QEL_CL_DEFINE cl_int CL_API_CALL clEnqueueNDRangeKernel(cl_command_queue command_queue, cl_kernel kernel,
    cl_uint work_dim, const size_t* global_work_offset, const size_t* global_work_size, const size_t* local_work_size,
    cl_uint num_events_in_wait_list, const cl_event* event_wait_list, cl_event* event)
{
    auto function = QEL_CL_ENTRY(clEnqueueNDRangeKernel);
    cl_int code = CL_INVALID_VALUE;
    if (function) {
        code = function(command_queue, kernel, work_dim, global_work_offset, global_work_size, local_work_size,
            num_events_in_wait_list, event_wait_list, event);
        count_event(code, event);
    }
    if (tracing())
        detail::trace("clEnqueueNDRangeKernel", code, H(command_queue), H(kernel), U { work_dim },
            H(global_work_offset), H(global_work_size), H(local_work_size), U { num_events_in_wait_list },
            H(event_wait_list), H(event));
    return code;
}

QEL_CL_DEFINE cl_int CL_API_CALL clEnqueueReadBuffer(cl_command_queue command_queue, cl_mem buffer,
    cl_bool blocking_read, size_t offset, size_t size, void* ptr, cl_uint num_events_in_wait_list,
    const cl_event* event_wait_list, cl_event* event)
{
    auto function = QEL_CL_ENTRY(clEnqueueReadBuffer);
    cl_int code = CL_INVALID_VALUE;
    if (function) {
        code = function(
            command_queue, buffer, blocking_read, offset, size, ptr, num_events_in_wait_list, event_wait_list, event);
        // An event is counted for blocking reads as well, because the runtime hands one back
        // whenever the caller asks for it. For a non-blocking read, success means only that the
        // command was queued; ptr must stay valid until the command completes.
        count_event(code, event);
    }
    if (tracing())
        detail::trace("clEnqueueReadBuffer", code, H(command_queue), H(buffer), U { blocking_read }, W { offset },
            W { size }, H(ptr), U { num_events_in_wait_list }, H(event_wait_list), H(event));
    return code;
}

// When blocking_write is false, the runtime may still read from ptr after the return, so the
// caller must not change or free that memory until the command has completed.
QEL_CL_DEFINE cl_int CL_API_CALL clEnqueueWriteBuffer(cl_command_queue command_queue, cl_mem buffer,
    cl_bool blocking_write, size_t offset, size_t size, const void* ptr, cl_uint num_events_in_wait_list,
    const cl_event* event_wait_list, cl_event* event)
{
    auto function = QEL_CL_ENTRY(clEnqueueWriteBuffer);
    cl_int code = CL_INVALID_VALUE;
    if (function) {
        code = function(
            command_queue, buffer, blocking_write, offset, size, ptr, num_events_in_wait_list, event_wait_list, event);
        count_event(code, event);
    }
    if (tracing())
        detail::trace("clEnqueueWriteBuffer", code, H(command_queue), H(buffer), U { blocking_write }, W { offset },
            W { size }, H(ptr), U { num_events_in_wait_list }, H(event_wait_list), H(event));
    return code;
}

QEL_CL_DEFINE cl_int CL_API_CALL clEnqueueCopyBuffer(cl_command_queue command_queue, cl_mem src_buffer,
    cl_mem dst_buffer, size_t src_offset, size_t dst_offset, size_t size, cl_uint num_events_in_wait_list,
    const cl_event* event_wait_list, cl_event* event)
{
    // Copies between two buffers without host memory, hence no blocking flag. The event or a later
    // clFinish tells when the copy is done.
    auto function = QEL_CL_ENTRY(clEnqueueCopyBuffer);
    cl_int code = CL_INVALID_VALUE;
    if (function) {
        code = function(command_queue, src_buffer, dst_buffer, src_offset, dst_offset, size, num_events_in_wait_list,
            event_wait_list, event);
        count_event(code, event);
    }
    if (tracing())
        detail::trace("clEnqueueCopyBuffer", code, H(command_queue), H(src_buffer), H(dst_buffer), W { src_offset },
            W { dst_offset }, W { size }, U { num_events_in_wait_list }, H(event_wait_list), H(event));
    return code;
}
