// The "TIFF" metadata block and the TIFF-to-meta value conversions.

#include "io/tiff_container/tiff_meta.h"

#include "io/tiff_container/tiff_tag_ids.h"
#include "runtime/charconv.h"
#include "runtime/intl.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"

#include <limits>
#include <numeric>
#include <utility>

namespace qel::io {

using namespace tiff::tag_ids;

namespace {

// The text is translated while it still holds "{0}", and only then is the id filled in. The lookup
// key is therefore the same for every tag, and `text` has to match the catalogue entry exactly.
[[noreturn]] void throw_tag_error(int line, const char* text, std::uint32_t id)
{
    throw_runtime_error(QEL_FILE, line, (_mformat<char>(intl::safe_gettext(intl::k_domain_io, text)) % id).str());
}

// One row of a lookup table. `text` points at a string literal, so rows own nothing and the tables
// can be constexpr.
struct _code_text {
    std::uint32_t code;
    const wchar_t* text;
};

// Linear search in which the first row with the code wins. If no row matches, `other` is used as a
// format with the code filled in: photometric code 7 has no row and gives "Unknown (7)".
template <std::size_t N> std::wstring code_text(const _code_text (&table)[N], std::uint32_t code, const wchar_t* other)
{
    for (const _code_text& row : table)
        if (row.code == code)
            return row.text;
    return (_mformat<wchar_t>(other) % code).str();
}

constexpr _code_text k_photometric[] = {
    { 0, L"WhiteIsZero" },
    { 1, L"BlackIsZero" },
    { 2, L"RGB" },
    { 3, L"Palette color" },
    { 4, L"Transparency Mask" },
    { 5, L"CMYK" },
    { 6, L"YCbCr" },
    { 8, L"CIELab" },
};

constexpr _code_text k_compression[] = {
    { 1, L"Uncompressed" },
    { 2, L"CCITT 1D" },
    { 3, L"Group 3 Fax" },
    { 4, L"Group 4 Fax" },
    { 5, L"LZW" },
    { 6, L"JPEG" },
    { 32773, L"PackBits" },
};

constexpr _code_text k_unit[] = {
    { 1, L"Non-absolute" },
    { 2, L"Inch" },
    { 3, L"Centimeter" },
};

// "horizonal" is the spelling every reader of the block compares against.
constexpr _code_text k_orientation[] = {
    { 1, L"Normal" },
    { 2, L"Mirror horizontal" },
    { 3, L"Rotate 180" },
    { 4, L"Mirror vertical" },
    { 5, L"Mirror horizontal and rotate 270" },
    { 6, L"Rotate 90" },
    { 7, L"Mirror horizonal and rotate 90" },
    { 8, L"Rotate 270" },
};

// Runs one key's step; any failure leaves the key as the step left it.
template <class F> void guarded(F&& step) noexcept
{
    // Only exceptions derived from std::exception are swallowed. The function is noexcept, so a
    // step that throws anything else ends the program.
    try {
        step();
    } catch (const std::exception&) {
    }
}

// An unsigned value as a meta integer; values above the signed 32-bit range have no
// meta form.
std::int32_t to_meta_int(std::uint32_t value, std::uint32_t id)
{
    // Without this check the cast below would turn large values negative, for example 4294967295
    // into -1.
    if (value > std::uint32_t(std::numeric_limits<std::int32_t>::max()))
        throw_tag_error(__LINE__, "TIFF I/O error: value of tag {0} is out of range", id);
    return static_cast<std::int32_t>(value);
}

} // namespace

std::wstring photometric_text(std::uint32_t code)
{
    return code_text(k_photometric, code, L"Unknown ({0})");
}

std::wstring compression_text(std::uint32_t code)
{
    return code_text(k_compression, code, L"Unknown ({0})");
}

std::wstring resolution_unit_text(std::uint32_t code)
{
    return code_text(k_unit, code, L"Unknown ({0})");
}

std::wstring orientation_text(std::uint32_t code)
{
    // Codes outside 1 to 8 are read as 1, so 0 and 9 both give "Normal". Every code passed on has
    // a row, which is why the fallback text can be empty.
    return code_text(k_orientation, code >= 1 && code <= 8 ? code : 1, L"");
}

// Uses only the first string of the tag; further strings are ignored. An empty list throws,
// because front() needs an element.
std::wstring tiff_string_value(const tiff::_ifd& ifd, std::uint32_t id)
{
    const std::vector<std::string>& strings = ifd.get_tag(id).get_string();
    if (strings.empty())
        throw_tag_error(__LINE__, "TIFF I/O error: tag {0} has no value", id);
    return utils::latin1_to_wide(strings.front());
}

// Converts only the first value of the tag. A fraction whose numerator already fits is passed on
// unreduced, so 2/4 stays 2/4.
image::_meta_rational first_meta_rational(const tiff::_tagbase& tag)
{
    const std::vector<tiff::_rational>& values = tag.get_rational();
    if (values.empty())
        throw_tag_error(__LINE__, "TIFF I/O error: tag {0} has no value", tag.id());
    const tiff::_rational& r = values.front();
    // The container keeps the stored 32-bit words: RATIONAL words are unsigned, and an
    // SRATIONAL magnitude of 2^31 keeps its bit pattern, so both read as uint32.
    const bool negative = tag.type() == tiff::k_type_srational && r.sign < 0;
    // The cast to uint32 comes before widening. Widening a negative int32 directly would extend
    // its sign and give a huge 64-bit number.
    std::uint64_t num = static_cast<std::uint32_t>(r.numerator);
    std::uint64_t den = static_cast<std::uint32_t>(r.denominator);
    // Must come before the scaling below, which divides by `den`.
    if (den == 0)
        throw_tag_error(__LINE__, "TIFF I/O error: rational tag {0} has a zero denominator", tag.id());

    // The meta numerator is signed 32-bit. A larger one is first reduced exactly, then
    // approximated with a denominator scaled down by as much as the numerator must be.
    const std::uint64_t limit = negative ? std::uint64_t(1) << 31 : (std::uint64_t(1) << 31) - 1;
    // Exact reduction is tried first because it loses nothing: 4000000000/2 becomes 2000000000/1,
    // which fits.
    if (num > limit) {
        const std::uint64_t g = std::gcd(num, den);
        num /= g;
        den /= g;
    }
    if (num > limit) {
        // Rounded up, so that num / scale never exceeds the limit. For 3000000001/10 the scale is
        // 2, the denominator becomes 5 and the numerator 1500000001.
        const std::uint64_t scale = (num + limit - 1) / limit;
        // When `den` is smaller than `scale` the division gives 0, so 1 is used instead to keep
        // the denominator valid.
        const std::uint64_t small_den = std::max<std::uint64_t>(den / scale, 1);
        // num * small_den < 2^64: both are below 2^32.
        const std::uint64_t small_num = (num * small_den + den / 2) / den;
        // Reached when the denominator had to be raised to 1: 3000000001/1 cannot be scaled down
        // and throws.
        if (small_num > limit)
            throw_tag_error(__LINE__, "TIFF I/O error: rational tag {0} is out of range", tag.id());
        num = small_num;
        den = small_den;
    }
    image::_meta_rational result;
    // Negation is done in 64 bits because a negative magnitude may be 2^31, which has no positive
    // int32 form but fits as -2147483648.
    result.numerator = static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(num) : std::int64_t(num));
    result.denominator = static_cast<std::uint32_t>(den);
    return result;
}

