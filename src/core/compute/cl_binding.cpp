#include "compute/cl_binding.h"

#include "platform/dynamic_library.h"
#include "runtime/charconv.h"
#include "runtime/dll.h"
#include "runtime/logger.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

namespace qel::utils::cl {

namespace {

constexpr std::array<const char*, k_entry_count> k_entry_names = {
#define QEL_CL_ENTRY_NAME(name) #name,
    QEL_CL_REQUIRED_ENTRIES(QEL_CL_ENTRY_NAME) QEL_CL_OPTIONAL_ENTRIES(QEL_CL_ENTRY_NAME)
        QEL_CL_BINDINGS_ENTRIES(QEL_CL_ENTRY_NAME)
#undef QEL_CL_ENTRY_NAME
};

static_assert(static_cast<int>(entry::clWaitForEvents) == k_required_entries - 1);
static_assert(static_cast<int>(entry::clGetGLTextureInfo) == k_table_entries - 1);
static_assert(static_cast<int>(entry::clReleaseDevice) == k_entry_count - 1);

constexpr std::uint32_t k_buffer_size = 0x100000;

// Written at set-up and shut-down only, read by every thread in between.
std::array<std::atomic<void*>, k_entry_count> g_entries {};

// Guards the library handle and the runtime file name; load and unload run on the thread that starts or
// stops the library, but tests load and unload freely.
std::mutex g_library_mutex;
std::unique_ptr<dll::_library> g_library;
std::string g_runtime_file = k_default_runtime_file;

std::atomic<bool> g_initialized { false };

void clear_table()
{
    for (auto& slot : g_entries)
        slot.store(nullptr, std::memory_order_release);
}

// The system's OpenCL loader frees nothing of its platform tables (nor the devices'
// compilers hanging off them) when it is unmapped, and device libraries may still
// run code of it from their own exit handlers. Once loaded, it stays mapped for the
// life of the process; unloading only forgets the entry points.
void pin_system_runtime()
{
    nvt::platform::pin_loaded_library(k_default_runtime_file);
}

bool switched_off()
{
    const std::string value = get_env("NVT_OPENCL");
    return value == "disable" || value == "disabled";
}

} // namespace

bool load_library() noexcept
{
    try {
        std::lock_guard lock(g_library_mutex);
        if (g_library)
            return true;
        if (switched_off())
            return false;

        std::unique_ptr<dll::_library> library;
        try {
            library = dll::load_library(utf8_to_wide(g_runtime_file));
        } catch (const std::exception&) {
            return false;
        }

        std::array<void*, k_entry_count> resolved {};
        for (int i = 0; i < k_entry_count; ++i) {
            try {
                resolved[i] = library->symbol(latin1_to_wide(k_entry_names[i]));
            } catch (const std::exception&) {
                resolved[i] = nullptr; // a name the runtime does not export stays unavailable
            }
        }
        for (int i = 0; i < k_required_entries; ++i) {
            if (!resolved[i])
                return false; // the library is released here, the table was never filled
        }

        for (int i = 0; i < k_entry_count; ++i)
            g_entries[i].store(resolved[i], std::memory_order_release);
        g_library = std::move(library);
        if (g_runtime_file == k_default_runtime_file)
            pin_system_runtime();
        return true;
    } catch (...) {
        clear_table();
        return false;
    }
}

void unload_library() noexcept
{
    clear_table();
    std::unique_ptr<dll::_library> library;
    {
        std::lock_guard lock(g_library_mutex);
        library = std::move(g_library);
    }
    library.reset();
}

bool library_loaded() noexcept
{
    std::lock_guard lock(g_library_mutex);
    return g_library != nullptr;
}

void* entry_point(entry which) noexcept
{
    const int index = static_cast<int>(which);
    if (index < 0 || index >= k_entry_count)
        return nullptr;
    return g_entries[index].load(std::memory_order_acquire);
}

const char* entry_name(entry which) noexcept
{
    const int index = static_cast<int>(which);
    if (index < 0 || index >= k_entry_count)
        return "";
    return k_entry_names[index];
}

void set_runtime_file(const std::string& file_name)
{
    std::lock_guard lock(g_library_mutex);
    g_runtime_file = file_name.empty() ? std::string(k_default_runtime_file) : file_name;
}

std::string runtime_file()
{
    std::lock_guard lock(g_library_mutex);
    return g_runtime_file;
}

std::uint32_t buffer_size() noexcept
{
    return k_buffer_size;
}

bool is_initialized() noexcept
{
    return g_initialized.load(std::memory_order_acquire);
}

void set_initialized(bool initialized) noexcept
{
    g_initialized.store(initialized, std::memory_order_release);
}

std::string get_env(const std::string& name)
{
    return getenv_string(name);
}

} // namespace qel::utils::cl
