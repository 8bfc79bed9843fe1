#pragma once
// Colour grids: a mapping of chroma points (e, f), too costly to evaluate per
// pixel, sampled once on a regular grid over the e-f plane and applied to every
// pixel of a working image by bilinear interpolation.
//
// A grid of density N has side = 2N + 3 nodes along each axis. Node (i, j) is
// stored at i + side × j and samples e = (i − 1)/N − 1, f = (j − 1)/N − 1, so
// node 1 lies at −1, node side − 2 at +1, and the outer nodes 0 and side − 1 at
// ∓(1 + 1/N). The mapping is evaluated side² times whatever the image size.
//
// Lookup along one axis (the same for e and f), u = (c + 1) × N:
//   c ≥ 1 + 1/N            the node at +1
//   1 ≤ c < 1 + 1/N        between the nodes at +1 and +1 + 1/N
//   −1 ≤ c < 1             between the two nodes around c
//   −1 − 1/N < c < −1      extrapolated from the nodes at −1 and −1 + 1/N
//   c ≤ −1 − 1/N, and NaN  the node at −1
// The node at −1 − 1/N is never read.

#include "runtime/buffer.h"
#include "runtime/nvterror.h"
#include "runtime/threads.h"

namespace qel {
class _task_controller;
class _task_step_counter;
template <class T> class _channel;
} // namespace qel

namespace qel::image {
class _internal_image;
}

