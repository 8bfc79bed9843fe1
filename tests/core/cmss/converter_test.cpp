// The colour-space converter between bitmaps and the working image: round trips of 8-bit,
// 16-bit and float bitmaps in sRGB, Adobe RGB and ICC profiles, values checked against an
// independent colour engine, regions, constant chroma, the recorded source colour space and
// noise floor, the refused regions, intents and image pairs, progress and cancellation.

#include "cmss/converter.h"
#include "cmss/converter_detail.h"
#include "color/colorspace.h"
#include "color/conv_map.h"
#include "color/locus.h"
#include "image/bitmap_image.h"
#include "image/internal_image.h"
#include "runtime/logger.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"
#include "support/color_model.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace qel::cmss {
namespace {

using color::_colorspace;
using image::_bitmap_image_float;
using image::_bitmap_image_meta;
using image::_bitmap_image_uint16;
using image::_bitmap_image_uint8;
using image::_internal_image;

class Converter : public nvt_test::working_model_suite { };

// With true the samples carry the sRGB encoding curve; the 16-bit and float round trips below undo
// that curve when they compare dark channels in linear light.
std::unique_ptr<_colorspace> srgb()
{
    return color::_colorspace_sRGB::create(true);
}

// Reads the profile from the test data on each call and returns a new descriptor. A bitmap takes
// ownership of its colour space, so two bitmaps of one space need two calls.
std::unique_ptr<_colorspace> icc(const std::string& name)
{
    return color::_colorspace_ICC::create(nvt_test::read_file(nvt_test::data_file("icc/" + name)));
}

std::unique_ptr<_colorspace> adobe_rgb()
{
    return icc("colord-AdobeRGB1998.icc");
}

// Ownership passes down the chain: the descriptor goes into the meta data and the meta data into
// the bitmap. The caller keeps no pointer to `cs`.
template <class Bitmap> std::unique_ptr<Bitmap> make_bitmap(int width, int height, std::unique_ptr<_colorspace> cs)
{
    return std::make_unique<Bitmap>(std::make_unique<_bitmap_image_meta>(width, height, std::move(cs)));
}

// A deterministic 8-bit RGB test picture: every pixel different, with black, white, grey
// and the primaries and secondaries in the first row.
std::unique_ptr<_bitmap_image_uint8> make_picture(int width, int height, std::unique_ptr<_colorspace> cs)
{
    auto bitmap = make_bitmap<_bitmap_image_uint8>(width, height, std::move(cs));
    // The fixed seed makes the picture repeatable: the standard prescribes the output of mt19937,
    // so two calls with the same size give the same samples whatever the colour space.
    std::mt19937 random(12345);
    unsigned char* p = bitmap->data();
    for (int i = 0; i < width * height * 3; ++i)
        p[i] = static_cast<unsigned char>(random() & 0xff);
    const unsigned char corners[][3] = { { 0, 0, 0 }, { 255, 255, 255 }, { 128, 128, 128 }, { 255, 0, 0 },
        { 0, 255, 0 }, { 0, 0, 255 }, { 255, 255, 0 }, { 0, 255, 255 }, { 255, 0, 255 }, { 1, 1, 1 } };
    // A picture narrower than ten pixels gets just the first of these colours; a width of 4 gives
    // black, white, grey and red. Pixel 1 is white from width 2 on, which
    // KeepsClonesOfItsDescriptors relies on.
    for (int i = 0; i < 10 && i < width; ++i)
        std::copy(corners[i], corners[i] + 3, p + 3 * i);
    return bitmap;
}

// Stores the values as text, so the converter has to parse them. This lets the tests pass numbers,
// words and malformed values through the same route.
_config_params params_of(std::initializer_list<std::pair<std::string, std::wstring>> entries)
{
    _config_params params;
    for (const auto& [key, value] : entries)
        params.set_wstring(key, value);
    return params;
}

// Creates a working image that matches the bitmap and converts into it. The parameters reach
// convert() unchanged, so a test can pass a region and see that it has no effect on this kind of
// target.
std::unique_ptr<_internal_image> to_working(const image::_generic_image& bitmap, const _config_params& params = {})
{
    auto working = image::create_internal_image(bitmap);
    convert(bitmap, *working, dummy_task_controller, params);
    return working;
}

// Returns the largest absolute difference between two runs of samples. `n` counts samples, not
// pixels: a three-channel picture needs width × height × 3, a grey one width × height.
int max_difference(const unsigned char* a, const unsigned char* b, int n)
{
    int worst = 0;
    for (int i = 0; i < n; ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

// Returns the largest difference over the three planes b, e and f together. The loop takes its
// length from `a`, so both images must have the same size.
float max_plane_difference(const _internal_image& a, const _internal_image& b)
{
    float worst = 0.0f;
    const _channel<float>* pa[] = { &a.chnb(), &a.chne(), &a.chnf() };
    const _channel<float>* pb[] = { &b.chnb(), &b.chne(), &b.chnf() };
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < pa[c]->size(); ++i)
            worst = std::max(worst, std::fabs(pa[c]->data()[i] - pb[c]->data()[i]));
    return worst;
}

// --- round trips -------------------------------------------------------------------------------

TEST_F(Converter, EightBitRoundTripsStayWithinOneStep)
{
    // The colour space is held as a plain function pointer because each case needs two
    // descriptors, one for the source and one for the way back. Lambdas without captures convert
    // to such a pointer.
    struct _case {
        const char* name;
        std::unique_ptr<_colorspace> (*space)();
    };
    const _case cases[] = {
        { "sRGB", &srgb },
        { "Adobe RGB profile", &adobe_rgb },
        { "sRGB profile", [] { return icc("colord-sRGB.icc"); } },
        { "ProPhoto profile", [] { return icc("colord-ProPhotoRGB.icc"); } },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = make_picture(301, 77, c.space());
        const auto working = to_working(*source);
        auto back = make_bitmap<_bitmap_image_uint8>(301, 77, c.space());
        // The way back uses the same colour space, so the result can be compared with the source
        // sample by sample; one step of 255 is left for rounding in both directions.
        convert(*working, *back, dummy_task_controller, {});
        EXPECT_LE(max_difference(source->data(), back->data(), 301 * 77 * 3), 1);
    }
}

// The output curves interpolate over linear light, with a finer table where encoding curves
// are steep (the dark end). Greys come back within one 16-bit step, the darkest included; the one
// floor is the working image's own: brightness b is at least -20 (e^-20 of linear light), which
// gamma 2.2 encodes as 7.4 steps, so in Adobe RGB the greys up to there come back as that floor
// (the sRGB curve's linear toe takes it to 0.002 steps). Random colours come back within two
// steps from 1 % up; a darker channel beside bright ones is as exact as float matrices allow,
// which the curve's slope there magnifies, so it is checked in linear light.
TEST_F(Converter, SixteenBitAndFloatRoundTrips)
{
    const int w = 157, h = 33;
    struct _case {
        std::unique_ptr<_colorspace> (*space)();
        // The limit belongs to the way through the working image: its lowest b, encoded with the
        // case's curve. It widens the tolerance for dark greys and is also the expected value of
        // black.
        float floor; // what black comes back as, in 16-bit steps
        // Takes an encoded sample back to linear light. Dark channels are compared there, because
        // the encoding curve is steep near black and turns a tiny linear error into several
        // encoded steps.
        double (*linear)(double);
    };
    // The two formulas are the inverse of each encoding curve: the sRGB one with its linear part
    // up to 0.04045, and the plain power 563/256 = 2.19921875 that Adobe RGB uses for gamma 2.2.
    const _case cases[] = {
        { &srgb, 0.0f, [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); } },
        { &adobe_rgb, 7.4f, [](double v) { return std::pow(v, 2.19921875); } },
    };
    constexpr int k_greys = 600;
    for (const _case& c : cases) {
        SCOPED_TRACE(c.space()->get_name());
        auto source16 = make_bitmap<_bitmap_image_uint16>(w, h, c.space());
        auto sourcef = make_bitmap<_bitmap_image_float>(w, h, c.space());
        std::mt19937 random(7);
        // Both bitmaps start with random colours; the fixed pixels are written over them
        // afterwards. The order matters, since this loop covers the whole picture.
        for (int i = 0; i < w * h * 3; ++i) {
            source16->data()[i] = static_cast<unsigned short>(random() & 0xffff);
            sourcef->data()[i] = static_cast<float>(random() % 100000) / 100000.0f;
        }
        // Black, white, then greys of the darkest values, where gamma 2.2 once came back as 0 for
        // everything below 300.
        std::fill(source16->data(), source16->data() + 3, 0);
        std::fill(source16->data() + 3, source16->data() + 6, 65535);
        // The greys take pixels 2 to 601. In 16 bits they are the values 1 to 600; as floats they
        // run from 1/80000 to 0.0075, about 0.8 to 492 sixteen-bit steps, so most fall between
        // whole steps.
        for (int i = 0; i < k_greys; ++i) {
            std::fill_n(source16->data() + 6 + 3 * i, 3, static_cast<unsigned short>(1 + i));
            std::fill_n(sourcef->data() + 6 + 3 * i, 3, static_cast<float>(1 + i) / 80000.0f);
        }

        auto back16 = make_bitmap<_bitmap_image_uint16>(w, h, c.space());
        convert(*to_working(*source16), *back16, dummy_task_controller, {});
        auto backf = make_bitmap<_bitmap_image_float>(w, h, c.space());
        convert(*to_working(*sourcef), *backf, dummy_task_controller, {});

        int failures = 0;
        // Chooses the tolerance from the position and size of the source sample. With the Adobe
        // RGB limit of 7.4, a grey of 1 may come back as 7.4, since 6.4 is within 7.4 + 1; a grey
        // of 100 must return within one step.
        const auto check = [&](const char* kind, int i, float source, float back) {
            const bool grey = i < 6 + 3 * k_greys;
            bool fine;
            if (grey)
                fine = std::fabs(back - source) * 65535.0f <= (source * 65535.0f <= c.floor ? c.floor + 1.0f : 1.0f);
            else if (source >= 0.01f)
                fine = std::fabs(back - source) * 65535.0f <= 2.0f;
            else
                fine = std::fabs(c.linear(back) - c.linear(source)) <= 5e-7; // a few float steps at 1
            // Reports the first four bad samples at most. One report already fails the test, and a
            // broken curve would otherwise print thousands of lines.
            if (!fine && ++failures < 5)
                ADD_FAILURE() << kind << " sample " << i << ": " << source << " came back as " << back;
        };
        for (int i = 0; i < w * h * 3; ++i) {
            check("16-bit", i, source16->data()[i] / 65535.0f, back16->data()[i] / 65535.0f);
            check("float", i, sourcef->data()[i], backf->data()[i]);
        }
        // Black is pinned to the limit itself: 7.4 rounds to 7 in Adobe RGB, and in sRGB it is
        // exactly 0.
        EXPECT_EQ(back16->data()[0], std::lround(c.floor));
        EXPECT_EQ(back16->data()[3], 65535);
    }
}

TEST_F(Converter, SampleTypesOfTheSameColoursGiveTheSameWorkingImage)
{
    const int w = 64, h = 48;
    const auto source8 = make_picture(w, h, adobe_rgb());
    auto source16 = make_bitmap<_bitmap_image_uint16>(w, h, adobe_rgb());
    auto sourcef = make_bitmap<_bitmap_image_float>(w, h, adobe_rgb());
    for (int i = 0; i < w * h * 3; ++i) {
        // 255 × 257 = 65535, so multiplying by 257 keeps the fraction exactly: v × 257 / 65535 = v
        // / 255. The three bitmaps therefore hold the same colours and just the sample type
        // differs.
        source16->data()[i] = static_cast<unsigned short>(source8->data()[i] * 257);
        sourcef->data()[i] = static_cast<float>(source8->data()[i]) / 255.0f;
    }
    const auto w8 = to_working(*source8);
    // The planes are compared with a small tolerance and not bit for bit, because each sample type
    // is brought to float by its own calculation.
    EXPECT_LE(max_plane_difference(*w8, *to_working(*source16)), 1e-4f);
    EXPECT_LE(max_plane_difference(*w8, *to_working(*sourcef)), 1e-4f);
}

// The built-in sRGB encoding and an sRGB ICC profile are independent routes to the same colours.
TEST_F(Converter, BuiltInSrgbAndAnSrgbProfileAgree)
{
    const auto picture = make_picture(128, 40, srgb());
    auto as_profile = make_bitmap<_bitmap_image_uint8>(128, 40, icc("colord-sRGB.icc"));
    // The sample values are copied, not converted: the same numbers are now read through the
    // profile instead of the built-in curve.
    std::copy(picture->data(), picture->data() + 128 * 40 * 3, as_profile->data());

    const auto a = to_working(*picture);
    const auto b = to_working(*as_profile);
    // Compare where the colour is not too dark: in the deep shadows b is a logarithm and
    // small linear differences become large ones.
    float worst_b = 0.0f, worst_ef = 0.0f;
    for (int i = 0; i < 128 * 40; ++i) {
        // Just the first image decides what is too dark. b = -6 is e^-6, about 0.0025 of linear
        // light; pixels below that are left out of both maxima.
        if (a->chnb().data()[i] < -6.0f)
            continue;
        worst_b = std::max(worst_b, std::fabs(a->chnb().data()[i] - b->chnb().data()[i]));
        worst_ef = std::max(worst_ef, std::fabs(a->chne().data()[i] - b->chne().data()[i]));
        worst_ef = std::max(worst_ef, std::fabs(a->chnf().data()[i] - b->chnf().data()[i]));
    }
    EXPECT_LE(worst_b, 0.01f);
    EXPECT_LE(worst_ef, 0.005f);
}

// Adobe RGB to sRGB through the working image, against an independent colour engine. The
// references were made once with
//   printf "128 128 128\n200 100 50\n..." | transicc -t 1 -n -i colord-AdobeRGB1998.icc -o colord-sRGB.icc
// (relative colorimetric; the matrix/TRC profiles are colorimetric in every intent), on a 0-255 scale.
TEST_F(Converter, AdobeRgbToSrgbMatchesAnIndependentEngine)
{
    struct _sample {
        unsigned char in[3];
        float out[3];
    };
    // Each row gives an 8-bit Adobe RGB colour and the reference result in sRGB. The references
    // keep their fractions, so the comparison can be finer than one 8-bit step.
    const _sample samples[] = {
        { { 128, 128, 128 }, { 129.0322f, 129.0258f, 129.0296f } },
        { { 200, 100, 50 }, { 227.0969f, 100.0612f, 42.3512f } },
        { { 250, 250, 250 }, { 250.1677f, 250.1558f, 250.1630f } },
        { { 10, 10, 10 }, { 2.6581f, 2.6578f, 2.6580f } },
        { { 60, 40, 160 }, { 63.9991f, 35.2359f, 164.4459f } },
        { { 220, 200, 60 }, { 228.1878f, 201.3029f, 36.5274f } },
        { { 0, 0, 0 }, { 0.0f, 0.0f, 0.0f } },
        { { 180, 140, 130 }, { 194.6576f, 141.2673f, 130.6162f } },
        { { 90, 120, 200 }, { 72.4481f, 120.8092f, 203.8881f } },
        { { 40, 70, 90 }, { 1.8950f, 68.2564f, 90.3511f } },
        { { 120, 170, 130 }, { 90.3683f, 171.5096f, 128.9653f } },
    };
    const int n = static_cast<int>(std::size(samples));
    auto source = make_bitmap<_bitmap_image_uint8>(n, 1, adobe_rgb());
    for (int i = 0; i < n; ++i)
        std::copy(samples[i].in, samples[i].in + 3, source->data() + 3 * i);
    const auto working = to_working(*source);
    // The target holds floats, so no rounding to whole steps hides an error. It uses the sRGB
    // profile, as the reference command did, and the results are scaled by 255 to match the table.
    auto out = make_bitmap<_bitmap_image_float>(n, 1, icc("colord-sRGB.icc"));
    convert(*working, *out, dummy_task_controller, {});
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(out->data()[3 * i + c] * 255.0f, samples[i].out[c], 0.25f)
                << "sample " << i << " channel " << c;
}

// --- regions and constant chroma ----------------------------------------------------------------

TEST_F(Converter, RegionOfABitmapConversionWritesExactlyItsPixels)
{
    const int w = 40, h = 12;
    const auto source = make_picture(w, h, srgb());
    auto whole = make_bitmap<_bitmap_image_uint8>(w, h, adobe_rgb());
    // A conversion without a region is the reference: inside its region a partial conversion must
    // give these same bytes.
    convert(*source, *whole, dummy_task_controller, {});

    struct _case {
        int left, right, top, bottom;
    };
    // The regions are half open: left and top belong to them, right and bottom do not. The cases
    // cover one row, the whole picture, the bottom right pixel, one column and two empty regions,
    // { 7, 7, 2, 9 } without width and { 3, 30, 4, 4 } without height.
    for (const _case r : { _case { 10, 20, 5, 6 }, _case { 0, 40, 0, 12 }, _case { 39, 40, 11, 12 },
             _case { 0, 1, 0, 12 }, _case { 7, 7, 2, 9 }, _case { 3, 30, 4, 4 } }) {
        SCOPED_TRACE(testing::Message() << r.left << " " << r.right << " " << r.top << " " << r.bottom);
        auto part = make_bitmap<_bitmap_image_uint8>(w, h, adobe_rgb());
        // Fills the target with a marker, so a write outside the region shows up as a sample that
        // is no longer 77.
        std::fill(part->data(), part->data() + w * h * 3, 77);
        const _config_params params
            = params_of({ { "left", std::to_wstring(r.left) }, { "right", std::to_wstring(r.right) },
                { "top", std::to_wstring(r.top) }, { "bottom", std::to_wstring(r.bottom) } });
        convert(*source, *part, dummy_task_controller, params);
        int written = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
                for (int c = 0; c < 3; ++c) {
                    const int i = (y * w + x) * 3 + c;
                    ASSERT_EQ(part->data()[i], inside ? whole->data()[i] : 77) << x << "," << y;
                }
                written += inside;
            }
        // Confirms the number of pixels expected inside: { 10, 20, 5, 6 } gives 10 × 1 = 10 and
        // the two empty regions give 0. Without it, an empty region would pass on the marker
        // alone.
        EXPECT_EQ(written, (r.right - r.left) * (r.bottom - r.top));
    }
}

