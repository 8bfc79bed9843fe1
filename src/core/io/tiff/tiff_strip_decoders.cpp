/*
 * Turns the compressed bytes of one TIFF strip into plain bytes through four stream buffers, which
 * make_strip_decoder picks by compression code. All share one pattern: underflow returns the
 * current byte while the get area holds some, otherwise it decodes the next piece, points the get
 * area at it and returns its first byte. Once end_ is set and the get area is used up, they report
 * end of file. Three of them pull input through read_some and weigh consumed_ against the strip's
 * byte count, while LZW reads codes from a bit reader and builds its strings in _lzw_table.
 */
#include "io/tiff/tiff_strip_decoders.h"

#include "io/io_detail.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"

#include <algorithm>
#include <cstring>

namespace qel::io::tiff32_input {

namespace {

// Sets the read size of uncompressed strips only: inside _decompressor_deflate_buf the class's own
// k_chunk hides it.
constexpr std::size_t k_chunk = 4096;

[[noreturn]] void throw_corrupted(int line, const char* what)
{
    throw_runtime_error(
        QEL_FILE, line, (_mformat<char>(detail::translate("TIFF input: {0}")) % detail::translate(what)).str());
}

// Reads up to n bytes; a short read leaves the source failed, which the next strip
// clears before it seeks.
std::size_t read_some(std::istream& source, char* buffer, std::size_t n)
{
    if (n == 0 || !source.good())
        return 0;
    source.read(buffer, static_cast<std::streamsize>(n));
    return static_cast<std::size_t>(source.gcount());
}

} // namespace

// ---- uncompressed -------------------------------------------------------------------

_decompressor_none_buf::_decompressor_none_buf(std::istream& source, std::uint64_t byte_count)
    : source_(source)
    , byte_count_(byte_count)
    , chunk_(k_chunk)
{
}

_decompressor_none_buf::int_type _decompressor_none_buf::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (end_)
        return traits_type::eof();
    // The minimum is taken in 64 bits before narrowing. A strip of 10000 bytes is read as 4096,
    // 4096 and 1808; the next call wants 0 bytes, gets 0 and sets end_.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(byte_count_ - consumed_, k_chunk));
    const std::size_t got = read_some(source_, chunk_.data(), want);
    consumed_ += got;
    if (got == 0) {
        end_ = true;
        return traits_type::eof();
    }
    setg(chunk_.data(), chunk_.data(), chunk_.data() + got);
    return traits_type::to_int_type(*gptr());
}

// ---- PackBits -----------------------------------------------------------------------

_decompressor_packbits_buf::_decompressor_packbits_buf(std::istream& source, std::uint64_t byte_count)
    : source_(source)
    , byte_count_(byte_count)
{
}

void _decompressor_packbits_buf::count(std::uint64_t n)
{
    consumed_ += n;
    if (consumed_ >= byte_count_)
        end_ = true; // the run read now is still delivered
}

_decompressor_packbits_buf::int_type _decompressor_packbits_buf::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    std::size_t delivered = 0;
    while (delivered == 0) {
        if (end_)
            return traits_type::eof();
        char header = 0;
        if (read_some(source_, &header, 1) == 0) {
            end_ = true;
            return traits_type::eof();
        }
        count(1);
        // Plain char may be unsigned, so the cast is what makes 0xFD read as -3 rather than 253.
        const int n = static_cast<signed char>(header);
        if (n >= 0) {
            delivered = read_some(source_, run_, static_cast<std::size_t>(n) + 1);
            count(delivered);
            // A literal run cut off by the end of the source still delivers the bytes it got; end_
            // stops the call after that.
            if (delivered < static_cast<std::size_t>(n) + 1)
                end_ = true;
            if (delivered == 0)
                return traits_type::eof();
        } else if (n != -128) {
            char byte = 0;
            if (read_some(source_, &byte, 1) == 0) {
                end_ = true;
                return traits_type::eof();
            }
            count(1);
            // A header of -3 gives 4 copies. The extreme, -127, gives 128, which just fills run_,
            // as does a literal run with header 127.
            delivered = static_cast<std::size_t>(1 - n);
            std::memset(run_, byte, delivered);
        }
        // -128 is no operation: read the next header.
    }
    setg(run_, run_, run_ + delivered);
    return traits_type::to_int_type(*gptr());
}

