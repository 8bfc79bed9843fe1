// What no frame of a bracket saw is merged as black whatever the frames' file kind: frames written as
// cameras write them (JPEG of quality 85 to 95, or 8-bit TIFF, sRGB-encoded) with a black border, a
// fisheye's black corners or a dark vignette. A JPEG leaves such a region a few levels above black
// and spreads a ring of up to some tens of levels into it from the picture beside it; the merge
// must still leave it black, and the picture elsewhere as the same bracket gives it without the
// border. The scene's own dark parts that reach the edge (a dark doorway at the side, a night's
// sky made darker until it lies in the levels of such a ring in the brightest frame) are lit in
// the brightest frame and rise with exposure: they are merged as they are.

#include "hdri/merge.h"
#include "image/internal_image.h"
#include "io/front_end.h"

#include "support/bracket_truth.h"
#include "support/core_start.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <list>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

// The whole photograph, reduced, in frames a few hundred pixels wide.
constexpr int k_width = 600;
constexpr int k_height = 300;
constexpr double k_scale = 0.6;

using Region = std::function<bool(int x, int y)>;
using Shade = std::function<float(int x, int y)>;

// A file kind as a camera writes it.
struct Kind {
    const char* name;
    const char* extension;
    int quality; ///< of a JPEG
};

constexpr Kind k_jpeg85 { "JPEG 85", ".jpg", 85 };
constexpr Kind k_jpeg90 { "JPEG 90", ".jpg", 90 };
constexpr Kind k_jpeg95 { "JPEG 95", ".jpg", 95 };
constexpr Kind k_tiff8 { "TIFF 8", ".tif", 0 };

bool outside_circle(int x, int y)
{
    return nvt_test::outside_fisheye_circle(k_width, k_height, x, y);
}

// A lens hood's vignette: all the light inside 40 % of the width from the middle, none beyond 52 %
// (the far corners), falling as the square between.
float vignette(int x, int y)
{
    const double r = std::hypot(x - (k_width - 1) * 0.5, y - (k_height - 1) * 0.5);
    const double t = std::clamp((0.52 * k_width - r) / (0.12 * k_width), 0.0, 1.0);
    return t <= 0.0 ? -40.0f : static_cast<float>(2.0 * std::log(t));
}

bool vignette_black(int x, int y)
{
    return vignette(x, y) <= -40.0f;
}

class MergeUnseen : public nvt_test::core_suite {
protected:
    // The bracket of `scene` (-2, 0 and +2 EV, unmoved) written as `kind`, black where `black` holds and
    // shaded by `shade`, merged without alignment.
    static std::unique_ptr<qel::hdri::_raster> merged(
        const nvt_test::bracket_scene& scene, const Kind& kind, const Region& black = {}, const Shade& shade = {})
    {
        const nvt_test::temp_dir dir;
        std::list<std::wstring> files;
        for (int n = 0; n < 3; ++n) {
            const std::filesystem::path file = dir / ("frame" + std::to_string(n) + kind.extension);
            scene.write_frame(file, scene.centred(), n, black, 8, kind.quality, shade);
            files.push_back(file.wstring());
        }
        return nvt_test::bracket_scene::merge_files(files, false);
    }

    static nvt_test::bracket_scene scene(const std::string& name, float darker_sky = 0.0f)
    {
        nvt_test::bracket_scene s(nvt_test::data_file("hdr/real-" + name + ".exr"), k_scale, k_width, k_height);
        if (darker_sky > 0.0f)
            s.darken_sky(darker_sky);
        return s;
    }

    static bool black(const float* p) { return p[0] == 0.0f && p[1] == 0.0f && p[2] == 0.0f; }
};

// The pixels within `reach` pixels (either way) of a pixel of `region`.
std::vector<char> near_region(const Region& region, int reach)
{
    std::vector<char> in(static_cast<std::size_t>(k_width) * k_height, 0);
    std::vector<char> rows(in.size(), 0);
    for (int y = 0; y < k_height; ++y)
        for (int x = 0; x < k_width; ++x)
            if (region(x, y))
                for (int u = std::max(0, x - reach); u <= std::min(k_width - 1, x + reach); ++u)
                    rows[static_cast<std::size_t>(y) * k_width + u] = 1;
    for (int y = 0; y < k_height; ++y)
        for (int x = 0; x < k_width; ++x)
            if (rows[static_cast<std::size_t>(y) * k_width + x])
                for (int v = std::max(0, y - reach); v <= std::min(k_height - 1, y + reach); ++v)
                    in[static_cast<std::size_t>(v) * k_width + x] = 1;
    return in;
}

