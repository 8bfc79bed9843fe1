#pragma once
// LibRaw's data-stream interface over the caller's std::istream, so that camera RAW files
// are read from the same streams as every other format (files, memory, archives).
//
// The adapter works on the stream's buffer directly and leaves the stream's own state
// flags alone. Position 0 of the adapter is the stream's position 0. The stream's size
// is measured once, when the adapter is made: LibRaw checks offsets of previews and
// metadata against it, so it must be the real size.
//
// LibRaw's decoders take most of the file a byte at a time. For a full decode the caller
// may hold the whole stream in memory (hold_in_memory) for a while: the adapter then
// answers from its copy and the stream is not touched until release_memory.

#include <libraw/libraw.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <mutex>

namespace qel::io::raw_input {

/// A LibRaw data stream reading from a borrowed std::istream, which must outlive it.
/// LibRaw's own decoders may read through it from several threads; lock() and unlock()
/// serialise them.
class _istream_datastream : public LibRaw_abstract_datastream {
public:
    /// Measures the stream and leaves it at position 0.
    explicit _istream_datastream(std::istream& in);
    ~_istream_datastream() override;
    _istream_datastream(const _istream_datastream&) = delete;
    _istream_datastream& operator=(const _istream_datastream&) = delete;

    /// 1 while the stream has a buffer it can seek in, else 0.
    int valid() override;
    /// Reads up to size × count bytes; returns the number of whole elements read (0 when
    /// size is 0).
    int read(void* buffer, size_t size, size_t count) override;
    /// whence 1: from the current position, 2: from the end, other: from the start.
    /// Returns 0, or -1 (position unchanged) when the target lies outside 0..size.
    int seek(INT64 offset, int whence) override;
    /// The current position, or -1 when it cannot be had.
    INT64 tell() override;
    /// The stream's size in bytes.
    INT64 size() override;
    /// The next byte as 0..255, or -1 at the end.
    int get_char() override;
    /// As the C library's fgets: at most n - 1 bytes up to and including the next
    /// newline, terminated; null when nothing could be read.
    char* gets(char* buffer, int n) override;
    /// Formatted reads are not supported: -1.
    int scanf_one(const char* format, void* value) override;
    /// Non-zero when the position is at or past the end.
    int eof() override;
    /// No JasPer stream: null.
    void* make_jas_stream() override;
    /// No JPEG source over this stream: -1.
    int jpeg_src(void* jpeg) override;
    int lock() override;
    void unlock() override;

    /// Back to position 0.
    void rewind();

    /// Reads the whole stream into memory; until release_memory, every operation works
    /// on that copy, from the same position. Returns false, and changes nothing, when the
    /// copy cannot be had (no memory, a stream over 512 MiB, a short read):
    /// the adapter then goes on reading the stream. Holding twice is holding once.
    bool hold_in_memory();
    /// Frees the copy and leaves the stream at the adapter's position. Nothing happens
    /// when no copy is held.
    void release_memory();
    /// True while the stream is held in memory.
    bool held_in_memory() const { return held_ != nullptr; }

    /// The bytes asked for past the end of the stream since the last reset_shortfall; a
    /// refused seek counts as k_refused_seek bytes. LibRaw's decoders carry on over
    /// missing data without failing; this is how a truncated file shows. Decoders that
    /// read ahead (bit readers, fixed-size blocks) also ask for a little past the end of
    /// an intact file whose data end with it, so callers allow for a small overrun.
    std::uint64_t shortfall() const { return shortfall_.load(); }
    static constexpr std::uint64_t k_refused_seek = std::uint64_t { 1 } << 40;
    void reset_shortfall()
    {
        shortfall_ = 0;
        delivered_ = 0;
    }
    /// The bytes handed to the reader since the last reset_shortfall: a decoder that
    /// took (almost) none decoded nothing, whatever its buffers hold.
    std::uint64_t delivered() const { return delivered_.load(); }

private:
    void add_shortfall(std::uint64_t bytes);
    void add_delivered(std::uint64_t bytes);
    INT64 stream_position();

    std::streambuf* buffer_;
    INT64 size_ = 0;
    // The copy of the stream while it is held (from the core allocator), and the
    // adapter's position in it.
    unsigned char* held_ = nullptr;
    INT64 held_position_ = 0;
    std::atomic<std::uint64_t> shortfall_ { 0 };
    std::atomic<std::uint64_t> delivered_ { 0 };
    std::recursive_mutex mutex_;
};

/// Holds a data stream in memory for the life of the object (when it can be had) and
/// releases it at the end.
class _memory_hold {
public:
    explicit _memory_hold(_istream_datastream& stream)
        : stream_(stream)
    {
        stream_.hold_in_memory();
    }
    ~_memory_hold() { stream_.release_memory(); }
    _memory_hold(const _memory_hold&) = delete;
    _memory_hold& operator=(const _memory_hold&) = delete;

private:
    _istream_datastream& stream_;
};

} // namespace qel::io::raw_input
