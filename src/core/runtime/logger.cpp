/*
 * Writes diagnostic lines to a file named by the environment and holds the SSE flag. init_logger()
 * installs a _logger_file, and until then the log calls do nothing. Each line is stamped, given
 * its image fields by the describer if there is one, composed, and appended by opening and closing
 * the file anew. The logger and describer pointers are plain globals without a lock, so they may
 * change only while no other thread logs; the dump state has its own mutex.
 */
#include "runtime/logger.h"

#include "runtime/logger_detail.h"
#include "runtime/mformat.h"
#include "runtime/process_values.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace qel::utils {

namespace {

std::atomic<bool> g_use_sse { false };

} // namespace

std::string getenv_string(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    // An unset variable and one set to an empty text give the same result.
    return value ? std::string(value) : std::string();
}

void enable_sse()
{
    // Relaxed order is enough here, as nothing else is written that a reader of the flag would
    // have to see.
    g_use_sse.store(true, std::memory_order_relaxed);
}

bool use_sse()
{
    return g_use_sse.load(std::memory_order_relaxed);
}

} // namespace qel::utils

namespace qel::utils::logger {

namespace detail {

std::string time_stamp(std::time_t when)
{
    // The C library's asctime form, built by hand: asctime is not thread-safe, and strftime would follow
    // the process locale, which the application sets.
    static const char* const days[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
    static const char* const months[]
        = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    std::tm local {};
    // The range tests keep the two table lookups below in bounds, and a time that cannot be
    // converted yields "-" in place of a stamp.
    if (!localtime_r(&when, &local) || local.tm_wday < 0 || local.tm_wday > 6 || local.tm_mon < 0 || local.tm_mon > 11)
        return "-";
    char text[64];
    // The month and "%3d" join without a blank because the width supplies it: day 5 gives "Jan  5"
    // and day 15 gives "Jan 15". tm_year counts from 1900, so 124 prints as 2024.
    std::snprintf(text, sizeof(text), "%s %s%3d %.2d:%.2d:%.2d %d", days[local.tm_wday], months[local.tm_mon],
        local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, local.tm_year + 1900);
    return text;
}

std::string compose_line(const std::string& stamp, const std::string& dump, const std::string& width,
    const std::string& height, const std::string& text)
{
    return (_mformat<char>("{0}: {1} {2} {3} {4}") % stamp % dump % width % height % text).str() + "\n";
}

bool append_to_file(const std::string& path, const std::string& bytes)
{
    if (path.empty())
        return false;
    // O_APPEND moves every write to the current end of the file, and the mode matters only when
    // the file is created.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // One write per line where possible: appending writes of concurrent callers then stay whole lines.
    bool ok = true;
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            // An interrupted call wrote nothing, so the same bytes are tried again.
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        // A write may take only part of the bytes: if 60 of 100 are accepted, the next round sends
        // the remaining 40, and another writer's line can land in between.
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    // A failing close turns the result false even when every byte was accepted.
    if (::close(fd) != 0)
        ok = false;
    return ok;
}

} // namespace detail

namespace {

_image_describer g_describer = nullptr;

// Appends one line per call to the log file; also holds the dump state of the logged images.
class _logger_file : public _logger {
public:
    _logger_file(std::string path, std::string dump_folder)
        : path_(std::move(path))
        , dumps_(std::move(dump_folder))
    {
    }

    void log(const std::string& text, const image::_generic_image* image) override
    {
        // Taken before the describer runs, so lines the describer logs itself stand earlier in the
        // file but can carry a later time.
        std::string stamp = detail::time_stamp(std::time(nullptr));
        _image_fields fields;
        if (image && g_describer)
            fields = g_describer(*image, dumps_);
        write(stamp, fields, text);
    }

    void log(const std::string& text) override { write(detail::time_stamp(std::time(nullptr)), {}, text); }

private:
    void write(const std::string& stamp, const _image_fields& fields, const std::string& text)
    {
        // A line that cannot be written is lost; the caller is not told.
        detail::append_to_file(path_, detail::compose_line(stamp, fields.dump_name, fields.width, fields.height, text));
    }

    std::string path_;
    _dump_state dumps_;
};

// Set during start-up and shut-down, while no work runs; log calls only read it.
std::unique_ptr<_logger> g_logger;

} // namespace

_logger::~_logger() = default;

_dump_state::_dump_state(std::string folder)
    : folder_(std::move(folder))
{
}

bool _dump_state::reserve(std::string& folder, int& number)
{
    // Folder and number are read under one lock, so concurrent callers get different numbers,
    // starting at 0. When dumps are off, both output arguments stay untouched.
    std::lock_guard<std::mutex> lock(mutex_);
    if (folder_.empty())
        return false;
    folder = folder_;
    number = counter_++;
    return true;
}

void _dump_state::disable()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The empty folder is the off state that reserve() tests; nothing sets the folder again.
    folder_.clear();
}

std::string _dump_state::folder() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return folder_;
}

void init_logger()
{
    std::string path = getenv_string("NVT_LOG_FILE");
    std::string dump_folder = getenv_string("NVT_DUMP_DIR");
    // Without a path, a logger installed earlier stays in place and receives the line below.
    if (!path.empty())
        g_logger = std::make_unique<_logger_file>(path, dump_folder);
    std::string line = (_mformat<char>("Initializing {0}") % get_software_name()).str();
    if (g_logger)
        g_logger->log(line);
}

void remove_logger()
{
    g_logger.reset();
}

bool logging_enabled()
{
    return g_logger != nullptr;
}

void log(const std::string& text)
{
    if (g_logger)
        g_logger->log(text);
}

void log_image(const std::string& text, const image::_generic_image* image)
{
    if (g_logger)
        g_logger->log(text, image);
}

void set_image_describer(_image_describer describer)
{
    g_describer = describer;
}

} // namespace qel::utils::logger