TEST_F(Converter, RegionOfAWorkingImageConversionWritesExactlyItsPixels)
{
    const int w = 1100, h = 9; // rows longer than the converter's chunk of pixels
    const auto working = to_working(*make_picture(w, h, srgb()));
    auto whole = make_bitmap<_bitmap_image_uint16>(w, h, icc("colord-ProPhotoRGB.icc"));
    convert(*working, *whole, dummy_task_controller, {});

    auto part = make_bitmap<_bitmap_image_uint16>(w, h, icc("colord-ProPhotoRGB.icc"));
    std::fill(part->data(), part->data() + w * h * 3, 4242);
    // The region is 1030 - 3 = 1027 pixels wide and 7 - 2 = 5 rows high. It starts off column 0,
    // so source and target offsets within a row must both honour `left`.
    convert(*working, *part, dummy_task_controller,
        params_of({ { "left", L"3" }, { "right", L"1030" }, { "top", L"2" }, { "bottom", L"7" } }));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const int i = (y * w + x) * 3 + c;
                const bool inside = x >= 3 && x < 1030 && y >= 2 && y < 7;
                ASSERT_EQ(part->data()[i], inside ? whole->data()[i] : 4242) << x << "," << y;
            }
}

TEST_F(Converter, RegionDoesNotApplyWhenTheTargetIsAWorkingImage)
{
    const auto source = make_picture(30, 10, adobe_rgb());
    const auto whole = to_working(*source);
    // The region would cover a single pixel. A working image is converted whole anyway, so the two
    // results must not differ at all.
    const auto with_region
        = to_working(*source, params_of({ { "left", L"5" }, { "right", L"6" }, { "top", L"1" }, { "bottom", L"2" } }));
    EXPECT_EQ(max_plane_difference(*whole, *with_region), 0.0f);
}

