#pragma once
// Subtractive device values (CMY, CMYK and more inks): each channel becomes 1 minus itself.

#include "cmss/transformation_op.h"

#include <cstdint>

namespace qel::cmss {

/// f_j := 1 - f_j for the first n channels; the floats beyond are left alone.
class _subtractive final : public _transformation_op_itf {
public:
    /// n channels, 1 to k_max_pixel_channels (else _nvterror_logic).
    explicit _subtractive(std::uint64_t channels);
    void apply(_pixel_buffer& buffer) const override;
    bool is_identity() const override { return false; }
    std::string name() const override { return "CMY(K) Subtraction"; }
    int channels_in() const override { return static_cast<int>(channels_); }
    int channels_out() const override { return static_cast<int>(channels_); }

private:
    std::uint64_t channels_;
};

} // namespace qel::cmss
