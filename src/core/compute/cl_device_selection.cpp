/*
 * Turns an option string into the ordered list of compute devices and publishes it to concurrent
 * readers. A selection asks each OpenCL device in the runtime's table for its texts and flags,
 * lets select_from apply the tokens to those answers, writes the switches back, logs, and swaps in
 * the new list. One mutex makes selecting, creating and freeing take turns, the other covers just
 * the pointer; where both are held, the selection mutex is taken first. The list has to be created
 * before a selection can publish one.
 */
#include "compute/cl_device_selection.h"

#include "compute/cl_device_runtime.h"
#include "compute/cl_device_selection_detail.h"
#include "compute/cl_registry.h"
#include "platform/system.h"
#include "runtime/logger.h"
#include "runtime/mformat.h"

#include <algorithm>
#include <mutex>

namespace qel::utils::cl {

namespace {

// The published list: replaced as a whole, never changed in place. The mutex guards only the pointer, held
// for a copy or a swap; readers walk their own reference to the list without any lock.
std::mutex g_list_mutex;
std::shared_ptr<const device_list> g_list;

std::shared_ptr<const device_list> load_list()
{
    std::lock_guard lock(g_list_mutex);
    return g_list;
}

void store_list(std::shared_ptr<const device_list> list)
{
    {
        std::lock_guard lock(g_list_mutex);
        g_list.swap(list);
    }
    // the old list goes here, outside the lock, unless a reader still holds it
}

// Serialises selections with each other and with creating and freeing the list.
std::mutex g_selection_mutex;

// Asks for the size first and then for that many bytes. text is assigned only on success, so a
// failed query leaves it as it was; a size of 0 succeeds with an empty text.
bool query_text(cl_device_id device, cl_device_info what, std::string& text)
{
    size_t size = 0;
    if (clGetDeviceInfo(device, what, 0, nullptr, &size) != CL_SUCCESS)
        return false;
    std::string value(size, '\0');
    if (size > 0 && clGetDeviceInfo(device, what, size, value.data(), nullptr) != CL_SUCCESS)
        return false;
    // The runtime counts the terminating null in the size.
    const auto end = value.find('\0');
    if (end != std::string::npos)
        value.resize(end);
    text = std::move(value);
    return true;
}

bool query_flag(cl_device_id device, cl_device_info what)
{
    cl_bool value = CL_FALSE;
    return clGetDeviceInfo(device, what, sizeof value, &value, nullptr) == CL_SUCCESS && value == CL_TRUE;
}

detail::device_facts describe(cl_device_id device)
{
    detail::device_facts facts;
    facts.id = device;
    // The chain stops at the first failure and leaves the later texts empty; described is then
    // false and select_from passes over the device.
    facts.described = clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof facts.type, &facts.type, nullptr) == CL_SUCCESS
        && query_text(device, CL_DEVICE_NAME, facts.name) && query_text(device, CL_DEVICE_VENDOR, facts.vendor)
        && query_text(device, CL_DEVICE_VERSION, facts.version);
    facts.usable = facts.described && query_flag(device, CL_DEVICE_AVAILABLE)
        && query_flag(device, CL_DEVICE_COMPILER_AVAILABLE);
    return facts;
}

bool starts_with(const std::string& text, const std::string& token)
{
    return text.starts_with(token);
}

} // namespace

