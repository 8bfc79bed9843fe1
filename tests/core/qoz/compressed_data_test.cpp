// The coded record's byte forms: version texts and the little-endian miniature.

#include "qoz/compressed_data.h"
#include "qoz/llq/sqoz_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace qel::iQoz {
namespace {

TEST(CompressedData, VersionTexts)
{
    const struct {
        std::uint32_t value;
        const char* text;
    } cases[] = {
        { k_format_version, "0100" }, { k_colorspace_version, "0204" }, { k_old_format_version, "0004" },
        { 0x01020309, "1239" }, { 0xFFFFFFFF, "////" }, // 0xFF + 0x30 keeps its low 8 bits
    };
    // The value is split top byte first and 0x30 is added to each byte, so 0x01020309 gives the
    // characters 1, 2, 3, 9.
    for (const auto& c : cases)
        EXPECT_EQ(version_text(c.value), std::string(c.text, 4)) << c.value;
}

TEST(CompressedData, MiniatureIsLittleEndian)
{
    _sqoz_image level(2, 1);
    level.b()[0] = 0x01020304;
    level.b()[1] = -2;
    level.e()[0] = 0x1234;
    level.e()[1] = -32768;
    level.f()[0] = -1;
    level.f()[1] = 0x7F01;
    _compressed_data data;
    // The preset text shows that serialize_miniature replaces the string: appending would leave 19
    // bytes instead of 16.
    data.m_background.miniature = "old";
    serialize_miniature(data, level);
    EXPECT_EQ(data.m_background.i32MiniatureWidth, 2);
    EXPECT_EQ(data.m_background.i32MiniatureHeight, 1);
    // A pixel takes 8 bytes, b as 32 bits and then e and f as 16 bits each, so the planes are
    // interleaved: e of pixel 0, 0x1234, sits at bytes 4 and 5, ahead of b of pixel 1.
    const unsigned char expected[16] = { 0x04, 0x03, 0x02, 0x01, 0x34, 0x12, 0xFF, 0xFF, //
        0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x80, 0x01, 0x7F };
    ASSERT_EQ(data.m_background.miniature.size(), 16u);
    EXPECT_EQ(std::memcmp(data.m_background.miniature.data(), expected, 16), 0);
}

TEST(CompressedData, ValueSemantics)
{
    _compressed_data a;
    a.m_header.width = 3;
    a.m_background.tableB = "RLE";
    a.m_tiles.push_back({ 3, 4, "bits" });
    _compressed_data b = a;
    // The write comes after the copy, so b still reading "bits" proves that the tile data is not
    // shared.
    a.m_tiles[0].data[0] = 'X';
    EXPECT_EQ(b.m_tiles[0].data, "bits");
    EXPECT_EQ(b.m_background.tableB, "RLE");
    EXPECT_EQ(b.m_header.width, 3);
}

} // namespace
} // namespace qel::iQoz
