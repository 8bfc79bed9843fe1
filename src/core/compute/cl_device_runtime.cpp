#include "compute/cl_device_runtime.h"

#include "compute/cl_binding.h"
#include "compute/cl_device_selection.h"
#include "compute/cl_registry.h"
#include "platform/system.h"
#include "runtime/intl.h"
#include "runtime/logger.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"
#include "runtime/section_lock.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <list>
#include <map>
#include <stdexcept>

namespace qel::utils::cl {

namespace {

constexpr char k_native_cpu_name[] = "native CPU";
constexpr char k_default_options[] = "accelerator,gpu,cpu";

struct _device_record {
    std::string name;
    ::cl::Device device;
    ::cl::Context context;
    ::cl::CommandQueue queue;
    // Atomic only because tests may override it while runners read it.
    std::atomic<bool> local_memory { false };
    std::recursive_mutex lock;
    std::array<::cl::Buffer, k_device_buffers> buffers;
};

using device_table = std::map<cl_device_id, std::unique_ptr<_device_record>>;

// Built by initialize and destroyed by finalize; read without a lock in between.
std::unique_ptr<device_table> g_table;

struct device_slot {
    cl_device_id device;
    std::map<std::string, ::cl::Kernel> kernels;
};

struct program_entry {
    std::string source;
    std::list<device_slot> slots; // a list keeps the kernels where get_kernel's callers found them
};

// The process-wide OpenCL lock: guards the program cache and every build.
std::recursive_mutex g_opencl_lock;
std::unique_ptr<std::list<program_entry>> g_cache;

std::atomic<bool> g_verbose { false };
std::atomic<bool> g_local_memory { true };

[[noreturn]] void throw_unknown_device(cl_device_id device)
{
    throw_logic_error(QEL_FILE, __LINE__, _mformat<char>("Unknown OpenCL device {0}") % pointer_text(device));
}

_device_record& record_of(cl_device_id device)
{
    if (g_table) {
        const auto found = g_table->find(device);
        if (found != g_table->end())
            return *found->second;
    }
    throw_unknown_device(device);
}

std::unique_ptr<_device_record> make_record(const ::cl::Platform& platform, const ::cl::Device& device)
{
    auto record = std::make_unique<_device_record>();
    record->device = device;
    const cl_context_properties properties[]
        = { CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(platform()), 0 };
    record->context = ::cl::Context(device, properties);
    // Out-of-order execution where the device offers it; never profiling.
    const cl_command_queue_properties queue_properties
        = device.getInfo<CL_DEVICE_QUEUE_PROPERTIES>() & CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE;
    record->queue = ::cl::CommandQueue(record->context, device, queue_properties);
    const std::string name_text = device.getInfo<CL_DEVICE_NAME>();
    record->name = device.getInfo<CL_DEVICE_VENDOR>() + " " + name_text;
    record->local_memory = local_memory_capable(device.getInfo<CL_DEVICE_LOCAL_MEM_TYPE>(), name_text);
    for (auto& buffer : record->buffers)
        buffer = ::cl::Buffer(record->context, CL_MEM_READ_WRITE, buffer_size());
    return record;
}

// Every device of every platform. A failure ends the platform it happens on (records made before stay); a
// failure to list the platforms ends the enumeration. Without a runtime every call answers -30, so the
// table ends up with the native CPU alone.
void build_table(device_table& table)
{
    std::vector<::cl::Platform> platforms;
    try {
        ::cl::Platform::get(&platforms);
    } catch (const ::cl::Error&) {
        platforms.clear();
    }
    for (const ::cl::Platform& platform : platforms) {
        try {
            std::vector<::cl::Device> found;
            platform.getDevices(CL_DEVICE_TYPE_ALL, &found);
            for (const ::cl::Device& device : found)
                table[device()] = make_record(platform, device);
        } catch (const ::cl::Error&) {
            // the rest of this platform is skipped
        }
    }
    auto native = std::make_unique<_device_record>();
    native->name = k_native_cpu_name;
    table[nullptr] = std::move(native);
}

// Builds the program for the record's device and returns its kernels by function name.
std::map<std::string, ::cl::Kernel> build_kernels(const std::string& source, _device_record& record)
{
    ::cl::Program program(record.context, source);
    const std::string options = get_env("NVT_OPENCL_FLAGS");
    try {
        program.build(record.device, options.c_str());
    } catch (const ::cl::Error& error) {
        cl_build_status status = CL_BUILD_NONE;
        std::string build_log;
        try {
            status = program.getBuildInfo<CL_PROGRAM_BUILD_STATUS>(record.device);
            build_log = program.getBuildInfo<CL_PROGRAM_BUILD_LOG>(record.device);
        } catch (const ::cl::Error&) {
            // the original failure is the one to report
        }
        if (error.err() == CL_BUILD_PROGRAM_FAILURE && status == CL_BUILD_ERROR) {
            if (verbose())
                logger::log(
                    (_mformat<char>("Error compiling OpenCL program for device {0}: {1}") % record.name % build_log)
                        .str());
            else
                logger::log((_mformat<char>("Error compiling OpenCL program for device {0}") % record.name).str());
        }
        throw;
    }
    if (verbose())
        logger::log((_mformat<char>("OpenCL build log for device {0}: {1}") % record.name
            % program.getBuildInfo<CL_PROGRAM_BUILD_LOG>(record.device))
                        .str());

    std::vector<::cl::Kernel> kernels;
    program.createKernels(&kernels);
    std::map<std::string, ::cl::Kernel> by_name;
    for (const ::cl::Kernel& kernel : kernels)
        by_name[kernel.getInfo<CL_KERNEL_FUNCTION_NAME>()] = kernel;
    return by_name; // the program goes here; its kernels keep it alive
}

} // namespace

_device_lock::_device_lock(std::recursive_mutex& lock)
    : lock_(lock)
{
    lock_.lock();
}

_device_lock::~_device_lock()
{
    lock_.unlock();
}

void initialize()
{
    load_library(); // without a runtime every call answers -30 and no platform is found
    for (int kind = 0; kind < k_object_kinds; ++kind) {
        if (!registry_exists(static_cast<object_kind>(kind))) {
            create_registries();
            break;
        }
    }
    {
        threads::_section_lock hold(g_opencl_lock);
        if (!g_cache)
            g_cache = std::make_unique<std::list<program_entry>>();
    }
    if (!g_table) {
        g_verbose = false;
        g_local_memory = true;
        auto table = std::make_unique<device_table>();
        set_initialized(true);
        build_table(*table);
        g_table = std::move(table);
    }
    if (!device_snapshot()) {
        create_device_list();
        std::string options = get_env("NVT_OPENCL");
        if (options.empty())
            options = k_default_options;
        select_devices(options);
    }
    // The run-time and its drivers are loaded and their contexts made: any handler they installed
    // for the file-size signal gives way to ours again.
    nvt::platform::keep_file_size_limit_a_write_error();
}

void finalize()
{
    {
        threads::_section_lock hold(g_opencl_lock);
        g_cache.reset(); // every cached kernel released
    }
    free_device_list();
    g_table.reset(); // every record releases its buffers, queue and context
    set_initialized(false);
    for (object_kind kind : { object_kind::event, object_kind::kernel, object_kind::program, object_kind::sampler,
             object_kind::mem_object, object_kind::command_queue, object_kind::context })
        release_leftovers(kind);
    unload_library();
}

bool is_available()
{
    const auto list = device_snapshot();
    return is_initialized() && g_table && list && !list->empty();
}

std::vector<cl_device_id> table_devices()
{
    std::vector<cl_device_id> ids;
    if (g_table) {
        for (const auto& [id, record] : *g_table)
            ids.push_back(id);
    }
    return ids;
}

const std::string& device_name(cl_device_id device)
{
    return record_of(device).name;
}

bool use_local_memory(cl_device_id device)
{
    const bool flag = record_of(device).local_memory;
    return g_local_memory && flag;
}

::cl::CommandQueue& device_queue(cl_device_id device)
{
    return record_of(device).queue;
}

::cl::Buffer& device_buffer(cl_device_id device, int i)
{
    _device_record& record = record_of(device);
    if (i < 0 || i >= k_device_buffers)
        throw std::out_of_range("device buffer index out of range");
    return record.buffers[static_cast<std::size_t>(i)];
}

std::unique_ptr<_device_lock> lock_device(cl_device_id device)
{
    return std::make_unique<_device_lock>(record_of(device).lock);
}

::cl::Kernel& get_kernel(const std::string& source, const std::string& kernel_name, cl_device_id device)
{
    threads::_section_lock hold(g_opencl_lock);
    if (verbose())
        logger::log((_mformat<char>("OpenCL kernel {0} requested") % kernel_name).str());
    _device_record& record = record_of(device);
    if (!device || !g_cache)
        throw_logic_error(QEL_FILE, __LINE__, "The native CPU runs no OpenCL kernels");

    auto entry = std::find_if(
        g_cache->begin(), g_cache->end(), [&](const program_entry& candidate) { return candidate.source == source; });
    if (entry == g_cache->end())
        entry = g_cache->insert(g_cache->end(), program_entry { source, {} });
    auto slot = std::find_if(entry->slots.begin(), entry->slots.end(),
        [&](const device_slot& candidate) { return candidate.device == device; });
    if (slot == entry->slots.end())
        slot = entry->slots.insert(entry->slots.end(), device_slot { device, {} });

    // An empty map means never built, or the last build failed: build (again).
    if (slot->kernels.empty())
        slot->kernels = build_kernels(source, record);

    const auto found = slot->kernels.find(kernel_name);
    if (found == slot->kernels.end())
        throw_logic_error(QEL_FILE, __LINE__,
            _mformat<char>(intl::gettext(intl::k_domain_core, "Can''t find kernel {0}")) % kernel_name);
    return found->second;
}

bool verbose() noexcept
{
    return g_verbose;
}

void set_verbose(bool on) noexcept
{
    g_verbose = on;
}

bool local_memory_switch() noexcept
{
    return g_local_memory;
}

void disable_local_memory() noexcept
{
    g_local_memory = false;
}

bool local_memory_capable(cl_device_local_mem_type type, const std::string& name_text)
{
    return type == CL_LOCAL && !name_text.starts_with("ATI RV7") && !name_text.starts_with("Radeon HD 4");
}

void override_local_memory_flag(cl_device_id device, bool flag)
{
    record_of(device).local_memory = flag;
}

} // namespace qel::utils::cl
