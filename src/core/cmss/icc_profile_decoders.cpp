/*
 * Turns the bytes of one tag into a tag data object. decode_tag looks up the tag name, then the
 * type signature found in the data, in two static tables and calls the decoder listed there. A tag
 * or type the tables do not handle gives an error-kind object instead of an exception, so it does
 * not stop the reading of other tags, while data that a decoder cannot read throws. The curve
 * decoders also report how many bytes a curve takes, which read_curves needs to find the next one.
 */
#include "cmss/icc_profile_decoders.h"

#include "cmss/icc_detail.h"
#include "cmss/icc_lut.h"
#include "runtime/intl.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"

#include <cstring>

namespace qel::cmss {

namespace icc_detail {

void fail(const char* file, int line, const char* message)
{
    const intl::_text_domain domain(intl::k_domain_cmss);
    throw_runtime_error(file, line, domain.translate(message));
}

void fail(const char* file, int line, const char* message, const std::string& argument)
{
    // The message is translated before the argument goes in, because a translation can only be
    // looked up by the text that still has its placeholder.
    const intl::_text_domain domain(intl::k_domain_cmss);
    throw_runtime_error(file, line, _mformat<char>(domain.translate(message)) % argument);
}

} // namespace icc_detail

using namespace icc_detail;

_tagdata_itf::~_tagdata_itf() = default;

// ---------------------------------------------------------------------------
// Tables

namespace {

// The table below names decoders through these forwarders, because the five-argument
// overloads of decode_curv and decode_para make the plain names ambiguous.
std::unique_ptr<_tagdata_itf> decode_curv_tag(std::int32_t pcs, const std::string& type, _icc_bytes data)
{
    return decode_curv(pcs, type, data);
}

std::unique_ptr<_tagdata_itf> decode_para_tag(std::int32_t pcs, const std::string& type, _icc_bytes data)
{
    return decode_para(pcs, type, data);
}

} // namespace

// Searched from the top by exact match, so the blank in "mAB " counts. A null decoder turns the
// tag into a _type_unhandled_type. A new row also changes the array size here and in the header;
// the last row, with its empty signature, is skipped by the search.
const _icc_tag_type_row icc_tag_type_table[29] = {
    { "crdi", nullptr },
    { "curv", decode_curv_tag },
    { "data", nullptr },
    { "dtim", nullptr },
    { "devs", nullptr },
    { "mft2", decode_mft },
    { "mft1", decode_mft },
    { "mAB ", decode_lutAB },
    { "mBA ", decode_lutAB },
    { "meas", nullptr },
    { "ncol", nullptr },
    { "ncl2", nullptr },
    { "para", decode_para_tag },
    { "pseq", nullptr },
    { "rcs2", nullptr },
    { "sf32", decode_sf32 },
    { "scrn", nullptr },
    { "sig ", nullptr },
    { "desc", nullptr },
    { "text", nullptr },
    { "uf32", nullptr },
    { "bfd ", nullptr },
    { "ui16", nullptr },
    { "ui32", nullptr },
    { "ui64", nullptr },
    { "ui08", nullptr },
    { "view", nullptr },
    { "XYZ ", decode_xyz },
    { "", nullptr },
};

// ---------------------------------------------------------------------------
// Decoders

std::unique_ptr<_tagdata_itf> decode_tag(std::int32_t pcs, const std::string& tag, _icc_bytes data)
{
    const _icc_tag_row* row = nullptr;
    for (const _icc_tag_row& candidate : icc_tag_table) {
        if (candidate.tag[0] != '\0' && tag == candidate.tag) {
            row = &candidate;
            break;
        }
    }
    // Returns before the data is touched, so an unknown tag may be too short for a type signature
    // and still not throw.
    if (!row)
        return std::make_unique<_type_unknown_tag>(tag);

    const std::string type = read_signature(data, 0);
    for (const char* allowed : row->types) {
        // A null entry is passed over, not taken as the end of the list; comparing it with a
        // std::string would be undefined.
        if (!allowed || type != allowed)
            continue;
        for (const _icc_tag_type_row& type_row : icc_tag_type_table) {
            if (type_row.type[0] != '\0' && type == type_row.type) {
                if (!type_row.decoder)
                    return decode_unhandled(pcs, type, data);
                return type_row.decoder(pcs, type, data);
            }
        }
        return std::make_unique<_type_unknown_type>(type);
    }
    // Reached even when the type itself has a decoder: a "curv" under a tag whose row allows only
    // "XYZ " ends here.
    return std::make_unique<_type_incorrect_type>(type);
}

std::unique_ptr<_tagdata_itf> decode_sf32(std::int32_t, const std::string& type, _icc_bytes data)
{
    // A tag too short for any number holds none; whether "chad" then suffices is the profile's question.
    const std::uint64_t n = data.size() >= 8 ? (data.size() - 8) / 4 : 0;
    // The numbers start after 8 bytes, so a 44-byte tag gives (44 - 8) / 4 = 9 of them; one to
    // three bytes left over are dropped by the division.
    return std::make_unique<_type_float>(type, read_array_numbers(data, 8, n, 4, 1.0f));
}

std::unique_ptr<_tagdata_itf> decode_xyz(std::int32_t, const std::string&, _icc_bytes data)
{
    std::vector<_xyz> numbers;
    // Read without a size test of its own: a tag too short for one number throws here, so the
    // result is never empty and front() on it is valid.
    numbers.push_back(read_xyz_number(data, 8));
    // Each number takes 12 bytes, so a 32-byte tag gives two, at 8 and 20. Leftover bytes are not
    // ignored here: they start one more round, whose read runs past the data and throws.
    for (std::uint64_t offset = 20; offset < data.size(); offset += 12)
        numbers.push_back(read_xyz_number(data, offset));
    return std::make_unique<_type_xyz>(std::move(numbers));
}

std::unique_ptr<_type_curve> decode_curv(
    std::int32_t, const std::string& type, _icc_bytes data, std::uint64_t& occupied)
{
    const std::uint32_t n = read_u32(data, 8);
    _icc_curve curve;
    curve.kind = _icc_curve::k_function;
    // No entries stand for the identity curve.
    if (n == 0) {
        curve.g = 1.0f;
        curve.a = 1.0f;
        curve.c = 1.0f;
        occupied = 12;
    } else if (n == 1) {
        // A single entry is a gamma in 8.8 fixed point, not a one-entry table: the stored value
        // 563 gives 563 / 256, about 2.199.
        curve.g = read_u8fixed8(data, 12);
        curve.a = 1.0f;
        curve.c = 1.0f;
        occupied = 14;
    } else {
        // The count comes straight from the file, so it has to be checked against the data before
        // reserve allocates memory for it.
        require_elements(data, 12, n, 2, 2);
        curve.kind = _icc_curve::k_table;
        curve.table.reserve(n);
        for (std::uint64_t i = 0; i < n; ++i)
            curve.table.push_back(float(read_u16(data, 12 + 2 * i)) / 65535.0f);
        occupied = 12 + 2 * std::uint64_t(n);
    }
    return std::make_unique<_type_curve>(type, std::move(curve));
}

std::unique_ptr<_tagdata_itf> decode_curv(std::int32_t pcs, const std::string& type, _icc_bytes data)
{
    // A curve that fills a whole tag has nothing after it, so the byte count is dropped.
    std::uint64_t occupied = 0;
    return decode_curv(pcs, type, data, occupied);
}

std::unique_ptr<_type_curve> decode_para(
    std::int32_t, const std::string& type, _icc_bytes data, std::uint64_t& occupied)
{
    const auto function = std::int16_t(read_u16(data, 8));
    auto number = [&](int i) { return read_s15fixed16(data, 12 + 4 * std::uint64_t(i)); };

    _icc_curve curve;
    curve.kind = _icc_curve::k_function;
    switch (function) {
    case 1:
        curve.g = number(0);
        curve.a = number(1);
        curve.b = number(2);
        // Types 1 and 2 do not store this value; it is the X at which a·X + b becomes zero. With a
        // = 2 and b = -0.5 it is 0.25.
        curve.d = -curve.b / curve.a;
        // Twelve bytes come before the numbers and each number takes four: three numbers end at
        // 24, the seven of type 4 at 40.
        occupied = 24;
        break;
    case 2:
        curve.g = number(0);
        curve.a = number(1);
        curve.b = number(2);
        curve.e = number(3);
        // Type 2 stores one constant for both fields; type 4 stores two separate ones.
        curve.f = curve.e;
        curve.d = -curve.b / curve.a;
        occupied = 28;
        break;
    case 3:
        curve.g = number(0);
        curve.a = number(1);
        curve.b = number(2);
        curve.c = number(3);
        curve.d = number(4);
        occupied = 32;
        break;
    case 4:
        curve.g = number(0);
        curve.a = number(1);
        curve.b = number(2);
        curve.c = number(3);
        curve.d = number(4);
        curve.e = number(5);
        curve.f = number(6);
        occupied = 40;
        break;
    default:
        // Type 0 and every unknown type: Y = X^g for X >= 0 and 0 below.
        curve.g = number(0);
        curve.a = 1.0f;
        occupied = 16;
        break;
    }
    return std::make_unique<_type_curve>(type, std::move(curve));
}

std::unique_ptr<_tagdata_itf> decode_para(std::int32_t pcs, const std::string& type, _icc_bytes data)
{
    std::uint64_t occupied = 0;
    return decode_para(pcs, type, data, occupied);
}

std::unique_ptr<_tagdata_itf> decode_unhandled(std::int32_t, const std::string& type, _icc_bytes)
{
    return std::make_unique<_type_unhandled_type>(type);
}

std::vector<_icc_curve> read_curves(std::int32_t pcs, _icc_bytes data, std::uint64_t offset, std::uint64_t n)
{
    std::vector<_icc_curve> curves;
    for (std::uint64_t i = 0; i < n; ++i) {
        // The type is read anew for each curve, so "curv" and "para" may be mixed in one list.
        const std::string type = read_signature(data, offset);
        // read_signature has checked that offset lies inside the data.
        const _icc_bytes rest = data.subspan(offset);
        std::uint64_t occupied = 0;
        std::unique_ptr<_type_curve> curve;
        if (type == "curv")
            curve = decode_curv(pcs, type, rest, occupied);
        else if (type == "para")
            curve = decode_para(pcs, type, rest, occupied);
        else
            fail(QEL_FILE, __LINE__, k_msg_cant_decode_curve);
        curves.push_back(std::move(curve->curve));
        // Rounds up to the next multiple of 4: a gamma "curv" occupies 14 bytes and moves the
        // offset by 16, a table of three entries 18 and moves it by 20. After the last curve the
        // offset may lie past the end, which does no harm because nothing is read there.
        offset += (occupied + 3) / 4 * 4;
    }
    return curves;
}

} // namespace qel::cmss
