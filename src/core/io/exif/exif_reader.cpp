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
std::vector<std::int32_t> cfa_pattern(const std::string& bytes, bool big_endian)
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
    auto rational_key
        = [&](const char* key, std::uint32_t id) { guarded([&] { meta.set(key, rational_tag_from_tiff(exif, id)); }); };
    auto datetime_key = [&](const char* key, const tiff::_ifd& ifd, std::uint32_t id) {
        guarded([&] { meta.set(key, make_datetime_tag(ifd, id)); });
    };
    // A code table key: absent when the tag is unusable.
    auto code_key = [&](const char* key, std::uint32_t id, detail::code_table table) {
        guarded([&] { meta.set(key, text_tag(detail::text_of(table, exif.get_uint(id), detail::k_reserved))); });
    };
    // A code table key that falls back to a default code.
    auto code_key_or = [&](const char* key, std::uint32_t id, detail::code_table table, std::uint32_t fallback) {
        guarded([&] {
            meta.set(key, text_tag(detail::text_of(table, exif.get_uint_or(id, fallback), detail::k_reserved)));
        });
    };
    auto version_key = [&](const char* key, std::uint32_t id) {
        guarded([&] { meta.set(key, text_tag(utils::latin1_to_wide(bytes_of(exif, id)))); });
    };
    auto uint_key = [&](const char* key, std::uint32_t id) {
        guarded([&] { meta.set(key, image::make_int_tag(to_meta_int(exif.get_uint(id)))); });
    };

    // --- IFD0 ---
    for (const auto& [key, id] : { std::pair { "XResolution", 282u }, std::pair { "YResolution", 283u } }) {
        guarded([&, key = key] { meta.set(key, image::make_rational_tag({ 72, 1 })); });
        guarded([&, key = key, id = id] { meta.set(key, rational_tag_from_tiff(ifd0, id)); });
    }
    guarded([&] { meta.set("ResolutionUnit", make_resolution_unit_tag(ifd0.get_uint_or(296, 2))); });
    datetime_key("DateTime", ifd0, 306);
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
    version_key("ExifVersion", 36864);
    version_key("FlashpixVersion", 40960);
    guarded([&] {
        const std::uint32_t code = exif.get_uint_or(40961, 1);
        const std::wstring text = code == 1 ? std::wstring(L"sRGB")
            : code == 65535                 ? std::wstring(L"Uncalibrated")
                                            : (_mformat<wchar_t>(L"reserved ({0})") % code).str();
        meta.set("ColorSpace", text_tag(text));
    });
    if (compressed) {
        uint_key("PixelXDimension", 40962);
        uint_key("PixelYDimension", 40963);
        guarded([&] { meta.set("ComponentsConfiguration", text_tag(components_text(bytes_of(exif, 37121)))); });
        rational_key("CompressedBitsPerPixel", 37122);
    }
    guarded([&] { meta.set("UserComment", text_tag(comment_text(bytes_of(exif, 37510), big_endian_ != 0))); });
    datetime_key("DateTimeOriginal", exif, 36867);
    datetime_key("DateTimeDigitized", exif, 36868);
    string_key("SubsecTime", exif, 37520);
    string_key("SubsecTimeOriginal", exif, 37521);
    string_key("SubsecTimeDigitized", exif, 37522);
    rational_key("ExposureTime", 33434);
    rational_key("FNumber", 33437);
    code_key_or("ExposureProgram", 34850, detail::k_exposure_program, 0);
    string_key("SpectralSensitivity", exif, 34852);
    guarded([&] {
        std::vector<std::int32_t> iso;
        for (std::uint32_t value : unsigned_list(exif, 34855))
            iso.push_back(to_meta_int(value));
        meta.set("ISOSpeedRatings", image::make_int_vector_tag(iso));
    });
    rational_key("ShutterSpeedValue", 37377);
    rational_key("ApertureValue", 37378);
    rational_key("BrightnessValue", 37379);
    rational_key("ExposureBiasValue", 37380);
    rational_key("MaxApertureValue", 37381);
    rational_key("SubjectDistance", 37382);
    code_key_or("MeteringMode", 37383, detail::k_metering_mode, 0);
    code_key_or("LightSource", 37384, detail::k_light_source, 0);
    guarded([&] {
        // Bit 7 is not part of the flash state.
        meta.set("Flash", text_tag(detail::text_of(detail::k_flash, exif.get_uint(37385) & 0x7F, detail::k_reserved)));
    });
    guarded([&] { meta.set("SubjectArea", text_tag(subject_area_text(unsigned_list(exif, 37396)))); });
    rational_key("FocalLength", 37386);
    rational_key("FlashEnergy", 41483);
    rational_key("FocalPlaneXResolution", 41486);
    rational_key("FocalPlaneYResolution", 41487);
    guarded([&] { meta.set("FocalPlaneResolutionUnit", make_resolution_unit_tag(exif.get_uint_or(41488, 2))); });
    guarded([&] {
        const std::vector<std::uint32_t>& v = unsigned_list(exif, 41492);
        if (v.size() < 2)
            throw_error(__LINE__, "Corrupted EXIF SubjectLocation (fewer than {0} values)", 2);
        meta.set("SubjectLocation", text_tag((_mformat<wchar_t>(L"X: {0}, Y: {1}") % v[0] % v[1]).str()));
    });
    rational_key("ExposureIndex", 41493);
    code_key("SensingMethod", 41495, detail::k_sensing_method);
    guarded([&] {
        const std::string& v = bytes_of(exif, 41728);
        meta.set("FileSource", text_tag(v == "\x03" ? detail::k_file_source_dsc : detail::k_reserved));
    });
    guarded([&] {
        const std::string& v = bytes_of(exif, 41729);
        meta.set("SceneType", text_tag(v == "\x01" ? detail::k_scene_type_direct : detail::k_reserved));
    });
    guarded([&] {
        meta.set("CFAPattern", image::make_int_vector_tag(cfa_pattern(bytes_of(exif, 41730), big_endian_ != 0)));
    });
    code_key_or("CustomRendered", 41985, detail::k_custom_rendered, 0);
    code_key("ExposureMode", 41986, detail::k_exposure_mode);
    code_key("WhiteBalance", 41987, detail::k_white_balance);
    rational_key("DigitalZoomRatio", 41988);
    uint_key("FocalLengthLn35mmFilm", 41989);
    code_key_or("SceneCaptureType", 41990, detail::k_scene_capture_type, 0);
    code_key("GainControl", 41991, detail::k_gain_control);
    code_key_or("Contrast", 41992, detail::k_contrast, 0);
    code_key_or("Saturation", 41993, detail::k_saturation, 0);
    code_key_or("Sharpness", 41994, detail::k_contrast, 0);
    code_key("SubjectDistanceRange", 41996, detail::k_subject_distance_range);
    string_key("ImageUniqueID", exif, 42016);
    return meta;
}

} // namespace qel::io::exif
