/*
 * Connects the Qoz codec and its TIFF container to the driver pools, for reading and writing. On
 * input, probe recognises the stream, the file object's constructor parses the directories and
 * checks the image size, and open_image then loads the blocks, checks them against the decoded
 * size and decodes them into a new image. On output, write makes a preview, compresses the image,
 * prepares a copy of the meta and hands these to the container writer. The noise level is
 * converted with one shared factor in both directions, so the two conversions have to stay
 * inverse.
 */
#include "qoz/qoz_drivers.h"

#include "image/internal_image.h"
#include "io/exif/exif_reader.h"
#include "io/factories.h"
#include "io/input_limits.h"
#include "io/io_detail.h"
#include "io/qoz_precision.h"
#include "io/thumbnail.h"
#include "qoz/llq/scratch.h"
#include "qoz/llq/sqoz_compressor.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/meta/meta_xml.h"
#include "runtime/meta/tone_applied.h"

#include <cmath>
#include <sstream>

namespace {

// The codec keeps its large blocks between levels; once a file is saved or opened they
// go back, so a document that stays open does not hold hundreds of megabytes of scratch.
struct _codec_scratch_scope {
    // Being a destructor, this also runs when loading, decoding or writing throws.
    ~_codec_scratch_scope() { qel::iQoz::release_codec_scratch(); }
};

} // namespace