// Bands of rows (a decoder's), converted in any order into their rows of the working image,
// give the whole conversion bit for bit, noise floor and recorded colour space included.
TEST_F(Converter, BandsInAnyOrderGiveTheWholeConversion)
{
    const int w = 53;
    const int h = 40;
    const int rows = 16; // bands of 16, 16 and 8 rows
    const auto source = make_picture(w, h, adobe_rgb());
    const auto whole = to_working(*source);

    auto banded = image::create_internal_image(*source);
    const _converter converter(source->get_meta().get_colorspace(), banded->get_meta().get_colorspace(), {});
    // One band bitmap is filled again for each band, as a decoder would reuse its buffer; its full
    // 16 rows set the most that one call can convert.
    auto band = make_bitmap<_bitmap_image_uint8>(w, rows, adobe_rgb());
    const _band_conversion conversion(converter, *band, *banded);
    _task_step_counter steps(dummy_task_controller, h);
    // The last rows come first on purpose. For top = 32, n is min(16, 40 - 32) = 8, so just half
    // of the band is filled and convert_band must leave its other rows alone.
    for (const int top : { 32, 0, 16 }) {
        const int n = std::min(rows, h - top);
        std::copy_n(source->data() + 3 * w * top, 3 * w * n, band->data());
        conversion.convert_band(*band, n, top, steps);
    }
    // Has to follow the last band: the noise floor is a percentile over the whole b plane, so it
    // cannot be known while rows are still to come.
    conversion.finish();

    EXPECT_EQ(max_plane_difference(*whole, *banded), 0.0f);
    EXPECT_EQ(image::read_float_tag(banded->get_meta().get(image::_internal_image_meta::bnoise_tag_name())),
        image::read_float_tag(whole->get_meta().get(image::_internal_image_meta::bnoise_tag_name())));
    EXPECT_TRUE(banded->get_meta().external_blocks().count(k_external_colorspace_block));

    // A band of another width, or rows outside either image, are refused.
    const auto narrow = make_bitmap<_bitmap_image_uint8>(w - 1, rows, adobe_rgb());
    // The width is refused in both places, when the conversion is set up and again for each band,
    // because the band passed later may be another bitmap than the one used for the set-up.
    EXPECT_THROW(_band_conversion(converter, *narrow, *banded), _nvterror_logic);
    EXPECT_THROW(conversion.convert_band(*narrow, rows, 0, steps), _nvterror_logic);
    // 17 rows are more than the band holds.
    EXPECT_THROW(conversion.convert_band(*band, rows + 1, 0, steps), _nvterror_logic);
    // Starting at row 40 - 16 + 1 = 25, sixteen rows would end at 41, one past the image. A band
    // that ends exactly at the last row is accepted, as the loop above shows.
    EXPECT_THROW(conversion.convert_band(*band, rows, h - rows + 1, steps), _nvterror_logic);
}

