// Alignment inside the merge at 3000 × 2000, where how far its measurements reach decides, judged
// against the camera that took each frame. The brackets (tests/support/alignment_cases.h, every one
// of them, the same the alignment sweep of bench/ runs) are cut from the project's real HDR
// photographs enlarged 5 times, or from repeated patterns, with frames moved as a camera held by
// hand moves, and written as a camera writes them (8-bit sRGB); each is merged with alignment on,
// and what the merge did with each brighter frame (its log and its result's tags) is compared with
// the truth of the camera model (tests/support/alignment_truth.h): where the frame truly shows each
// pixel, the shift and turn nearest that, and the frame left where it is.
//
// (a) Repeated patterns (identical windows, a fence, tiles; alone and pasted over a photograph;
//     still and turned 0.1 to 0.3 degrees): no frame is laid a pattern period or more off in
//     silence: each is aligned within its nearest shift and turn's residual, or left in place and
//     named.
// (b) The photographs turned up to 1.5 degrees about each axis and zoomed up to 1 %: no frame is
//     left unaligned or in place where its nearest shift and turn lays it nearer its place than
//     leaving it; it is aligned within that shift and turn's residual.
// (c) The figure told, on every frame of (a), (b) and (d): a frame whose details stay visibly apart
//     is named, with the largest distance near the edges and in the middle within a quarter of the
//     truth.
// (d) A middle frame merged inexactly (a firm hand-held move) does not keep the brightest frame
//     from the motion that aligns it when it is merged with the darkest alone.
// (e) Zoom alone (no shift and turn helps): the frame is left in place and named with its figure.
//
// The tolerances are those of alignment_truth.h. Merges of this size take seconds in an optimised
// build and minutes under the sanitizers: this program is built in the release tree only and runs
// there (label release_alignment).

#include "support/alignment_cases.h"
#include "support/alignment_truth.h"
#include "support/bracket_truth.h"
#include "support/core_start.h"
#include "support/log_capture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace nvt_test {

void PrintTo(const bracket_spec& spec, std::ostream* os)
{
    *os << spec.label();
}

} // namespace nvt_test

namespace {

using nvt_test::bracket_report;
using nvt_test::bracket_spec;
using nvt_test::frame_report;

constexpr int k_width = nvt_test::k_reach_width;
constexpr int k_height = nvt_test::k_reach_height;

// Prints the figures of each brighter frame under the test's name, so that two builds can be
// compared row by row.
void print_figures(const bracket_report& r)
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    for (const frame_report& f : r.frames)
        std::printf("[ figures  ] %s.%s frame %d: %s\n", test->test_suite_name(), test->name(), f.file,
            nvt_test::figures_line(f).c_str());
}

// Merges the bracket with alignment on and reports on each brighter frame.
bracket_report merged_report(const bracket_spec& spec)
{
    const auto scene = nvt_test::scene_for(spec.canvas, nvt_test::data_dir() / "hdr", k_width, k_height);
    const std::vector<nvt_test::placement> at = nvt_test::placements(*scene, spec);
    for (const nvt_test::placement& p : at)
        if (!scene->fits(p))
            throw std::runtime_error("a frame of " + spec.label() + " leaves the canvas");
    nvt_test::temp_dir dir;
    const nvt_test::log_capture log;
    const auto merged = scene->merge(dir.path(), at, nvt_test::exposures(spec), true, nvt_test::k_camera_bits);
    bracket_report r = nvt_test::report_of(*merged, log.messages(), at, k_width, k_height);
    print_figures(r);
    return r;
}

// What the merge did with a frame and the truth, for the failure messages.
std::string described(const frame_report& f)
{
    using nvt_test::fixed;
    std::string out = "frame " + std::to_string(f.file) + ": " + nvt_test::state_text(f);
    if (!f.logged.text.empty())
        out += " (" + f.logged.text + ")";
    if (f.told)
        out += "; named: " + f.told->note;
    out += "; over the valid area it lies " + fixed(f.laid.worst) + " px from its place at worst (edges "
        + fixed(f.laid.edges) + ", middle " + fixed(f.laid.middle) + "); the nearest shift and turn leaves "
        + fixed(f.nearest_whole.worst) + " px, in place " + fixed(f.in_place_whole.worst) + " px";
    return out;
}

