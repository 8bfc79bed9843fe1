// Old tiled-wavelet Qoz files ("0004") through the "qoz" input driver: files made by the
// test encoder decode to exactly the quantised values, at the stored size and at the sizes
// of the decomposition's low bands; crafted and damaged files fail with the reader's errors.

#include "qoz/old_format/iqoz_decompressor.h"

#include "../qoz_file_support.h"
#include "old_format_encoder.h"
#include "support/core_start.h"
#include "support/test_support.h"

#include "color/ccs_converter.h"
#include "color/conv_map.h"
#include "io/factories.h"
#include "io/front_end.h"
#include "qoz/qoz_drivers.h"
#include "runtime/config_params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

namespace {

using namespace qoz_test;
using old_format_test::encode;
using old_format_test::write_file;
using qel::image::_internal_image;
using qel::iQoz::_compressed_data;

// Runs images through a round trip: the test encoder turns a source into a record, write_file puts
// the record in a container, the front-end decodes it, and the result is compared with codes
// worked out again from the source. Tests that need special or damaged content change the record
// between encoding and writing, so the container is built around the changed data. One helper
// hands over the decoded image and another follows the same route to collect the error text. The
// size rule is checked on a decompressor that holds sizes alone.
class OldQozFile : public nvt_test::core_suite { };

/// Opens the bytes through the front-end (format probe) with the given options and decodes the image.
std::unique_ptr<_internal_image> open(const std::string& bytes, qel::_config_params options = {})
{
    std::istringstream in(bytes, std::ios::binary);
    // Set after the caller's options arrive, so it replaces a format given there and the probe has
    // to recognise the file.
    options.set_wstring("format", L"auto");
    auto file = qel::io::open_input(options, in);
    EXPECT_EQ(file->format_name(), "qoz");
    auto meta = file->get_meta();
    auto generic = file->open_image(qel::dummy_task_controller);
    auto* image = dynamic_cast<_internal_image*>(generic.get());
    EXPECT_NE(image, nullptr);
    if (image == nullptr)
        return nullptr;
    // The meta was read before decoding, so it must already announce the reduced size when the
    // options ask for one.
    EXPECT_EQ(image->get_width(), meta->get_width());
    EXPECT_EQ(image->get_height(), meta->get_height());
    // Ownership moves here from the generic pointer to the returned one. The release comes after
    // the null check, because on a failed cast the generic pointer must still delete the image.
    generic.release();
    return std::unique_ptr<_internal_image>(image);
}

/// b of a quantised brightness code, written out independently of the decoder.
float dequantised_b(std::int32_t q, float K, float bnoise)
{
    // Negative codes count as zero, which the next line sends to the floor. With K = 30 the code
    // 15 gives x = 0.5.
    const float x = q < 0 ? 0.0f : static_cast<float>(q) / K;
    // From 1 upwards the form is linear; below it is 1 + ln x, which also gives 1 at x = 1. So 0.5
    // becomes about 0.307. Zero is taken out first because its logarithm is minus infinity.
    const float y = x <= 0.0f ? -20.0f : x < 1.0f ? std::max(-20.0f, 1.0f + std::log(x)) : x;
    // A second floor works on the final brightness. With bnoise = -6 a zero code gives -27, but
    // with bnoise = -10 it would give -31 and is raised to -30.
    return std::max(-30.0f, (bnoise - 1.0f) + y);
}

/// The decoded image must hold exactly the quantised values of the source: the wavelet is lossless.
void expect_decodes_to_quantised(const _internal_image& source, const _internal_image& decoded)
{
    // A failed size assertion leaves this helper before the pixel loop can read past the smaller
    // image. It does not end the calling test.
    ASSERT_EQ(decoded.get_width(), source.get_width());
    ASSERT_EQ(decoded.get_height(), source.get_height());
    const float bnoise = decoded.get_bnoise();
    EXPECT_NEAR(bnoise, source.get_bnoise(), 1e-5f);
    // The source's own noise level is used here because the encoder worked from it; the decoded
    // one has passed through the file and may differ in the last digits.
    const old_format_test::_planes q = old_format_test::quantise(source, source.get_bnoise());
    // Stops the loop after five wrong pixels, so a decoder that is wrong throughout does not flood
    // the log.
    int bad = 0;
    for (std::size_t i = 0; i < q.b.size() && bad < 5; ++i) {
        const float b = decoded.chnb().data()[i];
        const float e = decoded.chne().data()[i];
        const float f = decoded.chnf().data()[i];
        // Brightness passes through a logarithm and gets a tolerance that grows with its size.
        // Chroma is a code times 0.01 with a limit at 0.96, so it must match exactly.
        const bool ok = std::abs(b - dequantised_b(q.b[i], old_format_test::k_K, bnoise)) <= 1e-5f * (1 + std::abs(b))
            && e == std::clamp(q.e[i] * 0.01f, -0.96f, 0.96f) && f == std::clamp(q.f[i] * 0.01f, -0.96f, 0.96f);
        if (!ok) {
            ++bad;
            ADD_FAILURE() << "pixel " << i << ": " << b << " " << e << " " << f << " from " << q.b[i] << " " << q.e[i]
                          << " " << q.f[i];
        }
        // And within the quantisation step of the source, where b is in the linear part of its form.
        if (source.chnb().data()[i] - (bnoise - 1.0f) >= 1.0f) {
            // Half a brightness step is 0.5 / 30, about 0.0167. The bound holds in the linear part
            // alone, since in the logarithmic part one code step covers a range that grows towards
            // the dark end.
            EXPECT_NEAR(b, source.chnb().data()[i], 0.5f / 30.0f + 1e-4f);
        }
        // Chroma steps are 0.01 over the whole range, so rounding moves a value by at most 0.005.
        EXPECT_NEAR(e, source.chne().data()[i], 0.005f + 1e-6f);
    }
}

// Builds an image from a function of the pixel position, row by row. The function receives x, y
// and room for brightness and the two chroma values in that order.
std::unique_ptr<_internal_image> filled(int w, int h, float bnoise, const std::function<void(int, int, float*)>& px)
{
    auto img = std::make_unique<_internal_image>(w, h, bnoise);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Not initialised, so the function has to set all three values for each pixel.
            float v[3];
            px(x, y, v);
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            img->chnb().data()[i] = v[0];
            img->chne().data()[i] = v[1];
            img->chnf().data()[i] = v[2];
        }
    return img;
}

