// The LinLogQoz compressor and decompressor: in-memory round trips within the quantisation
// bound of every level, the record a compression fills, reduced sizes, a real HDR photograph,
// and damaged records that must fail with one clear error each.

#include "color/ccs2ccs.h"
#include "color/ccs_converter.h"
#include "color/conv_map.h"
#include "color/locus.h"
#include "image/internal_image.h"
#include "qoz/huffman/level_coding.h"
#include "qoz/llq/sqoz_compressor.h"
#include "qoz/llq/sqoz_decompressor.h"
#include "qoz/llq/sqoz_helper.h"
#include "runtime/nvterror.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace qel::iQoz {
namespace {

using image::_internal_image;

// Noise level given to the test images and decoding targets unless a test passes its own. It lies
// above the start of `gradient` at -12, so small gradient pictures sit wholly below it.
constexpr float k_bnoise = -5.0f;

// Calls `fill` once per pixel in row order, which `gradient` depends on because its noise comes
// from a running generator. The index is widened before the multiplication by the width, so it
// does not overflow an int.
std::unique_ptr<_internal_image> make_image(
    int w, int h, const std::function<void(int, int, float&, float&, float&)>& fill, float bnoise = k_bnoise)
{
    auto img = std::make_unique<_internal_image>(w, h, bnoise);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            fill(x, y, img->chnb().data()[i], img->chne().data()[i], img->chnf().data()[i]);
        }
    return img;
}

// Smooth brightness over many stops with gentle chroma, plus a little noise.
void gradient(int x, int y, float& b, float& e, float& f)
{
    // The generator keeps its state between calls, so two images made one after the other carry
    // different noise. Tests therefore compare a result with the very image that was compressed,
    // not with one built again.
    static thread_local std::minstd_rand rng(7);
    std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
    // For 3000 x 2000 the last pixel reaches about -12 + 39 + 14 = 41, still well under ln FLT_MAX
    // (about 88.7), above which the compressor refuses a brightness.
    b = -12.0f + 0.013f * static_cast<float>(x) + 0.007f * static_cast<float>(y) + noise(rng);
    e = 0.3f * std::sin(0.01f * static_cast<float>(x)) + noise(rng);
    f = 0.2f * std::cos(0.013f * static_cast<float>(y));
}

// The values matter to the miniature test, which expects their exact quantised forms: 109, 5 and
// -2 at precision 2.
void constant(int, int, float& b, float& e, float& f)
{
    b = 1.25f;
    e = 0.1f;
    f = -0.05f;
}

// Saturated chroma that flips sign from pixel to pixel, the worst case of the expansion's overshoot.
void extreme_chroma(int x, int y, float& b, float& e, float& f)
{
    // A checkerboard between values near both ends of the accepted brightness, which runs from -30
    // to ln FLT_MAX. The two chroma planes flip on different grids, so all combinations of signs
    // meet.
    b = ((x + y) % 2) ? 80.0f : -29.0f;
    e = ((x / 2 + y) % 2) ? 0.96f : -0.96f;
    f = ((x + y / 3) % 2) ? -0.96f : 0.96f;
}

// Hands the record from compressor to decompressor in memory, with no file between them. The cast
// passes only the `_compressed_data` part, so the decoder gets nothing else the compressor held.
_sqoz_decompressor compress(const _internal_image& img, float precision)
{
    _sqoz_compressor c;
    c.compress(&img, precision, dummy_task_controller);
    return _sqoz_decompressor(static_cast<const _compressed_data&>(c));
}

// The size must be one that `decoded_size` reports for this record; any other makes `decode`
// throw. `bnoise` belongs to the new output image and may differ from the level the source was
// coded with.
std::unique_ptr<_internal_image> decode(const _sqoz_decompressor& d, int w, int h, float bnoise = k_bnoise)
{
    auto out = std::make_unique<_internal_image>(w, h, bnoise);
    d.decode(*out, dummy_task_controller);
    return out;
}

// The largest error the codec may leave at level quantisation factor v: half a step, in LinLog form for b,
// plus float rounding of values of the given size.
struct bound {
    float b, ef;
};
// The factors run from coarsest to finest, so the last one belongs to the full-size picture. b is
// quantised with 0.3 v and chroma with v: at precision 2 and depth 0, v is 50, which gives 0.5 /
// 15 = 0.033 for b and 0.5 / 50 = 0.01 for e and f. Using the finest factor alone means errors of
// coarser levels must not add up in the result.
bound full_size_bound(float precision, int depth)
{
    const float v = compute_quant_factors(precision, depth).back();
    return { 0.5f / (0.3f * v), 0.5f / v };
}

