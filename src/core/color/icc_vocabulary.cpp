/*
 * Decodes big-endian numbers and four-character signatures from a bounded block of profile bytes
 * and translates signatures into numeric ids. The public readers check the range first and then
 * use the unchecked get_u16 and get_u32; a range that does not fit ends in fail(), which throws a
 * translated runtime error. Array readers share read_array, which checks the whole extent before
 * it allocates. Lookups treat an unknown signature differently: they return the id in the table's
 * last row and do not throw.
 */
#include "color/icc_vocabulary.h"

#include "runtime/intl.h"
#include "runtime/nvterror.h"

namespace qel::color {

namespace {

constexpr char k_msg_cant_decode_number[] = "Color Profile is corrupted, can't decode u8 data block.";
constexpr char k_msg_cant_decode_signature[] = "Color Profile is corrupted, can't decode signature";

// File and line come from the caller, so the error names the check that failed and not this
// helper.
[[noreturn]] void fail(const char* file, int line, const char* message)
{
    const intl::_text_domain domain(intl::k_domain_cmss);
    throw_runtime_error(file, line, domain.translate(message));
}

/// Whether `size` bytes at `offset` lie inside `data`; no sum that could wrap.
bool fits(_icc_bytes data, std::uint64_t offset, std::uint64_t size)
{
    // The offset is tested first, so the subtraction cannot go below zero. In 10 bytes, offset 8
    // leaves 2, too few for a size of 4.
    return offset <= data.size() && data.size() - offset >= size;
}

void require(_icc_bytes data, std::uint64_t offset, std::uint64_t size)
{
    if (!fits(data, offset, size))
        fail(QEL_FILE, __LINE__, k_msg_cant_decode_number);
}

// Unchecked: the caller must have made sure of four bytes. The bytes are widened before the shift
// because a top byte of 0x80 or more would not fit a signed int. 00 01 80 00 gives 98304.
std::uint32_t get_u32(_icc_bytes data, std::uint64_t offset)
{
    const std::uint8_t* p = data.data() + offset;
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

std::uint16_t get_u16(_icc_bytes data, std::uint64_t offset)
{
    const std::uint8_t* p = data.data() + offset;
    return std::uint16_t((p[0] << 8) | p[1]);
}

// The bits are taken as a signed number: 0x00018000 gives 1.5 and 0xFFFF0000 gives -1.
float s15fixed16(std::uint32_t value)
{
    return float(std::int32_t(value)) * (1.0f / 65536.0f);
}

template <class Result, class Reader>
std::vector<Result> read_array(Reader reader, _icc_bytes data, std::uint64_t offset, std::uint64_t n,
    std::uint64_t stride, std::uint64_t element_size, Result scale)
{
    // Must come before reserve(): with a nonzero stride it limits n to what the data can hold, so
    // an excessive count from a file is refused before memory is requested.
    require_elements(data, offset, n, stride, element_size);
    std::vector<Result> result;
    result.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i)
        result.push_back(Result(reader(data, offset + i * stride)) * scale);
    return result;
}

} // namespace

// ---------------------------------------------------------------------------
// Readers

std::uint8_t read_u8(_icc_bytes data, std::uint64_t offset)
{
    require(data, offset, 1);
    return data[offset];
}

std::uint16_t read_u16(_icc_bytes data, std::uint64_t offset)
{
    require(data, offset, 2);
    return get_u16(data, offset);
}

std::uint32_t read_u32(_icc_bytes data, std::uint64_t offset)
{
    require(data, offset, 4);
    return get_u32(data, offset);
}

float read_s15fixed16(_icc_bytes data, std::uint64_t offset)
{
    return s15fixed16(read_u32(data, offset));
}

float read_u8fixed8(_icc_bytes data, std::uint64_t offset)
{
    // 0x0180 is 384 and gives 1.5.
    return float(read_u16(data, offset)) / 256.0f;
}

_xyz read_xyz_number(_icc_bytes data, std::uint64_t offset)
{
    // One check covers all three numbers, which is why the unchecked getter is enough below.
    require(data, offset, 12);
    return _xyz { s15fixed16(get_u32(data, offset)), s15fixed16(get_u32(data, offset + 4)),
        s15fixed16(get_u32(data, offset + 8)) };
}

std::string read_signature(_icc_bytes data, std::uint64_t offset)
{
    if (!fits(data, offset, 4))
        fail(QEL_FILE, __LINE__, k_msg_cant_decode_signature);
    // The explicit length keeps trailing blanks and zero bytes, so the result is always four
    // characters long.
    return std::string(reinterpret_cast<const char*>(data.data() + offset), 4);
}

std::int32_t read_version(_icc_bytes data, std::uint64_t offset)
{
    const std::uint8_t value = read_u8(data, offset);
    // Each half of the byte is one decimal digit: 0x42 gives 42. Halves above 9 are not refused,
    // so 0x1F gives 25.
    return (value >> 4) * 10 + (value & 0x0f);
}

void require_elements(
    _icc_bytes data, std::uint64_t offset, std::uint64_t count, std::uint64_t stride, std::uint64_t element_size)
{
    // An empty array passes even when its offset lies beyond the data.
    if (count == 0)
        return;
    // The last element starts (count - 1) · stride bytes after the first; compare by division so
    // that a count taken from the file cannot wrap the product.
    if (!fits(data, offset, element_size))
        fail(QEL_FILE, __LINE__, k_msg_cant_decode_number);
    // Bytes left for the starts of later elements. In 20 bytes, offset 4 with stride and element
    // size 4 leaves 12, so count - 1 may be at most 3 and four elements fit. Stride 0 rereads the
    // same element and needs no further room.
    const std::uint64_t room = data.size() - offset - element_size;
    if (count - 1 > 0 && (stride == 0 ? false : count - 1 > room / stride))
        fail(QEL_FILE, __LINE__, k_msg_cant_decode_number);
}

std::vector<float> read_array_bytes(
    _icc_bytes data, std::uint64_t offset, std::uint64_t n, std::uint64_t stride, float scale)
{
    return read_array<float>(read_u8, data, offset, n, stride, 1, scale);
}

std::vector<float> read_array_words(
    _icc_bytes data, std::uint64_t offset, std::uint64_t n, std::uint64_t stride, float scale)
{
    return read_array<float>(read_u16, data, offset, n, stride, 2, scale);
}

std::vector<float> read_array_numbers(
    _icc_bytes data, std::uint64_t offset, std::uint64_t n, std::uint64_t stride, float scale)
{
    return read_array<float>(read_s15fixed16, data, offset, n, stride, 4, scale);
}

std::vector<std::int32_t> read_array_byte_counts(
    _icc_bytes data, std::uint64_t offset, std::uint64_t n, std::uint64_t stride, std::int32_t scale)
{
    return read_array<std::int32_t>(read_u8, data, offset, n, stride, 1, scale);
}

std::vector<float> read_table(_icc_bytes data, std::uint64_t offset, bool sixteen_bit, std::uint64_t n)
{
    // Entries are packed, so the stride equals the entry width, and the scale maps the largest
    // code, 65535 or 255, to 1.
    if (sixteen_bit)
        return read_array_words(data, offset, n, 2, 1.0f / 65535.0f);
    return read_array_bytes(data, offset, n, 1, 1.0f / 255.0f);
}

// ---------------------------------------------------------------------------
// Tables

const std::array<_icc_signature_id, 8> icc_profile_class_table = { {
    { "scnr", 0 },
    { "mntr", 1 },
    { "prtr", 2 },
    { "link", 3 },
    { "spac", 4 },
    { "abst", 5 },
    { "nmcl", 6 },
    { "", 7 },
} };

// Ids 12 to 25 must stay consecutive, because colour_space_channels() computes the channel count
// from them. The last row must stay last: it supplies the id for signatures not listed.
const std::array<_icc_signature_id, 26> icc_colour_space_table = { {
    { "XYZ ", 1 },
    { "Lab ", 2 },
    { "Luv ", 3 },
    { "YCbr", 4 },
    { "Yxy ", 5 },
    { "RGB ", 6 },
    { "GRAY", 7 },
    { "HSV ", 8 },
    { "HLS ", 9 },
    { "CMYK", 10 },
    { "CMY ", 11 },
    { "2CLR", 12 },
    { "3CLR", 13 },
    { "4CLR", 14 },
    { "5CLR", 15 },
    { "6CLR", 16 },
    { "7CLR", 17 },
    { "8CLR", 18 },
    { "9CLR", 19 },
    { "ACLR", 20 },
    { "BCLR", 21 },
    { "CCLR", 22 },
    { "DCLR", 23 },
    { "ECLR", 24 },
    { "FCLR", 25 },
    { "", 28 },
} };

// Pairs each tag signature with the type signatures listed for it, such as "wtpt" with "XYZ ".
// Shorter names are padded with blanks to four characters.
const std::array<_icc_tag_row, 47> icc_tag_table = { {
    { "A2B0", { "mft1", "mft2", "mAB " } },
    { "A2B1", { "mft1", "mft2", "mAB " } },
    { "A2B2", { "mft1", "mft2", "mAB " } },
    { "bXYZ", { "XYZ " } },
    { "bTRC", { "curv", "para" } },
    { "B2A0", { "mft1", "mft2", "mBA " } },
    { "B2A1", { "mft1", "mft2", "mBA " } },
    { "B2A2", { "mft1", "mft2", "mBA " } },
    { "calt", { "dtim" } },
    { "targ", { "text" } },
    { "chrm", { "chrm" } },
    { "chad", { "sf32" } },
    { "cprt", { "text" } },
    { "crdi", { "crdi" } },
    { "dmnd", { "desc" } },
    { "dmdd", { "desc" } },
    { "devs", { "devs" } },
    { "gamt", { "mft1", "mft2", "mBA " } },
    { "kTRC", { "curv", "para" } },
    { "gXYZ", { "XYZ " } },
    { "gTRC", { "curv", "para" } },
    { "lumi", { "XYZ " } },
    { "meas", { "meas" } },
    { "bkpt", { "XYZ " } },
    { "wtpt", { "XYZ " } },
    { "ncol", { "ncol" } },
    { "ncl2", { "ncl2" } },
    { "resp", { "rcs2" } },
    { "pre0", { "mft1", "mft2", "mBA " } },
    { "pre1", { "mft1", "mft2", "mBA " } },
    { "pre2", { "mft1", "mft2", "mBA " } },
    { "desc", { "desc" } },
    { "pseq", { "pseq" } },
    { "psd0", { "data" } },
    { "psd1", { "data" } },
    { "psd2", { "data" } },
    { "ps2s", { "data" } },
    { "ps2i", { "data" } },
    { "rXYZ", { "XYZ " } },
    { "rTRC", { "curv", "para" } },
    { "scrd", { "desc" } },
    { "scrn", { "scrn" } },
    { "tech", { "sig " } },
    { "bfd ", { "bfd " } },
    { "vued", { "desc" } },
    { "view", { "view" } },
    { "", {} },
} };

namespace {

template <std::size_t N>
std::int32_t lookup_id(const std::array<_icc_signature_id, N>& table, const std::string& signature)
{
    // Stops before the last row, which is the fallback and is never compared. The match is exact:
    // "RGB " gives 6, while "rgb " gives 28.
    for (std::size_t i = 0; i + 1 < N; ++i) {
        if (signature == table[i].signature)
            return table[i].id;
    }
    return table[N - 1].id;
}

} // namespace

std::int32_t device_class_id(const std::string& signature)
{
    return lookup_id(icc_profile_class_table, signature);
}

std::int32_t colour_space_id(const std::string& signature)
{
    return lookup_id(icc_colour_space_table, signature);
}

std::int32_t lookup_device_class(_icc_bytes data, std::uint64_t offset)
{
    // Data too short for a signature throws, whereas a readable but unlisted one yields the
    // fallback id 7.
    return device_class_id(read_signature(data, offset));
}

std::int32_t lookup_colour_space(_icc_bytes data, std::uint64_t offset)
{
    return colour_space_id(read_signature(data, offset));
}

std::int64_t colour_space_channels(std::int32_t colour_space)
{
    switch (colour_space) {
    case 7: // GRAY
        return 1;
    case 10: // CMYK
        return 4;
    case 12: // 2CLR
        return 2;
    default:
        break;
    }
    // The number in the name follows from the id: 13 gives 3 channels and 25 gives 15.
    if (colour_space >= 13 && colour_space <= 25) // 3CLR to FCLR
        return colour_space - 10;
    // Covers the remaining three-component spaces, and also the unknown id 28 or any other number.
    return 3;
}

} // namespace qel::color
