#pragma once
// The library's file streams, opened on wide paths (turned into UTF-8 file names).
// Opening never throws: a file that cannot be opened leaves the stream failed, and the
// byte-order readers and writers report it at the first read or write.

#include <fstream>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

namespace qel::io {

/// Size of the buffer each file stream reads or writes through.
inline constexpr std::size_t k_file_stream_buffer = 64000;

/// An input stream that owns its file. Only a regular file is opened, and the open never waits:
/// a named pipe, a socket, a device or a folder leaves the stream failed at once, with
/// open_error() saying what it is.
class _basic_qelifstream : public std::istream {
public:
    /// Opens `path` for reading (in is always added); failed when it cannot.
    explicit _basic_qelifstream(
        const std::wstring& path, std::ios_base::openmode mode = std::ios_base::in | std::ios_base::binary);
    ~_basic_qelifstream() override;
    _basic_qelifstream(const _basic_qelifstream&) = delete;
    _basic_qelifstream& operator=(const _basic_qelifstream&) = delete;

    bool is_open() const { return file_ != nullptr && file_->is_open(); }
    /// Why the file was not opened ("No such file or directory", "it is a named pipe, not a
    /// regular file"); empty when it was.
    const std::string& open_error() const { return open_error_; }

private:
    std::unique_ptr<std::filebuf> file_;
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
