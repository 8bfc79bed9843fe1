/*
 * Checks an ordered map from string keys to wide text values, along with the typed readers and
 * writers on top of it. Writers turn a value into text; strict getters parse it back and throw,
 * the _or getters fall back to a default, and the is_ queries just report. Pointers follow an
 * extra rule: their text reads back only while the process has that address on record. set_pointer
 * puts it there, forget_pointer or the destruction of a channel removes it, and the record is
 * shared by all parameter sets, so an address one test hands out can still be known in another.
 */
#include "runtime/config_params.h"

#include "runtime/channel.h"
#include "runtime/nvterror.h"
#include "runtime/pointer_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <cwctype>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using qel::_config_params;

/// Runs f and returns the message of the _nvterror_bad_argument it throws ("" when none).
std::string bad_argument_message(const std::function<void()>& f)
{
    // Only bad-argument exceptions are caught, so one of another type escapes and fails the test.
    // The empty string returned when nothing is thrown can't match an expected message, so a
    // missing exception shows up in the caller's comparison.
    try {
        f();
    } catch (const qel::_nvterror_bad_argument& e) {
        EXPECT_STREQ(e.detail(), "");
        EXPECT_STREQ(e.location(), ", 0");
        return e.what();
    }
    return "";
}

TEST(ConfigParams, ParsesBooleansExactly)
{
    struct Case {
        const wchar_t* text;
        int expected; // 1 true, 0 false, -1 not a boolean
    };
    const Case cases[] = {
        { L"true", 1 },
        { L"yes", 1 },
        { L"false", 0 },
        { L"no", 0 },
        { L"True", -1 },
        { L"YES", -1 },
        { L"No", -1 },
        { L"1", -1 },
        { L"0", -1 },
        { L"true ", -1 },
        { L" true", -1 },
        { L"", -1 },
        { L"yess", -1 },
    };
    for (const auto& c : cases) {
        // The wide text is narrowed one character at a time for the trace, which is enough because
        // the table holds only ASCII.
        SCOPED_TRACE(testing::Message() << '"' << std::string(c.text, c.text + std::wcslen(c.text)) << '"');
        _config_params params;
        params.set_wstring("b", c.text);
        EXPECT_EQ(params.is_bool("b"), c.expected >= 0);
        // Both defaults are tried because one alone could hide a mistake: "no" must give false
        // even when the default is true, while "True" isn't a boolean and must return whichever
        // default was passed.
        EXPECT_EQ(params.get_bool_or("b", true), c.expected < 0 ? true : c.expected == 1);
        EXPECT_EQ(params.get_bool_or("b", false), c.expected < 0 ? false : c.expected == 1);
        if (c.expected >= 0)
            EXPECT_EQ(params.get_bool("b"), c.expected == 1);
        else
            EXPECT_EQ(bad_argument_message([&] { params.get_bool("b"); }), "Not a boolean value");
    }
}

// Leading white space and a sign are accepted, but parsing has to reach the end of the text, so
// "42 " and "1.5" fail. Values outside int are refused rather than wrapped or clamped: 2147483647
// reads, 2147483648 doesn't.
TEST(ConfigParams, ParsesIntegersThatFillTheText)
{
    struct Case {
        const wchar_t* text;
        bool ok;
        int value;
    };
    const Case cases[] = {
        { L"42", true, 42 },
        { L"   42", true, 42 },
        { L"\t-17", true, -17 },
        { L"+3", true, 3 },
        { L"007", true, 7 },
        { L"2147483647", true, 2147483647 },
        { L"-2147483648", true, std::numeric_limits<int>::min() },
        { L"42 ", false, 0 },
        { L"4x2", false, 0 },
        { L"abc", false, 0 },
        { L"", false, 0 },
        { L"   ", false, 0 },
        { L"1.5", false, 0 },
        { L"0x10", false, 0 },
        { L"2147483648", false, 0 },
        { L"-2147483649", false, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << std::string(c.text, c.text + std::wcslen(c.text)) << '"');
        _config_params params;
        params.set_wstring("i", c.text);
        EXPECT_EQ(params.is_int("i"), c.ok);
        // No row holds -99, so getting it back can only mean that the default was used.
        EXPECT_EQ(params.get_int_or("i", -99), c.ok ? c.value : -99);
        if (c.ok) {
            EXPECT_EQ(params.get_int("i"), c.value);
            EXPECT_EQ(qel::parse_int(c.text), c.value);
        } else {
            // The getter and the free function parse_int have to refuse the same texts with the
            // same message.
            EXPECT_EQ(bad_argument_message([&] { params.get_int("i"); }), "Not an integer value");
            EXPECT_EQ(bad_argument_message([&] { qel::parse_int(c.text); }), "Not an integer value");
        }
    }
}

