#pragma once
// The library's file streams, opened on wide paths (turned into UTF-8 file names).
// Opening never throws: a file that cannot be opened leaves the stream failed, and the
// byte-order readers and writers report it at the first read or write.

#include "io/read_failure.h"

#include <filesystem>
#include <fstream>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>

namespace qel::io {

/// Size of the buffer each file stream reads or writes through.
inline constexpr std::size_t k_file_stream_buffer = 64000;

/// Reads a file it owns through a buffer of its own, and keeps the system's reason when a read
/// fails: from then on every read and seek fails. A failed read throws std::ios_base::failure
/// (as std::filebuf does), which a stream turns into badbit.
class _file_input_buffer : public std::streambuf, public _read_failure_source {
public:
    _file_input_buffer();
    ~_file_input_buffer() override;
    _file_input_buffer(const _file_input_buffer&) = delete;
    _file_input_buffer& operator=(const _file_input_buffer&) = delete;

    /// Opens `path` for reading when it is a regular file, without waiting on anything else;
    /// returns why it was not opened ("it is a named pipe, not a regular file", the system's
    /// reason), empty when it was.
    std::string open(const std::filesystem::path& path);
    bool is_open() const { return fd_ >= 0; }
    std::error_code read_failure() const override { return error_; }

protected:
    int_type underflow() override;
    std::streamsize xsgetn(char_type* s, std::streamsize n) override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir way, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

private:
    // Up to n bytes at the file's current offset into `to`; 0 at the end; throws on failure.
    std::streamsize read_some(char* to, std::streamsize n);

    int fd_ = -1;
    std::unique_ptr<char[]> buffer_;
    long long position_ = 0; // file offset of the first byte in the buffer
    std::error_code error_;
};

/// An input stream that owns its file. Only a regular file is opened, and the open never waits:
/// a named pipe, a socket, a device or a folder leaves the stream failed at once, with
/// open_error() saying what it is.
class _basic_qelifstream : public std::istream {
public:
    /// Opens `path` for binary input (`mode` adds nothing more); failed when it cannot.
    explicit _basic_qelifstream(
        const std::wstring& path, std::ios_base::openmode mode = std::ios_base::in | std::ios_base::binary);
    ~_basic_qelifstream() override;
    _basic_qelifstream(const _basic_qelifstream&) = delete;
    _basic_qelifstream& operator=(const _basic_qelifstream&) = delete;

    bool is_open() const { return file_.is_open(); }
    /// Why the file was not opened ("No such file or directory", "it is a named pipe, not a
    /// regular file"); empty when it was.
    const std::string& open_error() const { return open_error_; }

private:
    _file_input_buffer file_;
    std::string open_error_;
};

/// An output stream that owns its file, created or truncated. Destroying the stream
/// flushes and closes the file without a word on failure; callers that must know
/// whether every byte reached the file call close() and look at the state.
class _basic_qelofstream : public std::ostream {
public:
    /// Opens `path` for binary output; failed when it cannot.
    explicit _basic_qelofstream(const std::wstring& path);
    ~_basic_qelofstream() override;
    _basic_qelofstream(const _basic_qelofstream&) = delete;
    _basic_qelofstream& operator=(const _basic_qelofstream&) = delete;

    bool is_open() const { return file_.is_open(); }
    /// Flushes and closes the file; sets failbit when any of it fails.
    void close();

private:
    std::unique_ptr<char[]> buffer_; // outlives file_, which writes through it
    std::filebuf file_;
};

/// The whole content of a file. Throws _nvterror_runtime "Can't read file '<path>'" when
/// it cannot be opened, and the same when a read fails part-way.
std::string filed_string(const std::wstring& path);

} // namespace qel::io
