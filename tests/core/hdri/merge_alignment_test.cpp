// Alignment inside the merge, swept over hand-held moves: three-frame brackets (-2, 0 and
// +2 EV) cut from a real HDR photograph, with the brightest frame or the darkest one (the
// merge's base) moved by 0 to 400 pixels, and a turned frame. All of these moves lie within
// the merge's reach (its coarse search covers 40 % of each side), so every frame must come out
// aligned to within half a pixel of where it belongs; a frame the merge result names as left
// unaligned fails the case with its reason.

#include "hdri/merge.h"

#include "image/internal_image.h"
#include "io/front_end.h"
#include "runtime/channel.h"
#include "runtime/config_params.h"
#include "runtime/meta/meta_adapter.h"

#include "support/core_start.h"
#include "support/log_capture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using _raster = qel::image::_bitmap_image_common<float>;

// The frames' size: above the 636 pixels each way that keypoint alignment needs, small
// enough for a sweep of merges.
constexpr int k_width = 1024;
constexpr int k_height = 640;

// Where a frame is cut from the scene: frame pixel p shows the scene point
// R(degrees)·(p − c) + c + (left, top), c the frame's centre, R the turn of the motion model
// (x' = x·cos θ + y·sin θ, y' = −x·sin θ + y·cos θ).
struct _placement {
    double left = 0;
    double top = 0;
    double degrees = 0;
};

// The photograph (1024 × 512) enlarged twice, so that a frame can move far within it.
class scene {
public:
    scene()
    {
        std::ifstream in(nvt_test::data_file("hdr/real-interior.exr"), std::ios::binary);
        const auto photo = qel::io::load_internal_image(qel::dummy_task_controller, {}, in);
        width_ = 2 * photo->get_width();
        height_ = 2 * photo->get_height();
        const qel::_channel<float>* from[] = { &photo->chnb(), &photo->chne(), &photo->chnf() };
        // The plane b holds the natural logarithm of the brightness: the middle frame puts
        // the scene's median brightness at 0.18.
        std::vector<float> b(from[0]->row(0), from[0]->row(0) + photo->get_width() * photo->get_height());
        std::nth_element(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(b.size() / 2), b.end());
        const float lift = std::log(0.18f) - b[b.size() / 2];
        for (int p = 0; p < 3; ++p) {
            planes_[p].assign(static_cast<std::size_t>(width_) * height_, 0.0f);
            for (int y = 0; y < height_; ++y)
                for (int x = 0; x < width_; ++x)
                    planes_[p][static_cast<std::size_t>(y) * width_ + x]
                        = from[p]->row(y / 2)[x / 2] + (p == 0 ? lift : 0.0f);
        }
    }

    // Writes the frame at `place`, `ev` stops brighter than the middle exposure, as a 16-bit
    // TIFF (which clips it as a camera would).
    void write_frame(const fs::path& file, const _placement& place, float ev) const
    {
        qel::image::_internal_image frame(k_width, k_height, std::log(std::exp2(-10.0f)));
        qel::_channel<float>* to[] = { &frame.chnb(), &frame.chne(), &frame.chnf() };
        const double theta = place.degrees / 180.0 * std::numbers::pi;
        const double c = std::cos(theta);
        const double s = std::sin(theta);
        const double cx = (k_width - 1) * 0.5;
        const double cy = (k_height - 1) * 0.5;
        const float gain = ev * std::numbers::ln2_v<float>;
        for (int y = 0; y < k_height; ++y) {
            for (int x = 0; x < k_width; ++x) {
                const double sx = c * (x - cx) + s * (y - cy) + cx + place.left;
                const double sy = -s * (x - cx) + c * (y - cy) + cy + place.top;
                ASSERT_TRUE(sx >= 0 && sy >= 0 && sx <= width_ - 1 && sy <= height_ - 1) << sx << ", " << sy;
                const int j = std::min(static_cast<int>(sx), width_ - 2);
                const int k = std::min(static_cast<int>(sy), height_ - 2);
                const float u = static_cast<float>(sx - j);
                const float v = static_cast<float>(sy - k);
                for (int p = 0; p < 3; ++p) {
                    const float* r0 = planes_[p].data() + static_cast<std::size_t>(k) * width_ + j;
                    const float* r1 = r0 + width_;
                    const float top = r0[0] + (r0[1] - r0[0]) * u;
                    const float bottom = r1[0] + (r1[1] - r1[0]) * u;
                    to[p]->row(y)[x] = top + (bottom - top) * v + (p == 0 ? gain : 0.0f);
                }
            }
        }
        qel::_config_params params;
        params.set_wstring("file", file.wstring());
        params.set_wstring("tiff.type", L"16bit");
        qel::io::write_output_file(frame, params, qel::dummy_task_controller);
    }

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<float> planes_[3];
};

// The motion an aligned frame was given, as the merge logs it: the reference position
// (i, a) takes its value from the frame at
//     sx = i·cos(angle) + a·sin(angle) + shift_x,  sy = −i·sin(angle) + a·cos(angle) + shift_y.
struct _logged_motion {
    int file = -1;
    double shift_x = 0;
    double shift_y = 0;
    double angle = 0;
};

std::vector<_logged_motion> aligned_frames(const nvt_test::log_capture& log)
{
    std::vector<_logged_motion> found;
    for (const std::string& line : log.messages()) {
        if (line.rfind("Align images: frame ", 0) != 0 || line.find(") aligned: shift ") == std::string::npos)
            continue;
        _logged_motion m;
        std::sscanf(line.c_str(), "Align images: frame %d", &m.file);
        std::sscanf(line.c_str() + line.find(") aligned: shift "), ") aligned: shift %lf, %lf, angle %lf", &m.shift_x,
            &m.shift_y, &m.angle);
        found.push_back(m);
    }
    return found;
}

