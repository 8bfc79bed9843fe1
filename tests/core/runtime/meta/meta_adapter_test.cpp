#include "runtime/meta/meta_adapter.h"

#include "runtime/nvterror.h"

#include <gtest/gtest.h>

#include <functional>
#include <locale>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace qel::image;

TEST(MetaAdapter, WritersFillTypeSizeAndText)
{
    struct Case {
        const char* what;
        _meta_tag tag;
        const char* type;
        std::uint64_t size;
        std::string value;
    };
    const Case cases[] = {
        { "int", make_int_tag(-7), "meta::type::integer", 1, "-7\t" },
        { "int sequence", make_int_vector_tag({ 1, 2, 3 }), "meta::type::integer", 3, "1\t2\t3\t" },
        { "empty int sequence", make_int_vector_tag({}), "meta::type::integer", 0, "" },
        { "float", make_float_tag(0.5f), "meta::type::float", 1, "0.5\t" },
        { "float rounded to six digits", make_float_tag(1.2345678f), "meta::type::float", 1, "1.23457\t" },
        { "float exponent", make_float_tag(1e-5f), "meta::type::float", 1, "1e-05\t" },
        { "float large", make_float_tag(123456789.0f), "meta::type::float", 1, "1.23457e+08\t" },
        { "float sequence", make_float_vector_tag({ -30.0f, 0.25f }), "meta::type::float", 2, "-30\t0.25\t" },
        { "rational", make_rational_tag({ -1, 2 }), "meta::type::rational", 1, "-1/2\t" },
        { "rational sequence", make_rational_vector_tag({ { 3, 4 }, { 0, 1 } }), "meta::type::rational", 2,
            "3/4\t0/1\t" },
        { "string", make_string_tag(L"a<b \u00e9\u20ac"), "meta::type::string", 1, "a<b \xC3\xA9\xE2\x82\xAC" },
        { "binary", make_binary_tag(std::string("\0\xff", 2)), "meta::type::binary", 1, "AP8=" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.tag.type(), c.type);
        EXPECT_EQ(c.tag.size(), c.size);
        EXPECT_EQ(c.tag.value(), c.value);
    }
}

TEST(MetaAdapter, ReadersParseTheText)
{
    EXPECT_EQ(read_int_tag(make_int_tag(-7)), -7);
    EXPECT_EQ(read_int_tag(_meta_tag("meta::type::integer", 3, "4\t5\t6\t")), 4); // first value only
    EXPECT_EQ(read_int_tag(_meta_tag("meta::type::integer", 1, "12abc")), 12);
    EXPECT_EQ(read_int_vector_tag(make_int_vector_tag({ 1, -2, 3 })), (std::vector<std::int32_t> { 1, -2, 3 }));
    EXPECT_EQ(
        read_int_vector_tag(_meta_tag("meta::type::integer", 2, "7\t8\t9\t")), (std::vector<std::int32_t> { 7, 8 }));

    EXPECT_FLOAT_EQ(read_float_tag(make_float_tag(1.2345678f)), 1.23457f);
    EXPECT_EQ(read_float_vector_tag(make_float_vector_tag({ -30.0f, 0.25f })), (std::vector<float> { -30.0f, 0.25f }));

    EXPECT_EQ(read_rational_tag(_meta_tag("meta::type::rational", 1, "3/ 4\t")), (_meta_rational { 3, 4 }));
    EXPECT_EQ(read_rational_tag(make_rational_tag({ -1, 2 })), (_meta_rational { -1, 2 }));
    EXPECT_EQ(read_rational_vector_tag(make_rational_vector_tag({ { 3, 4 }, { 5, 6 } })),
        (std::vector<_meta_rational> { { 3, 4 }, { 5, 6 } }));

    EXPECT_EQ(read_wstring_tag(make_string_tag(L"a<b \u00e9\u20ac")), L"a<b \u00e9\u20ac");
    EXPECT_EQ(read_string_tag(make_string_tag(L"caf\u00e9")), "caf\xE9"); // Latin-1, one byte each
    // The size of string and binary tags is not looked at.
    EXPECT_EQ(read_wstring_tag(_meta_tag("meta::type::string", 0, "x")), L"x");
    EXPECT_EQ(read_binary_tag(_meta_tag("meta::type::binary", 7, "AP8=")), std::string("\0\xff", 2));
}

