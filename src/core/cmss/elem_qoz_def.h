#pragma once
// Bridges between DEF and the working spaces Qoz (linear brightness) and qoz
// (log brightness): the pixels go to the colour model's coordinate converter
// in one call per buffer. The colour model's conversions must be initialised
// before one of these is made.

#include "cmss/transformation_op.h"

#include <memory>

namespace qel::color {
class _ccs_converter;
}

namespace qel::cmss {

/// Common part of the four bridges: an owned converter and the reference brightness it is given.
class _elem_ccs_bridge : public _transformation_op_itf {
public:
    ~_elem_ccs_bridge() override;
    /// Converts the first three floats of every pixel in place.
    void apply(_pixel_buffer& buffer) const override;
    bool is_identity() const override { return false; }
    int channels_in() const override { return 3; }
    int channels_out() const override { return 3; }
    /// The reference brightness passed to the converter.
    float reference_brightness() const { return B0_; }

protected:
    /// Throws _nvterror_logic when the colour model has no conversion for the pair.
    _elem_ccs_bridge(int from, int to, float B0);

private:
    std::unique_ptr<color::_ccs_converter> converter_;
    float B0_;
};

/// Qoz to DEF (reference brightness -1: linear brightness needs none).
class _elem_Qoz2DEF final : public _elem_ccs_bridge {
public:
    _elem_Qoz2DEF();
    std::string name() const override { return "Qoz2DEF"; }
};

/// DEF to Qoz.
class _elem_DEF2Qoz final : public _elem_ccs_bridge {
public:
    _elem_DEF2Qoz();
    std::string name() const override { return "DEF2Qoz"; }
};

/// qoz to DEF with the reference brightness B0 of the log scale.
class _elem_qoz2DEF final : public _elem_ccs_bridge {
public:
    explicit _elem_qoz2DEF(float B0);
    std::string name() const override { return "qoz2DEF"; }
};

/// DEF to qoz with the reference brightness B0 of the log scale.
class _elem_DEF2qoz final : public _elem_ccs_bridge {
public:
    explicit _elem_DEF2qoz(float B0);
    std::string name() const override { return "DEF2qoz"; }
};

} // namespace qel::cmss