TEST_F(OldQozFile, EncodedImagesDecodeToTheirQuantisedValues)
{
    // The image pointer cannot be copied, so the cases form a plain array and are visited by
    // reference.
    struct _case {
        const char* name;
        std::unique_ptr<_internal_image> image;
    };
    _case cases[] = {
        { "constant: every table of one symbol, empty tiles",
            filled(64, 48, -6.0f, [](int, int, float* v) { v[0] = -2.0f, v[1] = 0.1f, v[2] = -0.05f; }) },
        { "constant brightness, varying chroma",
            filled(60, 40, -6.0f,
                [](int x, int y, float* v) { v[0] = 1.5f, v[1] = 0.01f * (x % 7), v[2] = -0.02f * (y % 5); }) },
        { "no tiles", make_image(15, 12) },
        { "gradient 100 x 30", make_image(100, 30, -7.0f) },
        { "odd sizes", make_image(203, 77, -5.0f) },
        { "dark: brightness below the linear part",
            filled(
                40, 33, -4.0f, [](int x, int y, float* v) { v[0] = -9.0f + 0.1f * x - 0.05f * y, v[1] = v[2] = 0; }) },
        { "saturated alternating chroma",
            filled(48, 21, -6.0f,
                [](int x, int y, float* v) {
                    v[0] = 2.0f;
                    // Neighbours differ by 1.92, or 192 codes, the widest swing the chroma limits
                    // allow. The two planes alternate in different patterns, one as a checkerboard
                    // and one by columns, so the wavelet meets large differences along rows and
                    // columns.
                    v[1] = (x + y) % 2 ? 0.96f : -0.96f;
                    v[2] = x % 2 ? -0.96f : 0.96f;
                }) },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(c.name);
        const _compressed_data data = encode(*c.image);
        // The image goes to the writer as well as the record.
        auto decoded = open(write_file(data, *c.image));
        ASSERT_TRUE(decoded);
        expect_decodes_to_quantised(*c.image, *decoded);
    }
}