// ---- LZW ----------------------------------------------------------------------------

_lzw_table::_lzw_table()
    : store_(std::make_unique_for_overwrite<unsigned char[]>(k_store_size))
    , start_(std::make_unique_for_overwrite<std::uint32_t[]>(k_codes))
    , length_(std::make_unique<std::int32_t[]>(k_codes))
{
    for (int i = 0; i < 256; ++i) {
        store_[i] = static_cast<unsigned char>(i);
        start_[i] = static_cast<std::uint32_t>(i);
        length_[i] = 1;
    }
    start_[k_clear] = start_[k_end] = 0;
    length_[k_clear] = length_[k_end] = 0;
    reset();
}

// Zeroing the lengths is what makes the old codes invalid; their bytes stay in the store until add
// overwrites them. The get area may point at such bytes, so it must be used up before a reset, as
// it is in underflow.
void _lzw_table::reset()
{
    next_free_ = k_first_free;
    write_ = 256;
    std::fill(length_.get() + k_first_free, length_.get() + k_codes, 0);
}

int _lzw_table::add(int previous, unsigned char byte)
{
    if (next_free_ >= k_codes)
        return -1; // a full table serves until the next Clear
    const auto length = static_cast<std::size_t>(length_[previous]);
    // Every new string is at most one byte longer than the longest before it, so the
    // store cannot overflow; the check keeps that true whatever the data.
    if (write_ + length + 1 > k_store_size)
        throw_corrupted(__LINE__, "corrupted LZW data");
    // Copying the whole previous string keeps each string contiguous, which deliver relies on.
    // With previous code 65 and byte 66 in a fresh table, code 258 gets the two bytes at positions
    // 256 and 257.
    std::memmove(store_.get() + write_, store_.get() + start_[previous], length);
    store_[write_ + length] = byte;
    const int code = next_free_++;
    start_[code] = static_cast<std::uint32_t>(write_);
    length_[code] = static_cast<std::int32_t>(length + 1);
    write_ += length + 1;
    return code;
}

_decompressor_lzw_buf::_decompressor_lzw_buf(std::istream& source)
    : reader_(source, false)
    , bits_(reader_)
{
}

// Points the get area straight into the table's store instead of copying. The string must not be
// empty, because its first byte is read here. The const_cast only satisfies setg; nothing here
// writes through the pointer.
_decompressor_lzw_buf::int_type _decompressor_lzw_buf::deliver(int code)
{
    auto* begin = reinterpret_cast<char*>(const_cast<unsigned char*>(table_.string(code)));
    setg(begin, begin, begin + table_.length(code));
    return traits_type::to_int_type(*gptr());
}

_decompressor_lzw_buf::int_type _decompressor_lzw_buf::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (end_)
        return traits_type::eof();
    int code = static_cast<int>(bits_.get_bits(width_));
    if (code == _lzw_table::k_end) {
        previous_ = code;
        end_ = true;
        return traits_type::eof();
    }
    if (code == _lzw_table::k_clear) {
        // Width and table go back to their start before the next read, since the code after a
        // Clear is 9 bits wide again.
        width_ = 9;
        table_.reset();
        code = static_cast<int>(bits_.get_bits(width_));
        if (code == _lzw_table::k_end) {
            previous_ = code;
            end_ = true;
            return traits_type::eof();
        }
        // Right after a Clear only the single bytes have strings.
        if (code >= _lzw_table::k_clear)
            throw_corrupted(__LINE__, "corrupted LZW data");
        previous_ = code;
        return deliver(code);
    }

    // A full table also leaves this at -1, so the width remains 12 bits until a Clear.
    int added = -1;
    int delivered = code;
    if (code < table_.next_free()) {
        if (table_.length(code) == 0)
            throw_corrupted(__LINE__, "corrupted LZW data");
        added = table_.add(previous_, table_.string(code)[0]);
    } else if (code == table_.next_free()) {
        // The code being defined: the previous string and its own first byte.
        if (table_.length(previous_) == 0)
            throw_corrupted(__LINE__, "corrupted LZW data");
        // If 65 came before and 258 is the next free code, reading 258 defines it as 65 65 and
        // delivers both bytes. add cannot return -1 here: a full table has next_free() at 4096,
        // beyond the largest 12-bit code, 4095.
        added = table_.add(previous_, table_.string(previous_)[0]);
        delivered = added;
    } else {
        throw_corrupted(__LINE__, "corrupted LZW data");
    }
    // Writers widen the codes one code before the power of two.
    if (added == 510)
        width_ = 10;
    else if (added == 1022)
        width_ = 11;
    else if (added == 2046)
        width_ = 12;
    previous_ = code;
    return deliver(delivered);
}

