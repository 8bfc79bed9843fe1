#pragma once
// Stream buffers that decode one TIFF strip: uncompressed, PackBits, LZW and deflate
// (zlib). Each reads its compressed bytes from the file stream, which the caller has
// positioned at the strip's offset, and delivers decoded bytes on demand only: a strip
// never yields more than its reader asks for, however much its data would expand.
//
// Damaged data ends the strip early (the row reader then fails with "I/O error, can't
// read data") or throws _nvterror_runtime "TIFF input: corrupted LZW data" / "TIFF
// input: corrupted deflate data". Errors leave a stream buffer through the istream
// around it only when that istream has badbit in its exception mask.

#include "io/byteorder.h"

#include <cstdint>
#include <istream>
#include <memory>
#include <streambuf>
#include <vector>

#include <zlib.h>

namespace qel::io::tiff32_input {

/// Uncompressed strip: the next `byte_count` bytes of the source, in 4096-byte chunks.
class _decompressor_none_buf : public std::streambuf {
public:
    _decompressor_none_buf(std::istream& source, std::uint64_t byte_count);

protected:
    int_type underflow() override;

private:
    std::istream& source_;
    std::uint64_t byte_count_;
    std::uint64_t consumed_ = 0;
    bool end_ = false;
    std::vector<char> chunk_;
};

/// PackBits strip (TIFF 6.0): a signed header byte n, then n + 1 literal bytes (n ≥ 0)
/// or one byte repeated 1 − n times (n < 0); n = −128 is skipped. Decoding ends once the
/// byte count has been consumed.
class _decompressor_packbits_buf : public std::streambuf {
public:
    _decompressor_packbits_buf(std::istream& source, std::uint64_t byte_count);

protected:
    int_type underflow() override;

private:
    void count(std::uint64_t n);

    std::istream& source_;
    std::uint64_t byte_count_;
    std::uint64_t consumed_ = 0;
    bool end_ = false;
    char run_[128];
};

/// The LZW string table: every string is stored whole and contiguous, so a decoded
/// string is handed out as a pointer into the store. The store holds the longest a full
/// table can need: 256 single bytes plus strings of 2, 3, ... 3839 bytes.
class _lzw_table {
public:
    static constexpr std::size_t k_store_size = 7371135;
    static constexpr int k_clear = 256;
    static constexpr int k_end = 257;
    static constexpr int k_first_free = 258;
    static constexpr int k_codes = 4096;

    _lzw_table();

    /// Forgets every code from 258 on.
    void reset();
    int next_free() const { return next_free_; }
    const unsigned char* string(int code) const { return store_.get() + start_[code]; }
    std::int32_t length(int code) const { return length_[code]; }
    /// Adds string(previous) + `byte` as the next free code; nothing when the table is
    /// full. Returns the code added, or -1.
    int add(int previous, unsigned char byte);

private:
    std::unique_ptr<unsigned char[]> store_;
    std::unique_ptr<std::uint32_t[]> start_;
    std::unique_ptr<std::int32_t[]> length_;
    int next_free_ = k_first_free;
    std::size_t write_ = 256;
};

/// LZW strip (TIFF variant): codes of 9 to 12 bits, most significant bit first, the
/// width growing one code early (after codes 510, 1022 and 2046 are added). Codes are
/// read until EndOfInformation or until no more bytes are asked for; the strip's byte
/// count is not needed. A code that names no string throws "TIFF input: corrupted LZW
/// data"; a strip that ends without EndOfInformation ends with the reader's I/O error.
class _decompressor_lzw_buf : public std::streambuf {
public:
    explicit _decompressor_lzw_buf(std::istream& source);

protected:
    int_type underflow() override;

private:
    int_type deliver(int code);

    basic_types::_reader reader_;
    basic_types::_bit_reader bits_;
    int width_ = 9;
    int previous_ = _lzw_table::k_clear;
    bool end_ = false;
    _lzw_table table_;
};

/// Deflate strip: a zlib stream (with its header) of at most `byte_count` bytes,
/// inflated 4096 bytes at a time.
class _decompressor_deflate_buf : public std::streambuf {
public:
    _decompressor_deflate_buf(std::istream& source, std::uint64_t byte_count);
    ~_decompressor_deflate_buf() override;
    _decompressor_deflate_buf(const _decompressor_deflate_buf&) = delete;
    _decompressor_deflate_buf& operator=(const _decompressor_deflate_buf&) = delete;

protected:
    int_type underflow() override;

private:
    static constexpr std::size_t k_chunk = 4096;

    std::istream& source_;
    std::uint64_t byte_count_;
    std::uint64_t consumed_ = 0;
    bool end_ = false;
    z_stream zs_ {};
    unsigned char in_[k_chunk];
    char out_[k_chunk];
};

/// Compression codes the decoders read.
inline constexpr std::uint32_t k_compression_none = 1;
inline constexpr std::uint32_t k_compression_lzw = 5;
inline constexpr std::uint32_t k_compression_packbits = 32773;
inline constexpr std::uint32_t k_compression_deflate = 32946;

/// A decoder for `compression` (one of the four codes above) reading from the source's
/// current position. Throws _nvterror_logic for another code.
std::unique_ptr<std::streambuf> make_strip_decoder(
    std::uint32_t compression, std::istream& source, std::uint64_t byte_count);

} // namespace qel::io::tiff32_input
