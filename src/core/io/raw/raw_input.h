#pragma once
// The input driver "raw": camera RAW files of every kind LibRaw can open. A file is
// recognised when LibRaw accepts it.
//
// get_meta gives the output size, the colour space ("Linear RGB" from the camera matrix
// for three-colour sensors that LibRaw describes as "RGB", else "Linear sRGB"),
// "NVT::bnoise" from the white level, the embedded preview as "Thumbnail", "DPI" and the
// blocks:
//   "LibRaw"  "Make", "Model", "ISO Speed", "Shutter", "Aperture", "Focal Length",
//             "Timestamp", "Shot Order", "Description", "Artist", "Shot White Tone",
//             "Camera White" (chroma e, f of the as-shot and the daylight white),
//             and after open_image "Data scaled" when the saturation level was guessed
//   "TIFF", "EXIF"  of TIFF-based files
//   "CRW"     of Canon CIFF files
// The ISO speed of Nikon files comes from the maker note (it replaces LibRaw's).
//
// open_image decodes to 16-bit linear RGB with PPG interpolation: by default a
// qel::raw::_raw_image (kind 2) that the RAW post-processing finishes; with the option
// "libraw" LibRaw's own finished rendering in an ordinary 16-bit bitmap. Progress and
// cancellation go through LibRaw's progress callback.
//
// LibRaw's errors become _nvterror_runtime with its message; out of memory is
// std::bad_alloc; a cancelled decode is the controller's own _nvterror_cancelled.

#include "io/driver_interfaces.h"
#include "io/raw/raw_image.h"
#include "runtime/meta/generic_image_meta.h"

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

namespace qel::io::raw_input {

class _istream_datastream;

/// Name of the external block of camera data.
using raw::k_libraw_block;

/// The factory "raw": no aliases; options "shot" (integer, 0), "camwb" (boolean,
/// false), "libraw" (boolean, false), "guess" (boolean, true); "highlight" (integer,
/// LibRaw's highlight mode, 0) is read but not described.
class _input_raw_factory : public _input_factory {
public:
    _config_node describe() const override;
    /// True when LibRaw opens the stream (from position 0). Never throws.
    bool probe(std::istream& in) const override;
    /// A new _input_raw_file; LibRaw's refusal passes through.
    std::unique_ptr<_input_file_itf> create(std::istream& in) const override;
};

/// A RAW file opened on the caller's stream, which must outlive it. Every call runs a
/// LibRaw processor of its own from the start of the stream, so get_meta and open_image
/// may be called repeatedly and in any order.
class _input_raw_file : public _input_file_itf {
public:
    /// Opens the stream with LibRaw and keeps its image count. Throws _nvterror_runtime
    /// with LibRaw's message ("Unsupported file format or not RAW file", ...) when LibRaw
    /// refuses the stream.
    explicit _input_raw_file(std::istream& in);
    ~_input_raw_file() override;
    _input_raw_file(const _input_raw_file&) = delete;
    _input_raw_file& operator=(const _input_raw_file&) = delete;

    /// "raw".
    std::string format_name() const override;
    /// "shot" first: outside 0 .. shot_count() - 1 it throws _nvterror_bad_argument
    /// "RAW file error: Illegal shot number" and no option changes. Then "camwb",
    /// "libraw", "guess", "highlight". Missing or unreadable values give the defaults.
    void apply_options(const _config_params& options) override;
    /// The decoded image, owned by the caller (see the file comment). Throws as above.
    std::unique_ptr<image::_generic_image> open_image(_task_controller& progress) override;
    /// A new image::_bitmap_image_meta (see the file comment). Throws LibRaw's errors;
    /// optional metadata that cannot be read is left out.
    std::unique_ptr<image::_generic_image_meta> get_meta() override;

    /// The number of images in the file (at least 1).
    int shot_count() const { return shot_count_; }

private:
    std::istream& in_;
    std::unique_ptr<_istream_datastream> stream_;
    int shot_ = 0;
    int shot_count_ = 1;
    bool camwb_ = false;
    bool libraw_ = false;
    bool guess_ = true;
    int highlight_ = 0;
};

} // namespace qel::io::raw_input
