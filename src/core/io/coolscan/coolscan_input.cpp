/*
 * Opens a film scanner's TIFF, checks the layout of its 8-bit preview and 16-bit scan, and hands
 * out the scan as a bitmap with metadata. The factory's probe follows the IFDs as far as the
 * scanner tag; create builds a file object whose decompressor reads the preview, the scan layout
 * and the metadata while it is constructed. get_meta works from what was stored then, and
 * open_image sizes a bitmap from that meta before read_rows fills it. The helpers share one stream
 * whose position and error state carry over between them, hence the repeated clear and seek calls.
 */
#include "io/coolscan/coolscan_input.h"

#include "color/colorspace.h"
#include "io/byteorder.h"
#include "io/exif/exif_reader.h"
#include "io/input_limits.h"
#include "io/io_detail.h"
#include "io/tiff_container/tiff_meta.h"
#include "io/tiff_container/tiff_tag_ids.h"
#include "runtime/charconv.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <sstream>

namespace qel::io::coolscan_input {

using namespace tiff::tag_ids;

namespace {

constexpr char k_name[] = "coolscan";
constexpr char k_block[] = "Coolscan";
// Given explicitly because the header contains zero bytes, so a string length would stop at 5.
constexpr std::size_t k_header_size = 10;

// The caller passes its own __LINE__ so that the error points at the check that failed. Callers
// rely on this not returning: several use the checked value on the next line.
[[noreturn]] void fail(int line, const char* detail)
{
    throw_runtime_error(
        QEL_FILE, line, (_mformat<char>(detail::translate("Coolscan input: {0}")) % detail::translate(detail)).str());
}

// The layout of one image IFD (the preview or the full scan).
struct _layout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Parallel to byte_counts: entry i of both belongs to strip i.
    std::vector<std::uint32_t> offsets;
    std::vector<std::uint32_t> byte_counts;
    std::uint32_t rows_per_strip = 0;
};

// Turns an IFD into a layout whose strips can be read without further checks. `bits_required` is 8
// for the preview and 16 for the scan; `stream_end` is the file's length, measured from its first
// byte like the strip offsets.
_layout check_layout(const tiff::_ifd& ifd, std::uint32_t bits_required, std::uint64_t stream_end)
{
    _layout l;
    l.width = ifd.get_uint(k_tag_width);
    l.height = ifd.get_uint(k_tag_length);
    // In TIFF, photometric 2 is RGB and compression 1 is uncompressed data, the one form read_rows
    // can copy directly.
    if (ifd.get_uint(k_tag_photometric) != 2)
        fail(__LINE__, "wrong photometric");
    if (ifd.get_uint(k_tag_compression) != 1)
        fail(__LINE__, "unsupported compression");
    ifd.get_uint(k_tag_orientation); // must be present; not applied
    if (ifd.get_uint(k_tag_samples) != 3)
        fail(__LINE__, "wrong samples count");
    const std::vector<std::uint32_t>& bits = ifd.get_tag(k_tag_bits).get_unsigned();
    if (bits.size() != 3)
        fail(__LINE__, "wrong samples description");
    if (std::any_of(bits.begin(), bits.end(), [&](std::uint32_t b) { return b != bits_required; }))
        fail(__LINE__, "wrong channel width");
    l.offsets = ifd.get_tag(k_tag_strip_offsets).get_unsigned();
    l.byte_counts = ifd.get_tag(k_tag_strip_byte_counts).get_unsigned();
    // Only the number of byte counts matters here; the size of a strip is worked out from its rows
    // below.
    if (l.offsets.size() != l.byte_counts.size())
        fail(__LINE__, "inconsistent strip data");
    l.rows_per_strip = ifd.get_uint(k_tag_rows_per_strip);
    if (l.rows_per_strip == 0)
        fail(__LINE__, "wrong strip data");
    // Rounds up, so 10 rows in strips of 4 need (10 + 4 - 1) / 4 = 3 strips. The sum is made in 64
    // bits because rows_per_strip may be close to the 32-bit maximum. Equality also means that
    // each strip starts before the last row, which keeps the subtraction in the loop below from
    // wrapping.
    if ((std::uint64_t(l.height) + l.rows_per_strip - 1) / l.rows_per_strip != l.offsets.size())
        fail(__LINE__, "wrong strip data");

    // Sizes the bitmap can hold, and rows the file holds: checked before allocating.
    const std::uint64_t row_bytes = std::uint64_t(l.width) * 3 * (bits_required / 8);
    // The limit applies to bytes, not pixels: 20000 x 20000 takes 1.2e9 bytes at 8 bits and
    // passes, but 2.4e9 at 16 bits and is refused.
    if (l.width == 0 || l.height == 0 || l.width > std::uint32_t(std::numeric_limits<std::int32_t>::max())
        || row_bytes * l.height > std::uint64_t(std::numeric_limits<std::int32_t>::max()))
        fail(__LINE__, "wrong image size");
    // The pixel limit every reader keeps; the strips are measured against the file below.
    check_declared_size(detail::translate("Coolscan input"), l.width, l.height, std::int64_t(stream_end), { 1, 0 });
    for (std::size_t i = 0; i < l.offsets.size(); ++i) {
        const std::uint64_t rows
            = std::min<std::uint64_t>(l.rows_per_strip, l.height - i * std::uint64_t(l.rows_per_strip));
        // The last strip may hold fewer rows, so it is measured by the rows it really has. Ending
        // exactly at the end of the file is allowed.
        if (std::uint64_t(l.offsets[i]) + rows * row_bytes > stream_end)
            fail(__LINE__, "strip data outside the file");
    }
    return l;
}

// Total length of the stream, obtained by counting from position 0. The state is cleared first
// because bytes_left throws on a stream that is not clean. The stream is left at its start, so
// callers must seek before they read on.
std::uint64_t stream_end(std::istream& in)
{
    in.clear();
    in.seekg(0, std::ios::beg);
    return basic_types::bytes_left(in);
}

// The first IFD of the chain an unsigned tag points to.
const tiff::_ifd& first_of_chain(tiff::_ifd& ifd, std::uint32_t id, basic_types::_reader& reader)
{
    // Called for its check alone; the value is dropped.
    ifd.get_uint(id); // exactly one value
    tiff::_tagbase& tag = ifd.get_tag(id);
    reader.stream().clear();
    tag.load_ifds(reader);
    const auto& chains = tag.get_ifdlist();
    if (chains.empty() || !chains[0] || chains[0]->empty())
        fail(__LINE__, "wrong strip data");
    return (*chains[0])[0];
}

// The maker note's bytes. Its declared count may stop short of the data it points to,
// so it reaches up to the next item of IFD0 or of the scan IFD that lies after it (or
// the end of the file), or further when its own count says so; never past the end.
std::string read_maker_note(const tiff::_tagbase& note, const tiff::_ifd& ifd0, const tiff::_ifd& scan,
    basic_types::_reader& reader, std::uint64_t end)
{
    const std::uint64_t o = note.data_offset();
    // Also keeps the subtraction below from wrapping.
    if (o >= end)
        fail(__LINE__, "Unsupported maker note");
    std::uint64_t length = end - o;
    for (const tiff::_ifd* ifd : { &ifd0, &scan }) {
        for (const auto& [id, tag] : ifd->tags())
            if (tag->data_offset() > o)
                length = std::min<std::uint64_t>(length, tag->data_offset() - o);
        const std::uint32_t strip = ifd->get_uint(k_tag_strip_offsets);
        if (strip > o)
            length = std::min<std::uint64_t>(length, strip - o);
    }
    // With the end at 10000, the note at 1000 and the next item at 1600, the gap is 600 bytes. A
    // count of 200 gives 600, a count of 900 gives 900, and a count of 20000 is cut to the 9000
    // bytes left.
    length = std::min<std::uint64_t>(std::max<std::uint64_t>(length, note.count()), end - o);
    std::string bytes(static_cast<std::size_t>(length), '\0');
    reader.stream().clear();
    reader.stream().seekg(static_cast<std::streamoff>(o), std::ios::beg);
    reader.read_bytes(bytes.data(), bytes.size());
    // The size is tested first so that memcmp does not read beyond a short note.
    if (bytes.size() < k_header_size || std::memcmp(bytes.data(), k_nikon_header, k_header_size) != 0)
        fail(__LINE__, "Unsupported maker note");
    // Without the header the string starts at the note's own TIFF, so a stream over it can be
    // opened as a file of its own.
    return bytes.substr(k_header_size);
}

// The scanner IFD of a maker note's own TIFF; `note_tiff` must outlive the result.
const tiff::_ifd& scanner_ifd(tiff::_tifffile& note_tiff)
{
    tiff::_ifd& ifd0 = note_tiff.ifds()[0];
    ifd0.get_uint(k_tag_scan_ifd);
    tiff::_tagbase& tag = ifd0.get_tag(k_tag_scan_ifd);
    tag.load_ifds(note_tiff.reader());
    const auto& chains = tag.get_ifdlist();
    if (chains.empty() || !chains[0] || chains[0]->empty())
        fail(__LINE__, "Unsupported maker note");
    return (*chains[0])[0];
}

image::_meta_rational meta_rational(const tiff::_rational& r)
{
    // The sign is not carried; a zero denominator has no meta form.
    if (r.denominator == 0)
        fail(__LINE__, "corrupted scanner IFD");
    return image::_meta_rational { r.numerator, static_cast<std::uint32_t>(r.denominator) };
}

// Copies the scanner IFD's values into a block under readable names. A failed check throws, so a
// partly filled block is not returned.
image::_meta_collection scanner_block(const tiff::_ifd& scan)
{
    image::_meta_collection block;
    block.set("FilmType", image::make_string_tag(tiff_string_value(scan, 2)));
    block.set("BitDepth", image::make_int_tag(static_cast<std::int32_t>(scan.get_uint(0x41))));
    const std::vector<tiff::_rational>& master = scan.get_tag(0x50).get_rational();
    if (master.empty())
        fail(__LINE__, "corrupted scanner IFD");
    block.set("MasterGain", image::make_rational_tag(meta_rational(master[0])));
    const std::vector<tiff::_rational>& color = scan.get_tag(0x51).get_rational();
    // Three gains are needed, one per colour channel; further values are ignored.
    if (color.size() < 3)
        fail(__LINE__, "corrupted scanner IFD");
    block.set("ColorGain",
        image::make_rational_vector_tag({ meta_rational(color[0]), meta_rational(color[1]), meta_rational(color[2]) }));
    block.set("ScanImageEnhancer", image::make_int_tag(static_cast<std::int32_t>(scan.get_uint(0x60))));
    block.set("DigitalICE", image::make_string_tag(tiff_string_value(scan, 0x100)));
    return block;
}

// Reads h rows of w RGB pixels, strip after strip, rows packed top to bottom.
template <class T>
void read_rows(basic_types::_reader& reader, const std::vector<std::uint32_t>& offsets, std::uint32_t rows_per_strip,
    std::uint32_t w, std::uint32_t h, T* out)
{
    // Counted in samples, not bytes, because `out` advances in units of T.
    const std::size_t row_samples = std::size_t(w) * 3;
    std::uint64_t done = 0;
    for (std::size_t i = 0; i < offsets.size() && done < h; ++i) {
        // A failed stream would ignore the seek, so its state is cleared before moving to each
        // strip.
        reader.stream().clear();
        reader.stream().seekg(static_cast<std::streamoff>(offsets[i]), std::ios::beg);
        // For 10 rows in strips of 4 this gives 4, 4 and 2, so `out` needs room for exactly h
        // rows.
        const std::uint64_t rows = std::min<std::uint64_t>(rows_per_strip, h - done);
        for (std::uint64_t k = 0; k < rows; ++k, ++done) {
            T* row = out + done * row_samples;
            if constexpr (sizeof(T) == 1)
                reader.read_bytes(reinterpret_cast<char*>(row), row_samples);
            else
                reader.read_u16_array(row, row_samples);
        }
    }
}

} // namespace

