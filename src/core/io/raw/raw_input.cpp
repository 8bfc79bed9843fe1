#include "io/raw/raw_input.h"
#include "runtime/charconv.h"

#include "color/colorspace.h"
#include "image/bitmap_image.h"
#include "image/internal_image.h"
#include "io/byteorder.h"
#include "io/exif/exif_reader.h"
#include "io/image_conversion.h"
#include "io/io_detail.h"
#include "io/jpeg/jpeg_input.h"
#include "io/raw/ciff.h"
#include "io/raw/raw_image.h"
#include "io/raw/raw_input_detail.h"
#include "io/raw/raw_stream.h"
#include "io/thumbnail.h"
#include "io/tiff_container/tiff_container.h"
#include "io/tiff_container/tiff_meta.h"
#include "runtime/allocator.h"
#include "runtime/channel.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <sstream>

namespace qel::io::raw_input {

namespace {

constexpr char k_name[] = "raw";
constexpr char k_shot[] = "shot";
constexpr char k_camwb[] = "camwb";
constexpr char k_libraw[] = "libraw";
constexpr char k_guess[] = "guess";
constexpr char k_highlight[] = "highlight";

constexpr std::uint32_t k_tag_nikon_iso_info = 37;

// Bytes a decoder may ask for past the end of an intact file (bit readers look ahead,
// some loaders read fixed blocks of up to 16 KiB).
constexpr std::uint64_t k_tolerated_overrun = 64 * 1024;
// Mosaic pixels one byte of data can give at most: the densest coding of any decoder
// (a lossless JPEG of one flat colour) takes more than a bit per 64 pixels.
constexpr std::uint64_t k_max_pixels_per_byte = 1024;

// errno's "out of memory", which LibRaw passes on from its allocations.
constexpr int k_enomem = 12;

// LibRaw reports damaged data on standard error and carries on; the driver counts the
// reports instead (data: an int) and fails the decode itself.
void count_data_error(void* data, const char*, const int)
{
    if (data)
        ++*static_cast<int*>(data);
}

// LibRaw's processor is several hundred kilobytes: one on the heap per call.
std::unique_ptr<LibRaw> new_processor(int* data_errors = nullptr)
{
    auto processor = std::make_unique<LibRaw>(0);
    processor->set_dataerror_handler(count_data_error, data_errors);
    return processor;
}

// The controller LibRaw's progress callback reports to, and what it threw.
struct _progress_state {
    _task_controller* controller = nullptr;
    std::exception_ptr error;
};

int progress_callback(void* data, enum LibRaw_progress stage, int iteration, int expected)
{
    auto* state = static_cast<_progress_state*>(data);
    try {
        state->controller->set_progress(detail::progress_fraction(static_cast<int>(stage), iteration, expected));
        return 0;
    } catch (...) {
        // Nothing may unwind through LibRaw: it stops on a non-zero answer and returns
        // its cancelled code, and the exception is raised again from there.
        state->error = std::current_exception();
        return 1;
    }
}

[[noreturn]] void throw_libraw_error(int line, int code, const std::exception_ptr& callback_error = nullptr)
{
    if (code == k_enomem || code == LIBRAW_UNSUFFICIENT_MEMORY)
        throw std::bad_alloc();
    if (code == LIBRAW_CANCELLED_BY_CALLBACK) {
        if (callback_error)
            std::rethrow_exception(callback_error);
        throw_cancelled();
    }
    // LibRaw says "Input/output error" when its data end before its directories say they do: that is
    // a file cut short, not a read the system failed (those are told by the stream that failed them).
    if (code == LIBRAW_IO_ERROR)
        throw_runtime_error(QEL_FILE, line, io::detail::translate("RAW file error: the file is truncated or damaged"));
    throw_runtime_error(QEL_FILE, line, libraw_strerror(code));
}

// A fixed-size text field of LibRaw (Latin-1, ended by a zero or by the field's end).
std::wstring latin1(const char* bytes, std::size_t capacity)
{
    return utils::latin1_to_wide(std::string_view(bytes, strnlen(bytes, capacity)));
}

bool is_rgb(const LibRaw& processor)
{
    const char* cdesc = processor.imgdata.idata.cdesc;
    return strnlen(cdesc, sizeof processor.imgdata.idata.cdesc) == 3 && std::memcmp(cdesc, "RGB", 3) == 0;
}

// The embedded preview as a thumbnail bitmap; throws when there is none that can be used.
std::unique_ptr<image::_bitmap_image_uint8> preview_of(const libraw_thumbnail_t& thumb)
{
    if (!thumb.thumb || thumb.tlength == 0)
        QEL_THROW_RUNTIME((_mformat<char>(io::detail::translate("RAW file error: Can''t decompress thumbnail"))).str());
    if (thumb.tformat == LIBRAW_THUMBNAIL_BITMAP)
        return detail::bitmap_preview(reinterpret_cast<const unsigned char*>(thumb.thumb), thumb.tlength, thumb.twidth,
            thumb.theight, thumb.tcolors);
    if (thumb.tformat == LIBRAW_THUMBNAIL_JPEG) {
        const auto bitmap = jpeg_input::decode_jpeg_data(std::string(thumb.thumb, thumb.tlength));
        return io::make_thumbnail_bitmap(*bitmap);
    }
    QEL_THROW_RUNTIME((_mformat<char>(io::detail::translate("RAW file error: Can''t decompress thumbnail"))).str());
}

std::unique_ptr<color::_colorspace> colorspace_of(const LibRaw& processor)
{
    if (!is_rgb(processor))
        return color::_colorspace_sRGB::create(false);
    // Camera RGB → linear sRGB (LibRaw's rgb_cam), then linear sRGB (D65) → XYZ.
    static constexpr float k_srgb_to_xyz[3][3] = {
        { 0.412453f, 0.357580f, 0.180423f },
        { 0.212671f, 0.715160f, 0.072169f },
        { 0.019334f, 0.119193f, 0.950227f },
    };
    const auto& rgb_cam = processor.imgdata.color.rgb_cam;
    color::_colorspace_RGB::matrix_type matrix {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            float sum = 0.f;
            for (int k = 0; k < 3; ++k)
                sum += k_srgb_to_xyz[i][k] * rgb_cam[k][j];
            matrix[i * 3 + j] = sum;
        }
    return color::_colorspace_RGB::create_from_matrix(matrix);
}

void rewind(std::istream& in)
{
    in.clear();
    in.seekg(0, std::ios::beg);
}

// The bytes of the Nikon maker note of a TIFF-based file, or an exception.
struct _maker_note {
    std::string bytes;
    std::uint64_t offset = 0;
};

_maker_note read_maker_note(std::istream& in)
{
    rewind(in);
    tiff::_tifffile file(in);
    file.reader().stream().clear();
    const std::unique_ptr<exif::_reader> exif_ifd = exif::_reader::open(file.ifds()[0], file.reader());
    const tiff::_tagbase& note = exif_ifd->maker_note();
    return { note.get_undefined(), note.data_offset() };
}

// The ISO byte of a Nikon maker note whose own TIFF structure starts 10 bytes into it,
// read from the file: as many bytes as the note declares, cut at the end of the file.
unsigned char nikon_iso_byte_from_file(std::istream& in, const _maker_note& note)
{
    const std::uint64_t start = note.offset + 10;
    in.clear();
    in.seekg(0, std::ios::beg);
    const std::uint64_t size = basic_types::bytes_left(in);
    if (start >= size)
        QEL_THROW_RUNTIME(io::detail::translate("I/O error, can't read data"));
    const std::uint64_t length = std::min<std::uint64_t>(note.bytes.size(), size - start);
    std::string bytes(static_cast<std::size_t>(length), '\0');
    in.seekg(static_cast<std::streamoff>(start), std::ios::beg);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.gcount() != static_cast<std::streamsize>(bytes.size()))
        QEL_THROW_RUNTIME(io::detail::translate("I/O error, can't read data"));
    return detail::nikon_iso_byte(bytes);
}

float dpi_of(const image::_meta_collection& tiff_block)
{
    const std::string unit = image::read_string_tag(tiff_block.get("ResolutionUnit"));
    const image::_meta_rational x = image::read_rational_tag(tiff_block.get("XResolution"));
    const float value = static_cast<float>(x.numerator) / static_cast<float>(x.denominator);
    if (unit == "Inch")
        return value;
    if (unit == "Centimeter")
        return value * 25.4f / 10.f;
    return 0.f;
}

// The histogram of the saturation guess, from the core allocator.
class _histogram {
public:
    _histogram()
        : counts_(static_cast<std::uint32_t*>(utils::get_allocator()->alloc(k_bytes)))
    {
        if (!counts_)
            throw std::bad_alloc();
        std::memset(counts_, 0, k_bytes);
    }
    ~_histogram() { utils::get_allocator()->free(counts_, k_bytes); }
    _histogram(const _histogram&) = delete;
    _histogram& operator=(const _histogram&) = delete;
    std::uint32_t& operator[](std::size_t level) { return counts_[level]; }

private:
    static constexpr int k_bytes = 65536 * sizeof(std::uint32_t);
    std::uint32_t* counts_;
};

} // namespace

