#include "runtime/charconv.h"

#include "runtime/intl.h"
#include "runtime/nvterror.h"

#include <climits>
#include <cstdint>
#include <cwchar>

namespace qel::utils {

namespace {

constexpr std::uint32_t k_max_code_point = 0x10FFFF;
constexpr std::uint32_t k_replacement = 0xFFFD;

[[noreturn]] void conversion_error(int line, const char* text)
{
    throw_runtime_error(QEL_FILE, line, intl::gettext(intl::k_domain_core, text));
}

// wchar_t is signed on Linux: a negative value is no code point either.
std::uint32_t code_of(wchar_t c)
{
    return static_cast<std::uint32_t>(c);
}

bool is_high_surrogate(std::uint32_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}
bool is_low_surrogate(std::uint32_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

std::uint32_t join_surrogates(std::uint32_t high, std::uint32_t low)
{
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// Reads one UTF-8 sequence starting at `pos`; returns its value and length.
// The five- and six-byte leaders of the original UTF-8 design are still recognised,
// so that a truncated or broken sequence of that kind gets the same error as any
// other; their values always lie beyond U+10FFFF or are over-long.
std::uint32_t decode_one(std::string_view text, std::size_t pos, std::size_t& length)
{
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t follow;
    std::uint32_t value;
    std::uint32_t minimum;
    if (lead < 0x80) {
        length = 1;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        follow = 1, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        follow = 2, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        follow = 3, value = lead & 0x07, minimum = 0x10000;
    } else if ((lead & 0xFC) == 0xF8) {
        follow = 4, value = lead & 0x03, minimum = 0x200000;
    } else if ((lead & 0xFE) == 0xFC) {
        follow = 5, value = lead & 0x01, minimum = 0x4000000;
    } else {
        conversion_error(__LINE__, "Incorrect UTF-8 character leader");
    }

    for (std::size_t k = 1; k <= follow; ++k) {
        if (pos + k >= text.size())
            conversion_error(__LINE__, "Incomplete UTF-8 character");
        const auto next = static_cast<unsigned char>(text[pos + k]);
        if ((next & 0xC0) != 0x80)
            conversion_error(__LINE__, "Incorrect UTF-8 character continuation");
        value = (value << 6) | (next & 0x3F);
    }
    // A shorter form exists for every over-long one (C0 80 for NUL, E0 80 AF for '/'):
    // accepting them would let one text have several spellings.
    if (value < minimum)
        conversion_error(__LINE__, "Over-long UTF-8 character");
    if (value > k_max_code_point)
        conversion_error(__LINE__, "UTF-8 character out of the Unicode range");
    length = follow + 1;
    return value;
}

// A low surrogate written as its own three-byte form (ED B0 80 .. ED BF BF) at `pos`?
bool low_surrogate_at(std::string_view text, std::size_t pos, std::uint32_t& value)
{
    if (pos + 3 > text.size())
        return false;
    const auto b0 = static_cast<unsigned char>(text[pos]);
    const auto b1 = static_cast<unsigned char>(text[pos + 1]);
    const auto b2 = static_cast<unsigned char>(text[pos + 2]);
    if (b0 != 0xED || (b1 & 0xF0) != 0xB0 || (b2 & 0xC0) != 0x80)
        return false;
    value = ((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
    return true;
}

void append_utf8(std::string& out, std::uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void append_unit(std::string& out, std::uint32_t unit, bool big_endian)
{
    const auto high = static_cast<char>((unit >> 8) & 0xFF);
    const auto low = static_cast<char>(unit & 0xFF);
    if (big_endian) {
        out += high;
        out += low;
    } else {
        out += low;
        out += high;
    }
}

} // namespace

std::wstring latin1_to_wide(std::string_view text)
{
    std::wstring out;
    out.reserve(text.size());
    for (char c : text)
        out += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return out;
}

std::string wide_to_latin1(std::wstring_view text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        if (code_of(c) > 0xFF)
            conversion_error(__LINE__, "Incorrect Latin1 character");
        out += static_cast<char>(code_of(c));
    }
    return out;
}

std::string wide_to_ascii(std::wstring_view text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        if (code_of(c) > 0x7F)
            conversion_error(__LINE__, "Incorrect ASCII character");
        out += static_cast<char>(code_of(c));
    }
    return out;
}

std::wstring utf8_to_wide(std::string_view text)
{
    std::wstring out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t length = 0;
        std::uint32_t value = decode_one(text, pos, length);
        pos += length;
        // Older files hold characters above U+FFFF as two surrogates of three bytes
        // each; join such a pair. A lone surrogate is kept as it was written.
        std::uint32_t low = 0;
        if (is_high_surrogate(value) && low_surrogate_at(text, pos, low)) {
            value = join_surrogates(value, low);
            pos += 3;
        }
        out += static_cast<wchar_t>(value);
    }
    return out;
}

std::string wide_to_utf8(std::wstring_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = code_of(text[i]);
        if (is_high_surrogate(c) && i + 1 < text.size() && is_low_surrogate(code_of(text[i + 1])))
            c = join_surrogates(c, code_of(text[++i]));
        if (c > k_max_code_point)
            c = k_replacement;
        append_utf8(out, c);
    }
    return out;
}

namespace {

// A byte of a file name that is no valid UTF-8 is held as two characters: the noncharacter U+FDD0,
// which Unicode keeps for a program's internal use and no text that is exchanged holds, then
// U+F000 + byte. A private-use character alone (U+F0B7, the bullet word processors paste) is text
// like any other and is written as its UTF-8.
constexpr std::uint32_t k_escape = 0xFDD0;
constexpr std::uint32_t k_byte_mark = 0xF000;
bool is_byte_mark(std::uint32_t c)
{
    return c >= k_byte_mark + 0x80 && c <= k_byte_mark + 0xFF;
}

void append_escaped(std::wstring& out, unsigned char byte)
{
    out += static_cast<wchar_t>(k_escape);
    out += static_cast<wchar_t>(k_byte_mark + byte);
}

// The code point of the valid, shortest-form UTF-8 character at the start of `bytes` (no surrogate,
// at most U+10FFFF) and its length; length 0 when the bytes there are no such character.
std::uint32_t strict_utf8_at(std::string_view bytes, std::size_t& length)
{
    length = 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    std::size_t n = 0;
    std::uint32_t c = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
        length = 1;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        c = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0; // no over-long form
        else if (lead == 0xED)
            high = 0x9F; // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        c = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F; // not above U+10FFFF
    } else {
        return 0;
    }
    if (bytes.size() < n)
        return 0;
    for (std::size_t i = 1; i < n; ++i) {
        const unsigned char b = byte(i);
        if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF))
            return 0;
        c = (c << 6) | (b & 0x3F);
    }
    length = n;
    return c;
}

} // namespace

