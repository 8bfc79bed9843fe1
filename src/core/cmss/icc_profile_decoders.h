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
#include "color/icc_vocabulary.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qel::cmss {

/// Colour-space ids of the PCS field.
inline constexpr std::int32_t k_pcs_xyz = 1;
inline constexpr std::int32_t k_pcs_lab = 2;

// The readers and the vocabulary tables are the colour subsystem's.
using color::_icc_bytes;
using color::_icc_signature_id;
using color::_icc_tag_row;
using color::_xyz;
using color::colour_space_channels;
using color::colour_space_id;
using color::device_class_id;
using color::icc_colour_space_table;
using color::icc_profile_class_table;
using color::icc_tag_table;
using color::lookup_colour_space;
using color::lookup_device_class;
using color::read_array_byte_counts;
using color::read_array_bytes;
using color::read_array_numbers;
using color::read_array_words;
using color::read_s15fixed16;
using color::read_signature;
using color::read_table;
using color::read_u16;
using color::read_u32;
using color::read_u8;
using color::read_u8fixed8;
using color::read_version;
using color::read_xyz_number;
using color::require_elements;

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
// Vocabulary tables. Each ends with a row whose signature is empty; a lookup that
// finds nothing gives that row's value.

/// Decodes one tag's data: (pcs id, type signature, the tag's bytes) -> new tag data.
using _icc_tag_decoder = std::unique_ptr<_tagdata_itf> (*)(std::int32_t pcs, const std::string& type, _icc_bytes data);

/// A tag type and its decoder (null: no decoder).
struct _icc_tag_type_row {
    const char* type;
    _icc_tag_decoder decoder;
};

/// Tag types and their decoders. 29 rows.
extern const _icc_tag_type_row icc_tag_type_table[29];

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
