#include "qoz/qoz_cut_short.h"

#include "io/tiff_container/tiff_tag_ids.h"
#include "qoz/qoz_file.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace qel::io::qoz_input {

namespace {

using namespace qoz_format;
using namespace tiff::tag_ids;

constexpr std::uint32_t k_tag_exif_ifd = 34665;
constexpr std::uint32_t k_tag_gps_ifd = 34853;
constexpr std::uint32_t k_tag_interop_ifd = 40965;
constexpr std::uint32_t k_tag_tile_offsets = 324;
constexpr std::uint32_t k_tag_tile_byte_counts = 325;

// Tags whose values are offsets of further directory chains.
constexpr std::uint32_t k_chain_tags[]
    = { k_tag_ifd_offset, k_tag_exif_ifd, k_tag_gps_ifd, k_tag_interop_ifd, k_tag_sub_ifds };

// Pairs of tags that describe blocks of data: offsets and byte counts.
constexpr std::pair<std::uint32_t, std::uint32_t> k_block_tags[] = {
    { k_tag_strip_offsets, k_tag_strip_byte_counts },
    { k_tag_tile_offsets, k_tag_tile_byte_counts },
    { k_tag_jpeg_offset, k_tag_jpeg_length },
    { k_tag_table_b, k_tag_table_b + 10 },
    { k_tag_table_c, k_tag_table_c + 10 },
    { k_tag_miniature, k_tag_miniature + 10 },
    { k_tag_tile, k_tag_tile + 10 },
};

// Field types, as bits of a set.
constexpr unsigned k_byte = 1u << 1;
constexpr unsigned k_ascii = 1u << 2;
constexpr unsigned k_short = 1u << 3;
constexpr unsigned k_long = 1u << 4;
constexpr unsigned k_rational = 1u << 5;
constexpr unsigned k_undefined = 1u << 7;
constexpr unsigned k_srational = 1u << 10;
constexpr unsigned k_float = 1u << 11;
constexpr unsigned k_ifd = 1u << 13;
constexpr unsigned k_unsigned = k_byte | k_short | k_long;

// Tags whose type, and for most whose count, every writer keeps to (TIFF 6.0, EXIF 2.3 and the
// Qoz container): a cut leaves the entries that are there as they were written, so an entry that
// breaks these is damage, not a cut.
struct _tag_rule {
    std::uint32_t tag;
    unsigned types;
    std::uint32_t count; ///< 0: any
};
constexpr _tag_rule k_tag_rules[] = {
    { k_tag_new_subfile_type, k_long, 1 }, { k_tag_width, k_short | k_long, 1 }, { k_tag_length, k_short | k_long, 1 },
    { k_tag_bits, k_short, 0 }, { k_tag_compression, k_short, 1 }, { k_tag_photometric, k_short, 1 },
    { k_tag_strip_offsets, k_short | k_long, 0 }, { k_tag_orientation, k_short, 1 }, { k_tag_samples, k_short, 1 },
    { k_tag_rows_per_strip, k_short | k_long, 1 }, { k_tag_strip_byte_counts, k_short | k_long, 0 },
    { k_tag_x_resolution, k_rational, 1 }, { k_tag_y_resolution, k_rational, 1 }, { k_tag_planar, k_short, 1 },
    { k_tag_resolution_unit, k_short, 1 }, { k_tag_jpeg_offset, k_long, 1 }, { k_tag_jpeg_length, k_long, 1 },
    { k_tag_ifd_offset, k_long | k_ifd, 0 }, { k_tag_exif_ifd, k_long | k_ifd, 1 },
    { k_tag_gps_ifd, k_long | k_ifd, 1 }, { k_tag_interop_ifd, k_long | k_ifd, 1 },
    { k_tag_format_version, k_undefined, 4 }, { k_tag_colorspace_version, k_undefined, 4 },
    { k_tag_meta, k_undefined, 0 }, { k_tag_precision, k_float, 1 }, { k_tag_linear_threshold, k_float, 1 },
    { k_tag_brightness_multiplier, k_float, 1 }, { k_tag_chroma_multiplier, k_float, 1 },
    { k_tag_table_b, k_unsigned, 0 }, { k_tag_table_b + 10, k_unsigned, 0 }, { k_tag_table_b + 20, k_unsigned, 1 },
    { k_tag_table_c, k_unsigned, 0 }, { k_tag_table_c + 10, k_unsigned, 0 }, { k_tag_table_c + 20, k_unsigned, 1 },
    { k_tag_miniature, k_unsigned, 0 }, { k_tag_miniature + 10, k_unsigned, 0 },
    { k_tag_miniature + 20, k_unsigned, 1 }, { k_tag_tile, k_unsigned, 0 }, { k_tag_tile + 10, k_unsigned, 0 },
    { k_tag_tile + 20, k_unsigned, 1 },
    // EXIF
    { 33434, k_rational, 1 }, // ExposureTime
    { 33437, k_rational, 1 }, // FNumber
    { 34850, k_short, 1 }, // ExposureProgram
    { 34855, k_short, 0 }, // ISOSpeedRatings
    { 36864, k_undefined, 4 }, // ExifVersion
    { 36867, k_ascii, 20 }, // DateTimeOriginal
    { 36868, k_ascii, 20 }, // DateTimeDigitized
    { 37377, k_srational, 1 }, // ShutterSpeedValue
    { 37378, k_rational, 1 }, // ApertureValue
    { 37380, k_srational, 1 }, // ExposureBiasValue
    { 37383, k_short, 1 }, // MeteringMode
    { 37385, k_short, 1 }, // Flash
    { 37386, k_rational, 1 }, // FocalLength
    { 40960, k_undefined, 4 }, // FlashpixVersion
    { 40961, k_short, 1 }, // ColorSpace
    { 40962, k_short | k_long, 1 }, // PixelXDimension
    { 40963, k_short | k_long, 1 }, // PixelYDimension
    { 41986, k_short, 1 }, // ExposureMode
    { 41987, k_short, 1 }, // WhiteBalance
};

bool breaks_its_rule(std::uint32_t tag, std::uint16_t type, std::uint32_t count)
{
    for (const _tag_rule& rule : k_tag_rules)
        if (rule.tag == tag)
            return (rule.types & (1u << type)) == 0 || (rule.count != 0 && count != rule.count);
    return false;
}

// A Qoz file has a few dozen directories of a few dozen entries each: anything far beyond is
// not looked at any further.
constexpr std::size_t k_max_ifds = 4096;
constexpr std::size_t k_max_extents = std::size_t { 1 } << 20;
constexpr std::uint32_t k_max_table_values = std::uint32_t { 1 } << 16;
// Writers start what they place on even or 4-byte boundaries.
constexpr std::uint64_t k_max_padding = 3;
constexpr std::uint64_t k_header_bytes = 8;

// Bytes per value of a TIFF field type; 0 for a type no classic TIFF holds.
std::uint64_t type_size(std::uint16_t type)
{
    switch (type) {
    case 1: // BYTE
    case 2: // ASCII
    case 6: // SBYTE
    case 7: // UNDEFINED
        return 1;
    case 3: // SHORT
    case 8: // SSHORT
        return 2;
    case 4: // LONG
    case 9: // SLONG
    case 11: // FLOAT
    case 13: // IFD
        return 4;
    case 5: // RATIONAL
    case 10: // SRATIONAL
    case 12: // DOUBLE
        return 8;
    default:
        return 0;
    }
}

// The n-byte unsigned number at p in the file's byte order.
std::uint32_t decode(const unsigned char* p, std::size_t n, bool big_endian)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
        v |= std::uint32_t { p[big_endian ? i : n - 1 - i] } << (8 * (n - 1 - i));
    return v;
}

