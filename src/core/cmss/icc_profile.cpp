#include "cmss/icc_profile.h"

#include "cmss/icc_detail.h"
#include "runtime/nvterror.h"

namespace qel::cmss {

using namespace icc_detail;

namespace icc_detail {

void fail_missing_tag(const std::string& signature)
{
    fail(QEL_FILE, __LINE__, k_msg_tag_missing, signature);
}

} // namespace icc_detail

namespace {

constexpr std::uint64_t k_header_size = 128;
constexpr std::uint64_t k_tag_entry_size = 12;

/// Bradford cone-response matrix.
constexpr _coefficients9 k_bradford { 0.8951f, 0.2664f, -0.1614f, -0.7502f, 1.7135f, 0.0367f, 0.0389f, -0.0685f,
    1.0296f };

} // namespace

std::unique_ptr<_elem_matrix3> bradford_adaptation(const _xyz& source, const _xyz& destination)
{
    const _elem_matrix3 cone(k_bradford);
    const _triple rho_s = cone.transform({ source.X, source.Y, source.Z });
    const _triple rho_d = cone.transform({ destination.X, destination.Y, destination.Z });

    _elem_matrix3 cone_inverse(k_bradford);
    cone_inverse.invert();
    const std::unique_ptr<_elem_matrix3> scale
        = make_matrix3_diag_or_full({ rho_d[0] / rho_s[0], rho_d[1] / rho_s[1], rho_d[2] / rho_s[2] });

    // compose multiplies on the right, so the product applies the cone matrix first and its inverse last.
    std::unique_ptr<_elem_matrix3> result = make_matrix3_identity();
    result->compose(cone_inverse);
    result->compose(*scale);
    result->compose(cone);
    return result;
}

_icc_profile::_icc_profile(const std::string& bytes)
{
    const _icc_bytes all(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (all.size() < k_header_size)
        fail(QEL_FILE, __LINE__, k_msg_corrupted_data);

    version = read_version(all, 8);

    // Bytes after the declared size are ignored; everything after the header is read within it.
    const std::uint64_t declared = read_u32(all, 0);
    if (declared > all.size())
        fail(QEL_FILE, __LINE__, k_msg_size_too_short);
    const _icc_bytes profile = all.first(declared);

    if (read_signature(all, 36) != "acsp")
        fail(QEL_FILE, __LINE__, k_msg_bad_signature);

    device_class = lookup_device_class(all, 12);
    if (device_class == 7)
        fail(QEL_FILE, __LINE__, k_msg_unknown_class);

    colour_space = lookup_colour_space(all, 16);
    if (colour_space == 28)
        fail(QEL_FILE, __LINE__, k_msg_bad_colour_space);
    channels = colour_space_channels(colour_space);

    // A device link names a device space here and ends the reading.
    pcs = lookup_colour_space(all, 20);
    if (pcs != k_pcs_xyz && pcs != k_pcs_lab)
        fail(QEL_FILE, __LINE__, k_msg_unsupported_pcs);

    // The count is not trusted: each entry is read only when it lies inside the declared size.
    const std::uint64_t tag_count = read_u32(profile, k_header_size);
    for (std::uint64_t i = 0; i < tag_count; ++i) {
        const std::uint64_t entry = k_header_size + 4 + k_tag_entry_size * i;
        const std::string signature = read_signature(profile, entry);
        const std::uint64_t offset = read_u32(profile, entry + 4);
        const std::uint64_t size = read_u32(profile, entry + 8);
        if (offset + size > declared)
            fail(QEL_FILE, __LINE__, k_msg_tag_out_of_range, signature);
        if (tags.count(signature) != 0)
            fail(QEL_FILE, __LINE__, k_msg_tag_duplicated, signature);
        tags[signature] = decode_tag(pcs, signature, profile.subspan(offset, size));
    }

    media_white = get_xyz("wtpt");

    const bool attribute_bit = (read_u32(all, 56) & 1u) != 0;

    if (has_tag<_type_float>("chad")) {
        const _type_float& chad = get_tag<_type_float>("chad");
        // A matrix needs nine numbers; a shorter tag is refused rather than read past its end.
        if (chad.size() < 9)
            fail_missing_tag("chad");
        adaptation.assign(chad.begin(), chad.begin() + 9);
    } else {
        const std::unique_ptr<_elem_matrix3> matrix = device_class == 1 || attribute_bit
            ? bradford_adaptation(media_white, pcs_illuminant)
            : make_matrix3_identity();
        const _coefficients9 coefficients = matrix->coefficients();
        adaptation.assign(coefficients.begin(), coefficients.end());
    }
}

_icc_profile::~_icc_profile() = default;

} // namespace qel::cmss
