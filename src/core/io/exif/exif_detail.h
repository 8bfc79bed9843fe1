#pragma once
// Code tables of the "EXIF" block, shared by the reader (code to text) and the writer
// (text back to code). The texts are the block's values; they are never translated.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qel::io::exif::detail {

struct _code_text {
    std::uint32_t code;
    const wchar_t* text;
};

using code_table = std::span<const _code_text>;

/// The text of `code`, or `fallback` when the table has no such code.
std::wstring text_of(code_table table, std::uint32_t code, const wchar_t* fallback);
/// The code whose text equals `text` exactly, if any.
std::optional<std::uint32_t> code_of(code_table table, const std::wstring& text);

extern const code_table k_exposure_program;
extern const code_table k_metering_mode;
extern const code_table k_light_source;
extern const code_table k_flash; ///< by the low 7 bits of the value
extern const code_table k_sensing_method;
extern const code_table k_custom_rendered;
extern const code_table k_exposure_mode;
extern const code_table k_white_balance;
extern const code_table k_scene_capture_type;
extern const code_table k_gain_control;
extern const code_table k_contrast; ///< also Sharpness
extern const code_table k_saturation;
extern const code_table k_subject_distance_range;
extern const code_table k_component; ///< one byte of ComponentsConfiguration
extern const code_table k_resolution_unit;

/// How a key of the "EXIF" block maps onto its tag of the EXIF IFD.
enum class _field_kind {
    version, ///< UNDEFINED bytes read as text; written as the row's fixed text
    color_space, ///< SHORT 1 "sRGB", 65535 "Uncalibrated", else "reserved (n)"; the writer needs it
    dimension, ///< LONG integer
    components, ///< four UNDEFINED bytes, each a name of the component table
    rational, ///< RATIONAL
    srational, ///< SRATIONAL
    maker_note, ///< UNDEFINED bytes of a binary key; written only
    comment, ///< UNDEFINED 8-byte character code and the text
    datetime, ///< ASCII, the blank date refused
    text, ///< ASCII
    code, ///< SHORT through a code table
    integer, ///< SHORT (read as any unsigned)
    iso, ///< SHORT list read as an integer list; written with one value
    subject_area, ///< SHORT list of 2, 3 or 4, as "Point: …", "Circle: …", "Rectangle: …"
    resolution_unit, ///< SHORT through the resolution unit table, 2 by default
    subject_location, ///< SHORT pair as "X: {0}, Y: {1}"
    byte_flag, ///< one UNDEFINED byte: the row's byte is its text, anything else "reserved"
    cfa_pattern, ///< UNDEFINED h, v and h x v colour bytes, as an integer list
};

/// One key of the "EXIF" block and its tag. The reader and the writer both walk the table
/// (k_fields) in its order.
struct _field {
    const char* key;
    std::uint32_t id;
    _field_kind kind;
    code_table table = {}; ///< code: the code texts
    std::optional<std::uint32_t> read_default = {}; ///< code: the code a missing tag reads as
    std::uint32_t write_reserved = 65535; ///< code: the code written for "reserved"
    std::uint32_t read_mask = 0xFFFFFFFFu; ///< code: the bits of the value that count
    bool compressed_only = false; ///< read only from compressed data, written only into it
    const char* fixed = nullptr; ///< version: the bytes written; byte_flag: the byte
    const wchar_t* flag_text = nullptr; ///< byte_flag: the text of the byte
};

/// The keys of the "EXIF" block, in the order of the block.
extern const std::span<const _field> k_fields;

inline constexpr wchar_t k_reserved[] = L"reserved";
inline constexpr wchar_t k_file_source_dsc[] = L"DSC";
inline constexpr wchar_t k_scene_type_direct[] = L"A directly photographed image";

} // namespace qel::io::exif::detail
