// Alignment of one bracket frame to the merge's reference at 5184 x 3456 (17.9 MP).
//
// Both frames are cut from the real HDR photograph tests/data/hdr/real-studio.exr, enlarged
// (bilinear in the working image) to a canvas a little larger than the frame: the reference
// at a fixed place, the frame moved by the benchmark's argument in x and by two thirds of it
// in y. A move of 30 pixels is within reach of the keypoint candidates (the estimate is kept
// as it is once the check at full size confirms it); 98, 102 and 106 pixels lie where those
// candidates end (±100 pixels) and the coarse search takes over; 346 pixels (10 % of the shorter
// side) needs the coarse search on reduced copies and the refinement at full size. Each run
// checks the recovered shift to half a pixel. The keypoint estimate alone is timed beside it.
//
// The merge of three-frame brackets (-2, 0, +2 EV, 16-bit TIFFs of 2592 x 1728 cut from the
// real HDR photograph tests/data/hdr/real-interior.exr) is timed over a sweep of hand-held
// moves: the brightest frame, or the darkest one (the merge's base), moved by 0 to 400 pixels
// in steps of 20 to the right and half as far down. Each run checks that every frame was
// aligned and that the valid area is the one the move leaves (to a pixel); a tiny run merges
// a few of the moves at 1024 x 640.
//
// The seam: three-frame brackets of 3000 x 2000 (-2, 0, +2 EV, 16-bit TIFFs with their EXIF
// exposure times, tests/support/bracket_truth.h) cut from the real HDR photographs interior,
// courtyard, studio and sunrise of tests/data/hdr enlarged 5 times, the brightest frame moved by
// 90 to 130 pixels to the left in steps of 2 (and by 0.65 times that down), the scenes taken in
// turn as the merge test takes them. The frames are written before the timing, which takes the
// merge alone (loading the files, aligning and blending). Each run checks that no frame was left unaligned and that
// the merged picture matches the truth (the merge of the unmoved bracket, made before the timing)
// to 0.015 stop at the 95th percentile of the log error; a tiny run merges three of the moves at
// 1024 x 640.
//
// Hand-held brackets of the same size and scenes: the middle and the brightest frame as a camera
// held by hand takes them (turned 0.1 to 0.8 degrees about each axis, zoomed 0.2 to 0.6 %,
// tests/support/camera_turn.h), four cases per scene. Each run checks that no frame was left
// unaligned and reports the log error's 95th percentile over the central part against the truth
// and how many frames were named as aligned inexactly; as for the seam, the merge alone is timed.

#include "bench_images.h"
#include "color/colorspace.h"
#include "hdri/alignment.h"
#include "hdri/merge.h"
#include "hdri/merge_options.h"
#include "image/bitmap_image.h"
#include "image/internal_image.h"
#include "io/front_end.h"
#include "runtime/config_params.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/task_controller.h"
#include "startup/core.h"
#include "support/bracket_truth.h"
#include "support/camera_turn.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int k_width = 5184;
constexpr int k_height = 3456;
constexpr int k_margin = 400;

using qel::hdri::_raster;

// The scene's brightness (the plane b holds its natural logarithm) enlarged to the canvas.
class scene {
public:
    scene()
        : width_(k_width + 2 * k_margin)
        , height_(k_height + 2 * k_margin)
        , canvas_(width_, height_)
    {
        qel::start_core();
        const auto image = nvt_bench::load_image(nvt_bench::source_path("tests/data/hdr/real-studio.exr"));
        const qel::_channel<float>& b = image->chnb();
        const int sw = b.width();
        const int sh = b.height();
        const float sx = static_cast<float>(sw - 1) / static_cast<float>(width_ - 1);
        const float sy = static_cast<float>(sh - 1) / static_cast<float>(height_ - 1);
        for (int y = 0; y < height_; ++y) {
            const float fy = static_cast<float>(y) * sy;
            const int y0 = std::min(static_cast<int>(fy), sh - 2);
            const float wy = fy - static_cast<float>(y0);
            float* out = canvas_.row(y);
            for (int x = 0; x < width_; ++x) {
                const float fx = static_cast<float>(x) * sx;
                const int x0 = std::min(static_cast<int>(fx), sw - 2);
                const float wx = fx - static_cast<float>(x0);
                const float top = b.row(y0)[x0] + (b.row(y0)[x0 + 1] - b.row(y0)[x0]) * wx;
                const float bottom = b.row(y0 + 1)[x0] + (b.row(y0 + 1)[x0 + 1] - b.row(y0 + 1)[x0]) * wx;
                out[x] = std::exp(top + (bottom - top) * wy);
            }
        }
    }

    ~scene() { qel::stop_core(); }