// The miniature is big-endian in either TIFF byte order.
TEST_F(OldQozFile, LittleEndianContainerDecodesTheSame)
{
    auto source = make_image(70, 45, -6.0f);
    const _compressed_data data = encode(*source);
    // The last argument picks the TIFF byte order, and the mark II checked below confirms a
    // little-endian container.
    const std::string le = write_file(data, *source, false);
    ASSERT_EQ(le.substr(0, 2), "II");
    auto a = open(le);
    auto b = open(write_file(data, *source, true));
    ASSERT_TRUE(a && b);
    expect_decodes_to_quantised(*source, *a);
    // Both files hold the same record, so the values must be identical and need no tolerance.
    EXPECT_TRUE(std::equal(a->chnb().data(), a->chnb().data() + 70 * 45, b->chnb().data()));
    EXPECT_TRUE(std::equal(a->chnf().data(), a->chnf().data() + 70 * 45, b->chnf().data()));
}

TEST_F(OldQozFile, TileListAndMiniatureOfTheDocumentedSize)
{
    const _compressed_data data = encode(*make_image(100, 30));
    EXPECT_EQ(data.m_background.i32MiniatureWidth, 13);
    EXPECT_EQ(data.m_background.i32MiniatureHeight, 15);
    // Each miniature pixel takes 8 bytes: four for brightness and two for each chroma value. 13 *
    // 15 pixels make 1560 bytes.
    EXPECT_EQ(data.m_background.miniature.size(), 8u * 13 * 15);
    std::vector<std::pair<int, int>> tiles;
    for (const auto& t : data.m_tiles)
        tiles.emplace_back(t.i32TileWidth, t.i32TileHeight);
    // The tiles are the high bands, coarsest first. Read from the end: 100 x 30 splits into 50 +
    // 50 columns, 50 x 30 into 15 + 15 rows, 50 x 15 into 25 + 25 columns, and 25 x 15 into 13 +
    // 12 columns. An odd length gives the larger half to the low band, which ends as the 13 x 15
    // miniature.
    EXPECT_EQ(tiles, (std::vector<std::pair<int, int>> { { 12, 15 }, { 25, 15 }, { 50, 15 }, { 50, 30 } }));
}

