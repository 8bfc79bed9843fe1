#include "hdri/unseen.h"

#include "runtime/threads.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>

namespace qel::hdri {

namespace {

// Within the brightest frame a JPEG's ring stays below this level (of 255): it is a fraction of the
// step between black and the picture beside it, and never more than a quarter of white.
constexpr float k_ring_reach = 64.0f;
// Black within the quantisation: a JPEG's flat black block comes back a level off (its colour is
// rebuilt from a coarser grid).
constexpr float k_black_levels = 1.5f;
// A pixel that saw light rises by the exposure step; one that grows by less than this share of the
// step, in stops, did not see it.
constexpr double k_rise_share = 0.75;
// The marks of the candidates: black within the quantisation in the brightest frame, or dark there
// without rising with exposure.
constexpr std::uint8_t k_black = 2;
constexpr std::uint8_t k_dark = 1;
// A ring's levels beside a dark part of the picture stay below this (of 255) in the brightest
// frame, and reach at most one block of the compression (8 pixels) into what no frame saw.
constexpr float k_ring_floor = 5.0f;
constexpr int k_ring_depth = 8;
// A frame's level is known to within its step and a level of compression noise either way.
constexpr float k_level_doubt = 1.0f;
// A pocket of dark pixels inside what no frame saw, cut off from the picture by it (and by the
// frame's edge), is part of it, up to this many pixels: a few blocks of a JPEG whose ring happened
// to rise.
constexpr std::int64_t k_pocket_most = 4096;
// The exposure step between two frames is read where both show the scene well: the brighter below
// most of white, the darker clear of its darkest levels.
constexpr float k_step_bright_low = 40.0f;
constexpr float k_step_bright_high = 200.0f;
constexpr float k_step_dark_low = 10.0f;
// At most this many pixels are read for an exposure step, spread over the frame.
constexpr std::int64_t k_step_samples = 200000;
// Fewer than this many pixels shown well by both frames tell no step.
constexpr std::size_t k_step_least = 100;

// The sRGB curve, on 0 … 255.
float encoded(float linear)
{
    const float v = std::clamp(linear, 0.0f, 1.0f);
    const float e = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
    return 255.0f * e;
}

float decoded(float level)
{
    const float e = std::clamp(level, 0.0f, 255.0f) / 255.0f;
    return e <= 0.04045f ? e / 12.92f : std::pow((e + 0.055f) / 1.055f, 2.4f);
}

// The ratio of the brightest frame's light to the darker frame's where both show the scene well (the
// median, so that a few moved or clipped pixels do not count), or nothing when too few pixels tell it.
std::optional<double> exposure_step(const _frame_levels& bright, const _frame_levels& dark)
{
    const std::int64_t n = bright.size();
    const std::int64_t stride = std::max<std::int64_t>(1, n / k_step_samples);
    std::vector<float> ratios;
    const float* b = bright.data();
    const float* d = dark.data();
    for (std::int64_t i = 0; i < n; i += stride) {
        if (b[i] >= k_step_bright_low && b[i] <= k_step_bright_high && d[i] >= k_step_dark_low)
            ratios.push_back(decoded(b[i]) / decoded(d[i]));
    }
    if (ratios.size() < k_step_least)
        return std::nullopt;
    const auto middle = ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2);
    std::nth_element(ratios.begin(), middle, ratios.end());
    if (!(*middle > 1.0f))
        return std::nullopt;
    return *middle;
}

// Marks as unseen the dark pixels (at most `reach` levels in the brightest frame) that `joins`
// finds beside unseen ones, given the rows of the mask about them; round after round, at most
// `rounds` times, until a round finds none.
template <class Joins>
void spread_unseen(_channel<std::uint8_t>& unseen, const _frame_levels& bright, float reach, int rounds, Joins joins)
{
    const int width = unseen.width();
    const int height = unseen.height();
    std::vector<std::int64_t> found;
    for (int round = 0; round < rounds; ++round) {
        found.clear();
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* u = unseen.row(y);
            const std::uint8_t* above = y > 0 ? unseen.row(y - 1) : nullptr;
            const std::uint8_t* below = y + 1 < height ? unseen.row(y + 1) : nullptr;
            const float* b = bright.row(y);
            for (int x = 0; x < width; ++x)
                if (u[x] == 0 && b[x] <= reach && joins(u, above, below, x, width))
                    found.push_back(static_cast<std::int64_t>(y) * width + x);
        }
        if (found.empty())
            break;
        for (const std::int64_t i : found)
            unseen.row(static_cast<int>(i / width))[i % width] = 1;
    }
}