namespace detail {

std::unique_ptr<image::_bitmap_image_uint8> bitmap_preview(
    const unsigned char* data, std::size_t length, int width, int height, int colors)
{
    // Grey previews (one colour) are spread to RGB; a preview shorter than its size says
    // is no preview.
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    if (width <= 0 || height <= 0 || (colors != 1 && colors != 3) || length < pixels * std::size_t(colors))
        QEL_THROW_RUNTIME((_mformat<char>(io::detail::translate("RAW file error: Can''t decompress thumbnail"))).str());
    auto bitmap = std::make_unique<image::_bitmap_image_uint8>(
        std::make_unique<image::_bitmap_image_meta>(width, height, color::_colorspace_sRGB::create(true)));
    unsigned char* target = bitmap->data();
    if (colors == 3) {
        std::memcpy(target, data, pixels * 3);
    } else {
        for (std::size_t i = 0; i < pixels; ++i, target += 3)
            target[0] = target[1] = target[2] = data[i];
    }
    return io::make_thumbnail_bitmap(*bitmap);
}

std::optional<unsigned> guess_saturation(const std::uint16_t* values, std::size_t count, unsigned maximum)
{
    _histogram histogram;
    for (std::size_t i = 0; i < count; ++i)
        ++histogram[values[i]];
    int top = 0;
    for (int level = 65534; level > 0; --level)
        if (histogram[level] != 0) {
            top = level;
            break;
        }
    if (static_cast<unsigned>(top) < maximum / 3)
        return std::nullopt;
    const int lo = std::max(0, static_cast<int>(top - std::sqrt(top / 10.0)));
    // A window without width says nothing about a saturation level.
    if (top == lo)
        return std::nullopt;
    std::uint64_t sum = 0;
    for (int level = lo; level <= top; ++level)
        sum += histogram[level];
    if (static_cast<double>(sum) / (top - lo) < 1.0)
        return std::nullopt;
    std::uint64_t running = 0;
    for (int j = top; j >= lo; --j) {
        running += histogram[j];
        if (running >= sum / 2) {
            if (top - j <= (top - lo) / 3)
                return static_cast<unsigned>(j);
            return std::nullopt;
        }
    }
    return std::nullopt;
}

float progress_fraction(int stage, int iteration, int expected)
{
    const float step = stage > 0 ? std::log2(static_cast<float>(stage)) : 0.f;
    const float part = expected > 0 ? static_cast<float>(iteration) / static_cast<float>(expected) : 0.f;
    return (step + part) / 31.f;
}

float nikon_iso_from_byte(unsigned char b)
{
    return 100.f * std::pow(2.f, (static_cast<float>(b) - 60.f) / 12.f);
}

std::optional<int> nikon_standard_iso(unsigned char b)
{
    static constexpr int k_speeds[] = { 6, 8, 10, 12, 16, 20, 25, 32, 40, 50, 64, 80, 100, 125, 160, 200, 250, 320, 400,
        500, 640, 800, 1000, 1250, 1600, 2000, 2500, 3200, 4000, 5000, 6400 };
    for (const int n : k_speeds)
        if (std::fabs(12.0 * std::log2(n / 100.0) + 60.0 - b) < 1.0)
            return n;
    return std::nullopt;
}

unsigned char nikon_iso_byte(const std::string& bytes)
{
    std::istringstream in(bytes);
    tiff::_tifffile file(in);
    if (file.ifds().empty())
        QEL_THROW_RUNTIME(io::detail::translate("TIFF I/O error: wrong TIFF IFD (tag count is 0)"));
    const std::string& info = file.ifds()[0].get_tag(k_tag_nikon_iso_info).get_undefined();
    if (info.empty())
        QEL_THROW_RUNTIME(io::detail::translate("I/O error, can't read data"));
    return static_cast<unsigned char>(info[0]);
}

color::_ef white_of_multipliers(const color::_colorspace& colorspace, const std::array<float, 3>& m)
{
    if (colorspace.datacount() != 3)
        throw_assertion(QEL_FILE, __LINE__, "Assertion 'colorspace.datacount() == 3'", "");
    for (const float v : m)
        if (!(v > 0.f) || !std::isfinite(v))
            return color::_ef(0.f, 0.f);
    image::_internal_image white(1, 1, 1.f);
    white.chnb().data()[0] = 1.f;
    image::_bitmap_image_float rgb(std::make_unique<image::_bitmap_image_meta>(1, 1, colorspace.clone()));
    _config_params none;
    convert_image(white, rgb, dummy_task_controller, none);
    for (int c = 0; c < 3; ++c)
        rgb.data()[c] /= m[c];
    image::_internal_image back(1, 1, 1.f);
    convert_image(rgb, back, dummy_task_controller, none);
    return color::_ef(back.chne().data()[0], back.chnf().data()[0]);
}

} // namespace detail