// As with integers, the text must be used up: "1e" fails because its exponent has no digits, and
// "1,5" because the comma is no decimal separator. Names such as nan and inf and hexadecimal forms
// are refused too, so a successful read is a finite number.
TEST(ConfigParams, ParsesFloatsThatFillTheText)
{
    struct Case {
        const wchar_t* text;
        bool ok;
        float value;
    };
    const Case cases[] = {
        { L"1.5", true, 1.5f },
        { L"  -0.25", true, -0.25f },
        { L"+.5", true, 0.5f },
        { L"1e3", true, 1000.0f },
        { L"7", true, 7.0f },
        { L"0.1000000015", true, 0.1f },
        { L"1.5 ", false, 0 },
        { L"1,5", false, 0 },
        { L"1e", false, 0 },
        { L".", false, 0 },
        { L"", false, 0 },
        { L"nan", false, 0 },
        { L"inf", false, 0 },
        { L"1e39", false, 0 }, // beyond the float range
        { L"0x1p3", false, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << std::string(c.text, c.text + std::wcslen(c.text)) << '"');
        _config_params params;
        params.set_wstring("f", c.text);
        EXPECT_EQ(params.is_float("f"), c.ok);
        // Exact comparison is sound here: 1.5 and -0.25 are representable in binary, and
        // "0.1000000015" rounds to the same float as the literal 0.1f.
        EXPECT_EQ(params.get_float_or("f", -99.0f), c.ok ? c.value : -99.0f);
        if (c.ok)
            EXPECT_EQ(params.get_float("f"), c.value);
        else
            EXPECT_EQ(bad_argument_message([&] { params.get_float("f"); }), "Not a floating point value");
    }
}

TEST(ConfigParams, WritesTypedValuesInTheirTextForms)
{
    _config_params params;
    // Values are written with up to ten significant digits and trailing zeros dropped. The float
    // nearest 0.1 is about 0.10000000149, hence 0.1000000015, while 1.5 stays short. 16777216 has
    // eight digits and so needs no exponent, unlike 1e20.
    params.set_float("tenth", 0.1f);
    params.set_float("half", 1.5f);
    params.set_float("zero", 0.0f);
    params.set_float("big", 1e20f);
    params.set_float("tiny", 1e-45f);
    params.set_float("exact", 16777216.0f);
    params.set_int("neg", -123);
    params.set_bool("t", true);
    params.set_bool("f", false);
    // Listed in key order, not in the order of the calls above, because the map iterates sorted.
    const std::vector<std::pair<std::string, std::wstring>> expected = {
        { "big", L"1.00000002e+20" },
        { "exact", L"16777216" },
        { "f", L"false" },
        { "half", L"1.5" },
        { "neg", L"-123" },
        { "t", L"true" },
        { "tenth", L"0.1000000015" },
        { "tiny", L"1.401298464e-45" },
        { "zero", L"0" },
    };
    using entries = std::vector<std::pair<std::string, std::wstring>>;
    EXPECT_EQ(entries(params.begin(), params.end()), expected);
    // Ten digits are enough to read every float back exactly.
    for (float v : { 0.1f, 1.0f / 3.0f, 3.4028235e38f, -2.7182817f, 1e-45f }) {
        // The list includes the largest finite float and the smallest subnormal, so the reader
        // must not take a result close to either end of the range for an overflow or underflow
        // error.
        params.set_float("v", v);
        EXPECT_EQ(params.get_float("v"), v);
    }
}

