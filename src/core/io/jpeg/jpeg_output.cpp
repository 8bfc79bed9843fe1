/*
 * Converts a working image to an 8-bit bitmap and encodes that bitmap as a JPEG stream through
 * libjpeg. The output object collects its options first; a write then makes the thumbnail, picks
 * the colour space, converts the pixels and hands the bitmap to encode. That function sets up the
 * compression from the source file's coding parameters or from quality and progression, then emits
 * the markers, the rows and the end of the stream in the order libjpeg demands. Library calls that
 * can fail run inside a guard that turns libjpeg errors into exceptions, while the destination
 * callbacks record stream failures in a flag the guard reads. Thumbnails go through the same
 * encoder, without markers, so the recursion ends after one level.
 */
#include "io/jpeg/jpeg_output.h"

#include "color/colorspace.h"
#include "image/bitmap_image.h"
#include "image/internal_image.h"
#include "io/byteorder.h"
#include "io/exif/exif_reader.h"
#include "io/exif/exif_writer.h"
#include "io/file_streams.h"
#include "io/image_conversion.h"
#include "io/io_detail.h"
#include "io/jpeg/jpeg_detail.h"
#include "io/jpeg/jpeg_input.h"
#include "io/thumbnail.h"
#include "io/tiff_container/tiff_base_tags.h"
#include "io/tiff_container/tiff_container.h"
#include "io/tiff_container/tiff_meta.h"
#include "io/tiff_container/tiff_tag_ids.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"

#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