// Large 8-bit three-channel pictures take the converted values of colours met before from
// per-worker tables instead of converting every pixel again. The values must be bit for bit
// those of converting each pixel: the same samples read as floats (s × (1/255) in single
// precision) go through the float path, which converts every pixel.
class ConverterRepeatedColours : public Converter {
protected:
    // 640 × 480 is 307200 pixels. Making the picture smaller could take it below the size at which
    // the tables are used, and the tests would then compare two runs that both convert every
    // pixel.
    static constexpr int k_w = 640;
    static constexpr int k_h = 480; // above the size from which the tables are used

    // Colours drawn from a small palette (found again and again), mixed with colours drawn
    // at random (mostly new, pushing palette colours out of the tables), and in the first
    // row black, white and the primaries.
    static std::unique_ptr<_bitmap_image_uint8> repeated_colours(std::unique_ptr<_colorspace> cs)
    {
        auto bitmap = make_bitmap<_bitmap_image_uint8>(k_w, k_h, std::move(cs));
        std::mt19937 random(2024);
        std::vector<unsigned char> palette(3 * 3000);
        for (auto& v : palette)
            v = static_cast<unsigned char>(random() & 0xff);
        unsigned char* p = bitmap->data();
        for (int i = 0; i < k_w * k_h; ++i, p += 3) {
            // About one pixel in four gets a fresh random colour and the rest come from the 3000
            // palette colours, so both hits and replacements occur all over the picture.
            if (random() % 4 == 0) {
                for (int c = 0; c < 3; ++c)
                    p[c] = static_cast<unsigned char>(random() & 0xff);
            } else {
                std::copy_n(palette.data() + 3 * (random() % 3000), 3, p);
            }
        }
        const unsigned char firsts[][3]
            = { { 0, 0, 0 }, { 255, 255, 255 }, { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 1, 2, 3 } };
        for (int i = 0; i < 6; ++i)
            std::copy_n(firsts[i], 3, bitmap->data() + 3 * i);
        return bitmap;
    }

    // Makes the float counterpart that serves as the reference. It clones the colour space, so the
    // result does not depend on the lifetime of the source bitmap.
    static std::unique_ptr<_bitmap_image_float> as_floats(const _bitmap_image_uint8& bitmap)
    {
        auto floats = make_bitmap<_bitmap_image_float>(
            bitmap.get_width(), bitmap.get_height(), bitmap.get_meta().get_colorspace().clone());
        // The samples are multiplied by 1/255 and not divided by 255: the two can round
        // differently in the last bit, and these tests compare bits.
        const float scale = 1.0f / 255.0f;
        for (int i = 0; i < bitmap.samples().count(); ++i)
            floats->data()[i] = static_cast<float>(bitmap.data()[i]) * scale;
        return floats;
    }

    // Compares the raw bytes of the planes, which is stricter than a float comparison: 0.0 and
    // -0.0 count as different. The sizes are checked first, so memcmp stays within both planes.
    static bool same_planes(const _internal_image& a, const _internal_image& b)
    {
        const _channel<float>* pa[] = { &a.chnb(), &a.chne(), &a.chnf() };
        const _channel<float>* pb[] = { &b.chnb(), &b.chne(), &b.chnf() };
        for (int c = 0; c < 3; ++c)
            if (pa[c]->size() != pb[c]->size()
                || std::memcmp(pa[c]->data(), pb[c]->data(), sizeof(float) * pa[c]->size()) != 0)
                return false;
        return true;
    }
};

TEST_F(ConverterRepeatedColours, WorkingImageIsThatOfConvertingEveryPixel)
{
    // Covers both kinds of source, the built-in curve and an ICC profile, since the tables must
    // reproduce the values of either.
    for (const bool builtin : { true, false }) {
        SCOPED_TRACE(builtin ? "built-in sRGB" : "Adobe RGB profile");
        const auto bytes = repeated_colours(builtin ? srgb() : adobe_rgb());
        EXPECT_TRUE(same_planes(*to_working(*bytes), *to_working(*as_floats(*bytes))));
    }
}

