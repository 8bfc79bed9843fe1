#include "hdri/align/detail_pyramid.h"

#include "hdri/keypoints.h"
#include "runtime/task_controller.h"
#include "runtime/threads.h"

#include <algorithm>
#include <cmath>

namespace qel::hdri::align {

namespace {

// The k × k block means of the clamped green channel.
_channel<float> reduce_green(const _green_view& green, float saturation, int k)
{
    const int w = green.width / k;
    const int h = green.height / k;
    _channel<float> out(w, h);
    const float scale = 1.0f / static_cast<float>(k * k);
    threads::parallel_for(0, h, [&](int from, int to) {
        for (int y = from; y < to; ++y) {
            float* o = out.row(y);
            for (int x = 0; x < w; ++x) {
                float sum = 0.0f;
                for (int j = 0; j < k; ++j)
                    for (int i = 0; i < k; ++i)
                        sum += clamped(green(k * x + i, k * y + j), saturation);
                o[x] = sum * scale;
            }
        }
    });
    return out;
}

_channel<float> detail_of(const _channel<float>& plane)
{
    constexpr int r = 2;
    const int w = plane.width();
    const int h = plane.height();
    // Summed-area table in double: one row and one column of zeros in front.
    std::vector<double> table(static_cast<std::size_t>(w + 1) * (h + 1), 0.0);
    for (int y = 0; y < h; ++y) {
        double run = 0.0;
        const float* in = plane.row(y);
        for (int x = 0; x < w; ++x) {
            run += in[x];
            table[static_cast<std::size_t>(y + 1) * (w + 1) + x + 1]
                = table[static_cast<std::size_t>(y) * (w + 1) + x + 1] + run;
        }
    }
    _channel<float> out(w, h);
    for (int y = 0; y < h; ++y) {
        const int y0 = std::max(y - r, 0);
        const int y1 = std::min(y + r + 1, h);
        const float* in = plane.row(y);
        float* o = out.row(y);
        for (int x = 0; x < w; ++x) {
            const int x0 = std::max(x - r, 0);
            const int x1 = std::min(x + r + 1, w);
            const auto at = [&](int xx, int yy) { return table[static_cast<std::size_t>(yy) * (w + 1) + xx]; };
            const double sum = at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0);
            o[x] = static_cast<float>(in[x] - sum / ((x1 - x0) * (y1 - y0)));
        }
    }
    return out;
}

} // namespace

// Levels down to a shorter side of at most 48 samples (or as far as the image allows).
_detail_pyramid build_pyramid(const _green_view& image, float saturation)
{
    _detail_pyramid p;
    int k = 4;
    p.plain.push_back(reduce_green(image, saturation, k));
    p.factor.push_back(k);
    while (std::min(p.plain.back().width(), p.plain.back().height()) > 48) {
        k *= 2;
        p.plain.push_back(box_reduce(p.plain.back(), 2, dummy_task_controller));
        p.factor.push_back(k);
    }
    for (const _channel<float>& level : p.plain)
        p.detail.push_back(detail_of(level));
    return p;
}

// The first level whose shorter side is at most `side` samples (the last level otherwise).
std::size_t level_for(const _detail_pyramid& p, int side)
{
    std::size_t n = 0;
    while (n + 1 < p.plain.size() && std::min(p.plain[n].width(), p.plain[n].height()) > side)
        ++n;
    return n;
}

// The level that the match check uses: at most 256 samples on the shorter side.
std::size_t check_level(const _detail_pyramid& p)
{
    return level_for(p, 256);
}

// Correlation of the frame's detail at (x, y) with the reference's at (x + dx, y + dy).
float shifted_correlation(const _channel<float>& reference, const _channel<float>& frame, int dx, int dy)
{
    const int w = frame.width();
    const int h = frame.height();
    const int x0 = std::max(0, -dx);
    const int x1 = std::min(w, w - dx);
    const int y0 = std::max(0, -dy);
    const int y1 = std::min(h, h - dy);
    _correlation<double> c;
    for (int y = y0; y < y1; ++y) {
        const float* f = frame.row(y);
        const float* r = reference.row(y + dy) + dx;
        for (int x = x0; x < x1; ++x) {
            // A turned plane has no samples (not a number) where its source ends.
            if (f[x] == f[x])
                c.add(f[x], r[x]);
        }
    }
    return c.value(0.2 * w * h);
}