// How far (in pixels), at worst, the motion puts the frame's image of a reference point from
// where the frame really shows it, over a grid of the reference points that the frame shows.
double worst_error(const _logged_motion& m, const _placement& reference, const _placement& frame)
{
    const double cx = (k_width - 1) * 0.5;
    const double cy = (k_height - 1) * 0.5;
    const double rt = reference.degrees / 180.0 * std::numbers::pi;
    const double ft = frame.degrees / 180.0 * std::numbers::pi;
    double worst = 0;
    int shown = 0;
    for (int gy = 0; gy <= 16; ++gy) {
        for (int gx = 0; gx <= 16; ++gx) {
            const double i = (k_width - 1) * gx / 16.0;
            const double a = (k_height - 1) * gy / 16.0;
            // The scene point the reference shows at (i, a) ...
            const double qx = std::cos(rt) * (i - cx) + std::sin(rt) * (a - cy) + cx + reference.left;
            const double qy = -std::sin(rt) * (i - cx) + std::cos(rt) * (a - cy) + cy + reference.top;
            // ... and where the frame shows it (the frame's placement undone).
            const double ux = qx - frame.left - cx;
            const double uy = qy - frame.top - cy;
            const double px = std::cos(ft) * ux - std::sin(ft) * uy + cx;
            const double py = std::sin(ft) * ux + std::cos(ft) * uy + cy;
            if (px < 0 || py < 0 || px > k_width - 1 || py > k_height - 1)
                continue;
            ++shown;
            const double sx = i * std::cos(m.angle) + a * std::sin(m.angle) + m.shift_x;
            const double sy = -i * std::sin(m.angle) + a * std::cos(m.angle) + m.shift_y;
            worst = std::max(worst, std::hypot(sx - px, sy - py));
        }
    }
    EXPECT_GT(shown, 50) << "the frames overlap by a fifth at least";
    return worst;
}

// One bracket of the sweep: the placement of the -2, 0 and +2 EV frames.
struct _bracket {
    std::string name;
    _placement frames[3];
};

void PrintTo(const _bracket& b, std::ostream* os)
{
    *os << b.name;
}

// Every frame stays within the enlarged scene around this place.
constexpr double k_left = 300;
constexpr double k_top = 120;

// A move of s pixels is s to the right and s/2 down, split between the frame and the one it
// moves against.
std::vector<_bracket> sweep()
{
    std::vector<_bracket> brackets;
    for (int s = 0; s <= 400; s += 20) {
        const _placement before { k_left - s / 2.0, k_top - s / 4.0 };
        const _placement after { k_left + s / 2.0, k_top + s / 4.0 };
        brackets.push_back({ "brightest_moved_" + std::to_string(s), { before, before, after } });
        brackets.push_back({ "darkest_moved_" + std::to_string(s), { after, before, before } });
    }
    brackets.push_back(
        { "brightest_turned", { { k_left, k_top }, { k_left, k_top }, { k_left + 70, k_top - 40, 3 } } });
    return brackets;
}

class MergeAlignmentSweep : public ::testing::TestWithParam<_bracket> {
protected:
    static void SetUpTestSuite()
    {
        nvt_test::start_core_for_test();
        scene_ = new scene;
    }
    static void TearDownTestSuite()
    {
        delete scene_;
        qel::stop_core();
    }
    static scene* scene_;
};

scene* MergeAlignmentSweep::scene_ = nullptr;

TEST_P(MergeAlignmentSweep, EveryFrameIsAlignedToHalfAPixel)
{
    const _bracket& b = GetParam();
    nvt_test::temp_dir dir;
    std::list<std::wstring> files;
    const float evs[] = { -2.0f, 0.0f, 2.0f };
    for (int n = 0; n < 3; ++n) {
        const fs::path file = dir / ("frame" + std::to_string(n) + ".tif");
        scene_->write_frame(file, b.frames[n], evs[n]);
        files.push_back(file.wstring());
    }
    nvt_test::log_capture log;
    const auto merged
        = qel::hdri::merge(files, { evs[0], evs[1], evs[2] }, qel::hdri::_merge_options {}, qel::dummy_task_controller);
    const qel::image::_generic_image_meta& meta = merged->get_meta();

    std::vector<int> named;
    const int unaligned = qel::image::read_int_tag(meta.get(qel::hdri::align_failed_tag_name()));
    for (int n = 0; n < unaligned; ++n) {
        named.push_back(qel::image::read_int_tag(meta.get(qel::hdri::align_failed_file_tag_name(n))));
        ADD_FAILURE() << "frame " << named.back() << " left unaligned: "
                      << qel::image::read_string_tag(meta.get(qel::hdri::align_failed_reason_tag_name(n)));
    }
    const std::vector<_logged_motion> motions = aligned_frames(log);
    EXPECT_EQ(motions.size() + named.size(), 2u);
    for (const _logged_motion& m : motions) {
        ASSERT_TRUE(m.file == 1 || m.file == 2) << m.file;
        EXPECT_LT(worst_error(m, b.frames[0], b.frames[m.file]), 0.5)
            << "frame " << m.file << ": shift " << m.shift_x << ", " << m.shift_y << ", angle " << m.angle;
    }
}

INSTANTIATE_TEST_SUITE_P(HandHeld, MergeAlignmentSweep, ::testing::ValuesIn(sweep()),
    [](const ::testing::TestParamInfo<_bracket>& info) { return info.param.name; });

} // namespace