TEST_F(ConverterRepeatedColours, BandsInAnyOrderAreThoseOfConvertingEveryPixel)
{
    const auto source = repeated_colours(adobe_rgb());
    // The reference is converted whole from floats while the tested image is built from 8-bit
    // bands, so the test fails if either the tables or the order of the bands changes a single
    // bit.
    const auto expected = to_working(*as_floats(*source));

    auto banded = image::create_internal_image(*source);
    const _converter converter(source->get_meta().get_colorspace(), banded->get_meta().get_colorspace(), {});
    const int rows = 100; // the last band holds 80
    auto band = make_bitmap<_bitmap_image_uint8>(k_w, rows, adobe_rgb());
    const _band_conversion conversion(converter, *band, *banded);
    _task_step_counter steps(dummy_task_controller, k_h);
    // The band at 400 comes in the middle and holds 480 - 400 = 80 rows. The band bitmap still has
    // old rows below these, so full bands before and after it check that n is respected.
    for (const int top : { 300, 0, 400, 100, 200 }) {
        const int n = std::min(rows, k_h - top);
        std::copy_n(source->data() + 3 * k_w * top, 3 * k_w * n, band->data());
        conversion.convert_band(*band, n, top, steps);
    }
    // Completes the target after the last band, as in BandsInAnyOrderGiveTheWholeConversion.
    conversion.finish();
    EXPECT_TRUE(same_planes(*expected, *banded));
}

TEST_F(ConverterRepeatedColours, BitmapToBitmapIsThatOfConvertingEveryPixel)
{
    const auto source = repeated_colours(adobe_rgb());
    const auto floats = as_floats(*source);
    struct _case {
        const char* what;
        _config_params params;
    };
    const _case cases[] = {
        { "whole", {} },
        { "region", params_of({ { "left", L"3" }, { "right", L"637" }, { "top", L"1" }, { "bottom", L"479" } }) },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(c.what);
        auto from_bytes = make_bitmap<_bitmap_image_uint8>(k_w, k_h, srgb());
        auto from_floats = make_bitmap<_bitmap_image_uint8>(k_w, k_h, srgb());
        // Both targets start with the same value, so the pixels outside the region are equal and
        // one memcmp over the whole picture also finds writes beyond the region.
        std::fill_n(from_bytes->data(), 3 * k_w * k_h, 7);
        std::fill_n(from_floats->data(), 3 * k_w * k_h, 7);
        convert(*source, *from_bytes, dummy_task_controller, c.params);
        convert(*floats, *from_floats, dummy_task_controller, c.params);
        EXPECT_EQ(std::memcmp(from_bytes->data(), from_floats->data(), 3 * k_w * k_h), 0);
    }
}

TEST_F(Converter, ConstantChromaStrictlyInsideTheUnitSquareReplacesThePlanes)
{
    const int w = 50, h = 6;
    const auto working = to_working(*make_picture(w, h, srgb()));
    // The expected pictures are made from copies whose e and f planes are filled with one value. b
    // stays as it was, so just the chroma differs from the source.
    const auto grey = working->clone();
    std::fill(grey->chne().data(), grey->chne().data() + w * h, 0.0f);
    std::fill(grey->chnf().data(), grey->chnf().data() + w * h, 0.0f);
    const auto tinted = working->clone();
    std::fill(tinted->chne().data(), tinted->chne().data() + w * h, 0.1f);
    std::fill(tinted->chnf().data(), tinted->chnf().data() + w * h, -0.05f);

    // Renders to 8-bit sRGB and returns the bytes as a vector, so whole pictures can be compared
    // with one ==.
    const auto render = [&](const _internal_image& image, const _config_params& params) {
        auto out = make_bitmap<_bitmap_image_uint8>(w, h, srgb());
        convert(image, *out, dummy_task_controller, params);
        return std::vector<unsigned char>(out->data(), out->data() + w * h * 3);
    };
    const auto planes = render(*working, {});
    // The parameters "e" and "f" must give the same bytes as planes filled with these values; e =
    // f = 0 is the neutral case and makes the picture grey.
    EXPECT_EQ(render(*working, params_of({ { "e", L"0" }, { "f", L"0" } })), render(*grey, {}));
    EXPECT_EQ(render(*working, params_of({ { "e", L"0.1" }, { "f", L"-0.05" } })), render(*tinted, {}));
    // Either value on or outside the bounds keeps the planes' chroma.
    for (const auto& [e, f] :
        { std::pair { L"1", L"0" }, std::pair { L"0", L"-1" }, std::pair { L"-1", L"-1" }, std::pair { L"0", L"2" } })
        EXPECT_EQ(render(*working, params_of({ { "e", e }, { "f", f } })), planes) << e << " " << f;
}

TEST_F(Converter, RegionOutsideTheImageIsRefusedAndChangesNothing)
{
    const int w = 20, h = 8;
    const auto source = make_picture(w, h, srgb());
    const auto working = to_working(*source);
    struct _case {
        const wchar_t* left;
        const wchar_t* right;
        const wchar_t* top;
        const wchar_t* bottom;
    };
    // The limits are just passed in each case but the last, which gives the largest 32-bit int as
    // `right`, so the check has to hold without an overflowing sum.
    const _case cases[] = {
        { L"-1", L"5", L"0", L"8" }, // left below 0
        { L"6", L"5", L"0", L"8" }, // left beyond right
        { L"0", L"21", L"0", L"8" }, // right beyond the width
        { L"0", L"20", L"-1", L"8" }, // top below 0
        { L"0", L"20", L"5", L"4" }, // top below bottom
        { L"0", L"20", L"0", L"9" }, // bottom beyond the height
        { L"0", L"2147483647", L"0", L"8" },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left << " " << c.right << " " << c.top << " " << c.bottom);
        const _config_params params
            = params_of({ { "left", c.left }, { "right", c.right }, { "top", c.top }, { "bottom", c.bottom } });
        auto bitmap = make_bitmap<_bitmap_image_uint8>(w, h, srgb());
        // The marker 9 shows that the region is checked before the first write: after two refused
        // conversions, from a bitmap and from a working image, each sample must still be 9.
        std::fill(bitmap->data(), bitmap->data() + w * h * 3, 9);
        EXPECT_THROW(convert(*source, *bitmap, dummy_task_controller, params), _nvterror_bad_argument);
        EXPECT_THROW(convert(*working, *bitmap, dummy_task_controller, params), _nvterror_bad_argument);
        EXPECT_TRUE(std::all_of(bitmap->data(), bitmap->data() + w * h * 3, [](unsigned char v) { return v == 9; }));
        // A working-image target ignores the region, whatever it says: converted whole.
        auto target = image::create_internal_image(*source);
        // The same parameters that were refused for a bitmap target must pass here, from both
        // kinds of source, with the same result as a conversion without them.
        EXPECT_NO_THROW(convert(*source, *target, dummy_task_controller, params));
        EXPECT_EQ(max_plane_difference(*working, *target), 0.0f);
        auto copy = image::create_internal_image(*source);
        EXPECT_NO_THROW(convert(*working, *copy, dummy_task_controller, params));
        EXPECT_EQ(max_plane_difference(*working, *copy), 0.0f);
    }
}

// --- intent, rendering and descriptor states ---------------------------------------------------

