// EXIF writer: the "EXIF" block into a new EXIF IFD.

#include "io/exif/exif_writer.h"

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

} // namespace

void write(tiff::_ifd& parent, const image::_generic_image_meta& meta, bool big_endian)
{
    auto exif = std::make_unique<_ifd>();
    _ifd& ifd = *exif;
    const image::_meta_collection& block = meta.external(k_exif_block);

    // The version this writer's tag set follows, whatever the source held.
    ifd.add_undefined(36864, "0220");
    ifd.add_undefined(40960, "0100");
    const std::string color_space = image::read_string_tag(block.get("ColorSpace"));
    ifd.add_short(40961, color_space == "sRGB" ? 1 : color_space == "Uncalibrated" ? 65535 : 0);

    auto text = [&](const char* key) { return image::read_string_tag(block.get(key)); };
    auto wide = [&](const char* key) { return image::read_wstring_tag(block.get(key)); };
    auto short_key = [&](std::uint32_t id, const char* key) {
        guarded([&] { ifd.add_short(id, short_value(single_int(block.get(key)))); });
    };
    auto rational_key = [&](std::uint32_t id, const char* key, bool is_signed) {
        guarded([&] {
            auto tag
                = std::make_unique<tiff::_tag_rational>(id, is_signed ? tiff::k_type_srational : tiff::k_type_rational);
            tag->get_rational().push_back(to_tiff_rational(image::read_rational_tag(block.get(key)), is_signed));
            ifd.add_tag(std::move(tag));
        });
    };
    auto ascii_key = [&](std::uint32_t id, const char* key) { guarded([&] { ifd.add_ascii(id, text(key)); }); };
    // The code of a table text; other texts give `other` (65535 unless said).
    auto code_key
        = [&](std::uint32_t id, const char* key, detail::code_table table, std::uint32_t reserved = k_no_code) {
              guarded([&] {
                  const std::wstring value = wide(key);
                  const auto code = detail::code_of(table, value);
                  ifd.add_short(id, code ? *code : value == detail::k_reserved ? reserved : k_no_code);
              });
          };

    // Image sizes may exceed 65535 pixels, which EXIF allows as LONG.
    auto dimension_key = [&](std::uint32_t id, const char* key) {
        guarded([&] {
            const std::int32_t value = single_int(block.get(key));
            if (value < 0)
                throw_error(__LINE__, "Can't write EXIF metadata, negative image dimension");
            ifd.add_unsigned(
                id, value > 65535 ? tiff::k_type_long : tiff::k_type_short, { static_cast<std::uint32_t>(value) });
        });
    };
    dimension_key(40962, "PixelXDimension");
    dimension_key(40963, "PixelYDimension");
    guarded([&] { ifd.add_undefined(37121, components_bytes(wide("ComponentsConfiguration"))); });
    rational_key(37122, "CompressedBitsPerPixel", false);
    guarded([&] { ifd.add_undefined(k_tag_maker_note, image::read_binary_tag(block.get("MakerNote"))); });
    guarded([&] { ifd.add_undefined(37510, comment_bytes(wide("UserComment"), big_endian)); });
    ascii_key(36867, "DateTimeOriginal");
    ascii_key(36868, "DateTimeDigitized");
    ascii_key(37520, "SubsecTime");
    ascii_key(37521, "SubsecTimeOriginal");
    ascii_key(37522, "SubsecTimeDigitized");
    rational_key(33434, "ExposureTime", false);
    rational_key(33437, "FNumber", false);
    code_key(34850, "ExposureProgram", detail::k_exposure_program);
    ascii_key(34852, "SpectralSensitivity");
    short_key(34855, "ISOSpeedRatings");
    rational_key(37377, "ShutterSpeedValue", true);
    rational_key(37378, "ApertureValue", false);
    rational_key(37379, "BrightnessValue", true);
    rational_key(37380, "ExposureBiasValue", true);
    rational_key(37381, "MaxApertureValue", false);
    rational_key(37382, "SubjectDistance", false);
    code_key(37383, "MeteringMode", detail::k_metering_mode);
    code_key(37384, "LightSource", detail::k_light_source);
    code_key(37385, "Flash", detail::k_flash);
    guarded([&] { ifd.add_unsigned(37396, tiff::k_type_short, subject_area_values(text("SubjectArea"))); });
    rational_key(37386, "FocalLength", false);
    rational_key(41483, "FlashEnergy", false);
    rational_key(41486, "FocalPlaneXResolution", false);
    rational_key(41487, "FocalPlaneYResolution", false);
    // The reader stores the unit and the location as texts; integer keys are taken too.
    guarded([&] {
        const image::_meta_tag& tag = block.get("FocalPlaneResolutionUnit");
        if (tag.type() == image::k_meta_type_integer) {
            ifd.add_short(41488, short_value(single_int(tag)));
        } else if (const auto code = detail::code_of(detail::k_resolution_unit, image::read_wstring_tag(tag))) {
            ifd.add_short(41488, *code);
        }
    });
    guarded([&] {
        const image::_meta_tag& tag = block.get("SubjectLocation");
        if (tag.type() == image::k_meta_type_integer)
            ifd.add_short(41492, short_value(single_int(tag)));
        else
            ifd.add_unsigned(41492, tiff::k_type_short, subject_location_values(image::read_string_tag(tag)));
    });
    rational_key(41493, "ExposureIndex", false);
    code_key(41495, "SensingMethod", detail::k_sensing_method, 9);
    guarded([&] { ifd.add_undefined(41728, std::string(1, text("FileSource") == "DSC" ? '\x03' : '\0')); });
    guarded([&] {
        ifd.add_undefined(41729, std::string(1, text("SceneType") == "A directly photographed image" ? '\x01' : '\0'));
    });
    guarded(
        [&] { ifd.add_undefined(41730, cfa_bytes(image::read_int_vector_tag(block.get("CFAPattern")), big_endian)); });
    code_key(41985, "CustomRendered", detail::k_custom_rendered);
    code_key(41986, "ExposureMode", detail::k_exposure_mode);
    code_key(41987, "WhiteBalance", detail::k_white_balance);
    rational_key(41988, "DigitalZoomRatio", false);
    short_key(41989, "FocalLengthLn35mmFilm");
    code_key(41990, "SceneCaptureType", detail::k_scene_capture_type);
    code_key(41991, "GainControl", detail::k_gain_control);
    code_key(41992, "Contrast", detail::k_contrast);
    code_key(41993, "Saturation", detail::k_saturation);
    code_key(41994, "Sharpness", detail::k_contrast);
    code_key(41996, "SubjectDistanceRange", detail::k_subject_distance_range);
    ascii_key(42016, "ImageUniqueID");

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
