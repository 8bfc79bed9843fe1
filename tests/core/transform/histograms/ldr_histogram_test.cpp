// The sample histogram of 8-bit bitmaps: counts against ImageMagick's colour histogram of a
// real photograph's thumbnail, peak clipping worked pass by pass, and resampling.

#include "transform/histograms/ldr_histogram.h"

#include "color/colorspace.h"
#include "image/bitmap_image.h"
#include "runtime/nvterror.h"
#include "support/oracle_tool.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace qel::image {
namespace {

std::unique_ptr<_bitmap_image_uint8> rgb_bitmap(int width, int height)
{
    return std::make_unique<_bitmap_image_uint8>(
        std::make_unique<_bitmap_image_meta>(width, height, color::_colorspace_sRGB::create(true)));
}

/// A bitmap whose samples are `values` in order (repeated when there are fewer).
std::unique_ptr<_bitmap_image_uint8> bitmap_of(int width, int height, const std::vector<unsigned char>& values)
{
    auto bitmap = rgb_bitmap(width, height);
    for (int i = 0; i < width * height * 3; ++i)
        bitmap->data()[i] = values[static_cast<std::size_t>(i) % values.size()];
    return bitmap;
}

/// Reads a binary PPM (P6, maximum 255).
std::unique_ptr<_bitmap_image_uint8> read_ppm(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int width = 0;
    int height = 0;
    int maximum = 0;
    in >> magic >> width >> height >> maximum;
    in.get();
    if (magic != "P6" || maximum != 255 || width <= 0 || height <= 0) {
        ADD_FAILURE() << path << " is no 8-bit binary PPM";
        return nullptr;
    }
    auto bitmap = rgb_bitmap(width, height);
    in.read(reinterpret_cast<char*>(bitmap->data()), static_cast<std::streamsize>(width) * height * 3);
    EXPECT_TRUE(in) << path << " is truncated";
    return bitmap;
}

TEST(LdrHistogram, CountsEqualImageMagicksColourHistogram)
{
    const std::string path = nvt_test::data_file("jpeg/reagan_thumb.ppm");
    const auto bitmap = read_ppm(path);
    ASSERT_NE(bitmap, nullptr);
    const _ldr_histogram h(*bitmap);

    // Each line of the colour histogram is "count: (r,g,b) …": the colour's three samples each get
    // count.
    const std::string listing = nvt_test::run_tool("convert", "'" + path + "' -format %c histogram:info:-");
    std::array<unsigned long long, 256> expected {};
    std::istringstream lines(listing);
    unsigned long long pixels = 0;
    for (std::string text; std::getline(lines, text);) {
        unsigned long long count = 0;
        int rgb[3] = {};
        if (std::sscanf(text.c_str(), " %llu: (%d,%d,%d)", &count, &rgb[0], &rgb[1], &rgb[2]) != 4)
            continue;
        pixels += count;
        for (const int v : rgb)
            expected[static_cast<std::size_t>(v)] += count;
    }
    ASSERT_EQ(pixels, 120u * 78u) << listing.substr(0, 400);
    EXPECT_EQ(h.total(), 120u * 78u * 3u);
    for (int v = 0; v < 256; ++v)
        EXPECT_EQ(h.bins()[static_cast<std::size_t>(v)], expected[static_cast<std::size_t>(v)]) << v;
}

TEST(LdrHistogram, AnEmptyBitmapIsRefused)
{
    try {
        const _ldr_histogram h(*rgb_bitmap(0, 5));
        ADD_FAILURE() << "no failure";
    } catch (const _nvterror_logic& e) {
        EXPECT_STREQ(e.what(), "Assertion '0 != width * height'");
    }
}

TEST(LdrHistogram, ClippingKeepsSixtyPercentPerPassUntilNoBinExceedsFifteenPercent)
{
    // 1000 pixels, 3000 samples: 1500 at 200, the other 1500 ten each on 150 other values.
    std::vector<unsigned char> samples;
    for (int i = 0; i < 1500; ++i) {
        samples.push_back(200);
        samples.push_back(static_cast<unsigned char>(i % 150));
    }
    _ldr_histogram h(*bitmap_of(1000, 1, samples));
    ASSERT_EQ(h.bins()[200], 1500u);
    ASSERT_EQ(h.bins()[7], 10u);
    h.clip_peaks();
    // Passes (threshold 0.15 × total): 1500 > 450 → 900, total 2400; 900 > 360 → 540, 2040;
    // 540 > 306 → 324, 1824; 324 > 273.6 → 194, 1694 (1824 − 129.6 truncated); 194 < 254.1: done.
    EXPECT_EQ(h.bins()[200], 194u);
    EXPECT_EQ(h.total(), 1694u);
    EXPECT_EQ(h.bins()[7], 10u);
    // Converged: a second call changes nothing.
    const std::vector<std::uint32_t> once = h.bins();
    h.clip_peaks();
    EXPECT_EQ(h.bins(), once);
    EXPECT_EQ(h.total(), 1694u);

    // A one-colour bitmap never falls below 15 %: clipping ends when truncation has emptied the bin.
    _ldr_histogram flat(*bitmap_of(100, 100, { 77 }));
    flat.clip_peaks();
    EXPECT_EQ(flat.bins()[77], 0u);
    EXPECT_EQ(flat.total(), 0u);
}

TEST(LdrHistogram, ResampleSamplesBinsAndNormalisesByTheLargest)
{
    // Bin v holds v + 1 samples for v < 255; bin 255 the largest count (the filler is 255 too).
    std::vector<unsigned char> samples;
    for (int v = 0; v < 256; ++v)
        for (int c = 0; c <= v; ++c)
            samples.push_back(static_cast<unsigned char>(v));
    const int pixels = static_cast<int>(samples.size()) / 3 + 1;
    while (samples.size() < static_cast<std::size_t>(pixels) * 3)
        samples.push_back(255);
    const _ldr_histogram h(*bitmap_of(pixels, 1, samples));
    const float largest = static_cast<float>(h.bins()[255]);
    ASSERT_EQ(h.bins()[254], 255u);
    ASSERT_GE(h.bins()[255], 256u);

    // Every second bin: 255 is not sampled, so 254's count sets the scale.
    std::vector<float> half(128);
    h.resample(half);
    for (int i = 0; i < 128; ++i)
        EXPECT_FLOAT_EQ(half[static_cast<std::size_t>(i)], static_cast<float>(h.bins()[2 * i]) / 255.f) << i;

    std::vector<float> twice(512);
    h.resample(twice);
    for (int i = 0; i < 512; ++i)
        EXPECT_FLOAT_EQ(twice[static_cast<std::size_t>(i)], static_cast<float>(h.bins()[i / 2]) / largest) << i;
    EXPECT_FLOAT_EQ(twice[511], 1.f);

    // Entries of at most 1 stay as they are.
    const _ldr_histogram single(*bitmap_of(1, 1, { 0, 128, 255 }));
    std::vector<float> out(4);
    single.resample(out);
    EXPECT_EQ(out, (std::vector<float> { 1.f, 0.f, 1.f, 0.f }));
}

} // namespace
} // namespace qel::image
