// The exact bytes the LinLogQoz compressor writes and the exact values the decompressor rebuilds, pinned
// as CRC-32 checksums of fixed synthetic images. Any change to the coding, the pyramid arithmetic or the
// reconstruction shows up here, so the speed work on the codec cannot alter files or decoded pixels.

#include "image/internal_image.h"
#include "qoz/llq/sqoz_compressor.h"
#include "qoz/llq/sqoz_decompressor.h"

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace qel::iQoz {
namespace {

using image::_internal_image;

class crc32 {
public:
    void add(const void* data, std::size_t n)
    {
        static const std::array<std::uint32_t, 256> table = [] {
            std::array<std::uint32_t, 256> t {};
            for (std::uint32_t i = 0; i < 256; ++i) {
                std::uint32_t c = i;
                for (int k = 0; k < 8; ++k)
                    c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
                t[i] = c;
            }
            return t;
        }();
        const unsigned char* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < n; ++i)
            m_crc = table[(m_crc ^ p[i]) & 0xFF] ^ (m_crc >> 8);
    }
    void add(const std::string& s)
    {
        add_int(static_cast<std::uint32_t>(s.size()));
        add(s.data(), s.size());
    }
    void add_int(std::uint32_t v)
    {
        const unsigned char b[4] = { static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
            static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24) };
        add(b, 4);
    }
    std::uint32_t value() const { return ~m_crc; }

private:
    std::uint32_t m_crc = 0xFFFFFFFFu;
};

// A reproducible pseudo-random value in [-1, 1) from a pixel position: no library generator involved.
float hash_noise(std::uint32_t x, std::uint32_t y, std::uint32_t salt)
{
    std::uint32_t h = x * 0x9E3779B1u ^ (y + salt) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0xC2B2AE3Du;
    h ^= h >> 13;
    return static_cast<float>(h >> 8) / 8388608.0f - 1.0f;
}

// A photograph-like scene: a brightness ramp over many stops with a bright window and a dark corner, hard
// edges, gentle chroma with a saturated patch, and pixel noise on every plane.
void scene(int x, int y, float& b, float& e, float& f)
{
    const auto ux = static_cast<std::uint32_t>(x);
    const auto uy = static_cast<std::uint32_t>(y);
    b = -9.0f + 0.011f * static_cast<float>(x) + 0.004f * static_cast<float>(y) + 0.05f * hash_noise(ux, uy, 1);
    if (x > 500 && x < 700 && y > 100 && y < 300)
        b += 6.5f;
    if (x < 80 && y > 520)
        b = -25.0f + 0.5f * hash_noise(ux, uy, 2);
    e = 0.25f * static_cast<float>(x % 97) / 97.0f - 0.1f + 0.01f * hash_noise(ux, uy, 3);
    f = 0.2f - 0.3f * static_cast<float>(y) / 620.0f + 0.01f * hash_noise(ux, uy, 4);
    if (x > 300 && x < 360 && y > 400 && y < 470) {
        e = 0.95f;
        f = -0.95f;
    }
}

// Saturated chroma flipping sign from pixel to pixel: residuals that overshoot and clamp. More than half of
// the pixels lie far below the image's noise level, so the brightness is coded with the darkest one as the
// LinLog threshold.
void alternating(int x, int y, float& b, float& e, float& f)
{
    b = ((x + y) % 2) ? 80.0f : -29.0f;
    e = ((x / 2 + y) % 2) ? 0.96f : -0.96f;
    f = ((x + y / 3) % 2) ? -0.96f : 0.96f;
}

std::unique_ptr<_internal_image> make_image(int w, int h, void (*fill)(int, int, float&, float&, float&))
{
    auto img = std::make_unique<_internal_image>(w, h, -5.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            fill(x, y, img->chnb().data()[i], img->chne().data()[i], img->chnf().data()[i]);
        }
    return img;
}

