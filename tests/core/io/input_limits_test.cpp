/*
 * Checks two helpers that guard against image headers claiming more than their stream holds. A
 * table drives the size check through accepted and refused claims, matching refusals by the start
 * of their message; a second test measures the bytes left in a stream and confirms that measuring
 * disturbs nothing.
 */
#include "io/input_limits.h"

#include "runtime/nvterror.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using qel::io::_densest_coding;
using qel::io::check_declared_size;

// Sizes against the pixel limit (2^28) and against the bytes a format needs at least.
TEST(InputLimits, DeclaredSizeTable)
{
    struct _case {
        const char* label;
        std::int64_t width;
        std::int64_t height;
        // Bytes in the stream; -1 means unknown, which leaves only the pixel limit to apply.
        std::int64_t available;
        // Most pixels one byte can yield, then overhead bytes: { 8, 10 } with 11 bytes leaves 1,
        // enough for 8 pixels. A zero density skips the byte check.
        _densest_coding coding;
        const char* error; ///< null: accepted
    };
    const char* too_short = "X: the file is too short for an image of ";
    const char* unsupported = "X: image size ";
    const _case cases[] = {
        { "zero width", 0, 5, 100, {}, unsupported },
        { "negative height", 5, -1, 100, {}, unsupported },
        { "square at the limit", 16384, 16384, -1, {}, nullptr },
        { "one row over the limit", 16384, 16385, -1, {}, unsupported },
        { "product beyond 64 bits", std::int64_t { 1 } << 40, std::int64_t { 1 } << 40, -1, {}, unsupported },
        { "unbounded coding", 16384, 16384, 10, { 0, 0 }, nullptr },
        { "8 pixels in one byte", 8, 1, 1, { 8, 0 }, nullptr },
        { "9 pixels in one byte", 9, 1, 1, { 8, 0 }, too_short },
        { "overhead eats the data", 1, 1, 10, { 8, 10 }, too_short },
        { "overhead and one byte", 8, 1, 11, { 8, 10 }, nullptr },
        { "unknown stream size", 4096, 4096, -1, { 8, 0 }, nullptr },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            check_declared_size("X", c.width, c.height, c.available, c.coding);
            EXPECT_EQ(c.error, nullptr) << "accepted";
        } catch (const qel::_nvterror_runtime& e) {
            // Must be fatal: the next line would otherwise build its search from a null pointer.
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
        }
    }
}

TEST(InputLimits, BytesLeftKeepsThePositionAndState)
{
    std::istringstream in(std::string(100, 'x'));
    in.seekg(30);
    EXPECT_EQ(qel::io::stream_bytes_left(in), 70);
    EXPECT_EQ(in.tellg(), std::streampos(30));
    in.seekg(0, std::ios::end);
    in.get(); // reading past the end sets eof and fail
    EXPECT_EQ(qel::io::stream_bytes_left(in), 0);
    // A seek clears eof, so measuring has to put the flag back.
    EXPECT_TRUE(in.eof());
}

} // namespace