struct ErrorCase {
    const char* what;
    std::function<void()> read;
    const char* error;
};

void expect_runtime_errors(const std::vector<ErrorCase>& cases)
{
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.read();
            ADD_FAILURE() << "no error";
        } catch (const qel::_nvterror_runtime& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST(MetaAdapter, ReaderErrors)
{
    const _meta_tag int_tag = make_int_tag(5);
    const _meta_tag float_tag = make_float_tag(1.5f);
    // clang-format off
    expect_runtime_errors({
        {"int from float", [&] { read_int_tag(float_tag); }, "Metadata I/O error: tag is not of integer type"},
        {"int size 0", [] { read_int_tag(_meta_tag("meta::type::integer", 0, "5\t")); }, "Metadata I/O error: incorrect size of integer tag"},
        {"int letters", [] { read_int_tag(_meta_tag("meta::type::integer", 1, "abc\t")); }, "Metadata I/O error: incorrect data of integer tag"},
        {"int empty text", [] { read_int_tag(_meta_tag("meta::type::integer", 1, "")); }, "Metadata I/O error: incorrect data of integer tag"},
        {"int beyond 32 bits", [] { read_int_tag(_meta_tag("meta::type::integer", 1, "99999999999\t")); }, "Metadata I/O error: incorrect data of integer tag"},
        {"int empty sequence", [] { read_int_vector_tag(make_int_vector_tag({})); }, "Metadata I/O error: incorrect size of integer tag"},
        {"int bad element", [] { read_int_vector_tag(_meta_tag("meta::type::integer", 2, "1\tx\t")); }, "Metadata I/O error: incorrect data of integer tag"},

        {"float from int", [&] { read_float_tag(int_tag); }, "Metadata I/O error: tag is not of floating point type"},
        {"float size 0", [] { read_float_tag(_meta_tag("meta::type::float", 0, "1.5\t")); }, "Metadata I/O error: incorrect size of floating point tag"},
        {"float letters", [] { read_float_tag(_meta_tag("meta::type::float", 1, "x\t")); }, "Metadata I/O error: incorrect data in floating point tag"},
        {"float sequence size 0", [] { read_float_vector_tag(_meta_tag("meta::type::float", 0, "1\t")); }, "Metadata I/O error: incorrect size of floating point tag"},

        {"rational from int", [&] { read_rational_tag(int_tag); }, "Metadata I/O error: tag is not of rational type"},
        {"rational size 0", [] { read_rational_tag(_meta_tag("meta::type::rational", 0, "1/2\t")); }, "Metadata I/O error: incorrect size of rational tag"},
        {"rational zero denominator", [] { read_rational_tag(_meta_tag("meta::type::rational", 1, "3/0\t")); }, "Metadata I/O error: incorrect data of rational tag"},
        {"rational blank before slash", [] { read_rational_tag(_meta_tag("meta::type::rational", 1, "3 /4\t")); }, "Metadata I/O error: incorrect data of rational tag"},
        {"rational without slash", [] { read_rational_tag(_meta_tag("meta::type::rational", 1, "3\t")); }, "Metadata I/O error: incorrect data of rational tag"},
        {"rational negative denominator", [] { read_rational_tag(_meta_tag("meta::type::rational", 1, "3/-4\t")); }, "Metadata I/O error: incorrect data of rational tag"},

        {"string from int", [&] { read_wstring_tag(int_tag); }, "Metadata I/O error: tag is not of string type"},
        {"string narrow from int", [&] { read_string_tag(int_tag); }, "Metadata I/O error: tag is not of string type"},
        {"string cut UTF-8", [] { read_wstring_tag(_meta_tag("meta::type::string", 1, "\xC3")); }, "Incomplete UTF-8 character"},
        {"string beyond Latin-1", [] { read_string_tag(make_string_tag(L"\u20ac")); }, "Incorrect Latin1 character"},

        {"binary from string", [] { read_binary_tag(make_string_tag(L"x")); }, "Metadata I/O error: tag is not of binary type"},
        {"binary bad length", [] { read_binary_tag(_meta_tag("meta::type::binary", 1, "Zm9")); }, "Inconsistent base64 stream length"},
    });
    // clang-format on
}

// A damaged size must not be trusted: a sequence read fails with its size error when
// the size exceeds the values in the text, before allocating anything of that size.
TEST(MetaAdapter, SequenceSizeBeyondTheValuesPresentIsASizeError)
{
    // clang-format off
    expect_runtime_errors({
        {"int one short", [] { read_int_vector_tag(_meta_tag("meta::type::integer", 3, "1\t2\t")); }, "Metadata I/O error: incorrect size of integer tag"},
        {"int huge", [] { read_int_vector_tag(_meta_tag("meta::type::integer", 2000000000, "1\t")); }, "Metadata I/O error: incorrect size of integer tag"},
        {"int 2^64-1", [] { read_int_vector_tag(_meta_tag("meta::type::integer", ~0ull, "1\t")); }, "Metadata I/O error: incorrect size of integer tag"},
        {"float huge", [] { read_float_vector_tag(_meta_tag("meta::type::float", 1ull << 40, "1\t2\t")); }, "Metadata I/O error: incorrect size of floating point tag"},
        {"rational one short", [] { read_rational_vector_tag(_meta_tag("meta::type::rational", 2, "1/2\t")); }, "Metadata I/O error: incorrect size of rational tag"},
        {"rational split by blank", [] { read_rational_vector_tag(_meta_tag("meta::type::rational", 2, "1/ 2\t")); }, "Metadata I/O error: incorrect size of rational tag"},
        {"rational huge", [] { read_rational_vector_tag(_meta_tag("meta::type::rational", ~0ull, "1/2\t")); }, "Metadata I/O error: incorrect size of rational tag"},
    });
    // clang-format on
}

// A process locale with a decimal comma and digit grouping must not reach the tag text.
struct _comma_numpunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST(MetaAdapter, TextIgnoresTheProcessLocale)
{
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new _comma_numpunct));
    const _meta_tag f = make_float_tag(1234.5f);
    const _meta_tag i = make_int_tag(1234567);
    const float f_back = read_float_tag(f);
    const std::int32_t i_back = read_int_tag(i);
    std::locale::global(previous);
    EXPECT_EQ(f.value(), "1234.5\t");
    EXPECT_EQ(i.value(), "1234567\t");
    EXPECT_EQ(f_back, 1234.5f);
    EXPECT_EQ(i_back, 1234567);
}

