#pragma once
// The ICC vocabulary shared by the colour-space descriptor and the colour management:
// bounded big-endian readers of the ICC number types, and the tables of device classes,
// colour spaces and tag signatures with the types each tag may have.
//
// Every read is bounded by the bytes it reads from: the readers take the whole byte
// range and an offset into it, and check in 64 bits that the value lies inside before
// they touch a byte, so no offset read from a file ever forms a pointer outside them.
//
// Errors: _nvterror_runtime with texts of the domain "qel_cmss": "Color Profile is
// corrupted, can't decode u8 data block." (a number runs past the data) and "Color
// Profile is corrupted, can't decode signature".

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qel::color {

/// A read-only view of profile bytes (a whole profile or one tag's data).
using _icc_bytes = std::span<const std::uint8_t>;

/// One XYZ number.
struct _xyz {
    float X = 0.0f;
    float Y = 0.0f;
    float Z = 0.0f;
};

// ---------------------------------------------------------------------------
// Bounded big-endian readers. Each reads at `offset` inside `data` and throws
// "Color Profile is corrupted, can't decode u8 data block." (read_signature:
// "Color Profile is corrupted, can't decode signature") when the value does not lie
// wholly inside.

std::uint8_t read_u8(_icc_bytes data, std::uint64_t offset);
std::uint16_t read_u16(_icc_bytes data, std::uint64_t offset);
std::uint32_t read_u32(_icc_bytes data, std::uint64_t offset);
/// The uint32 taken as a signed int32, times 2^-16.
float read_s15fixed16(_icc_bytes data, std::uint64_t offset);
/// The uint16 divided by 256.
float read_u8fixed8(_icc_bytes data, std::uint64_t offset);
/// Three s15Fixed16 numbers at +0, +4, +8.
_xyz read_xyz_number(_icc_bytes data, std::uint64_t offset);
/// Exactly four bytes, trailing blanks kept.
std::string read_signature(_icc_bytes data, std::uint64_t offset);
/// The byte as two BCD digits (0x21 gives 21).
std::int32_t read_version(_icc_bytes data, std::uint64_t offset);

/// Throws the readers' message unless `count` elements of `element_size` bytes, `stride`
/// bytes apart, starting at `offset`, lie inside `data`. Computed without wrap-around; used
/// before anything is allocated for a count read from the file.
void require_elements(
    _icc_bytes data, std::uint64_t offset, std::uint64_t count, std::uint64_t stride, std::uint64_t element_size);

/// n bytes, `stride` apart, each times `scale`.
std::vector<float> read_array_bytes(
    _icc_bytes data, std::uint64_t offset, std::uint64_t n, std::uint64_t stride, float scale);
/// n big-endian uint16, `stride` apart, each times `scale`.
std::vector<float> read_array_words(
    _icc_bytes data, std::uint64_t offset, std::uint64_t n, std::uint64_t stride, float scale);
/// n s15Fixed16 numbers, `stride` apart, each times `scale`.
std::vector<float> read_array_numbers(
    _icc_bytes data, std::uint64_t offset, std::uint64_t n, std::uint64_t stride, float scale);
/// n bytes, `stride` apart, each times `scale`, as integers.
std::vector<std::int32_t> read_array_byte_counts(
    _icc_bytes data, std::uint64_t offset, std::uint64_t n, std::uint64_t stride, std::int32_t scale);

/// n table entries in [0, 1]: 16-bit entries times 1/65535, or bytes times 1/255.
std::vector<float> read_table(_icc_bytes data, std::uint64_t offset, bool sixteen_bit, std::uint64_t n);

// ---------------------------------------------------------------------------
// Vocabulary tables. Each ends with a row whose signature is empty; a lookup that
// finds nothing gives that row's value. A new signature is one row.

/// A signature and its id.
struct _icc_signature_id {
    const char* signature;
    std::int32_t id;
};

/// A tag signature and the types it may have, in the order they are tried (null-padded).
struct _icc_tag_row {
    const char* tag;
    const char* types[3];
};

/// Device classes: "scnr" 0 ... "nmcl" 6; 7 = unknown.
extern const std::array<_icc_signature_id, 8> icc_profile_class_table;
/// Colour spaces: "XYZ " 1 ... "FCLR" 25; 28 = unknown.
extern const std::array<_icc_signature_id, 26> icc_colour_space_table;
/// Tag signatures and their allowed types.
extern const std::array<_icc_tag_row, 47> icc_tag_table;

/// Device-class id of a signature (7 when unknown).
std::int32_t device_class_id(const std::string& signature);
/// Colour-space id of a signature (28 when unknown).
std::int32_t colour_space_id(const std::string& signature);
/// read_signature, then the device-class id.
std::int32_t lookup_device_class(_icc_bytes data, std::uint64_t offset);
/// read_signature, then the colour-space id.
std::int32_t lookup_colour_space(_icc_bytes data, std::uint64_t offset);
/// Channels of a colour space by id: GRAY 1, 2CLR 2, CMYK and 4CLR 4, nCLR n, every other 3.
std::int64_t colour_space_channels(std::int32_t colour_space);

} // namespace qel::color