// The text has no 0x prefix and no padding, so null is a single "0". The addresses are only
// converted and compared, never dereferenced, and the sixteen-digit rows need a 64-bit pointer.
TEST(ConfigParams, PointersRoundTripAsBareLowerCaseHex)
{
    struct Case {
        std::uintptr_t address;
        const wchar_t* text;
    };
    const Case cases[] = {
        { 0, L"0" },
        { 0xdeadbeef, L"deadbeef" },
        { 0x7ffc0a1b2c3d, L"7ffc0a1b2c3d" },
        { UINTPTR_MAX, L"ffffffffffffffff" },
        { std::uintptr_t(1) << 63, L"8000000000000000" },
    };
    for (const auto& c : cases) {
        _config_params params;
        void* p = reinterpret_cast<void*>(c.address);
        // This also puts the made-up address on record, and nothing here forgets it. Tests that
        // need an unknown address must therefore avoid the values in this table.
        params.set_pointer("p", p);
        EXPECT_EQ(params.get("p"), c.text);
        EXPECT_EQ(params.get_pointer("p"), p);
        // The default is a different, non-null address, so the null row proves that a stored "0"
        // is returned as null and isn't treated as absent.
        EXPECT_EQ(params.get_pointer_or("p", &params), p);
    }
    int object = 0;
    _config_params params;
    params.set_pointer("obj", &object);
    EXPECT_EQ(params.get_pointer("obj"), &object);
}

TEST(ConfigParams, RejectsPointerTextsThatAreNotBareHex)
{
    // Every text names an object this process handed out, or is malformed.
    static int object = 0;
    _config_params source;
    // Without this call the address wouldn't be on record, and even the well-formed spellings
    // below would be refused.
    source.set_pointer("p", &object);
    const std::wstring hex = source.get("p");
    std::wstring upper = hex;
    for (wchar_t& c : upper)
        c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    // Pads to twenty digits: a twelve-digit address gets eight zeros. The subtraction relies on
    // the text having at most twenty digits, which holds for 64-bit addresses at sixteen.
    const std::wstring padded = std::wstring(20 - hex.size(), L'0') + hex;

    struct Case {
        std::wstring text;
        bool ok;
    };
    // Width is judged by value, not by length. The padded text has twenty digits and still fits,
    // whereas a 1 followed by sixteen zeros has seventeen and equals 2^64, one more than a 64-bit
    // pointer can hold.
    const Case cases[] = {
        { upper, true }, { padded, true }, { L"  " + hex, true }, // leading zeros do not widen the value
        { L"0x" + hex, false }, { L"-1", false }, { L"+1", false }, { hex + L" ", false }, { L"g00d", false },
        { L"", false }, { L"1" + std::wstring(16, L'0'), false }, // wider than a pointer
    };
    int fallback = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << std::string(c.text.begin(), c.text.end()) << '"');
        _config_params params;
        params.set_wstring("p", c.text);
        if (c.ok) {
            EXPECT_EQ(params.get_pointer("p"), &object);
        } else {
            EXPECT_EQ(bad_argument_message([&] { params.get_pointer("p"); }), "Not a pointer value");
            EXPECT_EQ(params.get_pointer_or("p", &fallback), &fallback);
        }
    }
}

