/*
 * Builds and reads the TIFF container of a Qoz file. IFD0 holds the preview and the EXIF data, and
 * one of its tags leads to a private chain whose order carries the meaning: the header, then the
 * background, then one directory per tile. A data block is found through three tag ids, its
 * offset, the length at +10 and the CRC at +20, which add_block and read_block must use alike.
 * Opening a file parses the chain without its blocks; load walks the same chain again and reads
 * them, so the stream has to stay usable until then.
 */
#include "qoz/qoz_file.h"

#include "color/colorspace.h"
#include "io/exif/exif_reader.h"
#include "io/exif/exif_writer.h"
#include "io/io_detail.h"
#include "io/tiff_container/tiff_tag_ids.h"
#include "qoz/llq/sqoz_decompressor.h"
#include "qoz/old_format/iqoz_decompressor.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/meta/meta_xml.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"

#include <zlib.h>

#include <cmath>
#include <exception>
#include <sstream>
#include <vector>

namespace qel::io::qoz_format {

using namespace tiff::tag_ids;

// The running value is carried from piece to piece, so the result equals one pass over the whole
// block. An empty block gives 0, the start value.
std::uint32_t block_crc(const std::string& bytes)
{
    // zlib takes lengths as uInt: feed large blocks in pieces.
    uLong crc = crc32(0L, Z_NULL, 0);
    const auto* p = reinterpret_cast<const Bytef*>(bytes.data());
    std::size_t left = bytes.size();
    while (left > 0) {
        // A block of 1.5 GiB takes two rounds, the first of 2^30 bytes and the second of the
        // remaining 2^29.
        const uInt n = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
        crc = crc32(crc, p, n);
        p += n;
        left -= n;
    }
    return static_cast<std::uint32_t>(crc);
}

// Does not return, and callers rely on that: they use a pointer right after the null test that
// calls this. File and line in the error are those of this function, so the text alone tells which
// check failed.
void throw_qoz_error(const char* text)
{
    const std::string detail = (_mformat<char>(detail::translate("Qoz input: {0}")) % detail::translate(text)).str();
    throw _nvterror_runtime(detail::translate("Corrupted or unsupported Qoz file"), detail, QEL_FILE, __LINE__);
}

} // namespace qel::io::qoz_format