TEST_F(Converter, IntentWordsAndRendering)
{
    const auto qoz = color::_colorspace_qoz::create();
    struct _case {
        const wchar_t* intent; // null: not set
        int expected;
    };
    // The null entry leaves the parameter unset and must give the same intent as "perceptual", 0.
    // The numbers follow the order of the ICC rendering intents.
    for (const _case c : { _case { nullptr, 0 }, _case { L"perceptual", 0 }, _case { L"relative", 1 },
             _case { L"saturation", 2 }, _case { L"absolute", 3 } }) {
        _config_params params;
        if (c.intent)
            params.set_wstring("intent", c.intent);
        const _converter converter(*adobe_rgb(), *qoz, params);
        EXPECT_EQ(converter.intent(), c.expected);
        EXPECT_TRUE(converter.rendering());
    }
    // The words are compared exactly: a capital letter, a trailing space or the intent's number is
    // refused. The constructor throws, so a wrong word is found before an image is touched.
    for (const wchar_t* word : { L"Perceptual", L"relative ", L"", L"colorimetric", L"1" }) {
        try {
            _converter converter(*srgb(), *qoz, params_of({ { "intent", word } }));
            ADD_FAILURE() << "intent accepted";
        } catch (const _nvterror_bad_argument& e) {
            // Looks for part of the message, so the test checks that the intent is named as the
            // cause without fixing the whole wording.
            EXPECT_NE(std::string(e.what()).find("rendering intent"), std::string::npos) << e.what();
        }
    }
    // An unreadable "rendering" falls back to true, unlike an unknown intent word, which throws.
    // Just a value that reads as false switches it off.
    EXPECT_FALSE(_converter(*srgb(), *qoz, params_of({ { "rendering", L"false" } })).rendering());
    // Parameter values that do not parse read as their defaults.
    EXPECT_TRUE(_converter(*srgb(), *qoz, params_of({ { "rendering", L"maybe" } })).rendering());
}

TEST_F(Converter, DescriptorInTheUnknownStateIsRefusedOnItsSide)
{
    auto unknown = srgb();
    // The same descriptor is used first as source and then as target. The two messages differ in
    // m_from and m_to, so they prove which side was refused.
    unknown->set_state(_colorspace::STATE_UNKNOWN);
    const auto qoz = color::_colorspace_qoz::create();
    try {
        _converter converter(*unknown, *qoz, {});
        ADD_FAILURE() << "no exception";
    } catch (const _nvterror_logic& e) {
        EXPECT_STREQ(e.what(), "Assertion 'm_from->get_state() != _colorspace::STATE_UNKNOWN'");
    }
    try {
        _converter converter(*qoz, *unknown, {});
        ADD_FAILURE() << "no exception";
    } catch (const _nvterror_logic& e) {
        EXPECT_STREQ(e.what(), "Assertion 'm_to->get_state() != _colorspace::STATE_UNKNOWN'");
    }
}

TEST_F(Converter, KeepsClonesOfItsDescriptors)
{
    auto from = adobe_rgb();
    auto to = srgb();
    const _converter converter(*from, *to, {});
    // Both originals are destroyed before the converter is used. The names and the conversion
    // below work only because the converter holds copies of its own.
    from.reset();
    to.reset();
    EXPECT_STREQ(converter.from().get_name(), "ICC");
    EXPECT_STREQ(converter.to().get_name(), "sRGB");
    const auto source = make_picture(8, 2, adobe_rgb());
    auto out = make_bitmap<_bitmap_image_uint8>(8, 2, srgb());
    converter.convert(*source, *out, dummy_task_controller, {});
    // Sample 3 is the first channel of pixel 1, which make_picture sets to white.
    EXPECT_EQ(out->data()[3], 255); // white stays white
}

// --- image pairs ---------------------------------------------------------------------------------

TEST_F(Converter, WorkingImageToWorkingImageCopiesThePlanesExactly)
{
    const auto source = to_working(*make_picture(23, 7, srgb()));
    _internal_image target(23, 7, -30.0f);
    // The converter's colour spaces have nothing to do with the two images. Between working images
    // the planes are copied as they are, so neither the descriptors nor the region may have an
    // effect.
    const _converter converter(*srgb(), *color::_colorspace_XYZ::create(), {});
    converter.convert(*source, target, dummy_task_controller,
        params_of({ { "left", L"1" }, { "right", L"2" }, { "top", L"1" }, { "bottom", L"2" } }));
    EXPECT_EQ(max_plane_difference(*source, target), 0.0f);
    // The copy does not measure a noise floor: the target keeps the -30 it was created with,
    // although a conversion from a bitmap would replace that value.
    EXPECT_EQ(target.get_bnoise(), -30.0f);
}

// An image that can only be written row by row.
class _write_only_image : public image::_generic_image, public image::_bitmap_image_dest {
public:
    _write_only_image(int width, int height)
        : _generic_image(std::make_unique<_bitmap_image_meta>(width, height, srgb()), image::k_kind_bitmap)
    {
    }
    // Can stay empty: the tests pass this image as a source, and the conversion is refused.
    void write_scan(int, int, int, const _buffer<float>&) override { }
};

TEST_F(Converter, ImagePairsOfNoKnownCaseAndMismatchedImagesAreRefused)
{
    // Runs the call and compares the whole message, not just the exception type, because all the
    // refusals here throw _nvterror_logic and only the text tells them apart.
    const auto expect_logic = [](auto&& call, const std::string& message) {
        try {
            call();
            ADD_FAILURE() << "no exception, expected " << message;
        } catch (const _nvterror_logic& e) {
            EXPECT_EQ(e.what(), message);
        }
    };
    _write_only_image write_only(4, 3);
    _internal_image working(4, 3, -30.0f);
    auto bitmap = make_picture(4, 3, srgb());
    expect_logic([&] { convert(write_only, working, dummy_task_controller, {}); },
        "Can't find suitable color spaces conversion.");
    expect_logic([&] { convert(write_only, *bitmap, dummy_task_controller, {}); },
        "Can't find suitable color spaces conversion.");

    // Each of the two images differs from the 4 × 3 bitmap in one dimension, so each message can
    // come from just one of the two checks.
    _internal_image wider(5, 3, -30.0f);
    _internal_image taller(4, 4, -30.0f);
    expect_logic(
        [&] { convert(*bitmap, wider, dummy_task_controller, {}); }, "Assertion 'src.get_width() == dest.get_width()'");
    expect_logic([&] { convert(*bitmap, taller, dummy_task_controller, {}); },
        "Assertion 'src.get_height() == dest.get_height()'");

    // A converter made for three channels, given bitmaps of one channel.
    const _converter converter(*srgb(), *srgb(), {});
    // A grey bitmap has one sample per pixel while the converter expects three on both sides. The
    // size is the same 4 × 3, so the channel check and not the size check must refuse it.
    auto grey = make_bitmap<_bitmap_image_uint8>(4, 3, icc("free-Gray.icc"));
    expect_logic([&] { converter.convert(*grey, working, dummy_task_controller, {}); },
        "Assertion 'src_meta.get_colorspace().datacount() == m_impl->from().datacount()'");
    expect_logic([&] { converter.convert(*grey, *bitmap, dummy_task_controller, {}); },
        "Assertion 'src_meta.get_colorspace().datacount() == m_impl->from().datacount()'");
    expect_logic([&] { converter.convert(*bitmap, *grey, dummy_task_controller, {}); },
        "Assertion 'dest_meta.get_colorspace().datacount() == m_impl->to().datacount()'");
    expect_logic([&] { converter.convert(working, *grey, dummy_task_controller, {}); },
        "Assertion 'dest_meta.get_colorspace().datacount() == m_impl->to().datacount()'");

    // Comes last, because the working image is no longer resident afterwards and the cases above
    // need its planes. It is then refused as a target and as a source.
    working.swap_out();
    expect_logic([&] { convert(*bitmap, working, dummy_task_controller, {}); }, "Assertion 'dest.is_resident()'");
    expect_logic([&] { convert(working, *bitmap, dummy_task_controller, {}); }, "Assertion 'src.is_resident()'");
}

