#pragma once
// An output stream buffer over an open file descriptor that remembers why writing failed.

#include <cstddef>
#include <streambuf>
#include <system_error>
#include <vector>

namespace nvt::platform {

/// Writes all `size` bytes at `data` to `fd`, going on after interruptions and partial writes.
/// False with the reason in `ec` when a write fails (a write that makes no progress is a full
/// disk); `ec` is cleared on success.
bool write_fully(int fd, const char* data, std::size_t size, std::error_code& ec);

/// Writes through a buffer of its own to a file descriptor it does not own. Seeking is
/// supported (writers that patch offsets after their data need it). The first failed
/// system call is kept: from then on every write and seek fails, and error() says why.
class fd_output_buffer : public std::streambuf {
public:
    /// Writes to `fd` through a buffer of `buffer_size` bytes (at least 1).
    fd_output_buffer(int fd, std::size_t buffer_size);
    fd_output_buffer(const fd_output_buffer&) = delete;
    fd_output_buffer& operator=(const fd_output_buffer&) = delete;

    /// The reason of the first failed write or seek; empty while none failed.
    const std::error_code& error() const { return error_; }

protected:
    int_type overflow(int_type c) override;
    int sync() override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir way, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

private:
    bool drain();

    int fd_;
    std::vector<char> buffer_;
    long long position_ = 0; // file offset of the first byte in the buffer
    std::error_code error_;
};

} // namespace nvt::platform
