#pragma once
// Brackets for judging the merge's alignment by the merged picture, shared by the merge tests and
// the alignment sweep of bench/.
//
// A bracket is cut from a real HDR photograph enlarged to a canvas: each frame at a known place
// (whole pixels, or turned by a known angle about its centre), exposed at -2, 0 and +2 EV and
// written as an sRGB-encoded TIFF of 16 bits, or of 8 as a camera writes them (each channel clipped
// at white as a sensor clips), with the EXIF exposure time a camera writes (1/160, 1/40 and 1/10 s
// at f/8, ISO 100). The truth is the merge of the same frames all where the base (the darkest) is,
// without alignment. A merged picture is measured against it over the area that every frame
// covers: the 95th percentile of the log error, and the shift of the merged picture against the
// truth, to a fraction of a pixel, in tiles of the shadows (where the brighter frames give the
// pixels) and of the middle tones (the middle frame mixed with the base).
//
// Programs that include this link qel_hdri and qel_io.

#include "support/bilinear_enlarge.h"
#include "support/camera_turn.h"

#include "hdri/alignment.h"
#include "hdri/merge.h"
#include "hdri/merge_options.h"
#include "image/internal_image.h"
#include "io/front_end.h"
#include "runtime/channel.h"
#include "runtime/charconv.h"
#include "runtime/config_params.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/task_controller.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <memory>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace nvt_test {

/// Where a frame is cut from the canvas: frame pixel p shows the canvas point
/// R(degrees)·(q − c) + c + (left, top), c the frame's centre, R the turn of the merge's motion
/// model (x' = x·cos θ + y·sin θ, y' = −x·sin θ + y·cos θ) and q = V(p − c) + c the pixel that the
/// view V of a camera held by hand (support/camera_turn.h) takes p to; q = p without a view.
struct placement {
    double left = 0;
    double top = 0;
    double degrees = 0;
    std::optional<homography> view = std::nullopt; ///< about the frame's centre
    /// A part of the scene that moves on its own in this frame: at canvas point (px, py) the frame
    /// shows what the still scene shows at the canvas point this returns, or a plain grey patch
    /// (the ground a subject left) where it returns nothing. Without it the scene is still.
    std::function<std::optional<std::pair<double, double>>(double px, double py)> moving = nullptr;
};

/// The canvas point that pixel (x, y) of a width × height frame at `at` shows.
inline std::pair<double, double> canvas_point(const placement& at, int width, int height, double x, double y)
{
    const double t = at.degrees / 180.0 * std::numbers::pi;
    const double cx = (width - 1) * 0.5;
    const double cy = (height - 1) * 0.5;
    if (at.view) {
        const auto [vx, vy] = (*at.view)(x - cx, y - cy);
        x = vx + cx;
        y = vy + cy;
    }
    return { std::cos(t) * (x - cx) + std::sin(t) * (y - cy) + cx + at.left,
        -std::sin(t) * (x - cx) + std::cos(t) * (y - cy) + cy + at.top };
}

/// The pixel of a width × height frame at `at` that shows canvas point (px, py).
inline std::pair<double, double> frame_point(const placement& at, int width, int height, double px, double py)
{
    const double t = at.degrees / 180.0 * std::numbers::pi;
    const double ux = px - at.left - (width - 1) * 0.5;
    const double uy = py - at.top - (height - 1) * 0.5;
    const double fx = std::cos(t) * ux - std::sin(t) * uy;
    const double fy = std::sin(t) * ux + std::cos(t) * uy;
    if (at.view) {
        const auto [vx, vy] = at.view->inverse()(fx, fy);
        return { vx + (width - 1) * 0.5, vy + (height - 1) * 0.5 };
    }
    return { fx + (width - 1) * 0.5, fy + (height - 1) * 0.5 };
}

/// Whether pixel (x, y) of a width × height frame lies outside the circle of a fisheye cut at the frame's top and
/// bottom: its black corners, about a fifth of a 2 : 1 frame.
inline bool outside_fisheye_circle(int width, int height, int x, int y)
{
    const double dx = x - (width - 1) * 0.5;
    const double dy = y - (height - 1) * 0.5;
    const double r = 0.42 * width;
    return dx * dx + dy * dy > r * r;
}

