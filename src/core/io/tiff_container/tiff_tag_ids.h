#pragma once
// The ids of the TIFF tags the file layer reads or writes, named as the TIFF 6.0 format names
// them, so every reader and writer uses one constant per tag. Private tags of one format stay
// beside that format's driver.

#include <cstdint>

namespace qel::io::tiff::tag_ids {

inline constexpr std::uint32_t k_tag_new_subfile_type = 254; ///< NewSubfileType
inline constexpr std::uint32_t k_tag_width = 256; ///< ImageWidth
inline constexpr std::uint32_t k_tag_length = 257; ///< ImageLength
inline constexpr std::uint32_t k_tag_bits = 258; ///< BitsPerSample
inline constexpr std::uint32_t k_tag_compression = 259; ///< Compression
inline constexpr std::uint32_t k_tag_photometric = 262; ///< PhotometricInterpretation
inline constexpr std::uint32_t k_tag_document_name = 269; ///< DocumentName
inline constexpr std::uint32_t k_tag_image_description = 270; ///< ImageDescription
inline constexpr std::uint32_t k_tag_make = 271; ///< Make
inline constexpr std::uint32_t k_tag_model = 272; ///< Model
inline constexpr std::uint32_t k_tag_strip_offsets = 273; ///< StripOffsets
inline constexpr std::uint32_t k_tag_orientation = 274; ///< Orientation
inline constexpr std::uint32_t k_tag_samples = 277; ///< SamplesPerPixel
inline constexpr std::uint32_t k_tag_rows_per_strip = 278; ///< RowsPerStrip
inline constexpr std::uint32_t k_tag_strip_byte_counts = 279; ///< StripByteCounts
inline constexpr std::uint32_t k_tag_x_resolution = 282; ///< XResolution
inline constexpr std::uint32_t k_tag_y_resolution = 283; ///< YResolution
inline constexpr std::uint32_t k_tag_planar = 284; ///< PlanarConfiguration
inline constexpr std::uint32_t k_tag_page_name = 285; ///< PageName
inline constexpr std::uint32_t k_tag_resolution_unit = 296; ///< ResolutionUnit
inline constexpr std::uint32_t k_tag_page_number = 297; ///< PageNumber
inline constexpr std::uint32_t k_tag_software = 305; ///< Software
inline constexpr std::uint32_t k_tag_date_time = 306; ///< DateTime
inline constexpr std::uint32_t k_tag_artist = 315; ///< Artist
inline constexpr std::uint32_t k_tag_host_computer = 316; ///< HostComputer
inline constexpr std::uint32_t k_tag_predictor = 317; ///< Predictor
inline constexpr std::uint32_t k_tag_sub_ifds = 330; ///< SubIFDs
inline constexpr std::uint32_t k_tag_target_printer = 337; ///< TargetPrinter
inline constexpr std::uint32_t k_tag_extra_samples = 338; ///< ExtraSamples
inline constexpr std::uint32_t k_tag_sample_format = 339; ///< SampleFormat
inline constexpr std::uint32_t k_tag_jpeg_offset = 513; ///< JPEGInterchangeFormat (a thumbnail's bytes)
inline constexpr std::uint32_t k_tag_jpeg_length = 514; ///< JPEGInterchangeFormatLength
inline constexpr std::uint32_t k_tag_copyright = 33432; ///< Copyright
inline constexpr std::uint32_t k_tag_icc_profile = 34675; ///< InterColorProfile

} // namespace qel::io::tiff::tag_ids