    // A grey frame of the canvas from (left, top).
    std::unique_ptr<_raster> frame(int left, int top) const
    {
        auto meta = std::make_unique<qel::image::_bitmap_image_meta>(
            k_width, k_height, qel::color::_colorspace_sRGB::create(false));
        auto r = std::make_unique<_raster>(std::move(meta));
        for (int y = 0; y < k_height; ++y) {
            const float* in = canvas_.row(top + y) + left;
            float* out = r->data() + static_cast<std::ptrdiff_t>(y) * k_width * 3;
            for (int x = 0; x < k_width; ++x)
                out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
        }
        return r;
    }

private:
    int width_;
    int height_;
    qel::_channel<float> canvas_;
};

const scene& shared_scene()
{
    static const scene made;
    return made;
}

void BM_align_frame_5184x3456(benchmark::State& state)
{
    const int dx = static_cast<int>(state.range(0));
    const int dy = 2 * dx / 3;
    const scene& s = shared_scene();
    // The frame point (x, y) shows the reference point (x + dx, y + dy).
    const auto reference = s.frame(k_margin - dx / 2, k_margin - dy / 2);
    const auto frame = s.frame(k_margin - dx / 2 + dx, k_margin - dy / 2 + dy);
    for (auto _ : state) {
        const qel::hdri::_frame_alignment found
            = qel::hdri::align_frame(*reference, *frame, 1.0e6f, qel::dummy_task_controller);
        const auto* motion = dynamic_cast<const qel::hdri::_align_images_plane_motion*>(found.aligner.get());
        if (!motion || std::fabs(motion->shift_x() + static_cast<float>(dx)) > 0.5f
            || std::fabs(motion->shift_y() + static_cast<float>(dy)) > 0.5f) {
            state.SkipWithError("the shift was not recovered");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(k_width) * k_height);
}

BENCHMARK(BM_align_frame_5184x3456)
    ->ArgName("shift")
    ->Arg(30)
    ->Arg(98)
    ->Arg(102)
    ->Arg(106)
    ->Arg(346)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(nvt_bench::tiny() ? 0.01 : 2.0);

// The keypoint estimate alone, without the match check: what align_frame adds to a frame
// within its reach is the difference.
void BM_keypoint_estimate_5184x3456(benchmark::State& state)
{
    const int dx = static_cast<int>(state.range(0));
    const int dy = 2 * dx / 3;
    const scene& s = shared_scene();
    const auto reference = s.frame(k_margin - dx / 2, k_margin - dy / 2);
    const auto frame = s.frame(k_margin - dx / 2 + dx, k_margin - dy / 2 + dy);
    for (auto _ : state) {
        const auto motion = qel::hdri::estimate_plane_motion(*reference, *frame, 1.0e6f, qel::dummy_task_controller);
        benchmark::DoNotOptimize(motion->shift_x());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(k_width) * k_height);
}

BENCHMARK(BM_keypoint_estimate_5184x3456)
    ->ArgName("shift")
    ->Arg(30)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(nvt_bench::tiny() ? 0.01 : 2.0);

// ---- three-frame brackets over a sweep of moves ----

const int k_sweep_width = nvt_bench::pick(2592, 1024);
const int k_sweep_height = nvt_bench::pick(1728, 640);
constexpr int k_largest_move = 400;

// The photograph enlarged so that a frame can move by the largest move (and half of it down)
// within it; the middle exposure puts the scene's median brightness at 0.18.
class sweep_scene {
public:
    sweep_scene()
    {
        qel::start_core();
        const auto photo = nvt_bench::load_image(nvt_bench::source_path("tests/data/hdr/real-interior.exr"));
        scene_ = nvt_bench::enlarged(*photo, k_sweep_width + k_largest_move, k_sweep_height + k_largest_move / 2);
        qel::_channel<float>& b = scene_->chnb();
        std::vector<float> values(b.row(0), b.row(0) + static_cast<std::size_t>(b.width()) * b.height());
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
        lift_ = std::log(0.18f) - values[values.size() / 2];
    }
    ~sweep_scene() { qel::stop_core(); }

    // Writes the frame whose top-left pixel shows the scene at (left, top), `ev` stops from the
    // middle exposure, as a 16-bit TIFF.
    void write_frame(const fs::path& file, int left, int top, float ev) const
    {
        qel::image::_internal_image frame(k_sweep_width, k_sweep_height, scene_->get_bnoise());
        const qel::_channel<float>* from[] = { &scene_->chnb(), &scene_->chne(), &scene_->chnf() };
        qel::_channel<float>* to[] = { &frame.chnb(), &frame.chne(), &frame.chnf() };
        const float gain = lift_ + ev * 0.69314718f; // the plane b holds the natural logarithm
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < k_sweep_height; ++y) {
                const float* in = from[p]->row(top + y) + left;
                float* out = to[p]->row(y);
                for (int x = 0; x < k_sweep_width; ++x)
                    out[x] = in[x] + (p == 0 ? gain : 0.0f);
            }
        qel::_config_params params;
        params.set_wstring("file", file.wstring());
        params.set_wstring("tiff.type", L"16bit");
        qel::io::write_output_file(frame, params, qel::dummy_task_controller);
    }

private:
    std::unique_ptr<qel::image::_internal_image> scene_;
    float lift_ = 0.0f;
};

