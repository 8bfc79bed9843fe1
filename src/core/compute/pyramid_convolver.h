#pragma once
// Low-frequency separation of a float plane by a multilevel smoother on a sparse sampling lattice.

#include "compute/average.h"

#include <vector>

namespace qel::image {

/// Separates a plane into a low-frequency part and what remains.
class Lowfreq_Convolver {
public:
    /// The part of source that remains after the low frequencies are taken out, as a new plane of its size.
    virtual _plane convolve(const _plane& source, _task_controller& controller) = 0;

protected:
    ~Lowfreq_Convolver() = default;
};

/// Smooths level by level: level k samples a (2n + 1) × (2n + 1) window with the step b^k (radius n · b^k) and
/// weighs its mean by how uniform the window is, 1 / (8 · A + 1) for the weighted mean absolute deviation
/// A. Levels run while their radius is at most the maximum radius. The result is the source minus the
/// weighted mean of the source (weight 1) and every level's value mean + A / 2. Not for two convolve calls at
/// once.
class Laplassian_Piramid_Convolver final : public Lowfreq_Convolver {
public:
    /// max_radius a, base b (raised to 2 when smaller) and kernel radius n (at least 0); the kernel is the
    /// normalised exp(−(dx² + dy²) / 2) over −n..n. Throws _nvterror_logic for a negative kernel radius.
    Laplassian_Piramid_Convolver(int max_radius, int base, int kernel_radius);

    /// The residual of source (same size, caller owns). A maximum radius below the kernel radius runs no
    /// level, and the residual is then 0 everywhere. Throws the controller's cancellation and
    /// std::bad_alloc.
    _plane convolve(const _plane& source, _task_controller& controller) override;

    /// Number of levels that run: those of radius n · b^k <= a.
    int levels() const;
    /// Kernel weight of (dx, dy), −n <= dx, dy <= n.
    float weight(int dx, int dy) const;
    /// The lattice index that stands for index i + k · step of a line of `size` samples: the index itself when
    /// it lies inside, else the nearest index of the same lattice (i + j · step) that does.
    static int lattice_index(int i, int k, int step, int size);

private:
    int max_radius_;
    int kernel_radius_;
    int base_;
    std::vector<float> kernel_;
    int m_sample_factor;
};

} // namespace qel::image