namespace qel::io::qoz_input {

namespace {

constexpr char k_name[] = "qoz";
constexpr char k_iqoz_block[] = "iQoz";
// The write method of the output file spells the same tag name as a literal; the two have to stay
// equal or the noise level is no longer found on reading.
constexpr char k_b0_tag[] = "NVT::B0";

// Assembles n bytes from the most significant down; n may be at most 4, since more would shift
// past 32 bits. The little-endian bytes 2A 00 with n = 2 give 00 << 8, then 2A << 0, which is 42.
std::uint32_t to_host(const unsigned char* p, int n, bool big_endian)
{
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= std::uint32_t { p[big_endian ? i : n - 1 - i] } << (8 * (n - 1 - i));
    return v;
}

} // namespace

_config_node _input_qoz_factory::describe() const
{
    _config_node node(k_name, detail::translate("QOZ input driver"), {});
    node.add_int_parameter(
        "width", detail::translate("Limit decoding to the tile not wider than this value, -1 not to limit"), -1);
    node.add_int_parameter(
        "height", detail::translate("Limit decoding to the tile not taller than this value, -1 not to limit"), -1);
    return node;
}

bool _input_qoz_factory::probe(std::istream& in) const
{
    try {
        // Offsets in a TIFF count from its header, so the position at the call is kept as their
        // base.
        const std::istream::pos_type start = in.tellg();
        unsigned char head[8] = {};
        in.read(reinterpret_cast<char*>(head), sizeof head);
        if (in.gcount() != sizeof head)
            return false;
        bool big_endian;
        if (head[0] == 'M' && head[1] == 'M')
            big_endian = true;
        else if (head[0] == 'I' && head[1] == 'I')
            big_endian = false;
        else
            return false;
        if (to_host(head + 2, 2, big_endian) != 42)
            return false;
        const std::uint32_t ifd0 = to_host(head + 4, 4, big_endian);
        // An offset past the end needs no test of its own: the read after it then delivers fewer
        // than 2 bytes and the answer is false.
        in.seekg(start + static_cast<std::streamoff>(ifd0));
        unsigned char count_bytes[2] = {};
        in.read(reinterpret_cast<char*>(count_bytes), 2);
        if (in.gcount() != 2)
            return false;
        const std::uint32_t count = to_host(count_bytes, 2, big_endian);
        // The count has 16 bits, so a damaged file costs at most 65535 short reads, and the loop
        // ends at the first incomplete entry.
        for (std::uint32_t i = 0; i < count; ++i) {
            unsigned char entry[12] = {};
            in.read(reinterpret_cast<char*>(entry), sizeof entry);
            if (in.gcount() != sizeof entry)
                return false;
            // A directory entry takes 12 bytes and begins with its 2-byte tag id. The id alone
            // decides here; the entry's type and value are first looked at when the file is
            // opened.
            if (to_host(entry, 2, big_endian) == qoz_format::k_tag_ifd_offset)
                return true;
        }
        return false;
    } catch (const std::exception&) {
        // A stream set to throw on errors ends up here, which keeps the promise that probing does
        // not throw.
        return false;
    }
}

std::unique_ptr<_input_file_itf> _input_qoz_factory::create(std::istream& in) const
{
    // The constructor already parses the directories and reads the preview, so a damaged file
    // throws here and not only in open_image.
    return std::make_unique<_input_qoz_file>(in);
}

_input_qoz_file::_input_qoz_file(std::istream& in)
    : file_(in)
{
    // Every value of a current-format file takes at least one bit, three values for each
    // pixel outside the miniature. Old files code a constant band in no bits at all: only
    // the pixel limit bounds them.
    const iQoz::_decompressor_itf& d = file_.decompressor();
    // The format version is compared as the text stored in the file, the same test by which
    // make_decompressor picks the decoder.
    const bool old_format = d.m_header.format_version == iQoz::version_text(iQoz::k_old_format_version);
    // The sides are tested before the product, which is taken in 64 bits: two sides of 2147483647
    // give about 4.6e18, which still fits.
    if (d.m_header.width < 1 || d.m_header.height < 1
        || std::int64_t { d.m_header.width } * d.m_header.height > k_max_pixels)
        qoz_format::throw_qoz_error("Corrupted Qoz file (bad image size)");
    // Parsing may have left the stream in a failed state, in which tellg would return -1 and the
    // position could not be restored below.
    in.clear();
    const std::streampos here = in.tellg();
    // The size is measured from the start of the stream, so that it covers the whole file and not
    // just what follows the last directory read.
    in.seekg(0, std::ios::beg);
    const std::int64_t available = stream_bytes_left(in);
    in.clear();
    in.seekg(here);
    try {
        check_declared_size(detail::translate("Qoz input"), d.m_header.width, d.m_header.height, available,
            _densest_coding { old_format ? 0 : 8, 0 });
    } catch (const _nvterror_runtime& e) {
        // The size check's message becomes the detail under the same heading that throw_qoz_error
        // uses, so callers see one kind of error for a bad Qoz file.
        throw _nvterror_runtime(detail::translate("Corrupted or unsupported Qoz file"), e.what(), QEL_FILE, __LINE__);
    }
}

_input_qoz_file::~_input_qoz_file() = default;

std::string _input_qoz_file::format_name() const
{
    return k_name;
}

void _input_qoz_file::apply_options(const _config_params& options)
{
    width_limit_ = options.get_int_or("width", width_limit_);
    height_limit_ = options.get_int_or("height", height_limit_);
}

std::unique_ptr<image::_internal_image_meta> _input_qoz_file::make_meta() const
{
    const iQoz::_decompressor_itf& d = file_.decompressor();
    int w = 0;
    int h = 0;
    // The limits set by apply_options act here, so get_meta and open_image agree on the size as
    // long as the options do not change between them.
    d.decoded_size(width_limit_, height_limit_, w, h);
    auto meta = std::make_unique<image::_internal_image_meta>(w, h, image::k_unset_noise_floor);
    const std::string bnoise = image::_internal_image_meta::bnoise_tag_name();

    if (!d.m_header.meta.empty()) {
        std::istringstream xml(d.m_header.meta);
        image::read_meta_xml(*meta, xml);
        // Set after the XML is read, so that the decoded size wins over a size in the stored text.
        meta->set("width", image::make_int_tag(w));
        meta->set("height", image::make_int_tag(h));
    }
    // The noise level comes from "NVT::B0"; when that is missing or unusable, from the
    // background's linear threshold, which the writer sets to the same value.
    float b0 = 0.0f;
    try {
        b0 = image::read_float_tag(meta->get(k_b0_tag));
    } catch (const std::exception&) {
        b0 = 0.0f;
    }
    // Written as a negated test so that NaN also falls through to the background's threshold.
    if (!(std::isfinite(b0) && b0 > 0.0f))
        b0 = d.m_background.linear_threshold;
    if (std::isfinite(b0) && b0 > 0.0f) {
        // Undoes the scaling done on writing: a noise level of -3 is stored as e^-3 × 1.416372,
        // about 0.0705, and ln(0.0705 / 1.416372) gives -3 again.
        const float value = std::log(b0 / iQoz::k_linear_threshold_factor);
        if (std::isfinite(value))
            meta->set(bnoise, image::make_float_tag(value));
    }

    // Preview and EXIF come from the container and are set after the XML, so they replace entries
    // of the same name that it may have brought.
    meta->set(k_thumbnail_tag, image::make_object_tag(file_.thumbnail()));
    if (!file_.exif().empty())
        meta->external_blocks()[exif::k_exif_block] = file_.exif();

    image::_meta_collection block;
    block.set("iQozVersion", image::make_int_tag(static_cast<std::int32_t>(iQoz::k_format_version)));
    block.set("iQozCCSQozVersion", image::make_int_tag(static_cast<std::int32_t>(iQoz::k_colorspace_version)));
    // This is the full size from the file header; the meta's own width and height are those after
    // the decode limits.
    block.set("iQozWidth", image::make_int_tag(d.m_header.width));
    block.set("iQozHeight", image::make_int_tag(d.m_header.height));
    block.set("iQozPrecision", image::make_float_tag(d.m_header.precision));
    block.set("iQozBrightnessLinearThreshold", image::make_float_tag(d.m_background.linear_threshold));
    block.set("iQozBrightnessMultiplier", image::make_float_tag(d.m_background.brightness_multiplier));
    block.set("iQozChromaticMultiplier", image::make_float_tag(d.m_background.chroma_multiplier));
    block.set("iQozMiniatureWidth", image::make_int_tag(d.m_background.i32MiniatureWidth));
    block.set("iQozMiniatureHeight", image::make_int_tag(d.m_background.i32MiniatureHeight));
    meta->external_blocks()[k_iqoz_block] = block;
    return meta;
}

std::unique_ptr<image::_generic_image_meta> _input_qoz_file::get_meta()
{
    return make_meta();
}

std::unique_ptr<image::_generic_image> _input_qoz_file::open_image(_task_controller& progress)
{
    // Declared first and so destroyed last: the scratch memory is released after the decompressor
    // is gone.
    const _codec_scratch_scope scratch;
    std::unique_ptr<iQoz::_decompressor_itf> decompressor;
    {
        _task_controller_scaled sub(progress, 0.0, 0.5);
        // This builds a second decompressor with the blocks in it. The one inside file_ keeps only
        // sizes and parameters, so the compressed data is freed when this method returns.
        decompressor = file_.load(sub);
    }
    // The planes are made once the blocks are read and known to be long enough for them.
    std::unique_ptr<image::_internal_image_meta> meta = make_meta();
    // Has to come before the next line, which allocates the planes and moves the meta away.
    decompressor->check_blocks(meta->get_width(), meta->get_height());
    auto image = std::make_unique<image::_internal_image>(std::move(meta));
    {
        _task_controller_scaled sub(progress, 0.5, 1.0);
        decompressor->decode(*image, sub);
    }
    return image;
}

} // namespace qel::io::qoz_input