_coolscan_decompressor::_coolscan_decompressor(std::istream& in)
    : tiff::_tifffile(in)
{
    // The base class has already parsed the TIFF by now; this length bounds both layouts and the
    // maker note.
    const std::uint64_t end = stream_end(in);
    tiff::_ifd& ifd0 = ifds()[0];

    // Preview.
    const _layout preview_layout = check_layout(ifd0, 8, end);
    preview = std::make_unique<image::_bitmap_image_uint8>(
        std::make_unique<image::_bitmap_image_meta>(static_cast<std::int32_t>(preview_layout.width),
            static_cast<std::int32_t>(preview_layout.height), color::_colorspace_sRGB::create(true)));
    read_rows(reader(), preview_layout.offsets, preview_layout.rows_per_strip, preview_layout.width,
        preview_layout.height, preview->data());

    // Scan layout.
    const tiff::_ifd& scan = first_of_chain(ifd0, k_tag_sub_ifds, reader());
    const _layout scan_layout = check_layout(scan, 16, end);
    // Kept in members because read_scan needs the layout after the constructor has returned.
    width = static_cast<std::int32_t>(scan_layout.width);
    height = static_cast<std::int32_t>(scan_layout.height);
    strip_offsets = scan_layout.offsets;
    strip_byte_counts = scan_layout.byte_counts;
    rows_per_strip = scan_layout.rows_per_strip;

    // Metadata.
    blocks[k_tiff_block] = _tiff_meta(ifd0);
    reader().stream().clear();
    const std::unique_ptr<exif::_reader> exif_ifd = exif::_reader::open(ifd0, reader());
    const std::string note = read_maker_note(exif_ifd->maker_note(), ifd0, scan, reader(), end);
    // The stream is declared before the TIFF that reads from it, and so is destroyed after it.
    std::istringstream note_stream(note);
    tiff::_tifffile note_tiff(note_stream);
    blocks[k_block] = scanner_block(scanner_ifd(note_tiff));
}

