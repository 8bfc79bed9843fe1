#include "compute/cl_registry.h"

#include "compute/cl_trace_detail.h"
#include "runtime/logger.h"
#include "runtime/mformat.h"

#include <CL/cl.h>

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

namespace qel::utils::cl {

namespace {

// One registry: handle value → count. Ordered, so that the leftover sweep walks handles in ascending order.
struct registry {
    std::mutex mutex;
    std::optional<std::map<std::uintptr_t, std::int32_t>> counts; // empty while the registry does not exist
};

std::array<registry, k_object_kinds> g_registries;

std::atomic<bool> g_tracing { false };

registry& registry_of(object_kind kind)
{
    return g_registries[static_cast<int>(kind)];
}

std::uintptr_t key_of(const void* handle)
{
    return reinterpret_cast<std::uintptr_t>(handle);
}

// Releases one object of the kind through the core's own entry point, so the call is counted and traced.
void release_one(object_kind kind, std::uintptr_t handle)
{
    switch (kind) {
    case object_kind::context:
        clReleaseContext(reinterpret_cast<cl_context>(handle));
        break;
    case object_kind::command_queue:
        clReleaseCommandQueue(reinterpret_cast<cl_command_queue>(handle));
        break;
    case object_kind::mem_object:
        clReleaseMemObject(reinterpret_cast<cl_mem>(handle));
        break;
    case object_kind::sampler:
        clReleaseSampler(reinterpret_cast<cl_sampler>(handle));
        break;
    case object_kind::program:
        clReleaseProgram(reinterpret_cast<cl_program>(handle));
        break;
    case object_kind::kernel:
        clReleaseKernel(reinterpret_cast<cl_kernel>(handle));
        break;
    case object_kind::event:
        clReleaseEvent(reinterpret_cast<cl_event>(handle));
        break;
    }
}

} // namespace

void create_registries()
{
    for (auto& each : g_registries) {
        std::lock_guard lock(each.mutex);
        each.counts.emplace();
    }
}

void registry_add(object_kind kind, const void* handle)
{
    // A failed creation returns null; there is nothing to count then.
    if (!handle)
        return;
    registry& target = registry_of(kind);
    std::lock_guard lock(target.mutex);
    if (target.counts)
        ++(*target.counts)[key_of(handle)];
}

bool registry_remove(object_kind kind, const void* handle)
{
    registry& target = registry_of(kind);
    std::lock_guard lock(target.mutex);
    if (!target.counts)
        return true;
    auto found = target.counts->find(key_of(handle));
    if (found == target.counts->end() || found->second < 1)
        return false;
    // An object released as often as it was counted leaves the map, so the map holds live objects only.
    if (--found->second == 0)
        target.counts->erase(found);
    return true;
}

std::int32_t registry_count(object_kind kind, const void* handle)
{
    registry& target = registry_of(kind);
    std::lock_guard lock(target.mutex);
    if (!target.counts)
        return 0;
    auto found = target.counts->find(key_of(handle));
    return found == target.counts->end() ? 0 : found->second;
}

std::int64_t registry_total(object_kind kind)
{
    registry& target = registry_of(kind);
    std::lock_guard lock(target.mutex);
    std::int64_t total = 0;
    if (target.counts) {
        for (const auto& [handle, count] : *target.counts)
            total += count;
    }
    return total;
}

bool registry_exists(object_kind kind)
{
    registry& target = registry_of(kind);
    std::lock_guard lock(target.mutex);
    return target.counts.has_value();
}

void release_leftovers(object_kind kind)
{
    registry& target = registry_of(kind);
    std::vector<std::pair<std::uintptr_t, std::int32_t>> leftovers;
    {
        std::lock_guard lock(target.mutex);
        if (!target.counts)
            return;
        leftovers.assign(target.counts->begin(), target.counts->end());
    }
    // The releases count down through the registry, so it must not be locked here.
    for (const auto& [handle, count] : leftovers) {
        for (std::int32_t i = 0; i < count; ++i)
            release_one(kind, handle);
    }
    std::lock_guard lock(target.mutex);
    target.counts.reset();
}

void set_tracing(bool on) noexcept
{
    g_tracing.store(on, std::memory_order_relaxed);
}

bool tracing() noexcept
{
    return g_tracing.load(std::memory_order_relaxed);
}

std::string pointer_text(const void* pointer)
{
    std::ostringstream stream;
    stream << pointer;
    return stream.str();
}

namespace detail {

void write_trace(const char* name, const std::string& arguments, const std::string& result)
{
    try {
        logger::log((_mformat<char>("{0} ({1}) = {2}") % name % arguments % result).str());
    } catch (...) {
        // A trace line that cannot be composed is lost; the OpenCL call itself has succeeded or failed
        // on its own.
    }
}

} // namespace detail

} // namespace qel::utils::cl