_config_node _input_raw_factory::describe() const
{
    _config_node node(k_name, io::detail::translate("Camera raw data input driver (LibRaw, http://www.libraw.org)"));
    node.add_int_parameter(k_shot, io::detail::translate("Select specific shot from raw file, started from 0"), 0);
    node.add_bool_parameter(k_camwb, io::detail::translate("Use camera white balance"), false);
    node.add_bool_parameter(k_libraw, io::detail::translate("Use standard libraw processing, NVT otherwise"), false);
    node.add_bool_parameter(k_guess, io::detail::translate("Guess sensor maximum value"), true);
    return node;
}

bool _input_raw_factory::probe(std::istream& in) const
{
    try {
        _istream_datastream stream(in);
        const std::unique_ptr<LibRaw> processor = new_processor();
        return processor->open_datastream(&stream) == LIBRAW_SUCCESS;
    } catch (...) {
        return false;
    }
}

std::unique_ptr<_input_file_itf> _input_raw_factory::create(std::istream& in) const
{
    return std::make_unique<_input_raw_file>(in);
}

_input_raw_file::_input_raw_file(std::istream& in)
    : in_(in)
{
    rewind(in_);
    stream_ = std::make_unique<_istream_datastream>(in_);
    const std::unique_ptr<LibRaw> processor = new_processor();
    const int code = processor->open_datastream(stream_.get());
    if (code != LIBRAW_SUCCESS)
        throw_libraw_error(__LINE__, code);
    shot_count_ = static_cast<int>(std::max(1u, std::min<unsigned>(processor->imgdata.idata.raw_count, 1u << 16)));
}

