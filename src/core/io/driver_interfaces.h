#pragma once
// The interfaces every image format driver implements.
//
// A format has an input factory, an output factory or both. Factories are subdrivers of
// the pools "input_driver" and "output_driver" (io/factories.h): they hold no data and
// describe themselves with a configuration node (name, aliases, options). An input
// factory opens a stream as an input file; an output factory makes an output file that
// writes one image to a stream.
//
// Options reach a file object with the driver's prefix removed: the caller's key
// "jpeg.quality" arrives as "quality".

#include "runtime/common_driver.h"
#include "runtime/config_params.h"
#include "runtime/generic_image.h"
#include "runtime/meta/generic_image_meta.h"
#include "runtime/task_controller.h"

#include <istream>
#include <memory>
#include <ostream>
#include <string>

namespace qel::image {
class _internal_image;
} // namespace qel::image

namespace qel::io {

/// The capability of an input file whose rows can be decoded band by band and turned
/// into the working image while the next bands decode, so that loading costs little
/// more than decoding.
class _row_band_source {
public:
    virtual ~_row_band_source();
    /// The working image of the file, decoded and converted band by band; its planes are
    /// made once the first band has decoded. Null when the picture does not suit (then
    /// open_image is used; nothing has been decoded). Errors as open_image's, the decoder's
    /// first; cancellation passes through.
    virtual std::unique_ptr<image::_internal_image> load_in_bands(_task_controller& progress) = 0;
};

/// An opened input file. May keep a reference to the stream it was opened on and read it
/// again in open_image and get_meta: the stream must outlive the object. Used by one
/// thread at a time.
class _input_file_itf {
public:
    virtual ~_input_file_itf();
    /// The driver's name ("jpeg", "bin", ...).
    virtual std::string format_name() const = 0;
    /// Takes the driver's options, prefix removed. Drivers without options ignore them.
    /// Rejected values throw _nvterror_bad_argument.
    virtual void apply_options(const _config_params& options) = 0;
    /// Decodes the pixels into a new image (owned by the caller), reporting progress to
    /// `progress`, which may cancel by throwing.
    virtual std::unique_ptr<image::_generic_image> open_image(_task_controller& progress) = 0;
    /// A new meta (owned by the caller): width, height, colour space and the format's
    /// metadata blocks, without decoding pixels.
    virtual std::unique_ptr<image::_generic_image_meta> get_meta() = 0;
    /// The file's row-band source, or null when it has none (the default).
    virtual _row_band_source* row_band_source() { return nullptr; }
};

/// An output file: writes one image in the driver's format. Used by one thread at a time.
class _output_file_itf {
public:
    virtual ~_output_file_itf();
    /// The driver's name ("jpeg", "meta", ...).
    virtual std::string format_name() const = 0;
    /// Takes and checks the driver's options, prefix removed; a rejected value throws
    /// _nvterror_bad_argument and nothing is written.
    virtual void apply_options(const _config_params& options) = 0;
    /// Writes the whole file to `out`. Every failed write throws _nvterror_runtime
    /// "I/O error, can't write data": a driver never reports success for a short file.
    virtual void write(const image::_generic_image& image, std::ostream& out, _task_controller& progress) = 0;
};

/// The input side of a format.
class _input_factory_itf {
public:
    virtual ~_input_factory_itf();
    /// Whether the stream, read from its current position, starts like this format. Reads
    /// only the few bytes of the format's signature and never throws. A stream accepted
    /// here belongs to this driver: automatic detection reports the errors of its create
    /// (unless passes_on_refused_streams says otherwise).
    virtual bool probe(std::istream& in) const = 0;
    /// Whether a stream this driver's probe accepts but its create refuses may still be
    /// read by a later driver. True only for a format that is a special case of another
    /// (a scanner's TIFF whose scan this driver cannot read is still a TIFF); false by
    /// default, so that a damaged file is refused with its own driver's error and never
    /// opened as something else.
    virtual bool passes_on_refused_streams() const { return false; }
    /// Opens the stream (from its current position) as a new input file owned by the
    /// caller; parses the header but decodes no pixels. Throws _nvterror_runtime when the
    /// stream does not hold this format or its header is damaged.
    virtual std::unique_ptr<_input_file_itf> create(std::istream& in) const = 0;
};

/// The output side of a format.
class _output_factory_itf {
public:
    virtual ~_output_factory_itf();
    /// A new output file (owned by the caller) for an image with metadata `meta`.
    /// `original` asks the driver to take its write parameters from what the metadata
    /// records about the file the image was read from; drivers without such parameters
    /// ignore it.
    virtual std::unique_ptr<_output_file_itf> create(const image::_generic_image_meta& meta, bool original) const = 0;
};

/// Base of an input factory: a subdriver of "input_driver".
class _input_factory : public common_driver::_common_subdriver, public _input_factory_itf { };

/// Base of an output factory: a subdriver of "output_driver".
class _output_factory : public common_driver::_common_subdriver, public _output_factory_itf { };

} // namespace qel::io
