#include "platform/input_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nvt::platform {

namespace {

file_kind kind_of(mode_t mode)
{
    if (S_ISREG(mode))
        return file_kind::regular;
    if (S_ISDIR(mode))
        return file_kind::folder;
    if (S_ISFIFO(mode))
        return file_kind::named_pipe;
    if (S_ISSOCK(mode))
        return file_kind::socket;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return file_kind::device;
    return file_kind::other;
}

} // namespace

input_file open_input_file(const char* name) noexcept
{
    input_file result;
    // Looked at before it is opened: opening a named pipe's read end wakes a writer waiting for a
    // reader (which then fails with a broken pipe), and opening a device can act on it.
    struct stat status { };
    if (::stat(name, &status) != 0) {
        result.error = errno;
        return result;
    }
    result.kind = kind_of(status.st_mode);
    if (result.kind != file_kind::regular)
        return result;
    // O_NONBLOCK keeps the open itself from waiting should the name have been swapped for a pipe
    // since the look; it is dropped again for a regular file, where it changes nothing but is best
    // not left set.
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        result.error = errno;
        // A socket cannot be opened at all (ENXIO, "No such device or address"): say what it is.
        if (result.error == ENXIO && ::stat(name, &status) == 0 && S_ISSOCK(status.st_mode)) {
            result.error = 0;
            result.kind = file_kind::socket;
        }
        return result;
    }
    // What was opened is looked at again on the descriptor: a name swapped in between is refused.
    if (::fstat(fd, &status) != 0) {
        result.error = errno;
        ::close(fd);
        return result;
    }
    result.kind = kind_of(status.st_mode);
    if (result.kind != file_kind::regular) {
        ::close(fd);
        return result;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        result.error = errno;
        ::close(fd);
        return result;
    }
    result.fd = fd;
    return result;
}

std::string input_file_refusal(const input_file& file)
{
    if (file.is_open())
        return std::string();
    if (file.error != 0)
        return std::strerror(file.error);
    switch (file.kind) {
    case file_kind::regular:
        break;
    case file_kind::folder:
        return "it is a folder";
    case file_kind::named_pipe:
        return "it is a named pipe, not a regular file";
    case file_kind::socket:
        return "it is a socket, not a regular file";
    case file_kind::device:
        return "it is a device, not a regular file";
    case file_kind::other:
        return "it is not a regular file";
    }
    return "it is not a regular file";
}

} // namespace nvt::platform