std::wstring file_name_to_wide(std::string_view bytes)
{
    std::wstring out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t length = 0;
        const std::uint32_t c = strict_utf8_at(bytes.substr(i), length);
        if (length == 0) {
            // One byte at a time: what follows a stray byte may start a good character.
            append_escaped(out, static_cast<unsigned char>(bytes[i]));
            ++i;
        } else if (c == k_escape) {
            // The escape character itself, found in a name, is held byte by byte, so that it comes
            // back as it was and is never read as the start of an escaped byte.
            for (std::size_t k = 0; k < length; ++k)
                append_escaped(out, static_cast<unsigned char>(bytes[i + k]));
            i += length;
        } else {
            out += static_cast<wchar_t>(c);
            i += length;
        }
    }
    return out;
}

std::string wide_to_file_name(std::wstring_view name)
{
    std::string out;
    out.reserve(name.size());
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        const bool escaped = i + 1 < name.size() && code_of(name[i]) == k_escape && is_byte_mark(code_of(name[i + 1]));
        if (i < name.size() && !escaped)
            continue;
        out += wide_to_utf8(name.substr(start, i - start));
        if (i < name.size()) {
            out += static_cast<char>(code_of(name[i + 1]) - k_byte_mark);
            ++i;
        }
        start = i + 1;
    }
    return out;
}

std::string wide_to_multibyte(std::wstring_view text)
{
    std::string out;
    out.reserve(text.size());
    std::mbstate_t state {};
    char bytes[MB_LEN_MAX];
    for (wchar_t c : text) {
        const std::size_t n = std::wcrtomb(bytes, c, &state);
        if (n == static_cast<std::size_t>(-1)) {
            out += '?';
            state = std::mbstate_t {}; // undefined after a failure
        } else {
            out.append(bytes, n);
        }
    }
    // Return a stateful encoding to its initial shift state (nothing for UTF-8).
    const std::size_t n = std::wcrtomb(bytes, L'\0', &state);
    if (n != static_cast<std::size_t>(-1) && n > 1)
        out.append(bytes, n - 1);
    return out;
}

std::string wide_to_ucs2(std::wstring_view text, bool big_endian)
{
    std::string out;
    out.reserve(2 + 2 * text.size());
    append_unit(out, 0xFEFF, big_endian);
    for (wchar_t wc : text) {
        std::uint32_t c = code_of(wc);
        if (c > k_max_code_point)
            c = k_replacement;
        if (c >= 0x10000) {
            c -= 0x10000;
            append_unit(out, 0xD800 + (c >> 10), big_endian);
            append_unit(out, 0xDC00 + (c & 0x3FF), big_endian);
        } else {
            append_unit(out, c, big_endian);
        }
    }
    return out;
}

std::wstring ucs2_to_wide(std::string_view bytes, bool big_endian)
{
    if (bytes.size() % 2 != 0)
        conversion_error(__LINE__, "Invalid length of UCS-2 string");
    std::size_t pos = 0;
    if (bytes.size() >= 2) {
        const auto b0 = static_cast<unsigned char>(bytes[0]);
        const auto b1 = static_cast<unsigned char>(bytes[1]);
        if (b0 == 0xFF && b1 == 0xFE) {
            big_endian = false;
            pos = 2;
        } else if (b0 == 0xFE && b1 == 0xFF) {
            big_endian = true;
            pos = 2;
        }
    }
    const auto unit_at = [&](std::size_t at) {
        const auto first = static_cast<unsigned char>(bytes[at]);
        const auto second = static_cast<unsigned char>(bytes[at + 1]);
        return big_endian ? (std::uint32_t(first) << 8 | second) : (std::uint32_t(second) << 8 | first);
    };

    std::wstring out;
    out.reserve((bytes.size() - pos) / 2);
    for (; pos < bytes.size(); pos += 2) {
        std::uint32_t c = unit_at(pos);
        if (is_high_surrogate(c) && pos + 3 < bytes.size() && is_low_surrogate(unit_at(pos + 2))) {
            c = join_surrogates(c, unit_at(pos + 2));
            pos += 2;
        }
        out += static_cast<wchar_t>(c);
    }
    return out;
}

} // namespace qel::utils