namespace qel::transformation::grid {

/// A chroma pair of the working image.
struct _point_2d {
    float e;
    float f;
};

/// Three numbers whose meaning the engine that fills the grid defines.
struct _point_3d {
    float x;
    float y;
    float z;
};

/// The mapping a grid samples: chroma to P. Implementations are immutable while converting and are
/// called from several threads at once on disjoint arrays.
template <class P> class _converter_itf {
public:
    virtual ~_converter_itf() = default;
    /// Writes out[k] = mapping(in[k]) for k in [0, count). The arrays do not overlap.
    virtual void convert(const _point_2d* in, P* out, int count) const = 0;
};

/// Where a chroma coordinate falls along one axis of a grid: the lower node of its interpolation
/// (1 .. side − 2) and the fraction towards the next node (negative only on (−1 − 1/N, −1)).
struct _axis_position {
    int node;
    float fraction;
};

/// The chroma a node index stands for: float(i − 1) / float(N) − 1.
inline float node_coordinate(int i, int density)
{
    return static_cast<float>(i - 1) / static_cast<float>(density) - 1.f;
}

/// Lower node and fraction of coordinate c on a grid of density N (side 2N + 3).
/// The node is trunc((c + 1) × N) + 1, limited to [1, side − 2] with a fraction of 0 where it is limited, and
/// moved by one where rounding put it past c's own node.
/// A NaN coordinate, and one too large or too small for an integer node, is limited like the nearest end
/// of the axis (NaN like −∞), without converting an out-of-range float to an integer.
inline _axis_position axis_position(float c, int density)
{
    const float u = (c + 1.f) * static_cast<float>(density);
    // trunc(u) + 1 < 1 exactly when u ≤ −1; the negated test also takes NaN there.
    if (!(u > -1.f))
        return { 1, 0.f };
    const int last = 2 * density + 1; // side − 2
    // trunc(u) + 1 > side − 2 exactly when u ≥ side − 2 (u is positive here).
    if (u >= static_cast<float>(last))
        return { last, 0.f };
    int node = static_cast<int>(u) + 1;
    // (c + 1) × N can round across a node; the node is the one whose chroma lies at or below c (while there is
    // one above it), so a chroma on a node gets fraction 0 and the node's value exactly.
    if (node > 1 && c < node_coordinate(node, density))
        --node;
    else if (node < last && c >= node_coordinate(node + 1, density))
        ++node;
    return { node, static_cast<float>(density) * (c - node_coordinate(node, density)) };
}

/// Bilinear blend of four node values, t along e and s along f, each component as
/// (1 − s) × ((1 − t) × v00 + t × v10) + s × ((1 − t) × v01 + t × v11).
inline _point_2d blend(
    const _point_2d& v00, const _point_2d& v10, const _point_2d& v01, const _point_2d& v11, float t, float s)
{
    const float t1 = 1.f - t;
    const float s1 = 1.f - s;
    return { s1 * (t1 * v00.e + t * v10.e) + s * (t1 * v01.e + t * v11.e),
        s1 * (t1 * v00.f + t * v10.f) + s * (t1 * v01.f + t * v11.f) };
}

inline _point_3d blend(
    const _point_3d& v00, const _point_3d& v10, const _point_3d& v01, const _point_3d& v11, float t, float s)
{
    const float t1 = 1.f - t;
    const float s1 = 1.f - s;
    return { s1 * (t1 * v00.x + t * v10.x) + s * (t1 * v01.x + t * v11.x),
        s1 * (t1 * v00.y + t * v10.y) + s * (t1 * v01.y + t * v11.y),
        s1 * (t1 * v00.z + t * v10.z) + s * (t1 * v01.z + t * v11.z) };
}

/// Densities the colour engines use: most chroma mappings, the gamut mapping to a profile, and the
/// fine grids of the gamut clip and the colour correction.
inline constexpr int k_density_common = 100;
inline constexpr int k_density_gamut_mapping = 200;
inline constexpr int k_density_fine = 768;
/// The largest density a grid accepts (side² values must fit one allocator block).
inline constexpr int k_density_max = 4096;

/// One sampled mapping, built, applied and destroyed within one engine call. Lookups are read-only and
/// may run on many threads at once.
template <class P> class _grid {
public:
    /// Allocates side² values through the process-wide allocator and fills them by calling the converter
    /// on the node chroma, in parallel over the grid rows (no progress). The converter is not used later.
    /// Throws _nvterror_logic unless 1 ≤ density ≤ k_density_max, std::bad_alloc when memory runs out;
    /// the converter's exceptions pass through.
    _grid(int density, const _converter_itf<P>& converter)
        : density_(checked_density(density))
        , side_(2 * density + 3)
        , values_(side_ * side_)
    {
        threads::parallel_for(0, side_, _filler { values_.data(), side_, density_, &converter });
    }

    _grid(const _grid&) = delete;
    _grid& operator=(const _grid&) = delete;

    /// Grid steps per unit of e or f.
    int density() const { return density_; }
    /// Nodes along each axis, 2 × density + 3.
    int side() const { return side_; }
    /// The value of node (i, j), i along e and j along f, both in [0, side).
    const P& node(int i, int j) const { return values_.data()[i + side_ * j]; }

    /// The interpolated value at chroma c (see the lookup rules at the top of this header).
    P lookup(const _point_2d& c) const
    {
        const _axis_position pe = axis_position(c.e, density_);
        const _axis_position pf = axis_position(c.f, density_);
        const P* v = values_.data() + pe.node + side_ * pf.node;
        return blend(v[0], v[1], v[side_], v[side_ + 1], pe.fraction, pf.fraction);
    }

private:
    static int checked_density(int density)
    {
        QEL_ASSERT(density >= 1 && density <= k_density_max);
        return density;
    }

    // Fills the grid rows [j0, j1): node chroma into a temporary block, one converter call for the block.
    struct _filler {
        P* values;
        int side;
        int density;
        const _converter_itf<P>* converter;

        void operator()(int j0, int j1) const
        {
            if (j0 >= j1)
                return;
            const int count = (j1 - j0) * side;
            _buffer<_point_2d> nodes(count);
            _point_2d* out = nodes.data();
            for (int j = j0; j < j1; ++j) {
                const float f = node_coordinate(j, density);
                for (int i = 0; i < side; ++i)
                    *out++ = { node_coordinate(i, density), f };
            }
            converter->convert(nodes.data(), values + static_cast<std::ptrdiff_t>(j0) * side, count);
        }
    };

    int density_;
    int side_;
    _buffer<P> values_;
};

/// Row body that replaces each pixel's chroma (e, f) by the grid's value, weighted by an optional mask:
/// with a mask of weight w, e ← (1 − w) × e + w × e′ (and f likewise); a pixel whose weight is not above 0
/// is left bit for bit as it was. Without a mask every pixel takes the grid value. Plane b is not touched.
/// Each row advances the step counter first (where a cancellation arrives). Copies share everything.
class _2d_runner {
public:
    /// The image must be resident; the mask (optional, not owned) of the image's size. All are borrowed
    /// for the runner's life.
    _2d_runner(image::_internal_image& image, _task_step_counter& steps, const _grid<_point_2d>& grid,
        const _channel<float>* mask);
    /// Maps the rows [begin, end).
    void operator()(int begin, int end) const;

private:
    image::_internal_image* image_;
    _task_step_counter* steps_;
    const _grid<_point_2d>* grid_;
    const _channel<float>* mask_;
};

/// The same runner under the name the chroma engines use for it.
using _ef2ef_grid_converter = _2d_runner;

/// Row body of a grid of _point_3d {x, y, z}: scales the linear brightness B = e^b by x and replaces e, f by
/// y, z, weighted by an optional mask: B ← ((x − 1) × w + 1) × B, e ← (1 − w) × e + w × y, f likewise; a pixel
/// whose weight is not above 0 is left bit for bit as it was. The brightness goes through linear values in
/// blocks of rows, and a block's rows are written back only when the whole block is done.
class _3d_runner {
public:
    /// As _2d_runner.
    _3d_runner(image::_internal_image& image, _task_step_counter& steps, const _grid<_point_3d>& grid,
        const _channel<float>* mask);
    /// Maps the rows [begin, end).
    void operator()(int begin, int end) const;

private:
    void run_block(int begin, int end) const;

    image::_internal_image* image_;
    _task_step_counter* steps_;
    const _grid<_point_3d>* grid_;
    const _channel<float>* mask_;
};

/// Builds a grid of the given density from the converter and maps the chroma of every pixel of the image
/// through it (_2d_runner), in parallel over the rows, one progress step per row. The mask is optional
/// (null: the whole image), not owned, and must have the image's size. Throws _nvterror_logic for a mask of
/// another size or a swapped-out image or mask (before anything changes), std::bad_alloc; converter
/// exceptions and a cancellation pass through (rows already mapped keep their new values).
void apply_2d_grid(image::_internal_image& image, _task_controller& controller,
    const _converter_itf<_point_2d>& converter, const _channel<float>* mask, int density = k_density_common);

/// As apply_2d_grid with a grid of _point_3d and _3d_runner.
void apply_3d_grid(image::_internal_image& image, _task_controller& controller,
    const _converter_itf<_point_3d>& converter, const _channel<float>* mask, int density = k_density_common);

} // namespace qel::transformation::grid
