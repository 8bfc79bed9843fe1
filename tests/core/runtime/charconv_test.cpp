#include "runtime/charconv.h"
#include "runtime/intl.h"
#include "runtime/nvterror.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace {

using namespace qel::utils;
using namespace std::string_literals;

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string error_of(const std::function<void()>& f)
{
    try {
        f();
    } catch (const qel::_nvterror_runtime& e) {
        return e.what();
    }
    return "(no error)";
}

// Expected bytes checked once with glibc iconv, e.g.
//   printf '\x00\x01\xf6\x00\x00\x00\x00\xe9\x00\x00\x20\xac\x00\x10\xff\xff' | iconv -f UTF-32BE -t UTF-8 | xxd -p
//     -> f09f9880c3a9e282acf48fbfbf
//   printf '\xf0\x9f\x98\x80' | iconv -f UTF-8 -t UTF-32BE | xxd -p   -> 0001f600
struct Utf8Case {
    std::wstring wide;
    std::string utf8;
};

TEST(CharConv, Utf8RoundTrips)
{
    const Utf8Case cases[] = {
        { L"", "" },
        { L"A", "A" },
        { L"a\0b"s, "a\0b"s },
        { L"\u007F", "\x7F" },
        { L"\u0080", "\xC2\x80" },
        { L"\u00E9", "\xC3\xA9" },
        { L"\u07FF", "\xDF\xBF" },
        { L"\u0800", "\xE0\xA0\x80" },
        { L"\u20AC", "\xE2\x82\xAC" },
        { L"\uFFFF", "\xEF\xBF\xBF" },
        { L"\U00010000", "\xF0\x90\x80\x80" },
        { L"\U0001F600", "\xF0\x9F\x98\x80" },
        { L"\U0010FFFF", "\xF4\x8F\xBF\xBF" },
        { L"\U0001F600\u00E9\u20AC\U0010FFFF", "\xF0\x9F\x98\x80\xC3\xA9\xE2\x82\xAC\xF4\x8F\xBF\xBF" },
        { L"/home/\u00E9t\u00E9/\U0001F4F7.hdr", "/home/\xC3\xA9t\xC3\xA9/\xF0\x9F\x93\xB7.hdr" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(wide_to_utf8(c.wide)), hex(c.utf8));
        EXPECT_EQ(utf8_to_wide(c.utf8), c.wide) << hex(c.utf8);
    }
}

// Code points above U+FFFF keep every bit (they used to lose all but the low 16).
TEST(CharConv, NonBmpCodePointIsOneCharacter)
{
    const std::wstring w = utf8_to_wide("\xF0\x9F\x98\x80");
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(static_cast<std::uint32_t>(w[0]), 0x1F600u);
}

struct BadUtf8 {
    std::string bytes;
    const char* message;
};

