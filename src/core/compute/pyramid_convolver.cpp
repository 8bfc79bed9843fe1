/*
 * Takes the low frequencies out of a plane by smoothing it repeatedly with one small kernel whose
 * samples lie further apart at each level. The levels run strictly in order, because each one
 * smooths the means that the one before it wrote, while the rows of one level run in parallel. Two
 * planes gather the weighted level values and their weights across all levels, and the last pass
 * turns them into the residual. The sampling step is kept in a member during the run, so one
 * object serves one convolution at a time.
 */
#include "compute/pyramid_convolver.h"

#include "compute/debug_trace.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"
#include "runtime/threads.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

namespace qel::image {

namespace {

// The row body of one level: reads the current means, adds the level's weighted value to the result and the
// weight sum, and writes the level's means for the next level. Scratch holds one window of samples.
class Convolve_helper_2d {
public:
    // Keeps references only, so the planes, the kernel and the counter must outlive the parallel
    // loop. The kernel must hold (2n + 1)² weights, row by row.
    Convolve_helper_2d(const _plane& current, _plane& result, _plane& mean, _plane& weight_sum,
        const std::vector<float>& kernel, int n, int step, _task_step_counter& steps)
        : current_(current)
        , result_(result)
        , mean_(mean)
        , weight_sum_(weight_sum)
        , kernel_(kernel)
        , n_(n)
        , step_(step)
        , steps_(steps)
    {
    }

