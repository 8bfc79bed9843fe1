/*
 * Collects stream output in memory and passes it to a descriptor with plain write calls. Overflow,
 * sync and real seeks all go through drain(), which empties the buffer by write_fully() and moves
 * position_ on. A failure stays in error_, which drain() and seekoff() check first, so nothing is
 * written after it. The owner must sync before closing the descriptor, since destruction flushes
 * nothing.
 */
#include "platform/fd_output_buffer.h"

#include "platform/system.h"

#include <cerrno>
#include <unistd.h>

namespace nvt::platform {

bool write_fully(int fd, const char* data, std::size_t size, std::error_code& ec)
{
    while (size > 0) {
        ssize_t written = 0;
        {
            // A write past the file-size limit fails with EFBIG here, whatever handler a library
            // has installed for the signal it raises.
            const file_size_signal_hold hold;
            written = ::write(fd, data, size);
        }
        if (written < 0) {
            // Nothing was written, so the same bytes are tried again; the hold's destructor has
            // kept errno intact.
            if (errno == EINTR)
                continue;
            ec.assign(errno, std::generic_category());
            return false;
        }
        // A write that makes no progress is a full disk.
        if (written == 0) {
            ec = std::make_error_code(std::errc::no_space_on_device);
            return false;
        }
        // After a partial write only the rest remains: 4 of 10 bytes written leaves 6, starting at
        // data + 4.
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    ec.clear();
    return true;
}

fd_output_buffer::fd_output_buffer(int fd, std::size_t buffer_size)
    : fd_(fd)
    , buffer_(buffer_size > 0 ? buffer_size : 1)
{
    setp(buffer_.data(), buffer_.data() + buffer_.size());
}

fd_output_buffer::int_type fd_output_buffer::overflow(int_type c)
{
    if (!drain())
        return traits_type::eof();
    // Called with eof, this only flushes. Otherwise the drained buffer has room for c, as it holds
    // at least one byte.
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int fd_output_buffer::sync()
{
    return drain() ? 0 : -1;
}

fd_output_buffer::pos_type fd_output_buffer::seekoff(
    off_type offset, std::ios_base::seekdir way, std::ios_base::openmode which)
{
    if (!(which & std::ios_base::out) || error_)
        return pos_type(off_type(-1));
    // Asking where we are needs no trip to the disk.
    if (way == std::ios_base::cur && offset == 0)
        return pos_type(off_type(position_ + (pptr() - pbase())));
    // Pending bytes belong at the old offset, so they must go out before lseek moves it.
    if (!drain())
        return pos_type(off_type(-1));
    const int whence = way == std::ios_base::beg ? SEEK_SET : way == std::ios_base::cur ? SEEK_CUR : SEEK_END;
    const off_t at = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (at < 0) {
        error_.assign(errno, std::generic_category());
        return pos_type(off_type(-1));
    }
    position_ = at;
    return pos_type(off_type(at));
}

fd_output_buffer::pos_type fd_output_buffer::seekpos(pos_type position, std::ios_base::openmode which)
{
    return seekoff(off_type(position), std::ios_base::beg, which);
}

bool fd_output_buffer::drain()
{
    if (error_)
        return false;
    const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
    if (!write_fully(fd_, pbase(), size, error_))
        return false;
    // With position_ 100 and 20 bytes drained, the emptied buffer now starts at offset 120.
    position_ += static_cast<long long>(size);
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return true;
}

} // namespace nvt::platform
