/*
 * Moves numbers between streams and memory in a chosen byte order and reads single bits. The
 * reader assembles small integers from bytes, while doubles and arrays are read raw and then
 * swapped in place. The writer's methods all funnel into write_values, which copies before
 * swapping so that the caller's data stays unchanged. The stream state is tested after each
 * transfer, and a bad one becomes a runtime error. The bit reader draws its bytes from a reader
 * and keeps the unused bits between calls.
 */
#include "io/byteorder.h"

#include "runtime/allocator.h"
#include "runtime/intl.h"
#include "runtime/nvterror.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>

namespace qel::io::basic_types {

namespace {

[[noreturn]] void throw_read_error(int line)
{
    throw_runtime_error(QEL_FILE, line, intl::safe_gettext(intl::k_domain_io, "I/O error, can't read data"));
}

[[noreturn]] void throw_write_error(int line)
{
    throw_runtime_error(QEL_FILE, line, intl::safe_gettext(intl::k_domain_io, "I/O error, can't write data"));
}

constexpr bool k_host_big_endian = std::endian::native == std::endian::big;

// Reverses each element on its own and keeps the order of the elements: with a size of 2, the
// bytes 12 34 56 78 become 34 12 78 56.
void swap_elements(unsigned char* bytes, std::size_t count, std::size_t size)
{
    for (std::size_t i = 0; i < count; ++i, bytes += size)
        std::reverse(bytes, bytes + size);
}

// Element counts of the array operations become one stream call of count × size bytes.
std::streamsize checked_bytes(std::size_t count, std::size_t size, bool reading)
{
    constexpr auto limit = static_cast<std::size_t>(std::numeric_limits<std::streamsize>::max());
    // Dividing the limit avoids the overflow that multiplying first could cause. The size must not
    // be zero; the callers here pass 1, 2, 4 or 8.
    if (count > limit / size) {
        if (reading)
            throw_read_error(__LINE__);
        throw_write_error(__LINE__);
    }
    return static_cast<std::streamsize>(count * size);
}

// Scratch memory of the writer: the caller's values are copied here before their
// bytes are reordered, so the caller's array stays untouched.
constexpr std::size_t k_scratch_bytes = 65536;

// Owns one block from the library's allocator for the length of a scope. Copying is disabled
// because two owners would free the same block.
class _scratch {
public:
    explicit _scratch(std::size_t bytes)
        : bytes_(static_cast<int>(bytes))
        , data_(static_cast<unsigned char*>(utils::get_allocator()->alloc(bytes_)))
    {
        // If this throws, the destructor does not run, which is right because there is nothing to
        // free.
        if (!data_)
            throw std::bad_alloc();
    }
    ~_scratch() { utils::get_allocator()->free(data_, bytes_); }
    _scratch(const _scratch&) = delete;
    _scratch& operator=(const _scratch&) = delete;
    unsigned char* data() { return data_; }

private:
    // Must stay declared before data_: members are initialised in declaration order and the
    // allocation uses this value. It is also handed back when the block is freed.
    int bytes_;
    unsigned char* data_;
};

} // namespace

// --- reader -------------------------------------------------------------------

_reader::_reader(std::istream& in, bool big_endian)
    : in_(in)
    , big_endian_(big_endian)
{
}

_reader::~_reader() = default;

void _reader::read_raw(void* buffer, std::size_t bytes)
{
    in_.read(static_cast<char*>(buffer), static_cast<std::streamsize>(bytes));
    // Any state other than good counts as failure, end of file included. Reading exactly up to the
    // last byte does not set eofbit, so data that ends there is accepted.
    if (in_.rdstate() != std::ios_base::goodbit)
        throw_read_error(__LINE__);
}

// Swaps in place, and only if the stream's order differs from the host's. It must run exactly once
// per value, since a second call would undo the first.
void _reader::to_host(void* values, std::size_t count, std::size_t size) const
{
    if (big_endian_ != k_host_big_endian)
        swap_elements(static_cast<unsigned char*>(values), count, size);
}

std::uint8_t _reader::read_u8()
{
    unsigned char b = 0;
    read_raw(&b, 1);
    return b;
}

std::uint16_t _reader::read_u16()
{
    unsigned char b[2];
    read_raw(b, 2);
    // Combining by shifts gives the same value on any host, so to_host is not needed: bytes 12 34
    // read big-endian give 0x1234, little-endian 0x3412.
    if (big_endian_)
        return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
    return static_cast<std::uint16_t>(b[1] << 8 | b[0]);
}

std::uint32_t _reader::read_u32()
{
    unsigned char b[4];
    read_raw(b, 4);
    // Each shifted byte is widened to unsigned first; as a plain int, a top byte of 0x80 or more
    // would be shifted into the sign bit.
    if (big_endian_)
        return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
    return std::uint32_t(b[3]) << 24 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[1]) << 8 | b[0];
}

