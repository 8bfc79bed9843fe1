/*
 * Turns two pieces of the coded image into their stored form: a version number into four
 * characters, and the coarsest level into 8 little-endian bytes per pixel.
 */
#include "qoz/compressed_data.h"

#include "qoz/llq/sqoz_image.h"

namespace qel::iQoz {

_compressor_itf::~_compressor_itf() = default;
_decompressor_itf::~_decompressor_itf() = default;

std::string version_text(std::uint32_t v)
{
    std::string text;
    for (int k = 0; k < 4; ++k) {
        // Takes the top byte, then v moves up by one byte. A byte above 9 still gives one
        // character: 10 becomes ':'.
        text.push_back(static_cast<char>(static_cast<unsigned char>((v >> 24) + 0x30)));
        v <<= 8;
    }
    return text;
}

void serialize_miniature(_compressed_data& data, const _sqoz_image& level)
{
    const std::size_t n = static_cast<std::size_t>(level.size());
    std::string bytes(8 * n, '\0');
    const std::int32_t* b = level.b();
    const std::int16_t* e = level.e();
    const std::int16_t* f = level.f();
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned copies keep the bit pattern of negative values, and shifts make the bytes
        // independent of the host's order: b = -2 is stored as FE FF FF FF.
        const std::uint32_t vb = static_cast<std::uint32_t>(b[i]);
        const std::uint16_t ve = static_cast<std::uint16_t>(e[i]);
        const std::uint16_t vf = static_cast<std::uint16_t>(f[i]);
        char* p = bytes.data() + 8 * i;
        p[0] = static_cast<char>(vb & 0xFF);
        p[1] = static_cast<char>((vb >> 8) & 0xFF);
        p[2] = static_cast<char>((vb >> 16) & 0xFF);
        p[3] = static_cast<char>((vb >> 24) & 0xFF);
        p[4] = static_cast<char>(ve & 0xFF);
        p[5] = static_cast<char>((ve >> 8) & 0xFF);
        p[6] = static_cast<char>(vf & 0xFF);
        p[7] = static_cast<char>((vf >> 8) & 0xFF);
    }
    data.m_background.i32MiniatureWidth = level.get_width();
    data.m_background.i32MiniatureHeight = level.get_height();
    data.m_background.miniature = std::move(bytes);
}

} // namespace qel::iQoz