// Largest errors of `got` against `want`, b compared in LinLog form.
struct errors {
    float b = 0, ef = 0;
};
// Works on copies of the b planes, since the LinLog transform runs in place. The size of the b
// plane of `want` drives the loop over all three planes, so both images must have the same
// dimensions.
errors compare(const _internal_image& want, const _internal_image& got, float bnoise)
{
    const std::int64_t n = want.chnb().size();
    std::vector<float> ub(want.chnb().data(), want.chnb().data() + n);
    std::vector<float> gb(got.chnb().data(), got.chnb().data() + n);
    linlog_forward(ub.data(), n, bnoise);
    linlog_forward(gb.data(), n, bnoise);
    errors r;
    for (std::int64_t i = 0; i < n; ++i) {
        // Float spacing grows with the value, so the allowance does too: a LinLog brightness of 50
        // gets 1e-4, while values up to 1 get 2e-6. It is taken off the error here so that callers
        // can test against the bare half step.
        const float tol = 2e-6f * std::max(1.0f, std::abs(ub[static_cast<std::size_t>(i)]));
        r.b = std::max(r.b, std::abs(ub[static_cast<std::size_t>(i)] - gb[static_cast<std::size_t>(i)]) - tol);
        // A source chroma beyond 0.96 in size is measured against that limit instead of its own
        // value.
        const float want_e = std::clamp(want.chne().data()[i], -0.96f, 0.96f);
        const float want_f = std::clamp(want.chnf().data()[i], -0.96f, 0.96f);
        r.ef = std::max(r.ef, std::abs(want_e - got.chne().data()[i]) - 1e-6f);
        r.ef = std::max(r.ef, std::abs(want_f - got.chnf().data()[i]) - 1e-6f);
    }
    return r;
}

// Returns message and detail of an `_nvterror`. A call that succeeds yields "no error", which
// matches no expected message and so fails the comparison; exceptions of other types pass through
// and fail the test by themselves.
std::pair<std::string, std::string> error_of(const std::function<void()>& f)
{
    try {
        f();
    } catch (const _nvterror& e) {
        return { e.what(), e.detail() };
    }
    return { "no error", "" };
}

// The sizes straddle the point where the first level appears: 29 x 29 is held entirely in the
// miniature, while 30 x 30 already has one tile. The odd and unequal sides exercise the rounding
// at the right and bottom edges.
TEST(QozCodec, RoundTripsWithinTheBound)
{
    struct Case {
        int w, h;
        const char* pattern;
        void (*fill)(int, int, float&, float&, float&);
    };
    const std::vector<Case> cases { { 1, 1, "gradient", gradient }, { 29, 29, "gradient", gradient },
        { 30, 30, "gradient", gradient }, { 31, 47, "gradient", gradient }, { 83, 100, "gradient", gradient },
        { 250, 97, "gradient", gradient }, { 64, 64, "constant", constant }, { 7, 5, "constant", constant },
        { 95, 61, "extreme chroma", extreme_chroma }, { 29, 40, "extreme chroma", extreme_chroma } };
    for (const Case& c : cases)
        for (float precision : { 0.01f, 1.0f, 10.0f }) {
            SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + c.pattern + " precision "
                + std::to_string(precision));
            const auto img = make_image(c.w, c.h, c.fill);
            const _sqoz_decompressor d = compress(*img, precision);
            int w = 0, h = 0;
            // Zero limits mean no limit, so this asks for the full stored size.
            d.decoded_size(0, 0, w, h);
            ASSERT_EQ(std::make_pair(w, h), std::make_pair(c.w, c.h));
            const auto out = decode(d, w, h);
            const errors err = compare(*img, *out, k_bnoise);
            const bound lim = full_size_bound(precision, compute_depth(c.w, c.h));
            EXPECT_LE(err.b, lim.b);
            EXPECT_LE(err.ef, lim.ef);
            // The error bound alone would let a decoded value pass an allowed limit by up to half
            // a step, so the ranges are checked separately.
            EXPECT_TRUE(out->has_valid_ranges());
        }
}

TEST(QozCodec, LargeImage)
{
    // 3000 x 2000: depth 5, miniature 13 x 9, tiles coarsest first.
    const auto img = make_image(3000, 2000, gradient);
    const _sqoz_decompressor d = compress(*img, 1.0f);
    EXPECT_EQ(d.m_background.i32MiniatureWidth, 13);
    EXPECT_EQ(d.m_background.i32MiniatureHeight, 9);
    // Each level is a third of the next finer one, rounded up: 3000, 1000, 334, 112, 38 and then
    // 13 for the miniature; 2000, 667, 223, 75, 25 and then 9.
    const std::vector<std::pair<int, int>> tiles { { 38, 25 }, { 112, 75 }, { 334, 223 }, { 1000, 667 },
        { 3000, 2000 } };
    ASSERT_EQ(d.m_tiles.size(), tiles.size());
    for (std::size_t i = 0; i < tiles.size(); ++i)
        EXPECT_EQ(std::make_pair(d.m_tiles[i].i32TileWidth, d.m_tiles[i].i32TileHeight), tiles[i]);
    const auto out = decode(d, 3000, 2000);
    const errors err = compare(*img, *out, k_bnoise);
    const bound lim = full_size_bound(1.0f, 5);
    EXPECT_LE(err.b, lim.b);
    EXPECT_LE(err.ef, lim.ef);
}