/// A real HDR photograph enlarged (bilinear in the working image's planes) to a canvas from which
/// frames of one size are cut; the middle exposure puts the scene's median brightness at 0.18.
class bracket_scene {
public:
    /// The photograph `exr` (decoded by the core's drivers, which the caller has started)
    /// enlarged by `scale`; frames of width × height.
    bracket_scene(const std::filesystem::path& exr, double scale, int width, int height)
        : bracket_scene(enlarged_photo(exr, scale), width, height)
    {
    }

    /// Frames of width × height cut from `canvas` (planes b, e and f of the working image).
    bracket_scene(std::unique_ptr<qel::image::_internal_image> canvas, int width, int height)
        : width_(width)
        , height_(height)
        , canvas_(std::move(canvas))
    {
        const int cw = canvas_->get_width();
        const int ch = canvas_->get_height();
        // The plane b holds the natural logarithm of the brightness.
        const qel::_channel<float>& b = canvas_->chnb();
        std::vector<float> values(b.row(0), b.row(0) + static_cast<std::size_t>(cw) * ch);
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
        lift_ = std::log(0.18f) - values[values.size() / 2];
    }

    /// The photograph `exr` (decoded by the core's drivers, which the caller has started)
    /// enlarged by `scale` (bilinear in the working image's planes). Throws std::runtime_error
    /// when the file cannot be opened.
    static std::unique_ptr<qel::image::_internal_image> enlarged_photo(const std::filesystem::path& exr, double scale)
    {
        std::ifstream in(exr, std::ios::binary);
        if (!in)
            throw std::runtime_error("can't open " + exr.string());
        const auto photo = qel::io::load_internal_image(qel::dummy_task_controller, {}, in);
        const int cw = static_cast<int>(std::lround(photo->get_width() * scale));
        const int ch = static_cast<int>(std::lround(photo->get_height() * scale));
        auto canvas = std::make_unique<qel::image::_internal_image>(cw, ch, photo->get_bnoise());
        enlarge_bilinear(photo->chnb(), canvas->chnb());
        enlarge_bilinear(photo->chne(), canvas->chne());
        enlarge_bilinear(photo->chnf(), canvas->chnf());
        return canvas;
    }

    /// Lifts the canvas's darkest tones to a few steps of 16 bits in the brightest frame, neutral grey: no
    /// pixel is 0 in every frame, so the merged bracket holds no black pixel of its own.
    void lift_shadows()
    {
        const float lowest = std::log(8.0f / 65535.0f) - (lift_ + 2.0f * std::numbers::ln2_v<float>);
        float* b = canvas_->chnb().row(0);
        float* e = canvas_->chne().row(0);
        float* f = canvas_->chnf().row(0);
        const std::size_t n = static_cast<std::size_t>(canvas_width()) * canvas_height();
        for (std::size_t i = 0; i < n; ++i) {
            if (b[i] < lowest) {
                b[i] = lowest;
                e[i] = 0.0f;
                f[i] = 0.0f;
            }
        }
    }

    /// Darkens the upper part of the canvas (a night's sky) by `stops`, fully above 35 % of its height
    /// and less and less down to 45 %, neutral as it was.
    void darken_sky(float stops)
    {
        const int w = canvas_width();
        const int h = canvas_height();
        for (int y = 0; y < h; ++y) {
            const float t = std::clamp((0.45f * h - y) / (0.1f * h), 0.0f, 1.0f);
            float* b = canvas_->chnb().row(y);
            for (int x = 0; x < w; ++x)
                b[x] -= stops * std::numbers::ln2_v<float> * t;
        }
    }

    int canvas_width() const { return canvas_->get_width(); }
    int canvas_height() const { return canvas_->get_height(); }
    int width() const { return width_; }
    int height() const { return height_; }

