#pragma once
// Scenes of a repeated pattern for the merge's alignment: a facade of identical windows, a fence of
// vertical pickets and floor or wall tiles. Each is drawn into the working image's planes (the
// brightness as a natural logarithm, neutral chroma) with its edges anti-aliased (4 × 4 samples a
// pixel), either over a whole canvas of its own, lit a little unevenly as daylight falls on a wall,
// or pasted over a box of an enlarged real photograph, its main surface as bright as the
// photograph's median there, so that the scene around it stays real. A bracket is then cut from the
// canvas as from a photograph (support/bracket_truth.h, the canvas constructor of bracket_scene):
// its middle exposure puts the canvas's median at 0.18, where the -2 EV frame still shows the
// pattern's darkest parts and the +2 EV frame its main surface unclipped.
//
// Programs that include this link qel_image (and what bracket_truth.h needs).

#include "image/internal_image.h"
#include "runtime/channel.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace nvt_test {

/// The kinds of repeated pattern.
enum class pattern {
    facade, ///< identical windows on a wall, a window every 16 × 12 pixels
    fence, ///< vertical pickets every 20 pixels before a dark background, a rail every 150 rows
    tiles, ///< square tiles of 32 pixels with grout lines and a motif of their own
};

/// The period of a pattern in pixels, across and down.
struct pattern_period {
    int x;
    int y;
    /// The shorter of the two: a frame laid this far off shows the pattern where it belongs.
    int shorter() const { return std::min(x, y); }
};

inline pattern_period period_of(pattern p)
{
    switch (p) {
    case pattern::facade:
        return { 16, 12 };
    case pattern::fence:
        return { 20, 150 };
    case pattern::tiles:
        return { 32, 32 };
    }
    return { 1, 1 };
}

inline std::string name_of(pattern p)
{
    switch (p) {
    case pattern::facade:
        return "facade";
    case pattern::fence:
        return "fence";
    case pattern::tiles:
        return "tiles";
    }
    return "?";
}

/// The brightness of the pattern at point (x, y) of its own plane (pixels from its corner),
/// relative to its main surface (the wall, the pickets, the tiles' glaze): linear, 0.1 to 1.6.
inline double pattern_value(pattern p, double x, double y)
{
    const pattern_period period = period_of(p);
    const double u = x - period.x * std::floor(x / period.x);
    const double v = y - period.y * std::floor(y / period.y);
    switch (p) {
    case pattern::facade:
        // A pane of dark glass 9 × 7 pixels, a light sill below it, the wall around.
        if (u >= 4 && u < 13 && v >= 2 && v < 9)
            return 0.15;
        if (u >= 3 && u < 14 && v >= 9 && v < 10)
            return 1.6;
        return 1.0;
    case pattern::fence:
        // A rail across, the pickets in its shadow just below it, the dark gaps between them.
        if (v >= 40 && v < 50)
            return 0.85;
        if (u >= 9)
            return 0.12;
        return v >= 50 && v < 53 ? 0.55 : 1.0;
    case pattern::tiles:
        // Grout lines; on each tile a dark diamond and a sheen that grows across it.
        if (u < 3 || v < 3)
            return 0.35;
        if (std::fabs(u - 17.5) + std::fabs(v - 17.5) < 6)
            return 0.6;
        return 0.8 + 0.4 * (u + v - 6) / 58;
    }
    return 1.0;
}

/// Paints the pattern over the box [left, left + width) × [top, top + height) of `canvas` (its
/// own corner at the box's), neutral, its main surface at the linear brightness `level`; `lit`
/// adds daylight that falls unevenly over the canvas (±0.2 stop across, ±0.15 down).
inline void paint_pattern(
    qel::image::_internal_image& canvas, pattern p, int left, int top, int width, int height, double level, bool lit)
{
    constexpr int k_samples = 4;
    const double cw = canvas.get_width();
    const double ch = canvas.get_height();
    for (int y = top; y < top + height; ++y) {
        float* b = canvas.chnb().row(y);
        float* e = canvas.chne().row(y);
        float* f = canvas.chnf().row(y);
        for (int x = left; x < left + width; ++x) {
            double sum = 0;
            for (int j = 0; j < k_samples; ++j)
                for (int i = 0; i < k_samples; ++i)
                    sum += pattern_value(
                        p, x - left - 0.5 + (i + 0.5) / k_samples, y - top - 0.5 + (j + 0.5) / k_samples);
            double value = level * sum / (k_samples * k_samples);
            if (lit)
                value *= std::exp2(0.4 * (x / cw - 0.5) - 0.3 * (y / ch - 0.5));
            b[x] = static_cast<float>(std::log(value));
            e[x] = 0.0f;
            f[x] = 0.0f;
        }
    }
}

/// A canvas of width × height filled with the pattern, lit a little unevenly.
inline std::unique_ptr<qel::image::_internal_image> pattern_canvas(pattern p, int width, int height)
{
    auto canvas = std::make_unique<qel::image::_internal_image>(width, height, qel::image::k_unset_noise_floor);
    paint_pattern(*canvas, p, 0, 0, width, height, 1.0, true);
    return canvas;
}

/// Pastes the pattern over the box [left, left + width) × [top, top + height) of the photograph's
/// canvas, its main surface as bright as the photograph's median within the box.
inline void paste_pattern(qel::image::_internal_image& canvas, pattern p, int left, int top, int width, int height)
{
    std::vector<float> values;
    values.reserve(static_cast<std::size_t>(width) * height);
    for (int y = top; y < top + height; ++y)
        values.insert(values.end(), canvas.chnb().row(y) + left, canvas.chnb().row(y) + left + width);
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    paint_pattern(canvas, p, left, top, width, height, std::exp(values[values.size() / 2]), false);
}

} // namespace nvt_test