TEST(QozCodec, RecordOfACompression)
{
    struct Case {
        int w, h;
        float precision, bnoise;
        std::size_t tiles;
    };
    // Each noise level lies below the whole gradient (-12 and up): the codec codes with it.
    const Case cases[] = { { 29, 100, 1.0f, -13.0f, 0 }, { 30, 30, 0.5f, -20.0f, 1 }, { 250, 250, 10.0f, -30.0f, 3 } };
    // The three sizes give no tile, one tile and three tiles. 29 x 100 has none although its
    // height alone would be large enough, so the shorter side decides there.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const auto img = make_image(c.w, c.h, gradient, c.bnoise);
        _sqoz_compressor rec;
        rec.compress(img.get(), c.precision, dummy_task_controller);
        EXPECT_EQ(rec.m_header.width, c.w);
        EXPECT_EQ(rec.m_header.height, c.h);
        EXPECT_EQ(rec.m_header.precision, c.precision);
        std::uint32_t bits = 0;
        // Compared as bits because the stored value is one float step above 30 (0x41F00000); a
        // comparison with 30.0f would fail.
        std::memcpy(&bits, &rec.m_background.brightness_multiplier, 4);
        EXPECT_EQ(bits, 0x41F00001u);
        EXPECT_EQ(rec.m_background.chroma_multiplier, 100.0f);
        // The record holds the threshold as a linear value, not as a logarithm. The comparison is
        // exact, so the compressor has to reach the same float as this expression.
        EXPECT_EQ(rec.m_background.linear_threshold, std::exp(c.bnoise) * 1.416372f);
        ASSERT_EQ(rec.m_tiles.size(), c.tiles);
        // Code tables exist only to decode tiles; without tiles both must stay empty.
        EXPECT_EQ(rec.m_background.tableB.empty(), c.tiles == 0);
        EXPECT_EQ(rec.m_background.tableC.empty(), c.tiles == 0);
        // A miniature pixel takes 8 bytes: four for b and two each for e and f. The 250 x 250
        // picture shrinks through 84 and 28 to 10 x 10, which makes 800 bytes.
        EXPECT_EQ(static_cast<std::int64_t>(rec.m_background.miniature.size()),
            8LL * rec.m_background.i32MiniatureWidth * rec.m_background.i32MiniatureHeight);
        for (const _tile& t : rec.m_tiles)
            EXPECT_EQ(t.data.size() % 4, 0u); // whole 32-bit words
    }
    // bnoise 0 gives the threshold 1.416372 itself.
    EXPECT_EQ(std::exp(0.0f) * 1.416372f, 1.416372f);
}

// The LinLog threshold is the image's noise level while that is a floor of the picture; a level above more
// than half of the pixels that are not black is none, and the darkest brightness takes its place.
TEST(QozCodec, ThresholdIsTheNoiseLevelOnlyWhereThatIsAFloor)
{
    // 10 x 10 pictures: `low` pixels (of the first rows) at b_low, the rest at 2.
    struct Case {
        const char* name;
        int low;
        float b_low, bnoise, threshold;
    };
    // The level is dropped only when strictly more than half of the counted pixels lie below it,
    // hence the pair 50 and 51 out of 100. With 90 pixels at -30, only the ten at 2 count; none of
    // them is below -5, so the level stays.
    const Case cases[] = {
        { "all above the level", 0, 0.0f, 0.0f, 0.0f },
        { "half below", 50, -29.0f, -5.0f, -5.0f },
        { "one more below", 51, -29.0f, -5.0f, -29.0f },
        { "black pixels do not count", 90, -30.0f, -5.0f, -5.0f },
        { "the level above everything", 100, -7.5f, 3.0f, -7.5f },
        { "unset level", 100, -7.5f, -30.0f, -30.0f },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto img = make_image(
            10, 10,
            [&](int x, int y, float& b, float& e, float& f) {
                // Numbers the pixels in row order: with `low` at 51, rows 0 to 4 and the first
                // pixel of row 5 become dark.
                b = y * 10 + x < c.low ? c.b_low : 2.0f;
                e = 0.1f;
                f = -0.1f;
            },
            c.bnoise);
        // This function returns the threshold as a logarithm, while the record below stores its
        // exponential times 1.416372. Checking both shows that the compressor really uses the
        // level chosen here.
        EXPECT_EQ(linlog_threshold(*img), c.threshold);
        _sqoz_compressor rec;
        rec.compress(img.get(), 1.0f, dummy_task_controller);
        EXPECT_EQ(rec.m_background.linear_threshold, std::exp(c.threshold) * 1.416372f);
    }
}

