#include "hdri/keypoints.h"

#include "runtime/nvterror.h"
#include "runtime/threads.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace qel::utils {

namespace {

// Mirrors 10 samples beyond each end of the n samples at work[10 … n + 9] about the end
// samples, without repeating them. On lines shorter than 11 samples the later assignments
// read samples that earlier ones already mirrored, so the mirroring repeats.
void extend_ends(float* s, int n)
{
    for (int i = 0; i < 10; ++i) {
        s[9 - i] = s[11 + i];
        s[n + 10 + i] = s[n + 8 - i];
    }
}

} // namespace

void wavelet_forward(float* line, int stride, int n, std::vector<float>& work)
{
    // One sample has no neighbour to mirror about; the level is the sample itself.
    if (n < 2)
        return;
    if (work.size() < static_cast<std::size_t>(n) + 20)
        work.resize(static_cast<std::size_t>(n) + 20);
    float* b = work.data();
    for (int i = 0; i < n; ++i)
        b[10 + i] = line[static_cast<std::ptrdiff_t>(i) * stride];
    float* s = b + 10; // s[-10] … s[n + 9]

    extend_ends(b, n);
    for (int o = 1; o < n; o += 2)
        s[o] = s[o] - (9.0f * (s[o - 1] + s[o + 1]) - (s[o - 3] + s[o + 3])) * 0.0625f;
    extend_ends(b, n);
    for (int e = 0; e < n; e += 2)
        s[e] = s[e] + (9.0f * (s[e - 1] + s[e + 1]) - (s[e - 3] + s[e + 3])) * 0.0625f * 0.5f;

    std::ptrdiff_t out = 0;
    for (int e = 0; e < n; e += 2, out += stride)
        line[out] = s[e];
    for (int o = 1; o < n; o += 2, out += stride)
        line[out] = s[o];
}

void wavelet_inverse(float* line, int stride, int n, std::vector<float>& work)
{
    if (n < 2)
        return;
    if (work.size() < static_cast<std::size_t>(n) + 20)
        work.resize(static_cast<std::size_t>(n) + 20);
    float* b = work.data();
    float* s = b + 10;
    std::ptrdiff_t in = 0;
    for (int e = 0; e < n; e += 2, in += stride)
        s[e] = line[in];
    for (int o = 1; o < n; o += 2, in += stride)
        s[o] = line[in];

    // The forward steps backwards, each undone with the very expression it added.
    extend_ends(b, n);
    for (int e = 0; e < n; e += 2)
        s[e] = s[e] - (9.0f * (s[e - 1] + s[e + 1]) - (s[e - 3] + s[e + 3])) * 0.0625f * 0.5f;
    extend_ends(b, n);
    for (int o = 1; o < n; o += 2)
        s[o] = s[o] + (9.0f * (s[o - 1] + s[o + 1]) - (s[o - 3] + s[o + 3])) * 0.0625f;

    for (int i = 0; i < n; ++i)
        line[static_cast<std::ptrdiff_t>(i) * stride] = s[i];
}

} // namespace qel::utils