    /// The place of a frame in the middle of the canvas, moved by `move` (whose turn it keeps).
    placement centred(const placement& move = {}) const
    {
        return { std::floor((canvas_width() - width_) / 2.0) + move.left,
            std::floor((canvas_height() - height_) / 2.0) + move.top, move.degrees };
    }

    /// Whether a frame at `at` lies wholly on the canvas.
    bool fits(const placement& at) const
    {
        for (const int y : { 0, height_ - 1 })
            for (const int x : { 0, width_ - 1 }) {
                const auto [px, py] = canvas_point(at, width_, height_, x, y);
                if (px < 0 || py < 0 || px > canvas_width() - 1 || py > canvas_height() - 1)
                    return false;
            }
        return true;
    }

    /// Writes frame `exposure` (0 the darkest, -2 EV; 1 the middle; 2 the brightest, +2 EV; 3 and 4,
    /// +4 and +6 EV, for a frame mostly clipped) at `at` as a TIFF of `bits` (16, or 8 as most
    /// cameras write them; sRGB-encoded either way) with the EXIF exposure time of that exposure; the
    /// pixels (x, y) for which `dead` holds are written black (0), as a dead photosite or a black
    /// border gives them. A file named "*.jpg" is written as a camera writes a JPEG instead: 8 bits,
    /// sRGB-encoded, compressed at `quality`. `shade`, when given, is the natural logarithm of the
    /// light the lens lets through at pixel (x, y) (0 all of it; a vignette darkens the corners).
    /// Throws std::runtime_error when the frame leaves the canvas.
    void write_frame(const std::filesystem::path& file, const placement& at, int exposure,
        const std::function<bool(int x, int y)>& dead = {}, int bits = 16, int quality = 90,
        const std::function<float(int x, int y)>& shade = {}) const
    {
        if (!fits(at))
            throw std::runtime_error("a frame leaves the canvas");
        qel::image::_internal_image frame(width_, height_, std::log(std::exp2(-10.0f)));
        const qel::_channel<float>* from[] = { &canvas_->chnb(), &canvas_->chne(), &canvas_->chnf() };
        qel::_channel<float>* to[] = { &frame.chnb(), &frame.chne(), &frame.chnf() };
        const float gain = lift_ + static_cast<float>(2 * (exposure - 1)) * std::numbers::ln2_v<float>;
        const int cw = canvas_width();
        const int ch = canvas_height();
        const bool whole = !at.view && !at.moving && at.degrees == 0 && at.left == std::floor(at.left)
            && at.top == std::floor(at.top);
        // The plain patch a moving subject leaves: mid grey in the middle exposure.
        const float plain = std::log(0.18f);
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                if (whole) {
                    const int sx = x + static_cast<int>(at.left);
                    const int sy = y + static_cast<int>(at.top);
                    for (int p = 0; p < 3; ++p)
                        to[p]->row(y)[x] = from[p]->row(sy)[sx] + (p == 0 ? gain : 0.0f);
                    continue;
                }
                auto [sx, sy] = canvas_point(at, width_, height_, x, y);
                if (at.moving) {
                    const auto shown = at.moving(sx, sy);
                    if (!shown) {
                        to[0]->row(y)[x] = plain + gain - lift_;
                        to[1]->row(y)[x] = 0.0f;
                        to[2]->row(y)[x] = 0.0f;
                        continue;
                    }
                    sx = std::clamp(shown->first, 0.0, cw - 1.0);
                    sy = std::clamp(shown->second, 0.0, ch - 1.0);
                }
                const int j = std::min(static_cast<int>(sx), cw - 2);
                const int k = std::min(static_cast<int>(sy), ch - 2);
                const float u = static_cast<float>(sx - j);
                const float v = static_cast<float>(sy - k);
                for (int p = 0; p < 3; ++p) {
                    const float* r0 = from[p]->row(k) + j;
                    const float* r1 = from[p]->row(k + 1) + j;
                    const float top = r0[0] + (r0[1] - r0[0]) * u;
                    const float bottom = r1[0] + (r1[1] - r1[0]) * u;
                    to[p]->row(y)[x] = top + (bottom - top) * v + (p == 0 ? gain : 0.0f);
                }
            }
        }
        if (shade) {
            for (int y = 0; y < height_; ++y)
                for (int x = 0; x < width_; ++x)
                    to[0]->row(y)[x] += shade(x, y);
        }
        if (dead) {
            // Far below the least step of 16 bits in every frame: the file holds 0 there.
            for (int y = 0; y < height_; ++y)
                for (int x = 0; x < width_; ++x)
                    if (dead(x, y)) {
                        to[0]->row(y)[x] = -40.0f;
                        to[1]->row(y)[x] = 0.0f;
                        to[2]->row(y)[x] = 0.0f;
                    }
        }
        // 1/160, 1/40, 1/10, 2/5 and 8/5 s: 2 EV apart.
        static const qel::image::_meta_rational k_time[] = { { 1, 160 }, { 1, 40 }, { 1, 10 }, { 2, 5 }, { 8, 5 } };
        if (exposure < 0 || exposure > 4)
            throw std::runtime_error("no exposure " + std::to_string(exposure));
        auto& exif = frame.get_meta().external_blocks()["EXIF"];
        exif.set("ColorSpace", qel::image::make_string_tag(L"sRGB"));
        exif.set("ExposureTime", qel::image::make_rational_tag(k_time[exposure]));
        exif.set("FNumber", qel::image::make_rational_tag({ 8, 1 }));
        exif.set("ISOSpeedRatings", qel::image::make_int_tag(100));
        qel::_config_params params;
        params.set_wstring("file", file.wstring());
        if (file.extension() == ".jpg")
            params.set_int("jpeg.quality", quality);
        else
            params.set_wstring("tiff.type", bits == 8 ? L"8bit" : L"16bit");
        qel::io::write_output_file(frame, params, qel::dummy_task_controller);
    }

    /// Writes the three frames at `at` (darkest first) into `folder` and merges them through the
    /// core, with alignment on or off, the exposures read from the files.
    std::unique_ptr<qel::hdri::_raster> merge(
        const std::filesystem::path& folder, const placement (&at)[3], bool align) const
    {
        return merge(folder, { at[0], at[1], at[2] }, { 0, 1, 2 }, align);
    }

    /// Writes frame k at `at[k]` with exposure `exposures[k]` (as write_frame takes it; the
    /// darkest first) into `folder` as TIFFs of `bits` and merges them through the core, with
    /// alignment on or off, the exposures read from the files. Position k in the merge's file list
    /// is frame k.
    std::unique_ptr<qel::hdri::_raster> merge(const std::filesystem::path& folder, const std::vector<placement>& at,
        const std::vector<int>& exposures, bool align, int bits = 16) const
    {
        return merge_files(write_frames(folder, at, exposures, bits), align);
    }

    /// Writes frame k at `at[k]` with exposure `exposures[k]` into `folder` as
    /// "frame<exposure>.tif", a TIFF of `bits`: the files, in that order.
    std::list<std::wstring> write_frames(const std::filesystem::path& folder, const std::vector<placement>& at,
        const std::vector<int>& exposures, int bits = 16) const
    {
        std::list<std::wstring> files;
        for (std::size_t k = 0; k < at.size() && k < exposures.size(); ++k) {
            const std::filesystem::path file = folder / ("frame" + std::to_string(exposures[k]) + ".tif");
            write_frame(file, at[k], exposures[k], {}, bits);
            files.push_back(file.wstring());
        }
        return files;
    }

    /// Merges `files` through the core, with alignment on or off, the exposures read from the files.
    static std::unique_ptr<qel::hdri::_raster> merge_files(const std::list<std::wstring>& files, bool align)
    {
        qel::hdri::_merge_options options;
        if (!align)
            options.disable_align();
        return qel::hdri::merge(files, {}, options, qel::dummy_task_controller);
    }