namespace qel::io::qoz_output {

namespace {
constexpr char k_name[] = "qoz";
} // namespace

_config_node _qoz_output_factory::describe() const
{
    _config_node node(k_name, detail::translate("QOZ output driver"), {});
    node.add_float_parameter(k_qoz_precision,
        detail::translate(
            "Colorimetric precision of color vector quantization, MacAdam scale, 0.01 <= precision <= 10.0"),
        k_qoz_precision_default);
    return node;
}

std::unique_ptr<_output_file_itf> _qoz_output_factory::create(const image::_generic_image_meta&, bool) const
{
    return std::make_unique<_qoz_output_file>();
}

std::string _qoz_output_file::format_name() const
{
    return k_name;
}

void _qoz_output_file::apply_options(const _config_params& options)
{
    // The new value is assigned only if read_qoz_precision returns, so a throw leaves the old
    // precision in place.
    precision_ = read_qoz_precision(options);
}

void _qoz_output_file::write(const image::_generic_image& generic, std::ostream& out, _task_controller& progress)
{
    const _codec_scratch_scope scratch;
    const auto& image = dynamic_cast<const image::_internal_image&>(generic);
    std::unique_ptr<image::_bitmap_image_uint8> preview = make_thumbnail(image);

    iQoz::_sqoz_compressor compressor;
    {
        _task_controller_scaled sub(progress, 0.0, 0.5);
        compressor.compress(&image, precision_, sub);
    }

    basic_types::_writer writer(out, true);

    const image::_generic_image_meta& source = image.get_meta();
    // The tags are changed below for storage, so they go into a separate meta and the caller's
    // image stays as it is.
    image::_internal_image_meta meta(source.get_width(), source.get_height(), image::k_unset_noise_floor);
    source.copy_extra_to(meta);
    if (image::is_tone_applied(source))
        image::set_tone_applied(meta);
    meta.set(k_thumbnail_tag, image::make_object_tag(*preview));
    const float bnoise = image.get_bnoise();
    // The level is stored only in its scaled form, and the original tag is erased next; make_meta
    // rebuilds it on reading.
    meta.set("NVT::B0", image::make_float_tag(std::exp(bnoise) * iQoz::k_linear_threshold_factor));
    meta.erase(image::_internal_image_meta::bnoise_tag_name());

    // This builds the directories in memory and takes from the writer only its byte order, which
    // the EXIF data needs; they go out in the write call below.
    _oqozfile file(compressor, *preview, meta, writer.big_endian());
    _task_controller_scaled sub(progress, 0.5, 1.0);
    file.write(writer, sub);
}

} // namespace qel::io::qoz_output

namespace qel::io {

void register_qoz_drivers()
{
    register_input_factory(std::make_unique<qoz_input::_input_qoz_factory>());
    register_output_factory(std::make_unique<qoz_output::_qoz_output_factory>());
}

} // namespace qel::io
