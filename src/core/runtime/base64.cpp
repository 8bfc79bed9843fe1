/*
 * Converts between byte strings and padded base64 text, holding no state between calls. Encoding
 * packs each 3 input bytes into a 24-bit number and looks up its four 6-bit digits; decoding
 * reverses this through a table built at compile time from the same alphabet. Both directions work
 * in buffers sized up front and copy the result into a string. Line breaks and spaces are not
 * skipped when decoding: they count towards the length and are rejected as bad characters.
 */
#include "runtime/base64.h"

#include "runtime/buffer.h"
#include "runtime/intl.h"
#include "runtime/nvterror.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <new>

namespace qel::utils {

namespace {

std::string tr(const char* text)
{
    return intl::safe_gettext(intl::k_domain_core, text);
}

constexpr char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int k_invalid = -1;

// Decoding table: the 64 alphabet characters give their 6-bit value, "=" gives 0
// (padding is sorted out per group afterwards), every other byte is invalid.
constexpr std::array<int, 256> make_decode_table()
{
    std::array<int, 256> table {};
    for (int& v : table)
        v = k_invalid;
    // Stopping at 64 leaves out the terminating zero of k_alphabet, so a zero byte in the text
    // stays invalid.
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(k_alphabet[i])] = i;
    table[static_cast<unsigned char>('=')] = 0;
    return table;
}

constexpr std::array<int, 256> k_decode = make_decode_table();

// The working memory of both directions comes from the pixel allocator, whose element
// counts are signed 32-bit; larger counts fail as out of memory.
int checked_count(std::uint64_t count)
{
    if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::bad_alloc();
    return static_cast<int>(count);
}

} // namespace

std::string base64_encode(const std::string& data)
{
    // The input is copied into a zero-filled buffer of whole groups of 3 bytes.
    const std::uint64_t rounded = (static_cast<std::uint64_t>(data.size()) + 2) / 3 * 3;
    if (rounded > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        throw_assertion(QEL_FILE, __LINE__, "Assertion 'static_cast< size_t >( _inbuffer.size() ) >= data.size()'", "");
    _buffer<unsigned char> in(static_cast<int>(rounded));
    std::fill_n(in.data(), in.count(), 0);
    std::copy(data.begin(), data.end(), in.data());

    const std::uint64_t groups = rounded / 3;
    // This is the tighter size limit: the text is a third longer than the input, so more than
    // 1610612733 input bytes end in std::bad_alloc here.
    _buffer<char> out(checked_count(groups * 4));
    for (std::uint64_t g = 0; g < groups; ++g) {
        const unsigned char* b = in.data() + g * 3;
        // For example "Man" gives 0x4D616E, whose digits 19, 22, 5 and 46 become "TWFu".
        const std::uint32_t v = (std::uint32_t(b[0]) << 16) | (std::uint32_t(b[1]) << 8) | b[2];
        char* o = out.data() + g * 4;
        o[0] = k_alphabet[(v >> 18) & 63];
        o[1] = k_alphabet[(v >> 12) & 63];
        o[2] = k_alphabet[(v >> 6) & 63];
        o[3] = k_alphabet[v & 63];
    }
    // Digits made only of fill bytes came out as 'A' and are overwritten here: "M" is first
    // "TQAA", then "TQ==".
    const int n = out.count();
    if (data.size() % 3 == 1) {
        out.data()[n - 2] = '=';
        out.data()[n - 1] = '=';
    } else if (data.size() % 3 == 2) {
        out.data()[n - 1] = '=';
    }
    return std::string(out.data(), static_cast<std::size_t>(n));
}

std::string base64_decode(const std::string& text)
{
    // Empty text passes this test, has no groups and decodes to an empty string.
    if (text.size() % 4 != 0)
        throw_runtime_error(QEL_FILE, __LINE__, tr("Inconsistent base64 stream length"));

    const std::uint64_t groups = text.size() / 4;
    _buffer<char> out(checked_count(groups * 3));
    std::size_t counted = 0;
    for (std::uint64_t g = 0; g < groups; ++g) {
        const char* c = &text[g * 4];
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            // The cast keeps bytes above 127 from becoming negative indexes where char is signed.
            const int d = k_decode[static_cast<unsigned char>(c[k])];
            if (d == k_invalid)
                throw_runtime_error(QEL_FILE, __LINE__, tr("Bad char in base64 alphabet"));
            v = (v << 6) | static_cast<std::uint32_t>(d);
        }
        char* o = out.data() + g * 3;
        o[0] = static_cast<char>(v >> 16);
        o[1] = static_cast<char>(v >> 8);
        o[2] = static_cast<char>(v);
        // Only the last group may yield fewer than 3 bytes, so the decoded bytes lie without gaps
        // and `counted` is their total length.
        const bool last = g + 1 == groups;
        if (last && c[2] == '=' && c[3] == '=') {
            counted += 1; // "==" at the end keeps one byte, whatever the first two characters are
        } else if (c[3] == '=') {
            if (!last)
                throw_runtime_error(QEL_FILE, __LINE__, tr("Inconsistent padding in base64 stream"));
            // "TWE=" gives 0x4D6100: "Ma" is kept and the zero byte from the padding dropped.
            counted += 2;
        } else if (c[0] == '=' || c[1] == '=' || c[2] == '=') {
            throw_runtime_error(QEL_FILE, __LINE__, tr("Inconsistent padding in base64 stream"));
        } else {
            counted += 3;
        }
    }
    return std::string(out.data(), counted);
}

} // namespace qel::utils
