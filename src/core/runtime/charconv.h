#pragma once
// Conversions between wide text (std::wstring, one code point per wchar_t) and the
// narrow forms the library meets at its edges: Latin-1, ASCII, UTF-8, the process
// locale's multibyte encoding and UCS-2 byte streams with a byte-order mark.
//
// Errors are _nvterror_runtime with texts translated in the domain "qel_core".
// File names always go wide -> UTF-8 (wide_to_utf8), never through the locale
// conversion, which turns what the locale cannot represent into '?'.

#include <string>
#include <string_view>

namespace qel::utils {

/// Each byte becomes the character of the same value. Never fails.
std::wstring latin1_to_wide(std::string_view text);
/// Each character becomes one byte. Throws "Incorrect Latin1 character" above U+00FF.
std::string wide_to_latin1(std::wstring_view text);
/// Each character becomes one byte. Throws "Incorrect ASCII character" above U+007F.
std::string wide_to_ascii(std::wstring_view text);

/// Decodes UTF-8 into full code points. Also reads the three-byte surrogate pairs
/// (one code point written as two surrogates) that older files hold; a lone surrogate
/// is kept as it is. Throws "Incorrect UTF-8 character leader",
/// "Incomplete UTF-8 character", "Incorrect UTF-8 character continuation",
/// "Over-long UTF-8 character" or "UTF-8 character out of the Unicode range".
std::wstring utf8_to_wide(std::string_view text);
/// Encodes as UTF-8: code points above U+FFFF as four bytes; a surrogate pair held as
/// two characters is joined into its code point first; a lone surrogate is written as
/// its three-byte form. Values that are no code point (negative, above U+10FFFF)
/// become U+FFFD. Never fails.
std::string wide_to_utf8(std::wstring_view text);

/// A file name as the system gives it (bytes, UTF-8 as a rule but not always) as wide text, without
/// losing a byte: valid UTF-8 is decoded; each byte that is not part of a valid UTF-8 character
/// becomes the two characters U+FDD0 (a noncharacter, never found in exchanged text) and
/// U+F000 + byte, and so does each byte of a valid U+FDD0 in the name, so that wide_to_file_name()
/// gives back exactly the bytes read. Any other character, private-use ones included, is itself.
/// Never fails.
std::wstring file_name_to_wide(std::string_view bytes);
/// The bytes of a file name held as wide text: each U+FDD0 followed by U+F080..U+F0FF becomes the
/// byte the second stands for, everything else is written as wide_to_utf8() writes it. For a name
/// without such pairs, such as any name a user typed or a dialog gave, this is wide_to_utf8().
/// Never fails.
std::string wide_to_file_name(std::wstring_view name);

/// Converts through the current C locale's multibyte encoding; a character the locale
/// cannot represent becomes "?". Never fails. Not for file names (see above).
std::string wide_to_multibyte(std::wstring_view text);
/// Older name of wide_to_multibyte.
inline std::string wide_to_mbcs(std::wstring_view text)
{
    return wide_to_multibyte(text);
}

/// Byte-order mark (FE FF big-endian, FF FE little-endian), then two bytes per 16-bit
/// unit; code points above U+FFFF are written as surrogate pairs, values that are no
/// code point as U+FFFD. Never fails; empty text gives the two bytes of the mark.
std::string wide_to_ucs2(std::wstring_view text, bool big_endian);
/// Reads 16-bit units: a leading FF FE or FE FF mark selects the byte order and is
/// skipped; without one, `big_endian` decides. A surrogate pair becomes its code point,
/// a lone surrogate is kept. Throws "Invalid length of UCS-2 string" for an odd byte count.
std::wstring ucs2_to_wide(std::string_view bytes, bool big_endian);

} // namespace qel::utils
