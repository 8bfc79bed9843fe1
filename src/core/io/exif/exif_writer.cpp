// EXIF writer: the "EXIF" block into a new EXIF IFD.

#include "io/exif/exif_writer.h"

#include "cmss/srgb_profile.h"
#include "color/colorspace.h"
#include "io/exif/exif_detail.h"
#include "io/exif/exif_reader.h"
#include "runtime/charconv.h"
#include "runtime/intl.h"
#include "runtime/meta/generic_image_meta.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"

#include <cctype>
#include <limits>
#include <locale>
#include <numeric>
#include <optional>
#include <sstream>
#include <vector>

namespace qel::io::exif {

namespace {

using tiff::_ifd;
using tiff::_rational;

[[noreturn]] void throw_error(int line, const char* text)
{
    throw_runtime_error(QEL_FILE, line, intl::safe_gettext(intl::k_domain_io, text));
}

constexpr std::uint32_t k_no_code = 65535;
// ColorSpace codes of the EXIF standard.
constexpr std::uint32_t k_srgb = 1;
constexpr std::uint32_t k_uncalibrated = 65535;

template <class F> void guarded(F&& step) noexcept
{
    try {
        step();
    } catch (const std::exception&) {
    }
}

// A meta rational as a TIFF rational value. RATIONAL has no sign, so a negative value
// cannot be written there. SRATIONAL keeps the denominator in 31 bits; a larger one is
// reduced, else the value is rounded to the nearest fraction over the largest one.
_rational to_tiff_rational(const image::_meta_rational& value, bool is_signed)
{
    if (!is_signed) {
        if (value.numerator < 0)
            throw_error(__LINE__, "Can't write EXIF metadata, negative value of an unsigned rational tag");
        return _rational(1, value.numerator, static_cast<std::int32_t>(value.denominator));
    }
    std::uint64_t magnitude
        = value.numerator < 0 ? std::uint64_t(-std::int64_t(value.numerator)) : std::uint64_t(value.numerator);
    std::uint64_t den = value.denominator;
    constexpr std::uint64_t max_den = std::numeric_limits<std::int32_t>::max();
    if (den > max_den) {
        const std::uint64_t g = std::gcd(magnitude, den);
        magnitude /= g;
        den /= g;
    }
    if (den > max_den) {
        // magnitude * max_den < 2^62.
        magnitude = (magnitude * max_den + den / 2) / den;
        den = max_den;
    }
    // A magnitude of 2^31 keeps its bit pattern; the container writes sign times it.
    return _rational(value.numerator < 0 ? -1 : 1, static_cast<std::int32_t>(static_cast<std::uint32_t>(magnitude)),
        static_cast<std::int32_t>(den));
}

// The single value of an integer key; a key holding several values is refused.
std::int32_t single_int(const image::_meta_tag& tag)
{
    if (tag.size() != 1)
        throw_error(__LINE__, "Can't write EXIF metadata, integer tag with several values");
    return image::read_int_tag(tag);
}

std::uint32_t short_value(std::int64_t value)
{
    if (value < 0 || value > 65535)
        throw_error(__LINE__, "Can't write EXIF metadata, value out of the SHORT range");
    return static_cast<std::uint32_t>(value);
}

std::string components_bytes(const std::wstring& text)
{
    std::wistringstream in(text);
    std::string bytes;
    for (std::wstring word; in >> word;) {
        const auto code = detail::code_of(detail::k_component, word);
        bytes.push_back(static_cast<char>(code ? *code : 7));
    }
    if (bytes.size() != 4)
        throw_error(__LINE__, "Can't write EXIF metadata, wrong ComponentsConfiguration tag");
    return bytes;
}

std::string comment_bytes(const std::wstring& text, bool big_endian)
{
    bool ascii = true;
    for (wchar_t c : text)
        ascii = ascii && c >= 0 && c < 128;
    if (ascii)
        return std::string("ASCII\0\0\0", 8) + utils::wide_to_ascii(text);
    return std::string("UNICODE\0", 8) + utils::wide_to_ucs2(text, big_endian);
}

// Reads the words and numbers of the texts the reader makes for SubjectArea and
// SubjectLocation; any departure raises `error`.
class _area_parser {
public:
    _area_parser(const std::string& text, const char* error)
        : in_(text)
        , error_(error)
    {
        in_.imbue(std::locale::classic());
    }
    std::string word()
    {
        std::string w;
        if (!(in_ >> w))
            fail();
        return w;
    }
    void expect(const char* w)
    {
        if (word() != w)
            fail();
    }
    // An unsigned number that fits a SHORT; the digits must start at once (no sign).
    std::uint32_t number()
    {
        in_ >> std::ws;
        if (!std::isdigit(in_.peek()))
            fail();
        unsigned long v = 0;
        if (!(in_ >> v) || v > 65535)
            fail();
        return static_cast<std::uint32_t>(v);
    }
    [[noreturn]] void fail() const { throw_error(__LINE__, error_); }

private:
    std::istringstream in_;
    const char* error_;
};

constexpr char k_wrong_subject_area[] = "Can't write EXIF metadata, wrong SubjectArea tag";
constexpr char k_wrong_subject_location[] = "Can't write EXIF metadata, wrong SubjectLocation tag";

std::vector<std::uint32_t> subject_area_values(const std::string& text)
{
    _area_parser p(text, k_wrong_subject_area);
    const std::string kind = p.word();
    p.expect("X:");
    const std::uint32_t x = p.number();
    p.expect(",");
    p.expect("Y:");
    const std::uint32_t y = p.number();
    if (kind == "Point:")
        return { x, y };
    if (kind == "Circle:") {
        p.expect(",");
        p.expect("Diameter:");
        return { x, y, p.number() };
    }
    if (kind == "Rectangle:") {
        p.expect(",");
        p.expect("Width:");
        const std::uint32_t w = p.number();
        p.expect(",");
        p.expect("Height:");
        return { x, y, w, p.number() };
    }
    p.fail();
}

// The reader's "X: {0}, Y: {1}".
std::vector<std::uint32_t> subject_location_values(const std::string& text)
{
    _area_parser p(text, k_wrong_subject_location);
    p.expect("X:");
    const std::uint32_t x = p.number();
    p.expect(",");
    p.expect("Y:");
    return { x, p.number() };
}

// h (u16), v (u16), then h x v colour bytes, in the structure's byte order.
std::string cfa_bytes(const std::vector<std::int32_t>& values, bool big_endian)
{
    if (values.size() < 2 || values[0] < 0 || values[0] > 65535 || values[1] < 0 || values[1] > 65535)
        throw_error(__LINE__, "Can't write EXIF metadata, wrong CFAPattern tag");
    const std::uint64_t cells = std::uint64_t(values[0]) * std::uint64_t(values[1]);
    if (values.size() - 2 < cells)
        throw_error(__LINE__, "Can't write EXIF metadata, wrong CFAPattern tag");
    std::ostringstream out;
    basic_types::_writer writer(out, big_endian);
    writer.write_u16(static_cast<std::uint16_t>(values[0])).write_u16(static_cast<std::uint16_t>(values[1]));
    for (std::uint64_t i = 0; i < cells; ++i)
        writer.write_u8(static_cast<std::uint8_t>(values[2 + i]));
    return out.str();
}

// Drops the pseudo tags that fill tag `id` of `ifd`: they point at that tag and must
// not outlive it when it is replaced.
void drop_fillers_of(_ifd& ifd, std::uint32_t id)
{
    const auto it = ifd.tags().find(id);
    if (it == ifd.tags().end())
        return;
    std::vector<const tiff::_tagbase*> fillers;
    for (const auto& pseudo : ifd.pseudo_tags()) {
        const auto* chains = dynamic_cast<const tiff::_tag_ifds*>(pseudo.get());
        if (chains && &chains->target() == it->second.get())
            fillers.push_back(pseudo.get());
    }
    for (const tiff::_tagbase* filler : fillers)
        ifd.take_pseudo_tag(*filler);
}

// The ColorSpace code of the samples the meta describes, where its colour space tells it:
// sRGB data, or an embedded profile that is sRGB, is 1; any other embedded profile is 65535
// (uncalibrated), so that a viewer that trusts the tag does not take the samples for sRGB.
// The library's own and linear spaces say nothing here; the block's text decides then.
std::optional<std::uint32_t> written_color_space(const image::_generic_image_meta& meta)
{
    const color::_colorspace* space = nullptr;
    try {
        space = &meta.get_colorspace();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (const auto* icc = dynamic_cast<const color::_colorspace_ICC*>(space))
        return cmss::is_srgb_profile(icc->get_profile()) ? k_srgb : k_uncalibrated;
    if (const auto* srgb = dynamic_cast<const color::_colorspace_sRGB*>(space); srgb && srgb->has_gamma())
        return k_srgb;
    return std::nullopt;
}

std::uint32_t color_space_code(const std::string& text)
{
    return text == "sRGB" ? k_srgb : text == "Uncalibrated" ? k_uncalibrated : 0;
}

// The tag of one row of the field table from its key; throws when the key is missing or
// cannot be written, which leaves the tag out.
void write_field(const detail::_field& field, const image::_generic_image_meta& meta,
    const image::_meta_collection& block, std::uint32_t space, bool big_endian, _ifd& ifd)
{
    using enum detail::_field_kind;
    const std::uint32_t id = field.id;
    auto tag = [&]() -> const image::_meta_tag& { return block.get(field.key); };
    auto add_rational = [&](bool is_signed) {
        auto rational_tag
            = std::make_unique<tiff::_tag_rational>(id, is_signed ? tiff::k_type_srational : tiff::k_type_rational);
        rational_tag->get_rational().push_back(to_tiff_rational(image::read_rational_tag(tag()), is_signed));
        ifd.add_tag(std::move(rational_tag));
    };
    switch (field.kind) {
    case version:
        // The version this writer's tag set follows, whatever the source held.
        ifd.add_undefined(id, field.fixed);
        return;
    case color_space:
        ifd.add_short(id, space);
        return;
    case dimension: {
        // The size of the image written, when the meta knows it, else what the block says;
        // always LONG: readers that know the tag as LONG drop a SHORT one.
        const int size = id == 40962 ? meta.get_width() : meta.get_height();
        const std::int32_t value = size > 0 ? size : single_int(tag());
        if (value < 0)
            throw_error(__LINE__, "Can't write EXIF metadata, negative image dimension");
        ifd.add_unsigned(id, tiff::k_type_long, { static_cast<std::uint32_t>(value) });
        return;
    }
    case components:
        ifd.add_undefined(id, components_bytes(image::read_wstring_tag(tag())));
        return;
    case rational:
        add_rational(false);
        return;
    case srational:
        add_rational(true);
        return;
    case maker_note:
        ifd.add_undefined(id, image::read_binary_tag(tag()));
        return;
    case comment:
        ifd.add_undefined(id, comment_bytes(image::read_wstring_tag(tag()), big_endian));
        return;
    case datetime:
    case text:
        ifd.add_ascii(id, image::read_string_tag(tag()));
        return;
    case code: {
        // The code of a table text; "reserved" gives the row's reserved code, other texts 65535.
        const std::wstring value = image::read_wstring_tag(tag());
        const auto found = detail::code_of(field.table, value);
        ifd.add_short(id, found ? *found : value == detail::k_reserved ? field.write_reserved : k_no_code);
        return;
    }
    case integer:
    case iso:
        ifd.add_short(id, short_value(single_int(tag())));
        return;
    case subject_area:
        ifd.add_unsigned(id, tiff::k_type_short, subject_area_values(image::read_string_tag(tag())));
        return;
    case resolution_unit: {
        // The reader stores the unit as a text; integer keys are taken too.
        const image::_meta_tag& unit = tag();
        if (unit.type() == image::k_meta_type_integer) {
            ifd.add_short(id, short_value(single_int(unit)));
        } else if (const auto found = detail::code_of(detail::k_resolution_unit, image::read_wstring_tag(unit))) {
            ifd.add_short(id, *found);
        }
        return;
    }
    case subject_location: {
        const image::_meta_tag& location = tag();
        if (location.type() == image::k_meta_type_integer)
            ifd.add_short(id, short_value(single_int(location)));
        else
            ifd.add_unsigned(id, tiff::k_type_short, subject_location_values(image::read_string_tag(location)));
        return;
    }
    case byte_flag:
        ifd.add_undefined(id, image::read_wstring_tag(tag()) == field.flag_text ? field.fixed : std::string(1, '\0'));
        return;
    case cfa_pattern:
        ifd.add_undefined(id, cfa_bytes(image::read_int_vector_tag(tag()), big_endian));
        return;
    }
}

} // namespace

void write(tiff::_ifd& parent, const image::_generic_image_meta& meta, bool big_endian, bool compressed)
{
    auto exif = std::make_unique<_ifd>();
    _ifd& ifd = *exif;
    const image::_meta_collection& block = meta.external(k_exif_block);
    // Without a ColorSpace text there is no EXIF IFD at all.
    const std::string color_space_text = image::read_string_tag(block.get("ColorSpace"));
    const std::uint32_t color_space = written_color_space(meta).value_or(color_space_code(color_space_text));

    for (const detail::_field& field : detail::k_fields) {
        if (field.compressed_only && !compressed)
            continue;
        guarded([&] { write_field(field, meta, block, color_space, big_endian, ifd); });
    }

    // Link: tag 34665 receives the IFD's offset from the pseudo tag that writes it.
    auto chain = std::make_unique<tiff::_ifdlist>();
    chain->push_back(std::move(exif));
    auto link = std::make_unique<tiff::_tag_uint>(k_tag_exif_ifd, tiff::k_type_long);
    link->get_unsigned().push_back(0);
    auto writer = std::make_unique<tiff::_tag_ifds>(*link);
    writer->get_ifdlist().push_back(std::move(chain));
    drop_fillers_of(parent, k_tag_exif_ifd);
    parent.add_tag(std::move(link));
    parent.add_tag(std::move(writer));
}

} // namespace qel::io::exif