// The bit pattern is kept, so four bytes of FF give -1.
std::int32_t _reader::read_i32()
{
    return static_cast<std::int32_t>(read_u32());
}

float _reader::read_float()
{
    // read_u32 has already settled the byte order, so the bits are reinterpreted without another
    // swap.
    return std::bit_cast<float>(read_u32());
}

double _reader::read_double()
{
    double value = 0;
    read_raw(&value, sizeof value);
    to_host(&value, 1, sizeof value);
    return value;
}

void _reader::read_bytes(char* buffer, std::size_t n)
{
    // Called for its check alone: it refuses a length that the cast to a signed stream size in
    // read_raw could not hold.
    checked_bytes(n, 1, true);
    read_raw(buffer, n);
}

void _reader::read_u16_array(std::uint16_t* values, std::size_t count)
{
    // The bytes land directly in the caller's array and are swapped afterwards. If the read
    // throws, the array may hold partial data in file order.
    read_raw(values, static_cast<std::size_t>(checked_bytes(count, 2, true)));
    to_host(values, count, 2);
}

void _reader::read_u32_array(std::uint32_t* values, std::size_t count)
{
    read_raw(values, static_cast<std::size_t>(checked_bytes(count, 4, true)));
    to_host(values, count, 4);
}

void _reader::read_float_array(float* values, std::size_t count)
{
    read_raw(values, static_cast<std::size_t>(checked_bytes(count, 4, true)));
    to_host(values, count, 4);
}

// --- writer -------------------------------------------------------------------

_writer::_writer(std::ostream& out, bool big_endian)
    : out_(out)
    , big_endian_(big_endian)
{
}

_writer::~_writer() = default;

void _writer::check()
{
    // Tests the state the stream reports right after the call; bytes still held in its buffer can
    // fail later, when they are flushed.
    if (out_.rdstate() != std::ios_base::goodbit)
        throw_write_error(__LINE__);
}

// Takes one of three routes: direct output when no swap is needed, a small local buffer for short
// data, and chunks through scratch memory for the rest.
_writer& _writer::write_values(const void* values, std::size_t count, std::size_t size)
{
    const std::streamsize total = checked_bytes(count, size, false);
    const auto* source = static_cast<const char*>(values);
    if (size == 1 || big_endian_ == k_host_big_endian) {
        // Nothing to reorder: the caller's bytes go out as they are.
        out_.write(source, total);
        check();
        return *this;
    }
    // Covers the single values, at most 8 bytes, and short arrays such as four floats without an
    // allocation. An empty array also ends here, so the scratch block below is never of size zero.
    if (total <= 16) {
        unsigned char local[16];
        std::memcpy(local, source, static_cast<std::size_t>(total));
        swap_elements(local, count, size);
        out_.write(reinterpret_cast<const char*>(local), total);
        check();
        return *this;
    }
    // Counted in whole elements so that no value is split between chunks. 40000 values of 2 bytes
    // go out as 32768 and then 7232, through one block of 65536 bytes.
    const std::size_t per_chunk = k_scratch_bytes / size;
    _scratch scratch(std::min(count, per_chunk) * size);
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(count - done, per_chunk);
        std::memcpy(scratch.data(), source + done * size, n * size);
        swap_elements(scratch.data(), n, size);
        out_.write(reinterpret_cast<const char*>(scratch.data()), static_cast<std::streamsize>(n * size));
        check();
        done += n;
    }
    return *this;
}