// A real HDR photograph: a 128 x 96 crop of a CC0 panorama around the sun (15 stops), linear sRGB.
TEST_F(OldQozFile, RealPhotograph)
{
    const std::string raw = nvt_test::read_file(nvt_test::data_file("hdr/city_crop_128x96.rgbf"));
    const int w = 128, h = 96;
    // Three floats of four bytes make 12 bytes a pixel. The check also keeps the copy below within
    // the vector, whose size comes from w and h and not from the file.
    ASSERT_EQ(raw.size(), static_cast<std::size_t>(w) * h * 12);
    std::vector<float> rgb(static_cast<std::size_t>(w) * h * 3);
    std::memcpy(rgb.data(), raw.data(), raw.size());
    std::vector<float> xyz(rgb.size());
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        // Brightness is logarithmic, so zero or negative light has to be raised to a small
        // positive value before the conversion.
        const float r = std::max(rgb[i], 1e-6f), g = std::max(rgb[i + 1], 1e-6f), b = std::max(rgb[i + 2], 1e-6f);
        // The weights are the usual linear sRGB to XYZ matrix, and the middle row gives the
        // luminance.
        xyz[i] = 0.4124f * r + 0.3576f * g + 0.1805f * b;
        xyz[i + 1] = 0.2126f * r + 0.7152f * g + 0.0722f * b;
        xyz[i + 2] = 0.0193f * r + 0.1192f * g + 0.9505f * b;
    }
    _internal_image img(w, h, -6.0f);
    qel::color::_ccs_converter(qel::color::ccs_XYZ, qel::color::ccs_qoz)
        .convert_interleaved_to_planar(xyz.data(), 12, img.chnb().data(), img.chne().data(), img.chnf().data(), w * h,
            1.0f, qel::dummy_task_controller);
    // Done before encoding, so the source that the result is compared with is the same one the
    // encoder saw.
    img.fix_ranges();

    auto decoded = open(write_file(encode(img), img));
    ASSERT_TRUE(decoded);
    expect_decodes_to_quantised(img, *decoded);
}

// A miniature-only record with hand-set codes: the big-endian records and the conversion of each code.
TEST_F(OldQozFile, MiniatureCodesConvertAsDocumented)
{
    auto source = make_image(15, 12, -6.0f);
    _compressed_data data = encode(*source);
    // Without tiles there is no wavelet step, so each miniature record becomes one pixel directly
    // and the codes set below can be checked by position.
    ASSERT_TRUE(data.m_tiles.empty());
    // Fixed by hand so that the expected values below can be worked out with 30 codes per unit.
    data.m_background.brightness_multiplier = 30.0f;
    // Writes one 8-byte record: brightness at offset 0, then the chroma values at 4 and 6. The
    // casts keep the bit pattern of negative codes.
    auto set_record = [&](int i, std::int32_t b, std::int16_t e, std::int16_t f) {
        std::string& m = data.m_background.miniature;
        put_u32(m, 8u * i, static_cast<std::uint32_t>(b));
        put_u16(m, 8u * i + 4, static_cast<std::uint16_t>(e));
        put_u16(m, 8u * i + 6, static_cast<std::uint16_t>(f));
    };
    // A negative brightness code falls to the floor of -20, which is bnoise - 21 after the offset
    // of bnoise - 1. The chroma codes stand for 1.2 and -1.2 and are limited to 0.96.
    set_record(0, -5, 120, -120);
    // 15 / 30 = 0.5 lies below the linear part and takes the logarithm, while the chroma codes
    // give 0.5 and -0.07 without a limit.
    set_record(1, 15, 50, -7);
    set_record(2, 0x00000B01, 0x0010, -0x0010); // little-endian reading would give 0x010B0000, 4096, -3841
    auto decoded = open(write_file(data, *source));
    ASSERT_TRUE(decoded);
    const float bnoise = decoded->get_bnoise();
    const float* b = decoded->chnb().data();
    const float* e = decoded->chne().data();
    const float* f = decoded->chnf().data();
    EXPECT_FLOAT_EQ(b[0], bnoise - 21.0f);
    EXPECT_FLOAT_EQ(e[0], 0.96f);
    EXPECT_FLOAT_EQ(f[0], -0.96f);
    EXPECT_FLOAT_EQ(b[1], (bnoise - 1.0f) + (1.0f + std::log(0.5f)));
    EXPECT_FLOAT_EQ(e[1], 0.5f);
    EXPECT_FLOAT_EQ(f[1], -0.07f);
    EXPECT_FLOAT_EQ(b[2], (bnoise - 1.0f) + 2817 * (1.0f / 30.0f));
    EXPECT_FLOAT_EQ(e[2], 0.16f);
    EXPECT_FLOAT_EQ(f[2], -0.16f);
}