struct _extent {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

struct _entry {
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint64_t data = 0; ///< where its values lie (in the entry itself when they fit in 4 bytes)
};

// The parts of a classic TIFF file that its directories describe, as far as they are in the file.
class _layout {
public:
    _layout(std::istream& in, std::uint64_t size, bool big_endian)
        : in_(in)
        , size_(size)
        , big_endian_(big_endian)
    {
        add(0, k_header_bytes);
    }

    void walk(std::uint64_t first_ifd)
    {
        std::vector<std::uint64_t> pending { first_ifd };
        while (!pending.empty() && !damaged_) {
            const std::uint64_t chain = pending.back();
            pending.pop_back();
            walk_chain(chain, pending);
        }
    }

    std::optional<_cut_short> verdict()
    {
        if (damaged_)
            return std::nullopt;
        std::uint64_t described = 0;
        for (const _extent& e : extents_)
            described = std::max(described, e.end);
        if (described <= size_)
            return std::nullopt;
        std::sort(extents_.begin(), extents_.end(),
            [](const _extent& a, const _extent& b) { return a.begin != b.begin ? a.begin < b.begin : a.end < b.end; });
        // What is in the file is covered from its start to its end, part after part: a gap is a
        // part nothing points to any more, an overlap a pointer or a length gone wrong.
        std::uint64_t covered = 0;
        _extent last;
        std::optional<std::uint64_t> next_past_end; // where the first part past the end begins
        for (const _extent& e : extents_) {
            if (e.begin >= size_) {
                next_past_end = e.begin;
                break;
            }
            if (e.begin == last.begin && e.end == last.end)
                continue; // two entries of the same data
            if (e.begin < covered || e.begin > covered + k_max_padding)
                return std::nullopt;
            covered = e.end;
            last = e;
        }
        if (covered + k_max_padding < size_)
            return std::nullopt;
        // A cut ends the file inside a part, or where the next part begins. When every part
        // that is there ends within the file and the next one described lies further on, the
        // file ended where its parts did: a pointer past the end is damage (a chain's end
        // field of 0 with one byte changed points gigabytes away), not a missing tail.
        if (covered <= size_ && (!next_past_end || *next_past_end > covered + k_max_padding))
            return std::nullopt;
        return _cut_short { size_, described };
    }

private:
    // False when the n bytes at `at` do not all lie in the file.
    bool read(std::uint64_t at, unsigned char* out, std::size_t n)
    {
        if (at > size_ || n > size_ - at)
            return false;
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(at), std::ios::beg);
        in_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
        return in_.gcount() == static_cast<std::streamsize>(n);
    }

