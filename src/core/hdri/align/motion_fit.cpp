#include "hdri/align/motion_fit.h"

#include "runtime/intl.h"
#include "runtime/nvterror.h"
#include "runtime/threads.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace qel::hdri {

namespace {

// Outlier removal stops once the RMS residual is this many pixels or less.
constexpr float k_good_rms = 0.5f;

// Sums over a movement list, in float, as the fit formulas use them.
struct _sums {
    float n = 0.0f;
    float x = 0.0f;
    float y = 0.0f;
    float X = 0.0f; // Σ(x + dx)
    float Y = 0.0f; // Σ(y + dy)
};

_sums sums_of(const std::vector<_movement>& movements)
{
    _sums s;
    s.n = static_cast<float>(movements.size());
    for (const _movement& m : movements) {
        s.x += static_cast<float>(m.x);
        s.y += static_cast<float>(m.y);
        s.X += static_cast<float>(m.x + m.dx);
        s.Y += static_cast<float>(m.y + m.dy);
    }
    return s;
}

// The translation that best goes with rotation θ.
_plane_motion with_translation(const _sums& s, float theta)
{
    const float c = std::cos(theta);
    const float si = std::sin(theta);
    _plane_motion m;
    m.theta = theta;
    m.tx = (s.X - c * s.x - si * s.y) / s.n;
    m.ty = (si * s.x + s.Y - c * s.y) / s.n;
    return m;
}

// Tries the angles −5° … +4.99° in steps of 0.01° and keeps the one with the lowest RMS.
_plane_motion search_plane_rotation(const std::vector<_movement>& movements)
{
    if (!(movements.size() != 0))
        throw_assertion(QEL_FILE, __LINE__, "Assertion 'movements.size() != 0'", "");
    const _sums s = sums_of(movements);
    _plane_motion best;
    float best_rms = FLT_MAX;
    // The angle is accumulated in single precision, which gives 1000 angles.
    for (float a = -5.0f; a <= 5.0f; a += 0.01f) {
        const _plane_motion m = with_translation(s, a / 180.0f * 3.1415927f);
        const float rms = motion_rms_error(movements, m);
        if (rms < best_rms) {
            best_rms = rms;
            best = m;
        }
    }
    return best;
}

// The RMS of the fit without movement `skip`.
float rms_without(const std::vector<_movement>& movements, std::size_t skip)
{
    std::vector<_movement> others;
    others.reserve(movements.size());
    for (std::size_t i = 0; i < movements.size(); ++i) {
        if (i != skip)
            others.push_back(movements[i]);
    }
    return motion_rms_error(others, fit_plane_motion(others));
}
} // namespace

float motion_rms_error(const std::vector<_movement>& movements, const _plane_motion& motion)
{
    if (movements.empty())
        return 0.0f;
    const float c = std::cos(motion.theta);
    const float s = std::sin(motion.theta);
    float sum = 0.0f;
    for (const _movement& m : movements) {
        const float x = static_cast<float>(m.x);
        const float y = static_cast<float>(m.y);
        const float rx = static_cast<float>(m.x + m.dx) - (x * c + y * s + motion.tx);
        const float ry = static_cast<float>(m.y + m.dy) - (-x * s + y * c + motion.ty);
        sum += rx * rx + ry * ry;
    }
    return std::sqrt(sum / static_cast<float>(movements.size()));
}

_plane_motion fit_plane_motion(const std::vector<_movement>& movements)
{
    const std::size_t count = movements.size();
    if (count == 0)
        return {};
    if (count == 1)
        return { static_cast<float>(movements[0].dx), static_cast<float>(movements[0].dy), 0.0f };

    const _sums s = sums_of(movements);
    float cross = 0.0f; // Σ(x·Y' − X'·y)
    float dot = 0.0f; // Σ(x·X' + y·Y')
    for (const _movement& m : movements) {
        const float x = static_cast<float>(m.x);
        const float y = static_cast<float>(m.y);
        const float X = static_cast<float>(m.x + m.dx);
        const float Y = static_cast<float>(m.y + m.dy);
        cross += x * Y - X * y;
        dot += x * X + y * Y;
    }
    // g is −tan θ of the least-squares rotation.
    const float g = (s.n * cross + s.y * s.X - s.x * s.Y) / (s.n * dot - s.x * s.X - s.y * s.Y);
    if (!std::isfinite(g))
        return search_plane_rotation(movements);
    const float ag = std::fabs(g);
    if (ag < 0.001f)
        return with_translation(s, -g);
    if (ag < 0.025015635f) {
        // The small root of θ² − 2lθ − 2 = 0: tan θ ≈ θ / (1 − θ²/2) solved for θ.
        const float l = 1.0f / g;
        const float root = std::sqrt(l * l + 2.0f);
        return with_translation(s, l > 0.0f ? l - root : l + root);
    }
    return search_plane_rotation(movements);
}