TEST(ConfigParams, MissingKeysThrowForStrictReadsAndGiveDefaultsOtherwise)
{
    _config_params params;
    params.set_wstring("letters", L"abc");

    // Whatever type is asked for, a missing key has to give the same error, which names the key,
    // and not the "Not a ..." message kept for text that is present but can't be parsed.
    const std::vector<std::pair<const char*, std::function<void()>>> strict = {
        { "get", [&] { params.get("width"); } },
        { "get_bool", [&] { params.get_bool("width"); } },
        { "get_int", [&] { params.get_int("width"); } },
        { "get_float", [&] { params.get_float("width"); } },
        { "get_pointer", [&] { params.get_pointer("width"); } },
    };
    for (const auto& [name, read] : strict) {
        SCOPED_TRACE(name);
        // The bad-argument handler comes first so that it still catches its own type if that type
        // derives from _nvterror_runtime; in the opposite order the more general handler would
        // take it.
        try {
            read();
            ADD_FAILURE() << "no exception";
        } catch (const qel::_nvterror_bad_argument&) {
            ADD_FAILURE() << "a missing key is not a bad argument";
        } catch (const qel::_nvterror_runtime& e) {
            EXPECT_STREQ(e.what(), "Parameter width was not set");
            EXPECT_NE(std::string(e.location()).find("config_params"), std::string::npos);
        }
    }
    EXPECT_EQ(params.get_int_or("width", 640), 640);
    // The key exists here but its text is "abc". The _or getter treats that like a missing key,
    // while the strict read on the next line tells the two apart.
    EXPECT_EQ(params.get_int_or("letters", 640), 640);
    EXPECT_EQ(bad_argument_message([&] { params.get_int("letters"); }), "Not an integer value");
    EXPECT_EQ(params.get_float_or("width", 2.5f), 2.5f);
    EXPECT_EQ(params.get_bool_or("width", true), true);
    EXPECT_EQ(params.get_pointer_or("width", nullptr), nullptr);
    EXPECT_EQ(params.get_wstring_or("width", L"none"), L"none");
    EXPECT_EQ(params.get_wstring_or("letters", L"none"), L"abc");
    EXPECT_FALSE(params.is_set("width"));
    EXPECT_TRUE(params.is_set("letters"));
    EXPECT_FALSE(params.is_int("width"));
    EXPECT_FALSE(params.is_float("width"));
    EXPECT_FALSE(params.is_bool("width"));
}

TEST(ConfigParams, KeyWithFormatterCharactersAppearsVerbatimInTheMessage)
{
    _config_params params;
    try {
        // In a format string "{0}" would be a placeholder, so the key must be inserted as data and
        // never become part of the format itself.
        params.get("odd{0}'key");
        FAIL();
    } catch (const qel::_nvterror_runtime& e) {
        EXPECT_STREQ(e.what(), "Parameter odd{0}'key was not set");
    }
}

