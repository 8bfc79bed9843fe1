/*
 * Writes an image as an uncompressed TIFF of 8-bit, 16-bit or float samples with one row per
 * strip. The factory picks the sample type and profile, which options may then replace. write
 * wraps both in an output meta and builds a sink around it, whose constructor prepares the tags
 * and one empty strip per row. The image is first converted into the sink, where write_scan turns
 * float samples into file bytes, and only then does write_file send the finished structure to the
 * stream. The encoded pixels therefore stay in memory until the end.
 */
#include "io/tiff/tiff_output.h"

#include "color/colorspace.h"
#include "io/byteorder.h"
#include "io/exif/exif_writer.h"
#include "io/file_streams.h"
#include "io/image_conversion.h"
#include "io/io_detail.h"
#include "io/tiff_container/tiff_base_tags.h"
#include "io/tiff_container/tiff_tag_ids.h"
#include "runtime/charconv.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <exception>

namespace qel::io::tiff32_output {

using namespace tiff::tag_ids;

namespace {

constexpr char k_name[] = "tiff";
constexpr char k_alias[] = "tif";
constexpr char k_type[] = "type";
constexpr char k_profile[] = "profile";
constexpr char k_external_colorspace[] = "External Colorspace";

// Takes the same three words that the input driver stores as "data type". Anything else throws,
// the empty string included.
std::uint8_t sample_type_of(const std::wstring& text)
{
    if (text == L"float")
        return k_sample_float;
    if (text == L"8bit")
        return k_sample_u8;
    if (text == L"16bit")
        return k_sample_u16;
    QEL_THROW_BAD_ARGUMENT(detail::translate("TIFF write error"), detail::translate("Bad output type specified"));
}

std::size_t sample_size(std::int32_t type)
{
    return type == k_sample_u8 ? 1 : type == k_sample_u16 ? 2 : 4;
}

// Photometric interpretation of a profile's data colour space.
std::int32_t photometric_of(int type_code)
{
    // The numbers are TIFF's own codes. Types without a case of their own, such as CMYK, are
    // written as 5, separated inks.
    switch (type_code) {
    case color::cs_type_Lab:
        return 8;
    case color::cs_type_YCbr:
        return 6;
    case color::cs_type_RGB:
        return 2;
    case color::cs_type_GRAY:
        return 1;
    default:
        return 5;
    }
}

// Truncation toward zero of v·scale, at most `top`; NaN gives the top, values below
// zero give 0.
template <class T> T quantise(float v, float scale, float top)
{
    // Needs its own test: a NaN would pass through std::min and fail s > 0, and so come out as 0.
    // For other values with scale 256 and top 255, 0.5 gives 128, 1.0 gives 256 and is cut to 255,
    // and 0.003 gives 0.768 and so 0.
    if (std::isnan(v))
        return static_cast<T>(top);
    const float s = std::min(v * scale, top);
    return s > 0.f ? static_cast<T>(s) : T(0);
}

} // namespace

// ---- factory and file -----------------------------------------------------------------

_config_node _tiff32_output_factory::describe() const
{
    _config_node node(k_name, detail::translate("TIFF32 output driver"), { k_alias });
    node.add_string_parameter(k_type, detail::translate("RGB sample type, one of 8bit, 16bit, float"), L"float");
    node.add_string_parameter(
        k_profile, detail::translate("Name of file holding ICC profile, for 8 or 16 bit/channel images"), L"");
    return node;
}

std::unique_ptr<_output_file_itf> _tiff32_output_factory::create(
    const image::_generic_image_meta& meta, bool original) const
{
    std::uint8_t type = k_sample_float;
    std::string profile;
    // Asks for the source file's own sample type and profile. Each is looked up in its own try
    // block, so a failure in one keeps its default, float or no profile, without losing the other.
    if (original) {
        try {
            type = sample_type_of(image::read_wstring_tag(meta.external("TIFF").get("data type")));
        } catch (const std::exception&) {
        }
        try {
            const std::unique_ptr<color::_colorspace> source
                = color::_colorspace::create_from_meta(meta.external(k_external_colorspace));
            if (const auto* icc = dynamic_cast<const color::_colorspace_ICC*>(source.get()))
                profile = icc->get_profile();
        } catch (const std::exception&) {
        }
    }
    return std::make_unique<_tiff32_output_file>(type, std::move(profile));
}

_tiff32_output_file::_tiff32_output_file(std::uint8_t sample_type, std::string profile)
    : sample_type_(sample_type)
    , profile_(std::move(profile))
{
}

_tiff32_output_file::~_tiff32_output_file() = default;

std::string _tiff32_output_file::format_name() const
{
    return k_name;
}

void _tiff32_output_file::apply_options(const _config_params& options)
{
    // Handled before the profile, whose check has to see the newly chosen type.
    if (options.is_set(k_type))
        sample_type_ = sample_type_of(options.get_wstring_or(k_type, L""));
    if (options.is_set(k_profile)) {
        const std::wstring file = options.get_wstring_or(k_profile, L"");
        // An empty name leaves the profile chosen by the factory in place.
        if (!file.empty()) {
            if (sample_type_ != k_sample_u8 && sample_type_ != k_sample_u16)
                QEL_THROW_BAD_ARGUMENT(detail::translate("TIFF write error"),
                    detail::translate("Color Profile can be used for 8bit/channel or 16bit/channel images only"));
            try {
                profile_ = filed_string(file);
            } catch (const std::exception&) {
                QEL_THROW_BAD_ARGUMENT(detail::translate("Can't open ICC profile data file"));
            }
        }
    }
}

void _tiff32_output_file::write(const image::_generic_image& image, std::ostream& out, _task_controller& progress)
{
    // Uses the type and profile as they stand now, so options have to be applied before this call.
    auto meta = std::make_unique<_output_tiff32_meta>(image.get_meta(), sample_type_, profile_);
    _output_tiff32_image sink(std::move(meta));
    {
        // Conversion reports the first half of the progress and writing the second. The inner
        // block ends this controller before the other one starts on the same parent.
        _task_controller_scaled converting(progress, 0.0, 0.5);
        convert_image(image, sink, converting, _config_params());
    }
    _task_controller_scaled writing(progress, 0.5, 1.0);
    // write_scan has already laid out the samples in little-endian order, so the writer must be
    // little-endian too, or the tags and the pixels would disagree.
    basic_types::_writer_le writer(out);
    sink.write_file(writer, writing);
}

// ---- meta -----------------------------------------------------------------------------

namespace {

std::unique_ptr<color::_colorspace> output_colorspace(std::uint8_t type, const std::string& profile)
{
    // A profile counts only for integer samples. Float output is linear sRGB even when a profile
    // was passed along from the source.
    if (type != k_sample_float && !profile.empty())
        return color::_colorspace_ICC::create(profile);
    return color::_colorspace_sRGB::create(type != k_sample_float);
}

} // namespace

_output_tiff32_meta::_output_tiff32_meta(
    const image::_generic_image_meta& source, std::uint8_t type, const std::string& profile_bytes)
    : image::_bitmap_image_meta(source.get_width(), source.get_height(), output_colorspace(type, profile_bytes))
    , sample_type(type)
{
    source.copy_extra_to(*this);
    // The same condition as in output_colorspace, so the stored profile, sample count and
    // photometric code describe the colour space the base was given. For float output the profile
    // member is left unset, and the sink then writes no profile tag.
    if (type != k_sample_float && !profile_bytes.empty()) {
        profile = profile_bytes;
        samples_per_pixel = get_colorspace().datacount();
        photometric = photometric_of(get_colorspace().get_type());
    }
}

_output_tiff32_meta::~_output_tiff32_meta() = default;

// ---- sink -----------------------------------------------------------------------------

_output_tiff32_image::_output_tiff32_image(std::unique_ptr<_output_tiff32_meta> meta)
    : image::_generic_image(std::move(meta), image::k_kind_bitmap)
    , meta_(static_cast<_output_tiff32_meta&>(get_meta()))
{
    // The argument was moved into the base class, so the meta is reached through meta_, which
    // refers to the object the base now owns.
    const std::int32_t width = meta_.get_width();
    const std::int32_t height = meta_.get_height();
    if (!((width > 0) && (height > 0)))
        throw_logic_error(QEL_FILE, __LINE__, "Assertion '( get_width() > 0 ) && ( get_height() > 0 )'");
    const auto spp = static_cast<std::uint32_t>(meta_.samples_per_pixel);
    // For example, 100 pixels of 16-bit RGB take 100 * 3 * 2 = 600 bytes.
    row_bytes_ = std::size_t(width) * spp * sample_size(meta_.sample_type);

    tiff::_ifd& ifd = file_.ifds().push_back(std::make_unique<tiff::_ifd>());
    ifd.add_unsigned(k_tag_width, tiff::k_type_long, { static_cast<std::uint32_t>(width) });
    ifd.add_unsigned(k_tag_length, tiff::k_type_long, { static_cast<std::uint32_t>(height) });
    // Orientation 1 means the rows are stored top to bottom and left to right, so readers apply no
    // turn.
    ifd.add_unsigned(k_tag_orientation, tiff::k_type_short, { 1 });
    ifd.add_unsigned(k_tag_samples, tiff::k_type_short, { spp });
    const std::uint32_t bits = meta_.sample_type == k_sample_float ? 32 : meta_.sample_type == k_sample_u8 ? 8 : 16;
    const std::uint32_t format = meta_.sample_type == k_sample_float ? 3 : 1;
    // One entry per sample, as the input driver demands: 16-bit RGB lists 16, 16, 16. The format
    // list below is filled the same way.
    ifd.add_unsigned(k_tag_bits, tiff::k_type_short, {}).get_unsigned().assign(spp, bits);
    ifd.add_unsigned(k_tag_sample_format, tiff::k_type_short, {}).get_unsigned().assign(spp, format);
    ifd.add_unsigned(k_tag_compression, tiff::k_type_short, { 1 });
    ifd.add_unsigned(k_tag_planar, tiff::k_type_short, { 1 });
    // With one row per strip, the strip index equals the row number, which write_scan relies on.
    ifd.add_unsigned(k_tag_rows_per_strip, tiff::k_type_long, { 1 });
    std::unique_ptr<tiff::_tag_striped_data> strips
        = tiff::make_strip_tags(ifd, k_tag_strip_offsets, k_tag_strip_byte_counts);
    strips->get_string().resize(static_cast<std::size_t>(height));
    // Taken before the tag is moved into the IFD, which owns it from then on; the pointer is valid
    // as long as that tag stays in file_.
    strips_ = strips.get();
    ifd.add_tag(std::move(strips));
    ifd.add_unsigned(k_tag_photometric, tiff::k_type_short, { static_cast<std::uint32_t>(meta_.photometric) });
    if (!meta_.profile.empty()) {
        ifd.add_undefined(k_tag_icc_profile, meta_.profile);
    }

    write_tiff_base_tags(ifd, meta_);
    try {
        exif::write(ifd, meta_, false, false);
    } catch (const std::exception&) {
        // An image without a usable "EXIF" block is written without EXIF.
    }
}

_output_tiff32_image::~_output_tiff32_image() = default;

// Stores n pixels of row y from column x on. y has to be below the height and x + n must not
// exceed the width. Samples in the buffer are interleaved, samples_per_pixel to a pixel.
void _output_tiff32_image::write_scan(int y, int x, int n, const _buffer<float>& buffer)
{
    const std::size_t spp = static_cast<std::size_t>(meta_.samples_per_pixel);
    const std::size_t size = sample_size(meta_.sample_type);
    std::string& strip = strips_->get_string()[static_cast<std::size_t>(y)];
    // The first span of a row allocates the strip filled with zeros; later spans find it at full
    // size and keep what is there. Spans of a row may thus come in any order, and gaps stay zero.
    if (strip.size() != row_bytes_)
        strip.assign(row_bytes_, '\0');
    // For 16-bit RGB, x = 10 starts at byte 10 * 3 * 2 = 60.
    char* out = strip.data() + std::size_t(x) * spp * size;
    const float* in = buffer.data();
    const std::size_t count = std::size_t(n) * spp;
    // Little-endian whatever the host.
    switch (meta_.sample_type) {
    case k_sample_u8:
        for (std::size_t i = 0; i < count; ++i)
            out[i] = static_cast<char>(quantise<std::uint8_t>(in[i], 256.f, 255.f));
        break;
    case k_sample_u16:
        for (std::size_t i = 0; i < count; ++i) {
            // A sample of 0.5 becomes 32768, 0x8000, and is stored as 00 80.
            const std::uint16_t s = quantise<std::uint16_t>(in[i], 65536.f, 65535.f);
            out[2 * i] = static_cast<char>(s & 0xFF);
            out[2 * i + 1] = static_cast<char>(s >> 8);
        }
        break;
    default:
        for (std::size_t i = 0; i < count; ++i) {
            // Float samples keep their exact bits, with no clipping or scaling: 1.0 is 0x3F800000
            // and is stored as 00 00 80 3F.
            const auto bits = std::bit_cast<std::uint32_t>(in[i]);
            for (int b = 0; b < 4; ++b)
                out[4 * i + b] = static_cast<char>((bits >> (8 * b)) & 0xFF);
        }
        break;
    }
}

void _output_tiff32_image::write_file(basic_types::_writer& writer, _task_controller& progress)
{
    // Has to come after the conversion, since a row that received no span still has an empty
    // strip.
    file_.write(writer, progress);
}

} // namespace qel::io::tiff32_output
