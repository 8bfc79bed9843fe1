#pragma once
// The vocabulary and decoding layer of the ICC profile reader: bounded big-endian
// readers for the ICC number types, the static tables of device classes, colour
// spaces, tag types and tags, the decoded tag data family and the decoders of the
// types "sf32", "XYZ ", "curv" and "para". The LUT types are decoded in
// cmss/icc_lut.h.
//
// Every read is bounded by the bytes of the tag (or profile) it reads from: the
// readers take the whole byte range and an offset into it, and check in 64 bits
// that the value lies inside before they touch a byte, so no offset read from a
// file ever forms a pointer outside the profile.
//
// Errors: _nvterror_runtime with texts of the domain "qel_cmss":
// "Color Profile is corrupted, can't decode u8 data block." (a number runs past the
// data), "Color Profile is corrupted, can't decode signature", "Can't decode Color
// Profile curve data." (a curve in a LUT tag that is neither "curv" nor "para") and
// "Corrupted Color Profile data" (a LUT shape that cannot be evaluated).

#include "cmss/icc_curve.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qel::cmss {

/// A read-only view of profile bytes (a whole profile or one tag's data).
using _icc_bytes = std::span<const std::uint8_t>;

/// Colour-space ids of the PCS field.
inline constexpr std::int32_t k_pcs_xyz = 1;
inline constexpr std::int32_t k_pcs_lab = 2;

/// One XYZ number.
struct _xyz {
    float X = 0.0f;
    float Y = 0.0f;
    float Z = 0.0f;
};

/// Base of every decoded tag.
class _tagdata_itf {
public:
    virtual ~_tagdata_itf();
    /// The type signature of decoded data; the offending signature of an error kind.
    virtual std::string signature() const = 0;
};

/// Base of the stand-ins for tag data that was not decoded. Never fails a profile;
/// the profile's typed getters refuse it.
class _tagdata_error_itf : public _tagdata_itf { };

/// Common body of the error kinds: one signature.
class _tagdata_error_base : public _tagdata_error_itf {
public:
    explicit _tagdata_error_base(std::string signature)
        : signature_(std::move(signature))
    {
    }
    std::string signature() const override { return signature_; }

private:
    std::string signature_;
};

/// The tag signature is not in the tag table; holds the tag signature.
class _type_unknown_tag : public _tagdata_error_base {
    using _tagdata_error_base::_tagdata_error_base;
};
/// The data's type is not one the tag allows; holds that type signature.
class _type_incorrect_type : public _tagdata_error_base {
    using _tagdata_error_base::_tagdata_error_base;
};
/// The type is allowed but the type table has no row for it; holds the type signature.
class _type_unknown_type : public _tagdata_error_base {
    using _tagdata_error_base::_tagdata_error_base;
};
/// The type table lists the type without a decoder; holds the type signature.
class _type_unhandled_type : public _tagdata_error_base {
    using _tagdata_error_base::_tagdata_error_base;
};

/// An "sf32" array of numbers.
class _type_float : public _tagdata_itf, public std::vector<float> {
public:
    _type_float(std::string type, std::vector<float> numbers)
        : std::vector<float>(std::move(numbers))
        , type_(std::move(type))
    {
    }
    std::string signature() const override { return type_; }

private:
    std::string type_;
};

/// An "XYZ " array of numbers; holds at least one.
class _type_xyz : public _tagdata_itf, public std::vector<_xyz> {
public:
    explicit _type_xyz(std::vector<_xyz> numbers)
        : std::vector<_xyz>(std::move(numbers))
    {
    }
    std::string signature() const override { return "XYZ "; }
};

/// A "curv" or "para" curve.
class _type_curve : public _tagdata_itf {
public:
    _type_curve(std::string type, _icc_curve curve)
        : type_(std::move(type))
        , curve(std::move(curve))
    {
    }
    std::string signature() const override { return type_; }

private:
    std::string type_;

public:
    _icc_curve curve;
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
// finds nothing gives that row's value.

/// A signature and its id.
struct _icc_signature_id {
    const char* signature;
    std::int32_t id;
};

/// Decodes one tag's data: (pcs id, type signature, the tag's bytes) -> new tag data.
using _icc_tag_decoder = std::unique_ptr<_tagdata_itf> (*)(std::int32_t pcs, const std::string& type, _icc_bytes data);

/// A tag type and its decoder (null: no decoder).
struct _icc_tag_type_row {
    const char* type;
    _icc_tag_decoder decoder;
};

/// A tag signature and the types it may have, in the order they are tried (null-padded).
struct _icc_tag_row {
    const char* tag;
    const char* types[3];
};

/// Device classes: "scnr" 0 ... "nmcl" 6; 7 = unknown. 8 rows.
extern const _icc_signature_id icc_profile_class_table[8];
/// Colour spaces: "XYZ " 1 ... "FCLR" 25; 28 = unknown. 26 rows.
extern const _icc_signature_id icc_colour_space_table[26];
/// Tag types and their decoders. 29 rows.
extern const _icc_tag_type_row icc_tag_type_table[29];
/// Tag signatures and their allowed types. 47 rows.
extern const _icc_tag_row icc_tag_table[47];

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

// ---------------------------------------------------------------------------
// Decoding.

/// One tag's data: an error kind for a tag or type the tables do not handle, else the
/// result of the type's decoder. `data` starts at the tag's type signature and holds the
/// tag's size. Throws when a known tag is shorter than 4 bytes or its decoder fails.
std::unique_ptr<_tagdata_itf> decode_tag(std::int32_t pcs, const std::string& tag, _icc_bytes data);

/// "sf32": the numbers from offset 8; a tag shorter than 8 bytes holds none.
std::unique_ptr<_tagdata_itf> decode_sf32(std::int32_t pcs, const std::string& type, _icc_bytes data);
/// "XYZ ": the numbers from offset 8, at least one.
std::unique_ptr<_tagdata_itf> decode_xyz(std::int32_t pcs, const std::string& type, _icc_bytes data);
/// "curv": identity, gamma or table.
std::unique_ptr<_tagdata_itf> decode_curv(std::int32_t pcs, const std::string& type, _icc_bytes data);
/// As above; `occupied` receives the bytes the curve occupies (before alignment).
std::unique_ptr<_type_curve> decode_curv(
    std::int32_t pcs, const std::string& type, _icc_bytes data, std::uint64_t& occupied);
/// "para": the five parametric function types (any other type value reads as type 0).
std::unique_ptr<_tagdata_itf> decode_para(std::int32_t pcs, const std::string& type, _icc_bytes data);
/// As above; `occupied` receives the bytes the curve occupies.
std::unique_ptr<_type_curve> decode_para(
    std::int32_t pcs, const std::string& type, _icc_bytes data, std::uint64_t& occupied);
/// A type without decoder: a _type_unhandled_type holding the type signature.
std::unique_ptr<_tagdata_itf> decode_unhandled(std::int32_t pcs, const std::string& type, _icc_bytes data);

/// n curves ("curv" or "para") one after the other from `offset`, each starting at a
/// multiple of 4 bytes after the previous one. Any other curve type throws "Can't decode
/// Color Profile curve data.".
std::vector<_icc_curve> read_curves(std::int32_t pcs, _icc_bytes data, std::uint64_t offset, std::uint64_t n);

} // namespace qel::cmss
