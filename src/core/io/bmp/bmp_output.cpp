/*
 * Writes an image as an uncompressed bottom-up Windows bitmap. The factory may take the bit depth
 * from the source's metadata, options then supply a profile and, if the depth is still open, the
 * depth, and write() converts the image to an 8-bit RGB bitmap before encoding it. Options
 * therefore have to be applied before write(). The encoder works out all sizes first and then
 * emits headers and rows in file order, without ever seeking back.
 */
#include "io/bmp/bmp_output.h"

#include "color/colorspace.h"
#include "image/bitmap_image.h"
#include "io/byteorder.h"
#include "io/file_streams.h"
#include "io/image_conversion.h"
#include "io/io_detail.h"
#include "runtime/charconv.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"

#include <exception>
#include <limits>
#include <vector>

namespace qel::io::bmp_output {

namespace {

constexpr char k_name[] = "bmp";
constexpr char k_block[] = "BMP";
constexpr char k_profile[] = "profile";
constexpr char k_bits[] = "bits";
constexpr std::uint32_t k_headers_size = 54;

// The resolution field: from "DPI" when the meta has one, else the BMP block's key.
std::int32_t resolution(const image::_generic_image_meta& meta, const char* block_key)
{
    try {
        const float dpi = image::read_float_tag(meta.get("DPI"));
        const float r = dpi * 1000.f / 25.4f;
        // The upper limit keeps the cast inside a signed 32-bit value, and a NaN fails both
        // comparisons. 72 dpi gives 2834.6, stored as 2834.
        if (r >= 1.f && r < 2147483520.f)
            return static_cast<std::int32_t>(r);
    } catch (const std::exception&) {
    }
    // Reached when the DPI tag is missing, unreadable or out of range. If the block has no usable
    // value either, the field is written as 0.
    try {
        return image::read_int_tag(meta.external(k_block).get(block_key));
    } catch (const std::exception&) {
    }
    return 0;
}

// Expects a bitmap already converted to RGB and a depth of 24 or 32. Rows are built one at a time
// in a single reused buffer.
void encode(
    const image::_bitmap_image_uint8& bitmap, int bits, basic_types::_writer& writer, _task_controller& progress)
{
    const image::_generic_image_meta& meta = bitmap.get_meta();
    const std::uint64_t width = static_cast<std::uint64_t>(bitmap.get_width());
    const std::uint64_t height = static_cast<std::uint64_t>(bitmap.get_height());
    const std::size_t q = static_cast<std::size_t>(bits / 8);
    const std::uint64_t row_bytes = width * q;
    const std::uint64_t stride = (row_bytes + 3) / 4 * 4;
    // Computed in 64 bits so that the limit test sees the true size, and tested before the first
    // byte goes out. A 5 by 2 bitmap of 24 bits has a stride of 16 and a file size of 16 * 2 + 54
    // = 86.
    const std::uint64_t file_size = stride * height + k_headers_size;
    if (file_size > std::numeric_limits<std::uint32_t>::max())
        QEL_THROW_RUNTIME(detail::translate("BMP output: image too large for a BMP file"));

    writer.write_bytes("BM", 2);
    writer.write_u32(static_cast<std::uint32_t>(file_size));
    writer.write_u16(0).write_u16(0);
    // The pixels follow directly after the 14-byte file header and the 40-byte information header.
    writer.write_u32(k_headers_size);
    writer.write_u32(40);
    writer.write_i32(static_cast<std::int32_t>(width));
    writer.write_i32(static_cast<std::int32_t>(height)); // positive: bottom-up
    writer.write_u16(1);
    writer.write_u16(static_cast<std::uint16_t>(bits));
    writer.write_u32(0);
    writer.write_u32(static_cast<std::uint32_t>(stride * height));
    writer.write_i32(resolution(meta, "Horizontal resolution"));
    writer.write_i32(resolution(meta, "Vertical resolution"));
    writer.write_u32(0);
    writer.write_u32(0);

    std::vector<char> row(static_cast<std::size_t>(stride), '\0');
    // The pixel part starts as 0xFF and the padding stays zero. The loop below sets three bytes a
    // pixel, so at 32 bits the fourth byte remains 0xFF in every row, while at 24 bits all the
    // 0xFF bytes are overwritten.
    std::fill(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(row_bytes), static_cast<char>(0xFF));
    _task_step_counter steps(progress, static_cast<int>(height));
    for (std::uint64_t k = 0; k < height; ++k) {
        // The bottom row of the bitmap is written first, to match the positive height in the
        // header.
        const unsigned char* in = bitmap.data() + (height - 1 - k) * width * 3;
        char* out = row.data();
        for (std::uint64_t x = 0; x < width; ++x, in += 3, out += q) {
            out[0] = static_cast<char>(in[2]);
            out[1] = static_cast<char>(in[1]);
            out[2] = static_cast<char>(in[0]);
        }
        // The whole stride is written, padding included, for the last row too; otherwise the file
        // would be shorter than the size declared in its header.
        writer.write_bytes(row.data(), row.size());
        steps.next();
    }
}

} // namespace

_config_node _bmp_output_factory::describe() const
{
    _config_node node(k_name, detail::translate("24/32-bit Windows BMP output driver"));
    node.add_string_parameter(k_profile, detail::translate("Name of file holding ICC profile"), L"");
    node.add_int_parameter(k_bits, detail::translate("BMP bit depth, 24 or 32"), 24);
    return node;
}

std::unique_ptr<_output_file_itf> _bmp_output_factory::create(
    const image::_generic_image_meta& meta, bool original) const
{
    int source_bits = 0;
    if (original) {
        try {
            // Throws when the source has no such block or tag; source_bits then stays 0, which
            // leaves the depth to the options.
            const std::int32_t depth = image::read_int_tag(meta.external(k_block).get("Depth"));
            // Only the BMP input writes the block; any other depth falls back to 24.
            if (depth == 24 || depth == 32)
                source_bits = depth;
        } catch (const std::exception&) {
        }
    }
    return std::make_unique<_bmp_output_file>(source_bits);
}

_bmp_output_file::_bmp_output_file(int source_bits)
{
    // A nonzero depth locks the choice: apply_options then ignores "bits".
    if (source_bits != 0) {
        bits_ = source_bits;
        bits_from_source_ = true;
    }
}

_bmp_output_file::~_bmp_output_file() = default;

std::string _bmp_output_file::format_name() const
{
    return k_name;
}

void _bmp_output_file::apply_options(const _config_params& options)
{
    const std::wstring profile_file = options.get_wstring_or(k_profile, L"");
    if (!profile_file.empty()) {
        std::string bytes;
        try {
            bytes = filed_string(profile_file);
        } catch (const std::exception&) {
            QEL_THROW_BAD_ARGUMENT(detail::translate("Can't open ICC profile data file"));
        }
        // The profile is parsed here so that an unsuitable one is reported before any output. The
        // parsed object is dropped and write() builds its own from the kept bytes.
        const std::unique_ptr<color::_colorspace> space = color::_colorspace_ICC::create(bytes);
        if (space->datacount() != 3)
            throw _nvterror_runtime(
                (_mformat<char>(detail::translate("BMP output profile should have 3 channels but has {0}"))
                    % space->datacount())
                    .str(),
                detail::translate("You should specify RGB 3-component ICC profile"), QEL_FILE, __LINE__);
        // Assigned after the channel check, so a rejected profile leaves the previous setting in
        // place.
        profile_ = std::move(bytes);
    }
    if (!bits_from_source_ && options.is_int(k_bits)) {
        const int bits = options.get_int(k_bits);
        if (bits != 24 && bits != 32)
            QEL_THROW_BAD_ARGUMENT(detail::translate("BMP bit depth should be 24 or 32"));
        bits_ = bits;
    }
}

void _bmp_output_file::write(const image::_generic_image& image, std::ostream& out, _task_controller& progress)
{
    const image::_generic_image_meta& source = image.get_meta();
    std::unique_ptr<color::_colorspace> space;
    if (!profile_.empty())
        space = color::_colorspace_ICC::create(profile_);
    else
        space = color::_colorspace_sRGB::create(true);
    auto meta = std::make_unique<image::_bitmap_image_meta>(source.get_width(), source.get_height(), std::move(space));
    // encode() reads the resolution from the new bitmap's metadata, not from the source image, so
    // the extra entries have to be copied before the bitmap takes ownership of the meta.
    source.copy_extra_to(*meta);
    image::_bitmap_image_uint8 bitmap(std::move(meta));
    {
        // The braces end the conversion's progress range before the one for writing begins.
        _task_controller_scaled converting(progress, 0.0, 0.5);
        convert_image(image, bitmap, converting, _config_params());
    }
    _task_controller_scaled writing(progress, 0.5, 1.0);
    basic_types::_writer_le writer(out);
    encode(bitmap, bits_, writer, writing);
}

} // namespace qel::io::bmp_output
