/*
 * Decodes uncompressed 24- and 32-bit Windows bitmaps from a seekable stream into 8-bit RGB. The
 * factory peeks at the signature and then builds a file object, whose constructor reads and checks
 * both headers and keeps the result in header_. Metadata and pixels are both derived later from
 * that stored header. Decoding repeats none of the size checks, so a check relaxed in the
 * constructor changes what open_image can meet. The stream is borrowed, and offsets in the file
 * are counted from base_.
 */
#include "io/bmp/bmp_input.h"

#include "color/colorspace.h"
#include "image/internal_image.h"
#include "io/byteorder.h"
#include "io/input_limits.h"
#include "io/io_detail.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <vector>

namespace qel::io::bmp_input {

namespace {

constexpr char k_name[] = "bmp";
constexpr char k_block[] = "BMP";
constexpr std::uint32_t k_info_header_size = 40;

// Takes the caller's line so that the error points at the check that failed and not at this
// helper. The detail is translated separately from the surrounding sentence.
[[noreturn]] void fail(int line, const char* detail)
{
    throw_runtime_error(QEL_FILE, line,
        (_mformat<char>(detail::translate("Windows BMP input: {0}")) % detail::translate(detail)).str());
}

// The width is widened to 64 bits before the multiplication, so a large declared width cannot
// wrap. It is meant for a checked header, since a negative width would turn into a huge value.
std::uint64_t row_bytes(const _bmp_header& h)
{
    return std::uint64_t(h.width) * (h.bits / 8);
}

// Rounds a row up to a multiple of four bytes: 5 pixels of 24 bits take 15 bytes and a stride of
// 16, 6 pixels take 18 and 20. Rows of 32-bit pixels need no padding.
std::uint64_t row_stride(const _bmp_header& h)
{
    return (row_bytes(h) + 3) / 4 * 4;
}

} // namespace

_bmp_meta::_bmp_meta(const _bmp_header& header)
    : image::_bitmap_image_meta(header.width, header.height, color::_colorspace_sRGB::create(true))
{
    image::_meta_collection& block = external_blocks()[k_block];
    block.set("Depth", image::make_int_tag(header.bits));
    block.set("Width", image::make_int_tag(header.width));
    block.set("Height", image::make_int_tag(header.height));
    block.set("File size", image::make_int_tag(static_cast<std::int32_t>(header.file_size)));
    block.set("Horizontal resolution", image::make_int_tag(header.x_pixels_per_metre));
    block.set("Vertical resolution", image::make_int_tag(header.y_pixels_per_metre));
    // Pixels per metre become dots per inch through 1000 mm per metre and 25.4 mm per inch: 2835
    // gives about 72.01. Zero or negative resolutions fall back to 72.
    const float dpi
        = header.x_pixels_per_metre < 1 ? 72.f : static_cast<float>(header.x_pixels_per_metre) / 1000.f * 25.4f;
    set("DPI", image::make_float_tag(dpi));
    set(image::_internal_image_meta::bnoise_tag_name(), image::make_float_tag(std::log(16.f / (256.f * 12.92f))));
}

_bmp_meta::~_bmp_meta() = default;

_input_bmp_image::~_input_bmp_image() = default;

_config_node _input_bmp_factory::describe() const
{
    return _config_node(k_name, detail::translate("24/32-bit Windows BMP input driver"));
}

// A stream shorter than two bytes sets failbit and yields false. The position is not restored
// here, so the stream has to be rewound before create() reads the signature again. The catch
// covers streams set to throw on errors.
bool _input_bmp_factory::probe(std::istream& in) const
{
    try {
        char signature[2] = {};
        in.read(signature, sizeof signature);
        return !in.fail() && signature[0] == 'B' && signature[1] == 'M';
    } catch (const std::exception&) {
        return false;
    }
}

std::unique_ptr<_input_file_itf> _input_bmp_factory::create(std::istream& in) const
{
    return std::make_unique<_input_bmp_file>(in);
}

// The order of reads follows the file layout: 14 bytes of file header, then 40 of information
// header. Any failed check throws, so a constructed object always holds a header that open_image
// can use.
_input_bmp_file::_input_bmp_file(std::istream& in)
    : in_(in)
{
    // Remembered because the bitmap need not begin at stream position 0; the declared size and the
    // data offset are both relative to this point.
    base_ = static_cast<std::int64_t>(in.tellg());
    basic_types::_reader_le reader(in);
    char signature[2];
    reader.read_bytes(signature, 2);
    if (signature[0] != 'B' || signature[1] != 'M')
        fail(__LINE__, "Not a BMP file, signature mismatch");

    _bmp_header& h = header_;
    h.file_size = reader.read_u32();
    if (h.file_size < 1)
        fail(__LINE__, "Illegal BMP filesize (<1)");

    // The declared size must be the stream's length exactly: its last byte must exist
    // and no byte may follow it.
    const auto after_size = in.tellg();
    // Goes to the last declared byte. With base 0 and a declared size of 100, byte 99 must be
    // readable and the read after it must fail.
    in.seekg(base_ + std::int64_t(h.file_size) - 1, std::ios::beg);
    char probe_byte = 0;
    if (in.fail() || !in.read(&probe_byte, 1))
        fail(__LINE__, "Illegal BMP filesize (less than file length)");
    if (in.read(&probe_byte, 1))
        fail(__LINE__, "BMP file reading error");
    // On a good file the read past the end has just set eofbit and failbit. Without clearing them
    // the seek back would fail, and the reader rejects a stream in any state but good.
    in.clear();
    in.seekg(after_size);

    reader.read_u16(); // reserved
    reader.read_u16();
    h.data_offset = reader.read_u32();

    const auto info_start = static_cast<std::int64_t>(in.tellg());
    const std::uint32_t header_size = reader.read_u32();
    h.width = reader.read_i32();
    h.height = reader.read_i32();
    if (reader.read_u16() != 1)
        fail(__LINE__, "Only single plane BMP images are supported");
    h.bits = reader.read_u16();
    if (h.bits != 24 && h.bits != 32)
        fail(__LINE__, "Unsupported BMP file bit depth");
    if (reader.read_u32() != 0)
        fail(__LINE__, "Compressed BMP files are not supported");
    // Top-down files (negative height) and empty images are not read.
    if (h.width <= 0 || h.height <= 0)
        fail(__LINE__, "Corrupted BMP file (illegal image size)");
    const std::uint32_t image_size = reader.read_u32();
    // The bound counts 3 bytes a pixel whatever the depth; in 64 bits it cannot wrap.
    const std::uint64_t pad = (4 - (3 * std::uint64_t(h.width)) % 4) % 4;
    // The last row's padding is left out of the bound: 5 by 2 pixels give (15 + 1) * 2 - 1 = 31
    // bytes. A declared image size of zero skips this test.
    const std::uint64_t bound = (3 * std::uint64_t(h.width) + pad) * std::uint64_t(h.height) - pad;
    if (image_size != 0 && image_size < bound)
        fail(__LINE__, "Corrupted BMP file (incorrect sizeimage)");
    h.x_pixels_per_metre = reader.read_i32();
    h.y_pixels_per_metre = reader.read_i32();
    if (reader.read_u32() != 0)
        fail(__LINE__, "Only TrueColor BMP images are supported");
    reader.read_u32(); // important colours

    const auto here = static_cast<std::int64_t>(in.tellg());
    // The fields read since info_start add up to 40 bytes, so a longer header variant is refused
    // here, after its first 40 bytes were read as the plain one.
    if (std::uint64_t(here - info_start) != header_size || header_size != k_info_header_size)
        fail(__LINE__, "Unsupported BMP file (wrong BITMAPINFO header type)");
    // The pixel data may not begin inside the headers, so the offset is at least 54. A gap between
    // headers and pixels is accepted.
    if (std::int64_t(h.data_offset) < here - base_)
        fail(__LINE__, "Corrupted BMP file (illegal bitmap data offset)");

    // The rows must lie inside the file (the last one may lack its padding) and the
    // bitmap must be countable in a signed 32-bit byte count.
    const std::uint64_t pixel_bytes = row_stride(h) * (std::uint64_t(h.height) - 1) + row_bytes(h);
    // For 5 by 2 pixels of 24 bits the rows need 16 + 15 = 31 bytes, so with an offset of 54 the
    // file must have at least 85.
    if (std::uint64_t(h.data_offset) + pixel_bytes > h.file_size)
        fail(__LINE__, "Corrupted BMP file (bitmap data beyond end of file)");
    // Three bytes a pixel at either depth, because this measures the decoded RGB bitmap and not
    // the rows in the file.
    if (std::uint64_t(h.width) * std::uint64_t(h.height) * 3 > std::uint64_t(std::numeric_limits<std::int32_t>::max()))
        fail(__LINE__, "Unsupported BMP file (image too large)");
    // The pixel limit every reader keeps; the rows were measured against the file above.
    check_declared_size(detail::translate("Windows BMP input"), h.width, h.height,
        std::int64_t(h.file_size) - std::int64_t(h.data_offset), { 1, 0 });
}

_input_bmp_file::~_input_bmp_file() = default;

std::string _input_bmp_file::format_name() const
{
    return k_name;
}

void _input_bmp_file::apply_options(const _config_params&) { }

// Built from the stored header without touching the stream, so it can be called before or after
// open_image.
std::unique_ptr<image::_generic_image_meta> _input_bmp_file::get_meta()
{
    return std::make_unique<_bmp_meta>(header_);
}

std::unique_ptr<image::_generic_image> _input_bmp_file::open_image(_task_controller& progress)
{
    const _bmp_header& h = header_;
    auto bitmap = std::make_unique<_input_bmp_image>(std::make_unique<_bmp_meta>(h));
    // State and position are both reset, so decoding does not depend on where earlier reads left
    // the stream.
    in_.clear();
    in_.seekg(base_ + std::int64_t(h.data_offset), std::ios::beg);
    basic_types::_reader_le reader(in_);

    const std::size_t q = h.bits / 8;
    const std::size_t bytes = static_cast<std::size_t>(row_bytes(h));
    const std::size_t padding = static_cast<std::size_t>(row_stride(h)) - bytes;
    std::vector<char> row(bytes);
    const auto width = static_cast<std::size_t>(h.width);
    _task_step_counter steps(progress, h.height);
    for (std::int32_t k = 0; k < h.height; ++k) {
        reader.read_bytes(row.data(), bytes);
        // The padding of the last stored row is not read, since the constructor accepts files that
        // end right after the last pixel.
        if (k + 1 < h.height && padding != 0) {
            // Three bytes are enough because rounding up to a multiple of four adds at most three.
            char skipped[3];
            reader.read_bytes(skipped, padding);
        }
        // Rows are stored bottom-up, pixels as blue, green, red (and a fourth byte).
        unsigned char* out = bitmap->data() + std::size_t(h.height - 1 - k) * width * 3;
        const char* in = row.data();
        // The input advances by 3 or 4 bytes and the output by 3, which is how the fourth byte of
        // 32-bit pixels is skipped.
        for (std::size_t x = 0; x < width; ++x, in += q, out += 3) {
            out[0] = static_cast<unsigned char>(in[2]);
            out[1] = static_cast<unsigned char>(in[1]);
            out[2] = static_cast<unsigned char>(in[0]);
        }
        steps.next();
    }
    return bitmap;
}

} // namespace qel::io::bmp_input