// A dark pixel between two unseen ones, side by side or one above the other, is unseen: a ring
// that rose by chance in a thin border. Twice, so that gaps of two pixels close too.
void fill_gaps(_channel<std::uint8_t>& unseen, const _frame_levels& bright)
{
    spread_unseen(unseen, bright, k_ring_reach, 2,
        [](const std::uint8_t* u, const std::uint8_t* above, const std::uint8_t* below, int x, int width) {
            const bool across = x > 0 && x + 1 < width && u[x - 1] != 0 && u[x + 1] != 0;
            const bool down = above && below && above[x] != 0 && below[x] != 0;
            return across || down;
        });
}

// The pockets of dark pixels that only unseen pixels and the frame's edge surround (a frame dark
// throughout, with nothing unseen about it, is no pocket).
void fill_pockets(_channel<std::uint8_t>& unseen, const _frame_levels& bright)
{
    const int width = unseen.width();
    const int height = unseen.height();
    _channel<std::uint8_t> looked(width, height);
    std::vector<std::int64_t> stack;
    std::vector<std::int64_t> pocket;
    for (int y0 = 0; y0 < height; ++y0)
        for (int x0 = 0; x0 < width; ++x0) {
            if (unseen.row(y0)[x0] != 0 || looked.row(y0)[x0] != 0 || !(bright.row(y0)[x0] <= k_ring_reach))
                continue;
            bool enclosed = true;
            bool beside_unseen = false;
            pocket.clear();
            stack.assign(1, static_cast<std::int64_t>(y0) * width + x0);
            looked.row(y0)[x0] = 1;
            while (!stack.empty()) {
                const std::int64_t i = stack.back();
                stack.pop_back();
                pocket.push_back(i);
                const int x = static_cast<int>(i % width);
                const int y = static_cast<int>(i / width);
                const auto visit = [&](int u, int v) {
                    if (unseen.row(v)[u] != 0) {
                        beside_unseen = true;
                        return;
                    }
                    if (looked.row(v)[u] != 0)
                        return;
                    if (!(bright.row(v)[u] <= k_ring_reach)) {
                        enclosed = false; // it reaches the lit picture
                        return;
                    }
                    looked.row(v)[u] = 1;
                    stack.push_back(static_cast<std::int64_t>(v) * width + u);
                };
                if (x > 0)
                    visit(x - 1, y);
                if (x + 1 < width)
                    visit(x + 1, y);
                if (y > 0)
                    visit(x, y - 1);
                if (y + 1 < height)
                    visit(x, y + 1);
            }
            if (enclosed && beside_unseen && static_cast<std::int64_t>(pocket.size()) <= k_pocket_most)
                for (const std::int64_t i : pocket)
                    unseen.row(static_cast<int>(i / width))[i % width] = 1;
        }
}

// Beside what no frame saw, a JPEG's ring next to a dark part of the picture rises with exposure as
// that part does, since its levels follow the step in encoded levels beside it; it stays a few
// levels above black, far below the picture it borders. Such pixels next to unseen ones are unseen,
// as far as a block of the compression reaches from them.
void grow_into_ring(_channel<std::uint8_t>& unseen, const _frame_levels& bright)
{
    spread_unseen(unseen, bright, k_ring_floor, k_ring_depth,
        [](const std::uint8_t* u, const std::uint8_t* above, const std::uint8_t* below, int x, int width) {
            return (x > 0 && u[x - 1] != 0) || (x + 1 < width && u[x + 1] != 0) || (above && above[x] != 0)
                || (below && below[x] != 0);
        });
}

} // namespace