bool flat(const _channel<float>& detail)
{
    return std::isnan(shifted_correlation(detail, detail, 0, 0));
}

// The plane turned by `degrees` about its centre, in the sense of the motion model (a frame
// point p shows the reference point R·(p − centre) + centre): sample q of the result is
// the plane at R⁻¹·(q − centre) + centre, bilinear, and not a number where that lies
// outside.
_channel<float> turned_plane(const _channel<float>& plane, float degrees)
{
    const int w = plane.width();
    const int h = plane.height();
    _channel<float> out(w, h);
    const float theta = degrees / 180.0f * 3.1415927f;
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    const float cx = static_cast<float>(w - 1) * 0.5f;
    const float cy = static_cast<float>(h - 1) * 0.5f;
    threads::parallel_for(0, h, [&](int from, int to) {
        for (int y = from; y < to; ++y) {
            float* o = out.row(y);
            for (int x = 0; x < w; ++x) {
                const float qx = static_cast<float>(x) - cx;
                const float qy = static_cast<float>(y) - cy;
                const float px = c * qx - s * qy + cx;
                const float py = s * qx + c * qy + cy;
                if (!(px >= 0.0f && py >= 0.0f && px <= static_cast<float>(w - 1) && py <= static_cast<float>(h - 1))) {
                    o[x] = NAN;
                    continue;
                }
                const int j = std::min(static_cast<int>(px), w - 2);
                const int l = std::min(static_cast<int>(py), h - 2);
                const float u = px - static_cast<float>(j);
                const float v = py - static_cast<float>(l);
                const float* p0 = plane.row(l) + j;
                const float* p1 = plane.row(l + 1) + j;
                o[x] = (1 - v) * ((1 - u) * p0[0] + u * p0[1]) + v * ((1 - u) * p1[0] + u * p1[1]);
            }
        }
    });
    return out;
}

// The correlation of the reference's detail at `level` with the frame's brought into the
// reference geometry by `aligner`, where they overlap.
float match_score_at(const _detail_pyramid& reference, const _detail_pyramid& frame, std::size_t level,
    const _align_images_plane_motion& aligner)
{
    const _channel<float>& r = reference.detail[level];
    const _channel<float>& f = frame.detail[level];
    const float k = static_cast<float>(frame.factor[level]);
    const float c = std::cos(aligner.angle());
    const float s = std::sin(aligner.angle());
    const int w = f.width();
    const int h = f.height();
    _correlation<double> sums;
    for (int a = 0; a < h; ++a) {
        for (int i = 0; i < w; ++i) {
            // Centre of the reduced pixel in full-size pixels, its source there, and back.
            const float X = (static_cast<float>(i) + 0.5f) * k - 0.5f;
            const float Y = (static_cast<float>(a) + 0.5f) * k - 0.5f;
            const float sx = (X * c + Y * s + aligner.shift_x() + 0.5f) / k - 0.5f;
            const float sy = (-X * s + Y * c + aligner.shift_y() + 0.5f) / k - 0.5f;
            if (!(sx >= 0.0f && sy >= 0.0f && sx < static_cast<float>(w - 1) && sy < static_cast<float>(h - 1)))
                continue;
            const int j = static_cast<int>(sx);
            const int l = static_cast<int>(sy);
            const float u = sx - static_cast<float>(j);
            const float v = sy - static_cast<float>(l);
            const float* p = f.row(l) + j;
            const float* q = f.row(l + 1) + j;
            const float sample = (1 - v) * ((1 - u) * p[0] + u * p[1]) + v * ((1 - u) * q[0] + u * q[1]);
            sums.add(sample, r.row(a)[i]);
        }
    }
    return sums.value(0.2 * w * h);
}

float match_score(
    const _detail_pyramid& reference, const _detail_pyramid& frame, const _align_images_plane_motion& aligner)
{
    return match_score_at(reference, frame, check_level(frame), aligner);
}

} // namespace qel::hdri::align
