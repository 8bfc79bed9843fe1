#pragma once
// The OpenCL runtime, loaded at run time.
//
// The core is not linked against an OpenCL library. It loads the platform's ICD loader by file name and
// resolves the entry points it knows by name into a table of function pointers. When the runtime is absent,
// incomplete or switched off (NVT_OPENCL=disable or disabled) the table stays empty, every OpenCL call of the
// core answers CL_INVALID_VALUE (-30) and all work runs on the CPU; nothing is reported to the user.

#include <cstdint>
#include <string>

// The entry table, in its fixed order. The first 66 names are the complete core API of OpenCL 1.0 and are
// required; a runtime that lacks one of them is not used.
#define QEL_CL_REQUIRED_ENTRIES(X)                                                                                     \
    X(clBuildProgram)                                                                                                  \
    X(clCreateBuffer)                                                                                                  \
    X(clCreateCommandQueue)                                                                                            \
    X(clCreateContext)                                                                                                 \
    X(clCreateContextFromType)                                                                                         \
    X(clCreateImage2D)                                                                                                 \
    X(clCreateImage3D)                                                                                                 \
    X(clCreateKernel)                                                                                                  \
    X(clCreateKernelsInProgram)                                                                                        \
    X(clCreateProgramWithBinary)                                                                                       \
    X(clCreateProgramWithSource)                                                                                       \
    X(clCreateSampler)                                                                                                 \
    X(clEnqueueBarrier)                                                                                                \
    X(clEnqueueCopyBuffer)                                                                                             \
    X(clEnqueueCopyBufferToImage)                                                                                      \
    X(clEnqueueCopyImage)                                                                                              \
    X(clEnqueueCopyImageToBuffer)                                                                                      \
    X(clEnqueueMapBuffer)                                                                                              \
    X(clEnqueueMapImage)                                                                                               \
    X(clEnqueueMarker)                                                                                                 \
    X(clEnqueueNDRangeKernel)                                                                                          \
    X(clEnqueueNativeKernel)                                                                                           \
    X(clEnqueueReadBuffer)                                                                                             \
    X(clEnqueueReadImage)                                                                                              \
    X(clEnqueueTask)                                                                                                   \
    X(clEnqueueUnmapMemObject)                                                                                         \
    X(clEnqueueWaitForEvents)                                                                                          \
    X(clEnqueueWriteBuffer)                                                                                            \
    X(clEnqueueWriteImage)                                                                                             \
    X(clFinish)                                                                                                        \
    X(clFlush)                                                                                                         \
    X(clGetCommandQueueInfo)                                                                                           \
    X(clGetContextInfo)                                                                                                \
    X(clGetDeviceIDs)                                                                                                  \
    X(clGetDeviceInfo)                                                                                                 \
    X(clGetEventInfo)                                                                                                  \
    X(clGetEventProfilingInfo)                                                                                         \
    X(clGetExtensionFunctionAddress)                                                                                   \
    X(clGetImageInfo)                                                                                                  \
    X(clGetKernelInfo)                                                                                                 \
    X(clGetKernelWorkGroupInfo)                                                                                        \
    X(clGetMemObjectInfo)                                                                                              \
    X(clGetPlatformIDs)                                                                                                \
    X(clGetPlatformInfo)                                                                                               \
    X(clGetProgramBuildInfo)                                                                                           \
    X(clGetProgramInfo)                                                                                                \
    X(clGetSamplerInfo)                                                                                                \
    X(clGetSupportedImageFormats)                                                                                      \
    X(clReleaseCommandQueue)                                                                                           \
    X(clReleaseContext)                                                                                                \
    X(clReleaseEvent)                                                                                                  \
    X(clReleaseKernel)                                                                                                 \
    X(clReleaseMemObject)                                                                                              \
    X(clReleaseProgram)                                                                                                \
    X(clReleaseSampler)                                                                                                \
    X(clRetainCommandQueue)                                                                                            \
    X(clRetainContext)                                                                                                 \
    X(clRetainEvent)                                                                                                   \
    X(clRetainKernel)                                                                                                  \
    X(clRetainMemObject)                                                                                               \
    X(clRetainProgram)                                                                                                 \
    X(clRetainSampler)                                                                                                 \
    X(clSetCommandQueueProperty)                                                                                       \
    X(clSetKernelArg)                                                                                                  \
    X(clUnloadCompiler)                                                                                                \
    X(clWaitForEvents)