const sweep_scene& shared_sweep_scene()
{
    static const sweep_scene made;
    return made;
}

int int_tag(const _raster& image, const std::string& name)
{
    return qel::image::read_int_tag(image.get_meta().get(name));
}

// Argument 0: which frame moves (0 the brightest, 1 the darkest); argument 1: the move.
void BM_merge_moved_bracket(benchmark::State& state)
{
    const bool darkest = state.range(0) != 0;
    const int dx = static_cast<int>(state.range(1));
    const int dy = dx / 2;
    const sweep_scene& s = shared_sweep_scene();
    nvt_bench::scratch_folder folder(nullptr, "alignment-bench");
    std::list<std::wstring> files;
    const float evs[] = { -2.0f, 0.0f, 2.0f };
    for (int n = 0; n < 3; ++n) {
        const bool moved = darkest ? n == 0 : n == 2;
        const fs::path file = folder.path() / ("frame" + std::to_string(n) + ".tif");
        s.write_frame(file, moved ? dx : 0, moved ? dy : 0, evs[n]);
        files.push_back(file.wstring());
    }
    // The brightest frame moved shows the base from (dx, dy) on; the base moved, the other two
    // frames end dx and dy before its right and bottom edges.
    const int want[4] = { darkest ? 0 : dx, darkest ? 0 : dy, darkest ? k_sweep_width - dx : k_sweep_width,
        darkest ? k_sweep_height - dy : k_sweep_height };
    for (auto _ : state) {
        const auto merged = qel::hdri::merge(
            files, { evs[0], evs[1], evs[2] }, qel::hdri::_merge_options {}, qel::dummy_task_controller);
        const int got[4] = { int_tag(*merged, qel::hdri::bbox_left_tag_name()),
            int_tag(*merged, qel::hdri::bbox_top_tag_name()), int_tag(*merged, qel::hdri::bbox_right_tag_name()),
            int_tag(*merged, qel::hdri::bbox_bottom_tag_name()) };
        if (int_tag(*merged, qel::hdri::align_failed_tag_name()) != 0) {
            state.SkipWithError("a frame was left unaligned");
            break;
        }
        for (int n = 0; n < 4; ++n) {
            if (std::abs(got[n] - want[n]) > 1) {
                state.SkipWithError("the valid area is not the one the move leaves");
                break;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * 3LL * k_sweep_width * k_sweep_height);
}

void sweep_moves(benchmark::internal::Benchmark* b)
{
    for (int moved = 0; moved < 2; ++moved) {
        if (nvt_bench::tiny()) {
            for (const int shift : { 0, 140, k_largest_move })
                b->Args({ moved, shift });
        } else {
            for (int shift = 0; shift <= k_largest_move; shift += 20)
                b->Args({ moved, shift });
        }
    }
}

BENCHMARK(BM_merge_moved_bracket)
    ->ArgNames({ "darkest", "shift" })
    ->Apply(sweep_moves)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// ---- the seam of the two searches, three-frame brackets judged against the truth ----

const int k_seam_width = nvt_bench::pick(3000, 1024);
const int k_seam_height = nvt_bench::pick(2000, 640);

// The scenes, each made once, with the merge of its unmoved bracket.
struct seam_scene {
    std::unique_ptr<nvt_test::bracket_scene> scene;
    std::unique_ptr<_raster> truth;
};

const seam_scene& shared_seam_scene(const std::string& name)
{
    static std::map<std::string, seam_scene> made;
    seam_scene& s = made[name];
    if (!s.scene) {
        shared_sweep_scene(); // the core is up
        s.scene
            = std::make_unique<nvt_test::bracket_scene>(nvt_bench::source_path("tests/data/hdr/real-" + name + ".exr"),
                nvt_bench::tiny() ? 2.5 : 5.0, k_seam_width, k_seam_height);
        nvt_bench::scratch_folder folder(nullptr, "alignment-bench");
        const nvt_test::placement unmoved = s.scene->centred();
        const nvt_test::placement at[3] = { unmoved, unmoved, unmoved };
        s.truth = s.scene->merge(folder.path(), at, false);
    }
    return s;
}

// Argument: the move m of the brightest frame.
void BM_merge_seam(benchmark::State& state)
{
    static const char* const scenes[] = { "interior", "courtyard", "studio", "sunrise" };
    const int m = static_cast<int>(state.range(0));
    const seam_scene& s = shared_seam_scene(scenes[(m - 90) / 2 % 4]);
    nvt_bench::scratch_folder folder(nullptr, "alignment-bench");
    const nvt_test::placement at[3] = { s.scene->centred(), s.scene->centred(),
        s.scene->centred({ -static_cast<double>(m), std::round(0.65 * m) }) };
    const auto files = s.scene->write_frames(folder.path(), { at[0], at[1], at[2] }, { 0, 1, 2 });
    for (auto _ : state) {
        const auto merged = nvt_test::bracket_scene::merge_files(files, true);
        state.PauseTiming();
        const nvt_test::merge_measure measured = nvt_test::measure(*merged, *s.truth, { at[0], at[1], at[2] });
        state.ResumeTiming();
        if (!nvt_test::unaligned_frames(*merged).empty()) {
            state.SkipWithError("a frame was left unaligned");
            break;
        }
        if (!(measured.p95 <= 0.015)) {
            state.SkipWithError("the merged picture is off the truth");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * 3LL * k_seam_width * k_seam_height);
}

void seam_moves(benchmark::internal::Benchmark* b)
{
    if (nvt_bench::tiny()) {
        for (const int m : { 90, 102, 130 })
            b->Arg(m);
    } else {
        for (int m = 90; m <= 130; m += 2)
            b->Arg(m);
    }
}

BENCHMARK(BM_merge_seam)
    ->ArgName("move")
    ->Apply(seam_moves)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// ---- hand-held brackets: frames that no shift and turn lays onto the base everywhere ----

// The middle and the brightest frame of each case: turns (degrees about the horizontal, the
// vertical and the optical axis) and zoom of the camera, as the merge test and the sweep take them.
const nvt_test::camera_turn k_hand_held[][2] = {
    { { 0.1, -0.2, 0.15, 0.002 }, { -0.2, 0.3, -0.1, 0.003 } },
    { { 0.3, 0.2, -0.4, 0.004 }, { -0.4, -0.5, 0.3, -0.004 } },
    { { -0.5, 0.4, 0.6, 0.005 }, { 0.6, -0.6, -0.8, 0.006 } },
    { { 0.8, -0.8, 0.5, 0.006 }, { -0.7, 0.8, 0.8, -0.006 } },
};

// Arguments: the case (1 to 4) and the scene (0 interior, 1 courtyard, 2 studio, 3 sunrise).
void BM_merge_hand_held(benchmark::State& state)
{
    static const char* const scenes[] = { "interior", "courtyard", "studio", "sunrise" };
    const int n = static_cast<int>(state.range(0)) - 1;
    const seam_scene& s = shared_seam_scene(scenes[state.range(1)]);
    nvt_bench::scratch_folder folder(nullptr, "alignment-bench");
    nvt_test::placement at[3] = { s.scene->centred(), s.scene->centred(), s.scene->centred() };
    for (int k = 1; k < 3; ++k)
        at[k].view = nvt_test::turned_view(k_hand_held[n][k - 1], 2.0 / 3.0 * k_seam_width);
    const auto files = s.scene->write_frames(folder.path(), { at[0], at[1], at[2] }, { 0, 1, 2 });
    for (auto _ : state) {
        const auto merged = nvt_test::bracket_scene::merge_files(files, true);
        state.PauseTiming();
        const nvt_test::merge_measure measured = nvt_test::measure(*merged, *s.truth, { at[0], at[1], at[2] }, 0.5);
        state.ResumeTiming();
        if (!nvt_test::unaligned_frames(*merged).empty()) {
            state.SkipWithError("a frame was left unaligned");
            break;
        }
        state.counters["central_p95"] = measured.p95;
        state.counters["named"] = static_cast<double>(nvt_test::inexact_frames(*merged).size());
    }
    state.SetItemsProcessed(state.iterations() * 3LL * k_seam_width * k_seam_height);
}

void hand_held_cases(benchmark::internal::Benchmark* b)
{
    if (nvt_bench::tiny()) {
        b->Args({ 2, 0 });
        return;
    }
    for (int scene = 0; scene < 4; ++scene)
        for (int n = 1; n <= 4; ++n)
            b->Args({ n, scene });
}

BENCHMARK(BM_merge_hand_held)
    ->ArgNames({ "case", "scene" })
    ->Apply(hand_held_cases)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace
