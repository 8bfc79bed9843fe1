// The integer wavelet of the old tiled-wavelet Qoz files: the sub-band scheme, the
// placement of packed band values, and the inverse lifting against an independent
// forward step, including the 16-bit arithmetic of the chroma planes.

#include "qoz/old_format/wavelet2d.h"

#include "old_format_encoder.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace {

using qel::iQoz::old_format::_subband;
using qel::iQoz::old_format::inverse_lift;
using qel::iQoz::old_format::inverse_wavelet;
using qel::iQoz::old_format::make_scheme;
using qel::iQoz::old_format::unpack_plane;

TEST(OldFormatScheme, DocumentedSizes)
{
    const std::vector<_subband> s100x30 { { 50, 0, 50, 30 }, { 0, 15, 50, 15 }, { 25, 0, 25, 15 }, { 13, 0, 12, 15 },
        { 0, 0, 13, 15 } };
    EXPECT_EQ(make_scheme(100, 30), s100x30);
    EXPECT_EQ(make_scheme(15, 12), (std::vector<_subband> { { 0, 0, 15, 12 } }));
    // Only the side that is still long enough is split.
    EXPECT_EQ(make_scheme(10, 45), (std::vector<_subband> { { 0, 23, 10, 22 }, { 0, 12, 10, 11 }, { 0, 0, 10, 12 } }));
    EXPECT_THROW(make_scheme(0, 5), qel::_nvterror_logic);
}

TEST(OldFormatScheme, BandsPartitionThePlane)
{
    const std::pair<int, int> sizes[] = { { 20, 20 }, { 19, 19 }, { 21, 19 }, { 19, 21 }, { 203, 77 }, { 1000, 800 },
        { 1, 500 }, { 640, 1 }, { 39, 40 } };
    for (const auto& [w, h] : sizes) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const std::vector<_subband> scheme = make_scheme(w, h);
        std::vector<int> hits(static_cast<std::size_t>(w) * h, 0);
        for (const _subband& b : scheme) {
            ASSERT_GE(b.left, 0);
            ASSERT_GE(b.top, 0);
            ASSERT_LE(b.left + b.width, w);
            ASSERT_LE(b.top + b.height, h);
            for (int y = b.top; y < b.top + b.height; ++y)
                for (int x = b.left; x < b.left + b.width; ++x)
                    ++hits[static_cast<std::size_t>(y) * w + x];
        }
        EXPECT_TRUE(std::all_of(hits.begin(), hits.end(), [](int n) { return n == 1; }));
        EXPECT_LT(scheme.back().width, 20);
        EXPECT_LT(scheme.back().height, 20);
        EXPECT_EQ(scheme.back().left, 0);
        EXPECT_EQ(scheme.back().top, 0);
    }
}

template <class T> void check_lift_round_trip(T lo, T hi)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::int64_t> value(lo, hi);
    std::vector<T> work;
    for (int n = 20; n <= 47; ++n) {
        for (std::ptrdiff_t stride : { 1, 3 }) {
            std::vector<T> line(static_cast<std::size_t>(n * stride));
            for (T& v : line)
                v = static_cast<T>(value(rng));
            const std::vector<T> original = line;
            old_format_test::forward_lift(line.data(), n, stride);
            inverse_lift(line.data(), n, stride, work);
            EXPECT_EQ(line, original) << "n = " << n << ", stride " << stride;
        }
    }
}

// The step is exactly invertible whatever the values, the 32-bit and 16-bit wrap-arounds included.
TEST(OldFormatLift, InverseUndoesTheForwardStep)
{
    check_lift_round_trip<std::int32_t>(-3000, 3000);
    check_lift_round_trip<std::int32_t>(
        std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    check_lift_round_trip<std::int16_t>(-200, 200);
    check_lift_round_trip<std::int16_t>(-32768, 32767);
}

// The chroma planes hold the update's quotient by 16 in 16 bits before halving it: with neighbours
// 32767, 32767 and -32768, -32768 the filter is 655342, its quotient 40958 wraps to -24578, and the
// update takes away -12289 rather than 20479.
TEST(OldFormatLift, ChromaUpdateQuotientIsHeldIn16Bits)
{
    std::vector<std::int16_t> s16(20, 0);
    std::vector<std::int32_t> s32(20, 0);
    const int high[4] = { -32768, 32767, 32767, -32768 };
    for (int k = 0; k < 4; ++k) {
        s16[static_cast<std::size_t>(10 + k)] = static_cast<std::int16_t>(high[k]);
        s32[static_cast<std::size_t>(10 + k)] = high[k];
    }
    std::vector<std::int16_t> w16;
    std::vector<std::int32_t> w32;
    inverse_lift(s16.data(), 20, 1, w16);
    inverse_lift(s32.data(), 20, 1, w32);
    // Sample 4 is the third low-band value: its update reads high-band values 0 to 3 and nothing else changes it.
    EXPECT_EQ(s16[4], 12289);
    EXPECT_EQ(s32[4], -20479);

    EXPECT_THROW(inverse_lift(s32.data(), 19, 1, w32), qel::_nvterror_logic);
}

TEST(OldFormatPlane, UnpackPlacesEachBandByTheScheme)
{
    qel::_channel<std::int32_t> plane(100, 30);
    for (int i = 0; i < plane.size(); ++i)
        plane.data()[i] = i;
    std::vector<std::int32_t> work;
    unpack_plane(plane, work);
    // Low band 13 x 15 first, then the 12 x 15 band at column 13, then 25 x 15 at column 25, 50 x 15 at row 15,
    // 50 x 30 at column 50.
    EXPECT_EQ(plane.row(0)[0], 0);
    EXPECT_EQ(plane.row(0)[12], 12);
    EXPECT_EQ(plane.row(1)[0], 13);
    EXPECT_EQ(plane.row(14)[12], 194);
    EXPECT_EQ(plane.row(0)[13], 195);
    EXPECT_EQ(plane.row(1)[13], 195 + 12);
    EXPECT_EQ(plane.row(0)[25], 195 + 180);
    EXPECT_EQ(plane.row(15)[0], 195 + 180 + 375);
    EXPECT_EQ(plane.row(0)[50], 195 + 180 + 375 + 750);
    EXPECT_EQ(plane.row(29)[99], 2999);
}

template <class T> void check_plane_round_trip(int w, int h, int amplitude)
{
    std::mt19937 rng(static_cast<unsigned>(w * 1000 + h));
    std::uniform_int_distribution<int> noise(-amplitude, amplitude);
    std::vector<T> values(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            values[static_cast<std::size_t>(y) * w + x] = static_cast<T>(x * 3 - y * 2 + noise(rng));
    std::vector<T> coded = values;
    old_format_test::forward_wavelet(coded, w, h);
    const auto bands = old_format_test::pack_bands(coded, w, h);

    qel::_channel<T> plane(w, h);
    std::size_t at = 0;
    for (const auto& band : bands)
        for (T v : band)
            plane.data()[at++] = v;
    std::vector<T> work;
    unpack_plane(plane, work);
    inverse_wavelet(plane, work);
    EXPECT_TRUE(std::equal(values.begin(), values.end(), plane.data())) << w << "x" << h;
}

TEST(OldFormatPlane, InverseWaveletRestoresEverySample)
{
    const std::pair<int, int> sizes[] = { { 15, 12 }, { 20, 20 }, { 100, 30 }, { 203, 77 }, { 64, 19 }, { 7, 90 } };
    for (const auto& [w, h] : sizes) {
        check_plane_round_trip<std::int32_t>(w, h, 500);
        check_plane_round_trip<std::int16_t>(w, h, 30000);
    }
}

} // namespace