_frame_levels frame_levels(const float* rgb, int width, int height)
{
    _frame_levels out(width, height);
    threads::parallel_for(0, height, [&](int from, int to) {
        for (int y = from; y < to; ++y) {
            const float* p = rgb + static_cast<std::ptrdiff_t>(y) * width * 3;
            float* o = out.row(y);
            for (int x = 0; x < width; ++x, p += 3)
                o[x] = encoded(std::max(std::max(p[0], p[1]), p[2]));
        }
    });
    return out;
}

_channel<std::uint8_t> unseen_pixels(const std::vector<const _frame_levels*>& frames)
{
    if (frames.empty() || frames.back() == nullptr)
        return _channel<std::uint8_t>(0, 0);
    const _frame_levels& bright = *frames.back();
    const int width = bright.width();
    const int height = bright.height();
    _channel<std::uint8_t> unseen(width, height);
    if (frames.size() < 2)
        return unseen;
    for (const _frame_levels* f : frames)
        if (f == nullptr || f->width() != width || f->height() != height)
            return unseen;

    // The darker frames whose exposure step is known, with the least rise (in the ratio of light) of
    // a pixel that saw light.
    struct _darker {
        const _frame_levels* levels;
        float least_rise;
    };
    std::vector<_darker> darker;
    for (std::size_t k = 0; k + 1 < frames.size(); ++k)
        if (const auto step = exposure_step(bright, *frames[k]))
            darker.push_back({ frames[k], static_cast<float>(std::pow(*step, k_rise_share)) });

    _channel<std::uint8_t> candidate(width, height);
    threads::parallel_for(0, height, [&](int from, int to) {
        for (int y = from; y < to; ++y) {
            const float* b = bright.row(y);
            std::uint8_t* c = candidate.row(y);
            for (int x = 0; x < width; ++x) {
                if (!(b[x] <= k_ring_reach))
                    continue;
                bool dark = b[x] <= k_black_levels;
                // Each value at the end of its doubt that favours a rise.
                const float most = decoded(b[x] + k_level_doubt);
                for (const _darker& d : darker) {
                    if (dark)
                        break;
                    dark = most < d.least_rise * decoded(d.levels->row(y)[x] - k_level_doubt);
                }
                c[x] = b[x] <= k_black_levels ? k_black : dark ? k_dark : 0;
            }
        }
    });

    // The candidates joined to the edge, side by side or one above the other, through a pixel of the
    // edge that is black: a dark part of the scene whose edge a JPEG's ring darkened in the brightest
    // frame reaches the frame's side only through that ring, never through black.
    std::vector<std::int64_t> stack;
    bool any_seen_nothing = false;
    const auto seed = [&](int x, int y) {
        if (candidate.row(y)[x] != 0 && unseen.row(y)[x] == 0) {
            unseen.row(y)[x] = 1;
            any_seen_nothing = true;
            stack.push_back(static_cast<std::int64_t>(y) * width + x);
        }
    };
    const auto edge_seed = [&](int x, int y) {
        if (candidate.row(y)[x] == k_black)
            seed(x, y);
    };
    for (int x = 0; x < width; ++x) {
        edge_seed(x, 0);
        edge_seed(x, height - 1);
    }
    for (int y = 0; y < height; ++y) {
        edge_seed(0, y);
        edge_seed(width - 1, y);
    }
    while (!stack.empty()) {
        const std::int64_t i = stack.back();
        stack.pop_back();
        const int x = static_cast<int>(i % width);
        const int y = static_cast<int>(i / width);
        if (x > 0)
            seed(x - 1, y);
        if (x + 1 < width)
            seed(x + 1, y);
        if (y > 0)
            seed(x, y - 1);
        if (y + 1 < height)
            seed(x, y + 1);
    }
    // Nothing joined to the edge: the frames saw all of it, and nothing can grow from it.
    if (!any_seen_nothing)
        return unseen;
    fill_gaps(unseen, bright);
    fill_pockets(unseen, bright);
    grow_into_ring(unseen, bright);
    return unseen;
}

} // namespace qel::hdri