// The ten optional names: the ICD platform query and the OpenGL sharing functions.
#define QEL_CL_OPTIONAL_ENTRIES(X)                                                                                     \
    X(clIcdGetPlatformIDsKHR)                                                                                          \
    X(clCreateFromGLBuffer)                                                                                            \
    X(clCreateFromGLRenderbuffer)                                                                                      \
    X(clCreateFromGLTexture2D)                                                                                         \
    X(clCreateFromGLTexture3D)                                                                                         \
    X(clEnqueueAcquireGLObjects)                                                                                       \
    X(clEnqueueReleaseGLObjects)                                                                                       \
    X(clGetGLContextInfoKHR)                                                                                           \
    X(clGetGLObjectInfo)                                                                                               \
    X(clGetGLTextureInfo)

// Resolved after the table and optional as well: the device retain and release of OpenCL 1.2, which the C++
// bindings call on the devices of a platform of version 1.2 or later.
#define QEL_CL_BINDINGS_ENTRIES(X)                                                                                     \
    X(clRetainDevice)                                                                                                  \
    X(clReleaseDevice)

namespace qel::utils::cl {

/// The resolved entry points, in table order.
enum class entry : int {
#define QEL_CL_ENTRY_ENUM(name) name,
    QEL_CL_REQUIRED_ENTRIES(QEL_CL_ENTRY_ENUM) QEL_CL_OPTIONAL_ENTRIES(QEL_CL_ENTRY_ENUM)
        QEL_CL_BINDINGS_ENTRIES(QEL_CL_ENTRY_ENUM)
#undef QEL_CL_ENTRY_ENUM
};

/// Number of required entry points (the OpenCL 1.0 core API), at the start of the table.
inline constexpr int k_required_entries = 66;
/// Number of entry points of the table proper: the required ones and the ten optional ones.
inline constexpr int k_table_entries = 76;
/// Number of resolved entry points: the table and the two device calls of the C++ bindings.
inline constexpr int k_entry_count = k_table_entries + 2;

/// The file the runtime is loaded from when nothing else was set.
inline constexpr char k_default_runtime_file[] = "libOpenCL.so.1";

/// Loads the OpenCL runtime and resolves the entry table. True when the runtime is loaded and every required
/// entry point is resolved, also when it was loaded before (the table is then left as it is). False, with an
/// empty table and no library held, when NVT_OPENCL is exactly "disable" or "disabled", when the runtime file
/// cannot be loaded or when it lacks a required entry point. Never throws. Called at OpenCL set-up, before
/// any other thread uses OpenCL.
bool load_library() noexcept;

/// Clears the whole entry table and releases the runtime; every OpenCL call answers -30 from then on.
/// Does nothing else when nothing is loaded. Called last at OpenCL shut-down.
void unload_library() noexcept;

/// Whether a runtime is loaded.
bool library_loaded() noexcept;

/// The resolved address of an entry point, or null when it is not available (nothing loaded, or an optional
/// name the runtime does not export). Read without locks by every thread.
void* entry_point(entry which) noexcept;

/// The standard name of an entry point ("clBuildProgram").
const char* entry_name(entry which) noexcept;

/// The entry point as a typed function pointer (null when not available).
template <class Function> Function resolved(entry which) noexcept
{
    return reinterpret_cast<Function>(entry_point(which));
}

/// Sets the file the runtime is loaded from (a path or a bare name searched by the system loader, UTF-8);
/// an empty text restores libOpenCL.so.1. Takes effect at the next load_library; lets tests load a runtime
/// of their own.
void set_runtime_file(const std::string& file_name);

/// The file the runtime is loaded from.
std::string runtime_file();

/// Capacity in bytes of one pre-allocated device buffer: 1 MiB. The OpenCL paths of the engines cut their
/// work into blocks that fit one such buffer.
std::uint32_t buffer_size() noexcept;

/// Whether the OpenCL device runtime has created its device table (from the start of its device enumeration
/// until its shut-down).
bool is_initialized() noexcept;

/// Records whether the device table exists; called by the OpenCL device runtime only.
void set_initialized(bool initialized) noexcept;

/// The value of an environment variable as narrow text; an unset variable reads as an empty text.
std::string get_env(const std::string& name);

} // namespace qel::utils::cl
