/*
 * Reads a JPEG stream through libjpeg and delivers an 8-bit bitmap with its metadata, either whole
 * or row by row. Constructing the file object reads the header, checks the declared size and
 * gathers the saved markers into profile, EXIF and TIFF data, leaving the pixels undecoded.
 * Options must be applied before the first request for metadata or pixels, because that request
 * starts the decoder and fixes its output colour space. The pixels can then be taken once, by
 * open_image or by start_rows followed by read_rows. Errors inside libjpeg jump back to a guard
 * and are rethrown as C++ exceptions.
 */
#include "io/jpeg/jpeg_input.h"

#include "color/colorspace.h"
#include "image/internal_image.h"
#include "io/exif/exif_reader.h"
#include "io/image_conversion.h"
#include "io/input_limits.h"
#include "io/io_detail.h"
#include "io/jpeg/jpeg_detail.h"
#include "io/tiff_container/tiff_container.h"
#include "io/tiff_container/tiff_meta.h"
#include "io/tiff_container/tiff_tag_ids.h"
#include "runtime/buffer.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <sstream>
#include <utility>
#include <vector>

namespace qel::io {

using namespace tiff::tag_ids;

namespace jpeg_detail {

void install_error_hooks(j_common_ptr object, _error_state& state)
{
    // jpeg_std_error fills in the library's defaults, whose error_exit ends the process, so both
    // hooks have to be set after it.
    object->err = jpeg_std_error(&state.manager);
    state.manager.error_exit = jpeg_error_exit;
    state.manager.emit_message = jpeg_emit_message;
    state.message[0] = '\0';
    // The hooks receive just the libjpeg object and find their state through this pointer;
    // jpeg_create_decompress keeps it and err while zeroing the rest of the object.
    object->client_data = &state;
}

// setjmp returns 0 when it arms the buffer and 1 when jpeg_error_exit jumps back, which is
// reported as false. The buffer is valid only while this call is running, so a libjpeg call that
// can fail must not be made outside a guarded body.
bool run_guarded(_error_state& state, _guarded_body body, void* context) noexcept
{
    // Nothing in this frame has a destructor, and the bodies only call libjpeg.
    if (setjmp(state.jump) != 0)
        return false;
    body(context);
    return true;
}

} // namespace jpeg_detail

void jpeg_error_exit(j_common_ptr object)
{
    auto* state = static_cast<jpeg_detail::_error_state*>(object->client_data);
    (*object->err->format_message)(object, state->message);
    // The message has to be formatted before the jump: raise reads it after the guard has returned
    // false.
    std::longjmp(state->jump, 1);
}

void jpeg_emit_message(j_common_ptr object, int level)
{
    // libjpeg's default hook counts warnings and carries on; here a negative level does not return
    // to the library.
    if (level < 0)
        jpeg_error_exit(object);
}

namespace jpeg_input {

namespace {

constexpr char k_name[] = "jpeg";
// The option's key, declared in describe and looked up in apply_options.
constexpr char k_noprofile[] = "noprofile";
constexpr std::size_t k_input_buffer = 4096;
// A marker's length field has 16 bits, so this limit lets markers be saved whole.
constexpr unsigned k_marker_limit = 0xFFFF;

// A libjpeg source manager reading a std::istream in blocks of 4096 bytes.
struct _stream_source {
    jpeg_source_mgr pub {}; // first member: libjpeg's pointer to it is a pointer to this
    std::istream* in = nullptr;
    // Still true when the very first read finds nothing, which tells an empty file from a
    // truncated one.
    bool start_of_file = true;
    JOCTET buffer[k_input_buffer] = {};
};

_stream_source& source_of(j_decompress_ptr cinfo)
{
    return *reinterpret_cast<_stream_source*>(cinfo->src);
}

// Up to n bytes from the stream; 0 at its end or when it fails or throws. Kept apart
// from the callbacks so that no C++ object is alive when they raise a libjpeg error.
std::size_t read_some(std::istream& in, JOCTET* buffer, std::size_t n) noexcept
{
    try {
        in.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(n));
        // gcount also reports a short last block: with 100 bytes left, read sets failbit, yet 100
        // is returned and the next call gives 0.
        return static_cast<std::size_t>(in.gcount());
    } catch (...) {
        return 0;
    }
}

void init_source(j_decompress_ptr cinfo)
{
    source_of(cinfo).start_of_file = true;
}

// The end of the stream is an error wherever it comes: no fake end-of-image marker is
// made up, so a truncated file never decodes as if it were whole. A stream that holds no
// byte at all is "Empty input file", one that stops early "Premature end of input file".
boolean fill_input_buffer(j_decompress_ptr cinfo)
{
    _stream_source& source = source_of(cinfo);
    const std::size_t n = read_some(*source.in, source.buffer, k_input_buffer);
    // ERREXIT jumps back to the guard, so the lines below run only when n is above 0.
    if (n == 0)
        ERREXIT(cinfo, source.start_of_file ? JERR_INPUT_EMPTY : JERR_INPUT_EOF);
    source.pub.next_input_byte = source.buffer;
    source.pub.bytes_in_buffer = n;
    source.start_of_file = false;
    // TRUE means that data is there; FALSE would ask libjpeg to suspend, which this blocking
    // source does not do.
    return TRUE;
}

void skip_input_data(j_decompress_ptr cinfo, long n)
{
    if (n <= 0)
        return;
    jpeg_source_mgr& pub = *cinfo->src;
    // Skips may span several blocks. With 1000 bytes buffered and n = 10000, n falls to 9000, then
    // with full blocks to 4904 and 808, and the last block is entered at byte 808. Skipping past
    // the end of the stream raises the end-of-file error in fill_input_buffer.
    while (n > static_cast<long>(pub.bytes_in_buffer)) {
        n -= static_cast<long>(pub.bytes_in_buffer);
        fill_input_buffer(cinfo);
    }
    pub.next_input_byte += n;
    pub.bytes_in_buffer -= static_cast<std::size_t>(n);
}

// Nothing to release; bytes read ahead into the buffer are not handed back to the stream.
void term_source(j_decompress_ptr) { }

const wchar_t* colorspace_name(J_COLOR_SPACE space)
{
    switch (space) {
    case JCS_GRAYSCALE:
        return L"grayscale";
    case JCS_RGB:
        return L"RGB";
    case JCS_YCbCr:
        return L"YCbCr";
    case JCS_CMYK:
        return L"CMYK";
    case JCS_YCCK:
        return L"YCCK";
    default:
        return L"unknown";
    }
}

// The "JPEG" block of a header just read.
image::_meta_collection coding_block(const jpeg_decompress_struct& cinfo)
{
    image::_meta_collection block;
    block.set("Height", image::make_int_tag(static_cast<std::int32_t>(cinfo.image_height)));
    block.set("Width", image::make_int_tag(static_cast<std::int32_t>(cinfo.image_width)));
    block.set("Components", image::make_int_tag(cinfo.num_components));
    // This is the colour space of the stored data, not the output space that start_decoding
    // chooses later.
    block.set("JPEG Colorspace", image::make_string_tag(colorspace_name(cinfo.jpeg_color_space)));
    block.set("Mode", image::make_string_tag(cinfo.progressive_mode ? L"progressive" : L"sequential"));
    block.set("Coding", image::make_string_tag(cinfo.arith_code ? L"arithmetic" : L"Huffman"));

    const int components = cinfo.num_components;
    std::vector<std::int32_t> ids(components), h(components), v(components), tables(components);
    int highest = -1;
    for (int i = 0; i < components; ++i) {
        const jpeg_component_info& component = cinfo.comp_info[i];
        ids[i] = component.component_id;
        h[i] = component.h_samp_factor;
        v[i] = component.v_samp_factor;
        tables[i] = component.quant_tbl_no;
        highest = std::max(highest, component.quant_tbl_no);
    }
    block.set("Component ID", image::make_int_vector_tag(ids));
    block.set("H Sampling", image::make_int_vector_tag(h));
    block.set("V Sampling", image::make_int_vector_tag(v));
    block.set("Qtable index", image::make_int_vector_tag(tables));

    if (components <= 0)
        QEL_THROW_RUNTIME(detail::translate("Corrupted JPEG: not using quantization tables"));
    // Tables are listed by index without gaps, so each index up to the highest one used must
    // exist, even one that no component refers to.
    const int count = highest + 1;
    // The braces make a list of two elements, the table count and 64, not a vector of count
    // elements. Table j then starts at 2 + 64 × j: two tables give 130 integers.
    std::vector<std::int32_t> qtables { count, DCTSIZE2 };
    for (int j = 0; j < count; ++j) {
        // The index comes from the file and may exceed libjpeg's array, hence the bound. The
        // header read stops at the first scan, so a table defined after that point is still null
        // here.
        const JQUANT_TBL* table = j < NUM_QUANT_TBLS ? cinfo.quant_tbl_ptrs[j] : nullptr;
        if (!table)
            QEL_THROW_RUNTIME(_mformat<char>(detail::translate("Corrupted JPEG: missing quantization table N{0}")) % j);
        // libjpeg keeps the tables in natural (row-major) order.
        for (int k = 0; k < DCTSIZE2; ++k)
            qtables.push_back(table->quantval[k]);
    }
    block.set("QTables", image::make_int_vector_tag(qtables));
    block.set("Info version", image::make_int_vector_tag({ 0, 0 }));
    return block;
}

// The ICC profile from its APP2 chunks ("ICC_PROFILE\0", sequence number, chunk count,
// data). Chunks must come in sequence order; other counts and repeats are skipped, and a
// profile with a chunk missing is dropped whole.
std::string assemble_profile(const jpeg_saved_marker_ptr markers)
{
    // Exactly 12 bytes with the closing zero; the sequence number and the count follow at 12 and
    // 13, the data at 14.
    static const char signature[12] = { 'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', '\0' };
    std::string profile;
    int count = 0;
    int next = 1;
    for (jpeg_saved_marker_ptr marker = markers; marker; marker = marker->next) {
        if (marker->marker != JPEG_APP0 + 2 || marker->data_length < 14
            || std::memcmp(marker->data, signature, sizeof signature) != 0)
            continue;
        const int sequence = marker->data[12];
        const int chunks = marker->data[13];
        if (chunks == 0)
            continue;
        // The first chunk with a nonzero count fixes the count for the whole profile, even if its
        // own sequence number is then rejected.
        if (count == 0)
            count = chunks;
        else if (chunks != count)
            continue;
        // The first test matters once the profile is full: after 2 of 2 chunks next is 3, and a
        // stray chunk numbered 3 would otherwise be appended. Number 0 never equals next, which
        // starts at 1.
        if (sequence > count || sequence != next)
            continue;
        profile.append(reinterpret_cast<const char*>(marker->data) + 14, marker->data_length - 14);
        ++next;
    }
    // With chunks in the order 1, 3, 2 of 3, chunk 3 is skipped and next ends at 3 instead of 4,
    // so the result is empty and start_decoding falls back to sRGB.
    if (count == 0 || next != count + 1)
        return {};
    return profile;
}

// How to turn the stored pixels so that they show as intended: 1 to 8, from the text of
// the "Orientation" tag; 1 whenever it cannot be read.
int orientation_of(const image::_meta_collection* tiff) noexcept
{
    // Null when the file has no EXIF marker, when its TIFF block could not be read, or when the
    // caller asked for no EXIF.
    if (!tiff)
        return 1;
    try {
        const auto found = tiff->find("Orientation");
        if (found == tiff->end())
            return 1;
        const std::wstring text = image::read_wstring_tag(found->second);
        // The tag holds text, so its number is found by comparing with the text of each value;
        // text that matches none falls through to 1.
        for (std::uint32_t value = 1; value <= 8; ++value)
            if (text == orientation_text(value))
                return static_cast<int>(value);
    } catch (const std::exception&) {
    }
    return 1;
}

// Copies a width × height bitmap into `target` turned by the EXIF orientation: 5 to 8
// transpose first (target is height × width), then 3, 4, 7, 8 flip top to bottom and
// 2, 3, 6, 7 left to right.
void orient(const unsigned char* source, int width, int height, int channels, int orientation, unsigned char* target)
{
    // Walks the target and looks up the source pixel for each position, so every target pixel is
    // written once. The two buffers must not overlap and both hold width × height × channels
    // bytes.
    const bool transpose = orientation >= 5;
    const bool flip_vertical = orientation == 3 || orientation == 4 || orientation == 7 || orientation == 8;
    const bool flip_horizontal = orientation == 2 || orientation == 3 || orientation == 6 || orientation == 7;
    const int target_width = transpose ? height : width;
    const int target_height = transpose ? width : height;
    const std::size_t pixel = static_cast<std::size_t>(channels);
    for (int row = 0; row < target_height; ++row) {
        const int r = flip_vertical ? target_height - 1 - row : row;
        unsigned char* out = target + static_cast<std::size_t>(row) * target_width * pixel;
        for (int column = 0; column < target_width; ++column, out += pixel) {
            const int c = flip_horizontal ? target_width - 1 - column : column;
            // For a 3 × 2 bitmap with orientation 6 the target is 2 × 3. Its top left pixel has r
            // = 0 and c = 1, so it comes from x = 0, y = 1, the bottom left of the source: a
            // quarter turn clockwise.
            const int x = transpose ? r : c;
            const int y = transpose ? c : r;
            std::memcpy(out, source + (static_cast<std::size_t>(y) * width + x) * pixel, pixel);
        }
    }
}

// ln(2^4 / (2^8 × 12.92 / 3)): the noise floor of 8-bit data under the sRGB curve.
float srgb8_bnoise()
{
    // About -4.23; make_meta stores it with the picture as a fixed value.
    return std::log(16.f / (256.f * 12.92f / 3.f));
}

} // namespace

// The decoder's state. cinfo holds pointers to errors and source within this same object, so it
// must stay at one address and is neither copied nor moved.
struct _input_jpeg_file::_impl {
    explicit _impl(std::istream& stream)
        : in(stream)
    {
    }
    ~_impl() { jpeg_destroy_decompress(&cinfo); } // safe on an object whose creation failed

