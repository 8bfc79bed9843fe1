/*
 * Holds a chain of colour operations, shortens it and runs it in order over a pixel buffer.
 * Appending checks that each operation reads the channel count the previous one left, and
 * optimize() checks the count at the end of the chain before rewriting it. The expected order is
 * therefore append, optimize, apply. The rewriting passes change the operations in place, while
 * applying leaves the chain itself untouched.
 */
#include "cmss/transformation.h"

#include "cmss/elem_scale3.h"
#include "runtime/intl.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"

namespace qel::cmss {

namespace {

const intl::_text_domain& cmss_domain()
{
    static const intl::_text_domain domain(intl::k_domain_cmss);
    return domain;
}

bool valid_channel_count(int n)
{
    return n >= 1 && n <= k_max_pixel_channels;
}

} // namespace

_transformation::_transformation(int channels_in, int channels_out)
    : channels_in_(channels_in)
    , channels_out_(channels_out)
    , carried_(channels_in)
{
    // The upper bound is the number of floats in a pixel slot, so 16 channels are accepted and 17
    // throw.
    if (!valid_channel_count(channels_in) || !valid_channel_count(channels_out))
        throw_logic_error(QEL_FILE, __LINE__,
            _mformat<char>(cmss_domain().translate("A colour transformation cannot carry {0} channels in and {1} out"))
                % channels_in % channels_out);
}

_transformation::~_transformation()
{
    // Deleted first to last, as they were applied.
    for (auto& op : ops_)
        op.reset();
}

// Keeps carried_ equal to the output count of the last operation. In a chain starting with 4
// channels, a 4-to-3 operation sets it to 3, and the next one must then read 3. A rejected
// operation leaves the chain as it was.
void _transformation::append(_op_ptr op)
{
    QEL_ASSERT(op != nullptr);
    if (op->channels_in() != carried_ || !valid_channel_count(op->channels_out()))
        throw_logic_error(QEL_FILE, __LINE__,
            _mformat<char>(cmss_domain().translate(
                "Colour operation {0} reads {1} channels and leaves {2}, but the chain carries {3} at that point"))
                % op->name() % op->channels_in() % op->channels_out() % carried_);
    carried_ = op->channels_out();
    ops_.push_back(std::move(op));
}

void _transformation::append_all(_op_list ops)
{
    for (auto& op : ops)
        append(std::move(op));
}

void _transformation::optimize(unsigned passes)
{
    if (carried_ != channels_out_)
        throw_logic_error(QEL_FILE, __LINE__,
            _mformat<char>(cmss_domain().translate("The colour chain ends with {0} channels instead of {1}")) % carried_
                % channels_out_);
    // After a successful rewrite the passes start over from the first, because one rewrite can
    // enable another: a diagonal matrix turned into a scale can then be folded into a neighbour.
    // The loop ends once no enabled pass finds anything to do.
    for (;;) {
        if ((passes & k_pass_remove_identity) && remove_first_identity())
            continue;
        if ((passes & k_pass_diagonal_matrix) && fold_diagonal_matrix())
            continue;
        if ((passes & k_pass_scale_into_previous) && fold_scale_into_previous())
            continue;
        if ((passes & k_pass_scale_into_next) && fold_scale_into_next())
            continue;
        if ((passes & k_pass_matrix_into_previous) && fold_matrix_into_previous())
            continue;
        break;
    }
}

// Removes at most one operation per call, since erasing invalidates the iterator; optimize() calls
// again for the rest.
bool _transformation::remove_first_identity()
{
    for (auto it = ops_.begin(); it != ops_.end(); ++it) {
        if ((*it)->is_identity()) {
            ops_.erase(it);
            return true;
        }
    }
    return false;
}

bool _transformation::fold_diagonal_matrix()
{
    for (auto& op : ops_) {
        const auto* matrix = dynamic_cast<const _elem_matrix3_itf*>(op.get());
        if (matrix && matrix->is_diagonal()) {
            // The factors are copied out first, as the assignment below destroys the object that
            // matrix points to.
            const _triple d = matrix->diagonal();
            op = std::make_unique<_elem_scale3>(d[0], d[1], d[2]);
            return true;
        }
    }
    return false;
}

bool _transformation::fold_scale_into_previous()
{
    for (std::size_t i = 1; i < ops_.size(); ++i) {
        auto* previous = dynamic_cast<_transformation_before_scale3_op_itf*>(ops_[i - 1].get());
        const auto* scale = dynamic_cast<const _elem_scale3_itf*>(ops_[i].get());
        if (previous && scale) {
            // The scale runs after its neighbour, so it is absorbed on the output side. The
            // factors must be read before erase destroys the scale.
            previous->absorb_next_scale(scale->factor(0), scale->factor(1), scale->factor(2));
            ops_.erase(ops_.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

bool _transformation::fold_scale_into_next()
{
    for (std::size_t i = 1; i < ops_.size(); ++i) {
        const auto* scale = dynamic_cast<const _elem_scale3_itf*>(ops_[i - 1].get());
        auto* next = dynamic_cast<_transformation_after_scale3_op_itf*>(ops_[i].get());
        if (scale && next) {
            // Here the scale runs first and is absorbed on the input side of its successor, so the
            // entry to drop is i - 1, not i.
            next->absorb_prev_scale(scale->factor(0), scale->factor(1), scale->factor(2));
            ops_.erase(ops_.begin() + static_cast<std::ptrdiff_t>(i - 1));
            return true;
        }
    }
    return false;
}

bool _transformation::fold_matrix_into_previous()
{
    for (std::size_t i = 1; i < ops_.size(); ++i) {
        auto* previous = dynamic_cast<_transformation_before_matrix3_op_itf*>(ops_[i - 1].get());
        const auto* matrix = dynamic_cast<const _elem_matrix3_itf*>(ops_[i].get());
        if (previous && matrix) {
            // Only direct neighbours are merged; an operation standing between the two would make
            // the merge change the result.
            previous->absorb_next_matrix(matrix->coefficients());
            ops_.erase(ops_.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

void _transformation::apply(_pixel_buffer& buffer) const
{
    // One operation finishes the whole buffer before the next starts, each working on the values
    // the previous one left in the slots.
    for (const auto& op : ops_)
        op->apply(buffer);
}

// The parameters are ignored, so both overloads give the same result.
void _transformation::apply(_pixel_buffer& buffer, const _config_params&) const
{
    apply(buffer);
}

} // namespace qel::cmss
