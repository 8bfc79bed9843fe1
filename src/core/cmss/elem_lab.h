#pragma once
// Lab elements of the PCS: white-relative XYZ to and from Lab, and the clamps.
//
// Lab values in a chain use the 16-bit PCS Lab encoding of ICC version 2,
// normalised to 0..1: L = L* / 100.390625, a = (a* + 128) / 255.99609375,
// b = (b* + 128) / 255.99609375 (neutral a = b = 0.50000763).

#include "cmss/transformation_op.h"

namespace qel::cmss {

/// The encoded a or b of a neutral colour: 128 / 255.99609375.
inline constexpr float k_lab_neutral = 0.50000763f;

/// White-relative XYZ (divided by the white beforehand) to encoded Lab.
class _relxyz2lab final : public _transformation_op_itf {
public:
    void apply(_pixel_buffer& buffer) const override;
    bool is_identity() const override { return false; }
    std::string name() const override { return "RelXYZ2Lab"; }
    int channels_in() const override { return 3; }
    int channels_out() const override { return 3; }
};

/// Encoded Lab to white-relative XYZ; an encoded L at or below FLT_MIN gives black.
class _lab2relxyz final : public _transformation_op_itf {
public:
    void apply(_pixel_buffer& buffer) const override;
    bool is_identity() const override { return false; }
    std::string name() const override { return "Lab2RelXYZ"; }
    int channels_in() const override { return 3; }
    int channels_out() const override { return 3; }
};

/// Keeps encoded L within 0..1.1988146 (below 7.629511e-6 the whole pixel becomes 0); a and b pass.
class _clamplab final : public _transformation_op_itf {
public:
    void apply(_pixel_buffer& buffer) const override;
    bool is_identity() const override { return false; }
    std::string name() const override { return "ClampLab"; }
    int channels_in() const override { return 3; }
    int channels_out() const override { return 3; }
};

/// A placeholder clamp of XYZ against a white: changes nothing and is always optimised away.
class _clampxyz final : public _transformation_op_itf {
public:
    explicit _clampxyz(const _triple& white)
        : white_(white)
    {
    }
    void apply(_pixel_buffer&) const override { }
    bool is_identity() const override { return true; }
    std::string name() const override { return "ClampXYZ"; }
    int channels_in() const override { return 3; }
    int channels_out() const override { return 3; }
    const _triple& white() const { return white_; }

private:
    _triple white_;
};

} // namespace qel::cmss
