#pragma once
// Huffman coding of quantised levels: the two code tables over all levels of an
// image (table B for the b symbols, table C shared by e and f), the level bit
// strings, and decoding a level string back into its three planes.

#include "qoz/huffman/bitostream.h"
#include "qoz/huffman/codelength.h"
#include "qoz/huffman/decoder.h"
#include "qoz/llq/sqoz_image.h"
#include "runtime/task_controller.h"

#include <string>
#include <string_view>
#include <vector>

namespace qel::iQoz {

/// The encoder's code map of a table: code value and length of every table symbol, stored densely over
/// the table's symbol range so that a lookup is one index.
template <class symbol_t> class bitcode {
public:
    struct entry {
        std::uint32_t code;
        std::int32_t length; ///< -1 for a symbol without a code
    };

    /// The canonical codes of `table` (see assign_codes); a table of one symbol gives it value 0, length 0.
    explicit bitcode(const codelength<symbol_t>& table);

    /// The code of s; _nvterror_logic "Assertion 'm_map.end() != iter'" when s has none.
    const entry& at(symbol_t s) const
    {
        const std::uint64_t i = static_cast<std::uint64_t>(static_cast<std::int64_t>(s) - m_min);
        if (i >= m_map.size() || m_map[static_cast<std::size_t>(i)].length < 0)
            missing();
        return m_map[static_cast<std::size_t>(i)];
    }

private:
    [[noreturn]] static void missing();

    std::int64_t m_min;
    std::vector<entry> m_map;
};

/// Fills codelenB from the b symbols and codelenC from the e and f symbols of every level (each level
/// allocated, symbols within `range`). Progress: one step per level after the first. The stored forms
/// are codelenB.write() and codelenC.write().
void build_code_tables(const std::vector<_sqoz_image>& levels, const _symbol_range& range,
    codelength<std::int32_t>& codelenB, codelength<std::int16_t>& codelenC, _task_controller& controller);

/// Appends the codes of rows × width values (row-major) to `out`, one progress step per row. A table of
/// one symbol takes one 0 bit per value.
template <class symbol_t>
void encode_plane(bitostream& out, const symbol_t* values, const bitcode<symbol_t>& code,
    const codelength<symbol_t>& table, int rows, int width, _task_controller& controller);

/// The bit string of every level in order: the codes of plane b (table B), then e and f (table C), most
/// significant bit first, filled up with zero bits to whole 32-bit words.
std::vector<std::string> encode_levels(const std::vector<_sqoz_image>& levels, const codelength<std::int32_t>& codelenB,
    const codelength<std::int16_t>& codelenC, _task_controller& controller);

/// Decodes the bit string `data` of one level into `level`, which already has the level's size: plane b
/// with decoderB, then e and f with decoderC. `rule` says what a plane of a single-symbol table occupies
/// (one_per_value for every string encode_levels writes). Missing bits read as 0.
void decode_level(std::string_view data, const decoder<std::int32_t>& decoderB, const decoder<std::int16_t>& decoderC,
    _sqoz_image& level, single_symbol_bits rule);

extern template class bitcode<std::int32_t>;
extern template class bitcode<std::int16_t>;

} // namespace qel::iQoz
