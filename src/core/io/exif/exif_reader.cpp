// EXIF reader: the EXIF IFD and the mapping of its tags into the "EXIF" block.

#include "io/exif/exif_reader.h"

#include "io/exif/exif_detail.h"
#include "io/tiff_container/tiff_meta.h"
#include "runtime/charconv.h"
#include "runtime/intl.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"

#include <limits>
#include <sstream>
#include <vector>

namespace qel::io::exif {

namespace {

std::string tr(const char* text)
{
    return intl::safe_gettext(intl::k_domain_io, text);
}

[[noreturn]] void throw_error(int line, const char* text)
{
    throw_runtime_error(QEL_FILE, line, tr(text));
}

[[noreturn]] void throw_error(int line, const char* text, std::uint64_t value)
{
    throw_runtime_error(QEL_FILE, line, (_mformat<char>(tr(text)) % value).str());
}

// Positions the reader's stream on the EXIF IFD that tag 34665 of the parent names.
basic_types::_reader& at_exif_ifd(const tiff::_ifd& parent, basic_types::_reader& reader)
{
    const std::uint32_t offset = parent.get_uint(k_tag_exif_ifd);
    std::istream& in = reader.stream();
    const auto here = static_cast<std::uint64_t>(in.tellg());
    const std::uint64_t end = here + basic_types::bytes_left(in);
    // Offsets count from the TIFF header, whose 8 bytes no IFD can overlap.
    if (offset < 8 || std::uint64_t(offset) + 2 > end)
        throw_error(__LINE__, "Malformed TIFF file (EXIF IFD offset {0} out of range)", offset);
    in.seekg(offset);
    return reader;
}

// Runs one key's step; any failure (a missing tag, another class or count, a
// conversion error, exhausted memory) leaves the key as the step left it.
template <class F> void guarded(F&& step) noexcept
{
    try {
        step();
    } catch (const std::exception&) {
    }
}

// The bytes of an UNDEFINED tag; a tag without bytes counts as missing.
const std::string& bytes_of(const tiff::_ifd& ifd, std::uint32_t id)
{
    const std::string& bytes = ifd.get_tag(id).get_undefined();
    if (bytes.empty())
        throw_error(__LINE__, "TIFF I/O error: tag {0} has no value", id);
    return bytes;
}

// All values of an unsigned tag; a tag without values counts as missing.
const std::vector<std::uint32_t>& unsigned_list(const tiff::_ifd& ifd, std::uint32_t id)
{
    const std::vector<std::uint32_t>& values = ifd.get_tag(id).get_unsigned();
    if (values.empty())
        throw_error(__LINE__, "TIFF I/O error: tag {0} has no value", id);
    return values;
}

std::int32_t to_meta_int(std::uint32_t value)
{
    if (value > std::uint32_t(std::numeric_limits<std::int32_t>::max()))
        throw_error(__LINE__, "EXIF value {0} is out of range", value);
    return static_cast<std::int32_t>(value);
}

image::_meta_tag text_tag(const std::wstring& text)
{
    return image::make_string_tag(text);
}

// "{0} {1} {2} {3}" of the names of the first four bytes; bytes are signed, and anything
// outside 0 to 6 is "reserved". A shorter value gives the names it has.
std::wstring components_text(const std::string& bytes)
{
    std::wstring text;
    for (std::size_t i = 0; i < bytes.size() && i < 4; ++i) {
        const int code = static_cast<signed char>(bytes[i]);
        if (i > 0)
            text += L' ';
        text += code < 0 ? std::wstring(detail::k_reserved)
                         : detail::text_of(detail::k_component, std::uint32_t(code), detail::k_reserved);
    }
    return text;
}

// An 8-byte character code, then the comment. "UNICODE" comments are UCS-2 in the order a
// byte-order mark gives, else in the structure's order; every other code keeps the bytes.
std::wstring comment_text(const std::string& value, bool big_endian)
{
    if (value.size() < 8)
        throw_error(__LINE__, "Corrupted EXIF UserComment (shorter than its character code)");
    const std::string code = value.substr(0, value.find('\0') < 8 ? value.find('\0') : 8);
    const std::string_view comment = std::string_view(value).substr(8);
    if (code == "UNICODE")
        return utils::ucs2_to_wide(comment, big_endian);
    return utils::latin1_to_wide(comment);
}

std::wstring subject_area_text(const std::vector<std::uint32_t>& v)
{
    switch (v.size()) {
    case 2:
        return (_mformat<wchar_t>(L"Point: X: {0}, Y: {1}") % v[0] % v[1]).str();
    case 3:
        return (_mformat<wchar_t>(L"Circle: X: {0}, Y: {1}, Diameter: {2}") % v[0] % v[1] % v[2]).str();
    case 4:
        return (_mformat<wchar_t>(L"Rectangle: X: {0}, Y: {1}, Width: {2}, Height: {3}") % v[0] % v[1] % v[2] % v[3])
            .str();
    default:
        return L"unknown";
    }
}

// The record h (u16), v (u16), h x v colour bytes, in the structure's byte order.
std::vector<std::int32_t> cfa_pattern_values(const std::string& bytes, bool big_endian)
{
    std::istringstream in(bytes);
    basic_types::_reader reader(in, big_endian);
    const std::uint32_t h = reader.read_u16();
    const std::uint32_t v = reader.read_u16();
    const std::uint64_t cells = std::uint64_t(h) * v;
    if (cells > bytes.size() - 4)
        throw_error(__LINE__, "Corrupted EXIF CFAPattern (fewer colours than {0})", cells);
    std::vector<std::int32_t> result { std::int32_t(h), std::int32_t(v) };
    result.reserve(2 + cells);
    for (std::uint64_t i = 0; i < cells; ++i)
        result.push_back(static_cast<unsigned char>(bytes[4 + i]));
    return result;
}

constexpr char k_blank_datetime[] = "    :  :     :  :  ";

// The key of one row of the field table from its tag of the EXIF IFD; throws when the
// tag is missing or unusable, which leaves the key out.
void read_field(const detail::_field& field, const tiff::_ifd& exif, bool big_endian, image::_meta_collection& meta)
{
    using enum detail::_field_kind;
    const std::uint32_t id = field.id;
    switch (field.kind) {
    case version:
        meta.set(field.key, text_tag(utils::latin1_to_wide(bytes_of(exif, id))));
        return;
    case color_space: {
        const std::uint32_t code = exif.get_uint_or(id, 1);
        const std::wstring text = code == 1 ? std::wstring(L"sRGB")
            : code == 65535                 ? std::wstring(L"Uncalibrated")
                                            : (_mformat<wchar_t>(L"reserved ({0})") % code).str();
        meta.set(field.key, text_tag(text));
        return;
    }
    case dimension:
    case integer:
        meta.set(field.key, image::make_int_tag(to_meta_int(exif.get_uint(id))));
        return;
    case components:
        meta.set(field.key, text_tag(components_text(bytes_of(exif, id))));
        return;
    case rational:
    case srational:
        meta.set(field.key, rational_meta_tag(exif, id));
        return;
    case maker_note:
        return; // the maker note is read apart, through its own decoder
    case comment:
        meta.set(field.key, text_tag(comment_text(bytes_of(exif, id), big_endian)));
        return;
    case datetime:
        meta.set(field.key, make_datetime_tag(exif, id));
        return;
    case text:
        meta.set(field.key, text_tag(tiff_string_value(exif, id)));
        return;
    case code: {
        const std::uint32_t value = field.read_default ? exif.get_uint_or(id, *field.read_default) : exif.get_uint(id);
        meta.set(field.key, text_tag(detail::text_of(field.table, value & field.read_mask, detail::k_reserved)));
        return;
    }
    case iso: {
        std::vector<std::int32_t> values;
        for (std::uint32_t value : unsigned_list(exif, id))
            values.push_back(to_meta_int(value));
        meta.set(field.key, image::make_int_vector_tag(values));
        return;
    }
    case subject_area:
        meta.set(field.key, text_tag(subject_area_text(unsigned_list(exif, id))));
        return;
    case resolution_unit:
        meta.set(field.key, text_tag(resolution_unit_text(exif.get_uint_or(id, 2))));
        return;
    case subject_location: {
        const std::vector<std::uint32_t>& v = unsigned_list(exif, id);
        if (v.size() < 2)
            throw_error(__LINE__, "Corrupted EXIF SubjectLocation (fewer than {0} values)", 2);
        meta.set(field.key, text_tag((_mformat<wchar_t>(L"X: {0}, Y: {1}") % v[0] % v[1]).str()));
        return;
    }
    case byte_flag:
        meta.set(field.key, text_tag(bytes_of(exif, id) == field.fixed ? field.flag_text : detail::k_reserved));
        return;
    case cfa_pattern:
        meta.set(field.key, image::make_int_vector_tag(cfa_pattern_values(bytes_of(exif, id), big_endian)));
        return;
    }
}

} // namespace

image::_meta_tag rational_tag_from_tiff(const tiff::_ifd& ifd, std::uint32_t id)
{
    return rational_meta_tag(ifd, id);
}

image::_meta_tag make_datetime_tag(const tiff::_ifd& ifd, std::uint32_t id)
{
    const std::vector<std::string>& strings = ifd.get_tag(id).get_string();
    if (strings.empty())
        throw_error(__LINE__, "TIFF I/O error: tag {0} has no value", id);
    if (strings.front() == k_blank_datetime)
        throw_error(__LINE__, "Empty datetime in EXIF metadata");
    return text_tag(utils::latin1_to_wide(strings.front()));
}

image::_meta_tag make_resolution_unit_tag(std::uint32_t code)
{
    return text_tag(resolution_unit_text(code));
}

_reader::_reader(const tiff::_ifd& parent, basic_types::_reader& reader)
    : tiff::_ifd(at_exif_ifd(parent, reader))
    , parent_(&parent)
    , big_endian_(reader.big_endian() ? 1 : 0)
{
}

_reader::~_reader() = default;

image::_meta_collection _reader::read(const tiff::_ifd& parent, basic_types::_reader& reader, bool compressed)
{
    return _reader(parent, reader).get_meta(compressed);
}

std::unique_ptr<_reader> _reader::open(const tiff::_ifd& parent, basic_types::_reader& reader)
{
    return std::make_unique<_reader>(parent, reader);
}

tiff::_tagbase& _reader::maker_note()
{
    return get_tag(k_tag_maker_note);
}

image::_meta_collection _reader::get_meta(bool compressed) const
{
    image::_meta_collection meta;
    const tiff::_ifd& ifd0 = *parent_;
    const tiff::_ifd& exif = *this;
    auto string_key = [&](const char* key, const tiff::_ifd& ifd, std::uint32_t id) {
        guarded([&] { meta.set(key, text_tag(tiff_string_value(ifd, id))); });
    };

    // --- IFD0 ---
    for (const auto& [key, id] : { std::pair { "XResolution", 282u }, std::pair { "YResolution", 283u } }) {
        guarded([&, key = key] { meta.set(key, image::make_rational_tag({ 72, 1 })); });
        guarded([&, key = key, id = id] { meta.set(key, rational_tag_from_tiff(ifd0, id)); });
    }
    guarded([&] { meta.set("ResolutionUnit", make_resolution_unit_tag(ifd0.get_uint_or(296, 2))); });
    guarded([&] { meta.set("DateTime", make_datetime_tag(ifd0, 306)); });
    string_key("ImageDescription", ifd0, 270);
    string_key("Make", ifd0, 271);
    string_key("Model", ifd0, 272);
    string_key("Software", ifd0, 305);
    string_key("Artist", ifd0, 315);
    guarded([&] {
        // Up to two NUL-separated notices; a photographer's notice of one blank only
        // keeps the editor's place.
        const std::vector<std::string>& notices = ifd0.get_tag(33432).get_string();
        if (notices.empty())
            return;
        if (!notices[0].empty() && notices[0] != " ")
            meta.set("Photographer copyright", text_tag(utils::latin1_to_wide(notices[0])));
        if (notices.size() == 2 && !notices[1].empty())
            meta.set("Editor copyright", text_tag(utils::latin1_to_wide(notices[1])));
    });

    // --- EXIF IFD ---
    for (const detail::_field& field : detail::k_fields) {
        if (field.compressed_only && !compressed)
            continue;
        guarded([&] { read_field(field, exif, big_endian_ != 0, meta); });
    }
    return meta;
}

} // namespace qel::io::exif