// A merged photograph whose noise level lies at its white (0) with its shadows down to -20: coded with that
// level the shadows below about e^-4 would come back as level - 21 and the rest in coarse linear steps.
// Coded with the darkest brightness they come back within the logarithmic bound everywhere, with the
// decoding image's own noise level playing no part.
TEST(QozCodec, ShadowsBelowANoiseLevelAtTheWhiteSurvive)
{
    const float level = -0.000584f;
    const auto img = make_image(
        200, 150,
        [](int x, int y, float& b, float& e, float& f) {
            // Runs from -20 at the left to -0.1 at the right, and to -0.05 on each seventh row.
            // Even that maximum is under the level of -0.000584, so the whole picture lies below
            // it and the darkest brightness, -20, becomes the threshold.
            b = -20.0f + 0.1f * static_cast<float>(x) + (y % 7 == 0 ? 0.05f : 0.0f);
            e = 0.2f * std::sin(0.05f * static_cast<float>(y));
            f = -0.1f;
        },
        level);
    for (float precision : { 0.01f, 1.0f, 10.0f }) {
        SCOPED_TRACE(precision);
        const _sqoz_decompressor d = compress(*img, precision);
        const auto out = decode(d, 200, 150, level);
        // Above the threshold the LinLog form is brightness minus threshold plus one, a plain
        // shift. A LinLog error is then equally large in brightness itself, so the loop below
        // compares b directly without transforming it.
        const float bound = full_size_bound(precision, compute_depth(200, 150)).b + 1e-5f;
        float worst = 0.0f;
        for (std::int64_t i = 0; i < img->chnb().size(); ++i)
            worst = std::max(worst, std::abs(out->chnb().data()[i] - img->chnb().data()[i]));
        EXPECT_LE(worst, bound);
        const auto [lo, hi] = std::minmax_element(out->chnb().data(), out->chnb().data() + out->chnb().size());
        EXPECT_NEAR(*lo, -20.0f, bound);
        EXPECT_NEAR(*hi, -0.05f, bound + 0.05f);
        // Decoding must leave the output image's own noise level alone, even though the record was
        // coded with a different threshold.
        EXPECT_FLOAT_EQ(out->get_bnoise(), level);
    }
}

TEST(QozCodec, TooSmallForALevelKeepsTheWholeImageInTheMiniature)
{
    // 29 x 29 at precision 2: b quantised with 30 / 2 = 15 per LinLog unit, e and f with 50.
    const auto img = make_image(29, 29, constant, k_bnoise);
    _sqoz_compressor rec;
    rec.compress(img.get(), 2.0f, dummy_task_controller);
    EXPECT_EQ(rec.m_background.i32MiniatureWidth, 29);
    EXPECT_EQ(rec.m_background.i32MiniatureHeight, 29);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(rec.m_background.miniature.data());
    // Puts the value together from its lowest byte up, so the check fixes the stored byte order
    // whatever the host's. The top byte is made unsigned first because shifting it by 24 as an int
    // could overflow.
    const std::int32_t b = static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24));
    // The two bytes form a number from 0 to 65535, and the cast restores the sign: -2 is stored as
    // FE FF, which reads as 65534 and turns back into -2.
    const std::int16_t e = static_cast<std::int16_t>(p[4] | (p[5] << 8));
    const std::int16_t f = static_cast<std::int16_t>(p[6] | (p[7] << 8));
    // The LinLog brightness is 1 + 6.25 = 7.25; times 15 that is 108.75, and adding a half and
    // rounding down gives 109.
    EXPECT_EQ(b, static_cast<std::int32_t>(std::floor(15.0f * (1.0f + (1.25f - k_bnoise)) + 0.5f))); // 109
    EXPECT_EQ(e, 5);
    EXPECT_EQ(f, -2); // floorf(-2.5 + 0.5)
}

// Both runs compress the same image object, so a difference in the output can come only from how
// the work was divided.
TEST(QozCodec, BitStreamDoesNotDependOnTheThreadCount)
{
    const auto img = make_image(700, 400, gradient);
    const _sqoz_decompressor many = compress(*img, 0.5f);
    _sqoz_decompressor one;
    {
        // The limit to one thread lasts as long as this object, so the block ends it right after
        // the second compression.
        tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
        one = compress(*img, 0.5f);
    }
    EXPECT_EQ(one.m_background.tableB, many.m_background.tableB);
    EXPECT_EQ(one.m_background.tableC, many.m_background.tableC);
    EXPECT_EQ(one.m_background.miniature, many.m_background.miniature);
    ASSERT_EQ(one.m_tiles.size(), many.m_tiles.size());
    for (std::size_t i = 0; i < one.m_tiles.size(); ++i)
        EXPECT_EQ(one.m_tiles[i].data, many.m_tiles[i].data) << i;
}

