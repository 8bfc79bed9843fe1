// The display histogram on an exposure axis: the window over the image and the monitor band, where the
// image's bins land among the display bins, the EV offsets, one-bin images, images that are not numbers,
// and the refused arguments. Expected windows and bin ranges are worked by hand from the window rule
// (band and image, one EV spare each side).

#include "transform/histograms/qoz_histogram.h"

#include "image/internal_image.h"
#include "runtime/nvterror.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace qel::image {
namespace {

constexpr float k_ln2 = 0.693147182f;

// An image whose brightness runs evenly from lo to hi EV (both reached by many pixels), of more than
// 10000 pixels so that the bounds leave out no more than one pixel at each end.
std::unique_ptr<_internal_image> ramp(float lo_ev, float hi_ev)
{
    auto owned = std::make_unique<_internal_image>(200, 60, -30.f);
    _internal_image& image = *owned;
    float* b = image.chnb().data();
    for (int i = 0; i < image.chnb().size(); ++i) {
        const int column = i % 200;
        const float t = column < 20 ? 0.f : column >= 180 ? 1.f : static_cast<float>(column - 20) / 160.f;
        b[i] = (lo_ev + t * (hi_ev - lo_ev)) * k_ln2;
    }
    return owned;
}

TEST(QozHistogram, WindowCoversImageAndMonitorBand)
{
    struct Case {
        const char* what;
        float lo, hi; // image, EV
        float bottom, top; // expected window, EV
    };
    const Case cases[] = {
        { "image wider than the band", -3.f, 5.f, -9.f, 6.f },
        { "image inside the band", -2.f, -1.f, -9.f, 1.f },
        { "image brighter than the white", -1.f, 4.f, -9.f, 5.f },
        { "image darker than the band", -14.f, -10.f, -15.f, 1.f },
    };
    for (const Case& c : cases) {
        const _qoz_histogram h(*ramp(c.lo, c.hi), 326, 0.f, 0.f, 8.f);
        const float tolerance = 0.03f; // each bound lies within a bin (1/120 of a natural-log unit) or two
        EXPECT_NEAR(h.window_span(), c.top - c.bottom, tolerance) << c.what;
        EXPECT_NEAR(h.image_range(), c.hi - c.lo, tolerance) << c.what;
        EXPECT_NEAR(h.image_max_offset(), c.hi - c.top, tolerance) << c.what;
        EXPECT_NEAR(h.white_offset(), -c.top, tolerance) << c.what;
        EXPECT_NEAR(h.zero_offset(), -c.top, tolerance) << c.what;
    }
}

TEST(QozHistogram, ImageBinsLandWhereTheWindowPutsThem)
{
    // −3 … +5 EV, white at 0 EV, band 8 EV: window −9 … +6, so 326 bins hold the image in 130 … 304.
    const _qoz_histogram h(*ramp(-3.f, 5.f), 326, 0.f, 0.f, 8.f);
    ASSERT_EQ(h.bins().size(), 326u);
    for (int i = 0; i < 326; ++i) {
        if (i < 130 || i > 304)
            EXPECT_EQ(h.bins()[i], 0.f) << i;
    }
    EXPECT_GT(h.bins()[130], 0.f);
    int last = 0;
    for (int i = 0; i < 326; ++i)
        last = h.bins()[i] > 0.f ? i : last;
    EXPECT_GE(last, 295); // the ramp's steps leave some of the 4800 fine bins empty
    // The largest bin after the first is 1 (the first gathers everything at the bottom of the range).
    float top = 0.f;
    for (int i = 131; i < 326; ++i)
        top = std::max(top, h.bins()[i]);
    EXPECT_FLOAT_EQ(top, 1.f);

    // The white and the exposure only add: log white −2·ln 2 with exposure 2 is the white at 0 EV again.
    const _qoz_histogram shifted(*ramp(-3.f, 5.f), 326, -2.f * k_ln2, 2.f, 8.f);
    EXPECT_EQ(shifted.bins(), h.bins());
    EXPECT_NEAR(shifted.white_offset(), h.white_offset(), 1e-5f);
}

// A picture of one colour spans no range, large or small (a 64 × 64 square has fewer values than
// the bounds leave out a share of).
TEST(QozHistogram, AFlatImageFillsOneBinAndSpansNoRange)
{
    for (const auto& [width, height] : { std::pair { 120, 100 }, std::pair { 64, 64 } }) {
        _internal_image flat(width, height, -30.f);
        std::fill_n(flat.chnb().data(), flat.chnb().size(), -4.f * k_ln2);
        const _qoz_histogram h(flat, 100, 0.f, 0.f, 8.f);
        int filled = 0;
        for (float v : h.bins())
            filled += v > 0.f ? 1 : 0;
        EXPECT_EQ(filled, 1) << width;
        EXPECT_EQ(h.image_range(), 0.f) << width;
        // The window is the monitor band with one EV spare each side.
        EXPECT_NEAR(h.window_span(), 10.f, 0.001f) << width;
    }
}

TEST(QozHistogram, PixelsThatAreNotNumbersGiveAFiniteWindow)
{
    _internal_image odd(10, 10, -30.f);
    const float values[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity() };
    for (int i = 0; i < odd.chnb().size(); ++i)
        odd.chnb().data()[i] = values[i % 3];
    const _qoz_histogram h(odd, 50, 0.f, 0.f, 8.f);
    EXPECT_TRUE(std::isfinite(h.window_span()));
    EXPECT_TRUE(std::isfinite(h.zero_offset()));
    // A white that is not a number leaves the window to the image.
    const _qoz_histogram nowhite(*ramp(-3.f, 5.f), 50, std::numeric_limits<float>::quiet_NaN(), 0.f, 8.f);
    EXPECT_TRUE(std::isfinite(nowhite.window_span()));
}

// A toned picture counted beside the source it was toned from: a black border of 3 columns in the source,
// lifted by the tone 2 EV like every other tone (to about −26 EV, far below the picture), is left out, so the range,
// the window and the bins are those of the toned picture without the border: −1 … +7 EV. Counted alone the
// border stretches the range far below. A source of another size is refused.
TEST(QozHistogram, WhatTheSourceDidNotSeeWidensNeitherTheRangeNorTheExtent)
{
    const auto source = ramp(-3.f, 5.f);
    const auto toned = ramp(-1.f, 7.f);
    const _qoz_histogram clean(*toned, 326, 0.f, 0.f, 8.f, source.get());
    EXPECT_NEAR(clean.image_range(), 8.f, 0.03f);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 3; ++x) {
            source->chnb().data()[y * 200 + x] = -20.f;
            toned->chnb().data()[y * 200 + x] = -20.f + 2.f * k_ln2;
        }
    const _qoz_histogram beside(*toned, 326, 0.f, 0.f, 8.f, source.get());
    EXPECT_FLOAT_EQ(beside.image_range(), clean.image_range());
    EXPECT_FLOAT_EQ(beside.window_span(), clean.window_span());
    EXPECT_FLOAT_EQ(beside.image_max_offset(), clean.image_max_offset());
    // The bins the picture fills are the same; the lowest holds fewer pixels, the border's pixels being left out.
    const auto filled = [](const _qoz_histogram& h) {
        std::vector<int> at;
        for (std::size_t i = 0; i < h.bins().size(); ++i)
            if (h.bins()[i] > 0.f)
                at.push_back(static_cast<int>(i));
        return at;
    };
    EXPECT_EQ(filled(beside), filled(clean));
    const _qoz_histogram alone(*toned, 326, 0.f, 0.f, 8.f);
    EXPECT_GT(alone.image_range(), 20.f);

    const _internal_image other(60, 200, -30.f);
    EXPECT_THROW(_qoz_histogram(*toned, 326, 0.f, 0.f, 8.f, &other), _nvterror_bad_argument);
}

TEST(QozHistogram, RefusesAWidthOrBandThatIsNotPositive)
{
    const auto owned = ramp(-1.f, 1.f);
    const _internal_image& image = *owned;
    for (int width : { 0, -5 }) {
        try {
            _qoz_histogram(image, width, 0.f, 0.f, 8.f);
            ADD_FAILURE() << width;
        } catch (const _nvterror_bad_argument& e) {
            EXPECT_NE(std::string(e.what()).find("Histogram width should be a positive number"), std::string::npos);
        }
    }
    for (float band : { 0.f, -1.f, std::numeric_limits<float>::quiet_NaN() }) {
        try {
            _qoz_histogram(image, 10, 0.f, 0.f, band);
            ADD_FAILURE() << band;
        } catch (const _nvterror_logic& e) {
            EXPECT_NE(std::string(e.what()).find("Assertion 'DRmonitor > 0.f'"), std::string::npos);
        }
    }
}

} // namespace
} // namespace qel::image