namespace detail {

selection select_from(
    const std::string& options, const std::vector<device_facts>& table, int processors, selection_switches& switches)
{
    selection result;
    result.log_lines.push_back((_mformat<char>("OpenCL initialization: {0}") % options).str());

    std::size_t begin = 0;
    // With <= an empty last piece still gets a pass and is skipped there. For "gpu,,v" (size 6)
    // the pieces start at 0, 4 and 5; begin then becomes 7, which ends the loop.
    while (begin <= options.size()) {
        std::size_t end = options.find(',', begin);
        if (end == std::string::npos)
            end = options.size();
        const std::string token = options.substr(begin, end - begin);
        begin = end + 1;
        if (token.empty())
            continue;

        if (token == "v" || token == "verbose") {
            switches.verbose = true;
        } else if (token == "q" || token == "quiet") {
            switches.verbose = false;
        } else if (token == "nolocal" || token == "nolocalmem") {
            switches.local_memory = false;
        } else if (token == "trace") {
            switches.tracing = true;
        } else if (token == "notrace") {
            switches.tracing = false;
        } else {
            const bool every = token == "all" || token == "any";
            // Stays 0 for a token that names no type, which sends the device loop to the text and
            // id comparison unless every is set.
            cl_device_type wanted = 0;
            if (token == "cpu")
                wanted = CL_DEVICE_TYPE_CPU;
            else if (token == "gpu")
                wanted = CL_DEVICE_TYPE_GPU;
            else if (token == "accelerator" || token == "accel")
                wanted = CL_DEVICE_TYPE_ACCELERATOR;

            std::string cpu_names;
            for (const device_facts& device : table) {
                if (!device.id || !device.described)
                    continue;
                bool accepted = false;
                if (every)
                    accepted = true;
                else if (wanted != 0)
                    accepted = device.type == wanted;
                else
                    accepted = starts_with(device.name, token) || starts_with(device.vendor, token)
                        || starts_with(device.version, token) || pointer_text(device.id) == token;
                if (!accepted || !device.usable)
                    continue;
                if (std::find(result.list.begin(), result.list.end(), device.id) != result.list.end())
                    continue;
                result.log_lines.push_back((_mformat<char>("Using device {0}") % device.name).str());
                result.list.push_back(device.id);
                if (device.type == CL_DEVICE_TYPE_CPU)
                    cpu_names += (cpu_names.empty() ? "" : ", ") + device.name;
            }
            // The native entry follows the token's OpenCL devices and has no duplicate check:
            // "cpu,all" ends up with two null entries, while an OpenCL CPU device matched by both
            // tokens is listed once.
            if (token == "cpu" || token == "all") {
                result.log_lines.push_back(
                    (_mformat<char>("Using native CPUs, {0} cores total {1}") % processors % cpu_names).str());
                result.list.push_back(nullptr);
            }
        }
    }
    return result;
}

} // namespace detail

bool select_devices(const std::string& options)
{
    std::lock_guard lock(g_selection_mutex);

    std::vector<detail::device_facts> table;
    for (cl_device_id device : table_devices()) {
        if (device)
            table.push_back(describe(device));
    }

    // Start from the current values, so that a switch the option string does not name keeps its
    // state.
    detail::selection_switches switches;
    switches.verbose = verbose();
    switches.local_memory = local_memory_switch();
    switches.tracing = tracing();
    detail::selection chosen = detail::select_from(options, table, nvt::platform::processor_count(), switches);

    set_verbose(switches.verbose);
    // This switch goes one way: a selection can turn local memory off but not back on, so an
    // earlier "nolocal" outlasts later selections.
    if (!switches.local_memory)
        disable_local_memory();
    set_tracing(switches.tracing);
    for (const std::string& line : chosen.log_lines)
        logger::log(line);

    // Tested under the selection mutex that free_device_list also takes, so the list cannot be
    // freed between this test and store_list and then reappear.
    if (!load_list())
        return false; // no device list outside initialize .. finalize
    const bool selected = !chosen.list.empty();
    store_list(std::make_shared<const device_list>(std::move(chosen.list)));
    return selected;
}

device_list devices()
{
    const auto snapshot = load_list();
    return snapshot ? *snapshot : device_list();
}

std::shared_ptr<const device_list> device_snapshot()
{
    return load_list();
}

int native_cpu_count(int n, int processors) noexcept
{
    // With 8 processors, n = 3 gives 3, while 0 and 9 both give 8.
    return n < 1 || n > processors ? processors : n;
}

device_list native_cpus(int n)
{
    return device_list(native_cpu_count(n, nvt::platform::processor_count()), nullptr);
}

void create_device_list()
{
    // The mutex covers test and store together, so a selection's fresh list cannot be replaced by
    // an empty one.
    std::lock_guard lock(g_selection_mutex);
    if (!load_list())
        store_list(std::make_shared<const device_list>());
}

void free_device_list()
{
    // Waits for a running selection to finish, which would otherwise publish its list after this.
    std::lock_guard lock(g_selection_mutex);
    store_list(nullptr);
}

} // namespace qel::utils::cl