TEST_F(Converter, GreyProfileBitmapsConvertWithOneChannel)
{
    const int w = 16, h = 4;
    auto grey = make_bitmap<_bitmap_image_uint8>(w, h, icc("free-Gray.icc"));
    // With one channel there is one sample per pixel, so the loop runs to 64 and gives the greys
    // 0, 4, ... 252.
    for (int i = 0; i < w * h; ++i)
        grey->data()[i] = static_cast<unsigned char>(i * 4);
    const auto working = to_working(*grey);
    for (int i = 0; i < w * h; ++i) {
        // A grey source has no chroma, so e and f must be zero apart from the rounding of the
        // float calculation, for black as well.
        EXPECT_NEAR(working->chne().data()[i], 0.0f, 1e-3f);
        EXPECT_NEAR(working->chnf().data()[i], 0.0f, 1e-3f);
    }
    auto back = make_bitmap<_bitmap_image_uint8>(w, h, icc("free-Gray.icc"));
    convert(*working, *back, dummy_task_controller, {});
    EXPECT_LE(max_difference(grey->data(), back->data(), w * h), 1);
}

// --- what a working image target records -----------------------------------------------------------

TEST_F(Converter, SourceColourSpaceIsRecordedAsExternalColorspace)
{
    const auto source = make_picture(6, 2, adobe_rgb());
    auto target = image::create_internal_image(*source);
    // Puts an old block in place first. The comparison with the complete expected block shows that
    // it is replaced and that nothing of it is left beside the new entries.
    image::_meta_collection stale;
    stale.set("Type", image::make_string_tag(L"sRGB"));
    target->get_meta().external_blocks()["External Colorspace"] = stale;
    convert(*source, *target, dummy_task_controller, {});

    const image::_meta_collection& block = target->get_meta().external("External Colorspace");
    EXPECT_EQ(block, adobe_rgb()->get_meta());
    // Builds a descriptor from the recorded block and compares the profile byte by byte with the
    // file, so the record is enough to restore the source colour space. The name is asserted
    // first, since the cast to a reference would throw for another type.
    const auto again = _colorspace::create_from_meta(block);
    ASSERT_STREQ(again->get_name(), "ICC");
    EXPECT_EQ(dynamic_cast<const color::_colorspace_ICC&>(*again).get_profile(),
        nvt_test::read_file(nvt_test::data_file("icc/colord-AdobeRGB1998.icc")));
}

// A float bitmap in the working space itself converts without a single operation, so b is the
// first channel exactly and its percentile can be computed elsewhere. The references:
//   python3 -c "import numpy as np; i=np.arange(400*300,dtype=np.int64);
//     v=(((i*i*31+i*7)%100003)/10000.0-6.0).astype(np.float32); k=len(v)//100;
//     print('%.9g' % np.partition(v,k)[k])"
// gives -5.89659977 (offset 6) and -7.89659977 (offset 8, which the -10 EV floor replaces).
TEST_F(Converter, NoiseFloorComesFromTheFirstPercentileOfB)
{
    const int w = 400, h = 300;
    // Builds the bitmap in the working space itself: the first channel takes the formula of the
    // reference script, e and f are constant. The picture has 120000 pixels, so the percentile is
    // the element at index 1200 in sorted order.
    const auto make_source = [&](double offset) {
        auto bitmap = make_bitmap<_bitmap_image_float>(w, h, color::_colorspace_qoz::create());
        // The index is 64 bits wide because i × i × 31 reaches about 4.5 × 10^11 at the last
        // pixel, far beyond a 32-bit int.
        for (std::int64_t i = 0; i < std::int64_t(w) * h; ++i) {
            bitmap->data()[3 * i] = static_cast<float>(((i * i * 31 + i * 7) % 100003) / 10000.0 - offset);
            bitmap->data()[3 * i + 1] = 0.01f;
            bitmap->data()[3 * i + 2] = -0.01f;
        }
        return bitmap;
    };
    struct _case {
        double offset;
        float bnoise_before;
        float bnoise_after;
    };
    // Two rules meet here. The percentile is limited from below at -10 ln 2 = -6.93147, so -5.8966
    // stands and -7.8966 does not. It is stored only if the target's earlier value is below -20:
    // -20.5 is replaced, -20 itself is kept.
    const _case cases[] = {
        { 6.0, -30.0f, -5.89659977f },
        { 8.0, -30.0f, -6.93147182f }, // -10 EV
        { 6.0, -20.5f, -5.89659977f },
        { 6.0, -20.0f, -20.0f }, // not below -20: kept
        { 6.0, -5.0f, -5.0f },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " " << c.bnoise_before);
        const auto source = make_source(c.offset);
        _internal_image target(w, h, c.bnoise_before);
        convert(*source, target, dummy_task_controller, {});
        EXPECT_EQ(target.chnb().data()[12345], source->data()[3 * 12345]);
        // Float tags keep six significant digits.
        EXPECT_EQ(target.get_bnoise(), image::read_float_tag(image::make_float_tag(c.bnoise_after)));
        EXPECT_EQ(target.get_meta().get("NVT::bnoise").type(), "meta::type::float");
    }
}