namespace qel::io::qoz_output {

using namespace qoz_format;

namespace {

/// One block: offset and length tags filled by a one-strip pseudo tag, and the CRC tag.
void add_block(tiff::_ifd& ifd, std::uint32_t offset_id, const std::string& bytes)
{
    // The offset and length tags come from make_strip_tags, while the bytes travel in the returned
    // pseudo tag, which has to be added to the directory as well.
    auto strip = tiff::make_strip_tags(ifd, offset_id, offset_id + 10);
    strip->get_string().push_back(bytes);
    ifd.add_tag(std::move(strip));
    // The CRC covers the block exactly as stored, so read_block can check it before anything is
    // decoded.
    ifd.add_unsigned(offset_id + 20, tiff::k_type_long, { block_crc(bytes) });
}

// Writes the one layout read_preview accepts: uncompressed 8-bit RGB, interleaved, upright, in a
// single strip. A change here needs the same change there, or new files no longer open.
void write_preview_ifd(tiff::_ifd& ifd, const image::_bitmap_image_uint8& preview)
{
    const std::int32_t _width = preview.get_bitmap_meta().get_width();
    const std::int32_t _height = preview.get_bitmap_meta().get_height();
    QEL_ASSERT((_width > 0) && (_height > 0));
    const auto w = static_cast<std::uint32_t>(_width);
    const auto h = static_cast<std::uint32_t>(_height);

    std::int32_t resolution = 72;
    try {
        const float dpi = image::read_float_tag(preview.get_bitmap_meta().get("DPI"));
        // The bounds keep the cast defined, since converting NaN or a value from 2^31 up to int32
        // is not. The fraction is dropped, so 299.9 becomes 299; values below 1 leave 72.
        if (std::isfinite(dpi) && dpi >= 1.0f && dpi < 2147483648.0f)
            resolution = static_cast<std::int32_t>(dpi);
    } catch (const std::exception&) {
        // no usable resolution: 72 dpi
    }

    // In TIFF, 1 marks a reduced-resolution image, so other TIFF readers can tell that IFD0 is
    // only a preview.
    ifd.add_unsigned(k_tag_new_subfile_type, tiff::k_type_long, { 1 });
    ifd.add_unsigned(k_tag_width, tiff::k_type_long, { w });
    ifd.add_unsigned(k_tag_length, tiff::k_type_long, { h });
    ifd.add_unsigned(k_tag_bits, tiff::k_type_short, { 8, 8, 8 });
    ifd.add_unsigned(k_tag_compression, tiff::k_type_short, { 1 });
    ifd.add_unsigned(k_tag_photometric, tiff::k_type_short, { 2 });
    ifd.add_unsigned(k_tag_orientation, tiff::k_type_short, { 1 });
    ifd.add_unsigned(k_tag_samples, tiff::k_type_short, { 3 });
    // One strip holds all the rows, which read_preview requires.
    ifd.add_unsigned(k_tag_rows_per_strip, tiff::k_type_long, { h });
    for (std::uint32_t id : { k_tag_x_resolution, k_tag_y_resolution })
        ifd.add_rational(id, tiff::_rational(resolution, 1));
    ifd.add_unsigned(k_tag_planar, tiff::k_type_short, { 1 });
    ifd.add_unsigned(k_tag_resolution_unit, tiff::k_type_short, { 2 });

    auto strip = tiff::make_strip_tags(ifd, k_tag_strip_offsets, k_tag_strip_byte_counts);
    // Widened before multiplying, since the product of 32-bit sides can exceed 32 bits: 40000 ×
    // 40000 × 3 is 4.8e9.
    const auto bytes = static_cast<std::size_t>(w) * h * 3;
    // Takes the pixels as one contiguous run, so the bitmap's rows must lie without padding
    // between them.
    strip->get_string().emplace_back(reinterpret_cast<const char*>(preview.data()), bytes);
    ifd.add_tag(std::move(strip));
}

void write_private_chain(
    tiff::_ifdlist& chain, const iQoz::_compressed_data& data, const image::_generic_image_meta& meta)
{
    // Must stay the first directory and the background the second, because make_decompressor finds
    // them by position.
    tiff::_ifd& header = chain.push_back(std::make_unique<tiff::_ifd>());
    header.add_unsigned(k_tag_width, tiff::k_type_long, { static_cast<std::uint32_t>(data.m_header.width) });
    header.add_unsigned(k_tag_length, tiff::k_type_long, { static_cast<std::uint32_t>(data.m_header.height) });
    // The reader refuses a version above its own, so raising this constant shuts out readers built
    // with a lower one.
    header.add_undefined(k_tag_format_version, iQoz::version_text(iQoz::k_format_version));
    header.add_undefined(k_tag_colorspace_version, iQoz::version_text(iQoz::k_colorspace_version));
    std::ostringstream xml;
    image::write_meta_xml(meta, xml);
    // The XML is stored as untyped bytes; read_header hands it on as a string and does not parse
    // it.
    header.add_undefined(k_tag_meta, xml.str());
    header.add_float(k_tag_precision, data.m_header.precision);

    const iQoz::_background& bg = data.m_background;
    auto background = std::make_unique<tiff::_ifd>();
    background->add_float(k_tag_linear_threshold, bg.linear_threshold);
    background->add_float(k_tag_brightness_multiplier, bg.brightness_multiplier);
    background->add_float(k_tag_chroma_multiplier, bg.chroma_multiplier);
    add_block(*background, k_tag_table_b, bg.tableB);
    add_block(*background, k_tag_table_c, bg.tableC);
    background->add_unsigned(k_tag_width, tiff::k_type_long, { static_cast<std::uint32_t>(bg.i32MiniatureWidth) });
    background->add_unsigned(k_tag_length, tiff::k_type_long, { static_cast<std::uint32_t>(bg.i32MiniatureHeight) });
    add_block(*background, k_tag_miniature, bg.miniature);
    chain.push_back(std::move(background));

    // The tiles keep the order of m_tiles, and no index is stored: the reader restores the order
    // from the chain alone.
    for (const iQoz::_tile& tile : data.m_tiles) {
        auto ifd = std::make_unique<tiff::_ifd>();
        ifd->add_unsigned(k_tag_width, tiff::k_type_long, { static_cast<std::uint32_t>(tile.i32TileWidth) });
        ifd->add_unsigned(k_tag_length, tiff::k_type_long, { static_cast<std::uint32_t>(tile.i32TileHeight) });
        // One id serves all the tiles, because each tile has a directory to itself.
        add_block(*ifd, k_tag_tile, tile.data);
        chain.push_back(std::move(ifd));
    }
}

} // namespace

_oqozfile::_oqozfile(const iQoz::_compressed_data& data, const image::_bitmap_image_uint8& preview,
    const image::_generic_image_meta& meta, bool big_endian)
{
    tiff::_ifd& ifd0 = ifds().push_back(std::make_unique<tiff::_ifd>());
    write_preview_ifd(ifd0, preview);

    // A file without EXIF data is as good as one with it.
    try {
        exif::write(ifd0, meta, big_endian);
    } catch (const std::exception&) {
    }

    auto offset = std::make_unique<tiff::_tag_uint>(k_tag_ifd_offset, tiff::k_type_long);
    auto chains = std::make_unique<tiff::_tag_ifds>(*offset);
    auto chain = std::make_unique<tiff::_ifdlist>();
    write_private_chain(*chain, data, meta);
    chains->get_ifdlist().push_back(std::move(chain));
    // Moving the pointer leaves the tag object where it is, so the reference given to the chains
    // tag above still points to it.
    ifd0.add_tag(std::move(offset));
    ifd0.add_tag(std::move(chains));
}

_oqozfile::~_oqozfile() = default;

} // namespace qel::io::qoz_output