namespace qel::io::jpeg_output {

using namespace tiff::tag_ids;

namespace {

constexpr char k_name[] = "jpeg";
constexpr char k_quality[] = "quality";
constexpr char k_progressive[] = "progressive";
constexpr char k_optimize[] = "optimize";
constexpr char k_profile[] = "profile";
// Block of the source meta from which the output colour space is rebuilt when the original coding
// is asked for.
constexpr char k_external_colorspace[] = "External Colorspace";

constexpr std::size_t k_output_buffer = 4096;
/// Profile bytes per APP2 marker: 65535 less the length field and the 16-byte chunk header.
constexpr std::size_t k_icc_chunk = 65519;
// The chunk number and the chunk count are stored in one byte each, which caps a profile at 255 ×
// 65519 = 16,707,345 bytes.
constexpr std::size_t k_icc_max_chunks = 255;
/// Data bytes one marker can carry (its 16-bit length counts itself).
constexpr std::size_t k_marker_data_max = 65533;

/// The encoder's own settings; with `original` the source's coding parameters may
/// replace quality and progression.
struct _settings {
    // The defaults matter beyond the options: a thumbnail is encoded with a default-constructed
    // object, so changing them changes every embedded thumbnail.
    int quality = 75;
    bool progressive = false;
    bool optimize = false;
    bool original = false;
};

// A libjpeg destination manager writing a std::ostream in blocks of 4096 bytes. A failed
// stream ends the encoding with a libjpeg error and is reported as a write error.
struct _stream_destination {
    jpeg_destination_mgr pub {}; // first member: libjpeg's pointer to it is a pointer to this
    std::ostream* out = nullptr;
    // Set before the libjpeg error is raised, so that _compressor::run can tell a failed stream
    // from an error of the library itself.
    bool failed = false;
    JOCTET buffer[k_output_buffer] = {};
};

// The cast holds as long as pub stays the first member and cinfo->dest points into a
// _stream_destination, which the _compressor constructor arranges.
_stream_destination& destination_of(j_compress_ptr cinfo)
{
    return *reinterpret_cast<_stream_destination*>(cinfo->dest);
}

// Kept apart from the callbacks so that no C++ object is alive when they raise an error.
bool write_all(std::ostream& out, const JOCTET* data, std::size_t n) noexcept
{
    // The stream may be set to throw. An exception must not unwind through libjpeg's C frames, so
    // it becomes a plain false here.
    try {
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
        return !out.fail();
    } catch (...) {
        return false;
    }
}

// libjpeg calls this from jpeg_start_compress, before the first byte is produced; the buffer
// pointers have no usable value until then.
void init_destination(j_compress_ptr cinfo)
{
    _stream_destination& destination = destination_of(cinfo);
    destination.pub.next_output_byte = destination.buffer;
    destination.pub.free_in_buffer = k_output_buffer;
}

// Called when the buffer is full. It writes all 4096 bytes and does not consult free_in_buffer,
// because libjpeg does not keep the public pointer and count up to date at this call.
boolean empty_output_buffer(j_compress_ptr cinfo)
{
    _stream_destination& destination = destination_of(cinfo);
    if (!write_all(*destination.out, destination.buffer, k_output_buffer)) {
        destination.failed = true;
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
    destination.pub.next_output_byte = destination.buffer;
    destination.pub.free_in_buffer = k_output_buffer;
    // TRUE tells libjpeg the buffer was emptied. FALSE would ask it to suspend, which the row loop
    // in encode does not handle.
    return TRUE;
}

// Called by jpeg_finish_compress to write what is left in the buffer: with 4000 bytes free, n is
// 96. Destroying the object without finishing does not come here, so an abandoned encoding leaves
// its last partial block unwritten.
void term_destination(j_compress_ptr cinfo)
{
    _stream_destination& destination = destination_of(cinfo);
    const std::size_t n = k_output_buffer - destination.pub.free_in_buffer;
    if (n != 0 && !write_all(*destination.out, destination.buffer, n)) {
        destination.failed = true;
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
}

// The libjpeg side of one write: the compression object with its error hooks and its
// destination over the stream.
class _compressor {
public:
    // The order matters. The error hooks come first because creation can already raise an error,
    // and the destination comes last because jpeg_create_compress clears the structure apart from
    // its error and client data pointers.
    explicit _compressor(std::ostream& out)
    {
        jpeg_detail::install_error_hooks(reinterpret_cast<j_common_ptr>(&cinfo), errors_);
        // The lambda is named because run takes its body by non-const reference, to which a
        // temporary cannot bind.
        auto create = [this] { jpeg_create_compress(&cinfo); };
        run(create, __LINE__);
        destination_.out = &out;
        destination_.pub.init_destination = init_destination;
        destination_.pub.empty_output_buffer = empty_output_buffer;
        destination_.pub.term_destination = term_destination;
        cinfo.dest = &destination_.pub;
    }
    ~_compressor() { jpeg_destroy_compress(&cinfo); } // safe on an object whose creation failed
    _compressor(const _compressor&) = delete;
    _compressor& operator=(const _compressor&) = delete;

    /// Runs a lambda that only calls libjpeg; a library error or warning becomes
    /// "JPEG encoding: {0}", a failed stream "I/O error, can't write data".
    template <class Body> void run(Body& body, int line)
    {
        if (jpeg_detail::guarded(errors_, body))
            return;
        // A failed stream also arrives as a libjpeg error, so the flag is tested first; otherwise
        // a write failure would be reported as an encoding error.
        if (destination_.failed)
            detail::throw_write_error(QEL_FILE, line);
        throw_runtime_error(QEL_FILE, line,
            _mformat<char>(detail::translate("JPEG encoding: {0}"))
                % intl::safe_gettext(intl::k_domain_io, errors_.message));
    }

    jpeg_compress_struct cinfo {}; // zeroed: destroying it before creation is harmless

private:
    jpeg_detail::_error_state errors_;
    _stream_destination destination_;
};

// libjpeg's input colour space for a bitmap colour space.
J_COLOR_SPACE input_colorspace(const color::_colorspace& space)
{
    // A type without a case becomes JCS_UNKNOWN. Such input can never reuse source coding, since
    // convertible refuses it, and it is encoded with its channels stored as they are.
    switch (space.get_type()) {
    case color::cs_type_RGB:
        return JCS_RGB;
    case color::cs_type_YCbr:
        return JCS_YCbCr;
    case color::cs_type_GRAY:
        return JCS_GRAYSCALE;
    case color::cs_type_CMYK:
        return JCS_CMYK;
    default:
        return JCS_UNKNOWN;
    }
}

// Whether libjpeg can encode input of colour space `in` as a file of colour space `file`.
bool convertible(J_COLOR_SPACE in, J_COLOR_SPACE file)
{
    // Asked before source coding is accepted, so that an impossible pair falls back to the
    // standard setup instead of failing in libjpeg. For example, a grayscale source whose bitmap
    // is now CMYK is refused, while a YCCK source with a CMYK bitmap is kept.
    switch (file) {
    case JCS_GRAYSCALE:
        return in == JCS_GRAYSCALE || in == JCS_RGB || in == JCS_YCbCr;
    case JCS_RGB:
        return in == JCS_RGB;
    case JCS_YCbCr:
        return in == JCS_RGB || in == JCS_YCbCr;
    case JCS_CMYK:
        return in == JCS_CMYK;
    case JCS_YCCK:
        return in == JCS_CMYK || in == JCS_YCCK;
    default:
        return false;
    }
}

// The coding parameters of the source JPEG (block "JPEG"), checked against libjpeg's
// limits.
struct _source_coding {
    J_COLOR_SPACE space = JCS_UNKNOWN;
    bool progressive = false;
    int components = 0;
    // Entries are indexed by component, and those from components onwards are unused. The tables
    // array holds, for each component, an index into quant, where the first table_count rows are
    // filled.
    std::array<int, MAX_COMPONENTS> ids {}, h {}, v {}, tables {};
    int table_count = 0;
    std::array<std::array<unsigned int, DCTSIZE2>, NUM_QUANT_TBLS> quant {};
};

// All or nothing: a missing block, a failed check or a read that throws gives no value, and encode
// then uses the plain quality settings. The meta may have been altered since the file was read, so
// each number is checked before it reaches libjpeg's fixed-size arrays.
std::optional<_source_coding> source_coding(const image::_generic_image_meta& meta, J_COLOR_SPACE in) noexcept
{
    try {
        const auto found = meta.external_blocks().find(jpeg_input::k_jpeg_block);
        if (found == meta.external_blocks().end())
            return std::nullopt;
        const image::_meta_collection& block = found->second;
        _source_coding coding;
        // The first number of the version must be 0. An empty list makes at() throw, which ends in
        // the catch below.
        if (image::read_int_vector_tag(block.get("Info version")).at(0) != 0)
            return std::nullopt;
        coding.components = image::read_int_tag(block.get("Components"));
        const std::vector<std::int32_t> ids = image::read_int_vector_tag(block.get("Component ID"));
        const std::vector<std::int32_t> h = image::read_int_vector_tag(block.get("H Sampling"));
        const std::vector<std::int32_t> v = image::read_int_vector_tag(block.get("V Sampling"));
        const std::vector<std::int32_t> tables = image::read_int_vector_tag(block.get("Qtable index"));
        const std::vector<std::int32_t> quant = image::read_int_vector_tag(block.get("QTables"));
        // The list starts with the number of tables and the values per table. The size test comes
        // first so that quant[0] and quant[1] can be read.
        if (quant.size() < 2 || quant[1] != DCTSIZE2)
            return std::nullopt;

        const std::string space = image::read_string_tag(block.get("JPEG Colorspace"));
        static const std::pair<const char*, J_COLOR_SPACE> spaces[] = {
            { "grayscale", JCS_GRAYSCALE },
            { "RGB", JCS_RGB },
            { "YCbCr", JCS_YCbCr },
            { "CMYK", JCS_CMYK },
            { "YCCK", JCS_YCCK },
        };
        // A name outside the list, such as "unknown", leaves the space unset and rejects the
        // block.
        coding.space = JCS_UNKNOWN;
        for (const auto& [name, code] : spaces)
            if (space == name)
                coding.space = code;
        if (coding.space == JCS_UNKNOWN || !convertible(in, coding.space))
            return std::nullopt;
        const std::string mode = image::read_string_tag(block.get("Mode"));
        if (mode != "sequential" && mode != "progressive")
            return std::nullopt;
        coding.progressive = mode == "progressive";

        coding.table_count = quant[0];
        // The count is bounded before it enters the size computation. The list must match exactly:
        // two tables need 2 + 64 × 2 = 130 numbers.
        if (coding.table_count < 1 || coding.table_count > NUM_QUANT_TBLS
            || quant.size() != 2 + static_cast<std::size_t>(DCTSIZE2) * coding.table_count)
            return std::nullopt;
        for (int j = 0; j < coding.table_count; ++j)
            for (int k = 0; k < DCTSIZE2; ++k) {
                // Skips the two leading numbers, then whole tables: the first value of table 1 is
                // at index 2 + 64 = 66.
                const std::int32_t value = quant[2 + DCTSIZE2 * j + k];
                // jpeg_add_quant_table would clamp to this same range, so whatever is accepted
                // here is used unchanged.
                if (value < 1 || value > 32767)
                    return std::nullopt;
                coding.quant[j][k] = static_cast<unsigned int>(value);
            }

        const auto n = static_cast<std::size_t>(coding.components);
        // The component count is tested before the sizes, since a negative count turns into a huge
        // n. Lists longer than n are accepted and their surplus is ignored.
        if (coding.components < 1 || coding.components > MAX_COMPONENTS || ids.size() < n || h.size() < n
            || v.size() < n || tables.size() < n)
            return std::nullopt;
        for (std::size_t i = 0; i < n; ++i) {
            // A component id is one byte in the file, and a table index must name one of the
            // tables just read, or the encoder would use a table that the source did not supply.
            if (ids[i] < 0 || ids[i] > 255 || h[i] < 1 || h[i] > MAX_SAMP_FACTOR || v[i] < 1 || v[i] > MAX_SAMP_FACTOR
                || tables[i] < 0 || tables[i] >= coding.table_count)
                return std::nullopt;
            coding.ids[i] = ids[i];
            coding.h[i] = h[i];
            coding.v[i] = v[i];
            coding.tables[i] = tables[i];
        }
        return coding;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The components libjpeg gives a file of colour space `space`.
int components_of(J_COLOR_SPACE space)
{
    // The default covers RGB and YCbCr; source_coding has already refused an unknown space.
    switch (space) {
    case JCS_GRAYSCALE:
        return 1;
    case JCS_CMYK:
    case JCS_YCCK:
        return 4;
    default:
        return 3;
    }
}

// The meta's float "DPI", when there is one.
std::optional<float> meta_dpi(const image::_generic_image_meta& meta) noexcept
{
    // A "DPI" of another type counts as absent, and a failing read does too, so resolution never
    // stops a write.
    try {
        const auto found = meta.find("DPI");
        if (found == meta.end() || found->second.type() != image::k_meta_type_float)
            return std::nullopt;
        return image::read_float_tag(found->second);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A density field holds 1 to 65535.
UINT16 density(float dpi)
{
    // Written as a negated comparison so that NaN takes this branch too. Fractions are cut: 300.7
    // gives 300 and 0.5 gives 1.
    if (!(dpi >= 1.f))
        return 1;
    if (dpi >= 65535.f)
        return 65535;
    return static_cast<UINT16>(dpi);
}

// Resolution for the thumbnail's rational tags, 72 when it is absent, below 1 or NaN. The upper
// bound 2147483520 is the largest float below 2^31, so the result still fits the signed 32-bit
// numerator it is cast to in exif_marker.
std::uint32_t whole_dpi(const image::_generic_image_meta& meta)
{
    const std::optional<float> dpi = meta_dpi(meta);
    if (!dpi || !(*dpi >= 1.f))
        return 72;
    return *dpi >= 2147483520.f ? 2147483647u : static_cast<std::uint32_t>(*dpi);
}

// Declared ahead because the calls form a loop: encode builds the EXIF marker, which encodes the
// thumbnail with encode again. The inner call passes no markers and no thumbnail, which ends the
// loop.
void encode(const image::_bitmap_image_uint8& bitmap, const _settings& settings, bool with_markers, std::ostream& out,
    _task_controller& progress, const image::_bitmap_image_uint8* thumbnail);

// The thumbnail as a baseline JPEG of quality 75 without markers of its own.
std::string encode_thumbnail(const image::_bitmap_image_uint8& thumbnail)
{
    std::ostringstream out;
    // Default settings leave original off, so coding parameters in the thumbnail's meta are not
    // looked at. The dummy controller keeps these rows out of the caller's progress.
    encode(thumbnail, _settings {}, false, out, dummy_task_controller, nullptr);
    return out.str();
}

// The data of the EXIF APP1 marker: "Exif", two zero bytes and a little-endian TIFF
// structure with IFD0 (EXIF IFD, chroma positioning, base tags) and IFD1 (the
// JPEG thumbnail). Empty when the meta has no usable "EXIF" block, when anything fails
// or when the structure does not fit in one marker.
std::string exif_marker(const image::_generic_image_meta& meta, const image::_bitmap_image_uint8& thumbnail) noexcept
{
    try {
        tiff::_wtifffile file;
        tiff::_ifd& ifd0 = file.ifds().push_back(std::make_unique<tiff::_ifd>());
        exif::write(ifd0, meta, false);

        // IFD0 of JPEG data describes no pixel layout of its own (no PhotometricInterpretation),
        // but says where chroma samples sit: centred, as the encoder places them.
        ifd0.add_short(531, 1);
        write_tiff_base_tags(ifd0, meta);

        tiff::_ifd& ifd1 = file.ifds().push_back(std::make_unique<tiff::_ifd>());
        // 6 is TIFF's compression code for JPEG data, and unit 2 below means that the resolution
        // counts per inch.
        ifd1.add_short(k_tag_compression, 6);
        const std::uint32_t dpi = whole_dpi(thumbnail.get_meta());
        ifd1.add_rational(k_tag_x_resolution, tiff::_rational(static_cast<std::int32_t>(dpi), 1));
        ifd1.add_rational(k_tag_y_resolution, tiff::_rational(static_cast<std::int32_t>(dpi), 1));
        ifd1.add_short(k_tag_resolution_unit, 2);
        std::unique_ptr<tiff::_tag_striped_data> strips
            = tiff::make_strip_tags(ifd1, k_tag_jpeg_offset, k_tag_jpeg_length);
        // The whole thumbnail stream is a single strip. It has to be filled in before the tag
        // object is moved into the directory.
        strips->get_string().push_back(encode_thumbnail(thumbnail));
        ifd1.add_tag(std::move(strips));

        // The structure gets a stream of its own because TIFF offsets count from its first byte,
        // not from the "Exif" prefix that is put in front afterwards.
        std::stringstream structure;
        basic_types::_writer_le writer(structure);
        file.write(writer);
        // The explicit length keeps the two zero bytes; without it the string would stop after
        // four characters.
        std::string data("Exif\0\0", 6);
        data += structure.str();
        // With the 6-byte prefix, up to 65527 bytes are left for the structure. A larger one drops
        // the whole marker, EXIF data and thumbnail alike, rather than failing the write.
        if (data.size() > k_marker_data_max)
            return {};
        return data;
    } catch (const std::exception&) {
        return {};
    }
}

// May be called only between jpeg_start_compress and the first row, with at most 65533 bytes of
// data. The lambda captures plain pointers and a length, so no C++ object is created inside the
// guarded call.
void write_marker(_compressor& compressor, int code, const std::string& data)
{
    const auto* bytes = reinterpret_cast<const JOCTET*>(data.data());
    const auto length = static_cast<unsigned int>(data.size());
    auto body = [&compressor, code, bytes, length] { jpeg_write_marker(&compressor.cinfo, code, bytes, length); };
    compressor.run(body, __LINE__);
}

// The profile in APP2 chunks of at most 65519 bytes, numbered from 1; left out when it
// would need more than 255.
void write_profile(_compressor& compressor, const std::string& profile)
{
    // Division rounded up: 65519 bytes need one chunk and 65520 need two. An empty profile gives 0
    // and writes nothing.
    const std::size_t count = (profile.size() + k_icc_chunk - 1) / k_icc_chunk;
    if (count == 0 || count > k_icc_max_chunks)
        return;
    for (std::size_t i = 0; i < count; ++i) {
        // The identifier with its zero byte takes 12 bytes, and number and count take 2, so a full
        // chunk is 14 + 65519 = 65533 bytes, exactly what a marker can hold.
        std::string data("ICC_PROFILE\0", 12);
        data += static_cast<char>(i + 1);
        data += static_cast<char>(count);
        // append stops at the end of the profile, so the last chunk may be shorter: 100,000 bytes
        // split into 65519 and 34481.
        data.append(profile, i * k_icc_chunk, k_icc_chunk);
        write_marker(compressor, JPEG_APP0 + 2, data);
    }
}

// Encodes the bitmap in one pass. The steps depend on each other: defaults, colour setup, density,
// start, markers, rows, finish. An exception on the way releases the libjpeg object through the
// _compressor, but bytes already sent to the stream stay there.
void encode(const image::_bitmap_image_uint8& bitmap, const _settings& settings, bool with_markers, std::ostream& out,
    _task_controller& progress, const image::_bitmap_image_uint8* thumbnail)
{
    const image::_bitmap_image_meta& meta = bitmap.get_bitmap_meta();
    const int width = bitmap.get_width();
    const int height = bitmap.get_height();
    const int channels = bitmap.channels();
    const J_COLOR_SPACE in = input_colorspace(meta.get_colorspace());
    std::optional<_source_coding> coding;
    if (settings.original)
        coding = source_coding(meta, in);
    if (coding) {
        // libjpeg must give the source's colour space the source's number of components.
        if (coding->components != components_of(coding->space))
            coding.reset();
    }

    _compressor compressor(out);
    jpeg_compress_struct& cinfo = compressor.cinfo;
    // jpeg_set_defaults needs an input colour space, so it gets a 1 × 1 RGB placeholder that both
    // setups below replace. It must run before them because it resets tables, sampling and scan
    // settings. Density unit 1 means dots per inch.
    auto defaults = [&cinfo] {
        cinfo.image_width = 1;
        cinfo.image_height = 1;
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        jpeg_set_defaults(&cinfo);
        cinfo.density_unit = 1;
        cinfo.X_density = 72;
        cinfo.Y_density = 72;
    };
    compressor.run(defaults, __LINE__);

    if (coding) {
        const _source_coding& c = *coding;
        auto source_setup = [&cinfo, &c, width, height, channels, in] {
            cinfo.image_width = static_cast<JDIMENSION>(width);
            cinfo.image_height = static_cast<JDIMENSION>(height);
            cinfo.in_color_space = in;
            // Both colour calls fill in default component ids, sampling factors and table numbers,
            // so the source's own values are written after them.
            jpeg_default_colorspace(&cinfo);
            jpeg_set_colorspace(&cinfo, c.space);
            cinfo.input_components = channels;
            cinfo.num_components = c.components;
            for (int i = 0; i < c.components; ++i) {
                cinfo.comp_info[i].component_id = c.ids[i];
                cinfo.comp_info[i].h_samp_factor = c.h[i];
                cinfo.comp_info[i].v_samp_factor = c.v[i];
                cinfo.comp_info[i].quant_tbl_no = c.tables[i];
            }
            for (int j = 0; j < c.table_count; ++j)
                jpeg_add_quant_table(&cinfo, j, c.quant[j].data(), 100, FALSE);
            if (c.progressive)
                jpeg_simple_progression(&cinfo);
        };
        compressor.run(source_setup, __LINE__);
    } else {
        auto standard_setup = [&cinfo, &settings, width, height, channels, in] {
            cinfo.image_width = static_cast<JDIMENSION>(width);
            cinfo.image_height = static_cast<JDIMENSION>(height);
            cinfo.in_color_space = in;
            // Set before jpeg_default_colorspace, which takes the number of components from it
            // when the input space is unknown.
            cinfo.input_components = channels;
            jpeg_default_colorspace(&cinfo);
            // FALSE permits table entries above 255 at very low quality: at quality 1 the scale is
            // 5000 percent, so a base value of 16 becomes 800.
            jpeg_set_quality(&cinfo, settings.quality, FALSE);
            if (settings.progressive)
                jpeg_simple_progression(&cinfo);
        };
        compressor.run(standard_setup, __LINE__);
    }
    // Applies to both setups; quality and progression from the settings are used by the standard
    // one alone.
    cinfo.optimize_coding = settings.optimize ? TRUE : FALSE;
    // Comes after the colour setup, which resets write_JFIF_header. With a known resolution the
    // header is written for any colour space; without one, the colour setup's choice and 72 dpi
    // stand.
    if (const std::optional<float> dpi = meta_dpi(meta)) {
        cinfo.write_JFIF_header = TRUE;
        cinfo.X_density = density(*dpi);
        cinfo.Y_density = cinfo.X_density;
    }

    // One step before the start, one per row and one before the finish, hence height + 2.
    _task_step_counter counter(progress, height + 2);
    counter.next();
    // TRUE asks for a complete stream with all its tables. Starting also emits the file header, so
    // the markers below follow it.
    auto start = [&cinfo] { jpeg_start_compress(&cinfo, TRUE); };
    compressor.run(start, __LINE__);

    if (with_markers) {
        if (thumbnail) {
            const std::string exif = exif_marker(meta, *thumbnail);
            if (!exif.empty())
                write_marker(compressor, JPEG_APP0 + 1, exif);
        }
        // Only a colour space that carries an ICC profile leads to APP2 chunks.
        if (const auto* icc = dynamic_cast<const color::_colorspace_ICC*>(&meta.get_colorspace()))
            write_profile(compressor, icc->get_profile());
    }

    // libjpeg only reads the rows it is given.
    auto* samples = const_cast<unsigned char*>(bitmap.data());
    // Widened before multiplying: 40,000 pixels × 4 channels × row 20,000 is 3.2 billion, more
    // than an int can hold.
    const std::size_t stride = static_cast<std::size_t>(width) * channels;
    for (int y = 0; y < height; ++y) {
        // Stepping here keeps an exception from the progress controller outside the guarded
        // libjpeg call.
        counter.next();
        JSAMPROW row = samples + static_cast<std::size_t>(y) * stride;
        auto write_row = [&cinfo, &row] { jpeg_write_scanlines(&cinfo, &row, 1); };
        compressor.run(write_row, __LINE__);
    }
    counter.next();
    // This call also writes the rest of the buffer through term_destination, so a full disk may
    // show up first here.
    auto finish = [&cinfo] { jpeg_finish_compress(&cinfo); };
    compressor.run(finish, __LINE__);

    // The stream has its own buffer, and a failure to empty it would go unnoticed without this
    // flush and test.
    out.flush();
    if (out.fail())
        detail::throw_write_error(QEL_FILE, __LINE__);
}

} // namespace

_config_node _output_jpeg_factory::describe() const
{
    _config_node node(k_name, detail::translate("IJG JPEG output driver, also handles 'jpg' extension"), { "jpg" });
    node.add_int_parameter(k_quality, detail::translate("Quality, 0..100"), 75);
    node.add_bool_parameter(k_progressive, detail::translate("write progressive JPEG"), false);
    node.add_bool_parameter(k_optimize, detail::translate("Do Huffman tables optimization (slow)"), false);
    node.add_string_parameter(k_profile, detail::translate("Name of file holding ICC profile"), L"");
    return node;
}

// The image meta is not needed at this point; everything is taken from the image when it is
// written.
std::unique_ptr<_output_file_itf> _output_jpeg_factory::create(const image::_generic_image_meta&, bool original) const
{
    return std::make_unique<_jpeg_output_file>(original);
}

_jpeg_output_file::_jpeg_output_file(bool original)
    : original_(original)
{
}

_jpeg_output_file::~_jpeg_output_file() = default;

std::string _jpeg_output_file::format_name() const
{
    return k_name;
}

// An option that is absent or of another type keeps the earlier value. Options are applied in
// order, so a profile that cannot be read throws after quality and the switches have already been
// changed.
void _jpeg_output_file::apply_options(const _config_params& options)
{
    if (options.is_int(k_quality)) {
        const int quality = options.get_int(k_quality);
        if (quality < 0 || quality > 100)
            QEL_THROW_BAD_ARGUMENT(detail::translate("JPEG output: quality is not in 0..100"));
        quality_ = quality;
    }
    if (options.is_bool(k_progressive))
        progressive_ = options.get_bool(k_progressive);
    if (options.is_bool(k_optimize))
        optimize_ = options.get_bool(k_optimize);
    const std::wstring path = options.get_wstring_or(k_profile, L"");
    if (!path.empty()) {
        try {
            // The profile's bytes are read now, not at write time, so an unreadable file is
            // reported before any encoding starts.
            profile_ = filed_string(path);
        } catch (const _nvterror& error) {
            throw _nvterror_runtime(
                detail::translate("Can't open ICC profile data file"), error.what(), QEL_FILE, __LINE__);
        }
    }
}

// Chooses the output colour space, converts into it and encodes. With the original coding
// requested, the source's external colour space is used and a profile given as an option is
// ignored; otherwise that profile applies, and sRGB when there is none.
void _jpeg_output_file::write(const image::_generic_image& image, std::ostream& out, _task_controller& progress)
{
    // Fails for anything but a working image, before a byte is written.
    const std::unique_ptr<image::_bitmap_image_uint8> thumbnail = make_thumbnail(image);
    const image::_generic_image_meta& source = image.get_meta();

    std::unique_ptr<color::_colorspace> space;
    if (original_) {
        try {
            space = color::_colorspace::create_from_meta(source.external(k_external_colorspace));
        } catch (const std::exception&) {
            // A colour space that cannot be rebuilt from the source falls back to sRGB instead of
            // failing the write. An error from the option's profile below is not caught and
            // reaches the caller.
            space = color::_colorspace_sRGB::create(true);
        }
    } else if (!profile_.empty()) {
        space = color::_colorspace_ICC::create(profile_);
    } else {
        space = color::_colorspace_sRGB::create(true);
    }
    auto meta = std::make_unique<image::_bitmap_image_meta>(source.get_width(), source.get_height(), std::move(space));
    // encode finds "DPI", the EXIF data and the "JPEG" block in the bitmap's own meta, so the
    // extras must be copied before the bitmap takes it over.
    source.copy_extra_to(*meta);
    QEL_ASSERT((meta->get_width() > 0) && (meta->get_height() > 0));
    image::_bitmap_image_uint8 bitmap(std::move(meta));
    {
        // Conversion fills the first half of the progress range and encoding the second, so half
        // the encoding steps stand at 0.75 overall.
        _task_controller_scaled conversion(progress, 0.0, 0.5);
        convert_image(image, bitmap, conversion, _config_params());
    }

    // With original set, quality and progression still matter: they are the fallback when the
    // source's coding parameters are unusable.
    _settings settings;
    settings.quality = quality_;
    settings.progressive = progressive_;
    settings.optimize = optimize_;
    settings.original = original_;
    _task_controller_scaled encoding(progress, 0.5, 1.0);
    encode(bitmap, settings, true, out, encoding, thumbnail.get());
}

} // namespace qel::io::jpeg_output
