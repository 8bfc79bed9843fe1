/*
 * Checks the base64 encoder and decoder against one shared table of byte and text pairs, so both
 * directions must agree on the same data. The decoder alone is then fed loosely padded text it
 * accepts and malformed text it must refuse with a fixed message. The last tests cover lengths
 * around a group boundary and an allocator that returns null, which must surface as
 * std::bad_alloc.
 */
#include "runtime/base64.h"

#include "runtime/allocator.h"
#include "runtime/nvterror.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qel::utils::base64_decode;
using qel::utils::base64_encode;

struct Vector {
    std::string bytes;
    std::string text;
};

// k_vectors calls this while the globals are initialised, and the round-trip test cuts its input
// from it. Byte i holds value i, so an offset into the string is also the value found there.
std::string all_byte_values()
{
    std::string s;
    for (int i = 0; i < 256; ++i)
        s.push_back(static_cast<char>(i));
    return s;
}

// RFC 4648 section 10, then binary blocks checked against coreutils:
//   printf '\x00\xff\xfe\x80\x7f\x01\x02' | base64
//   printf '\x00' | base64 ; printf '\xff\xff' | base64
//   python3 -c "import sys; sys.stdout.buffer.write(bytes(range(256)))" | base64 -w0
const Vector k_vectors[] = {
    { "", "" },
    { "f", "Zg==" },
    { "fo", "Zm8=" },
    { "foo", "Zm9v" },
    { "foob", "Zm9vYg==" },
    { "fooba", "Zm9vYmE=" },
    { "foobar", "Zm9vYmFy" },
    { std::string("\x00\xff\xfe\x80\x7f\x01\x02", 7), "AP/+gH8BAg==" },
    { std::string("\x00", 1), "AA==" },
    { "\xff\xff", "//8=" },
    { all_byte_values(),
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+"
        "P0BBQkNERUZHSElKS0xNTk9QUVJT"
        "VFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+"
        "AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaan"
        "qKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/"
        "T19vf4+fr7"
        "/P3+/w==" },
};

TEST(Base64, EncodesAndDecodesKnownVectors)
{
    for (const Vector& v : k_vectors) {
        SCOPED_TRACE(v.text);
        EXPECT_EQ(base64_encode(v.bytes), v.text);
        EXPECT_EQ(base64_decode(v.text), v.bytes);
    }
}

TEST(Base64, LaxFinalGroupsDecode)
{
    // A final group ending in "==" keeps one byte whatever stands before it.
    EXPECT_EQ(base64_decode("===="), std::string(1, '\0'));
    EXPECT_EQ(base64_decode("Zm9vQ==="), std::string("foo") + '@'); // 'Q' = 16 → 010000 00 → 0x40
    EXPECT_EQ(base64_decode("A==="), std::string(1, '\0'));
    // '/' is 63, the highest digit: 111111 00 gives 0xfc.
    EXPECT_EQ(base64_decode("/==="), std::string(1, '\xfc'));
}

TEST(Base64, MalformedTextFailsWithItsError)
{
    struct Case {
        const char* text;
        const char* error;
    };
    // Texts expected to fail on a character or on padding have a length that is a multiple of
    // four, so the length error cannot answer for them; the one ending in a newline counts eight
    // characters with it.
    const Case cases[] = {
        { "Zm9", "Inconsistent base64 stream length" },
        { "Zm9vY", "Inconsistent base64 stream length" },
        { "Zm 9", "Bad char in base64 alphabet" },
        { "Zm9vYmE\n", "Bad char in base64 alphabet" },
        { "Zm-_", "Bad char in base64 alphabet" },
        { "Zg==Zg==", "Inconsistent padding in base64 stream" },
        { "Zm8=Zm8=", "Inconsistent padding in base64 stream" },
        { "Zm=v", "Inconsistent padding in base64 stream" },
        { "=m9v", "Inconsistent padding in base64 stream" },
        { "Zm9v=m9v", "Inconsistent padding in base64 stream" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            base64_decode(c.text);
            ADD_FAILURE() << "no error";
        } catch (const qel::_nvterror_runtime& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST(Base64, RoundTripsEveryLengthAroundAGroup)
{
    const std::string bytes = all_byte_values();
    for (std::size_t n = 0; n <= 10; ++n) {
        // Offset 200 gives bytes with the top bit set, and 200 + 10 stays inside the 256, so
        // substr never shortens a part.
        const std::string part = bytes.substr(200, n);
        const std::string text = base64_encode(part);
        // Each started group of three bytes costs four characters: n = 4 gives 6 / 3 * 4 = 8, and
        // n = 0 gives 0.
        EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
        EXPECT_EQ(base64_decode(text), part);
    }
}

// An allocator that has no memory to give.
class _empty_allocator : public qel::utils::_allocator {
public:
    void* alloc(int) override { return nullptr; }
    void free(void*, int) override { }
};

TEST(Base64, NoMemoryIsOutOfMemory)
{
    _empty_allocator empty;
    qel::utils::_allocator* previous = qel::utils::exchange_allocator_for_testing(&empty);
    EXPECT_THROW(base64_encode("foobar"), std::bad_alloc);
    EXPECT_THROW(base64_decode("Zm9vYmFy"), std::bad_alloc);
    // The exchange has to be undone before empty goes out of scope, or later tests would allocate
    // through a dead object.
    qel::utils::exchange_allocator_for_testing(previous);
    EXPECT_EQ(base64_decode("Zm9vYmFy"), "foobar");
}

} // namespace
