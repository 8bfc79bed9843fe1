#pragma once
// Opening a user's file for reading without ever waiting on it. A named pipe with no writer, a
// terminal or some devices block a plain open() until something happens on their other end, and
// opening a pipe or a device can act on it. Every open of a file the user named goes through
// open_input_file(), which looks at what the name is before it opens anything and opens only a
// regular file, without waiting, then looks again at what it opened (on the open descriptor, so
// that a name swapped in between is still refused).

#include <string>

namespace nvt::platform {

/// What a name turned out to be when it was opened.
enum class file_kind {
    regular, ///< a regular file: the only kind that is read
    folder,
    named_pipe,
    socket,
    device, ///< a character or block device
    other,
};

/// The outcome of open_input_file().
struct input_file {
    int fd = -1; ///< the open descriptor (blocking, close-on-exec) of a regular file, else -1
    int error = 0; ///< errno of a failed open, else 0
    file_kind kind = file_kind::regular; ///< what the name is, when the open itself worked

    bool is_open() const { return fd >= 0; }
};

/// Opens `name` read-only. Returns at once whatever the name is: a name that is no regular file is
/// refused by what it is before anything is opened; a regular file is opened without waiting
/// (O_NONBLOCK) and kept only when the open descriptor is a regular file too, switched back to
/// blocking reads. Otherwise `fd` is -1 and `kind` says what the name was. A failed look or open
/// gives `error` (errno). The caller closes `fd`.
input_file open_input_file(const char* name) noexcept;

/// Why open_input_file() gave no descriptor, in words fit to follow "Cannot open <file>: ", e.g.
/// "it is a named pipe, not a regular file" or the system's "No such file or directory". Empty
/// when the file was opened.
std::string input_file_refusal(const input_file& file);

} // namespace nvt::platform