namespace qel::io::qoz_input {

using namespace qoz_format;

namespace {

/// The stored text passes when it has 4 bytes and does not compare above `current`, byte by byte.
void check_version(const std::string& text, std::uint32_t current)
{
    // The first differing byte decides. Against a limit of "0102", "0099" passes because '0' < '1'
    // at the second byte, and "0110" fails at the third; equal texts pass. The bytes are compared
    // as unsigned, so values from 0x80 up count as higher than digits.
    const std::string limit = iQoz::version_text(current);
    bool ok = text.size() == 4;
    for (std::size_t i = 0; ok && i < 4; ++i) {
        const auto a = static_cast<unsigned char>(text[i]);
        const auto b = static_cast<unsigned char>(limit[i]);
        if (a != b) {
            ok = a < b;
            break;
        }
    }
    if (!ok)
        throw_qoz_error("Unsupported Qoz file format version");
}

/// A 32-bit size value of the file as a positive int32 image size, else the reader's error.
std::int32_t size_value(const tiff::_ifd& ifd, std::uint32_t id)
{
    const std::uint32_t v = ifd.get_uint(id);
    // 2147483647 is the largest size let through; one more would turn negative in the cast. Zero
    // passes here, and for the image size it is the input driver's constructor that refuses it.
    if (v > 0x7FFFFFFFu)
        throw_qoz_error("Corrupted Qoz file (bad image size)");
    return static_cast<std::int32_t>(v);
}

// The value is narrowed from double to float, and values after the first are ignored.
float first_float(const tiff::_ifd& ifd, std::uint32_t id)
{
    const std::vector<double>& values = ifd.get_tag(id).get_float();
    if (values.empty())
        throw_qoz_error("Corrupted Qoz file (tag without value)");
    return static_cast<float>(values[0]);
}

// Size and both versions are required, and their errors go to the caller. Meta and precision are
// optional: without them the image can still be decoded, so they fall back to empty text and 0.
iQoz::_header read_header(const tiff::_ifd& ifd)
{
    iQoz::_header header;
    header.width = size_value(ifd, 256);
    header.height = size_value(ifd, 257);
    // Kept in the header after the check, since make_decompressor chooses the decoder by it.
    header.format_version = ifd.get_tag(k_tag_format_version).get_undefined();
    check_version(header.format_version, iQoz::k_format_version);
    header.colorspace_version = ifd.get_tag(k_tag_colorspace_version).get_undefined();
    check_version(header.colorspace_version, iQoz::k_colorspace_version);
    try {
        header.meta = ifd.get_tag(k_tag_meta).get_undefined();
    } catch (const _nvterror_runtime&) {
        // Only the library's own runtime error counts as a missing tag; others, such as
        // std::bad_alloc, pass on.
        header.meta.clear();
    }
    try {
        const std::vector<double>& values = ifd.get_tag(k_tag_precision).get_float();
        header.precision = values.empty() ? 0.0f : static_cast<float>(values[0]);
    } catch (const _nvterror_runtime&) {
        header.precision = 0.0f;
    }
    return header;
}

// With load_blocks false, only the parameters and the miniature's size are read and the three
// strings stay empty. The progress steps are counted in both cases.
iQoz::_background read_background(
    basic_types::_reader& reader, tiff::_ifd& ifd, bool load_blocks, _task_controller& progress)
{
    iQoz::_background bg;
    bg.linear_threshold = first_float(ifd, k_tag_linear_threshold);
    bg.brightness_multiplier = first_float(ifd, k_tag_brightness_multiplier);
    bg.chroma_multiplier = first_float(ifd, k_tag_chroma_multiplier);
    _task_step_counter steps(progress, 3);
    steps.next();
    if (load_blocks)
        bg.tableB = read_block(reader, ifd, k_tag_table_b);
    steps.next();
    if (load_blocks)
        bg.tableC = read_block(reader, ifd, k_tag_table_c);
    bg.i32MiniatureWidth = size_value(ifd, 256);
    bg.i32MiniatureHeight = size_value(ifd, 257);
    steps.next();
    if (load_blocks)
        bg.miniature = read_block(reader, ifd, k_tag_miniature);
    return bg;
}

std::unique_ptr<image::_bitmap_image_uint8> read_preview(basic_types::_reader& reader, tiff::_ifd& ifd)
{
    const std::uint32_t width = ifd.get_uint(256);
    const std::uint32_t height = ifd.get_uint(257);
    const std::uint32_t photometric = ifd.get_uint(262);
    if (photometric != 2)
        throw_qoz_error("Qoz thumbnail is of unsupported format");
    // Compression, orientation and planar layout may be absent; 1 is the TIFF default for each of
    // them.
    if (ifd.get_uint_or(259, 1) != 1)
        throw_qoz_error("Qoz thumbnail is of unsupported compression type");
    bool rgb8 = false;
    try {
        const std::vector<std::uint32_t>& bits = ifd.get_tag(258).get_unsigned();
        rgb8 = bits.size() == 3 && bits[0] == 8 && bits[1] == 8 && bits[2] == 8;
    } catch (const _nvterror_runtime&) {
        // A missing bit-depth tag is reported as an unsupported colour format, like a wrong depth.
        rgb8 = false;
    }
    if (!rgb8)
        throw_qoz_error("Qoz thumbnail is of unsupported color format");
    if (ifd.get_uint_or(274, 1) != 1 || ifd.get_uint_or(284, 1) != 1)
        throw_qoz_error("Qoz thumbnail is of unsupported format");
    auto* offsets = dynamic_cast<tiff::_tag_uint*>(&ifd.get_tag(273));
    if (!offsets || offsets->get_unsigned().size() != 1)
        throw_qoz_error("Qoz thumbnail is of unsupported format");
    // With sides up to 0x7FFFFFFF the product is at most about 1.38e19 and fits 64 bits. Larger
    // sides could wrap here, but the range test below refuses them before the strip is read.
    const std::uint64_t bytes = std::uint64_t { width } * height * 3;
    auto* counts = dynamic_cast<tiff::_tag_uint*>(&ifd.get_tag(279));
    // The stored length must match exactly: a 640 × 480 preview needs 921600 bytes.
    if (!counts || counts->get_unsigned().size() != 1 || counts->get_unsigned()[0] != bytes)
        throw_qoz_error("Qoz thumbnail is corrupted");
    // The sizes now fit the strip, which the container checks against the stream before
    // anything the size of the preview is allocated.
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
        throw_qoz_error("Qoz thumbnail is corrupted");

    std::string pixels;
    try {
        tiff::_tag_striped_data strip(reader, *offsets, *counts);
        // The copy below runs for as many bytes as the string has, so its size must equal that of
        // the bitmap made from width and height.
        if (strip.get_string().size() != 1 || strip.get_string()[0].size() != bytes)
            throw_qoz_error("Qoz file I/O error");
        pixels = std::move(strip.get_string()[0]);
    } catch (const std::exception&) {
        // Whatever went wrong while reading the strip, including the check above, is reported with
        // this one text.
        throw_qoz_error("Qoz file I/O error");
    }
    auto meta = std::make_unique<image::_bitmap_image_meta>(
        static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), color::_colorspace_sRGB::create(true));
    auto bitmap = std::make_unique<image::_bitmap_image_uint8>(std::move(meta));
    std::copy(pixels.begin(), pixels.end(), reinterpret_cast<char*>(bitmap->data()));
    return bitmap;
}

} // namespace

