// Pixels that saw no light in any frame of a bracket (a black border, a fisheye's black corners)
// are black in the merged raster, and so at the floor of the working image's log brightness,
// where the tone model and the histogram leave them out; every pixel that saw light is merged as
// in the same bracket without the black. The frames are cut from a real photograph and written
// with 8 bits, sRGB-encoded, as most cameras write them.

#include "hdri/merge.h"

#include "cmss/converter.h"
#include "image/internal_image.h"
#include "runtime/config_params.h"

#include "support/bracket_truth.h"
#include "support/core_start.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <memory>
#include <string>

namespace {

constexpr int k_width = 1024;
constexpr int k_height = 640;

using Black = std::function<bool(int x, int y)>;

class MergeBlack : public nvt_test::core_suite {
protected:
    // The bracket of `scene` (three frames, -2, 0 and +2 EV, unmoved), black where `black` holds, merged.
    static std::unique_ptr<qel::hdri::_raster> merged(
        const nvt_test::bracket_scene& scene, const Black& black, bool align, const std::string& folder)
    {
        const nvt_test::temp_dir dir;
        std::list<std::wstring> files;
        for (int n = 0; n < 3; ++n) {
            const std::filesystem::path file = dir / (folder + std::to_string(n) + ".tif");
            scene.write_frame(file, scene.centred(), n, black, 8);
            files.push_back(file.wstring());
        }
        return nvt_test::bracket_scene::merge_files(files, align);
    }
};

TEST_F(MergeBlack, WhatNoFrameSawStaysBlackAndTheRestAsWithoutIt)
{
    const auto outside_circle = [](int x, int y) { return nvt_test::outside_fisheye_circle(k_width, k_height, x, y); };
    const struct {
        const char* what;
        Black black;
    } cases[] = {
        { "a border of 3 columns", [](int x, int) { return x < 3; } },
        { "a border of 12 columns", [](int x, int) { return x < 12; } },
        { "a fisheye's black corners", outside_circle },
    };
    for (const char* scene_name : { "courtyard", "night" }) {
        const nvt_test::bracket_scene scene(
            nvt_test::data_file(std::string("hdr/real-") + scene_name + ".exr"), 2.1, k_width, k_height);
        for (const bool align : { false, true }) {
            const auto clean = merged(scene, {}, align, "clean");
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(scene_name) + ", " + c.what + (align ? ", Align on" : ", Align off"));
                const auto got = merged(scene, c.black, align, "black");
                ASSERT_EQ(k_width, got->get_width());
                int not_black = 0;
                int changed = 0;
                for (int y = 0; y < k_height; ++y)
                    for (int x = 0; x < k_width; ++x) {
                        const float* p = got->data() + (static_cast<std::ptrdiff_t>(y) * k_width + x) * 3;
                        const float* q = clean->data() + (static_cast<std::ptrdiff_t>(y) * k_width + x) * 3;
                        for (int k = 0; k < 3; ++k) {
                            if (c.black(x, y))
                                not_black += p[k] != 0.0f;
                            else
                                changed += p[k] != q[k];
                        }
                    }
                EXPECT_EQ(0, not_black);
                EXPECT_EQ(0, changed);

                // The working image stores what saw no light at its floor, e^-20.
                auto image = qel::image::create_internal_image(*got);
                qel::cmss::convert(*got, *image, qel::dummy_task_controller, qel::_config_params());
                int above_floor = 0;
                for (int y = 0; y < k_height; ++y)
                    for (int x = 0; x < k_width; ++x)
                        if (c.black(x, y))
                            above_floor += image->chnb().row(y)[x] != -20.0f;
                EXPECT_EQ(0, above_floor);
            }
        }
    }
}

} // namespace