// The noise level comes from the background's linear threshold, whatever the stored meta says.
TEST_F(OldQozFile, NoiseLevelComesFromTheLinearThreshold)
{
    auto source = make_image(40, 25, -8.5f);
    // The last argument makes the stored meta disagree with the record: the tag reads back as -2
    // while the background was made with -8.5. If both agreed, the test could not tell which of
    // them the decoder uses.
    const std::string bytes = write_file(encode(*source), *source, true, std::exp(-2.0f) * 1.416372f);
    std::istringstream in(bytes, std::ios::binary);
    auto file = qel::io::open_input({}, in);
    EXPECT_NEAR(qel::image::read_float_tag(file->get_meta()->get("NVT::bnoise")), -2.0f, 1e-5f);
    auto decoded = file->open_image(qel::dummy_task_controller);
    // The cast to a reference throws when the type is wrong, so no null check is needed here.
    EXPECT_NEAR(dynamic_cast<_internal_image&>(*decoded).get_bnoise(), -8.5f, 1e-5f);
}

TEST_F(OldQozFile, DecodedSizeRule)
{
    // Tags only: the sizes of a 1000 x 800 file need none of its blocks.
    qel::iQoz::_iqoz_decompressor d;
    // The members are set by hand in place of reading a file, and the tiles get sizes but no data.
    d.m_header.width = 1000;
    d.m_header.height = 800;
    const auto scheme = qel::iQoz::old_format::make_scheme(1000, 800);
    d.m_background.i32MiniatureWidth = scheme.back().width;
    d.m_background.i32MiniatureHeight = scheme.back().height;
    // The last entry of the scheme is the miniature set above. Starting at the last index and
    // lowering i before the body skips that entry and adds the rest in reverse, coarsest tile
    // first, as in a file. The unsigned index ends correctly at zero.
    for (std::size_t i = scheme.size() - 1; i-- > 0;)
        d.m_tiles.push_back({ scheme[i].width, scheme[i].height, {} });
    EXPECT_EQ(d.decoded_sizes(),
        (std::vector<std::pair<int, int>> {
            { 1000, 800 }, { 500, 400 }, { 250, 200 }, { 125, 100 }, { 63, 50 }, { 32, 25 }, { 16, 13 } }));
    struct _case {
        int lw, lh, w, h;
    };
    // The result is the smallest size that reaches both limits, or the full size if a limit is
    // missing or too large. Limits 100 and 60 pass over 63 x 50 and give 125 x 100; 300 and 190
    // need 500 x 400, because 250 x 200 is too narrow.
    const _case cases[] = {
        { -1, -1, 1000, 800 },
        { 100, 60, 125, 100 },
        { 300, 190, 500, 400 },
        { 300, -1, 1000, 800 }, // both limits are needed for a reduction
        { 0, 5000, 1000, 800 },
        // the smallest is the low band itself (16 x 13): its odd-height level keeps the rounded-up half
        { 1, 1, 16, 13 },
        { 16, 13, 16, 13 },
        { 17, 13, 32, 25 },
    };
    for (const _case& c : cases) {
        int w = 0, h = 0;
        d.decoded_size(c.lw, c.lh, w, h);
        EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.w, c.h)) << c.lw << ", " << c.lh;
    }
}

