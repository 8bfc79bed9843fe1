#pragma once
// The colour entries of the catalog that end with a gamut clip or set a tone: "color-correction", "toning", "wb-
// bradford" and "wb-locus". Each takes a mask.

#include "runtime/common_driver.h"
#include "transform/transform_driver.h"

namespace qel::transformation {

/// "color-correction": up to five colours n = 0 to 4 move from ("e{n}", "f{n}") to ("e{n}n", "f{n}n") and change
/// brightness by "b{n}" EV (all default 0); the correction (first half of the progress) is followed by a gamut clip
/// (second half), also when no colour changes.
class _colorcorrection : public _transform_transform_itf, public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

/// "toning": sets every pixel's chroma to the tone ("e", "f") (default 0, 0), its chroma radius limited to the
/// spectral locus; always runs its engine.
class _toning : public _transform_transform_itf, public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

/// "wb-bradford": white balance by Bradford adaptation of the chroma ("srce", "srcf") to ("dste", "dstf") (all
/// default 0) on the first half of the progress, then a gamut clip; equal chromas leave the image as it is.
class _wb_bradford : public _transform_transform_itf, public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

/// "wb-locus": white balance along the spectral locus, as wb-bradford, with the split 0.9 to 0.1 of the progress.
class _wb_locus : public _transform_transform_itf, public common_driver::_common_subdriver {
public:
    _config_node describe() const override;
    void apply(
        image::_internal_image& image, const _config_params& parameters, _task_controller& controller) const override;
};

} // namespace qel::transformation
