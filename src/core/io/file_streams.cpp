/*
 * Turns wide-path files into standard streams, reading through a hand-written descriptor buffer
 * and writing through std::filebuf. Reads on the input stream reach the buffer's underflow or
 * xsgetn, and both fetch bytes through read_some, which remembers the first system error. The
 * offset of the buffered block, the block's length and the descriptor's own offset must stay in
 * step, since seeking computes positions from them. filed_string sits on top and tells the end of
 * a file from a failed read by the stream's state.
 */
#include "io/file_streams.h"

#include "io/io_detail.h"
#include "platform/input_file.h"
#include "runtime/allocator.h"
#include "runtime/charconv.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace qel::io {

namespace {

std::filesystem::path file_name(const std::wstring& path)
{
    // Wide text goes to the file system as UTF-8, never through the locale; the bytes of a name that
    // is no valid UTF-8 go back as they were read.
    return std::filesystem::path(utils::wide_to_file_name(path));
}

} // namespace

_file_input_buffer::_file_input_buffer()
    : buffer_(new char[k_file_stream_buffer])
{
    // An empty get area makes the first read call underflow.
    setg(buffer_.get(), buffer_.get(), buffer_.get());
}

_file_input_buffer::~_file_input_buffer()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::string _file_input_buffer::open(const std::filesystem::path& path)
{
    // Opened through the descriptor the check was made on: a name swapped for a pipe between a
    // look and the open cannot block the reader.
    const nvt::platform::input_file opened = nvt::platform::open_input_file(path.c_str());
    fd_ = opened.fd;
    return opened.is_open() ? std::string() : nvt::platform::input_file_refusal(opened);
}

std::streamsize _file_input_buffer::read_some(char* to, std::streamsize n)
{
    // The error is sticky: after one failed read no later call touches the descriptor, so data
    // past a gap are never returned.
    if (error_)
        throw std::ios_base::failure("read failed before", error_);
    for (;;) {
        const ssize_t got = ::read(fd_, to, static_cast<std::size_t>(n));
        if (got >= 0)
            return got;
        // A signal arrived before any byte was read, so the call is simply repeated.
        if (errno == EINTR)
            continue;
        error_ = std::error_code(errno, std::generic_category());
        throw std::ios_base::failure("read failed", error_);
    }
}

_file_input_buffer::int_type _file_input_buffer::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (fd_ < 0)
        return traits_type::eof();
    // The old block is passed over before the read, so position_ matches the descriptor's offset
    // even if read_some throws or returns 0.
    position_ += egptr() - eback();
    setg(buffer_.get(), buffer_.get(), buffer_.get());
    const std::streamsize got = read_some(buffer_.get(), static_cast<std::streamsize>(k_file_stream_buffer));
    if (got == 0)
        return traits_type::eof();
    setg(buffer_.get(), buffer_.get(), buffer_.get() + got);
    return traits_type::to_int_type(*gptr());
}

std::streamsize _file_input_buffer::xsgetn(char_type* s, std::streamsize n)
{
    std::streamsize done = 0;
    // What the buffer holds first; a large rest goes straight to its place, past the buffer.
    const std::streamsize buffered = std::min<std::streamsize>(n, egptr() - gptr());
    if (buffered > 0) {
        std::memcpy(s, gptr(), static_cast<std::size_t>(buffered));
        gbump(static_cast<int>(buffered));
        done = buffered;
    }
    if (fd_ < 0)
        return done;
    // With n = 200000 and 1000 bytes buffered, 199000 remain and are read directly; if that read
    // returns 150000, the last 49000 go through the buffer below.
    while (n - done >= static_cast<std::streamsize>(k_file_stream_buffer)) {
        // Only the first round can add a length here; later rounds find the buffer already empty.
        position_ += egptr() - eback();
        setg(buffer_.get(), buffer_.get(), buffer_.get());
        const std::streamsize got = read_some(s + done, n - done);
        if (got == 0)
            return done;
        position_ += got;
        done += got;
    }
    while (done < n) {
        // underflow refills without consuming, so the bytes are still at gptr() for the copy.
        if (traits_type::eq_int_type(underflow(), traits_type::eof()))
            break;
        const std::streamsize part = std::min<std::streamsize>(n - done, egptr() - gptr());
        std::memcpy(s + done, gptr(), static_cast<std::size_t>(part));
        gbump(static_cast<int>(part));
        done += part;
    }
    return done;
}

