#pragma once
// The diagnostic log of the core library and the process-wide SSE switch.
//
// Logging is on only when the environment variable NVT_LOG_FILE names a file
// at start-up. Each log call then appends one line to it:
//
//   <local time as "Www Mmm dd hh:mm:ss yyyy">: <dump> <width> <height> <text>
//
// where dump, width and height describe the image passed with the call, or are
// "-" each when there is none.

#include <mutex>
#include <string>

namespace qel::image {
class _generic_image;
}

namespace qel::utils {

/// The value of an environment variable, or an empty text when it is not set.
std::string getenv_string(const std::string& name);

/// Lets the numeric loops use their four-wide SSE forms from now on (library start-up).
void enable_sse();
/// Whether the numeric loops may use their SSE forms; false until enable_sse.
bool use_sse();

} // namespace qel::utils

namespace qel::utils::logger {

/// A destination of log lines.
class _logger {
public:
    virtual ~_logger();
    /// Logs a text together with an image, which may be null.
    virtual void log(const std::string& text, const image::_generic_image* image) = 0;
    /// Logs a text alone.
    virtual void log(const std::string& text) = 0;
};

/// Installs the file logger when NVT_LOG_FILE is set (replacing any logger installed before) and logs
/// "Initializing <software name>". Called by library start-up.
void init_logger();

/// Destroys the installed logger; logging is off afterwards. Called by library shut-down.
void remove_logger();

/// Whether a logger is installed.
bool logging_enabled();

/// Logs a text through the installed logger; does nothing when none is installed. A line that cannot be
/// written is lost without an error.
/// Format the text with the message formatter before calling.
void log(const std::string& text);

/// Logs a text with an image (which may be null) through the installed logger; does nothing when none is
/// installed. The line names the image's dump file, width and height (see set_image_describer).
void log_image(const std::string& text, const image::_generic_image* image);

/// Image dumps of one file logger: the dump folder (empty when dumps are off) and the number of the next dump.
/// Safe to use from several threads at once.
class _dump_state {
public:
    /// Dumps go to the given folder; an empty folder means no dumps.
    explicit _dump_state(std::string folder);

    /// Reserves the next dump number: gives the folder and the number and advances the counter.
    /// Returns false, reserving nothing, when dumps are off.
    bool reserve(std::string& folder, int& number);

    /// Switches dumps off for the rest of the run (after a dump could not be written).
    void disable();

    /// The dump folder; empty when dumps are off.
    std::string folder() const;

private:
    mutable std::mutex mutex_;
    std::string folder_;
    int counter_ = 0;
};

/// What a log line says about an image.
struct _image_fields {
    std::string dump_name = "-"; ///< the dump file's name without the folder, or "-" when none was written
    std::string width = "-"; ///< the image's width in decimal
    std::string height = "-"; ///< the image's height in decimal
};

/// Fills the image fields of a log line and writes the image's dump when dumps are on. May log lines of its
/// own through log() (they precede the line of the call). Its exceptions reach the caller of log_image.
using _image_describer = _image_fields (*)(const image::_generic_image& image, _dump_state& dumps);

/// Installs the function that describes (and dumps) logged images; null removes it. Without one, an image
/// is logged as "- - -". Set during start-up, while no work runs.
void set_image_describer(_image_describer describer);

} // namespace qel::utils::logger