_writer& _writer::write_u8(std::uint8_t value)
{
    return write_values(&value, 1, 1);
}

_writer& _writer::write_u16(std::uint16_t value)
{
    return write_values(&value, 1, 2);
}

_writer& _writer::write_i32(std::int32_t value)
{
    return write_values(&value, 1, 4);
}

_writer& _writer::write_u32(std::uint32_t value)
{
    return write_values(&value, 1, 4);
}

_writer& _writer::write_float(float value)
{
    return write_values(&value, 1, 4);
}

_writer& _writer::write_double(double value)
{
    return write_values(&value, 1, 8);
}

// An element size of 1 takes the direct route, so bytes are never reordered.
_writer& _writer::write_bytes(const char* data, std::size_t n)
{
    return write_values(data, n, 1);
}

_writer& _writer::write_u16_array(const std::uint16_t* values, std::size_t count)
{
    return write_values(values, count, 2);
}

_writer& _writer::write_float_array(const float* values, std::size_t count)
{
    return write_values(values, count, 4);
}

// --- bit reader ---------------------------------------------------------------

std::uint32_t _bit_reader::get_bits(int n)
{
    // A request for 0 bits returns 0 without reading. The upper limit matches the 32-bit result.
    QEL_ASSERT(n >= 0 && n <= 32);
    std::uint64_t result = 0;
    while (n > 0) {
        if (bits_left_ == 0) {
            // A byte is loaded only once one of its bits is asked for, so a request
            // that ends on a byte boundary never reads beyond the data it used.
            current_ = reader_.read_u8();
            bits_left_ = 8;
        }
        // Takes no more than the current byte still holds, so a longer request goes round the loop
        // again and is joined together from several bytes.
        const int take = std::min(n, bits_left_);
        // Bits come from the top of the byte. With 0xB5, a request for 3 bits gives 0xB5 >> 5 = 5
        // and leaves 0xA8 with 5 bits; a request for 5 more gives 0xA8 >> 3 = 21.
        result = result << take | static_cast<std::uint32_t>(current_ >> (8 - take));
        current_ = static_cast<std::uint8_t>(current_ << take);
        bits_left_ -= take;
        n -= take;
    }
    return static_cast<std::uint32_t>(result);
}

// --- helpers ------------------------------------------------------------------

std::optional<std::uint64_t> try_bytes_left(std::istream& in)
{
    if (in.rdstate() != std::ios_base::goodbit)
        return std::nullopt;
    const std::istream::pos_type here = in.tellg();
    // A stream that cannot tell its position, such as a pipe, has no known length, which is
    // reported as an empty result and not as an error.
    if (here == std::istream::pos_type(-1))
        return std::nullopt;
    in.seekg(0, std::ios_base::end);
    const std::istream::pos_type end = in.tellg();
    // The position is restored before the results are judged, so the caller's place is put back
    // even when the end could not be determined.
    in.seekg(here);
    if (end == std::istream::pos_type(-1) || in.rdstate() != std::ios_base::goodbit)
        return std::nullopt;
    // A position at or beyond the end counts as zero bytes left, which keeps the unsigned result
    // from wrapping.
    return end > here ? static_cast<std::uint64_t>(end - here) : 0;
}

// For callers that cannot go on without the length: an unknown one becomes a read error.
// try_bytes_left leaves that decision to the caller.
std::uint64_t bytes_left(std::istream& in)
{
    const std::optional<std::uint64_t> left = try_bytes_left(in);
    if (!left)
        throw_read_error(__LINE__);
    return *left;
}

} // namespace qel::io::basic_types