_coolscan_decompressor::~_coolscan_decompressor() = default;

// Seeks to each strip itself, so it depends on no earlier stream position and can be called again.
void _coolscan_decompressor::read_scan(unsigned short* pixels)
{
    read_rows(reader(), strip_offsets, rows_per_strip, static_cast<std::uint32_t>(width),
        static_cast<std::uint32_t>(height), pixels);
}

_input_coolscan_meta::~_input_coolscan_meta() = default;

_config_node _input_coolscan_factory::describe() const
{
    return _config_node(k_name, detail::translate("Nikon Coolscan scanner input driver"));
}

// Goes through the constructor's steps up to the maker note but skips the layout checks and
// pixels, so create can still refuse a file accepted here. An exception on the way means the
// format was not recognised.
bool _input_coolscan_factory::probe(std::istream& in) const
{
    try {
        char head[4] = {};
        in.read(head, sizeof head);
        if (in.fail() || (std::memcmp(head, "II\x2A\x00", 4) != 0 && std::memcmp(head, "MM\x00\x2A", 4) != 0))
            return false;
        in.clear();
        // Steps back over the four signature bytes so that the container parses from the TIFF
        // header.
        in.seekg(-4, std::ios::cur);
        tiff::_tifffile file(in);
        const std::uint64_t end = stream_end(in);
        tiff::_ifd& ifd0 = file.ifds()[0];
        const tiff::_ifd& scan = first_of_chain(ifd0, k_tag_sub_ifds, file.reader());
        file.reader().stream().clear();
        const std::unique_ptr<exif::_reader> exif_ifd = exif::_reader::open(ifd0, file.reader());
        const std::string note = read_maker_note(exif_ifd->maker_note(), ifd0, scan, file.reader(), end);
        std::istringstream note_stream(note);
        tiff::_tifffile note_tiff(note_stream);
        return note_tiff.ifds()[0].tags().count(k_tag_scan_ifd) != 0;
    } catch (const std::exception&) {
        return false;
    }
}