// A prefix matches only up to a dot, and works the same with or without that dot at its end. For
// "resize", the key "resize.width" becomes "width", while "resized.width" and the bare "resize"
// are left out. "resize." leaves an empty key, and "resize.inner.x" keeps its remaining level as
// "inner.x".
TEST(ConfigParams, SubsetStripsThePrefix)
{
    _config_params params;
    params.set_int("resize.width", 800);
    params.set_int("resize.height", 600);
    params.set_int("resized.width", 1);
    params.set_int("crop.left", 5);
    params.set_wstring("resize", L"no dot");
    params.set_wstring("resize.", L"empty key");
    params.set_wstring("resize.inner.x", L"nested");

    using entries = std::vector<std::pair<std::string, std::wstring>>;
    const entries resize = {
        { "", L"empty key" },
        { "height", L"600" },
        { "inner.x", L"nested" },
        { "width", L"800" },
    };
    struct Case {
        const char* prefix;
        entries expected;
    };
    // Matching is case-sensitive, an unmatched prefix gives an empty set instead of an error, and
    // an empty prefix returns the whole set with its keys unchanged.
    const Case cases[] = {
        { "resize", resize },
        { "resize.", resize },
        { "resize.inner", { { "x", L"nested" } } },
        { "Resize", {} },
        { "missing", {} },
        { "", entries(params.begin(), params.end()) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        const _config_params sub = params.subset(c.prefix);
        EXPECT_EQ(entries(sub.begin(), sub.end()), c.expected);
        EXPECT_EQ(params.get_subset(c.prefix), sub);
    }
}

TEST(ConfigParams, IsAnOrderedValueMap)
{
    _config_params a;
    a["b"] = L"2";
    a.set_int("B", 1);
    a.set_int("a", 3);
    a.set_int("\xc3\xa9", 4); // UTF-8 "é" sorts after ASCII (byte-wise)
    a.set_int("a", 5); // overwrite
    std::vector<std::string> keys;
    for (const auto& entry : a)
        keys.push_back(entry.first);
    // Bytes compare as unsigned, so 0xc3 sorts after the letters; compared as signed chars it
    // would be negative and come first.
    EXPECT_EQ(keys, (std::vector<std::string> { "B", "a", "b", "\xc3\xa9" }));
    EXPECT_EQ(a.get_int("a"), 5);

    _config_params copy = a;
    copy.set_int("a", 6);
    EXPECT_EQ(a.get_int("a"), 5) << "a copy is independent";
    EXPECT_NE(copy, a);

    // Inserting a range keeps the keys already present.
    _config_params merged;
    merged.set_int("a", 1);
    merged.insert(a.begin(), a.end());
    // The source range holds "a" as 5, yet the 1 set before the insertion stays. To let new values
    // win, assign them one by one instead.
    EXPECT_EQ(merged.get_int("a"), 1);
    EXPECT_EQ(merged.get_int("b"), 2);

    // operator[] creates an empty slot.
    EXPECT_EQ(a["new"], L"");
    EXPECT_TRUE(a.is_set("new"));
}

TEST(ConfigParams, PointerTextsThatThisProcessNeverHandedOutAreRefused)
{
    // A set read from a preset or an option file holds well-formed hex that names no
    // object of ours: it must never come back as an address, whatever its value.
    static int objects[2] = {};
    _config_params handed;
    // Only the first element is handed out. The array is static, so the second element's address
    // can't be one that an earlier test handed out for a local variable.
    handed.set_pointer("mask", &objects[0]);

    const auto neighbour = reinterpret_cast<std::uintptr_t>(&objects[1]);
    std::wostringstream text;
    // Writes the neighbour in the same bare hex that set_pointer produces, so the refusal can't be
    // due to the form of the text, only to the address not being on record.
    text << std::hex << neighbour;
    const std::wstring cases[] = { L"cafef00d", L"1", L"7ffc0a1b2c3e", text.str() };
    int fallback = 0;
    for (const auto& value : cases) {
        SCOPED_TRACE(std::string(value.begin(), value.end()));
        _config_params loaded;
        loaded.set_wstring("mask", value);
        EXPECT_EQ(bad_argument_message([&] { loaded.get_pointer("mask"); }), "Not a pointer value");
        EXPECT_EQ(loaded.get_pointer_or("mask", &fallback), &fallback);
        EXPECT_THROW(qel::parse_pointer(value), qel::_nvterror_bad_argument);
    }

    // Within the process the address travels through copies, subsets and text copies.
    _config_params outer;
    // Only text is copied here, with no set_pointer on outer. It still reads because the record
    // belongs to the process and not to the set that wrote the text.
    outer.set_wstring("mask.mask", handed.get("mask"));
    EXPECT_EQ(outer.subset("mask").get_pointer("mask"), &objects[0]);
    _config_params copy = handed;
    EXPECT_EQ(copy.get_pointer("mask"), &objects[0]);
    // Null is no address and always reads back.
    _config_params null_set;
    null_set.set_wstring("mask", L"0");
    EXPECT_EQ(null_set.get_pointer("mask"), nullptr);
}

// The part after the last dot decides, and it must match a whole name: "a.b.mask" is a pointer
// key, "mask.gain" is not because its last name is gain, and neither "masks" nor "unmask" counts.
// A key that ends in a dot has an empty last name and doesn't match.
TEST(ConfigParams, PointerKeysAreKnownByTheirLastNameAndDroppedFromReadSets)
{
    const struct {
        const char* key;
        bool pointer;
    } keys[] = { { "mask", true }, { "chroma.mask", true }, { "a.b.mask", true }, { "files", true },
        { "save_configuration", true }, { "original_raw_image", true }, { "bitmap_image_scaled", true },
        { "mergetohdr.files", true }, { "masks", false }, { "mask.gain", false }, { "maskthreshold", false },
        { "unmask", false }, { "", false }, { "chroma.", false }, { "output_folder", false } };
    for (const auto& k : keys)
        EXPECT_EQ(k.pointer, qel::is_pointer_key(k.key)) << k.key;

    _config_params read { { "chroma.gain", L"2" }, { "chroma.mask", L"cafef00d" }, { "files", L"1" },
        { "mask.gain", L"3" }, { "bitmap_image_scaled", L"0" } };
    // Dropping goes by key alone and ignores the text, so "bitmap_image_scaled" goes even though
    // its "0" would read as null.
    qel::drop_pointer_keys(read);
    EXPECT_EQ((_config_params { { "chroma.gain", L"2" }, { "mask.gain", L"3" } }), read);
}

TEST(ConfigParams, AnAddressIsForgottenWhenItsObjectGoes)
{
    static int objects[2] = {};
    _config_params handed;
    handed.set_pointer("files", &objects[0]);
    handed.set_pointer("mask", &objects[1]);
    // Saved before the address is forgotten, so that parse_pointer can later be given exactly the
    // text that was valid until then.
    const std::wstring text = handed.get("files");
    EXPECT_EQ(handed.get_pointer("files"), &objects[0]);
    qel::forget_pointer(&objects[0]);
    // The same text, in the set it was written to and in one read back from a file, names nothing now;
    // the other address still reads.
    int fallback = 0;
    EXPECT_EQ(bad_argument_message([&] { handed.get_pointer("files"); }), "Not a pointer value");
    EXPECT_EQ(handed.get_pointer_or("files", &fallback), &fallback);
    EXPECT_THROW(qel::parse_pointer(text), qel::_nvterror_bad_argument);
    EXPECT_EQ(handed.get_pointer("mask"), &objects[1]);
    // Handed out again, it reads again.
    handed.set_pointer("files", &objects[0]);
    EXPECT_EQ(handed.get_pointer("files"), &objects[0]);
    // Takes this test's addresses off the process-wide record again, so they don't stay known to
    // tests that run later.
    qel::forget_pointer(&objects[0]);
    qel::forget_pointer(&objects[1]);
    qel::forget_pointer(&fallback); // never handed out: nothing happens
}

// Unlike the test above, this one never calls forget_pointer: destroying the channel has to take
// its address off the record by itself.
TEST(ConfigParams, AFreedPlaneIsNoLongerAMask)
{
    _config_params handed;
    auto plane = std::make_unique<qel::_channel<float>>(4, 3);
    handed.set_pointer("mask", plane.get());
    // Text and address must be taken while the plane is alive, since after the reset plane.get()
    // returns null.
    const std::wstring text = handed.get("mask");
    EXPECT_EQ(handed.get_pointer("mask"), plane.get());
    plane.reset();
    // The text of the freed plane's address names nothing, even if a new plane lands at the same address.
    EXPECT_THROW(qel::parse_pointer(text), qel::_nvterror_bad_argument);
    EXPECT_EQ(bad_argument_message([&] { handed.get_pointer("mask"); }), "Not a pointer value");
}

} // namespace