TEST(QozCodec, LevelStringsMatchCodingEachLevelInOnePass)
{
    // Levels wide enough to be split into many row runs, one of a width that is not a multiple of 32 bits.
    std::vector<_sqoz_image> levels;
    std::minstd_rand rng(3);
    std::geometric_distribution<int> g(0.3);
    for (auto [w, h] : { std::pair { 37, 11 }, std::pair { 1001, 700 }, std::pair { 3, 1 } }) {
        _sqoz_image l(w, h);
        for (std::int64_t i = 0; i < l.size(); ++i) {
            // Small values are far more frequent than large ones, which gives codes of varied
            // length. b starts at -3, e spreads to both sides of zero and f is never negative, so
            // the symbol ranges differ between the planes.
            l.b()[i] = g(rng) - 3;
            l.e()[i] = static_cast<std::int16_t>(g(rng) - g(rng));
            l.f()[i] = static_cast<std::int16_t>(g(rng));
        }
        levels.push_back(std::move(l));
    }
    // The range and the code tables cover all levels together: one code B for brightness and one
    // code C shared by e and f.
    const _symbol_range range = compute_symbol_range(levels);
    codelength<std::int32_t> B;
    codelength<std::int16_t> C;
    build_code_tables(levels, range, B, C, dummy_task_controller);
    const std::vector<std::string> strings = encode_levels(levels, B, C, dummy_task_controller);
    const bitcode<std::int32_t> codeB(B);
    const bitcode<std::int16_t> codeC(C);
    ASSERT_EQ(strings.size(), levels.size());
    for (std::size_t i = 0; i < levels.size(); ++i) {
        _sqoz_image& l = levels[i];
        std::string one_pass;
        bitostream out(one_pass);
        // The three planes follow each other in one bit stream in the order b, e, f, with `finish`
        // called only after the last. Strings joined from separate row runs must therefore meet at
        // arbitrary bit positions. Note that `encode_plane` takes the height before the width.
        encode_plane(out, l.b(), codeB, B, l.get_height(), l.get_width(), dummy_task_controller);
        encode_plane(out, l.e(), codeC, C, l.get_height(), l.get_width(), dummy_task_controller);
        encode_plane(out, l.f(), codeC, C, l.get_height(), l.get_width(), dummy_task_controller);
        // Has to come before the comparison, since it completes the string with the bits still
        // pending.
        out.finish();
        EXPECT_EQ(strings[i], one_pass) << i;
    }
}

TEST(QozCodec, ConstantBrightnessWithVaryingChroma)
{
    // One b symbol per level, many e and f symbols: the b planes take one bit per value and the chroma
    // codes follow them.
    const auto img = make_image(120, 90, [](int x, int y, float& b, float& e, float& f) {
        b = 2.0f;
        e = 0.5f * std::sin(0.2f * static_cast<float>(x));
        f = 0.4f * std::cos(0.3f * static_cast<float>(y));
    });
    const _sqoz_decompressor d = compress(*img, 1.0f);
    const codelength<std::int32_t> B = codelength<std::int32_t>::read(d.m_background.tableB);
    // Reads the stored table back to make sure the picture really produces the single-symbol case;
    // otherwise the rest would pass without testing it.
    ASSERT_EQ(B.smallest_symbol(), B.largest_symbol());
    const auto out = decode(d, 120, 90);
    const errors err = compare(*img, *out, k_bnoise);
    EXPECT_LE(err.ef, full_size_bound(1.0f, 2).ef);
    EXPECT_LE(err.b, full_size_bound(1.0f, 2).b);
}

TEST(QozCodec, DecodedSizes)
{
    // A record without blocks: sizes only, as the reader has it before loading.
    _sqoz_decompressor d;
    d.m_header.width = 4000;
    d.m_header.height = 3000;
    // Tiles are listed coarsest first, as a compression leaves them. Their data stay empty because
    // choosing a size needs only the dimensions.
    for (auto [w, h] : { std::pair { 50, 38 }, std::pair { 149, 112 }, std::pair { 445, 334 }, std::pair { 1334, 1000 },
             std::pair { 4000, 3000 } })
        d.m_tiles.push_back({ w, h, {} });
    d.m_background.i32MiniatureWidth = 17;
    d.m_background.i32MiniatureHeight = 13;
    // `lw` and `lh` are the requested minimum sizes, `w` and `h` the expected answer: the smallest
    // stored size that reaches at least one of the limits. A request for width 300 skips 149 and
    // takes 445; 1335 x 1001 just misses 1334 x 1000 on both sides and takes the full size. Zero,
    // negative or too large limits are ignored.
    const struct {
        int lw, lh, w, h;
    } cases[] = {
        { 0, 0, 4000, 3000 }, { 300, 0, 445, 334 }, { 1000, 0, 1334, 1000 }, { 0, 100, 149, 112 },
        { 10, 10, 17, 13 }, // the miniature
        { 5, 5, 17, 13 }, // never below the miniature
        { 5000, 0, 4000, 3000 }, // above the stored size: no limit
        { -1, 3001, 4000, 3000 }, { 4000, 3000, 4000, 3000 }, { 1335, 1001, 4000, 3000 },
        { 50, 2000, 50, 38 }, // the width alone qualifies
    };
    for (const auto& c : cases) {
        int w = 0, h = 0;
        d.decoded_size(c.lw, c.lh, w, h);
        EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.w, c.h)) << c.lw << " " << c.lh;
    }
}