// Every brighter frame of the bracket passes `fault` (an empty text), or the text says why not.
void expect_every_frame(const bracket_report& r, const std::function<std::string(const frame_report&)>& fault)
{
    for (const frame_report& f : r.frames) {
        const std::string why = fault(f);
        EXPECT_TRUE(why.empty()) << why << "\n" << described(f);
    }
}

// Two verdicts as one: empty when both pass.
std::string both(const std::string& first, const std::string& second)
{
    return first.empty() ? second : second.empty() ? first : first + "; " + second;
}

std::string test_name(const bracket_spec& spec)
{
    return nvt_test::test_name_of(spec.label());
}

std::string name_of_case(const ::testing::TestParamInfo<bracket_spec>& info)
{
    return test_name(info.param);
}

class MergeAlignmentReach : public ::testing::TestWithParam<bracket_spec> {
protected:
    static void SetUpTestSuite() { nvt_test::start_core_for_test(); }
    static void TearDownTestSuite() { qel::stop_core(); }
};

// ---- (a) repeated patterns ----

class RepeatedPattern : public MergeAlignmentReach { };

TEST_P(RepeatedPattern, NoFrameLaidAPeriodOffInSilence)
{
    const int period = GetParam().period;
    expect_every_frame(merged_report(GetParam()),
        [period](const frame_report& f) { return both(nvt_test::pattern_fault(f, period), nvt_test::told_fault(f)); });
}

INSTANTIATE_TEST_SUITE_P(Table, RepeatedPattern, ::testing::ValuesIn(nvt_test::pattern_cases()), name_of_case);

// ---- (b) a camera held by hand, up to 1.5 degrees and 1 % ----

class HandHeld : public MergeAlignmentReach { };

TEST_P(HandHeld, NoFrameLeftWhereAShiftAndTurnBeatsInPlace)
{
    expect_every_frame(merged_report(GetParam()),
        [](const frame_report& f) { return both(nvt_test::hand_held_fault(f), nvt_test::told_fault(f)); });
}

INSTANTIATE_TEST_SUITE_P(Table, HandHeld, ::testing::ValuesIn(nvt_test::hand_held_cases()), name_of_case);

// ---- (d) a reference spoiled by a frame merged inexactly ----

class SpoiledReference : public MergeAlignmentReach { };

TEST_P(SpoiledReference, TheBrightestIsAligned)
{
    const bracket_spec& spec = GetParam();
    // The bracket is what it should be: the middle frame's details stay apart whatever shift and
    // turn lays it, and the brightest frame, merged with the darkest alone, is aligned (and told
    // as it lies).
    const bracket_report alone = merged_report(nvt_test::without_middle(spec));
    ASSERT_EQ(alone.frames.size(), 1u);
    // Aligned, and still as it then is, not named as moving in part.
    const std::string alone_fault
        = both(nvt_test::aligned_fault(alone.frames[0]), nvt_test::told_fault(alone.frames[0]));
    ASSERT_TRUE(alone_fault.empty()) << "merged with the darkest alone: " << alone_fault << "\n"
                                     << described(alone.frames[0]);

    const bracket_report r = merged_report(spec);
    ASSERT_EQ(r.frames.size(), 2u);
    ASSERT_GT(r.frames[0].nearest_whole.worst, 2 * nvt_test::k_visible_apart) << described(r.frames[0]);
    const std::string fault = both(nvt_test::aligned_fault(r.frames[1]), nvt_test::told_fault(r.frames[1]));
    EXPECT_TRUE(fault.empty()) << fault << "\n" << described(r.frames[1]) << "\nthe middle " << described(r.frames[0]);
    // The middle frame: aligned where a shift and turn beats leaving it, and its figure told.
    const std::string middle = both(nvt_test::hand_held_fault(r.frames[0]), nvt_test::told_fault(r.frames[0]));
    EXPECT_TRUE(middle.empty()) << middle << "\nthe middle " << described(r.frames[0]);
}

INSTANTIATE_TEST_SUITE_P(Table, SpoiledReference, ::testing::ValuesIn(nvt_test::spoiled_cases()), name_of_case);

// ---- (e) zoom alone ----

class ZoomAlone : public MergeAlignmentReach { };

TEST_P(ZoomAlone, LeftInPlaceAndNamedWithItsFigure)
{
    expect_every_frame(merged_report(GetParam()), nvt_test::zoom_fault);
}

INSTANTIATE_TEST_SUITE_P(Table, ZoomAlone, ::testing::ValuesIn(nvt_test::zoom_cases()), name_of_case);

} // namespace
