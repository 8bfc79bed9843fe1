#pragma once
// The spectral locus in the e-f chroma plane and the table of its radius per hue.
//
// The locus polygon runs along the spectral colours (360 nm to 830 nm of the
// CIE 1931 2° observer) and back along the line of purples. The radius table
// holds the distance from the origin to the polygon in 720 hue directions, hue
// measured from the +e axis towards +f (hue = atan2(f, e)), 0.5° apart.
//
// initialize() and finalize() run on the thread that starts and stops the
// library, while no conversion runs; in between any thread reads the table.

#include <array>
#include <vector>

namespace qel::utils::locus {

/// A point of the e-f chroma plane.
struct _ef_point {
    float e;
    float f;
};

/// Builds the closed locus polygon (the last point repeats the first) from the
/// colour-matching functions, through the XYZ → DEF → Qoz → ef conversions.
std::vector<_ef_point> build_polygon();

/// The radius of the locus polygon in 720 hue directions, with interpolation between them.
class _radius_table {
public:
    /// Number of hue directions.
    static constexpr int size = 720;

    /// Samples the polygon. Throws _nvterror_runtime "Non-existent color (outside of human
    /// gamut)" when a hue ray meets no segment, or the polygon has fewer than two points.
    explicit _radius_table(const std::vector<_ef_point>& polygon);

    /// The radius in the direction of hue (radians, any value): linear interpolation
    /// between the two nearest entries, wrapping from the last entry to the first.
    /// A NaN or infinite hue gives 0.
    float radius(float hue) const;

    /// Entry i (direction i × 0.5°), i in 0..719.
    float operator[](int i) const { return radii_[static_cast<std::size_t>(i)]; }
    /// The 720 radii in order, contiguous (2880 bytes), e.g. for upload to a device.
    const float* data() const { return radii_.data(); }
    /// Entries per radian: 720 / (2π).
    float scale() const { return scale_; }

private:
    std::array<float, size> radii_ {};
    float scale_ = 0.f;
};

/// Builds the polygon, then the radius table and the mean radius; a step whose
/// object already exists is skipped. A step that fails leaves its object unbuilt.
void initialize();

/// Deletes the table and the polygon; table() is null and average() 0 afterwards.
void finalize();

/// The process-wide radius table; null before initialize().
const _radius_table* table();

/// The process-wide locus polygon; null before initialize().
const std::vector<_ef_point>* polygon();

/// Mean radius: the sum of entries 1 to 719 divided by 720 (entry 0 takes no part);
/// 0 before initialize(). 0.772878 with the standard observer.
float average();

} // namespace qel::utils::locus