TEST(QozCodec, ReducedDecodingRebuildsEachStoredLevel)
{
    // 250 x 250 has three tiles (250, 84, 28) and a 10 x 10 miniature. The 28 x 28 level is rebuilt from
    // the miniature and one tile although a 28 x 28 image on its own would have no level at all.
    const auto img = make_image(250, 250, gradient);
    const float precision = 1.0f;
    const _sqoz_decompressor d = compress(*img, precision);
    // The expected levels are made straight from the source by repeated reduction, with b in
    // LinLog form. The decoded b is brought into the same form before the two are compared.
    std::vector<float> lin(img->chnb().data(), img->chnb().data() + img->chnb().size());
    linlog_forward(lin.data(), static_cast<std::int64_t>(lin.size()), k_bnoise);
    std::vector<_qoz_image_t> pyramid(4);
    pyramid[0] = _qoz_image_t::wrap(250, 250, lin.data(), img->chne().data(), img->chnf().data());
    for (std::size_t i = 0; i < 3; ++i)
        reduce_image(pyramid[i], pyramid[i + 1]);
    const std::vector<float> v = compute_quant_factors(precision, 3);
    // `k` counts from fine to coarse while the factors run from coarse to fine, hence the index 3
    // - k. The 84 x 84 level uses v[2], 28 x 28 uses v[1] and the 10 x 10 miniature uses v[0].
    for (int k = 1; k <= 3; ++k) {
        const _qoz_image_t& want = pyramid[static_cast<std::size_t>(k)];
        int w = 0, h = 0;
        d.decoded_size(want.get_width(), want.get_height(), w, h);
        ASSERT_EQ(std::make_pair(w, h), std::make_pair(want.get_width(), want.get_height()));
        const auto out = decode(d, w, h);
        std::vector<float> got(out->chnb().data(), out->chnb().data() + out->chnb().size());
        linlog_forward(got.data(), static_cast<std::int64_t>(got.size()), k_bnoise);
        const float vb = 0.3f * v[static_cast<std::size_t>(3 - k)];
        const float ve = v[static_cast<std::size_t>(3 - k)];
        for (std::size_t i = 0; i < got.size(); ++i) {
            // Each level may be off by half of its own quantisation step only, so a reduced
            // picture is as exact as its level allows and not merely a by-product on the way to
            // full size.
            ASSERT_NEAR(got[i], want.plane(0)[i], 0.5f / vb + 1e-5f) << k << " " << i;
            ASSERT_NEAR(out->chne().data()[i], want.plane(1)[i], 0.5f / ve + 1e-6f) << k << " " << i;
            ASSERT_NEAR(out->chnf().data()[i], want.plane(2)[i], 0.5f / ve + 1e-6f) << k << " " << i;
        }
    }
    // One column short of the stored 28 x 28 level. A wrong output size is the caller's mistake,
    // so it has its own message instead of the read error used for damaged records.
    _internal_image odd(27, 28, k_bnoise);
    EXPECT_EQ(error_of([&] { d.decode(odd, dummy_task_controller); }).first,
        "Qoz decoder: 27 x 28 is not a size this image decodes to");
}

TEST(QozCodec, BrightnessNoiseFromTheThresholdWhenTheImageHasNone)
{
    const auto img = make_image(60, 40, gradient, -3.0f);
    const _sqoz_decompressor d = compress(*img, 1.0f);
    const auto good = decode(d, 60, 40, -3.0f);
    // NaN leaves the output image without a usable noise level. The brightness must then come from
    // the threshold in the record and agree with the normal decoding.
    const auto fallback = decode(d, 60, 40, std::numeric_limits<float>::quiet_NaN());
    for (std::int64_t i = 0; i < good->chnb().size(); ++i)
        ASSERT_NEAR(fallback->chnb().data()[i], good->chnb().data()[i], 1e-5f) << i;
}

TEST(QozCodec, CompressRefusesBadInput)
{
    _sqoz_compressor c;
    EXPECT_EQ(error_of([&] { c.compress(nullptr, 1.0f, dummy_task_controller); }).first, "Assertion 'pimage != 0'");
    // The brightness values lie just outside the accepted range: -30.01 below -30, and 88.8 above
    // ln FLT_MAX, which is about 88.72.
    const struct {
        const char* what;
        int plane;
        float value;
    } cases[] = { { "NaN b", 0, std::numeric_limits<float>::quiet_NaN() }, { "b below -30", 0, -30.01f },
        { "b above ln FLT_MAX", 0, 88.8f }, { "e beyond", 1, 0.98f }, { "f beyond", 2, -0.98f },
        { "NaN f", 2, std::numeric_limits<float>::quiet_NaN() } };
    for (const auto& k : cases) {
        // A fresh image for each case, with one bad pixel at row 8, column 13. A single such value
        // among 1600 has to be enough for a refusal.
        auto img = make_image(40, 40, constant);
        (k.plane == 0 ? img->chnb() : k.plane == 1 ? img->chne() : img->chnf()).data()[333] = k.value;
        EXPECT_EQ(error_of([&] { c.compress(img.get(), 1.0f, dummy_task_controller); }).first,
            "Qoz file error: attempt to use out-of-range colors")
            << k.what;
    }
}