std::uint32_t record_crc(const _compressed_data& d)
{
    crc32 c;
    c.add_int(static_cast<std::uint32_t>(d.m_header.width));
    c.add_int(static_cast<std::uint32_t>(d.m_header.height));
    c.add(d.m_background.tableB);
    c.add(d.m_background.tableC);
    c.add_int(static_cast<std::uint32_t>(d.m_background.i32MiniatureWidth));
    c.add_int(static_cast<std::uint32_t>(d.m_background.i32MiniatureHeight));
    c.add(d.m_background.miniature);
    for (const _tile& t : d.m_tiles) {
        c.add_int(static_cast<std::uint32_t>(t.i32TileWidth));
        c.add_int(static_cast<std::uint32_t>(t.i32TileHeight));
        c.add(t.data);
    }
    return c.value();
}

std::uint32_t image_crc(const _internal_image& img)
{
    crc32 c;
    const std::size_t n = static_cast<std::size_t>(img.get_width()) * img.get_height();
    c.add(img.chnb().data(), n * sizeof(float));
    c.add(img.chne().data(), n * sizeof(float));
    c.add(img.chnf().data(), n * sizeof(float));
    return c.value();
}

struct pinned {
    const char* name;
    int w, h;
    void (*fill)(int, int, float&, float&, float&);
    float precision;
    std::uint32_t record; // CRC-32 of the coded record
    std::uint32_t decoded; // CRC-32 of the decoded planes at the full size
    std::uint32_t reduced; // CRC-32 of the decoded planes one level down
};

const pinned k_pinned[] = {
    { "scene", 901, 620, scene, 0.01f, 0xA9757C00, 0xC112915D, 0x6BAAF0CE },
    { "scene", 901, 620, scene, 1.0f, 0x37481CC1, 0x484A1D61, 0x462045EF },
    { "scene", 901, 620, scene, 10.0f, 0x63C0E174, 0x47155677, 0x3A2B3A70 },
    { "alternating", 95, 61, alternating, 0.01f, 0x1F941E6A, 0xC050AC6B, 0xB1537B63 },
    { "alternating", 95, 61, alternating, 1.0f, 0x42CBB1CD, 0x56BD28AB, 0x5783A46A },
    { "alternating", 95, 61, alternating, 10.0f, 0x0FB94AB5, 0xE8DF7BA6, 0x8A387275 },
};

struct result {
    std::uint32_t record, decoded, reduced;
};

result run(const pinned& p)
{
    const auto img = make_image(p.w, p.h, p.fill);
    _sqoz_compressor c;
    c.compress(img.get(), p.precision, dummy_task_controller);
    const _sqoz_decompressor d(static_cast<const _compressed_data&>(c));
    result r { record_crc(c), 0, 0 };
    _internal_image full(p.w, p.h, -5.0f);
    d.decode(full, dummy_task_controller);
    r.decoded = image_crc(full);
    int w = 0, h = 0;
    d.decoded_size((p.w + 2) / 3, (p.h + 2) / 3, w, h);
    _internal_image reduced(w, h, -5.0f);
    d.decode(reduced, dummy_task_controller);
    r.reduced = image_crc(reduced);
    return r;
}

TEST(QozStream, BytesAndDecodedValuesStayAsPinned)
{
    for (const pinned& p : k_pinned) {
        SCOPED_TRACE(std::string(p.name) + " precision " + std::to_string(p.precision));
        const result r = run(p);
        EXPECT_EQ(r.record, p.record);
        EXPECT_EQ(r.decoded, p.decoded);
        EXPECT_EQ(r.reduced, p.reduced);
    }
}

TEST(QozStream, OneWorkerGivesTheSameBytesAndValues)
{
    tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
    const pinned& p = k_pinned[1];
    const result r = run(p);
    EXPECT_EQ(r.record, p.record);
    EXPECT_EQ(r.decoded, p.decoded);
    EXPECT_EQ(r.reduced, p.reduced);
}

} // namespace
} // namespace qel::iQoz