// The counterpart of add_block. It returns the first strip, after its CRC has matched, so what
// reaches the decoders is what the checksum was made from.
std::string read_block(basic_types::_reader& reader, tiff::_ifd& ifd, std::uint32_t offset_id)
{
    // A tag of another type under this id makes the cast give null, which is reported as a damaged
    // file.
    auto* offsets = dynamic_cast<tiff::_tag_uint*>(&ifd.get_tag(offset_id));
    if (!offsets)
        throw_qoz_error("Corrupted Qoz file (bad tag offset)");
    auto* lengths = dynamic_cast<tiff::_tag_uint*>(&ifd.get_tag(offset_id + 10));
    if (!lengths)
        throw_qoz_error("Corrupted Qoz file (bad tag data length)");
    tiff::_tag_striped_data strips(reader, *offsets, *lengths);
    if (strips.get_string().empty())
        throw_qoz_error("Corrupted Qoz file (block without data)");
    const std::uint32_t crc = ifd.get_uint(offset_id + 20);
    std::string& bytes = strips.get_string()[0];
    if (block_crc(bytes) != crc)
        throw_qoz_error("Corrupted Qoz file (checksum mismatch)");
    // Since bytes is a reference, a plain return would copy the block; the move takes it out of
    // the strip object, which ends here anyway.
    return std::move(bytes);
}

