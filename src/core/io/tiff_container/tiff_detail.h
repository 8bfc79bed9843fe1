#pragma once
// Private helpers of the TIFF container, shared by its reading and writing sources.

#include "io/tiff_container/tiff_container.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qel::io::tiff::detail {

/// A text of the container translated in the domain "qel_io".
std::string tr(const char* text);

/// Throws _nvterror_runtime with the translated text, "{0}" filled with `value`.
[[noreturn]] void throw_error(int line, const char* text);
[[noreturn]] void throw_error(int line, const char* text, std::uint64_t value);

/// Limits shared by everything read from one stream: where the stream ends, and how
/// many bytes of entries and values may still be read. A hostile file can point many
/// entries or IFDs at the same bytes; the budget keeps what it can make the reader
/// allocate in proportion to its size.
struct _read_context {
    std::uint64_t stream_end = 0;
    std::uint64_t budget = 0;

    /// A context for the stream the reader works on; the position is kept.
    static std::shared_ptr<_read_context> for_stream(std::istream& in);
    /// Takes `bytes` from the budget or throws.
    void charge(std::uint64_t bytes);
};

/// Reading and writing steps that reach into the classes' private parts.
struct _access {
    static std::unique_ptr<_tagbase> read_entry(
        basic_types::_reader& reader, const std::shared_ptr<_read_context>& context, int depth);
    static std::unique_ptr<_ifdlist> read_chain(
        basic_types::_reader& reader, std::uint32_t offset, const std::shared_ptr<_read_context>& context, int depth);
};

/// Current write position; throws the writer's error when the stream cannot tell.
std::uint64_t tell(basic_types::_writer& writer);
/// Moves the write position; throws the writer's error when the stream refuses.
void seek(basic_types::_writer& writer, std::uint64_t position);
/// Writes n zero bytes.
void write_zeros(basic_types::_writer& writer, std::uint64_t n);
/// A stream position or offset as a 32-bit TIFF offset; throws
/// "TIFF I/O error: file larger than 4 GB" when it does not fit.
std::uint32_t to_offset(std::uint64_t position);

} // namespace qel::io::tiff::detail