void optimize_movements(std::vector<_movement>& movements)
{
    if (!align::remove_outliers(movements))
        align::throw_optimization_error(__LINE__);
}

} // namespace qel::hdri

namespace qel::hdri::align {

bool remove_outliers(std::vector<_movement>& movements)
{
    if (motion_rms_error(movements, fit_plane_motion(movements)) <= k_good_rms)
        return true;
    for (;;) {
        // Leave each movement out in turn; the fits are independent, so they run in
        // parallel, and the first lowest RMS in list order wins as it would in a plain loop.
        std::vector<float> rms(movements.size());
        threads::parallel_for(0, static_cast<int>(movements.size()), [&](int from, int to) {
            for (int i = from; i < to; ++i)
                rms[i] = rms_without(movements, static_cast<std::size_t>(i));
        });
        std::size_t worst = 0;
        float lowest = FLT_MAX;
        for (std::size_t i = 0; i < rms.size(); ++i) {
            if (rms[i] < lowest) {
                lowest = rms[i];
                worst = i;
            }
        }
        movements.erase(movements.begin() + static_cast<std::ptrdiff_t>(worst));
        if (movements.size() < 3)
            return false;
        // A lowest RMS that is not a number ends the removal as well.
        if (!(lowest > k_good_rms))
            return true;
    }
}

void throw_optimization_error(int line)
{
    throw_runtime_error(QEL_FILE, line, intl::gettext(intl::k_domain_hdr_merge, "Keypoints list optimization error."));
}

std::unique_ptr<_align_images_plane_motion> undoing(const _plane_motion& motion, int width, int height)
{
    const float c = std::cos(motion.theta);
    const float s = std::sin(motion.theta);
    return std::make_unique<_align_images_plane_motion>(
        -motion.tx * c + motion.ty * s, -motion.tx * s - motion.ty * c, -motion.theta, width, height);
}

std::pair<float, float> moved(const _plane_motion& m, float x, float y)
{
    const float c = std::cos(m.theta);
    const float s = std::sin(m.theta);
    return { x * c + y * s + m.tx, -x * s + y * c + m.ty };
}

std::pair<int, int> displacement(const _plane_motion& m, int x, int y)
{
    const float c = std::cos(m.theta);
    const float s = std::sin(m.theta);
    const float fx = static_cast<float>(x);
    const float fy = static_cast<float>(y);
    return { static_cast<int>(std::lround(fx * c + fy * s + m.tx - fx)),
        static_cast<int>(std::lround(-fx * s + fy * c + m.ty - fy)) };
}

float corner_distance(const _plane_motion& a, const _plane_motion& b, int width, int height)
{
    float worst = 0.0f;
    for (const float y : { 0.0f, static_cast<float>(height - 1) })
        for (const float x : { 0.0f, static_cast<float>(width - 1) }) {
            const auto [ax, ay] = moved(a, x, y);
            const auto [bx, by] = moved(b, x, y);
            worst = std::max(worst, std::hypot(ax - bx, ay - by));
        }
    return worst;
}

_plane_motion turned_about_centre(int width, int height, float dx, float dy, float degrees)
{
    const float theta = degrees / 180.0f * 3.1415927f;
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    const float cx = static_cast<float>(width - 1) * 0.5f;
    const float cy = static_cast<float>(height - 1) * 0.5f;
    _plane_motion m;
    m.theta = theta;
    m.tx = cx + dx - (cx * c + cy * s);
    m.ty = cy + dy - (-cx * s + cy * c);
    return m;
}

_plane_motion least_squares_motion(const std::vector<_point_pair>& pairs)
{
    if (pairs.empty())
        return {};
    // About the means of both sides, the turn that best lays (x, y) onto (X, Y) has
    // tan θ = Σ(y·X − x·Y) / Σ(x·X + y·Y); the shift then lays the mean onto the mean.
    double n = 0, sx = 0, sy = 0, sX = 0, sY = 0;
    for (const _point_pair& p : pairs) {
        n += 1;
        sx += p.x;
        sy += p.y;
        sX += p.to_x;
        sY += p.to_y;
    }
    const double mx = sx / n, my = sy / n, mX = sX / n, mY = sY / n;
    double dot = 0;
    double cross = 0;
    for (const _point_pair& p : pairs) {
        const double x = p.x - mx, y = p.y - my, X = p.to_x - mX, Y = p.to_y - mY;
        dot += x * X + y * Y;
        cross += y * X - x * Y;
    }
    const double theta = pairs.size() < 2 ? 0.0 : std::atan2(cross, dot);
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    _plane_motion m;
    m.theta = static_cast<float>(theta);
    m.tx = static_cast<float>(mX - (c * mx + s * my));
    m.ty = static_cast<float>(mY - (-s * mx + c * my));
    return m;
}

} // namespace qel::hdri::align