TEST_F(MergeUnseen, WhatNoFrameSawIsBlackAndTheRestAsWithoutIt)
{
    const struct {
        const char* what;
        Region black;
        bool vignetted;
    } regions[] = {
        { "a border of 3 columns", [](int x, int) { return x < 3; }, false },
        { "a border of 12 columns", [](int x, int) { return x < 12; }, false },
        { "a border of 3 rows at the top", [](int, int y) { return y < 3; }, false },
        { "a fisheye's black corners", outside_circle, false },
        { "a dark vignette", vignette_black, true },
    };
    for (const char* name : { "courtyard", "night" }) {
        const nvt_test::bracket_scene s = scene(name);
        for (const Kind& kind : { k_jpeg85, k_jpeg90, k_jpeg95, k_tiff8 }) {
            for (const auto& r : regions) {
                SCOPED_TRACE(std::string(name) + ", " + kind.name + ", " + r.what);
                const Shade shade = r.vignetted ? Shade(vignette) : Shade();
                const auto clean = merged(s, kind);
                const auto got = merged(s, kind, r.black, shade);
                // Away from what the border or the vignette touch (and a JPEG's blocks beside them).
                const Region touched
                    = r.vignetted ? Region([](int x, int y) { return vignette(x, y) < 0.0f; }) : r.black;
                const std::vector<char> near = near_region(touched, 16);
                ASSERT_EQ(k_width, got->get_width());
                long long region = 0;
                long long region_black = 0;
                long long away = 0;
                long long away_black = 0;
                long long near_black = 0;
                double away_error = 0;
                for (int y = 0; y < k_height; ++y)
                    for (int x = 0; x < k_width; ++x) {
                        const std::ptrdiff_t i = (static_cast<std::ptrdiff_t>(y) * k_width + x) * 3;
                        const float* p = got->data() + i;
                        const float* q = clean->data() + i;
                        if (r.black(x, y)) {
                            ++region;
                            region_black += black(p);
                        } else if (near[static_cast<std::size_t>(y) * k_width + x]) {
                            near_black += black(p) && !black(q);
                        } else {
                            ++away;
                            away_black += black(p) && !black(q);
                            const double lp = std::log2(std::max(p[1], 1e-6f));
                            const double lq = std::log2(std::max(q[1], 1e-6f));
                            away_error += std::fabs(lp - lq);
                        }
                    }
                std::printf("%s, %s, %s: black %lld of %lld, near blackened %lld, away blackened %lld, mean error "
                            "%.4f stops\n",
                    name, kind.name, r.what, region_black, region, near_black, away_black, away_error / away);
                EXPECT_GE(region_black, region * 90 / 100);
                EXPECT_EQ(0, away_black);
                EXPECT_LT(away_error / away, 0.01);
            }
        }
    }
}

TEST_F(MergeUnseen, TheScenesOwnDarkPartsAtTheEdgeAreMergedAsTheyAre)
{
    // A dark doorway at the frame's left side, 6 stops below the scene around it: lit in the
    // brightest frame, it is the darkest part of the picture.
    const Shade doorway
        = [](int x, int y) { return x < 40 && y > 100 && y < 260 ? -6.0f * std::numbers::ln2_v<float> : 0.0f; };
    const struct {
        const char* what;
        const char* scene;
        float darker_sky;
        Shade shade;
    } controls[] = {
        { "the courtyard", "courtyard", 0.0f, {} },
        { "the courtyard with a dark doorway at its side", "courtyard", 0.0f, doorway },
        { "the night", "night", 0.0f, {} },
        { "the night with its sky 10 stops darker", "night", 10.0f, {} },
    };
    for (const auto& c : controls) {
        const nvt_test::bracket_scene s = scene(c.scene, c.darker_sky);
        for (const Kind& kind : { k_jpeg85, k_jpeg95, k_tiff8 }) {
            SCOPED_TRACE(std::string(c.what) + ", " + kind.name);
            const nvt_test::temp_dir dir;
            std::list<std::wstring> files;
            for (int n = 0; n < 3; ++n) {
                const std::filesystem::path file = dir / ("frame" + std::to_string(n) + kind.extension);
                s.write_frame(file, s.centred(), n, {}, 8, kind.quality, c.shade);
                files.push_back(file.wstring());
            }
            const auto got = nvt_test::bracket_scene::merge_files(files, false);
            // The brightest frame as the program reads it: its log brightness is at the floor, -20,
            // where it recorded no light.
            std::ifstream in(std::filesystem::path(files.back()), std::ios::binary);
            const auto brightest = qel::io::load_internal_image(qel::dummy_task_controller, {}, in);
            ASSERT_EQ(k_width, brightest->get_width());
            long long blackened = 0;
            for (int y = 0; y < k_height; ++y)
                for (int x = 0; x < k_width; ++x)
                    blackened += black(got->data() + (static_cast<std::ptrdiff_t>(y) * k_width + x) * 3)
                        && brightest->chnb().row(y)[x] > -20.0f;
            std::printf("%s, %s: %lld lit pixels black\n", c.what, kind.name, blackened);
            EXPECT_EQ(0, blackened);
        }
    }
}

} // namespace
