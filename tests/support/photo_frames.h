#pragma once
// Frames cut from a photograph of the test data for the alignment tests: an 8-bit sRGB TIFF
// decoded and made linear, then sampled (bilinear) wherever a view of the frame says each of its
// pixels looks.
//
// Programs that include this link qel_io.

#include "support/camera_turn.h"
#include "support/test_support.h"

#include "color/colorspace.h"
#include "image/bitmap_image.h"
#include "io/tiff/tiff_input.h"
#include "runtime/task_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace nvt_test {

using photo_raster = qel::image::_bitmap_image_common<float>;

/// A float RGB raster of width × height in sRGB primaries, zero-filled.
inline std::unique_ptr<photo_raster> make_raster(int w, int h)
{
    auto meta = std::make_unique<qel::image::_bitmap_image_meta>(w, h, qel::color::_colorspace_sRGB::create(false));
    return std::make_unique<photo_raster>(std::move(meta));
}

/// A photograph as linear RGB floats.
struct photo {
    int width = 0;
    int height = 0;
    std::vector<float> rgb;
};

/// The 8-bit sRGB TIFF `name` of the test data, decoded and made linear, times `gain`.
inline photo load_photo(const std::string& name, float gain)
{
    std::ifstream in(data_file(name), std::ios::binary);
    qel::io::tiff32_input::_input_tiff32_factory factory;
    auto file = factory.create(in);
    auto image = file->open_image(qel::dummy_task_controller);
    auto* bitmap = dynamic_cast<qel::image::_bitmap_image_common<unsigned char>*>(image.get());
    EXPECT_NE(bitmap, nullptr) << name << " decodes to 8-bit samples";
    photo p;
    if (!bitmap)
        return p;
    EXPECT_EQ(bitmap->channels(), 3);
    p.width = bitmap->get_width();
    p.height = bitmap->get_height();
    p.rgb.resize(static_cast<std::size_t>(p.width) * p.height * 3);
    for (std::size_t i = 0; i < p.rgb.size(); ++i) {
        const float v = static_cast<float>(bitmap->data()[i]) / 255.0f;
        p.rgb[i] = gain * (v <= 0.04045f ? v / 12.92f : static_cast<float>(std::pow((v + 0.055) / 1.055, 2.4)));
    }
    return p;
}

/// The synthetic bracket's middle frame as a photograph, read once for the whole test program.
inline const photo& small_photo()
{
    static const photo p = load_photo("hdr/synthetic-bracket/small_2.tif", 1.0f);
    return p;
}

/// Bilinear sample of the photograph at (x, y), clamped to its edges.
inline void sample_photo(const photo& p, double x, double y, float* out)
{
    x = std::clamp(x, 0.0, static_cast<double>(p.width - 1));
    y = std::clamp(y, 0.0, static_cast<double>(p.height - 1));
    const int x0 = std::min(static_cast<int>(x), p.width - 2);
    const int y0 = std::min(static_cast<int>(y), p.height - 2);
    const double fx = x - x0;
    const double fy = y - y0;
    for (int c = 0; c < 3; ++c) {
        const auto v = [&](int xx, int yy) { return p.rgb[(static_cast<std::size_t>(yy) * p.width + xx) * 3 + c]; };
        out[c] = static_cast<float>((1 - fy) * ((1 - fx) * v(x0, y0) + fx * v(x0 + 1, y0))
            + fy * ((1 - fx) * v(x0, y0 + 1) + fx * v(x0 + 1, y0 + 1)));
    }
}

/// A w × h frame of the photograph enlarged by `scale`: pixel (x, y) shows the enlarged photograph
/// at view(x, y) + (ox, oy), that is the photograph at that point divided by `scale`.
template <class View>
std::unique_ptr<photo_raster> render_view(
    const photo& p, int w, int h, double scale, double ox, double oy, const View& view)
{
    auto r = make_raster(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto [vx, vy] = view(static_cast<double>(x), static_cast<double>(y));
            sample_photo(
                p, (vx + ox) / scale, (vy + oy) / scale, r->data() + (static_cast<std::ptrdiff_t>(y) * w + x) * 3);
        }
    return r;
}

/// A view that shifts by (tx, ty) and turns by `degrees` as the merge's motion model does: frame
/// pixel (x, y) looks at (x·cos θ + y·sin θ + tx, −x·sin θ + y·cos θ + ty).
inline std::function<std::pair<double, double>(double, double)> shifted_and_turned(
    double tx, double ty, double degrees = 0)
{
    const double t = degrees * std::numbers::pi / 180;
    return [=](double x, double y) {
        return std::pair { x * std::cos(t) + y * std::sin(t) + tx, -x * std::sin(t) + y * std::cos(t) + ty };
    };
}

/// The view of a camera held by hand (support/camera_turn.h) for a w × h frame, about its centre,
/// the lens's focal length two thirds of the width.
inline std::function<std::pair<double, double>(double, double)> held_by_hand(const camera_turn& turn, int w, int h)
{
    const homography view = turned_view(turn, 2.0 / 3.0 * w);
    const double cx = (w - 1) * 0.5;
    const double cy = (h - 1) * 0.5;
    return [=](double x, double y) {
        const auto [vx, vy] = view(x - cx, y - cy);
        return std::pair { vx + cx, vy + cy };
    };
}

/// A facade of identical windows: dark 8 × 6 panes every 16 × 12 pixels, their edges ramped over a
/// pixel, on a light wall (values 0.15 to 0.6).
inline float facade(double x, double y)
{
    const auto pane = [](double v, double period, double size) {
        const double u = v - period * std::floor(v / period);
        return std::clamp(std::min(u - 2.0, 2.0 + size - u) + 0.5, 0.0, 1.0);
    };
    return static_cast<float>(0.6 - 0.45 * pane(x, 16, 8) * pane(y, 12, 6));
}

} // namespace nvt_test