private:
    int width_;
    int height_;
    std::unique_ptr<qel::image::_internal_image> canvas_;
    float lift_ = 0.0f;
};

/// The frames (positions in the input list) that a merge result names as left unaligned, with
/// their reasons.
inline std::vector<std::pair<int, std::string>> unaligned_frames(const qel::hdri::_raster& merged)
{
    const auto& meta = merged.get_meta();
    std::vector<std::pair<int, std::string>> named;
    const int count = qel::image::read_int_tag(meta.get(qel::hdri::align_failed_tag_name()));
    for (int n = 0; n < count; ++n)
        named.emplace_back(qel::image::read_int_tag(meta.get(qel::hdri::align_failed_file_tag_name(n))),
            qel::image::read_string_tag(meta.get(qel::hdri::align_failed_reason_tag_name(n))));
    return named;
}

/// A frame that a merge result names as aligned as closely as a shift and turn allow, or as left
/// where it is, with its details still visibly apart.
struct inexact_frame {
    int file = -1; ///< position in the input list
    float pixels = 0; ///< how far apart its details stay
    std::string note; ///< the result's words for it
    /// How far apart its details stay at most near the edges (outside the middle half of the
    /// width and of the height) and in the middle half, as the result's tags tell them, or else
    /// as its words do (a figure the words leave out: none).
    std::optional<float> edges;
    std::optional<float> middle;
    bool figures_from_note = false; ///< the result has no tags for them; read from the words
    bool in_place = false; ///< the frame was left where it is
    /// The share of the frame, in whole percent, that the words tell a part moving on its own
    /// covers ("a part covering N % of the frame moves on its own"); none when they tell no such part.
    std::optional<int> moving_percent;
};

