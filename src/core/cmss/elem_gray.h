#pragma once
// Grey elements: a single grey channel to and from the PCS (encoded Lab or XYZ).

#include "cmss/transformation_op.h"

namespace qel::cmss {

/// Encoded Lab to grey: the encoded L in f0 already is the grey value, so it changes nothing and is
/// always optimised away.
class _elem_lab2gray final : public _transformation_op_itf {
public:
    void apply(_pixel_buffer&) const override { }
    bool is_identity() const override { return true; }
    std::string name() const override { return "Lab2Gray"; }
    int channels_in() const override { return 3; }
    int channels_out() const override { return 1; }
};

/// XYZ to grey: f0 := Y / Y of the white.
class _elem_xyz2gray final : public _transformation_op_itf {
public:
    explicit _elem_xyz2gray(const _triple& white);
    void apply(_pixel_buffer& buffer) const override;
    bool is_identity() const override { return false; }
    std::string name() const override { return "XYZ2Gray"; }
    int channels_in() const override { return 3; }
    int channels_out() const override { return 1; }

private:
    float k_;
};

/// Grey to encoded Lab: the grey value is taken as encoded L, a and b become neutral.
class _elem_gray2lab final : public _transformation_op_itf {
public:
    void apply(_pixel_buffer& buffer) const override;
    bool is_identity() const override { return false; }
    std::string name() const override { return "Gray2Lab"; }
    int channels_in() const override { return 1; }
    int channels_out() const override { return 3; }
};

/// Grey to XYZ: the grey value times the white.
class _elem_gray2xyz final : public _transformation_op_itf {
public:
    explicit _elem_gray2xyz(const _triple& white);
    void apply(_pixel_buffer& buffer) const override;
    bool is_identity() const override { return false; }
    std::string name() const override { return "Gray2XYZ"; }
    int channels_in() const override { return 1; }
    int channels_out() const override { return 3; }

private:
    _triple white_;
};

} // namespace qel::cmss
