// Code tables and the key table of the "EXIF" block.

#include "io/exif/exif_detail.h"

#include "io/exif/exif_reader.h"

namespace qel::io::exif::detail {

// Holds the data that ties the codes and tags of the EXIF IFD to the keys and texts of the block,
// with the two lookups between code and text. The row arrays are private and published as spans,
// and the key table copies those spans into its rows of kind code. The reader walks k_fields,
// fetches each row's tag, masks the value and passes it with the row's table to text_of; code_of
// goes the other way. The tables are const and have static storage, so a copied span stays valid
// while the program runs.
std::wstring text_of(code_table table, std::uint32_t code, const wchar_t* fallback)
{
    // The scan compares codes instead of indexing, because the tables have gaps: in the light
    // source table code 9 sits at index 5. The first matching row wins, so a code should appear
    // once per table.
    for (const _code_text& row : table)
        if (row.code == code)
            return row.text;
    // Also reached for an empty table. The fallback must not be null, since a std::wstring is
    // built from it.
    return fallback;
}

// Inverse of text_of by exact, case-sensitive comparison, so rewording a row's text makes blocks
// that hold the old wording unmatchable. Texts must stay unique within a table, or the later code
// could not be recovered.
std::optional<std::uint32_t> code_of(code_table table, const std::wstring& text)
{
    for (const _code_text& row : table)
        if (text == row.text)
            return row.code;
    // "reserved" ends here too, as no table has a row with that text; the code to write for it is
    // kept in the key row's write_reserved.
    return std::nullopt;
}

namespace {

// The key row gives a default of 0, so a missing tag reads as "Not defined", while a present but
// unlisted code such as 9 reads as "reserved".
constexpr _code_text k_exposure_program_rows[] = {
    { 0, L"Not defined" },
    { 1, L"Manual" },
    { 2, L"Normal program" },
    { 3, L"Aperture priority" },
    { 4, L"Shutter priority" },
    { 5, L"Creative program" },
    { 6, L"Action program" },
    { 7, L"Portrait mode" },
    { 8, L"Landscape mode" },
};

// Codes 7 to 254 have no row and read as "reserved", which keeps them distinct from "unknown" (0,
// also the default for a missing tag) and "other" (255).
constexpr _code_text k_metering_mode_rows[] = {
    { 0, L"unknown" },
    { 1, L"Average" },
    { 2, L"CenterWeightedAverage" },
    { 3, L"Spot" },
    { 4, L"MultiSpot" },
    { 5, L"Pattern" },
    { 6, L"Partial" },
    { 255, L"other" },
};

// The gaps at 5 to 8, 16 and 25 to 254 are deliberate inputs to the fallback: those codes read as
// "reserved".
constexpr _code_text k_light_source_rows[] = {
    { 0, L"unknown" },
    { 1, L"Daylight" },
    { 2, L"Fluorescent" },
    { 3, L"Tungsten" },
    { 4, L"Flash" },
    { 9, L"Fine weather" },
    { 10, L"Cloudy weather" },
    { 11, L"Shade" },
    { 12, L"Daylight fluorescent (D 5700 - 7100K)" },
    { 13, L"Day white fluorescent (N 4600 - 5400K)" },
    { 14, L"Cool white fluorescent (W 3900 - 4500K)" },
    { 15, L"White fluorescent (WW 3200 - 3700K)" },
    { 17, L"Standard light A" },
    { 18, L"Standard light B" },
    { 19, L"Standard light C" },
    { 20, L"D55" },
    { 21, L"D65" },
    { 22, L"D75" },
    { 23, L"D50" },
    { 24, L"ISO studio tungsten" },
    { 255, L"other light source" },
};

// Codes are sums of bits, but the lookup takes the whole number: 95 is 64 (red-eye) + 24 (auto) +
// 6 (return light detected) + 1 (fired). A sum without a row, such as 64 alone, reads as
// "reserved". Rows must stay below 128, because the reader masks the value with 0x7F first.
constexpr _code_text k_flash_rows[] = {
    { 0, L"Flash did not fire" },
    { 1, L"Flash fired" },
    { 5, L"Strobe return light not detected" },
    { 7, L"Strobe return light detected" },
    { 9, L"Flash fired, compulsory flash mode" },
    { 13, L"Flash fired, compulsory flash mode, return light not detected" },
    { 15, L"Flash fired, compulsory flash mode, return light detected" },
    { 16, L"Flash did not fire, compulsory flash mode" },
    { 24, L"Flash did not fire, auto mode" },
    { 25, L"Flash fired, auto mode" },
    { 29, L"Flash fired, auto mode, return light not detected" },
    { 31, L"Flash fired, auto mode, return light detected" },
    { 32, L"No flash function" },
    { 65, L"Flash fired, red-eye reduction mode" },
    { 69, L"Flash fired, red-eye reduction mode, return light not detected" },
    { 71, L"Flash fired, red-eye reduction mode, return light detected" },
    { 73, L"Flash fired, compulsory flash mode, red-eye reduction mode" },
    { 77, L"Flash fired, compulsory flash mode, red-eye reduction mode, return light not detected" },
    { 79, L"Flash fired, compulsory flash mode, red-eye reduction mode, return light detected" },
    { 89, L"Flash fired, auto mode, red-eye reduction mode" },
    { 93, L"Flash fired, auto mode, return light not detected, red-eye reduction mode" },
    { 95, L"Flash fired, auto mode, return light detected, red-eye reduction mode" },
};

// Code 9 must stay without a row: it is what the key row names for writing "reserved", and it
// reads back as "reserved" only while it is unlisted. The key has no default, so a missing tag
// leaves it out.
constexpr _code_text k_sensing_method_rows[] = {
    { 1, L"Not defined" },
    { 2, L"One-chip color area sensor" },
    { 3, L"Two chip color area sensor" },
    { 4, L"Three-chip color area sensor" },
    { 5, L"Color sequential area sensor" },
    { 7, L"Trilinear sensor" },
    { 8, L"Color sequential linear sensor" },
};

constexpr _code_text k_custom_rendered_rows[] = {
    { 0, L"Normal process" },
    { 1, L"Custom process" },
};

// No default in the key row, so a missing tag leaves the key out instead of reading as "Auto
// exposure".
constexpr _code_text k_exposure_mode_rows[] = {
    { 0, L"Auto exposure" },
    { 1, L"Manual exposure" },
    { 2, L"Auto bracket" },
};

constexpr _code_text k_white_balance_rows[] = {
    { 0, L"Auto white balance" },
    { 1, L"Manual white balance" },
};

constexpr _code_text k_scene_capture_type_rows[] = {
    { 0, L"Standard" },
    { 1, L"Landscape" },
    { 2, L"Portrait" },
    { 3, L"Night scene" },
};

constexpr _code_text k_gain_control_rows[] = {
    { 0, L"None" },
    { 1, L"Low gain up" },
    { 2, L"High gain up" },
    { 3, L"Low gain down" },
    { 4, L"High gain down" },
};

// Serves two keys, Contrast and Sharpness, so a changed text affects both.
constexpr _code_text k_contrast_rows[] = {
    { 0, L"Normal" },
    { 1, L"Soft" },
    { 2, L"Hard" },
};

constexpr _code_text k_saturation_rows[] = {
    { 0, L"Normal" },
    { 1, L"Low saturation" },
    { 2, L"High saturation" },
};

constexpr _code_text k_subject_distance_range_rows[] = {
    { 0, L"unknown" },
    { 1, L"Macro" },
    { 2, L"Close view" },
    { 3, L"Distant view" },
};

// Looked up once per byte, with the names joined by single blanks: bytes 1, 2, 3, 0 give "Y Cb Cr
// -". A name containing a blank would make that text ambiguous.
constexpr _code_text k_component_rows[] = {
    { 0, L"-" },
    { 1, L"Y" },
    { 2, L"Cb" },
    { 3, L"Cr" },
    { 4, L"R" },
    { 5, L"G" },
    { 6, L"B" },
};

// The reader passes 2 when the tag is missing, so code 2 must keep its row.
constexpr _code_text k_resolution_unit_rows[] = {
    { 1, L"Non-absolute" },
    { 2, L"Inch" },
    { 3, L"Centimeter" },
};

} // namespace

// The extern declarations in the header give these const objects external linkage; without that
// include each would be local to this file and the reader could not link to it.
const code_table k_exposure_program { k_exposure_program_rows };
const code_table k_metering_mode { k_metering_mode_rows };
const code_table k_light_source { k_light_source_rows };
const code_table k_flash { k_flash_rows };
const code_table k_sensing_method { k_sensing_method_rows };
const code_table k_custom_rendered { k_custom_rendered_rows };
const code_table k_exposure_mode { k_exposure_mode_rows };
const code_table k_white_balance { k_white_balance_rows };
const code_table k_scene_capture_type { k_scene_capture_type_rows };
const code_table k_gain_control { k_gain_control_rows };
const code_table k_contrast { k_contrast_rows };
const code_table k_saturation { k_saturation_rows };
const code_table k_subject_distance_range { k_subject_distance_range_rows };
const code_table k_component { k_component_rows };
const code_table k_resolution_unit { k_resolution_unit_rows };

namespace {

using enum _field_kind;

// Row order is the order in which keys are read. Designated initialisers must follow the member
// order of _field, and omitted members take its defaults. A row of kind code needs a table, or
// each value reads as "reserved". With read_default = 0 a missing Contrast reads as "Normal";
// without one, the key is left out. A Flash value of 153 is masked to 25, "Flash fired, auto
// mode". For byte_flag the whole value must equal fixed, so a second byte gives "reserved"; for
// version, fixed plays no part in reading.
const _field k_field_rows[] = {
    { .key = "ExifVersion", .id = 36864, .kind = version, .fixed = "0220" },
    { .key = "FlashpixVersion", .id = 40960, .kind = version, .fixed = "0100" },
    { .key = "ColorSpace", .id = 40961, .kind = color_space },
    { .key = "PixelXDimension", .id = 40962, .kind = dimension, .compressed_only = true },
    { .key = "PixelYDimension", .id = 40963, .kind = dimension, .compressed_only = true },
    { .key = "ComponentsConfiguration", .id = 37121, .kind = components, .compressed_only = true },
    { .key = "CompressedBitsPerPixel", .id = 37122, .kind = rational, .compressed_only = true },
    { .key = "MakerNote", .id = k_tag_maker_note, .kind = maker_note },
    { .key = "UserComment", .id = 37510, .kind = comment },
    { .key = "DateTimeOriginal", .id = 36867, .kind = datetime },
    { .key = "DateTimeDigitized", .id = 36868, .kind = datetime },
    { .key = "SubsecTime", .id = 37520, .kind = text },
    { .key = "SubsecTimeOriginal", .id = 37521, .kind = text },
    { .key = "SubsecTimeDigitized", .id = 37522, .kind = text },
    { .key = "ExposureTime", .id = 33434, .kind = rational },
    { .key = "FNumber", .id = 33437, .kind = rational },
    { .key = "ExposureProgram", .id = 34850, .kind = code, .table = k_exposure_program, .read_default = 0 },
    { .key = "SpectralSensitivity", .id = 34852, .kind = text },
    { .key = "ISOSpeedRatings", .id = 34855, .kind = iso },
    { .key = "ShutterSpeedValue", .id = 37377, .kind = srational },
    { .key = "ApertureValue", .id = 37378, .kind = rational },
    { .key = "BrightnessValue", .id = 37379, .kind = srational },
    { .key = "ExposureBiasValue", .id = 37380, .kind = srational },
    { .key = "MaxApertureValue", .id = 37381, .kind = rational },
    { .key = "SubjectDistance", .id = 37382, .kind = rational },
    { .key = "MeteringMode", .id = 37383, .kind = code, .table = k_metering_mode, .read_default = 0 },
    { .key = "LightSource", .id = 37384, .kind = code, .table = k_light_source, .read_default = 0 },
    // Bit 7 is not part of the flash state.
    { .key = "Flash", .id = 37385, .kind = code, .table = k_flash, .read_mask = 0x7F },
    { .key = "SubjectArea", .id = 37396, .kind = subject_area },
    { .key = "FocalLength", .id = 37386, .kind = rational },
    { .key = "FlashEnergy", .id = 41483, .kind = rational },
    { .key = "FocalPlaneXResolution", .id = 41486, .kind = rational },
    { .key = "FocalPlaneYResolution", .id = 41487, .kind = rational },
    { .key = "FocalPlaneResolutionUnit", .id = 41488, .kind = resolution_unit },
    { .key = "SubjectLocation", .id = 41492, .kind = subject_location },
    { .key = "ExposureIndex", .id = 41493, .kind = rational },
    { .key = "SensingMethod", .id = 41495, .kind = code, .table = k_sensing_method, .write_reserved = 9 },
    { .key = "FileSource", .id = 41728, .kind = byte_flag, .fixed = "\x03", .flag_text = k_file_source_dsc },
    { .key = "SceneType", .id = 41729, .kind = byte_flag, .fixed = "\x01", .flag_text = k_scene_type_direct },
    { .key = "CFAPattern", .id = 41730, .kind = cfa_pattern },
    { .key = "CustomRendered", .id = 41985, .kind = code, .table = k_custom_rendered, .read_default = 0 },
    { .key = "ExposureMode", .id = 41986, .kind = code, .table = k_exposure_mode },
    { .key = "WhiteBalance", .id = 41987, .kind = code, .table = k_white_balance },
    { .key = "DigitalZoomRatio", .id = 41988, .kind = rational },
    { .key = "FocalLengthLn35mmFilm", .id = 41989, .kind = integer },
    { .key = "SceneCaptureType", .id = 41990, .kind = code, .table = k_scene_capture_type, .read_default = 0 },
    { .key = "GainControl", .id = 41991, .kind = code, .table = k_gain_control },
    { .key = "Contrast", .id = 41992, .kind = code, .table = k_contrast, .read_default = 0 },
    { .key = "Saturation", .id = 41993, .kind = code, .table = k_saturation, .read_default = 0 },
    { .key = "Sharpness", .id = 41994, .kind = code, .table = k_contrast, .read_default = 0 },
    { .key = "SubjectDistanceRange", .id = 41996, .kind = code, .table = k_subject_distance_range },
    { .key = "ImageUniqueID", .id = 42016, .kind = text },
};

} // namespace

// The length comes from the array, so an added row is picked up by whoever walks the span.
const std::span<const _field> k_fields { k_field_rows };

} // namespace qel::io::exif::detail
