#pragma once
// The Qoz file container: a big-endian classic TIFF whose IFD0 is an uncompressed 8-bit
// RGB preview (with the EXIF IFD), so that any TIFF reader shows something, and whose
// private tag 32790 points to a chain of IFDs holding the coded image: a header IFD, a
// background IFD and one IFD per stored pyramid level. Every payload is one strip
// described by three LONG tags: offset, length and the zlib CRC-32 of its bytes.
//
// The reader checks the preview and reads only tags when it opens a file; the blocks
// and their checksums are read when an image is decoded. Every failure it detects is
// _nvterror_runtime "Corrupted or unsupported Qoz file" with the detail "Qoz input: <what>".

#include "image/bitmap_image.h"
#include "io/tiff_container/tiff_container.h"
#include "qoz/compressed_data.h"
#include "runtime/meta/generic_image_meta.h"
#include "runtime/meta/meta_tag.h"

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

namespace qel::io::qoz_format {

// Tags of the container.
inline constexpr std::uint32_t k_tag_ifd_offset = 32790; ///< IFD0: offset of the private chain
inline constexpr std::uint32_t k_tag_format_version = 32800;
inline constexpr std::uint32_t k_tag_colorspace_version = 32810;
inline constexpr std::uint32_t k_tag_meta = 32820;
inline constexpr std::uint32_t k_tag_precision = 32830;
inline constexpr std::uint32_t k_tag_linear_threshold = 34020;
inline constexpr std::uint32_t k_tag_brightness_multiplier = 34040;
inline constexpr std::uint32_t k_tag_chroma_multiplier = 34050;
inline constexpr std::uint32_t k_tag_table_b = 35010; ///< offset; +10 length, +20 CRC
inline constexpr std::uint32_t k_tag_table_c = 36010;
inline constexpr std::uint32_t k_tag_miniature = 37010;
inline constexpr std::uint32_t k_tag_tile = 38000;

/// zlib's CRC-32 (initial value 0) of `bytes`.
std::uint32_t block_crc(const std::string& bytes);

/// Throws _nvterror_runtime "Corrupted or unsupported Qoz file" with the detail
/// "Qoz input: <text>", all translated in "qel_io".
[[noreturn]] void throw_qoz_error(const char* text);

} // namespace qel::io::qoz_format

namespace qel::io::qoz_output {

/// A Qoz file to be written: the whole IFD tree is built by the constructor, the bytes by
/// the base class's write with a big-endian writer.
class _oqozfile : public tiff::_wtifffile {
public:
    /// `data`: the record of a compressor that has run; `preview`: an 8-bit RGB bitmap of
    /// positive size; `meta`: stored as XML in the header IFD and the source of "DPI" and
    /// the "EXIF" block. Throws _nvterror_logic for an empty preview.
    _oqozfile(const iQoz::_compressed_data& data, const image::_bitmap_image_uint8& preview,
        const image::_generic_image_meta& meta, bool big_endian);
    ~_oqozfile() override;
};

} // namespace qel::io::qoz_output

namespace qel::io::qoz_input {

/// An opened Qoz file over a stream that must outlive it.
class _qoz_tifffile : public tiff::_tifffile {
public:
    /// Parses the container, checks and reads the preview and its EXIF data, and reads the
    /// tags of the private chain into a decompressor without blocks.
    explicit _qoz_tifffile(std::istream& in);
    ~_qoz_tifffile() override;

    /// The record of the file without its blocks (sizes and constants only).
    const iQoz::_decompressor_itf& decompressor() const { return *decompressor_; }
    /// The preview of IFD0, "sRGB".
    const image::_bitmap_image_uint8& thumbnail() const { return *thumbnail_; }
    /// The "EXIF" block of IFD0; empty when there is none or it could not be read.
    const image::_meta_collection& exif() const { return exif_; }

    /// A new decompressor of the private chain with every block read and checked.
    std::unique_ptr<iQoz::_decompressor_itf> load(_task_controller& progress);

private:
    std::unique_ptr<iQoz::_decompressor_itf> decompressor_;
    std::unique_ptr<image::_bitmap_image_uint8> thumbnail_;
    image::_meta_collection exif_;
    tiff::_ifdlist* chain_ = nullptr;
};

/// A decompressor holding the header, background and tiles of `chain` (header IFD,
/// background IFD, tile IFDs). With `load_blocks` false only tags are read. Chooses the
/// decoder by the format version text. The caller owns the result.
std::unique_ptr<iQoz::_decompressor_itf> make_decompressor(
    basic_types::_reader& reader, tiff::_ifdlist& chain, bool load_blocks, _task_controller& progress);

/// The block whose offset, length and CRC-32 are the tags offset_id, offset_id + 10 and
/// offset_id + 20 of `ifd`, after its checksum test.
std::string read_block(basic_types::_reader& reader, tiff::_ifd& ifd, std::uint32_t offset_id);

} // namespace qel::io::qoz_input
