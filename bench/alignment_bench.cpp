// Alignment of one bracket frame to the merge's reference at 5184 x 3456 (17.9 MP).
//
// Both frames are cut from the real HDR photograph tests/data/hdr/real-studio.exr, enlarged
// (bilinear in the working image) to a canvas a little larger than the frame: the reference
// at a fixed place, the frame moved by the benchmark's argument in x and by two thirds of it
// in y. A move of 30 pixels is within reach of the keypoint candidates (the estimate is kept
// as it is after the match check); 346 pixels (10 % of the shorter side) needs the coarse
// search on reduced copies and the refinement at full size. Each run checks the recovered
// shift. The keypoint estimate alone is timed beside it.

#include "bench_images.h"
#include "color/colorspace.h"
#include "hdri/alignment.h"
#include "image/bitmap_image.h"
#include "image/internal_image.h"
#include "io/front_end.h"
#include "runtime/task_controller.h"
#include "startup/core.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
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
        if (!motion || std::fabs(motion->shift_x() + static_cast<float>(dx)) > 1.0f
            || std::fabs(motion->shift_y() + static_cast<float>(dy)) > 1.0f) {
            state.SkipWithError("the shift was not recovered");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(k_width) * k_height);
}

BENCHMARK(BM_align_frame_5184x3456)
    ->ArgName("shift")
    ->Arg(30)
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

} // namespace
