// Alignment inside the merge, judged by the merged picture. Three-frame brackets (-2, 0 and +2 EV,
// 16-bit TIFFs with their EXIF exposure times) are cut from four real HDR photographs enlarged 2.5
// times, with frames moved by known whole-pixel amounts or turned by a known angle
// (support/bracket_truth.h). Each is merged with alignment on and compared with the truth, the
// merge of the same frames all where the base (the darkest) is, over the area that every frame
// covers: a frame that is merged a few pixels off doubles the edges where it gives the pixels,
// which shows in the log error and in the shift of the picture against the truth.
//
// The table: the brightest frame moved by 90 to 130 pixels to the left in steps of 2 (and by 0.65
// times that down), where the keypoint candidates (±100 pixels) end and the coarse search takes
// over, the steps spread over three of the scenes; the darkest frame moved by (d, -0.6 d) and the
// brightest by (-0.7 d, 0.5 d) for d from 0 to 400; a frame turned by 2 degrees; all three frames
// moved. Every frame must either come out where it belongs or be named in the result as left
// unaligned: at d = 400 the brightest frame lies (680, 440) pixels from the base, beyond the
// coarse search (40 % of each side of these frames), and must be named.
//
// Brackets of one scene with the base at one place share their truth and run as one test.
//
// Hand-held brackets: the middle and the brightest frame as a camera held by hand takes them,
// turned 0.1 to 0.8 degrees about each of its three axes and zoomed by 0.2 to 0.6 %, the lens's
// focal length two thirds of the frame's width (a pinhole, support/camera_turn.h). No shift and
// turn lays such a frame onto the base everywhere: each must be aligned none the less (none left
// unaligned), the middle of the merged picture must line up with the truth, and its log error
// there must be no worse than the frames give when laid by the shift and turn that lies nearest
// their views (over the whole frame, or over its central part); frames whose details stay visibly
// apart under the motion taken are named with how far, near the edges and in the middle, within a
// quarter of the truth (support/alignment_truth.h).

#include "hdri/merge.h"

#include "support/alignment_truth.h"
#include "support/bracket_truth.h"
#include "support/camera_turn.h"
#include "support/core_start.h"
#include "support/log_capture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using nvt_test::placement;

// A merged picture whose frames are all where they belong differs from the truth by rounding (a
// turned frame by its resampling): at most 0.005 stop at the 95th percentile (measured on these
// cases), 0.02 for a turn. A frame half a pixel off raises that to 0.01 to 0.03, and shifts the
// tiles where it gives the pixels by a good part of that.
constexpr double k_largest_p95 = 0.008;
constexpr double k_largest_p95_turned = 0.025;
// The shift of the picture against the truth, tile by tile: the median, and the 90th percentile.
constexpr double k_largest_median_shift = 0.2;
constexpr double k_largest_high_shift = 0.5;

// One bracket: the moves of the middle and the brightest frame from the middle of the canvas.
struct _case {
    std::string name;
    placement middle;
    placement brightest;
    bool brightest_beyond_reach = false; // beyond every search: it must be named
};

// Brackets of one scene whose base (the darkest frame) lies at one place: one truth serves them.
struct _group {
    std::string name;
    std::string scene; // the photograph tests/data/hdr/real-<scene>.exr
    placement base;
    std::vector<_case> cases;
};

void PrintTo(const _group& g, std::ostream* os)
{
    *os << g.name;
}

std::vector<_group> table()
{
    // The courtyard's brightest frame gives too few pixels for its place to show; it takes part
    // in the other cases.
    const char* const seam_scenes[] = { "interior", "studio", "sunrise" };
    std::vector<_group> groups;
    for (const char* scene : seam_scenes)
        groups.push_back({ std::string("seam_") + scene, scene, {}, {} });
    for (int m = 90; m <= 130; m += 2)
        groups[(m - 90) / 2 % 3].cases.push_back(
            { "brightest moved by " + std::to_string(m), {}, { -static_cast<double>(m), std::round(0.65 * m) } });
    groups[0].cases.push_back({ "brightest turned by 2 degrees", {}, { 30, -20, 2.0 } });
    groups[2].cases.push_back({ "brightest turned by 2 degrees", {}, { 30, -20, 2.0 } });

    const std::pair<int, const char*> sweep[]
        = { { 0, "courtyard" }, { 60, "studio" }, { 150, "interior" }, { 400, "sunrise" } };
    for (const auto& [d, scene] : sweep)
        groups.push_back(
            { "sweep_" + std::to_string(d) + "_" + scene, scene, { static_cast<double>(d), std::round(-0.6 * d) },
                { { "darkest and brightest moved", {}, { std::round(-0.7 * d), std::round(0.5 * d) }, d == 400 } } });
    for (const char* scene : { "courtyard", "studio" })
        groups.push_back({ std::string("all_three_moved_") + scene, scene, { 40, -24 },
            { { "all three moved", { -45, 30 }, { -68, 63 } } } });
    return groups;
}

class MergeAlignmentSweep : public ::testing::TestWithParam<_group> {
protected:
    static void SetUpTestSuite() { nvt_test::start_core_for_test(); }
    static void TearDownTestSuite() { qel::stop_core(); }
};

TEST_P(MergeAlignmentSweep, EveryFrameIsWhereItBelongsOrNamed)
{
    const _group& g = GetParam();
    const nvt_test::bracket_scene scene(nvt_test::data_file("hdr/real-" + g.scene + ".exr"), 2.5, 1024, 640);
    const placement base = scene.centred(g.base);
    nvt_test::temp_dir dir;
    const placement unmoved[3] = { base, base, base };
    const auto truth = scene.merge(dir.path(), unmoved, false);
    for (const _case& c : g.cases) {
        SCOPED_TRACE(c.name);
        const placement at[3] = { base, scene.centred(c.middle), scene.centred(c.brightest) };
        const auto merged = scene.merge(dir.path(), at, true);

        std::map<int, std::string> named;
        for (const auto& [file, reason] : nvt_test::unaligned_frames(*merged)) {
            named[file] = reason;
            EXPECT_FALSE(reason.empty());
            EXPECT_TRUE(file == 2 && c.brightest_beyond_reach) << "frame " << file << " left unaligned: " << reason;
        }
        if (c.brightest_beyond_reach) {
            EXPECT_EQ(named.count(2), 1u) << "the frame beyond reach is merged unaligned in silence";
            continue; // its doubled edges are expected, and named
        }

        const nvt_test::merge_measure m = nvt_test::measure(*merged, *truth, { at[0], at[1], at[2] });
        ASSERT_GT(m.pixels, 100000) << "the frames overlap";
        const bool turned = c.middle.degrees != 0 || c.brightest.degrees != 0;
        EXPECT_LE(m.p95, turned ? k_largest_p95_turned : k_largest_p95);
        for (const auto& [band, shift] :
            { std::pair("shadows", m.shadows), std::pair("middle tones", m.middle_tones) }) {
            if (shift.tiles == 0)
                continue;
            EXPECT_LE(shift.median, k_largest_median_shift) << band << ", " << shift.tiles << " tiles";
            EXPECT_LE(shift.high, k_largest_high_shift) << band << ", " << shift.tiles << " tiles";
        }
        EXPECT_GT(m.shadows.tiles + m.middle_tones.tiles, 3) << "the picture shows where its frames lie";
        for (const nvt_test::inexact_frame& f : nvt_test::inexact_frames(*merged))
            ADD_FAILURE() << "frame " << f.file << " named as aligned inexactly: " << f.note;
    }
}

INSTANTIATE_TEST_SUITE_P(HandHeld, MergeAlignmentSweep, ::testing::ValuesIn(table()),
    [](const ::testing::TestParamInfo<_group>& info) { return info.param.name; });

// The central part that the hand-held brackets are judged on: half the width and half the height.
constexpr double k_central = 0.5;
// The shift of the merged picture against the truth there, tile by tile: the median.
constexpr double k_largest_central_shift = 0.5;
// How much more log error (stops, 95th percentile) the central part may show than the frames laid
// by the nearest shift and turn give: they are cut from the photograph where that motion puts them,
// while the merge resamples the frame it aligns and lays it by the motion it finds from the
// pictures, not from the views.
constexpr double k_p95_allowance = 0.025;

struct _hand_held {
    std::string scene;
    nvt_test::camera_turn middle;
    nvt_test::camera_turn brightest;
};

void PrintTo(const _hand_held& h, std::ostream* os)
{
    *os << h.scene;
}

class MergeHandHeld : public ::testing::TestWithParam<_hand_held> {
protected:
    static void SetUpTestSuite() { nvt_test::start_core_for_test(); }
    static void TearDownTestSuite() { qel::stop_core(); }
};

TEST_P(MergeHandHeld, EveryFrameIsAlignedAndTheMiddleLinesUp)
{
    const _hand_held& c = GetParam();
    const nvt_test::bracket_scene scene(nvt_test::data_file("hdr/real-" + c.scene + ".exr"), 2.5, 1024, 640);
    const int w = scene.width();
    const int h = scene.height();
    const placement base = scene.centred();
    nvt_test::temp_dir dir;
    const placement unmoved[3] = { base, base, base };
    const auto truth = scene.merge(dir.path(), unmoved, false);

    const nvt_test::homography views[2]
        = { nvt_test::turned_view(c.middle, 2.0 / 3.0 * w), nvt_test::turned_view(c.brightest, 2.0 / 3.0 * w) };
    placement at[3] = { base, base, base };
    // The frames laid by the shift and turn nearest their views, over the whole frame and over its
    // central part.
    placement nearest[3] = { base, base, base };
    placement nearest_central[3] = { base, base, base };
    for (int n = 1; n < 3; ++n) {
        const nvt_test::homography& view = views[n - 1];
        at[n].view = view;
        nearest[n].view = view.after(nvt_test::nearest_shift_and_turn(view, w, h).inverse());
        nearest_central[n].view = view.after(nvt_test::nearest_shift_and_turn(view, w, h, k_central).inverse());
    }

    const nvt_test::log_capture log;
    const auto merged = scene.merge(dir.path(), at, true);
    for (const auto& [file, reason] : nvt_test::unaligned_frames(*merged))
        ADD_FAILURE() << "frame " << file << " left unaligned: " << reason;
    const nvt_test::merge_measure m = nvt_test::measure(*merged, *truth, { at[0], at[1], at[2] }, k_central);
    ASSERT_GT(m.all.tiles, 3) << "the picture shows where its frames lie";
    EXPECT_LE(m.all.median, k_largest_central_shift) << m.all.tiles << " tiles";

    double best_p95 = 1e9;
    for (const auto* laid : { &nearest, &nearest_central }) {
        const auto merged_laid = scene.merge(dir.path(), *laid, false);
        best_p95 = std::min(
            best_p95, nvt_test::measure(*merged_laid, *truth, { (*laid)[0], (*laid)[1], (*laid)[2] }, k_central).p95);
    }
    EXPECT_LE(m.p95, best_p95 + k_p95_allowance);

    // The frames whose details stay visibly apart under the motion the merge chose are named, with
    // the largest distance near the edges and in the middle within a quarter of the truth.
    const nvt_test::bracket_report report = nvt_test::report_of(*merged, log.messages(), { at[0], at[1], at[2] }, w, h);
    for (const nvt_test::frame_report& f : report.frames) {
        const std::string why = nvt_test::told_fault(f);
        EXPECT_TRUE(why.empty()) << "frame " << f.file << ": " << why << (f.told ? "; told: " + f.told->note : "");
    }
}

// Turns in degrees about the horizontal, the vertical and the optical axis, and the zoom.
INSTANTIATE_TEST_SUITE_P(Camera, MergeHandHeld,
    ::testing::Values(_hand_held { "courtyard", { 0.1, -0.2, 0.15, 0.002 }, { -0.2, 0.3, -0.1, 0.003 } },
        _hand_held { "sunrise", { 0.3, 0.2, -0.4, 0.004 }, { -0.4, -0.5, 0.3, -0.004 } },
        _hand_held { "interior", { -0.5, 0.4, 0.6, 0.005 }, { 0.6, -0.6, -0.8, 0.006 } },
        _hand_held { "studio", { 0.8, -0.8, 0.5, 0.006 }, { -0.7, 0.8, 0.8, -0.006 } }),
    [](const ::testing::TestParamInfo<_hand_held>& info) { return info.param.scene; });

} // namespace
