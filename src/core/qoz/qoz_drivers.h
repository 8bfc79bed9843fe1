#pragma once
// The "qoz" input and output drivers. Both lead their pools, so automatic detection tries
// Qoz first; a stream is taken for Qoz only when it is a TIFF whose IFD0 holds tag 32790.
//
// The working image's noise level "NVT::bnoise" travels through the file as the float
// meta tag "NVT::B0" = e^bnoise × 1.416372 and is restored as ln(B0 / 1.416372).

#include "image/internal_image.h"
#include "io/driver_interfaces.h"
#include "qoz/qoz_file.h"

#include <memory>

namespace qel::io::qoz_input {

/// The factory "qoz", "QOZ input driver", options "width" and "height" (decode limits).
class _input_qoz_factory : public _input_factory {
public:
    _config_node describe() const override;
    /// True when the stream is a TIFF whose IFD0 holds tag 32790. Never throws.
    bool probe(std::istream& in) const override;
    std::unique_ptr<_input_file_itf> create(std::istream& in) const override;
};

/// A Qoz file opened on the caller's stream, which must outlive it.
class _input_qoz_file : public _input_file_itf {
public:
    explicit _input_qoz_file(std::istream& in);
    ~_input_qoz_file() override;

    /// "qoz".
    std::string format_name() const override;
    /// "width" and "height": the decode limits; a value that is not an integer leaves the
    /// limit unchanged, one not above 0 means no limit.
    void apply_options(const _config_params& options) override;
    /// The working image at the size get_meta reports.
    std::unique_ptr<image::_generic_image> open_image(_task_controller& progress) override;
    /// The stored meta at the decoded size, with "Thumbnail", "EXIF" and the "iQoz" block.
    std::unique_ptr<image::_generic_image_meta> get_meta() override;

private:
    std::unique_ptr<image::_internal_image_meta> make_meta() const;

    _qoz_tifffile file_;
    int width_limit_ = -1;
    int height_limit_ = -1;
};

} // namespace qel::io::qoz_input

namespace qel::io::qoz_output {

/// The factory "qoz", "QOZ output driver", option "precision" (0.01 to 10, default 1).
class _qoz_output_factory : public _output_factory {
public:
    _config_node describe() const override;
    std::unique_ptr<_output_file_itf> create(const image::_generic_image_meta& meta, bool original) const override;
};

/// Writes one working image as a Qoz file.
class _qoz_output_file : public _output_file_itf {
public:
    /// "qoz".
    std::string format_name() const override;
    /// "precision"; out of range throws _nvterror_bad_argument and keeps the old value.
    void apply_options(const _config_params& options) override;
    /// Preview, compression, meta and container; the image must be a working image
    /// (std::bad_cast otherwise) with an "NVT::bnoise" tag.
    void write(const image::_generic_image& image, std::ostream& out, _task_controller& progress) override;

private:
    float precision_ = 1.0f;
};

} // namespace qel::io::qoz_output

namespace qel::io {

/// Registers the Qoz input and output factories in their pools. Library start-up passes it
/// to register_drivers, which runs it before every other format's registration.
void register_qoz_drivers();

} // namespace qel::io