namespace qel::hdri {

namespace {

// Magnitude of the discrete Laplacian at (c, r): |8·centre − sum of the 8 neighbours|.
// The caller keeps (c, r) at least one pixel away from every edge.
float corner_response(const _channel<float>& plane, int c, int r)
{
    const int w = plane.width();
    const float* p = plane.data() + static_cast<std::ptrdiff_t>(r) * w + c;
    const float sum = p[-w - 1] + p[-w] + p[-w + 1] + p[-1] + p[1] + p[w - 1] + p[w] + p[w + 1];
    return std::fabs(8.0f * p[0] - sum);
}

} // namespace

bool can_find_keypoints(int width, int height)
{
    // The grid side of a plane side n, as find_channel_keypoints derives it.
    const auto grid = [](int n) {
        const int reduced = n / 4;
        return (reduced - reduced / 2) / 2;
    };
    return width >= 16 && height >= 16 && std::min(grid(width), grid(height)) / 20 > 1;
}

std::vector<_keypoint> find_keypoints(const image::_bitmap_image_common<float>& image, _task_controller& controller)
{
    const int channels = image.channels();
    QEL_ASSERT(channels >= 3);
    QEL_ASSERT(!image.samples().is_swapped_out());
    _channel<float> green(image.get_width(), image.get_height());
    const float* src = image.data();
    float* dst = green.data();
    const int width = green.width();
    threads::parallel_for(0, green.height(), [src, dst, width, channels](int from, int to) {
        const std::ptrdiff_t end = static_cast<std::ptrdiff_t>(to) * width;
        for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(from) * width; i < end; ++i)
            dst[i] = src[i * channels + 1];
    });
    return find_channel_keypoints(green, controller);
}

std::vector<_keypoint> find_channel_keypoints(const _channel<float>& plane, _task_controller& controller)
{
    const int width = plane.width();
    const int height = plane.height();
    if (!((width >= 16) && (height >= 16)))
        throw_assertion(QEL_FILE, __LINE__, "Assertion '( width >= 16 ) && ( height >= 16 )'", "");

    _channel<float> reduced = [&] {
        _task_controller_scaled stage(controller, 0.0, 0.6);
        return box_reduce(plane, 4, stage);
    }();
    const int w4 = reduced.width();
    const int h4 = reduced.height();

    {
        _task_controller_scaled stage(controller, 0.6, 0.75);
        _task_step_counter steps(stage, w4 + h4);
        // Rows, then columns: each line is transformed on its own, with its own work line.
        float* lines = reduced.data();
        threads::parallel_for(0, h4, [lines, w4, &steps](int from, int to) {
            std::vector<float> work;
            for (int y = from; y < to; ++y) {
                utils::wavelet_forward(lines + static_cast<std::ptrdiff_t>(y) * w4, 1, w4, work);
                steps.next();
            }
        });
        threads::parallel_for(0, w4, [lines, w4, h4, &steps](int from, int to) {
            std::vector<float> work;
            for (int x = from; x < to; ++x) {
                utils::wavelet_forward(lines + x, w4, h4, work);
                steps.next();
            }
        });
    }

    // The band from half the size (rounded down) on: for even sizes exactly the band that
    // is high-pass both ways; for an odd size its first row or column is the last
    // approximation row or column.
    const int dw = w4 - w4 / 2;
    const int dh = h4 - h4 / 2;
    _channel<float> detail(dw, dh);
    {
        _task_controller_scaled stage(controller, 0.75, 0.8);
        _task_step_counter steps(stage, dh);
        for (int y = 0; y < dh; ++y) {
            const float* in = reduced.row(h4 / 2 + y) + w4 / 2;
            float* out = detail.row(y);
            for (int x = 0; x < dw; ++x)
                out[x] = std::fabs(in[x]);
            steps.next();
        }
    }

    _channel<float> grid = [&] {
        _task_controller_scaled stage(controller, 0.8, 0.9);
        return box_reduce(detail, 2, stage);
    }();
    clear_crowded_cells(grid);

    std::vector<_keypoint> points;
    {
        _task_controller_scaled stage(controller, 0.9, 0.99);
        _task_step_counter steps(stage, k_max_keypoints);
        for (int n = 0; n < k_max_keypoints; ++n) {
            const _keypoint p = take_strongest_point(grid);
            if (p.x < 0)
                break;
            points.push_back(p);
            steps.next();
        }
    }

    // Each grid cell covers 16 × 16 pixels: each point moves to the strongest corner
    // response near its cell's corner.
    for (_keypoint& p : points)
        p = refine_keypoint(plane, p);

    controller.set_progress(1.0f);
    return points;
}