    std::uint32_t value(const unsigned char* p, std::size_t n) const { return decode(p, n, big_endian_); }

    void add(std::uint64_t begin, std::uint64_t end)
    {
        if (end <= begin)
            return;
        if (extents_.size() >= k_max_extents) {
            damaged_ = true;
            return;
        }
        extents_.push_back({ begin, end });
    }

    // The unsigned values of an entry; empty when they are not all in the file or the entry
    // holds no unsigned integers.
    std::vector<std::uint64_t> unsigned_values(const _entry& e)
    {
        std::vector<std::uint64_t> values;
        const std::uint64_t size = e.type == 1 ? 1 : e.type == 3 ? 2 : (e.type == 4 || e.type == 13) ? 4 : 0;
        if (size == 0 || e.count > k_max_table_values)
            return values;
        std::vector<unsigned char> bytes(static_cast<std::size_t>(size * e.count));
        if (!read(e.data, bytes.data(), bytes.size()))
            return values;
        values.reserve(e.count);
        for (std::uint32_t i = 0; i < e.count; ++i)
            values.push_back(value(bytes.data() + i * size, static_cast<std::size_t>(size)));
        return values;
    }

    void walk_chain(std::uint64_t ifd, std::vector<std::uint64_t>& pending)
    {
        while (ifd != 0 && !damaged_) {
            // A directory starts on a word boundary, and a chain never comes back to one.
            if (ifd % 2 != 0 || !visited_.insert(ifd).second || visited_.size() > k_max_ifds) {
                damaged_ = true;
                return;
            }
            unsigned char count_bytes[2] = {};
            if (!read(ifd, count_bytes, 2)) {
                add(ifd, ifd + 2);
                return;
            }
            const std::uint32_t n = value(count_bytes, 2);
            const std::uint64_t next_at = ifd + 2 + 12 * std::uint64_t { n };
            add(ifd, next_at + 4);
            std::map<std::uint32_t, _entry> entries;
            for (std::uint32_t i = 0; i < n; ++i) {
                const std::uint64_t at = ifd + 2 + 12 * std::uint64_t { i };
                unsigned char raw[12] = {};
                if (!read(at, raw, sizeof raw))
                    break; // the rest of the directory is past the end
                _entry e;
                e.type = static_cast<std::uint16_t>(value(raw + 2, 2));
                e.count = value(raw + 4, 4);
                const std::uint32_t tag = value(raw, 2);
                const std::uint64_t unit = type_size(e.type);
                if (unit == 0 || breaks_its_rule(tag, e.type, e.count)) {
                    damaged_ = true; // no writer writes such an entry
                    return;
                }
                const std::uint64_t bytes = unit * e.count;
                e.data = bytes > 4 ? value(raw + 8, 4) : at + 8;
                if (bytes > 4) {
                    // Values of more than 4 bytes start on a word boundary.
                    if (e.data % 2 != 0) {
                        damaged_ = true;
                        return;
                    }
                    add(e.data, e.data + bytes);
                }
                entries[tag] = e;
            }
            for (const std::uint32_t tag : k_chain_tags) {
                const auto found = entries.find(tag);
                if (found == entries.end())
                    continue;
                for (const std::uint64_t offset : unsigned_values(found->second))
                    if (offset != 0)
                        pending.push_back(offset);
            }
            for (const auto& [offsets_tag, lengths_tag] : k_block_tags) {
                const auto offsets = entries.find(offsets_tag);
                const auto lengths = entries.find(lengths_tag);
                if (offsets == entries.end() || lengths == entries.end())
                    continue;
                const std::vector<std::uint64_t> starts = unsigned_values(offsets->second);
                const std::vector<std::uint64_t> sizes = unsigned_values(lengths->second);
                if (starts.empty() || sizes.empty())
                    continue; // their tables lie past the end
                if (starts.size() != sizes.size()) {
                    damaged_ = true;
                    return;
                }
                for (std::size_t i = 0; i < starts.size(); ++i)
                    add(starts[i], starts[i] + sizes[i]);
            }
            unsigned char next[4] = {};
            if (!read(next_at, next, sizeof next))
                return;
            ifd = value(next, 4);
        }
    }