// Reduced-size decoding gives the low band of a level: close to every 2^k-th sample of a smooth image, and
// whole also where a level has an odd height.
TEST_F(OldQozFile, ReducedSizeDecodingGivesTheLowBand)
{
    auto source = make_image(200, 50, -7.0f); // levels 100 x 25, then 50 x 13
    const std::string bytes = write_file(encode(*source), *source);
    struct _case {
        const wchar_t* lw;
        const wchar_t* lh;
        int w, h, step;
    };
    // The last number is the distance in the source between samples that match neighbouring
    // decoded pixels: 2 after one halving in both directions, 4 after two. A request of 60 x 20
    // still gives 100 x 25, since 50 columns would be too few.
    const _case cases[] = { { L"100", L"25", 100, 25, 2 }, { L"60", L"20", 100, 25, 2 }, { L"50", L"13", 50, 13, 4 },
        { L"1", L"1", 50, 13, 4 }, { L"-1", L"-1", 200, 50, 1 } };
    for (const _case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        qel::_config_params options;
        options.set_wstring("qoz.width", c.lw);
        options.set_wstring("qoz.height", c.lh);
        auto decoded = open(bytes, options);
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->get_width(), c.w);
        ASSERT_EQ(decoded->get_height(), c.h);
        EXPECT_TRUE(decoded->has_valid_ranges());
        float worst_b = 0, worst_e = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * c.w + x;
                // Maps a decoded pixel to its source sample in rows of 200. With 13 rows and step
                // 4 the last one maps to row 48, inside the 50 source rows, so the rounded-up half
                // does not run over the end.
                const std::size_t j = static_cast<std::size_t>(y * c.step) * 200 + static_cast<std::size_t>(x * c.step);
                worst_b = std::max(worst_b, std::abs(decoded->chnb().data()[i] - source->chnb().data()[j]));
                worst_e = std::max(worst_e, std::abs(decoded->chne().data()[i] - source->chne().data()[j]));
            }
        // The low band is close to the samples but not equal, since the wavelet mixes neighbours
        // into it. The bounds suit a smooth source and would not hold across hard edges.
        EXPECT_LT(worst_b, 0.1f);
        EXPECT_LT(worst_e, 0.05f);
    }
}

/// The error, as "what|detail", of opening and decoding `bytes`.
std::string failure_of(const std::string& bytes)
{
    return error_of([&] {
        std::istringstream in(bytes, std::ios::binary);
        // The driver is named here and not probed, so the outcome does not depend on whether a
        // damaged file is still recognised.
        auto file = qel::io::open_input({ { "format", L"qoz" } }, in);
        file->get_meta();
        file->open_image(qel::dummy_task_controller);
    });
}

TEST_F(OldQozFile, DamagedFilesFailWithTheReadersErrors)
{
    auto source = make_image(100, 30, -6.0f);
    const _compressed_data good = encode(*source);
    // The cases below change tiles by index, up to the third, and rely on the band sizes of this
    // image.
    ASSERT_EQ(good.m_tiles.size(), 4u);
    struct _case {
        const char* name;
        std::function<void(_compressed_data&)> damage;
        const char* error;
    };
    // Each case changes one thing. The miniature needs 13 * 15 = 195 records, so 194 is one short.
    // Swapping the first two tiles keeps the count and the data but breaks the order of the sizes,
    // which has to fail as well.
    const _case cases[] = {
        { "last tile 49 x 30", [](_compressed_data& d) { d.m_tiles.back().i32TileWidth = 49; },
            "Corrupted Qoz file (tile size does not match the image size)" },
        { "tiles swapped", [](_compressed_data& d) { std::swap(d.m_tiles[0], d.m_tiles[1]); },
            "Corrupted Qoz file (tile size does not match the image size)" },
        { "extra tile", [](_compressed_data& d) { d.m_tiles.push_back(d.m_tiles.back()); },
            "Corrupted Qoz file (more tiles than the image size has bands)" },
        { "missing tile", [](_compressed_data& d) { d.m_tiles.pop_back(); },
            "Corrupted Qoz file (fewer tiles than the image size has bands)" },
        { "miniature 13 x 14", [](_compressed_data& d) { d.m_background.i32MiniatureHeight = 14; },
            "Corrupted Qoz file (miniature size does not match the image size)" },
        { "miniature block one record short", [](_compressed_data& d) { d.m_background.miniature.resize(8 * 194); },
            "Corrupted Qoz file (bad miniature length)" },
        { "miniature block one byte long", [](_compressed_data& d) { d.m_background.miniature.push_back('x'); },
            "Corrupted Qoz file (bad miniature length)" },
        { "truncated last tile",
            [](_compressed_data& d) { d.m_tiles.back().data.resize(d.m_tiles.back().data.size() / 2); },
            "Corrupted Qoz file (truncated tile data)" },
        { "empty tile", [](_compressed_data& d) { d.m_tiles[0].data.clear(); },
            "Corrupted Qoz file (truncated tile data)" },
        { "tile a few bytes short", [](_compressed_data& d) { d.m_tiles[2].data.resize(d.m_tiles[2].data.size() - 8); },
            "Corrupted Qoz file (truncated tile data)" },
        { "table B garbage", [](_compressed_data& d) { d.m_background.tableB = "RLE garbage"; },
            "Corrupted Qoz file (bad code table)" },
        { "table C missing", [](_compressed_data& d) { d.m_background.tableC.clear(); },
            "Corrupted Qoz file (bad code table)" },
        { "header lies about a huge size", [](_compressed_data& d) { d.m_header.width = d.m_header.height = 60000; },
            "Corrupted Qoz file (bad image size)" },
        { "brightness multiplier 0", [](_compressed_data& d) { d.m_background.brightness_multiplier = 0; },
            "Corrupted Qoz file (bad background constants)" },
        { "chroma multiplier NaN", [](_compressed_data& d) { d.m_background.chroma_multiplier = std::nanf(""); },
            "Corrupted Qoz file (bad background constants)" },
        { "negative linear threshold", [](_compressed_data& d) { d.m_background.linear_threshold = -1; },
            "Corrupted Qoz file (bad background constants)" },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so damage does not build up from one to the next.
        _compressed_data d = good;
        c.damage(d);
        EXPECT_EQ(failure_of(write_file(d, *source)), qoz_error(c.error));
    }
}

