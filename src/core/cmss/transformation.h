#pragma once
// A colour transformation: an ordered chain of immutable operations that turns
// pixel values in one encoding into pixel values in another, built once and
// then applied to many pixel buffers from several threads.
//
// The chain states how many channels go in and come out. Each appended op must
// read as many channels as the chain carries at that point; optimize() checks
// that the chain ends with the stated count before it shortens the chain.

#include "cmss/pixel_buffer.h"
#include "cmss/transformation_op.h"

#include <memory>
#include <vector>

namespace qel {
class _config_params;
}

namespace qel::color {
class _colorspace;
}

namespace qel::cmss {

/// Owning pointer to an op.
using _op_ptr = std::unique_ptr<_transformation_op_itf>;
/// An owned list of ops, in the order of application.
using _op_list = std::vector<_op_ptr>;

/// The optimiser's passes; optimize() runs those whose bits are set.
enum _optimizer_pass : unsigned {
    k_pass_remove_identity = 1u << 0, ///< delete ops that change nothing
    k_pass_diagonal_matrix = 1u << 1, ///< a diagonal Matrix3 becomes a Scale3
    k_pass_scale_into_previous = 1u << 2, ///< a Scale3 is taken over by the op before it
    k_pass_scale_into_next = 1u << 3, ///< a Scale3 is taken over by the op after it
    k_pass_matrix_into_previous = 1u << 4, ///< a Matrix3 is taken over by the op before it
    k_all_passes = 0x1fu,
};

/// An ordered list of colour operations. Built and optimised on one thread; afterwards immutable,
/// so apply() may run on several threads at once, each with its own pixel buffer.
class _transformation {
public:
    /// An empty chain from `channels_in` channels to `channels_out` channels (1 to
    /// k_max_pixel_channels each; otherwise _nvterror_logic).
    _transformation(int channels_in, int channels_out);
    /// The chain between two colour-space descriptors for a rendering intent (0 perceptual,
    /// 1 relative, 2 saturation, 3 absolute), built by the descriptor builders and optimised.
    _transformation(int intent, const color::_colorspace& from, const color::_colorspace& to, bool rendering);
    /// Deletes the ops from first to last.
    virtual ~_transformation();
    _transformation(const _transformation&) = delete;
    _transformation& operator=(const _transformation&) = delete;

    /// Channels of the values the chain reads.
    int channels_in() const { return channels_in_; }
    /// Channels of the values the chain leaves.
    int channels_out() const { return channels_out_; }
    /// Channels the chain carries after its last op so far (channels_in() while empty).
    int channels_carried() const { return carried_; }

    /// Appends one op, taking ownership. Throws _nvterror_logic (and deletes the op) when the op
    /// reads another channel count than the chain carries at its end.
    void append(_op_ptr op);
    /// Appends every op of the list in list order, as append() does; the list is emptied. On a
    /// refused op the ops appended before it stay in the chain and the rest are deleted.
    void append_all(_op_list ops);

    /// Shortens the chain without changing its result: removes identities, turns diagonal matrices
    /// into scales and folds scales and matrices into their neighbours, one change at a time, first
    /// match in the order of the passes, until none applies. Throws _nvterror_logic when the chain
    /// does not end with channels_out() channels (nothing is changed then).
    void optimize(unsigned passes = k_all_passes);

    /// Applies every op, in order, to all pixels of the buffer in place (op after op, each over the
    /// whole buffer). Changes no state of the chain; never throws.
    void apply(_pixel_buffer& buffer) const;
    /// As apply(buffer); the colour model's converter passes its (empty) parameter set.
    void apply(_pixel_buffer& buffer, const _config_params& params) const;

    /// The ops, in the order of application.
    const _op_list& ops() const { return ops_; }

private:
    bool remove_first_identity();
    bool fold_diagonal_matrix();
    bool fold_scale_into_previous();
    bool fold_scale_into_next();
    bool fold_matrix_into_previous();

    _op_list ops_;
    int channels_in_;
    int channels_out_;
    int carried_;
};

} // namespace qel::cmss