    std::istream& in_;
    const std::uint64_t size_;
    const bool big_endian_;
    std::vector<_extent> extents_;
    std::set<std::uint64_t> visited_;
    bool damaged_ = false;
};

// A stream shorter than the header: cut short when what is there begins like a TIFF header.
std::optional<_cut_short> short_header(const unsigned char* head, std::uint64_t size)
{
    static const unsigned char big[4] = { 'M', 'M', 0, 42 };
    static const unsigned char little[4] = { 'I', 'I', 42, 0 };
    if (size < 2)
        return std::nullopt;
    const unsigned char* mark = head[0] == 'M' ? big : little;
    if (!std::equal(head, head + std::min<std::uint64_t>(size, 4), mark))
        return std::nullopt;
    return _cut_short { size, k_header_bytes };
}

std::optional<_cut_short> examine(std::istream& in)
{
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (end < 0)
        return std::nullopt;
    const auto size = static_cast<std::uint64_t>(end);
    in.seekg(0, std::ios::beg);
    unsigned char head[k_header_bytes] = {};
    in.read(reinterpret_cast<char*>(head), static_cast<std::streamsize>(std::min<std::uint64_t>(size, sizeof head)));
    if (size < k_header_bytes)
        return short_header(head, size);
    bool big_endian = false;
    if (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42)
        big_endian = true;
    else if (!(head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0))
        return std::nullopt;
    _layout layout(in, size, big_endian);
    layout.walk(decode(head + 4, 4, big_endian));
    return layout.verdict();
}

} // namespace

std::optional<_cut_short> find_cut_short(std::istream& in)
{
    std::optional<_cut_short> found;
    try {
        found = examine(in);
    } catch (const std::exception&) {
        found.reset();
    }
    in.clear();
    in.seekg(0, std::ios::beg);
    return found;
}

} // namespace qel::io::qoz_input