TEST_F(Converter, FirstPercentileIsTheElementAPartialSortPutsThere)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The reference sorts just far enough to place element size / 100, rounded down: index 0 for
    // 99 values, 1 for 100 and 101. It takes the vector by value because nth_element reorders it.
    const auto reference = [](std::vector<float> v) {
        const auto k = static_cast<std::ptrdiff_t>(v.size() / 100);
        // The comparison puts NaN after all numbers. A plain < is no valid ordering once NaN is
        // present, and nth_element would then have undefined behaviour.
        std::nth_element(v.begin(), v.begin() + k, v.end(),
            [](float a, float b) { return std::isnan(b) ? !std::isnan(a) : (!std::isnan(a) && a < b); });
        return v[std::size_t(k)];
    };
    // Two NaNs count as equal here, which == would deny; otherwise the sets whose percentile is
    // NaN could not pass.
    const auto same = [](float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; };

    std::mt19937 random(99);
    std::vector<std::vector<float>> sets = {
        { 3.0f },
        { nan },
        { -0.0f, 0.0f },
        std::vector<float>(100, 2.5f),
        std::vector<float>(250, nan),
    };
    for (int size : { 99, 100, 101, 1000, 65536, 65537, 300001 }) {
        std::vector<float> v(std::size_t(size), 0.0f);
        std::normal_distribution<float> normal(-3.0f, 4.0f);
        for (float& x : v)
            x = normal(random);
        sets.push_back(v);
        // Changes every seventh value in turn to -inf, NaN or a rounded number that makes
        // duplicates. Of 1000 values 48 become -inf, more than the 10 that sort before the
        // percentile, so -inf is the expected result.
        for (std::size_t i = 0; i < v.size(); i += 7)
            v[i] = (i % 3 == 0) ? -inf : (i % 3 == 1 ? nan : std::round(v[i]));
        sets.push_back(v);
    }
    // Five numbers among 1000 values: they take the places 0 to 4 and the percentile is at 10, so
    // the expected result is NaN.
    std::vector<float> mostly_nan(1000, nan);
    for (int i = 0; i < 5; ++i)
        mostly_nan[std::size_t(i) * 100] = float(-i);
    sets.push_back(mostly_nan);

    for (const auto& v : sets) {
        const float expected = reference(v);
        const float got = detail::first_percentile(v.data(), std::int64_t(v.size()));
        EXPECT_TRUE(same(got, expected)) << "size " << v.size() << ": " << got << " against " << expected;
    }
    // The limit in numbers: -9 is raised to -6.931472 and -6.5 passes unchanged. NaN also gives
    // the limit, so an unusable percentile does not reach the tag.
    EXPECT_EQ(detail::noise_floor_from_percentile(-9.0f), -6.931472f);
    EXPECT_EQ(detail::noise_floor_from_percentile(-6.5f), -6.5f);
    EXPECT_EQ(detail::noise_floor_from_percentile(nan), -6.931472f);
}

// --- progress, cancellation and the log line -----------------------------------------------------

class _recording_controller : public _task_controller {
public:
    void set_progress(float x) override
    {
        // The lock allows reports from several worker threads. It also covers the throw below, and
        // the guard releases it when the exception leaves the method.
        std::lock_guard<std::mutex> lock(mutex_);
        // Keeps the largest value, because reports of parallel workers may arrive out of order and
        // the last one need not be the highest.
        last = std::max(last, x);
        ++calls;
        if (cancel_after >= 0 && calls > cancel_after)
            throw_cancelled();
    }
    std::mutex mutex_;
    float last = 0.0f;
    int calls = 0;
    // A negative value switches cancelling off. With 10, the first ten reports pass and the
    // eleventh throws.
    int cancel_after = -1;
};

TEST_F(Converter, ProgressCountsConvertedRowsOutOfTheHeight)
{
    const auto source = make_picture(10, 20, srgb());
    auto out = make_bitmap<_bitmap_image_uint8>(10, 20, srgb());
    _recording_controller whole;
    convert(*source, *out, whole, {});
    EXPECT_FLOAT_EQ(whole.last, 1.0f);
    _recording_controller part;
    convert(*source, *out, part, params_of({ { "top", L"5" }, { "bottom", L"10" } }));
    // Five of the 20 rows are converted, and the progress ends at 5 / 20 = 0.25: it is measured
    // against the image height and not against the region.
    EXPECT_FLOAT_EQ(part.last, 0.25f);
}

TEST_F(Converter, CancellationEndsTheConversion)
{
    // The picture needs enough rows for more than ten progress reports; with fewer, the controller
    // would not throw and the conversion would run to its end.
    const auto source = make_picture(64, 400, srgb());
    auto target = image::create_internal_image(*source);
    _recording_controller controller;
    controller.cancel_after = 10;
    EXPECT_THROW(convert(*source, *target, controller, {}), _nvterror_cancelled);
    EXPECT_EQ(target->get_bnoise(), -30.0f); // the noise floor is set only after a whole conversion
}

TEST_F(Converter, DescriptionsOfTheLogLine)
{
    auto bitmap = make_picture(4, 2, srgb());
    EXPECT_EQ(detail::describe_bitmap_source(*bitmap, *bitmap),
        "bitmap(bnoise unknown, sRGB external, non-hdr, highlight 0 EV)");
    auto hdr = make_bitmap<_bitmap_image_float>(4, 2, adobe_rgb());
    hdr->get_bitmap_meta().get_colorspace().set_highlight(1.5f);
    hdr->get_meta().set("NVT::bnoise", image::make_float_tag(-5.25f));
    EXPECT_EQ(detail::describe_bitmap_source(*hdr, *hdr), "bitmap(bnoise -5.25, ICC external, hdr, highlight 1.5 EV)");
    hdr->get_bitmap_meta().get_colorspace().set_state(_colorspace::STATE_LINEARIZED);
    // A text tag under the noise floor's name cannot be read as a number and is described as
    // "unknown", the same as no tag. The state and the highlight still appear in the text.
    hdr->get_meta().set("NVT::bnoise", image::make_string_tag(L"loud"));
    EXPECT_EQ(detail::describe_bitmap_dest(*hdr), "bitmap(bnoise unknown, ICC linearized, highlight 1.5 EV)");
    EXPECT_EQ(
        detail::describe_internal(_internal_image(2, 2, -6.931472f)), "internal(bnoise -6.93147, highlight 0 EV)");
    // Codes without a name of their own, above the known range or negative, also give "unknown".
    EXPECT_EQ(detail::state_name(2), "internal");
    EXPECT_EQ(detail::state_name(3), "unknown");
    EXPECT_EQ(detail::state_name(-1), "unknown");

    nvt_test::temp_dir dir;
    {
        // The variable has to be set before init_logger(), so that the log goes to the temporary
        // file. The inner scope puts the environment back before the file is read.
        nvt_test::scoped_env log_file("NVT_LOG_FILE", (dir / "log.txt").c_str());
        nvt_test::scoped_env no_dumps("NVT_DUMP_DIR", nullptr);
        utils::logger::init_logger();
        auto target = image::create_internal_image(*bitmap);
        convert(*bitmap, *target, dummy_task_controller, {});
        _write_only_image write_only(4, 2);
        EXPECT_THROW(convert(write_only, *target, dummy_task_controller, {}), _nvterror_logic);
        // The logger is removed before the file is read, so that the text is complete.
        utils::logger::remove_logger();
    }
    const std::string log = nvt_test::read_file(dir / "log.txt");
    // The line gives -30 for the target, the value from before the conversion, although a finished
    // conversion sets a measured noise floor. It is searched for as a part of the log, so other
    // text around it does no harm.
    EXPECT_NE(log.find("cmss convert bitmap(bnoise unknown, sRGB external, non-hdr, highlight 0 EV) -> "
                       "internal(bnoise -30, highlight 0 EV)"),
        std::string::npos)
        << log;
    // The refused conversion leaves a line of its own besides the exception. The text is matched
    // literally, spelling included.
    EXPECT_NE(log.find("cmss convert failed - can't find suitable convertion"), std::string::npos) << log;
}

} // namespace
} // namespace qel::cmss
