#pragma once
// File names as the system holds them (bytes), one of each kind a name can be: plain ASCII, the
// private-use characters at the ends of the range whose code points also stand for stray bytes and
// the bullet word processors paste in between, a byte that is no valid UTF-8, and a mix of them.
// The bytes are the UTF-8 encodings of the characters named (U+F0B7 = EF 82 B7).

#include <string>
#include <vector>

namespace nvt_test {

struct file_name_case {
    const char* label;
    std::string bytes; ///< the name's bytes, without a folder
    bool utf8; ///< whether the bytes are valid UTF-8
};

inline const std::vector<file_name_case>& file_name_cases()
{
    static const std::vector<file_name_case> cases = {
        { "ASCII", "plain name.jpg", true }, { "U+F0B7", "pua \xef\x82\xb7 bullet.jpg", true },
        { "U+F080", "\xef\x82\x80.jpg", true }, { "U+F0FF", "\xef\x83\xbf.jpg", true },
        { "raw 0xFF", "bad\xff.jpg", false },
        { "mix", "\xef\x82\xb7 \xb7 caf\xc3\xa9 \xe9.jpg", false }, // U+F0B7, a stray 0xB7, é, Latin-1 é
    };
    return cases;
}

} // namespace nvt_test
