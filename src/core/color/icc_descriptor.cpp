#include "color/icc_descriptor.h"

#include "color/colorspace.h"
#include "color/colorspace_detail.h"
#include "color/icc_vocabulary.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"

#include <cstring>
#include <istream>
#include <limits>
#include <map>
#include <memory>
#include <sstream>

namespace qel::color {

namespace {

constexpr char k_bad_profile[] = "Corrupted or unsupported Color Profile";

constexpr std::uint32_t k_header_size = 128;
constexpr std::uint32_t k_tag_entry_size = 12;
constexpr std::uint32_t k_xyz_header_size = 8; // type signature and reserved bytes
constexpr std::uint32_t k_xyz_entry_size = 12;

/// Reads up to n bytes at `offset` into dst (which the caller zeroed); returns how many
/// were read. End-of-file and failure states are cleared afterwards, a bad state is kept.
std::size_t read_at(std::istream& in, std::uint64_t offset, char* dst, std::size_t n)
{
    if (in.bad())
        return 0;
    in.clear();
    std::size_t got = 0;
    if (offset <= static_cast<std::uint64_t>(std::numeric_limits<std::streamoff>::max())) {
        in.seekg(static_cast<std::streamoff>(offset));
        if (!in.fail()) {
            in.read(dst, static_cast<std::streamsize>(n));
            got = static_cast<std::size_t>(in.gcount());
        }
    }
    in.clear(in.bad() ? std::ios::badbit : std::ios::goodbit);
    return got;
}

struct _tag_entry {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

class _colorspace_ICC_impl final : public _colorspace_ICC {
public:
    _colorspace_ICC_impl(const std::string& profile, int type, const _color& white)
        : _colorspace_ICC(STATE_EXTERNAL)
        , profile_(profile)
        , type_(type)
        , white_(white)
    {
    }
    const char* get_name() const override { return "ICC"; }
    int get_type() const override { return type_in_state(type_); }
    image::_meta_collection get_meta() const override
    {
        image::_meta_collection meta;
        meta.set("Profile", image::make_binary_tag(profile_));
        meta.set("Type", image::make_string_tag(L"ICC"));
        return meta;
    }
    _color get_white() const override { return white_; }
    const std::string& get_profile() const override { return profile_; }

private:
    std::string profile_;
    int type_;
    _color white_;
};

} // namespace

std::string read_icc_signature(std::istream& in, std::uint64_t offset)
{
    char b[4] = {};
    read_at(in, offset, b, 4);
    return std::string(b, 4);
}

int icc_colorspace_code(const std::string& signature)
{
    // The vocabulary's ids are the type codes, its unknown id cs_type_unknown.
    return colour_space_id(signature);
}

int icc_colorspace_code(std::istream& in, std::uint64_t offset)
{
    return icc_colorspace_code(read_icc_signature(in, offset));
}

std::vector<float> read_icc_xyz_tag(std::istream& in, std::uint64_t offset, std::uint32_t size)
{
    std::vector<float> values;
    // A size below the header would make the entry count wrap around.
    if (size < k_xyz_header_size || (size - k_xyz_header_size) % k_xyz_entry_size != 0)
        return values;
    if (read_icc_signature(in, offset) != "XYZ ")
        return values;
    const std::uint32_t count = (size - k_xyz_header_size) / k_xyz_entry_size;
    for (std::uint32_t i = 0; i < count; ++i) {
        unsigned char b[k_xyz_entry_size] = {};
        const std::uint64_t at = offset + k_xyz_header_size + std::uint64_t(i) * k_xyz_entry_size;
        if (read_at(in, at, reinterpret_cast<char*>(b), k_xyz_entry_size) != k_xyz_entry_size)
            break; // a soft end: what the stream holds is all there is
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t u = (std::uint32_t(b[4 * c]) << 24) | (std::uint32_t(b[4 * c + 1]) << 16)
                | (std::uint32_t(b[4 * c + 2]) << 8) | b[4 * c + 3];
            // s15Fixed16: a signed 32-bit integer over 65536.
            values.push_back(static_cast<float>(static_cast<std::int32_t>(u)) / 65536.f);
        }
    }
    return values;
}

std::unique_ptr<_colorspace_ICC> _colorspace_ICC::create(const std::string& profile)
{
    const _icc_bytes bytes(reinterpret_cast<const std::uint8_t*>(profile.data()), profile.size());
    int type = cs_type_unknown;
    _color white = _DEF(0.f, 0.f, 0.f);
    // Every fault, a value the bounded readers cannot read included, is the one error.
    try {
        const auto refuse = [] { QEL_THROW_RUNTIME(k_bad_profile); };
        // Header.
        const std::uint32_t declared = read_u32(bytes, 0);
        if (declared < k_header_size || declared > profile.size())
            refuse();
        if (read_signature(bytes, 36) != "acsp")
            refuse();
        type = colour_space_id(read_signature(bytes, 16));
        if (type == cs_type_unknown)
            refuse();

        // Tag table. Its entries and every tag lie within the declared size; a later entry of
        // the same signature replaces an earlier one.
        const _icc_bytes body = bytes.first(declared);
        std::map<std::string, _tag_entry> tags;
        const std::uint32_t count = read_u32(body, k_header_size);
        if (static_cast<std::int32_t>(count) > 0) {
            if (count > (declared - k_header_size - 4) / k_tag_entry_size)
                refuse();
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint64_t at = k_header_size + 4 + std::uint64_t(i) * k_tag_entry_size;
                _tag_entry entry;
                entry.offset = read_u32(body, at + 4);
                entry.size = read_u32(body, at + 8);
                if (std::uint64_t(entry.offset) + entry.size > declared)
                    refuse();
                tags[read_signature(body, at)] = entry;
            }
        }

        // Media white point: an XYZ tag of whole entries, the first converted to DEF as it
        // stands (not normalised).
        const auto wtpt = tags.find("wtpt");
        if (wtpt == tags.end())
            refuse();
        const _icc_bytes tag = body.subspan(wtpt->second.offset, wtpt->second.size);
        if (tag.size() < k_xyz_header_size + k_xyz_entry_size
            || (tag.size() - k_xyz_header_size) % k_xyz_entry_size != 0 || read_signature(tag, 0) != "XYZ ")
            refuse();
        const _xyz xyz = read_xyz_number(tag, k_xyz_header_size);
        white = detail::def_from_xyz(xyz.X, xyz.Y, xyz.Z);
    } catch (const _nvterror_runtime&) {
        QEL_THROW_RUNTIME(k_bad_profile);
    }
    return std::make_unique<_colorspace_ICC_impl>(profile, type, white);
}

} // namespace qel::color