// ---- deflate ------------------------------------------------------------------------

_decompressor_deflate_buf::_decompressor_deflate_buf(std::istream& source, std::uint64_t byte_count)
    : source_(source)
    , byte_count_(byte_count)
{
    // zs_ starts zeroed, so zlib takes its default allocators and sees no input yet. If this
    // throws, the destructor does not run and inflateEnd is not called.
    if (inflateInit(&zs_) != Z_OK)
        throw std::bad_alloc();
}

_decompressor_deflate_buf::~_decompressor_deflate_buf()
{
    inflateEnd(&zs_);
}

_decompressor_deflate_buf::int_type _decompressor_deflate_buf::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (end_)
        return traits_type::eof();
    for (;;) {
        // Keep what inflate has not consumed yet and top the input up.
        if (zs_.avail_in > 0 && zs_.next_in != in_)
            std::memmove(in_, zs_.next_in, zs_.avail_in);
        // Input is bounded by the free part of in_ and by what is left of the strip: with 100
        // bytes kept over, at most 3996 more are read.
        const auto room
            = static_cast<std::size_t>(std::min<std::uint64_t>(k_chunk - zs_.avail_in, byte_count_ - consumed_));
        const std::size_t got = read_some(source_, reinterpret_cast<char*>(in_) + zs_.avail_in, room);
        consumed_ += got;
        zs_.next_in = in_;
        zs_.avail_in += static_cast<uInt>(got);

        zs_.next_out = reinterpret_cast<Bytef*>(out_);
        zs_.avail_out = static_cast<uInt>(k_chunk);
        const uInt before = zs_.avail_in;
        const int result = inflate(&zs_, Z_SYNC_FLUSH);
        const std::size_t produced = k_chunk - zs_.avail_out;
        // Z_BUF_ERROR is not among these: it only means that no progress was possible, so a
        // truncated strip ends below without an exception.
        if (result == Z_DATA_ERROR || result == Z_NEED_DICT || result == Z_MEM_ERROR)
            throw_corrupted(__LINE__, "corrupted deflate data");
        if (produced > 0 && (result == Z_OK || result == Z_STREAM_END)) {
            // Z_STREAM_END may come together with the last bytes. They are delivered first; the
            // next call gets Z_STREAM_END with no output and ends the strip.
            setg(out_, out_, out_ + produced);
            return traits_type::to_int_type(*gptr());
        }
        // Nothing came out: go on only while input is being taken in.
        if (result != Z_OK || (got == 0 && zs_.avail_in == before)) {
            end_ = true;
            return traits_type::eof();
        }
    }
}

// The decoders keep reading from source on demand, so it has to outlive them, and nothing else may
// move its position while a strip is being decoded.
std::unique_ptr<std::streambuf> make_strip_decoder(
    std::uint32_t compression, std::istream& source, std::uint64_t byte_count)
{
    switch (compression) {
    case k_compression_none:
        return std::make_unique<_decompressor_none_buf>(source, byte_count);
    case k_compression_lzw:
        return std::make_unique<_decompressor_lzw_buf>(source);
    case k_compression_packbits:
        return std::make_unique<_decompressor_packbits_buf>(source, byte_count);
    case k_compression_deflate:
        return std::make_unique<_decompressor_deflate_buf>(source, byte_count);
    default:
        QEL_THROW_LOGIC("Unexpected TIFF compression code");
    }
}

} // namespace qel::io::tiff32_input
