#include "runtime/base64.h"

#include "runtime/intl.h"
#include "runtime/nvterror.h"

#include <array>
#include <cstdint>
#include <limits>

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
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(k_alphabet[i])] = i;
    table[static_cast<unsigned char>('=')] = 0;
    return table;
}

constexpr std::array<int, 256> k_decode = make_decode_table();

} // namespace

std::string base64_encode(const std::string& data)
{
    // Element counts of the working buffers are signed 32-bit: the input,
    // rounded up to whole groups of 3, must fit.
    const std::uint64_t rounded = (static_cast<std::uint64_t>(data.size()) + 2) / 3 * 3;
    if (rounded > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        throw_assertion(QEL_FILE, __LINE__, "Assertion 'static_cast< size_t >( _inbuffer.size() ) >= data.size()'", "");

    const std::size_t groups = rounded / 3;
    std::string out;
    out.resize(groups * 4);
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t n = data.size();
    for (std::size_t g = 0; g < groups; ++g) {
        // The last group reads zeros past the end of the input.
        unsigned char b[3] = { 0, 0, 0 };
        for (std::size_t k = 0; k < 3 && g * 3 + k < n; ++k)
            b[k] = in[g * 3 + k];
        const std::uint32_t v = (std::uint32_t(b[0]) << 16) | (std::uint32_t(b[1]) << 8) | b[2];
        char* o = &out[g * 4];
        o[0] = k_alphabet[(v >> 18) & 63];
        o[1] = k_alphabet[(v >> 12) & 63];
        o[2] = k_alphabet[(v >> 6) & 63];
        o[3] = k_alphabet[v & 63];
    }
    if (n % 3 == 1) {
        out[out.size() - 2] = '=';
        out[out.size() - 1] = '=';
    } else if (n % 3 == 2) {
        out[out.size() - 1] = '=';
    }
    return out;
}

std::string base64_decode(const std::string& text)
{
    if (text.size() % 4 != 0)
        throw_runtime_error(QEL_FILE, __LINE__, tr("Inconsistent base64 stream length"));

    const std::size_t groups = text.size() / 4;
    std::string out;
    out.reserve(groups * 3);
    for (std::size_t g = 0; g < groups; ++g) {
        const char* c = &text[g * 4];
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const int d = k_decode[static_cast<unsigned char>(c[k])];
            if (d == k_invalid)
                throw_runtime_error(QEL_FILE, __LINE__, tr("Bad char in base64 alphabet"));
            v = (v << 6) | static_cast<std::uint32_t>(d);
        }
        const bool last = g + 1 == groups;
        std::size_t keep = 3;
        if (last && c[2] == '=' && c[3] == '=')
            keep = 1; // "==" at the end keeps one byte, whatever the first two characters are
        else if (c[3] == '=') {
            if (!last)
                throw_runtime_error(QEL_FILE, __LINE__, tr("Inconsistent padding in base64 stream"));
            keep = 2;
        } else if (c[0] == '=' || c[1] == '=' || c[2] == '=') {
            throw_runtime_error(QEL_FILE, __LINE__, tr("Inconsistent padding in base64 stream"));
        }
        const char bytes[3] = { static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v) };
        out.append(bytes, keep);
    }
    return out;
}

} // namespace qel::utils