namespace bracket_detail {

// The figures of words such as "details stay up to 3 px apart near the edges and up to 1.5 px in
// the middle": the numbers after "up to", in order.
inline std::vector<float> figures_in(const std::string& note)
{
    std::vector<float> out;
    for (std::size_t at = note.find("up to "); at != std::string::npos; at = note.find("up to ", at + 1))
        out.push_back(std::strtof(note.c_str() + at + 6, nullptr));
    return out;
}

inline std::string text_tag(const qel::image::_generic_image_meta& meta, const std::string& name)
{
    return qel::utils::wide_to_utf8(qel::image::read_wstring_tag(meta.get(name)));
}

inline std::optional<float> float_tag(const qel::image::_generic_image_meta& meta, const std::string& name)
{
    if (!meta.contains(name))
        return std::nullopt;
    return qel::image::read_float_tag(meta.get(name));
}

} // namespace bracket_detail

/// The frames that a merge result names as aligned inexactly or left in place with their details
/// apart, with the figures it tells.
inline std::vector<inexact_frame> inexact_frames(const qel::hdri::_raster& merged)
{
    namespace d = bracket_detail;
    const auto& meta = merged.get_meta();
    std::vector<inexact_frame> named;
    if (!meta.contains(qel::hdri::align_inexact_tag_name()))
        return named;
    const int count = qel::image::read_int_tag(meta.get(qel::hdri::align_inexact_tag_name()));
    for (int n = 0; n < count; ++n) {
        inexact_frame f;
        f.file = qel::image::read_int_tag(meta.get(qel::hdri::align_inexact_file_tag_name(n)));
        f.pixels = qel::image::read_float_tag(meta.get(qel::hdri::align_inexact_pixels_tag_name(n)));
        f.note = d::text_tag(meta, qel::hdri::align_inexact_note_tag_name(n));
        const std::string tag = "NVT::HDRi::ALIGN_INEXACT_";
        const std::string number = std::to_string(n);
        f.edges = d::float_tag(meta, tag + "EDGES" + number);
        f.middle = d::float_tag(meta, tag + "MIDDLE" + number);
        f.in_place = meta.contains(tag + "IN_PLACE" + number)
            && qel::image::read_int_tag(meta.get(tag + "IN_PLACE" + number)) == 1;
        if (!f.edges && !f.middle) {
            // Words of the form "up to E px apart near the edges[ and up to M px in the middle]".
            const std::vector<float> figures = d::figures_in(f.note);
            if (!figures.empty())
                f.edges = figures[0];
            if (figures.size() > 1)
                f.middle = figures[1];
            f.figures_from_note = true;
        }
        const std::string covering = "a part covering ";
        if (const std::size_t at = f.note.find(covering); at != std::string::npos)
            f.moving_percent = static_cast<int>(std::strtol(f.note.c_str() + at + covering.size(), nullptr, 10));
        named.push_back(std::move(f));
    }
    return named;
}