// iconv -f UTF-8 -t UTF-32BE rejects every one of these ("illegal input sequence"
// or "incomplete character"), over-long forms and values past U+10FFFF included.
TEST(CharConv, MalformedUtf8IsRejected)
{
    const BadUtf8 cases[] = {
        { "\x80", "Incorrect UTF-8 character leader" },
        { "\xBF", "Incorrect UTF-8 character leader" },
        { "\xFE", "Incorrect UTF-8 character leader" },
        { "\xFF", "Incorrect UTF-8 character leader" },
        { "ok\x80\xC0\x80", "Incorrect UTF-8 character leader" }, // the first fault wins
        { "\xC3", "Incomplete UTF-8 character" },
        { "abc\xF0\x9F\x98", "Incomplete UTF-8 character" },
        { "\xFC\x84\x80\x80\x80", "Incomplete UTF-8 character" },
        { "\xC3\x41", "Incorrect UTF-8 character continuation" },
        { "\xE2\x82\xC3\xA9", "Incorrect UTF-8 character continuation" },
        { "\xF0\x9F\x98\x20", "Incorrect UTF-8 character continuation" },
        // over-long forms
        { "\xC0\x80", "Over-long UTF-8 character" }, // NUL
        { "\xC1\xBF", "Over-long UTF-8 character" }, // U+007F
        { "\xE0\x80\xAF", "Over-long UTF-8 character" }, // '/'
        { "\xE0\x9F\xBF", "Over-long UTF-8 character" }, // U+07FF
        { "\xF0\x82\x82\xAC", "Over-long UTF-8 character" },
        { "\xF0\x8F\xBF\xBF", "Over-long UTF-8 character" }, // U+FFFF
        { "\xF8\x80\x80\x80\xAF", "Over-long UTF-8 character" },
        { "\xFC\x80\x80\x80\x80\xAF", "Over-long UTF-8 character" },
        // beyond U+10FFFF
        { "\xF4\x90\x80\x80", "UTF-8 character out of the Unicode range" },
        { "\xF7\xBF\xBF\xBF", "UTF-8 character out of the Unicode range" },
        { "\xF8\x88\x80\x80\x80", "UTF-8 character out of the Unicode range" },
        { "\xFD\xBF\xBF\xBF\xBF\xBF", "UTF-8 character out of the Unicode range" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of([&] { utf8_to_wide(c.bytes); }), c.message) << hex(c.bytes);
}

// Older files hold characters above U+FFFF as two three-byte surrogates; glibc iconv
// refuses those, but they must still read as the one character they stand for.
TEST(CharConv, ThreeByteSurrogatePairsFromOlderFiles)
{
    EXPECT_EQ(utf8_to_wide("\xED\xA0\xBD\xED\xB8\x80"), L"\U0001F600");
    EXPECT_EQ(utf8_to_wide("x\xED\xAF\xBF\xED\xBF\xBFy"), L"x\U0010FFFFy");
    // Lone surrogates are kept as written, and written back the same way.
    const std::wstring lone_high { wchar_t(0xD83D), L'A' };
    const std::wstring lone_low { wchar_t(0xDE00) };
    const std::wstring reversed { wchar_t(0xDE00), wchar_t(0xD83D) };
    EXPECT_EQ(utf8_to_wide("\xED\xA0\xBD"
                           "A"),
        lone_high);
    EXPECT_EQ(utf8_to_wide("\xED\xB8\x80"), lone_low);
    EXPECT_EQ(utf8_to_wide("\xED\xB8\x80\xED\xA0\xBD"), reversed);
    EXPECT_EQ(wide_to_utf8(lone_high),
        "\xED\xA0\xBD"
        "A");
    EXPECT_EQ(wide_to_utf8(reversed), "\xED\xB8\x80\xED\xA0\xBD");
    // A pair held as two wide characters is written as its four-byte form.
    EXPECT_EQ(wide_to_utf8(std::wstring { wchar_t(0xD83D), wchar_t(0xDE00) }), "\xF0\x9F\x98\x80");
    // A high surrogate followed by a broken sequence is not a pair: the error stands.
    EXPECT_EQ(error_of([] { utf8_to_wide("\xED\xA0\xBD\xED\xB8"); }), "Incomplete UTF-8 character");
}

TEST(CharConv, WideValuesThatAreNoCodePoint)
{
    const std::wstring bad { wchar_t(0x110000), wchar_t(-1), L'A' };
    EXPECT_EQ(wide_to_utf8(bad),
        "\xEF\xBF\xBD\xEF\xBF\xBD"
        "A");
    EXPECT_EQ(hex(wide_to_ucs2(bad, true)), "fefffffdfffd0041");
}

TEST(CharConv, Latin1AndAscii)
{
    EXPECT_EQ(latin1_to_wide("\xE9"), L"\u00E9");
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    const std::wstring wide_all = latin1_to_wide(all);
    ASSERT_EQ(wide_all.size(), 256u);
    EXPECT_EQ(static_cast<std::uint32_t>(wide_all[255]), 0xFFu);
    EXPECT_EQ(wide_to_latin1(wide_all), all);
    EXPECT_EQ(wide_to_ascii(L"plain \u007F"), "plain \x7F");
    EXPECT_EQ(latin1_to_wide(""), L"");
    EXPECT_EQ(wide_to_latin1(L""), "");
    EXPECT_EQ(wide_to_ascii(L""), "");

    EXPECT_EQ(error_of([] { wide_to_latin1(L"\u20AC"); }), "Incorrect Latin1 character");
    EXPECT_EQ(error_of([] { wide_to_latin1(L"\u0100"); }), "Incorrect Latin1 character");
    EXPECT_EQ(error_of([] { wide_to_latin1(std::wstring(1, wchar_t(-1))); }), "Incorrect Latin1 character");
    EXPECT_EQ(error_of([] { wide_to_ascii(L"\u00E9"); }), "Incorrect ASCII character");
    EXPECT_EQ(error_of([] { wide_to_ascii(L"\u0080"); }), "Incorrect ASCII character");
}

struct Ucs2Case {
    std::wstring wide;
    bool big_endian;
    const char* hex_bytes;
};

// Checked once with: printf '\x00\x01\xf6\x00...' | iconv -f UTF-32BE -t UTF-16 | xxd -p
// (glibc writes FF FE and little-endian) and -t UTF-16LE / UTF-16BE for the rest.
TEST(CharConv, Ucs2WithByteOrderMark)
{
    const Ucs2Case cases[] = {
        { L"", true, "feff" },
        { L"", false, "fffe" },
        { L"A", true, "feff0041" },
        { L"A", false, "fffe4100" },
        { L"\u00E9\u20AC", true, "feff00e920ac" },
        { L"\U0001F600", false, "fffe3dd800de" },
        { L"\U0001F600\u00E9\u20AC\U0010FFFF", false, "fffe3dd800dee900ac20ffdbffdf" },
        { L"\U0001F600\u00E9\u20AC\U0010FFFF", true, "feffd83dde0000e920acdbffdfff" },
    };
    for (const auto& c : cases) {
        const std::string bytes = wide_to_ucs2(c.wide, c.big_endian);
        EXPECT_EQ(hex(bytes), c.hex_bytes);
        // The mark decides, whatever the caller's flag.
        EXPECT_EQ(ucs2_to_wide(bytes, true), c.wide) << c.hex_bytes;
        EXPECT_EQ(ucs2_to_wide(bytes, false), c.wide) << c.hex_bytes;
    }
}

TEST(CharConv, Ucs2WithoutMarkAndBadLength)
{
    EXPECT_EQ(ucs2_to_wide("\x41\x00"s, true), L"\u4100");
    EXPECT_EQ(ucs2_to_wide("\x41\x00"s, false), L"A");
    EXPECT_EQ(ucs2_to_wide("", true), L"");
    EXPECT_EQ(ucs2_to_wide("\xFF\xFE", true), L"");
    // A lone surrogate unit is kept as it is.
    EXPECT_EQ(ucs2_to_wide("\xD8\x3D\x00\x41"s, true), (std::wstring { wchar_t(0xD83D), L'A' }));
    EXPECT_EQ(ucs2_to_wide("\x00\xDE"s, false), std::wstring(1, wchar_t(0xDE00)));
    EXPECT_EQ(error_of([] { ucs2_to_wide("\xFE\xFF\x00"s, true); }), "Invalid length of UCS-2 string");
    EXPECT_EQ(error_of([] { ucs2_to_wide("A", false); }), "Invalid length of UCS-2 string");
}

// Restores the process locale's character class when the test ends.
class scoped_ctype {
public:
    explicit scoped_ctype(const char* name)
        : old_(std::setlocale(LC_CTYPE, nullptr))
    {
        ok_ = std::setlocale(LC_CTYPE, name) != nullptr;
    }
    ~scoped_ctype() { std::setlocale(LC_CTYPE, old_.c_str()); }
    bool ok() const { return ok_; }

private:
    std::string old_;
    bool ok_ = false;
};

TEST(CharConv, MultibyteUnderTheCLocale)
{
    scoped_ctype ctype("C");
    ASSERT_TRUE(ctype.ok());
    // Whatever the C locale cannot represent becomes '?': why file names never go this way.
    EXPECT_EQ(wide_to_multibyte(L"a\u00E9b\U0001F600c"), "a?b?c");
    EXPECT_EQ(wide_to_mbcs(L"plain"), "plain");
    EXPECT_EQ(wide_to_multibyte(L""), "");
}

TEST(CharConv, MultibyteUnderAUtf8Locale)
{
    scoped_ctype ctype("C.UTF-8");
    if (!ctype.ok())
        GTEST_SKIP() << "no C.UTF-8 locale on this machine";
    EXPECT_EQ(hex(wide_to_multibyte(L"a\u00E9\U0001F600")), hex("a\xC3\xA9\xF0\x9F\x98\x80"));
    // A lone surrogate has no UTF-8 form in the C library.
    EXPECT_EQ(wide_to_multibyte(std::wstring { L'x', wchar_t(0xD800), L'y' }), "x?y");
}

// File names are bytes: every name, UTF-8 or not, comes back byte for byte; valid UTF-8 reads as
// its characters, private-use ones included, and only what is no valid UTF-8 (or is the escape
// character itself) is escaped, each byte as U+FDD0 and U+F000 + byte.
TEST(CharConv, FileNamesKeepEveryByte)
{
    using qel::utils::file_name_to_wide;
    using qel::utils::wide_to_file_name;
    const auto byte = [](unsigned b) { return std::wstring { wchar_t(0xFDD0), wchar_t(0xF000 + b) }; };
    const struct {
        std::string bytes;
        std::wstring wide;
    } cases[] = {
        { "plain.jpg", L"plain.jpg" },
        { "Zent\xc3\xb6r \xe2\x82\xac.tif", L"Zent\u00f6r \u20ac.tif" },
        { "\xf0\x9f\x93\xb7.jpg", L"\U0001F4F7.jpg" },
        // Private-use characters are text: the bullet word processors paste, and the ends of the
        // range whose code points the escapes use.
        { "pua\xef\x82\xb7.jpg", L"pua\uF0B7.jpg" },
        { "\xef\x82\x80.jpg", L"\uF080.jpg" },
        { "\xef\x83\xbf", L"\uF0FF" },
        { "bad\xff.jpg", L"bad" + byte(0xFF) + L".jpg" }, // a stray byte
        { "a\xe9"
          "b",
            L"a" + byte(0xE9) + L"b" }, // Latin-1 é
        { "\xc3", byte(0xC3) }, // a character cut short
        { "\xc0\xaf", byte(0xC0) + byte(0xAF) }, // over-long "/"
        { "\xed\xa0\x80", byte(0xED) + byte(0xA0) + byte(0x80) }, // a surrogate
        { "\xf4\x90\x80\x80", byte(0xF4) + byte(0x90) + byte(0x80) + byte(0x80) },
        // The escape character found in a name is escaped byte by byte, so that it comes back.
        { "\xef\xb7\x90\xef\x82\xb7", byte(0xEF) + byte(0xB7) + byte(0x90) + L"\uF0B7" },
        // The next character after a stray byte is read as it is.
        { "\xff\xc3\xa4", byte(0xFF) + L"\u00e4" },
        // A mix: a private-use character beside a stray byte of the same value.
        { "\xef\x82\xb7\xb7", L"\uF0B7" + byte(0xB7) },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(file_name_to_wide(c.bytes), c.wide) << c.bytes;
        EXPECT_EQ(wide_to_file_name(c.wide), c.bytes) << c.bytes;
    }
    // Wide text without escapes is written as UTF-8, whatever a user typed: a lone escape
    // character, or a private-use character in the escapes' range, is text.
    for (const std::wstring text : { std::wstring(L"Zent\u00f6r"), std::wstring(L"\uF0B7\uF080\uF0FF"),
             std::wstring(L"a\uFDD0b\uFDD0"), std::wstring(L"\uF0B7\uFDD0") })
        EXPECT_EQ(wide_to_file_name(text), wide_to_utf8(text));
    // Every byte value after every other comes back.
    std::string all;
    for (int a = 1; a < 256; ++a)
        for (int b : { 0x41, 0x80, 0xA4, 0xBF, 0xC3, 0xE2, 0xF0, 0xFF }) {
            all += static_cast<char>(a);
            all += static_cast<char>(b);
        }
    EXPECT_EQ(wide_to_file_name(file_name_to_wide(all)), all);
    // And every valid UTF-8 text of private-use and escape characters is itself.
    std::wstring private_use;
    for (wchar_t c = 0xF07F; c <= 0xF100; ++c)
        private_use += c;
    private_use += L"\uFDD0";
    EXPECT_EQ(file_name_to_wide(wide_to_utf8(private_use)).substr(0, private_use.size() - 1),
        private_use.substr(0, private_use.size() - 1));
    EXPECT_EQ(wide_to_file_name(file_name_to_wide(wide_to_utf8(private_use))), wide_to_utf8(private_use));
}

TEST(CharConv, ErrorTextsAreTranslatedInTheCoreDomain)
{
    class tagging_provider : public qel::intl::_gettext_provider {
        std::string translate(const char* domain, const char* identifier) const override
        {
            return std::string("[") + domain + "] " + identifier;
        }
    };
    qel::intl::set_gettext_provider(std::make_unique<tagging_provider>());
    const std::string leader = error_of([] { utf8_to_wide("\x80"); });
    const std::string ucs2 = error_of([] { ucs2_to_wide("A", false); });
    qel::intl::clear_gettext_provider();
    EXPECT_EQ(leader, "[qel_core] Incorrect UTF-8 character leader");
    EXPECT_EQ(ucs2, "[qel_core] Invalid length of UCS-2 string");
}

} // namespace