image::_meta_tag rational_meta_tag(const tiff::_ifd& ifd, std::uint32_t id)
{
    return image::make_rational_tag(first_meta_rational(ifd.get_tag(id)));
}

// Each key is filled in its own guarded step, so a bad tag costs only its own key and the rest are
// still set.
_tiff_meta::_tiff_meta(const tiff::_ifd& ifd)
{
    guarded([&] { set("Height", image::make_int_tag(to_meta_int(ifd.get_uint(k_tag_length), k_tag_length))); });
    guarded([&] { set("Width", image::make_int_tag(to_meta_int(ifd.get_uint(k_tag_width), k_tag_width))); });
    guarded([&] {
        set("PhotometricInterpretation", image::make_string_tag(photometric_text(ifd.get_uint(k_tag_photometric))));
    });
    // With no usable compression tag the default 1 gives "Uncompressed".
    guarded(
        [&] { set("Compression", image::make_string_tag(compression_text(ifd.get_uint_or(k_tag_compression, 1)))); });

    const std::uint32_t unit = ifd.get_uint_or(k_tag_resolution_unit, 2);
    guarded([&] { set("ResolutionUnit", image::make_string_tag(resolution_unit_text(unit))); });
    // The default resolution is 72 dots per inch in the unit the file names.
    image::_meta_rational default_resolution { 1, 1 };
    // 72 per inch is about 28.35 per centimetre, hence 2835/100. Any other unit keeps 1/1.
    if (unit == 2)
        default_resolution = { 72, 1 };
    else if (unit == 3)
        default_resolution = { 2835, 100 };
    for (const auto& [key, id] : { std::pair { "XResolution", 282u }, std::pair { "YResolution", 283u } }) {
        set(key, image::make_rational_tag(default_resolution));
        // The default is already in place, and the conversion finishes before set() is called. A
        // tag that throws therefore leaves the default untouched.
        guarded([&, key = key, id = id] { set(key, rational_meta_tag(ifd, id)); });
    }

    const std::pair<const char*, std::uint32_t> texts_before_page[] = {
        { "DocumentName", k_tag_document_name },
        { "PageName", k_tag_page_name },
    };
    // The init-captures copy `key` and `id` because C++17 lambdas cannot capture structured
    // bindings directly.
    for (const auto& [key, id] : texts_before_page)
        guarded([&, key = key, id = id] { set(key, image::make_string_tag(tiff_string_value(ifd, id))); });

    guarded([&] {
        const std::vector<std::uint32_t>& pages = ifd.get_tag(k_tag_page_number).get_unsigned();
        if (pages.empty())
            return;
        set("PageNumber", image::make_int_tag(to_meta_int(pages[0], k_tag_page_number)));
        // The total is optional: {0, 5} sets both keys, {0} only PageNumber. If the total is out
        // of range, PageNumber is already set and stays.
        if (pages.size() >= 2)
            set("PageTotal", image::make_int_tag(to_meta_int(pages[1], k_tag_page_number)));
    });

    const std::pair<const char*, std::uint32_t> texts[] = {
        { "TargetPrinter", k_tag_target_printer },
        { "ImageDescription", k_tag_image_description },
        { "Make", k_tag_make },
        { "Model", k_tag_model },
        { "Software", k_tag_software },
        { "DateTime", k_tag_date_time },
        { "Artist", k_tag_artist },
        { "HostComputer", k_tag_host_computer },
        { "Copyright", k_tag_copyright },
    };
    // Unlike the resolutions, these texts get no default first, so a failed read sets nothing for
    // its key.
    for (const auto& [key, id] : texts)
        guarded([&, key = key, id = id] { set(key, image::make_string_tag(tiff_string_value(ifd, id))); });

    guarded([&] {
        const std::vector<std::uint32_t>& values = ifd.get_tag(k_tag_orientation).get_unsigned();
        if (!values.empty())
            set("Orientation", image::make_string_tag(orientation_text(values.front())));
    });
}

_tiff_meta::~_tiff_meta() = default;

} // namespace qel::io