/// The shift of the merged picture against the truth in the tiles of one brightness band: the
/// merged picture shows at p what the truth shows at p + shift.
struct band_shift {
    int tiles = 0; ///< tiles with the detail to tell
    double median = 0; ///< median length of the shift, pixels
    double high = 0; ///< 90th percentile of the length, pixels
};

/// What a merged picture shows against the truth.
struct merge_measure {
    double p95 = 0; ///< 95th percentile of |log2(merged / truth)| of the luminance, stops
    long long pixels = 0; ///< pixels of the area every frame covers
    /// Tiles below 2^-5.5 in the base's scale, where the two brighter frames give the pixels (the
    /// brightest most of them).
    band_shift shadows;
    /// Tiles from 2^-5 to 2^-3, where the middle frame is mixed with the base.
    band_shift middle_tones;
    /// Every tile with the detail to tell, whichever frames give its pixels.
    band_shift all;
};

namespace bracket_detail {

inline float luminance(const float* rgb)
{
    return std::max(0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2], 1.0e-7f);
}

// Bilinear sample of `plane` (stride w) at (x, y).
inline double sample(const std::vector<float>& plane, int w, double x, double y)
{
    const int i = static_cast<int>(std::floor(x));
    const int j = static_cast<int>(std::floor(y));
    const double u = x - i;
    const double v = y - j;
    const float* p = plane.data() + static_cast<std::size_t>(j) * w + i;
    return (1 - v) * ((1 - u) * p[0] + u * p[1]) + v * ((1 - u) * p[w] + u * p[w + 1]);
}

// Mean-free sum of squared differences of the size × size block of `a` at (x, y) and of `b` at
// (x + dx, y + dy), both of stride w.
inline double block_ssd(
    const std::vector<float>& a, const std::vector<float>& b, int w, int x, int y, int size, int dx, int dy)
{
    double ma = 0;
    double mb = 0;
    for (int j = 0; j < size; ++j)
        for (int i = 0; i < size; ++i) {
            ma += a[static_cast<std::size_t>(y + j) * w + x + i];
            mb += b[static_cast<std::size_t>(y + j + dy) * w + x + i + dx];
        }
    ma /= size * size;
    mb /= size * size;
    double sum = 0;
    for (int j = 0; j < size; ++j)
        for (int i = 0; i < size; ++i) {
            const double d = (a[static_cast<std::size_t>(y + j) * w + x + i] - ma)
                - (b[static_cast<std::size_t>(y + j + dy) * w + x + i + dx] - mb);
            sum += d * d;
        }
    return sum;
}