    // Bands can run at the same time: each writes only its own rows, the current plane is only
    // read, and the scratch vectors belong to the call.
    void operator()(int begin, int end) const
    {
        const int w = current_.width();
        const int h = current_.height();
        const int side = 2 * n_ + 1;
        std::vector<float> window(static_cast<std::size_t>(side * side));
        std::vector<int> columns(static_cast<std::size_t>(side));
        std::vector<const float*> rows(static_cast<std::size_t>(side));
        for (int y = begin; y < end; ++y) {
            for (int k = -n_; k <= n_; ++k)
                rows[static_cast<std::size_t>(k + n_)]
                    = current_.row(Laplassian_Piramid_Convolver::lattice_index(y, k, step_, h));
            float* r = result_.row(y);
            float* m = mean_.row(y);
            float* wt = weight_sum_.row(y);
            for (int x = 0; x < w; ++x) {
                for (int k = -n_; k <= n_; ++k)
                    columns[static_cast<std::size_t>(k + n_)]
                        = Laplassian_Piramid_Convolver::lattice_index(x, k, step_, w);
                float mean = 0.0f;
                for (int j = 0; j < side; ++j) {
                    const float* row = rows[static_cast<std::size_t>(j)];
                    for (int i = 0; i < side; ++i) {
                        const std::size_t at = static_cast<std::size_t>(j * side + i);
                        window[at] = row[columns[static_cast<std::size_t>(i)]];
                        // Far weights of a large kernel underflow to 0. Skipping them also keeps
                        // an infinite sample there from making the mean NaN, as 0 · inf would.
                        if (kernel_[at] != 0.0f)
                            mean += kernel_[at] * window[at];
                    }
                }
                // A second pass over the stored window, since the deviation needs the finished
                // mean.
                float deviation = 0.0f;
                for (std::size_t at = 0; at < window.size(); ++at) {
                    if (kernel_[at] != 0.0f)
                        deviation += kernel_[at] * std::fabs(window[at] - mean);
                }
                // The weight lies in (0, 1]: a uniform window gives 1, a deviation of 0.125 gives
                // 0.5 and a deviation of 1 gives 1/9, so windows across edges count little.
                const float b = 1.0f / (8.0f * deviation + 1.0f);
                r[x] += (0.5f * deviation + mean) * b;
                // The next level gets the plain mean, without the half deviation added to the
                // result.
                m[x] = mean;
                wt[x] += b;
            }
            steps_.next();
        }
    }

private:
    const _plane& current_;
    _plane& result_;
    _plane& mean_;
    _plane& weight_sum_;
    const std::vector<float>& kernel_;
    int n_;
    int step_;
    _task_step_counter& steps_;
};

} // namespace

// A base of 1 would never let the radius in levels() grow, hence the minimum of 2.
Laplassian_Piramid_Convolver::Laplassian_Piramid_Convolver(int max_radius, int base, int kernel_radius)
    : max_radius_(max_radius)
    , kernel_radius_(kernel_radius)
    , base_(std::max(base, 2))
    , m_sample_factor(1)
{
    QEL_ASSERT(kernel_radius >= 0);
    QEL_ASSERT(kernel_radius <= 64);
    const int side = 2 * kernel_radius + 1;
    kernel_.resize(static_cast<std::size_t>(side * side));
    float sum = 0.0f;
    for (int dy = -kernel_radius; dy <= kernel_radius; ++dy) {
        for (int dx = -kernel_radius; dx <= kernel_radius; ++dx) {
            const float v = std::exp(-static_cast<float>(dx * dx + dy * dy) / 2.0f);
            kernel_[static_cast<std::size_t>((dy + kernel_radius) * side + dx + kernel_radius)] = v;
            sum += v;
        }
    }
    // With a sum of 1 a flat area keeps its value. For radius 1 the sum is about 4.90, so the
    // centre weight becomes about 0.204.
    for (float& v : kernel_)
        v /= sum;
}

float Laplassian_Piramid_Convolver::weight(int dx, int dy) const
{
    const int side = 2 * kernel_radius_ + 1;
    return kernel_[static_cast<std::size_t>((dy + kernel_radius_) * side + dx + kernel_radius_)];
}

// Kernel radius 2, base 2 and maximum radius 16 give the radii 2, 4, 8 and 16, so 4 levels.
int Laplassian_Piramid_Convolver::levels() const
{
    int count = 0;
    // In 64 bits: the radius grows geometrically and would overflow for large maximum radii.
    for (long long m = kernel_radius_; m <= max_radius_; m *= base_) {
        ++count;
        if (m == 0)
            break; // a kernel radius of 0 never grows; it is one level
    }
    return count;
}

int Laplassian_Piramid_Convolver::lattice_index(int i, int k, int step, int size)
{
    // Needs 0 <= i < size and step >= 1. With i = 5, step 4 and size 10, k = -2 gives -3 and so 5
    // % 4 = 1, while k = 2 gives 13 and so 5 + 4 / 4 * 4 = 9. The product needs 64 bits because
    // the step can reach INT_MAX.
    const long long j = static_cast<long long>(i) + static_cast<long long>(k) * step;
    if (j < 0)
        return i % step; // the smallest lattice index >= 0
    if (j > size - 1)
        return i + (size - 1 - i) / step * step; // the largest lattice index <= size - 1
    return static_cast<int>(j);
}

_plane Laplassian_Piramid_Convolver::convolve(const _plane& source, _task_controller& controller)
{
    const int w = source.width();
    const int h = source.height();
    utils::debug_trace("Convolve started\n");
    _plane result(w, h);
    _plane weight_sum(w, h);
    utils::debug_trace("Mask created\n");
    _plane current(w, h);
    if (source.size() > 0)
        std::memcpy(current.data(), source.data(), sizeof(float) * static_cast<std::size_t>(source.size()));
    utils::debug_trace("Image copy created\n");
    _plane mean(w, h);

    const int count = levels();
    _task_controller_scaled scaled(controller, 0.0, 1.0);
    // One step per row and level, the same count that the row body reports.
    _task_step_counter steps(scaled, static_cast<int>(std::min<long long>(static_cast<long long>(h) * count, INT_MAX)));

    m_sample_factor = 1;
    long long m = kernel_radius_;
    for (int level = 0; level < count; ++level) {
        utils::debug_trace("Radius %lld started\n m_sample_factor=%d\n", m, m_sample_factor);
        threads::parallel_for(0, h,
            Convolve_helper_2d(current, result, mean, weight_sum, kernel_, kernel_radius_, m_sample_factor, steps));
        // The means become the next input, and the old input becomes a buffer that the next level
        // overwrites completely. This is why the first level works on a copy of the source.
        std::swap(current, mean);
        // Once the step exceeds the plane, every further level would sample the same lattice point only.
        m_sample_factor
            = static_cast<int>(std::min<long long>(static_cast<long long>(m_sample_factor) * base_, INT_MAX));
        utils::debug_trace("Radius %lld ended\n", m);
        m *= base_;
    }

    utils::debug_trace("Final shift calc started\n");
    const float* s = source.data();
    float* r = result.data();
    const float* wt = weight_sum.data();
    // The source joins the mean as a level of weight 1. For a source of 10 and one uniform level
    // of mean 6 this gives 10 - (10 + 6) / 2 = 2.
    for (int i = 0; i < source.size(); ++i)
        r[i] = s[i] - (s[i] + r[i]) / (wt[i] + 1.0f);
    utils::debug_trace("Final shift calc ended\n");
    utils::debug_trace("Convolve ended\n");
    return result;
}

} // namespace qel::image