_input_raw_file::~_input_raw_file() = default;

std::string _input_raw_file::format_name() const
{
    return k_name;
}

void _input_raw_file::apply_options(const _config_params& options)
{
    const int shot = options.get_int_or(k_shot, 0);
    if (shot < 0 || shot >= shot_count_)
        QEL_THROW_BAD_ARGUMENT(io::detail::translate("RAW file error: Illegal shot number"),
            (_mformat<char>(io::detail::translate("Shot number should be non-negative and less than {0}"))
                % shot_count_)
                .str());
    shot_ = shot;
    camwb_ = options.get_bool_or(k_camwb, false);
    libraw_ = options.get_bool_or(k_libraw, false);
    guess_ = options.get_bool_or(k_guess, true);
    highlight_ = options.get_int_or(k_highlight, 0);
}

std::unique_ptr<image::_generic_image_meta> _input_raw_file::get_meta()
{
    stream_->rewind();
    std::unique_ptr<LibRaw> processor = new_processor();
    processor->imgdata.params.shot_select = static_cast<unsigned>(shot_);
    int code = processor->open_datastream(stream_.get());
    if (code == LIBRAW_SUCCESS)
        code = processor->adjust_sizes_info_only();
    if (code != LIBRAW_SUCCESS)
        throw_libraw_error(__LINE__, code);

    const auto& data = processor->imgdata;
    std::unique_ptr<color::_colorspace> colorspace = colorspace_of(*processor);
    color::_ef shot_white(0.f, 0.f);
    color::_ef camera_white(0.f, 0.f);
    if (is_rgb(*processor)) {
        const float* pre = data.color.pre_mul;
        const float* cam = data.color.cam_mul;
        camera_white = detail::white_of_multipliers(*colorspace, { pre[0], pre[1], pre[2] });
        if (std::fabs(cam[0]) > 1e-5f && std::fabs(cam[1]) > 1e-5f && std::fabs(cam[2]) > 1e-5f)
            shot_white
                = detail::white_of_multipliers(*colorspace, { cam[0] / pre[0], cam[1] / pre[1], cam[2] / pre[2] });
    }
    auto meta
        = std::make_unique<image::_bitmap_image_meta>(data.sizes.iwidth, data.sizes.iheight, std::move(colorspace));
    meta->set(image::_internal_image_meta::bnoise_tag_name(),
        image::make_float_tag(std::log(16.f / (static_cast<float>(data.color.maximum) + 1.f))));

    const float libraw_iso = data.other.iso_speed;
    image::_meta_collection& camera = meta->external_blocks()[k_libraw_block];
    camera.set("Make", image::make_string_tag(latin1(data.idata.make, sizeof data.idata.make)));
    camera.set("Model", image::make_string_tag(latin1(data.idata.model, sizeof data.idata.model)));
    camera.set("ISO Speed", image::make_float_tag(libraw_iso));
    camera.set("Shutter", image::make_float_tag(data.other.shutter));
    camera.set("Aperture", image::make_float_tag(data.other.aperture));
    camera.set("Focal Length", image::make_float_tag(data.other.focal_len));
    camera.set(
        "Timestamp", image::make_int_tag(static_cast<std::int32_t>(static_cast<std::uint32_t>(data.other.timestamp))));
    camera.set("Shot Order", image::make_int_tag(static_cast<std::int32_t>(data.other.shot_order)));
    camera.set("Description", image::make_string_tag(latin1(data.other.desc, sizeof data.other.desc)));
    camera.set("Artist", image::make_string_tag(latin1(data.other.artist, sizeof data.other.artist)));
    camera.set(raw::k_shot_white_tag, image::make_float_vector_tag({ shot_white.c0, shot_white.c1 }));
    camera.set(raw::k_camera_white_tag, image::make_float_vector_tag({ camera_white.c0, camera_white.c1 }));

    // The preview last: LibRaw clears everything it read when unpacking it fails.
    try {
        if (processor->unpack_thumb() == LIBRAW_SUCCESS)
            meta->set(k_thumbnail_tag, image::make_object_tag(*preview_of(processor->imgdata.thumbnail)));
    } catch (const std::exception&) {
        // A preview that cannot be used is no preview.
    }
    processor.reset();

    // The TIFF structure of TIFF-based files: IFD0's tags, the EXIF IFD and the Nikon
    // maker note. Each step stands on its own; what one cannot read is left out.
    try {
        rewind(in_);
        tiff::_tifffile file(in_);
        meta->external_blocks()[k_tiff_block] = _tiff_meta(file.ifds()[0]);
    } catch (const std::exception&) {
    }

    try {
        rewind(in_);
        tiff::_tifffile file(in_);
        file.reader().stream().clear();
        const image::_meta_collection exif_block = exif::_reader::read(file.ifds()[0], file.reader(), false);
        meta->external_blocks()[exif::k_exif_block] = exif_block;
        if (exif_block.count("ISOSpeedRatings") != 0 && std::fabs(libraw_iso) < 0.5f) {
            const std::vector<std::int32_t> iso = image::read_int_vector_tag(exif_block.get("ISOSpeedRatings"));
            if (iso.size() != 1)
                QEL_THROW_RUNTIME(io::detail::translate("TIFF I/O error: tag has multiple values"));
            camera.set("ISO Speed", image::make_float_tag(static_cast<float>(iso[0])));
        }
        try {
            const _maker_note note = read_maker_note(in_);
            if (note.bytes.size() >= 6 && std::memcmp(note.bytes.data(), "Nikon\0", 6) == 0)
                camera.set("ISO Speed",
                    image::make_float_tag(detail::nikon_iso_from_byte(nikon_iso_byte_from_file(in_, note))));
        } catch (const std::exception&) {
        }
    } catch (const std::exception&) {
    }

    try {
        const float dpi = dpi_of(meta->external(k_tiff_block));
        if (dpi > 0.f)
            meta->set("DPI", image::make_float_tag(dpi));
    } catch (const std::exception&) {
    }

    // Canon CIFF files (CRW): the shooting data. Every other file is refused here.
    try {
        rewind(in_);
        meta->external_blocks()[crw::k_crw_block] = crw::read_meta(in_);
    } catch (const std::exception&) {
    }

    try {
        const _maker_note note = read_maker_note(in_);
        if (note.bytes.size() > 10 && std::memcmp(note.bytes.data(), "Nikon\0\2", 7) == 0) {
            const std::optional<int> iso = detail::nikon_standard_iso(detail::nikon_iso_byte(note.bytes.substr(10)));
            if (iso && std::fabs(libraw_iso) < 0.5f)
                camera.set("ISO Speed", image::make_float_tag(static_cast<float>(*iso)));
        }
    } catch (const std::exception&) {
    }

    rewind(in_);
    return meta;
}

