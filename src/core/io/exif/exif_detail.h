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

inline constexpr wchar_t k_reserved[] = L"reserved";
inline constexpr wchar_t k_file_source_dsc[] = L"DSC";
inline constexpr wchar_t k_scene_type_direct[] = L"A directly photographed image";

} // namespace qel::io::exif::detail