void clear_crowded_cells(_channel<float>& grid)
{
    const int w = grid.width();
    const int h = grid.height();
    _channel<float> copy(w, h);
    std::copy(grid.data(), grid.data() + grid.size(), copy.data());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float limit = 0.2f * copy.data()[x + static_cast<std::ptrdiff_t>(y) * w];
            int count = 0;
            for (int j = std::max(-7, -y); j <= 7 && y + j < h; ++j) {
                const float* row = copy.data() + static_cast<std::ptrdiff_t>(y + j) * w;
                for (int i = std::max(-7, -x); i <= 7 && x + i < w; ++i) {
                    if (row[x + i] > limit)
                        ++count;
                }
            }
            if (count > 56)
                grid.data()[x + static_cast<std::ptrdiff_t>(y) * w] = 0.0f;
        }
    }
}

_keypoint refine_keypoint(const _channel<float>& plane, _keypoint cell)
{
    // Pixels without a full neighbourhood are left out (a cell taken by the search never
    // reaches them on images of sane proportions, but a plane passed in directly might).
    const int width = plane.width();
    const int height = plane.height();
    const int r0 = std::max(16 * cell.y - 8, 1);
    const int r1 = std::min(16 * cell.y + 8, height - 2);
    const int c0 = std::max(16 * cell.x - 8, 1);
    const int c1 = std::min(16 * cell.x + 8, width - 2);
    float best = -1.0f;
    _keypoint at { std::clamp(16 * cell.x, 0, width - 1), std::clamp(16 * cell.y, 0, height - 1) };
    for (int r = r0; r <= r1; ++r) {
        for (int c = c0; c <= c1; ++c) {
            const float v = corner_response(plane, c, r);
            if (v > best) {
                best = v;
                at = { c, r };
            }
        }
    }
    return at;
}

_keypoint take_strongest_point(_channel<float>& grid)
{
    const int w = grid.width();
    const int h = grid.height();
    const int radius = std::min(h / 20, w / 20);
    QEL_ASSERT(radius > 1);

    // The top, bottom and left margins are left out; the right edge is searched up to the
    // last column.
    float best = -FLT_MAX;
    int bx = -1;
    int by = -1;
    for (int y = radius; y < h - radius; ++y) {
        const float* row = grid.row(y);
        for (int x = radius; x < w; ++x) {
            if (row[x] > best) {
                best = row[x];
                bx = x;
                by = y;
            }
        }
    }
    if (bx < 0 || !(best > FLT_MIN))
        return { -1, -1 };

    for (int j = -radius; j <= radius; ++j) {
        if (by + j < 0 || by + j >= h)
            continue;
        float* row = grid.row(by + j);
        for (int i = -radius; i <= radius; ++i) {
            if (bx + i < 0 || bx + i >= w)
                continue;
            row[bx + i] *= static_cast<float>(std::max(std::abs(i), std::abs(j))) / static_cast<float>(radius);
        }
    }
    return { bx, by };
}

_channel<float> box_reduce(const _channel<float>& plane, int k, _task_controller& controller)
{
    QEL_ASSERT(k >= 1);
    const int w = plane.width() / k;
    const int h = plane.height() / k;
    _channel<float> out(w, h);
    const float scale = 1.0f / static_cast<float>(k * k);
    _task_step_counter steps(controller, h);
    // Every output row is its own work item.
    threads::parallel_for(0, h, [&plane, &out, &steps, w, k, scale](int from, int to) {
        for (int y = from; y < to; ++y) {
            float* o = out.row(y);
            for (int x = 0; x < w; ++x) {
                float sum = 0.0f;
                for (int j = 0; j < k; ++j) {
                    const float* in = plane.row(k * y + j) + k * x;
                    for (int i = 0; i < k; ++i)
                        sum += in[i];
                }
                o[x] = sum * scale;
            }
            steps.next();
        }
    });
    controller.set_progress(1.0f);
    return out;
}

} // namespace qel::hdri
