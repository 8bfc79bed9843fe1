#pragma once
// An ICC profile (versions 2 and 4) read from its bytes: the header and tag table are
// checked, every tag is decoded at once, the media white point is read and the
// chromatic adaptation matrix settled. Afterwards the profile answers typed questions
// about its tags.
//
// Errors (_nvterror_runtime, domain "qel_cmss"): "Corrupted Color Profile data" (fewer
// than 128 bytes), "Corrupted Color Profile (size is too short)." (declared size beyond
// the data), "Corrupted Color Profile signature", "Unknown Color Profile device class",
// "Incorrect Color Profile data colorspace", "Unsupported Color Profile PCS", "Color
// Profile tag data for ''{0}'' is out of range.", "Color Profile tag ''{0}'' is
// duplicated.", "Color Profile tag ''{0}'' is missing or invalid." (also for a "chad"
// tag with fewer than nine numbers), and the decoders' messages.

#include "cmss/elem_matrix3.h"
#include "cmss/icc_lut.h"
#include "cmss/icc_profile_decoders.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace qel::cmss {

namespace icc_detail {
[[noreturn]] void fail_missing_tag(const std::string& signature);
}

/// The D50 illuminant of the profile connection space.
inline constexpr _xyz k_pcs_illuminant_d50 { 0.9642f, 1.0f, 0.8249f };

/// A validated, fully decoded ICC profile. Not copied; owns its tag objects.
class _icc_profile {
public:
    /// Reads the whole profile from `bytes`; throws (and no profile exists) on any failure.
    explicit _icc_profile(const std::string& bytes);
    ~_icc_profile();
    _icc_profile(const _icc_profile&) = delete;
    _icc_profile& operator=(const _icc_profile&) = delete;

    /// Whether the tag is present and decoded as T (_type_xyz, _type_curve, _type_float,
    /// _type_mdlut2 or _type_lutAB). An error-kind tag answers false.
    template <class T> bool has_tag(const std::string& signature) const
    {
        static_assert(std::is_base_of_v<_tagdata_itf, T>);
        const auto it = tags.find(signature);
        return it != tags.end() && dynamic_cast<const T*>(it->second.get()) != nullptr;
    }

    /// The tag as T; throws "Color Profile tag ''{0}'' is missing or invalid." when has_tag<T> is false.
    /// The reference lives as long as the profile.
    template <class T> const T& get_tag(const std::string& signature) const
    {
        static_assert(std::is_base_of_v<_tagdata_itf, T>);
        const auto it = tags.find(signature);
        const T* tag = it != tags.end() ? dynamic_cast<const T*>(it->second.get()) : nullptr;
        if (!tag)
            icc_detail::fail_missing_tag(signature);
        return *tag;
    }

    /// The first number of an "XYZ " tag.
    const _xyz& get_xyz(const std::string& signature) const { return get_tag<_type_xyz>(signature).front(); }
    /// The curve of a "curv" or "para" tag.
    const _icc_curve& get_curve(const std::string& signature) const { return get_tag<_type_curve>(signature).curve; }

    std::int32_t version = 2; ///< major version (header byte 8 as BCD)
    std::int32_t device_class = 7; ///< id in icc_profile_class_table
    std::int32_t colour_space = 1; ///< data colour space, id in icc_colour_space_table
    std::int32_t pcs = k_pcs_xyz; ///< 1 XYZ, 2 Lab
    _xyz pcs_illuminant = k_pcs_illuminant_d50; ///< always D50; the header's field is not read
    _xyz media_white = k_pcs_illuminant_d50; ///< the first number of "wtpt"
    /// XYZ relative to the media white -> XYZ relative to the PCS illuminant, nine values row by row.
    std::vector<float> adaptation;
    std::int64_t channels = 3; ///< channels of the data colour space
    std::map<std::string, std::unique_ptr<_tagdata_itf>> tags; ///< every tag of the table, by signature
};

/// A new Matrix3 that adapts XYZ values from the white `source` to the white `destination`
/// by the Bradford cone response: M^-1 × D × M with D = diag(M·destination / M·source).
std::unique_ptr<_elem_matrix3> bradford_adaptation(const _xyz& source, const _xyz& destination);

} // namespace qel::cmss