// A small serialisable object for the object tag.
class _blob : public _serializable {
public:
    explicit _blob(std::string bytes)
        : bytes_(std::move(bytes))
    {
    }
    std::string format_name() const override { return "blob"; }
    std::string serialise() const override { return bytes_; }
    static std::unique_ptr<_blob> deserialise(const std::string& bytes) { return std::make_unique<_blob>(bytes); }

private:
    std::string bytes_;
};

TEST(MetaAdapter, ObjectTagRoundTripAndTypeCheck)
{
    const _meta_tag tag = make_object_tag(_blob("foobar"));
    EXPECT_EQ(tag.type(), "meta::type::object::blob");
    EXPECT_EQ(tag.size(), 1u);
    EXPECT_EQ(tag.value(), "Zm9vYmFy");
    EXPECT_EQ(_meta_tag_read_object<_blob>(tag).read()->serialise(), "foobar");

    // The format name is not compared by the reader.
    EXPECT_EQ(_meta_tag_read_object<_blob>(_meta_tag("meta::type::object::rgb24", 1, "Zg==")).read()->serialise(), "f");

    for (const char* type : { "meta::type::object", "meta::type::binary", "meta::type::objectx::blob" }) {
        SCOPED_TRACE(type);
        try {
            _meta_tag_read_object<_blob>(_meta_tag(type, 1, "Zg==")).read();
            ADD_FAILURE() << "no error";
        } catch (const qel::_nvterror_logic& e) {
            EXPECT_STREQ(e.what(), "Invalid tag passed to _meta_tag_read_object");
        }
    }
    EXPECT_THROW(
        _meta_tag_read_object<_blob>(_meta_tag("meta::type::object::blob", 1, "Zm 9")).read(), qel::_nvterror_runtime);
}

} // namespace