std::unique_ptr<_input_file_itf> _input_coolscan_factory::create(std::istream& in) const
{
    return std::make_unique<_input_coolscan_file>(in);
}

_input_coolscan_file::_input_coolscan_file(std::istream& in)
    : decompressor_(in)
{
}

_input_coolscan_file::~_input_coolscan_file() = default;

std::string _input_coolscan_file::format_name() const
{
    return k_name;
}

void _input_coolscan_file::apply_options(const _config_params&) { }

std::unique_ptr<image::_generic_image_meta> _input_coolscan_file::get_meta()
{
    const _coolscan_decompressor& d = decompressor_;
    auto meta = std::make_unique<_input_coolscan_meta>(d.width, d.height, color::_colorspace_sRGB::create(true));
    for (const auto& [name, block] : d.blocks)
        meta->external_blocks()[name] = block;
    // DPI is optional: if the block or a tag cannot be read, the exception is dropped and the meta
    // is returned without it.
    try {
        const image::_meta_collection& block = d.blocks.at(k_tiff_block);
        const std::string unit = image::read_string_tag(block.get("ResolutionUnit"));
        const image::_meta_rational x = image::read_rational_tag(block.get("XResolution"));
        float dpi = static_cast<float>(x.numerator) / static_cast<float>(x.denominator);
        // Converts dots per centimetre to dots per inch: 1000 becomes 1000 * 25.4 / 10 = 2540.
        // With a unit other than these two, dpi becomes 0 and is not stored.
        if (unit == "Centimeter")
            dpi = dpi * 25.4f / 10.f;
        else if (unit != "Inch")
            dpi = 0.f;
        if (dpi > 0.f)
            meta->set("DPI", image::make_float_tag(dpi));
    } catch (const std::exception&) {
    }
    return meta;
}

std::unique_ptr<image::_generic_image> _input_coolscan_file::open_image(_task_controller&)
{
    // The downcast holds because get_meta creates an _input_coolscan_meta; keep the two in step.
    // release passes ownership straight to the new pointer.
    auto meta = std::unique_ptr<image::_bitmap_image_meta>(static_cast<_input_coolscan_meta*>(get_meta().release()));
    auto bitmap = std::make_unique<image::_bitmap_image_common<unsigned short>>(std::move(meta));
    decompressor_.read_scan(bitmap->data());
    return bitmap;
}

} // namespace qel::io::coolscan_input