// Throws from inside the progress callback as soon as the reported progress reaches the given
// value, so the exception starts in the middle of the codec's own work.
class cancel_after final : public _task_controller {
public:
    explicit cancel_after(float at)
        : at_(at)
    {
    }
    void set_progress(float x) override
    {
        if (x >= at_)
            throw_cancelled();
    }

private:
    float at_;
};

TEST(QozCodec, CancellationPassesThrough)
{
    const auto img = make_image(300, 200, gradient);
    // The points fall early, midway and late in the work. Progress must actually reach 0.9, or
    // nothing would be thrown and the expectation would fail.
    for (float at : { 0.1f, 0.6f, 0.9f }) {
        _sqoz_compressor c;
        cancel_after stop(at);
        EXPECT_THROW(c.compress(img.get(), 1.0f, stop), _nvterror_cancelled) << at;
    }
    const _sqoz_decompressor d = compress(*img, 1.0f);
    for (float at : { 0.1f, 0.9f }) {
        _internal_image out(300, 200, k_bnoise);
        cancel_after stop(at);
        EXPECT_THROW(d.decode(out, stop), _nvterror_cancelled) << at;
    }
}

// A real HDR photograph: a 128 x 96 crop of a CC0 panorama around the sun (15 stops), linear sRGB.
TEST(QozCodec, RealPhotograph)
{
    const std::string raw = nvt_test::read_file(nvt_test::data_file("hdr/city_crop_128x96.rgbf"));
    const int w = 128, h = 96;
    // Three 4-byte floats per pixel. The size is checked first because the copy below takes its
    // length from the file and would otherwise overrun the buffer.
    ASSERT_EQ(raw.size(), static_cast<std::size_t>(w) * h * 12);
    std::vector<float> rgb(static_cast<std::size_t>(w) * h * 3);
    std::memcpy(rgb.data(), raw.data(), raw.size());
    std::vector<float> xyz(rgb.size());
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        // Brightness is a logarithm, so zero or negative components are lifted to a small positive
        // value before the conversion.
        const float r = std::max(rgb[i], 1e-6f), g = std::max(rgb[i + 1], 1e-6f), b = std::max(rgb[i + 2], 1e-6f);
        xyz[i] = 0.4124f * r + 0.3576f * g + 0.1805f * b;
        xyz[i + 1] = 0.2126f * r + 0.7152f * g + 0.0722f * b;
        xyz[i + 2] = 0.0193f * r + 0.1192f * g + 0.9505f * b;
    }
    // The locus is set up before the conversions and released after them, and the converter is
    // used only between those calls.
    utils::locus::initialize();
    color::initialize_conversions();
    _internal_image img(w, h, -6.0f);
    color::_ccs_converter(color::ccs_XYZ, color::ccs_qoz)
        .convert_interleaved_to_planar(xyz.data(), 12, img.chnb().data(), img.chne().data(), img.chnf().data(), w * h,
            1.0f, dummy_task_controller);
    color::finalize_conversions();
    utils::locus::finalize();
    // Must precede compression, which refuses the whole image for a single colour out of range.
    img.fix_ranges();
    const auto [lo, hi] = std::minmax_element(img.chnb().data(), img.chnb().data() + img.chnb().size());
    // b is a natural logarithm, so a span of 10 is 10 / ln 2, about 14.4 stops. This makes sure
    // the crop still has the wide range the test is meant for.
    ASSERT_GT(*hi - *lo, 10.0f); // more than 14 stops

    for (float precision : { 0.01f, 1.0f, 10.0f }) {
        SCOPED_TRACE(precision);
        const _sqoz_decompressor d = compress(img, precision);
        const auto out = decode(d, w, h, -6.0f);
        const errors err = compare(img, *out, -6.0f);
        const bound lim = full_size_bound(precision, compute_depth(w, h));
        EXPECT_LE(err.b, lim.b);
        EXPECT_LE(err.ef, lim.ef);
    }
}