std::unique_ptr<image::_generic_image> _input_raw_file::open_image(_task_controller& progress)
{
    // A full decode reads most of the file, largely a byte at a time: from memory, not
    // through the stream.
    _memory_hold hold(*stream_);
    std::unique_ptr<image::_bitmap_image_meta> meta(static_cast<image::_bitmap_image_meta*>(get_meta().release()));
    const int width = meta->get_width();
    const int height = meta->get_height();

    stream_->rewind();
    int data_errors = 0;
    std::unique_ptr<LibRaw> processor = new_processor(&data_errors);
    _progress_state state;
    state.controller = &progress;
    processor->set_progress_handler(progress_callback, &state);
    auto& params = processor->imgdata.params;
    params.shot_select = static_cast<unsigned>(shot_);
    params.use_camera_wb = camwb_ ? 1 : 0;

    int code = processor->open_datastream(stream_.get());
    const bool rgb = code == LIBRAW_SUCCESS && is_rgb(*processor);
    params.output_bps = 16;
    params.gamm[0] = 1.0;
    params.gamm[1] = 1.0;
    params.no_auto_bright = 1;
    params.user_qual = 2;
    params.output_color = rgb ? 0 : 1;
    if (code == LIBRAW_SUCCESS) {
        stream_->reset_shortfall();
        code = processor->unpack();
        // LibRaw fills what it could not read with whatever it has; such an image is
        // not delivered as if it were the photograph. Reading a little way past the end
        // is the look-ahead of decoders whose data end with the file.
        if (code == LIBRAW_SUCCESS && (data_errors != 0 || stream_->shortfall() > k_tolerated_overrun))
            QEL_THROW_RUNTIME(io::detail::translate("RAW file error: image data are truncated or damaged"));
        // The decoders fill buffers LibRaw does not clear: one that read (almost) nothing
        // wrote nothing, and its buffer holds whatever the memory held before.
        const auto& sizes = processor->imgdata.sizes;
        const std::uint64_t pixels = std::uint64_t(sizes.raw_width) * sizes.raw_height;
        if (code == LIBRAW_SUCCESS && stream_->delivered() < std::max<std::uint64_t>(1, pixels / k_max_pixels_per_byte))
            QEL_THROW_RUNTIME(io::detail::translate("RAW file error: the file holds no image data"));
    }
    if (code == LIBRAW_SUCCESS)
        code = processor->raw2image();
    if (code == LIBRAW_SUCCESS) {
        // A decoder that found no data it could use leaves every sample at 0, which no
        // exposure produces (sensor noise alone lifts some samples).
        const auto& sizes = processor->imgdata.sizes;
        const std::uint16_t* samples = processor->imgdata.image ? &processor->imgdata.image[0][0] : nullptr;
        const std::size_t count = std::size_t(sizes.iheight) * sizes.iwidth * 4;
        if (!samples || std::all_of(samples, samples + count, [](std::uint16_t v) { return v == 0; }))
            QEL_THROW_RUNTIME(io::detail::translate("RAW file error: image data are truncated or damaged"));
    }

    const unsigned maximum_before = processor->imgdata.color.maximum;
    std::optional<unsigned> guessed;
    if (guess_ && code == LIBRAW_SUCCESS && processor->imgdata.image) {
        const auto& sizes = processor->imgdata.sizes;
        const std::size_t wanted = std::size_t(sizes.raw_height) * sizes.raw_width;
        const std::size_t held = std::size_t(sizes.iheight) * sizes.iwidth * 4;
        guessed = detail::guess_saturation(
            &processor->imgdata.image[0][0], std::min(wanted, held), processor->imgdata.color.maximum);
        if (guessed)
            processor->imgdata.color.maximum = *guessed;
    }

    if (!libraw_) {
        if (rgb)
            std::fill(std::begin(params.user_mul), std::end(params.user_mul), 1.f);
        params.highlight = highlight_;
        params.no_auto_bright = 1;
    }

    if (code == LIBRAW_SUCCESS)
        code = processor->dcraw_process();
    if (code != LIBRAW_SUCCESS)
        throw_libraw_error(__LINE__, code, state.error);

    if (guessed) {
        const float after = static_cast<float>(processor->imgdata.color.maximum);
        meta->external_blocks()[k_libraw_block].set("Data scaled",
            image::make_float_tag(after / (static_cast<float>(maximum_before) - static_cast<float>(*guessed) + after)));
    }

    // LibRaw's rendering goes straight into the bitmap: the same copy its memory image
    // makes, without a block of the same size in between (fresh pages, a second pass).
    int out_width = 0;
    int out_height = 0;
    int out_colors = 0;
    int out_bps = 0;
    processor->get_mem_image_format(&out_width, &out_height, &out_colors, &out_bps);
    if (out_width != width || out_height != height || out_colors != 3 || out_bps != 16)
        QEL_THROW_RUNTIME(io::detail::translate("RAW file error: unexpected size of the processed image"));

    std::unique_ptr<image::_bitmap_image_common<unsigned short>> image;
    if (libraw_)
        image = std::make_unique<image::_bitmap_image_common<unsigned short>>(std::move(meta));
    else
        image = std::make_unique<raw::_raw_image>(std::move(meta));
    // LibRaw's copy runs on one thread; the first touch of the bitmap's fresh pages, which
    // costs more than the copy itself, is spread over all of them beforehand.
    internal::zero_fill(image->data(), static_cast<std::size_t>(image->samples().byte_count()));
    code = processor->copy_mem_image(image->data(), width * 3 * static_cast<int>(sizeof(unsigned short)), 0);
    if (code != LIBRAW_SUCCESS)
        throw_libraw_error(__LINE__, code, state.error);
    processor.reset();
    stream_->release_memory();
    rewind(in_);
    return image;
}

} // namespace qel::io::raw_input