// Serves both opening and loading. The flag load_blocks decides whether block data is read; sizes,
// versions and parameters are read and checked either way.
std::unique_ptr<iQoz::_decompressor_itf> make_decompressor(
    basic_types::_reader& reader, tiff::_ifdlist& chain, bool load_blocks, _task_controller& progress)
{
    // Header and background are required; a chain without them cannot describe an image.
    if (chain.size() < 2)
        throw_qoz_error("Corrupted Qoz file (private IFD chain too short)");
    iQoz::_header header = read_header(chain[0]);
    std::unique_ptr<iQoz::_decompressor_itf> result;
    // Only an exact match selects the old decoder; the other versions that passed read_header go
    // to the current one.
    if (header.format_version == iQoz::version_text(iQoz::k_old_format_version))
        result = std::make_unique<iQoz::_iqoz_decompressor>();
    else
        result = std::make_unique<iQoz::_sqoz_decompressor>();
    result->m_header = std::move(header);

    const std::size_t n = chain.size();
    // The background counts as much as one tile. A chain of 5 directories has 3 tiles and x =
    // 0.25, so the tiles share the range from 0.25 to 1. The size test above keeps the divisor at
    // 1 or more.
    const float x = 1.0f / static_cast<float>(n - 1);
    {
        _task_controller_scaled sub(progress, 0.0f, x);
        result->m_background = read_background(reader, chain[1], load_blocks, sub);
    }
    {
        _task_controller_scaled sub(progress, x, 1.0f);
        _task_step_counter steps(sub, static_cast<int>(n - 2));
        // Cannot wrap below zero, as the chain has at least 2 directories; with exactly 2 there
        // are no tiles and the loop does not run.
        result->m_tiles.reserve(n - 2);
        for (std::size_t i = 2; i < n; ++i) {
            steps.next();
            iQoz::_tile tile;
            tile.i32TileWidth = size_value(chain[i], 256);
            tile.i32TileHeight = size_value(chain[i], 257);
            if (load_blocks)
                tile.data = read_block(reader, chain[i], k_tag_tile);
            result->m_tiles.push_back(std::move(tile));
        }
    }
    return result;
}