    _impl(const _impl&) = delete;
    _impl& operator=(const _impl&) = delete;

    /// Throws the message libjpeg left after a failed guarded call.
    [[noreturn]] void raise(int line) const { throw_runtime_error(QEL_FILE, line, std::string(errors.message)); }

    void read_header(bool read_exif);
    void read_exif_marker();
    void check_size_against_data();
    void start_decoding();
    std::unique_ptr<image::_bitmap_image_meta> make_meta() const;
    void decode_rows(unsigned char* target, _task_controller& progress);
    void decode_row(unsigned char* row);

    // Held by reference: the stream has to outlive this object, because rows are read from it on
    // demand.
    std::istream& in;
    jpeg_detail::_error_state errors;
    jpeg_decompress_struct cinfo {}; // zeroed: destroying it before creation is harmless
    _stream_source source;

    // Stays at -1 when the JFIF marker is absent or gives no absolute unit; make_meta then needs
    // another source.
    float dpi = -1.f;
    std::string profile;
    image::_meta_collection jpeg;
    std::unique_ptr<image::_meta_collection> exif;
    std::unique_ptr<image::_meta_collection> tiff;
    std::unique_ptr<image::_bitmap_image_uint8> preview;

    bool noprofile = false;
    bool started = false;
    // Settled by start_decoding; make_meta relies on it to describe the pixels as they are really
    // decoded.
    bool use_srgb = true;
    // Set by open_image and start_rows alike, because the decoder gives out its rows once.
    bool opened = false;
    bool rows_started = false;
};

void _input_jpeg_file::_impl::read_header(bool read_exif)
{
    // The hooks come before creation because creating the object can itself raise an error, for
    // instance when header and library versions differ.
    jpeg_detail::install_error_hooks(reinterpret_cast<j_common_ptr>(&cinfo), errors);
    auto create = [this] { jpeg_create_decompress(&cinfo); };
    if (!jpeg_detail::guarded(errors, create))
        raise(__LINE__);

    source.in = &in;
    source.pub.init_source = init_source;
    source.pub.fill_input_buffer = fill_input_buffer;
    source.pub.skip_input_data = skip_input_data;
    // libjpeg's stock routine emits a warning before it tries to recover, so under our hooks a
    // missing restart marker ends the load.
    source.pub.resync_to_restart = jpeg_resync_to_restart;
    source.pub.term_source = term_source;
    source.pub.next_input_byte = nullptr;
    // An empty buffer makes libjpeg call fill_input_buffer for the very first byte.
    source.pub.bytes_in_buffer = 0;
    // Must follow creation, which zeroes the object and would clear this pointer.
    cinfo.src = &source.pub;

    auto header = [this] {
        // Markers are kept only if asked for before the header is read; assemble_profile and
        // read_exif_marker later walk the saved list.
        jpeg_save_markers(&cinfo, JPEG_COM, k_marker_limit);
        for (int app = 0; app < 16; ++app)
            jpeg_save_markers(&cinfo, JPEG_APP0 + app, k_marker_limit);
        // TRUE makes a stream that holds tables but no image an error.
        jpeg_read_header(&cinfo, TRUE);
    };
    if (!jpeg_detail::guarded(errors, header))
        raise(__LINE__);

    // Comes before any pixel memory is requested, so a huge size in a tiny file is refused early.
    check_size_against_data();
    jpeg = coding_block(cinfo);
    profile = assemble_profile(cinfo.marker_list);
    if (read_exif)
        read_exif_marker();

    // Unit 1 is dots per inch and unit 2 dots per centimetre: 118 per centimetre becomes 299.72.
    // Unit 0 gives just the pixel aspect ratio and leaves dpi unset.
    if (cinfo.saw_JFIF_marker) {
        if (cinfo.density_unit == 1)
            dpi = static_cast<float>(cinfo.X_density);
        else if (cinfo.density_unit == 2)
            dpi = static_cast<float>(cinfo.X_density * 25.4 / 10);
    }
}

// Every block of a Huffman-coded scan takes at least one bit, and the first scan of a
// component codes every block of it: the component with the fewest blocks bounds the
// picture a file's remaining bytes can hold. Arithmetic coding has no such floor.
void _input_jpeg_file::_impl::check_size_against_data()
{
    // Stays 0 for arithmetic coding, which makes check_declared_size apply the pixel limit alone.
    std::int64_t pixels_per_byte = 0;
    if (!cinfo.arith_code) {
        for (int i = 0; i < cinfo.num_components; ++i) {
            const jpeg_component_info& component = cinfo.comp_info[i];
            // With 2 × 2 luma and 1 × 1 chroma sampling, a chroma block covers 4 × 64 pixels, so a
            // byte of 8 one-bit blocks holds at most 2048. A 640 × 480 picture then needs at least
            // 150 bytes; without subsampling the factor is 512.
            const std::int64_t share = std::max(1, component.h_samp_factor * component.v_samp_factor);
            const std::int64_t ratio
                = std::max<std::int64_t>(1, std::int64_t(cinfo.max_h_samp_factor) * cinfo.max_v_samp_factor / share);
            pixels_per_byte = std::max(pixels_per_byte, 8 * 64 * ratio);
        }
    }
    // The source has read ahead of the decoder, so bytes still in its buffer count as available
    // too. An unseekable stream stays at -1, which skips the length test.
    const std::int64_t left = stream_bytes_left(in);
    const std::int64_t available = left < 0 ? -1 : left + static_cast<std::int64_t>(source.pub.bytes_in_buffer);
    check_declared_size(detail::translate("Corrupted JPEG"), cinfo.image_width, cinfo.image_height, available,
        _densest_coding { pixels_per_byte, 0 });
}

void _input_jpeg_file::_impl::read_exif_marker()
{
    // APP1 is also used for XMP, so the search passes over markers without the "Exif" signature.
    // Five bytes are compared, the closing zero included.
    const jpeg_marker_struct* marker = cinfo.marker_list;
    while (marker
        && !(marker->marker == JPEG_APP0 + 1 && marker->data_length >= 6 && std::memcmp(marker->data, "Exif", 5) == 0))
        marker = marker->next;
    if (!marker)
        return;

    // A TIFF structure whose offsets count from its own header, after "Exif" and two bytes.
    const std::string data(reinterpret_cast<const char*>(marker->data) + 6, marker->data_length - 6);
    std::istringstream stream(data);
    std::unique_ptr<tiff::_tifffile> file;
    // Damaged EXIF does not fail the load: returning here leaves exif, tiff and preview null and
    // the picture is read without them.
    try {
        file = std::make_unique<tiff::_tifffile>(stream);
        if (file->ifds().empty())
            return;
    } catch (const std::exception&) {
        return;
    }
    const tiff::_ifd& ifd0 = file->ifds()[0];

    try {
        // Assigned before the preview is tried, so a preview that fails to decode does not cost
        // the EXIF block.
        exif = std::make_unique<image::_meta_collection>(exif::_reader::read(ifd0, file->reader(), true));
        if (file->ifds().size() >= 2) {
            const tiff::_ifd& ifd1 = file->ifds()[1];
            const std::uint32_t offset = ifd1.get_uint_or(k_tag_jpeg_offset, 0);
            const std::uint32_t length = ifd1.get_uint_or(k_tag_jpeg_length, 0);
            // The offset must lie inside the data because substr throws beyond its end; a length
            // that runs too far is simply cut there.
            if (offset != 0 && length != 0 && offset < data.size()) {
                std::unique_ptr<image::_bitmap_image_uint8> decoded = decode_jpeg_data(data.substr(offset, length));
                // The preview travels as "rgb24", which holds three channels only.
                if (decoded->channels() == 3)
                    preview = std::move(decoded);
            }
        }
    } catch (const std::exception&) {
    }

    // Has its own try block so that a failure above does not lose the TIFF tags, from which the
    // orientation and resolution are taken.
    try {
        tiff = std::make_unique<image::_meta_collection>(_tiff_meta(ifd0));
    } catch (const std::exception&) {
    }
}

void _input_jpeg_file::_impl::start_decoding()
{
    // get_meta, open_image and start_rows all call this. After the first success it does nothing,
    // so a later change of noprofile has no effect.
    if (started)
        return;
    use_srgb = noprofile || profile.empty();
    int channels = 3;
    if (use_srgb) {
        cinfo.out_color_space = JCS_RGB;
    } else {
        // The pixels are left in the profile's own colour space, so the decoder's output must
        // match the profile's type and channel count.
        const std::unique_ptr<color::_colorspace_ICC> space = color::_colorspace_ICC::create(profile);
        channels = space->datacount();
        switch (space->get_type()) {
        case color::cs_type_RGB:
            cinfo.out_color_space = JCS_RGB;
            break;
        case color::cs_type_YCbr:
            cinfo.out_color_space = JCS_YCbCr;
            break;
        case color::cs_type_GRAY:
            cinfo.out_color_space = JCS_GRAYSCALE;
            break;
        case color::cs_type_CMYK:
            cinfo.out_color_space = JCS_CMYK;
            break;
        default:
            // For a type without a libjpeg counterpart the components pass through as stored.
            cinfo.out_color_space = JCS_UNKNOWN;
            break;
        }
    }
    // libjpeg reads a file of several scans, such as a progressive one, to its end here, so damage
    // in its data can already show up at this point.
    auto start = [this] { jpeg_start_decompress(&cinfo); };
    if (!jpeg_detail::guarded(errors, start))
        raise(__LINE__);
    // Rows are decoded straight into a bitmap of the profile's channel count: a file whose
    // components pass through unconverted must have exactly that many.
    if (cinfo.output_components != channels)
        QEL_THROW_RUNTIME(
            detail::translate("Corrupted JPEG: the number of components does not match the colour profile"));
    started = true;
}

std::unique_ptr<image::_bitmap_image_meta> _input_jpeg_file::_impl::make_meta() const
{
    // Needs start_decoding first, since use_srgb is settled there. Each call builds a new meta and
    // leaves the decoder untouched, so get_meta may come before open_image.
    std::unique_ptr<color::_colorspace> space;
    if (use_srgb)
        space = color::_colorspace_sRGB::create(true);
    else
        space = color::_colorspace_ICC::create(profile);
    auto meta = std::make_unique<image::_bitmap_image_meta>(
        static_cast<std::int32_t>(cinfo.image_width), static_cast<std::int32_t>(cinfo.image_height), std::move(space));

    if (preview)
        meta->set("Thumbnail", image::make_object_tag(*preview));
    if (exif)
        meta->external_blocks()[exif::k_exif_block] = *exif;
    meta->external_blocks()[k_jpeg_block] = jpeg;
    if (tiff)
        meta->external_blocks()[k_tiff_block] = *tiff;

    // An EXIF resolution beats the JFIF density.
    float resolution = dpi;
    // 300/1 with "Inch" gives 300, 118/1 with "Centimeter" gives 299.72. Another unit leaves r at
    // 0, and an _nvterror while reading the tags is swallowed; both keep the JFIF value.
    if (tiff) {
        try {
            const std::wstring unit = image::read_wstring_tag(tiff->get("ResolutionUnit"));
            const image::_meta_rational x = image::read_rational_tag(tiff->get("XResolution"));
            float r = 0.f;
            if (unit == L"Inch")
                r = static_cast<float>(static_cast<double>(x.numerator) / x.denominator);
            else if (unit == L"Centimeter")
                r = static_cast<float>(static_cast<double>(x.numerator) / x.denominator * 25.4 / 10);
            if (r > 0.f)
                resolution = r;
        } catch (const _nvterror&) {
        }
    }
    // Values up to 1, including the -1 of an unset dpi, are replaced by 72.
    meta->set("DPI", image::make_float_tag(resolution > 1.f ? resolution : 72.f));
    meta->set(image::_internal_image_meta::bnoise_tag_name(), image::make_float_tag(srgb8_bnoise()));
    return meta;
}

void _input_jpeg_file::_impl::decode_row(unsigned char* target)
{
    // libjpeg takes an array of row pointers; a single one is passed, so the row lands directly in
    // the caller's memory.
    JSAMPROW row = target;
    JDIMENSION lines = 0;
    auto read = [this, &row, &lines] { lines = jpeg_read_scanlines(&cinfo, &row, 1); };
    if (!jpeg_detail::guarded(errors, read))
        raise(__LINE__);
    // A return of 0 lines is not an error to libjpeg, so it has to be caught here or the row would
    // keep its old content.
    if (lines != 1)
        QEL_THROW_RUNTIME(detail::translate("I/O error, can't read data"));
}

void _input_jpeg_file::_impl::decode_rows(unsigned char* target, _task_controller& progress)
{
    const int height = static_cast<int>(cinfo.output_height);
    // Rows are packed without padding; start_decoding has made sure that output_components equals
    // the channel count of the bitmap.
    const std::size_t stride = static_cast<std::size_t>(cinfo.output_width) * cinfo.output_components;
    _task_step_counter counter(progress, height);
    for (int y = 0; y < height; ++y) {
        counter.next();
        decode_row(target + static_cast<std::size_t>(y) * stride);
    }
}

_config_node _input_jpeg_factory::describe() const
{
    _config_node node(k_name, detail::translate("IJG JPEG input driver"), { "jpg" });
    node.add_bool_parameter(k_noprofile, detail::translate("Ignore embedded ICC profile"), false);
    return node;
}

bool _input_jpeg_factory::probe(std::istream& in) const
{
    try {
        // Reads three bytes from the current position, the start-of-image marker and the first
        // byte of the next one, and does not go back. A shorter stream sets failbit and is turned
        // down.
        unsigned char head[3] = {};
        in.read(reinterpret_cast<char*>(head), sizeof head);
        return !in.fail() && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
    } catch (const std::exception&) {
        return false;
    }
}

std::unique_ptr<_input_file_itf> _input_jpeg_factory::create(std::istream& in) const
{
    return std::make_unique<_input_jpeg_file>(in);
}

_input_jpeg_file::_input_jpeg_file(std::istream& in, bool read_exif)
    : impl_(std::make_unique<_impl>(in))
{
    // The header is read during construction, so an unusable file throws here; impl_ already
    // exists by then and its destructor releases the libjpeg object.
    impl_->read_header(read_exif);
}

// Defined here because destroying impl_ needs the complete _impl.
_input_jpeg_file::~_input_jpeg_file() = default;

std::string _input_jpeg_file::format_name() const
{
    return k_name;
}

void _input_jpeg_file::apply_options(const _config_params& options)
{
    // Takes effect only if it comes before get_meta, open_image and start_rows.
    impl_->noprofile = options.get_bool_or(k_noprofile, false);
}

std::unique_ptr<image::_generic_image_meta> _input_jpeg_file::get_meta()
{
    impl_->start_decoding();
    return impl_->make_meta();
}

std::unique_ptr<image::_generic_image> _input_jpeg_file::open_image(_task_controller& progress)
{
    _impl& d = *impl_;
    // A second call, or one after start_rows, would find rows already consumed.
    QEL_ASSERT(!d.opened);
    d.start_decoding();
    d.opened = true;

    std::unique_ptr<image::_bitmap_image_meta> meta = d.make_meta();
    // Taken before the sides are swapped below: orient needs the stored size, not the turned one.
    const int width = meta->get_width();
    const int height = meta->get_height();
    const int channels = meta->get_colorspace().datacount();
    const int orientation = orientation_of(d.tiff.get());
    // The bitmap is made from this meta, so the swap has to happen before its construction.
    if (orientation >= 5) {
        meta->set("width", image::make_int_tag(height));
        meta->set("height", image::make_int_tag(width));
    }
    auto bitmap = std::make_unique<image::_bitmap_image_uint8>(std::move(meta));
    if (orientation == 1) {
        d.decode_rows(bitmap->data(), progress);
    } else {
        // A turn cannot be done in place, so the rows first go into a second buffer. Swapping the
        // sides leaves the sample count unchanged, so the bitmap's count fits.
        _buffer<unsigned char> stored(bitmap->samples().count());
        d.decode_rows(stored.data(), progress);
        orient(stored.data(), width, height, channels, orientation, bitmap->data());
    }
    return bitmap;
}

_row_band_source* _input_jpeg_file::row_band_source()
{
    // Bands are converted in stored order and by the colour model directly, bypassing
    // convert_image. A turned picture or a replaced converter therefore has to take the open_image
    // path.
    return rows_in_place() && uses_builtin_image_converter() ? this : nullptr;
}

bool _input_jpeg_file::rows_in_place() const
{
    return orientation_of(impl_->tiff.get()) == 1;
}

bool _input_jpeg_file::turns_sideways() const
{
    // Orientations 5 to 8 transpose, so open_image returns such a picture with width and height
    // exchanged.
    return orientation_of(impl_->tiff.get()) >= 5;
}

std::unique_ptr<image::_bitmap_image_meta> _input_jpeg_file::start_rows()
{
    _impl& d = *impl_;
    QEL_ASSERT(!d.opened);
    // read_rows does not turn anything, so a picture with another orientation must not get here.
    QEL_ASSERT(rows_in_place());
    d.start_decoding();
    // Bars a later open_image as well as a second start_rows, while rows_started is what permits
    // read_rows.
    d.opened = true;
    d.rows_started = true;
    return d.make_meta();
}

void _input_jpeg_file::read_rows(unsigned char* target, int rows)
{
    _impl& d = *impl_;
    QEL_ASSERT(d.rows_started);
    // output_scanline counts the rows already delivered: after 96 of 100, at most 4 more may be
    // asked for. The sign is tested first because a negative count would turn into a huge unsigned
    // one.
    QEL_ASSERT(rows >= 0 && static_cast<JDIMENSION>(rows) <= d.cinfo.output_height - d.cinfo.output_scanline);
    const std::size_t stride = static_cast<std::size_t>(d.cinfo.output_width) * d.cinfo.output_components;
    for (int y = 0; y < rows; ++y)
        d.decode_row(target + static_cast<std::size_t>(y) * stride);
}

std::unique_ptr<image::_bitmap_image_uint8> decode_jpeg_data(const std::string& bytes)
{
    std::istringstream in(bytes);
    // Passing false keeps an embedded preview's own EXIF unread, so previews inside previews are
    // not followed and the result is not turned.
    _input_jpeg_file file(in, false);
    std::unique_ptr<image::_generic_image> image = file.open_image(dummy_task_controller);
    // The cast holds because open_image creates exactly this type; release hands the ownership
    // over to the new pointer.
    return std::unique_ptr<image::_bitmap_image_uint8>(static_cast<image::_bitmap_image_uint8*>(image.release()));
}

} // namespace jpeg_input

} // namespace qel::io
