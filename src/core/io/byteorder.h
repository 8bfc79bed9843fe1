#pragma once
// Byte-order readers and writers over standard streams. Every binary format of the
// file layer reads and writes its numbers through these classes: they bind a stream to
// a byte order and turn a short read or a failed write into the library's exception.
//
// Errors: _nvterror_runtime "I/O error, can't read data" / "I/O error, can't write
// data" (text domain "qel_io").

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>

namespace qel::io::basic_types {

/// Reads numbers from a stream in a chosen byte order. Does not own the stream, which
/// must outlive it. Every read happens at the stream's current position; a read after
/// which the stream state is not clean (end of file included) throws
/// _nvterror_runtime "I/O error, can't read data" and leaves the stream failed.
class _reader {
public:
    /// `big_endian` set: multi-byte values are stored most significant byte first.
    _reader(std::istream& in, bool big_endian);
    virtual ~_reader();

    bool big_endian() const { return big_endian_; }
    /// Changes the byte order of the following reads.
    void set_big_endian(bool big_endian) { big_endian_ = big_endian; }
    std::istream& stream() const { return in_; }

    std::uint8_t read_u8();
    std::uint16_t read_u16();
    std::int32_t read_i32();
    std::uint32_t read_u32();
    /// An IEEE 754 single (4 bytes).
    float read_float();
    /// An IEEE 754 double (8 bytes).
    double read_double();
    /// n bytes as they are, no byte-order change.
    void read_bytes(char* buffer, std::size_t n);
    /// count 16-bit values into the caller's array.
    void read_u16_array(std::uint16_t* values, std::size_t count);
    /// count 32-bit unsigned values into the caller's array.
    void read_u32_array(std::uint32_t* values, std::size_t count);
    /// count IEEE 754 singles into the caller's array.
    void read_float_array(float* values, std::size_t count);

private:
    void read_raw(void* buffer, std::size_t bytes);
    void to_host(void* values, std::size_t count, std::size_t size) const;

    std::istream& in_;
    bool big_endian_;
};

/// A reader of little-endian data.
class _reader_le : public _reader {
public:
    explicit _reader_le(std::istream& in)
        : _reader(in, false)
    {
    }
};

/// Writes numbers to a stream in a byte order fixed at construction. Does not own the
/// stream, which must outlive it. Every write appends at the stream's current
/// position; a write after which the stream state is not clean throws
/// _nvterror_runtime "I/O error, can't write data" (also for a stream that was failed
/// before). The caller's values are never changed. Each operation returns the writer.
class _writer {
public:
    _writer(std::ostream& out, bool big_endian);
    virtual ~_writer();

    bool big_endian() const { return big_endian_; }
    std::ostream& stream() const { return out_; }

    _writer& write_u8(std::uint8_t value);
    _writer& write_u16(std::uint16_t value);
    _writer& write_i32(std::int32_t value);
    _writer& write_u32(std::uint32_t value);
    /// An IEEE 754 single (4 bytes).
    _writer& write_float(float value);
    /// An IEEE 754 double (8 bytes).
    _writer& write_double(double value);
    /// n bytes as they are.
    _writer& write_bytes(const char* data, std::size_t n);
    /// count 16-bit values from the caller's array.
    _writer& write_u16_array(const std::uint16_t* values, std::size_t count);
    /// count IEEE 754 singles from the caller's array.
    _writer& write_float_array(const float* values, std::size_t count);

private:
    _writer& write_values(const void* values, std::size_t count, std::size_t size);
    void check();

    std::ostream& out_;
    bool big_endian_;
};

/// A writer of little-endian data.
class _writer_le : public _writer {
public:
    explicit _writer_le(std::ostream& out)
        : _writer(out, false)
    {
    }
};

/// A writer of big-endian data.
class _writer_be : public _writer {
public:
    explicit _writer_be(std::ostream& out)
        : _writer(out, true)
    {
    }
};

/// Reads a stream bit by bit, most significant bit of each byte first, through a
/// reader (not owned, must outlive it). A byte is taken from the reader only when a
/// request needs one of its bits.
class _bit_reader {
public:
    explicit _bit_reader(_reader& reader)
        : reader_(reader)
    {
    }

    /// The next n bits (0 to 32) as an unsigned number, the first bit read as the most
    /// significant. n = 0 reads nothing and gives 0. Reading past the end of the stream
    /// throws the reader's error; n above 32 throws _nvterror_logic.
    std::uint32_t get_bits(int n);

    /// Unread bits left in the current byte (0 to 8).
    int bits_left() const { return bits_left_; }

private:
    _reader& reader_;
    std::uint8_t current_ = 0; ///< left-aligned: the next unread bit is the top bit
    int bits_left_ = 0;
};

/// Bytes between the stream's current position and its end, found by seeking; the
/// position is left unchanged. Throws _nvterror_runtime "I/O error, can't read data"
/// when the stream is not clean or cannot seek.
std::uint64_t bytes_left(std::istream& in);

/// bytes_left for callers that can do without the answer: empty where bytes_left throws.
std::optional<std::uint64_t> try_bytes_left(std::istream& in);

} // namespace qel::io::basic_types