// Refines the shift (sx, sy) of the size × size block of `a` at (x, y) against `b` to a fraction
// of a pixel by Gauss-Newton steps on the mean-free difference; false when the block has too
// little detail in either direction to tell, or the shift leaves ±reach.
inline bool refine_shift(const std::vector<float>& a, const std::vector<float>& b, int w, int x, int y, int size,
    double reach, double& sx, double& sy)
{
    std::vector<double> bs(static_cast<std::size_t>(size) * size);
    for (int round = 0; round < 4; ++round) {
        if (std::fabs(sx) > reach || std::fabs(sy) > reach)
            return false;
        double ma = 0;
        double mb = 0;
        for (int j = 0; j < size; ++j)
            for (int i = 0; i < size; ++i) {
                ma += a[static_cast<std::size_t>(y + j) * w + x + i];
                bs[static_cast<std::size_t>(j) * size + i] = sample(b, w, x + i + sx, y + j + sy);
                mb += bs[static_cast<std::size_t>(j) * size + i];
            }
        ma /= size * size;
        mb /= size * size;
        double gxx = 0, gxy = 0, gyy = 0, rx = 0, ry = 0;
        for (int j = 0; j < size; ++j)
            for (int i = 0; i < size; ++i) {
                const double gx
                    = 0.5 * (sample(b, w, x + i + sx + 1, y + j + sy) - sample(b, w, x + i + sx - 1, y + j + sy));
                const double gy
                    = 0.5 * (sample(b, w, x + i + sx, y + j + sy + 1) - sample(b, w, x + i + sx, y + j + sy - 1));
                const double r = (a[static_cast<std::size_t>(y + j) * w + x + i] - ma)
                    - (bs[static_cast<std::size_t>(j) * size + i] - mb);
                gxx += gx * gx;
                gxy += gx * gy;
                gyy += gy * gy;
                rx += gx * r;
                ry += gy * r;
            }
        const double det = gxx * gyy - gxy * gxy;
        const double smaller
            = 0.5 * (gxx + gyy) - std::sqrt(std::max(0.0, 0.25 * (gxx - gyy) * (gxx - gyy) + gxy * gxy));
        if (!(smaller > 2.0e-4 * size * size))
            return false;
        const double dx = (gyy * rx - gxy * ry) / det;
        const double dy = (gxx * ry - gxy * rx) / det;
        sx += std::clamp(dx, -1.0, 1.0);
        sy += std::clamp(dy, -1.0, 1.0);
        if (std::hypot(dx, dy) < 0.01)
            break;
    }
    return true;
}

inline std::vector<float> reduced4(const std::vector<float>& plane, int w, int h)
{
    const int rw = w / 4;
    const int rh = h / 4;
    std::vector<float> out(static_cast<std::size_t>(rw) * rh);
    for (int y = 0; y < rh; ++y)
        for (int x = 0; x < rw; ++x) {
            float s = 0;
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i)
                    s += plane[static_cast<std::size_t>(4 * y + j) * w + 4 * x + i];
            out[static_cast<std::size_t>(y) * rw + x] = s / 16;
        }
    return out;
}

inline band_shift summarise(std::vector<double> lengths)
{
    band_shift out;
    out.tiles = static_cast<int>(lengths.size());
    if (lengths.empty())
        return out;
    std::sort(lengths.begin(), lengths.end());
    out.median = lengths[lengths.size() / 2];
    out.high = lengths[std::min(lengths.size() - 1, static_cast<std::size_t>(0.9 * lengths.size()))];
    return out;
}

} // namespace bracket_detail

/// Whether base pixel (x, y) shows a canvas point that every frame of `frames` (the base first)
/// shows, at least `margin` pixels inside it.
inline bool covered(const std::vector<placement>& frames, int width, int height, double x, double y, double margin)
{
    const auto [px, py] = canvas_point(frames[0], width, height, x, y);
    for (const placement& f : frames) {
        const auto [fx, fy] = frame_point(f, width, height, px, py);
        if (fx < margin || fy < margin || fx > width - 1 - margin || fy > height - 1 - margin)
            return false;
    }
    return true;
}

