// The gamut clip: chroma points inside the spectral locus stay, points beyond it move
// radially onto it, on synthetic sweeps round the hue circle and on a real HDR image.
// The locus radius per hue comes from the colour model's radius table.

#include "transform/gamut_clip/gamut_clip.h"

#include "../engine_test_support.h"
#include "color/locus.h"
#include "image/internal_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace qel::transformation {
namespace {

using engine_test::bit_identical;
using engine_test::make_image;
using engine_test::pixel_at;
using engine_test::qoz_pixel;
using engine_test::recording_controller;

// Checks the clip on two levels: the converter on bare chroma points, where points inside must
// come back unchanged, and gamut_clip on whole images, where wider tolerances leave room for
// interpolation. Expected radii are read from the shared table in utils::locus at the hue of the
// point. gamut_clip works in place, so results are compared with the input list or with a clone
// taken before the call. A recording controller shows the progress reports and the cancellation.
class GamutClip : public engine_test::EngineTest { };

TEST_F(GamutClip, ConverterClipsOnlyBeyondTheLocus)
{
    const utils::locus::_radius_table& locus = *utils::locus::table();
    const _converter_gamut_clip clip;
    std::vector<grid::_point_2d> in;
    std::vector<float> scale;
    for (int k = 0; k < 36; ++k) {
        const float h = static_cast<float>(-std::numbers::pi + k * std::numbers::pi / 18);
        for (const float s : { 0.3f, 0.999f, 1.001f, 1.4f, 3.f }) {
            const float r = s * locus.radius(h);
            in.push_back({ r * std::cos(h), r * std::sin(h) });
            scale.push_back(s);
        }
    }
    // The origin has no hue. Its scale of 0 sends it to the exact comparison, where a NaN from
    // dividing by a zero radius would fail.
    in.push_back({ 0.f, 0.f });
    scale.push_back(0.f);
    std::vector<grid::_point_2d> out(in.size());
    clip.convert(in.data(), out.data(), static_cast<int>(in.size()));
    for (std::size_t i = 0; i < in.size(); ++i) {
        // The hue is read back from the stored point. For k = 0 the sweep starts at −π rounded to
        // float, whose sine is slightly positive, so atan2 gives +π and a comparison with the
        // sweep's own angle would fail.
        const float h = std::atan2(in[i].f, in[i].e);
        if (scale[i] < 1.f) {
            EXPECT_EQ(out[i].e, in[i].e);
            EXPECT_EQ(out[i].f, in[i].f);
            continue;
        }
        EXPECT_NEAR(std::hypot(out[i].e, out[i].f), locus.radius(h), 1e-6f) << h;
        EXPECT_NEAR(std::atan2(out[i].f, out[i].e), h, 1e-6f);
    }
}

TEST_F(GamutClip, ImageSweepInsideStaysOutsideLandsOnTheLocus)
{
    const utils::locus::_radius_table& locus = *utils::locus::table();
    const std::vector<float> scales = { 0.f, 0.2f, 0.6f, 0.97f, 1.05f, 1.3f, 2.f };
    std::vector<qoz_pixel> pixels;
    std::vector<float> hues;
    for (int k = 0; k < 48; ++k) {
        // The quarter step keeps the hues between about −178.1° and 174.4°, clear of the jump at
        // ±π, so the result's atan2 can be compared with h directly.
        const float h = static_cast<float>(-std::numbers::pi + (k + 0.25) * std::numbers::pi / 24);
        hues.push_back(h);
        for (const float s : scales) {
            // The cap keeps the points inside the unit chroma square. The check for scales above 1
            // therefore needs a locus radius of at most about 0.96.
            const float r = std::min(s * locus.radius(h), 0.96f);
            pixels.push_back({ 0.1f * static_cast<float>(k % 7), r * std::cos(h), r * std::sin(h) });
        }
    }
    const int width = static_cast<int>(scales.size());
    auto image = make_image(width, 48, pixels);
    recording_controller progress;
    gamut_clip(*image, progress);
    for (int row = 0; row < 48; ++row) {
        const float h = hues[static_cast<std::size_t>(row)];
        for (int col = 0; col < width; ++col) {
            const int i = row * width + col;
            const qoz_pixel was = pixels[static_cast<std::size_t>(i)];
            const qoz_pixel now = pixel_at(*image, i);
            EXPECT_EQ(now.b, was.b);
            if (scales[static_cast<std::size_t>(col)] == 0.f) {
                EXPECT_EQ(now.e, 0.f);
                EXPECT_EQ(now.f, 0.f);
            } else if (scales[static_cast<std::size_t>(col)] < 1.f) {
                // Within the fine grid's interpolation.
                EXPECT_NEAR(now.e, was.e, 2e-6f) << "hue " << h;
                EXPECT_NEAR(now.f, was.f, 2e-6f) << "hue " << h;
            } else {
                // The clip has a kink at the locus, which interpolation between nodes rounds off,
                // hence a tolerance 250 times the one inside.
                EXPECT_NEAR(std::hypot(now.e, now.f), locus.radius(h), 5e-4f) << "hue " << h;
                EXPECT_NEAR(std::atan2(now.f, now.e), h, 5e-4f) << "hue " << h;
            }
        }
    }
    EXPECT_EQ(progress.reports.size(), 48u);
    EXPECT_FLOAT_EQ(progress.highest(), 1.f);
}

TEST_F(GamutClip, RealHdrEndsInsideTheLocusAndItsInnerColoursStay)
{
    auto hdr = engine_test::load_fixture("hdr/real-studio.exr");
    const auto before = hdr->clone();
    gamut_clip(*hdr, qel::dummy_task_controller);
    const utils::locus::_radius_table& locus = *utils::locus::table();
    for (int i = 0; i < hdr->chnb().size(); ++i) {
        const qoz_pixel was = pixel_at(*before, i);
        const qoz_pixel now = pixel_at(*hdr, i);
        const float h = std::atan2(was.f, was.e);
        ASSERT_LE(std::hypot(now.e, now.f), locus.radius(std::atan2(now.f, now.e)) + 5e-4f) << i;
        // Colours between 0.95 and 1 times the radius are left unchecked here, as interpolation
        // near the kink may shift them slightly.
        if (std::hypot(was.e, was.f) < 0.95f * locus.radius(h)) {
            ASSERT_NEAR(now.e, was.e, 2e-6f) << i;
            ASSERT_NEAR(now.f, was.f, 2e-6f) << i;
        }
        ASSERT_EQ(now.b, was.b);
    }
}

TEST_F(GamutClip, CancellationReachesTheCaller)
{
    auto image = make_image(4, 64, { { 0.f, 0.5f, 0.5f }, { 0.f, 0.1f, 0.f } });
    const auto source = image->clone();
    // Cancelling does not roll back: the exception leaves a partly clipped image, so a caller that
    // needs the original must keep a copy.
    recording_controller progress(0.5f);
    EXPECT_THROW(gamut_clip(*image, progress), _nvterror_cancelled);
    EXPECT_FALSE(bit_identical(*image, *source)); // the rows before the stop are clipped
}

} // namespace
} // namespace qel::transformation