_file_input_buffer::pos_type _file_input_buffer::seekoff(
    off_type offset, std::ios_base::seekdir way, std::ios_base::openmode which)
{
    const pos_type failed = pos_type(off_type(-1));
    if (fd_ < 0 || error_ || (which & std::ios_base::in) == 0)
        return failed;
    long long target = offset;
    if (way == std::ios_base::cur) {
        // The logical position is the block's offset plus what was consumed of it: a block at
        // 64000 with 100 bytes taken gives 64100. The descriptor itself is already at the block's
        // end.
        target += position_ + (gptr() - eback());
    } else if (way == std::ios_base::end) {
        struct stat info = {};
        if (::fstat(fd_, &info) != 0)
            return failed;
        target += info.st_size;
    } else if (way != std::ios_base::beg) {
        return failed;
    }
    if (target < 0)
        return failed;
    // Within what the buffer holds, no system call is needed.
    if (target >= position_ && target <= position_ + (egptr() - eback())) {
        setg(eback(), eback() + (target - position_), egptr());
        return pos_type(off_type(target));
    }
    // The buffer is dropped only after lseek succeeds, so a failed seek leaves the reading
    // position unchanged.
    if (::lseek(fd_, static_cast<off_t>(target), SEEK_SET) < 0)
        return failed;
    position_ = target;
    setg(buffer_.get(), buffer_.get(), buffer_.get());
    return pos_type(off_type(target));
}

_file_input_buffer::pos_type _file_input_buffer::seekpos(pos_type position, std::ios_base::openmode which)
{
    return seekoff(off_type(position), std::ios_base::beg, which);
}

_basic_qelifstream::_basic_qelifstream(const std::wstring& path, std::ios_base::openmode)
    : std::istream(nullptr)
{
    open_error_ = file_.open(file_name(path));
    // The base starts with no buffer because file_ is constructed after it. rdbuf also clears the
    // stream's state, so failbit must be set afterwards.
    rdbuf(&file_);
    if (!file_.is_open())
        setstate(std::ios_base::failbit);
}

_basic_qelifstream::~_basic_qelifstream() = default;

_basic_qelofstream::_basic_qelofstream(const std::wstring& path)
    : std::ostream(nullptr)
    , buffer_(new char[k_file_stream_buffer])
{
    // Handed over before the open, as std::filebuf may ignore a buffer it gets later.
    file_.pubsetbuf(buffer_.get(), static_cast<std::streamsize>(k_file_stream_buffer));
    const bool opened
        = file_.open(file_name(path), std::ios_base::out | std::ios_base::trunc | std::ios_base::binary) != nullptr;
    rdbuf(&file_);
    if (!opened)
        setstate(std::ios_base::failbit);
}

_basic_qelofstream::~_basic_qelofstream()
{
    file_.close();
}

void _basic_qelofstream::close()
{
    if (!file_.is_open())
        return;
    // A failed flush sets badbit, yet the file is still closed below.
    if (file_.pubsync() != 0)
        setstate(std::ios_base::badbit);
    if (!file_.close())
        setstate(std::ios_base::failbit);
}

std::string filed_string(const std::wstring& path)
{
    _basic_qelifstream in(path);
    auto fail = [&path](int line) {
        throw_runtime_error(
            QEL_FILE, line, _mformat<char>(detail::translate("Can''t read file ''{0}''")) % utils::wide_to_utf8(path));
    };
    if (in.fail())
        fail(__LINE__);

    constexpr int k_chunk = 1024;
    char* scratch = static_cast<char*>(utils::get_allocator()->alloc(k_chunk));
    if (!scratch)
        throw std::bad_alloc();
    std::string content;
    try {
        for (;;) {
            // A 2500-byte file arrives as 1024, 1024 and 452 bytes; the short read sets eofbit and
            // failbit, so the next one yields 0 and ends the loop.
            in.read(scratch, k_chunk);
            const std::streamsize got = in.gcount();
            if (got <= 0)
                break;
            content.append(scratch, static_cast<std::size_t>(got));
        }
    } catch (...) {
        // append can throw when memory runs out, and scratch has no owner to release it.
        utils::get_allocator()->free(scratch, k_chunk);
        throw;
    }
    utils::get_allocator()->free(scratch, k_chunk);
    // The end of the file stops the loop; a read error must not pass for it.
    if (in.bad())
        fail(__LINE__);
    return content;
}

} // namespace qel::io