/// Measures `merged` against `truth` (both in the base's geometry) over the area that every frame
/// of `frames` (the base first) covers, within the middle `central` of the width and of the height
/// (1: all of it; 0.5: the central part a quarter of the picture large).
inline merge_measure measure(const qel::hdri::_raster& merged, const qel::hdri::_raster& truth,
    const std::vector<placement>& frames, double central = 1.0)
{
    namespace d = bracket_detail;
    const int w = truth.get_width();
    const int h = truth.get_height();
    std::vector<float> lm(static_cast<std::size_t>(w) * h);
    std::vector<float> lt(lm.size());
    std::vector<float> level(lm.size());
    std::vector<char> inside(lm.size());
    std::vector<float> errors;
    errors.reserve(lm.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t n = static_cast<std::size_t>(y) * w + x;
            const float* m = merged.data() + n * merged.channels();
            const float* t = truth.data() + n * truth.channels();
            lm[n] = std::log2(d::luminance(m));
            lt[n] = std::log2(d::luminance(t));
            level[n] = std::log2(std::max({ t[0], t[1], t[2], 1.0e-7f }));
            const bool in_part = std::fabs(x - (w - 1) * 0.5) <= central * w * 0.5
                && std::fabs(y - (h - 1) * 0.5) <= central * h * 0.5;
            inside[n] = in_part && covered(frames, w, h, x, y, 2.0) ? 1 : 0;
            if (inside[n])
                errors.push_back(std::fabs(lm[n] - lt[n]));
        }
    merge_measure out;
    out.pixels = static_cast<long long>(errors.size());
    if (!errors.empty()) {
        const auto at = errors.begin() + static_cast<std::ptrdiff_t>(0.95 * static_cast<double>(errors.size() - 1));
        std::nth_element(errors.begin(), at, errors.end());
        out.p95 = *at;
    }

    // Tiles of 64 pixels: searched ±20 pixels on copies reduced by 4, then ±3 around that at full
    // size, then refined to a fraction of a pixel.
    constexpr int k_tile = 64;
    constexpr int k_reach = 24;
    const int rw = w / 4;
    const std::vector<float> rm = d::reduced4(lm, w, h);
    const std::vector<float> rt = d::reduced4(lt, w, h);
    std::vector<double> shadows;
    std::vector<double> middle;
    std::vector<double> all;
    for (int ty = k_reach; ty + k_tile + k_reach <= h; ty += k_tile) {
        for (int tx = k_reach; tx + k_tile + k_reach <= w; tx += k_tile) {
            bool all_in = true;
            for (const int y : { ty - k_reach, ty + k_tile + k_reach - 1 })
                for (const int x : { tx - k_reach, tx + k_tile + k_reach - 1 })
                    all_in = all_in && inside[static_cast<std::size_t>(y) * w + x];
            if (!all_in)
                continue;
            // The band of the tile: nine in ten of its pixels within it.
            int dark = 0;
            int mid = 0;
            for (int y = ty; y < ty + k_tile; ++y)
                for (int x = tx; x < tx + k_tile; ++x) {
                    const float v = level[static_cast<std::size_t>(y) * w + x];
                    dark += v < -5.5f;
                    mid += v > -5.0f && v < -3.0f;
                }
            const bool in_shadows = dark >= 0.9 * k_tile * k_tile;
            const bool in_middle_tones = mid >= 0.9 * k_tile * k_tile;
            int bx = 0;
            int by = 0;
            double best = 1e300;
            for (int dy = -5; dy <= 5; ++dy)
                for (int dx = -5; dx <= 5; ++dx) {
                    const double s = d::block_ssd(rm, rt, rw, tx / 4, ty / 4, k_tile / 4, dx, dy);
                    if (s < best) {
                        best = s;
                        bx = dx;
                        by = dy;
                    }
                }
            int cx = 4 * bx;
            int cy = 4 * by;
            best = 1e300;
            for (int dy = 4 * by - 3; dy <= 4 * by + 3; ++dy)
                for (int dx = 4 * bx - 3; dx <= 4 * bx + 3; ++dx) {
                    const double s = d::block_ssd(lm, lt, w, tx, ty, k_tile, dx, dy);
                    if (s < best) {
                        best = s;
                        cx = dx;
                        cy = dy;
                    }
                }
            double sx = cx;
            double sy = cy;
            if (!d::refine_shift(lm, lt, w, tx, ty, k_tile, k_reach - 2, sx, sy))
                continue;
            all.push_back(std::hypot(sx, sy));
            if (in_shadows)
                shadows.push_back(std::hypot(sx, sy));
            else if (in_middle_tones)
                middle.push_back(std::hypot(sx, sy));
        }
    }
    out.shadows = d::summarise(std::move(shadows));
    out.middle_tones = d::summarise(std::move(middle));
    out.all = d::summarise(std::move(all));
    return out;
}

} // namespace nvt_test
