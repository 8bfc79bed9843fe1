#include "runtime/threads.h"

#include "platform/system.h"
#include "runtime/nvterror.h"
#include "runtime/threads_detail.h"

#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <new>
#include <sstream>
#include <stdexcept>
#include <typeinfo>

namespace qel::threads {

namespace {

// Location given to the exceptions raised again in the calling thread: the
// worker's own location does not travel with the failure.
constexpr char k_rethrow_file[] = "src/qellib/qellibsrc/threads";
constexpr int k_logic_line = 46;
constexpr int k_bad_argument_line = 51;
constexpr int k_not_implemented_line = 56;
constexpr int k_runtime_line = 61;

// A requested count above this is taken for a typing error rather than a wish.
constexpr int k_min_thread_limit = 256;
constexpr int k_thread_limit_per_processor = 4;

std::atomic<int> g_thread_count { 0 }; // 0 until init_thread_count has run
std::atomic<bool> g_single_threaded { false };

// Caps the worker threads of the whole process at the thread count.
std::mutex g_control_lock;
std::unique_ptr<tbb::global_control> g_control;

void set_parallelism_limit(int count)
{
    std::lock_guard<std::mutex> guard(g_control_lock);
    g_control.reset();
    if (count > 0)
        g_control
            = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, std::size_t(count));
}

} // namespace

void init_thread_count()
{
    const int processors = nvt::platform::processor_count();
    int count = processors;
    bool single = false;
    if (const char* text = std::getenv("NVT_NUM_THREADS")) {
        // A decimal number after optional white space; anything after it is ignored, and text that does
        // not start with a number (or a number out of range) leaves the default.
        std::istringstream in(text);
        in.imbue(std::locale::classic());
        int value = 0;
        if (in >> value)
            count = value;
        if (std::strcmp(text, "no") == 0 || std::strcmp(text, "NO") == 0)
            single = true;
    }
    if (single || count == 0) {
        count = 1;
        single = true;
    } else if (count < 0 || count > std::max(k_min_thread_limit, k_thread_limit_per_processor * processors)) {
        count = processors;
    }
    g_thread_count.store(count);
    g_single_threaded.store(single);
    set_parallelism_limit(single ? 0 : count);
}

int get_thread_count()
{
    const int count = g_thread_count.load();
    return count > 0 ? count : nvt::platform::processor_count();
}

bool is_single_threaded()
{
    return g_single_threaded.load();
}

void rethrow_by_type_name(const std::string& type_name, const std::string& message)
{
    if (type_name == typeid(std::bad_alloc).name())
        throw std::bad_alloc();
    if (type_name == typeid(_nvterror_cancelled).name())
        throw_cancelled();
    if (type_name == typeid(_nvterror_logic).name())
        throw _nvterror_logic(message, "", k_rethrow_file, k_logic_line);
    if (type_name == typeid(_nvterror_bad_argument).name())
        throw _nvterror_bad_argument(message, "", k_rethrow_file, k_bad_argument_line);
    if (type_name == typeid(_nvterror_not_implemented).name())
        throw _nvterror_not_implemented(message, "", k_rethrow_file, k_not_implemented_line);
    if (type_name == typeid(_nvterror_runtime).name())
        throw _nvterror_runtime(message, "", k_rethrow_file, k_runtime_line);
}

void rethrow_captured(std::exception_ptr failure)
{
    internal::_exception carried = internal::describe(failure);
    rethrow_by_type_name(carried.type_name(), carried.what());
    throw carried;
}

namespace internal {

_exception describe(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc& e) {
        // bad_array_new_length and the like are out-of-memory failures as well.
        return _exception(typeid(std::bad_alloc).name(), e.what());
    } catch (const std::exception& e) {
        return _exception(typeid(e).name(), e.what());
    } catch (...) {
        return _exception(typeid(std::logic_error).name(), "Unknown exception");
    }
}

} // namespace internal

} // namespace qel::threads