_qoz_tifffile::_qoz_tifffile(std::istream& in)
    : tiff::_tifffile(in)
{
    if (ifds().empty())
        throw_qoz_error("Corrupted Qoz file (IFDOffset tag not found)");
    tiff::_ifd& ifd0 = ifds()[0];
    tiff::_tagbase* offset = nullptr;
    try {
        offset = &ifd0.get_tag(k_tag_ifd_offset);
    } catch (const _nvterror_runtime&) {
        // Replaces the container's general missing-tag error with one that names the Qoz tag.
        throw_qoz_error("Corrupted Qoz file (IFDOffset tag not found)");
    }

    // A bad preview makes the whole file fail to open, unlike bad EXIF data further down.
    thumbnail_ = read_preview(reader(), ifd0);

    // The tag holds only an offset until this call follows it, so the list may be examined only
    // afterwards.
    offset->load_ifds(reader());
    std::vector<std::unique_ptr<tiff::_ifdlist>>& chains = offset->get_ifdlist();
    if (chains.empty() || !chains[0])
        throw_qoz_error("Corrupted Qoz file (IFDOffset tag not found)");
    // Does not own the chain: it belongs to the tag inside IFD0, which therefore has to stay in
    // place as long as load may be called.
    chain_ = chains[0].get();

    try {
        exif_ = exif::_reader::read(ifd0, reader(), false);
    } catch (const std::exception&) {
        // Drops whatever was there, so damaged EXIF data looks the same as none and the image
        // still opens.
        exif_.clear();
    }

    // Reads no block data, which keeps opening cheap; a damaged block therefore shows up only in
    // load.
    decompressor_ = make_decompressor(reader(), *chain_, false, dummy_task_controller);
}

_qoz_tifffile::~_qoz_tifffile() = default;

std::unique_ptr<iQoz::_decompressor_itf> _qoz_tifffile::load(_task_controller& progress)
{
    // Gives the caller a new decompressor and leaves decompressor_ as it was, so the file can be
    // loaded more than once, with the blocks read from the stream each time.
    return make_decompressor(reader(), *chain_, true, progress);
}

} // namespace qel::io::qoz_input