// Random damage inside the blocks (with checksums that match) never crashes or hangs the decoder: it either
// decodes some image in the working range or fails with an error of the library.
TEST_F(OldQozFile, RandomlyDamagedBlocksNeverCrash)
{
    auto source = make_image(90, 61, -6.0f);
    const _compressed_data good = encode(*source);
    // A fixed seed, with the raw generator output reduced by modulo, gives the same damage with
    // every standard library, so a failing round can be repeated.
    std::mt19937 rng(2024);
    int decoded = 0, failed = 0;
    for (int round = 0; round < 60; ++round) {
        _compressed_data d = good;
        // The pointers lead into this round's copy, so damage through them reaches the record that
        // is written below. Its tile list must not change while they are in use.
        std::vector<std::string*> blocks { &d.m_background.tableB, &d.m_background.tableC, &d.m_background.miniature };
        for (auto& t : d.m_tiles)
            blocks.push_back(&t.data);
        std::string& block = *blocks[rng() % blocks.size()];
        // An empty block has no byte to change, and the modulo below would divide by zero. Such a
        // round counts neither as decoded nor as failed.
        if (block.empty())
            continue;
        const int flips = 1 + static_cast<int>(rng() % 8);
        // The value for the exclusive or is between 1 and 255, so each step changes the byte it
        // hits. Two steps on the same byte can still cancel each other.
        for (int k = 0; k < flips; ++k)
            block[rng() % block.size()] ^= static_cast<char>(1 + rng() % 255);
        const std::string bytes = write_file(d, *source);
        try {
            auto image = open(bytes);
            ASSERT_TRUE(image);
            EXPECT_TRUE(image->has_valid_ranges());
            ++decoded;
        } catch (const qel::_nvterror_runtime& e) {
            EXPECT_STREQ(e.what(), "Corrupted or unsupported Qoz file");
            ++failed;
        }
    }
    // Guards against a run in which most rounds were skipped and nothing was checked: more than 40
    // of the 60 must have reached the decoder.
    EXPECT_GT(decoded + failed, 40);
}

} // namespace