TEST(QozCodec, DamagedRecordsFailWithOneErrorEach)
{
    const auto img = make_image(100, 90, gradient);
    const _sqoz_decompressor good = compress(*img, 1.0f); // tiles 34 x 30, 100 x 90; miniature 12 x 10
    ASSERT_EQ(good.m_tiles.size(), 2u);
    ASSERT_EQ(good.m_background.i32MiniatureWidth, 12);
    // `damage` alters a copy of the good record. `detail` is the exact text expected, or null
    // where some detail has to be present but its wording is left open.
    const struct {
        const char* what;
        std::function<void(_compressed_data&)> damage;
        const char* detail;
    } cases[] = {
        { "zero width", [](_compressed_data& c) { c.m_header.width = 0; }, "Image size 0 x 90 is not valid" },
        { "negative height", [](_compressed_data& c) { c.m_header.height = -90; },
            "Image size 100 x -90 is not valid" },
        { "huge size",
            [](_compressed_data& c) {
                // Each side fits an int, but their product is 4e18, and at 8 bytes per pixel even
                // an unsigned 64-bit size would overflow.
                c.m_header.width = 2000000000;
                c.m_header.height = 2000000000;
            },
            "Image size 2000000000 x 2000000000 is too large" },
        { "header one column narrower", [](_compressed_data& c) { c.m_header.width = 99; },
            "Tile sizes did not match" },
        { "tile one row shorter", [](_compressed_data& c) { c.m_tiles[0].i32TileHeight = 29; },
            "Tile sizes did not match" },
        { "miniature wider", [](_compressed_data& c) { c.m_background.i32MiniatureWidth = 13; },
            "Miniature sizes did not match" },
        { "tile missing", [](_compressed_data& c) { c.m_tiles.pop_back(); },
            "Tile count 1 did not match the image size 100 x 90" },
        { "tile too many", [](_compressed_data& c) { c.m_tiles.push_back(c.m_tiles.back()); },
            "Tile count 3 did not match the image size 100 x 90" },
        { "miniature short", [](_compressed_data& c) { c.m_background.miniature.pop_back(); },
            "Miniature block has 959 bytes instead of 960" },
        { "miniature long", [](_compressed_data& c) { c.m_background.miniature += "xxxxxxxx"; },
            "Miniature block has 968 bytes instead of 960" },
        { "finest tile empty", [](_compressed_data& c) { c.m_tiles[1].data.clear(); }, "Tile data is truncated" },
        { "coarse tile halved", [](_compressed_data& c) { c.m_tiles[0].data.resize(c.m_tiles[0].data.size() / 2); },
            "Tile data is truncated" },
        { "finest tile lost its last word",
            [](_compressed_data& c) { c.m_tiles[1].data.resize(c.m_tiles[1].data.size() - 4); },
            "Tile data is truncated" },
        { "table B missing", [](_compressed_data& c) { c.m_background.tableB.clear(); }, nullptr },
        { "table C cut", [](_compressed_data& c) { c.m_background.tableC.resize(9); }, nullptr },
        { "tables swapped", [](_compressed_data& c) { std::swap(c.m_background.tableB, c.m_background.tableC); },
            nullptr },
        { "table B signature", [](_compressed_data& c) { c.m_background.tableB[0] = 'X'; }, nullptr },
        { "precision 50", [](_compressed_data& c) { c.m_header.precision = 50.0f; },
            "Precision 50.000000 is out of range" },
        { "precision infinite", [](_compressed_data& c) { c.m_header.precision = INFINITY; },
            "Precision inf is out of range" },
    };
    for (const auto& k : cases) {
        // Each case starts again from the undamaged record, so only one fault is present at a time
        // and the expected detail is unambiguous.
        _compressed_data copy = good;
        k.damage(copy);
        const _sqoz_decompressor d(copy);
        // Covers the size query as well as the decoding, because a faulty header may already be
        // reported by `decoded_size`.
        const auto [message, detail] = error_of([&] {
            int w = 0, h = 0;
            d.decoded_size(0, 0, w, h);
            _internal_image out(w, h, k_bnoise);
            d.decode(out, dummy_task_controller);
        });
        EXPECT_EQ(message, "Qoz file read error") << k.what;
        if (k.detail)
            EXPECT_EQ(detail, k.detail) << k.what;
        else
            EXPECT_FALSE(detail.empty()) << k.what;
    }
}

TEST(QozCodec, ScrambledBytesNeverCrash)
{
    // Random damage to the tables, the miniature and the tiles: decoding either succeeds or fails with a
    // read error; never anything else, and never out of bounds (run under the address sanitizer).
    const auto img = make_image(100, 90, gradient);
    const _sqoz_decompressor good = compress(*img, 1.0f);
    // The fixed seed repeats the same damage on each run, so a failing round can be reproduced.
    std::minstd_rand rng(11);
    int failures = 0;
    for (int round = 0; round < 300; ++round) {
        _compressed_data copy = good;
        std::string* targets[] = { &copy.m_background.tableB, &copy.m_background.tableC, &copy.m_background.miniature,
            &copy.m_tiles[0].data, &copy.m_tiles[1].data };
        // Rounds cycle through five blocks and through one to four changed bytes. As 5 and 4 share
        // no factor, each pairing comes up once in 20 rounds, 15 times in all. None of the blocks
        // may be empty, since the position is taken modulo its size.
        std::string& s = *targets[round % 5];
        for (int k = 0; k < 1 + round % 4; ++k)
            s[rng() % s.size()] = static_cast<char>(rng());
        const _sqoz_decompressor d(copy);
        _internal_image out(100, 90, k_bnoise);
        try {
            d.decode(out, dummy_task_controller);
            // Scrambled data that still decode may hold wild values, so the decoder has to bring
            // its output within the valid ranges even then.
            EXPECT_TRUE(out.has_valid_ranges());
        } catch (const _nvterror_runtime& e) {
            EXPECT_STREQ(e.what(), "Qoz file read error");
            ++failures;
        }
    }
    // Guards the test itself: if no round failed, the damage would not be reaching the decoder's
    // checks.
    EXPECT_GT(failures, 0);
}

} // namespace
} // namespace qel::iQoz
