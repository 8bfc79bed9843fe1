/*
 * Opens a TIFF by parsing and checking its structure, then decodes its strips into an interleaved
 * bitmap on request. Constructing the file object runs the decompressor's constructor, which fills
 * the size, layout, strip lists, profile and meta blocks, or throws. get_meta builds a fresh meta
 * from those fields; open_image builds another and hands it to decode, which reads the rows strip
 * by strip and then applies the orientation. decode relies on the checks made at opening. Parsing
 * and decoding share the caller's stream and move its position, so nothing else may read it
 * meanwhile.
 */
#include "io/tiff/tiff_input.h"

#include "color/colorspace.h"
#include "image/internal_image.h"
#include "io/exif/exif_reader.h"
#include "io/input_limits.h"
#include "io/io_detail.h"
#include "io/tiff/tiff_strip_decoders.h"
#include "io/tiff_container/tiff_meta.h"
#include "io/tiff_container/tiff_tag_ids.h"
#include "runtime/charconv.h"
#include "runtime/logger.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/mformat.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>

namespace qel::io::tiff32_input {

using namespace tiff::tag_ids;

namespace {

constexpr char k_name[] = "tiff";
constexpr char k_alias[] = "tif";

constexpr std::uint32_t k_photometric_black_is_zero = 1;
constexpr std::uint32_t k_photometric_rgb = 2;

// The most bytes one byte of compressed data can decode to: a PackBits run turns 2
// bytes into 128; an LZW code of 12 bits names at most 3839 bytes; zlib's deflate
// expands at most 1032 times. Strips that claim more pixels than that are refused
// before anything is allocated.
std::uint64_t expansion_limit(std::uint32_t compression)
{
    // The LZW figure is 3839 bytes from 1.5 bytes of code, about 2559.3, rounded up. The default
    // stands for uncompressed data, one byte for one; the constructor has refused other codings
    // before check_strips asks.
    switch (compression) {
    case k_compression_packbits:
        return 64;
    case k_compression_lzw:
        return 2560;
    case k_compression_deflate:
        return 1032;
    default:
        return 1;
    }
}

[[noreturn]] void fail(int line, const char* detail)
{
    // The parameter named detail does not hide the namespace here: a name in front of :: is looked
    // up among namespaces and types only.
    throw_runtime_error(
        QEL_FILE, line, (_mformat<char>(detail::translate("TIFF input: {0}")) % detail::translate(detail)).str());
}

bool has_tag(const tiff::_ifd& ifd, std::uint32_t id)
{
    return ifd.tags().count(id) != 0;
}

// The single value of an optional tag: `fallback` when the tag is absent; a present tag
// must be well formed.
std::uint32_t optional_uint(const tiff::_ifd& ifd, std::uint32_t id, std::uint32_t fallback)
{
    return has_tag(ifd, id) ? ifd.get_uint(id) : fallback;
}

// The bytes of the profile tag, stored as UNDEFINED or (by some writers) as BYTE.
std::string profile_bytes(const tiff::_tagbase& tag)
{
    // BYTE values arrive widened to 32 bits each and are narrowed back one by one, so both storage
    // forms give the same string.
    if (tag.type() == tiff::k_type_byte) {
        const std::vector<std::uint32_t>& values = tag.get_unsigned();
        std::string bytes(values.size(), '\0');
        for (std::size_t i = 0; i < values.size(); ++i)
            bytes[i] = static_cast<char>(values[i]);
        return bytes;
    }
    return tag.get_undefined();
}

std::size_t sample_bytes(std::uint8_t type)
{
    return type == k_sample_u8 ? 1 : type == k_sample_u16 ? 2 : 4;
}

// The words stored as "data type" in the TIFF block. The output driver's sample_type_of accepts
// exactly these three, so the two functions have to change together.
std::string data_type_text(std::uint8_t type)
{
    return type == k_sample_float ? "float" : type == k_sample_u8 ? "8bit" : "16bit";
}

// Combines four tags into one description of a pixel and throws on contradictions. On return
// color_samples is at least 1 and sample_types has one entry per sample, so callers may read
// sample_types[0] without a test.
_sample_layout read_layout(const tiff::_ifd& ifd, std::uint32_t photometric)
{
    _sample_layout layout;
    layout.samples_per_pixel = optional_uint(ifd, k_tag_samples, 1);
    if (layout.samples_per_pixel == 0)
        fail(__LINE__, "broken SamplesPerPixel value");

    std::vector<std::uint32_t> formats;
    std::vector<std::uint32_t> bits;
    if (has_tag(ifd, k_tag_sample_format))
        formats = ifd.get_tag(k_tag_sample_format).get_unsigned();
    if (has_tag(ifd, k_tag_bits))
        bits = ifd.get_tag(k_tag_bits).get_unsigned();

    // Only the number of ExtraSamples entries is used, not their values. Without the tag, an RGB
    // pixel of four samples counts as three colours and one extra; in other layouts every sample
    // counts as colour.
    if (has_tag(ifd, k_tag_extra_samples))
        layout.extra_samples = ifd.get_tag(k_tag_extra_samples).count();
    else
        layout.extra_samples = (photometric == k_photometric_rgb && layout.samples_per_pixel == 4) ? 1 : 0;

    if (!formats.empty() && formats.size() != layout.samples_per_pixel)
        fail(__LINE__, "broken SampleFormat tag");
    if (!bits.empty() && bits.size() != layout.samples_per_pixel)
        fail(__LINE__, "broken BitsPerSample tag");
    // Leaves at least one colour sample and keeps the unsigned subtraction below from wrapping: 3
    // samples with 3 extras are refused, 4 with 1 give 3 colours.
    if (layout.extra_samples >= layout.samples_per_pixel)
        fail(__LINE__, "too long ExtraSample tag");
    layout.color_samples = layout.samples_per_pixel - layout.extra_samples;

    for (std::uint64_t i = 0; i < layout.samples_per_pixel; ++i) {
        const std::uint32_t format = formats.empty() ? 1 : formats[i];
        // A missing BitsPerSample counts as 1 bit, which no branch below accepts, so such a file
        // is refused on the first pass. A present list was matched with samples_per_pixel above,
        // so the loop runs no further than the tag's own entries.
        const std::uint32_t width = bits.empty() ? 1 : bits[i];
        std::uint8_t type = 0;
        // Format 4, undefined data, is read as unsigned integers like format 1. Format 3 is IEEE
        // float; signed integers, format 2, end in the last branch.
        if (format == 1 || format == 4) {
            if (width == 8)
                type = k_sample_u8;
            else if (width == 16)
                type = k_sample_u16;
            else
                fail(__LINE__, "unsupported bit depth");
        } else if (format == 3) {
            if (width != 32)
                fail(__LINE__, "unsupported bit depth");
            type = k_sample_float;
        } else {
            fail(__LINE__, "unsupported sample type entry");
        }
        layout.sample_types.push_back(type);
    }
    layout.uniform = std::all_of(layout.sample_types.begin(), layout.sample_types.end(),
        [&](std::uint8_t t) { return t == layout.sample_types.front(); });
    return layout;
}

// The descriptor of the file's samples.
std::unique_ptr<color::_colorspace> make_colorspace(const std::string& profile, std::uint8_t sample_type)
{
    // Serves both the checks at opening and every meta made later, so the two cannot disagree. The
    // flag is true for integer samples, which get sRGB with its tone curve, and false for float
    // samples, which get the linear form.
    if (!profile.empty())
        return color::_colorspace_ICC::create(profile);
    return color::_colorspace_sRGB::create(sample_type != k_sample_float);
}

// ---- the built-in grey profile --------------------------------------------------------

class _icc_bytes {
public:
    // Keeps the low 8 bits only, so the wider writers can pass a whole value: u16(0x1234) appends
    // 12 and then 34. The high byte goes first on any host because ICC profiles are big-endian.
    _icc_bytes& u8(std::uint32_t v)
    {
        bytes_.push_back(static_cast<char>(v & 0xFF));
        return *this;
    }
    _icc_bytes& u16(std::uint32_t v) { return u8(v >> 8).u8(v); }
    _icc_bytes& u32(std::uint32_t v) { return u16(v >> 16).u16(v); }
    _icc_bytes& sig(const char* s) { return text(s, 4); }
    // Fixed point with 16 fraction bits, rounded to nearest: 1.0 becomes 0x00010000 and 0.9642
    // becomes 63190, or 0x0000F6D6.
    _icc_bytes& fixed(double v) { return u32(static_cast<std::uint32_t>(std::lround(v * 65536.0))); }
    _icc_bytes& text(const char* s, std::size_t n)
    {
        bytes_.append(s, n);
        return *this;
    }
    _icc_bytes& zeros(std::size_t n)
    {
        bytes_.append(n, '\0');
        return *this;
    }
    std::string& str() { return bytes_; }

private:
    std::string bytes_;
};

// Builds the four tag bodies first, because the header and the tag table need their sizes and
// offsets, and then joins everything in file order.
std::string build_grey_profile()
{
    // Tag data, in file order. The description keeps the ASCII, Unicode and ScriptCode
    // counts (all but the ASCII text empty) without the fixed 67-byte ScriptCode area;
    // profile readers stop at the counts. The copyright text fills the profile to 314
    // bytes.
    static const char k_copyright[] = "No copyright, use freely. HDR Zentor library.";
    _icc_bytes desc;
    desc.sig("desc").zeros(4).u32(5).text("gray", 5).u32(0).u32(0).u16(0).u8(0);
    _icc_bytes wtpt;
    wtpt.sig("XYZ ").zeros(4).fixed(0.9505).fixed(1.0).fixed(1.0887);
    _icc_bytes trc;
    // The sRGB tone curve: Y = (a·X + b)^g above d, c·X below.
    trc.sig("para").zeros(4).u16(3).u16(0);
    // A curve of this type lists its parameters in the order g, a, b, c, d.
    trc.fixed(2.4).fixed(1.0 / 1.055).fixed(0.055 / 1.055).fixed(1.0 / 12.92).fixed(0.04045);
    _icc_bytes cprt;
    // sizeof includes the closing NUL, which the text type requires: 46 bytes of text after 8
    // bytes of type and padding make a tag of 54.
    cprt.sig("text").zeros(4).text(k_copyright, sizeof k_copyright);

    // The 128-byte header, the 4-byte tag count and four 12-byte entries end at 180. The bodies
    // start at 180, 208, 228 and 260, and the last ends at 314. These offsets are multiples of 4,
    // as ICC requires, without any padding; changing the length of a body ahead of another can
    // break that.
    constexpr std::uint32_t k_tag_table = 128 + 4 + 4 * 12;
    const std::uint32_t desc_at = k_tag_table;
    const auto wtpt_at = static_cast<std::uint32_t>(desc_at + desc.str().size());
    const auto trc_at = static_cast<std::uint32_t>(wtpt_at + wtpt.str().size());
    const auto cprt_at = static_cast<std::uint32_t>(trc_at + trc.str().size());
    const auto size = static_cast<std::uint32_t>(cprt_at + cprt.str().size());

    _icc_bytes p;
    p.u32(size).zeros(4).u32(0x04200000).sig("scnr").sig("GRAY").sig("XYZ ");
    p.u16(2024).u16(1).u16(1).u16(0).u16(0).u16(0); // creation date
    p.sig("acsp").zeros(4).u32(0).zeros(4).zeros(4).zeros(8).u32(3);
    p.fixed(0.9642).fixed(1.0).fixed(0.8249); // D50 connection-space illuminant
    // These 48 zero bytes follow the first 80 and complete the 128-byte header that k_tag_table
    // counts on.
    p.zeros(4).zeros(16).zeros(28);
    p.u32(4);
    p.sig("desc").u32(desc_at).u32(static_cast<std::uint32_t>(desc.str().size()));
    p.sig("cprt").u32(cprt_at).u32(static_cast<std::uint32_t>(cprt.str().size()));
    p.sig("wtpt").u32(wtpt_at).u32(static_cast<std::uint32_t>(wtpt.str().size()));
    p.sig("kTRC").u32(trc_at).u32(static_cast<std::uint32_t>(trc.str().size()));
    // The bodies must be joined in the order in which the offsets were summed. The table above may
    // list them differently, and does: cprt is its second entry but the last body.
    p.str() += desc.str() + wtpt.str() + trc.str() + cprt.str();
    QEL_ASSERT(p.str().size() == 314);
    return p.str();
}

// ---- pixels ---------------------------------------------------------------------------

template <class T> void read_samples(basic_types::_reader& reader, T* out, std::size_t count)
{
    // Wider samples go through the reader's array calls so that the file's byte order is applied;
    // single bytes have no order and are read directly.
    if constexpr (std::is_same_v<T, unsigned char>)
        reader.read_bytes(reinterpret_cast<char*>(out), count);
    else if constexpr (std::is_same_v<T, unsigned short>)
        reader.read_u16_array(out, count);
    else
        reader.read_float_array(out, count);
}

// Row-major c-channel pixels of w × h, transformed in place or into `out`.
template <class T> void flip_vertical(T* p, std::size_t w, std::size_t h, std::size_t c)
{
    const std::size_t row = w * c;
    // Stops at the middle, since going on would swap the rows back. With 5 rows, 0 and 4 and then
    // 1 and 3 change places, and row 2 stays.
    for (std::size_t i = 0; i < h / 2; ++i)
        std::swap_ranges(p + i * row, p + (i + 1) * row, p + (h - 1 - i) * row);
}

template <class T> void mirror_rows(T* p, std::size_t w, std::size_t h, std::size_t c)
{
    for (std::size_t y = 0; y < h; ++y) {
        T* row = p + y * w * c;
        // Exchanges whole pixels of c samples, so the channel order within a pixel is kept; the
        // middle pixel of an odd width stays where it is.
        for (std::size_t x = 0; x < w / 2; ++x)
            std::swap_ranges(row + x * c, row + (x + 1) * c, row + (w - 1 - x) * c);
    }
}

// The output has w rows of h pixels. With w = 3 and h = 2, the pixel at x = 2, y = 0 moves from
// index 2 to index 4. The two buffers must not overlap, because nothing is kept aside.
template <class T> void transpose(const T* in, T* out, std::size_t w, std::size_t h, std::size_t c)
{
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            std::memcpy(out + (x * h + y) * c, in + (y * w + x) * c, c * sizeof(T));
}

template <class T> struct _bitmap_of {
    using type = image::_bitmap_image_common<T>;
};
template <> struct _bitmap_of<unsigned char> {
    using type = image::_bitmap_image_uint8;
};

} // namespace

const std::string& builtin_grey_profile()
{
    // Built on the first call and shared by later ones. A local static is initialised once even if
    // several threads arrive together, and the reference stays valid until the program ends.
    static const std::string profile = build_grey_profile();
    return profile;
}

// ---- the decompressor -----------------------------------------------------------------

_tiff32_decompressor::_tiff32_decompressor(std::istream& in)
    : tiff::_tifffile(in)
{
    const tiff::_ifd& ifd = ifds()[0];

    const std::uint32_t w = ifd.get_uint(k_tag_width);
    const std::uint32_t h = ifd.get_uint(k_tag_length);
    photometric = ifd.get_uint(k_tag_photometric);
    // Sizes are kept as signed 32-bit numbers, so anything above 2147483647 would turn negative in
    // the casts below.
    if (w == 0 || h == 0 || w > std::uint32_t(std::numeric_limits<std::int32_t>::max())
        || h > std::uint32_t(std::numeric_limits<std::int32_t>::max()))
        fail(__LINE__, "wrong image size");
    width = static_cast<std::int32_t>(w);
    height = static_cast<std::int32_t>(h);

    compression = optional_uint(ifd, k_tag_compression, k_compression_none);
    if (compression != k_compression_none && compression != k_compression_lzw && compression != k_compression_packbits
        && compression != k_compression_deflate)
        fail(__LINE__, "unsupported compression");
    predictor = optional_uint(ifd, k_tag_predictor, 1);

    // Has to follow the reading of photometric, which decides whether a fourth sample without an
    // ExtraSamples tag is an extra one.
    layout = read_layout(ifd, photometric);
    if (!layout.uniform)
        fail(__LINE__, "samples of different element types are unsupported");

    orientation = optional_uint(ifd, k_tag_orientation, 1);
    if (optional_uint(ifd, k_tag_planar, 1) != 1)
        fail(__LINE__, "unsupported PlanarConfiguration");
    // The default is larger than any accepted height, so a file without the tag is treated as a
    // single strip.
    rows_per_strip = optional_uint(ifd, k_tag_rows_per_strip, 0xFFFFFFFFu);
    strip_offsets = ifd.get_tag(k_tag_strip_offsets).get_unsigned();
    strip_byte_counts = ifd.get_tag(k_tag_strip_byte_counts).get_unsigned();
    if (strip_offsets.size() != strip_byte_counts.size())
        fail(__LINE__, "unbalanced strip offsets/lengths");

    image::_meta_collection tiff_block = _tiff_meta(ifd);
    tiff_block.set("data type", image::make_string_tag(utils::latin1_to_wide(data_type_text(layout.sample_types[0]))));
    meta_blocks[k_tiff_block] = std::move(tiff_block);

    try {
        // Earlier reads may have left the stream in a failed state, in which seeking does nothing.
        // The right side of the assignment is evaluated before the map entry is made, so a
        // throwing read leaves no empty EXIF block behind.
        reader().stream().clear();
        meta_blocks[exif::k_exif_block] = exif::_reader::read(ifd, reader(), false);
    } catch (const std::exception&) {
        // EXIF is optional: a file whose block cannot be read opens without it.
    }

    // Set before the embedded profile is tried: a usable one replaces the grey profile, and an
    // unusable one leaves it in place.
    if (photometric == k_photometric_black_is_zero)
        icc_profile = builtin_grey_profile();
    if (has_tag(ifd, k_tag_icc_profile)) {
        // An embedded profile that cannot be used is left out, like other optional
        // metadata; the file then opens as it would without one.
        try {
            std::string embedded = profile_bytes(ifd.get_tag(k_tag_icc_profile));
            // Created only to find out whether it throws; the result is dropped. icc_profile is
            // assigned after this call, so a failure cannot leave a bad profile there.
            color::_colorspace_ICC::create(embedded);
            icc_profile = std::move(embedded);
        } catch (const std::exception& e) {
            utils::logger::log(std::string("TIFF input: embedded ICC profile ignored: ") + e.what());
        }
    }

    const std::unique_ptr<color::_colorspace> space = make_colorspace(icc_profile, layout.sample_types[0]);
    if (space->get_type() == color::cs_type_RGB && photometric != k_photometric_rgb)
        fail(__LINE__, "unsupported PhotometricInterpretation");
    // read_strips stores color_samples values per pixel in a bitmap made from this colour space,
    // so the counts have to match; decode asserts the same. A one-component grey profile on a file
    // with three colour samples is refused here.
    if (static_cast<std::uint64_t>(space->datacount()) != layout.color_samples)
        fail(__LINE__, "unbalanced number of colorspace/data components");

    // Horizontal differencing is undone for integer samples of LZW and deflate strips;
    // uncompressed and PackBits strips carry no predictor.
    if (predictor != 1 && (compression == k_compression_lzw || compression == k_compression_deflate)
        && (predictor != 2 || layout.sample_types[0] == k_sample_float))
        fail(__LINE__, "unsupported predictor");

    // Comes last because it needs the size, layout, compression and strip lists, all set by now.
    check_strips();
}

_tiff32_decompressor::~_tiff32_decompressor() = default;

void _tiff32_decompressor::check_strips()
{
    const std::uint64_t bytes = sample_bytes(layout.sample_types[0]);
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    // The bitmap's samples must be countable in a signed 32-bit byte count.
    if (pixels * layout.color_samples * bytes > std::uint64_t(std::numeric_limits<std::int32_t>::max())
        || std::uint64_t(width) * layout.samples_per_pixel > std::uint64_t(std::numeric_limits<std::int32_t>::max()))
        fail(__LINE__, "image too large");
    if (rows_per_strip == 0)
        fail(__LINE__, "broken RowsPerStrip value");

    std::istream& in = reader().stream();
    in.clear();
    // Counted from the start of the stream, the bytes left are the length of the whole file.
    in.seekg(0, std::ios::beg);
    const std::uint64_t file_end = basic_types::bytes_left(in);
    // The pixel limit, and the whole file at the compression's densest coding of a pixel's
    // samples; each strip is measured below.
    const std::uint64_t pixel_bytes = layout.samples_per_pixel * bytes;
    // The division rounds down, hence the minimum of 1: uncompressed 16-bit RGB gives 1 / 6 = 0.
    // PackBits with 8-bit RGB gives 64 / 3 = 21.
    check_declared_size(detail::translate("TIFF input"), width, height, std::int64_t(file_end),
        { std::int64_t(std::max<std::uint64_t>(1, expansion_limit(compression) / pixel_bytes)), 8 });

    // Rounds up: 100 rows in strips of 16 need (100 + 15) / 16 = 7 strips. The 64-bit sum matters,
    // since the default rows_per_strip would wrap in 32 bits. Surplus strips in the file are
    // tolerated.
    const std::uint64_t strips_needed = (std::uint64_t(height) + rows_per_strip - 1) / rows_per_strip;
    if (strip_offsets.size() < strips_needed)
        fail(__LINE__, "missing strip data");

    const std::uint64_t row_bytes = std::uint64_t(width) * layout.samples_per_pixel * bytes;
    const std::uint64_t limit = expansion_limit(compression);
    for (std::uint64_t j = 0; j < strips_needed; ++j) {
        // The last strip may be shorter: with 100 rows in strips of 16, strip 6 holds 100 - 96 =
        // 4.
        const std::uint64_t rows = std::min<std::uint64_t>(rows_per_strip, std::uint64_t(height) - j * rows_per_strip);
        const std::uint64_t need = rows * row_bytes;
        const std::uint64_t offset = strip_offsets[j];
        // Tested before the subtraction below, which would wrap for an offset past the end.
        if (offset >= file_end)
            fail(__LINE__, "strip data outside the file");
        // The byte count does not bound an LZW strip, which ends at its own code.
        std::uint64_t available = file_end - offset;
        if (compression != k_compression_lzw)
            available = std::min<std::uint64_t>(available, strip_byte_counts[j]);
        // For example, 16 rows of 100 pixels in 8-bit RGB need 4800 bytes. A deflate strip of 4
        // bytes can yield at most 4128 and is refused; one of 5 bytes, with 5160, passes.
        if (need > available * limit)
            fail(__LINE__, "strip data too short for the image size");
    }
}

// Runs on a row whose extra samples are already gone, hence the stride of color_samples. Each
// sample was stored as the difference from the same channel one pixel to the left, so dropping the
// other channels does not disturb the sums.
template <class T> void _tiff32_decompressor::undo_predictor(T* row) const
{
    const std::size_t c = layout.color_samples;
    const std::size_t n = std::size_t(width) * c;
    // The first pixel is stored whole, so the sums start at the second and must go left to right,
    // each using a restored value. The cast wraps as the format expects: in 8 bits, 250 + 10 gives
    // 4.
    for (std::size_t i = c; i < n; ++i)
        row[i] = static_cast<T>(row[i] + row[i - c]);
}

template <class T> void _tiff32_decompressor::read_strips(T* pixels, _task_controller& progress)
{
    const std::size_t spp = layout.samples_per_pixel;
    const std::size_t c = layout.color_samples;
    const std::size_t row_samples = std::size_t(width) * spp;
    const bool with_extra = layout.extra_samples != 0;
    // Rows without extra samples are decoded straight into the bitmap, where the file's row and
    // the bitmap's row have the same length; the side buffer stays empty then.
    std::vector<T> row_buffer(with_extra ? row_samples : 0);
    const bool differenced
        = predictor == 2 && (compression == k_compression_lzw || compression == k_compression_deflate);

    std::istream& in = reader().stream();
    _task_step_counter steps(progress, height);
    std::int64_t y = 0;
    // The height ends both loops, because the last strip may hold fewer rows than rows_per_strip
    // and the file may list more strips than the image needs.
    for (std::size_t j = 0; j < strip_offsets.size() && y < height; ++j) {
        // The previous strip's decoder may have run into the end of the file, and the seek would
        // fail in that state.
        in.clear();
        in.seekg(static_cast<std::streamoff>(strip_offsets[j]), std::ios::beg);
        // Declared before the stream that reads from it, so it is destroyed after that stream.
        const std::unique_ptr<std::streambuf> decoder = make_strip_decoder(compression, in, strip_byte_counts[j]);
        std::istream strip(decoder.get());
        // By default a stream catches what its buffer throws and only sets badbit; with this mask
        // the original exception is thrown on to the caller.
        strip.exceptions(std::ios::badbit); // decoder errors keep their own message
        basic_types::_reader strip_reader(strip, reader().big_endian());
        for (std::uint64_t k = 0; k < rows_per_strip && y < height; ++k, ++y) {
            steps.next();
            T* row = pixels + std::size_t(y) * std::size_t(width) * c;
            if (!with_extra) {
                read_samples(strip_reader, row, row_samples);
            } else {
                read_samples(strip_reader, row_buffer.data(), row_samples);
                for (std::size_t x = 0; x < std::size_t(width); ++x)
                    std::memcpy(row + x * c, row_buffer.data() + x * spp, c * sizeof(T));
            }
            // Float samples never get here with differencing on, as the constructor refuses that
            // combination.
            if constexpr (!std::is_same_v<T, float>) {
                if (differenced)
                    undo_predictor(row);
            }
        }
    }
}

std::unique_ptr<image::_generic_image> _tiff32_decompressor::decode(
    std::unique_ptr<image::_bitmap_image_meta> meta, _task_controller& progress)
{
    // The pointer argument is null and never read; it only tells the generic lambda which sample
    // type to use.
    auto run = [&]<class T>(T*) -> std::unique_ptr<image::_generic_image> {
        using bitmap_type = typename _bitmap_of<T>::type;
        auto bitmap = std::make_unique<bitmap_type>(std::move(meta));
        QEL_ASSERT(static_cast<std::uint64_t>(bitmap->channels()) == layout.color_samples);
        read_strips(bitmap->data(), progress);

        const std::size_t c = layout.color_samples;
        std::size_t w = std::size_t(width);
        std::size_t h = std::size_t(height);
        // Orientations 5 to 8 exchange rows and columns first, and the flips below finish the work
        // on the new size. Thus 6 is a transpose and a mirror, a quarter turn clockwise; 8 is a
        // transpose and a vertical flip, a quarter turn the other way; 5 needs no flip.
        if (orientation >= 5 && orientation <= 8) {
            // Transposing changes the size: the pixels move into a bitmap of h × w.
            auto& old_meta = bitmap->get_bitmap_meta();
            auto turned_meta = std::make_unique<_input_tiff32_meta>(
                static_cast<std::int32_t>(h), static_cast<std::int32_t>(w), old_meta.get_colorspace().clone());
            // Copies the plain tags over whatever the new meta holds, so width and height have to
            // be set after it. External blocks are not part of that collection and are copied on
            // their own.
            static_cast<image::_meta_collection&>(*turned_meta) = static_cast<const image::_meta_collection&>(old_meta);
            turned_meta->set("width", image::make_int_tag(static_cast<std::int32_t>(h)));
            turned_meta->set("height", image::make_int_tag(static_cast<std::int32_t>(w)));
            turned_meta->external_blocks() = old_meta.external_blocks();
            auto turned = std::make_unique<bitmap_type>(std::move(turned_meta));
            transpose(bitmap->data(), turned->data(), w, h, c);
            // Destroys the old bitmap and with it old_meta, so everything needed from either must
            // have been copied by now.
            bitmap = std::move(turned);
            std::swap(w, h);
        }
        // Values 3 and 7 take both flips, which together make a half turn. Value 1 and values
        // outside 1 to 8 leave the pixels as stored.
        if (orientation == 3 || orientation == 4 || orientation == 7 || orientation == 8)
            flip_vertical(bitmap->data(), w, h, c);
        if (orientation == 2 || orientation == 3 || orientation == 6 || orientation == 7)
            mirror_rows(bitmap->data(), w, h, c);
        return bitmap;
    };
    switch (layout.sample_types[0]) {
    case k_sample_u8:
        return run(static_cast<unsigned char*>(nullptr));
    case k_sample_u16:
        return run(static_cast<unsigned short*>(nullptr));
    default:
        return run(static_cast<float*>(nullptr));
    }
}

// ---- meta, factory and file -----------------------------------------------------------

_input_tiff32_meta::~_input_tiff32_meta() = default;

_config_node _input_tiff32_factory::describe() const
{
    return _config_node(k_name, detail::translate("TIFF32 input driver"), { k_alias });
}

bool _input_tiff32_factory::probe(std::istream& in) const
{
    // Reads four bytes and does not restore the stream position. A shorter stream fails the read
    // and is not a match. The signatures contain a zero byte, so they are compared by length and
    // not as C strings.
    try {
        char head[4] = {};
        in.read(head, sizeof head);
        if (in.fail())
            return false;
        return std::memcmp(head, "II\x2A\x00", 4) == 0 || std::memcmp(head, "MM\x00\x2A", 4) == 0;
    } catch (const std::exception&) {
        return false;
    }
}

std::unique_ptr<_input_file_itf> _input_tiff32_factory::create(std::istream& in) const
{
    return std::make_unique<_input_tiff32_file>(in);
}

_input_tiff32_file::_input_tiff32_file(std::istream& in)
    : decompressor_(in)
{
}

_input_tiff32_file::~_input_tiff32_file() = default;

std::string _input_tiff32_file::format_name() const
{
    return k_name;
}

void _input_tiff32_file::apply_options(const _config_params&) { }

// Builds a new object at each call because decode takes over the meta it is given.
std::unique_ptr<_input_tiff32_meta> _input_tiff32_file::make_meta() const
{
    const _tiff32_decompressor& d = decompressor_;
    auto meta = std::make_unique<_input_tiff32_meta>(
        d.width, d.height, make_colorspace(d.icc_profile, d.layout.sample_types[0]));
    for (const auto& [name, block] : d.meta_blocks)
        meta->external_blocks()[name] = block;

    // Only the horizontal resolution is used. 118.11 dots per centimetre times 2.54 gives about
    // 300 DPI; a unit other than the two named here gives 0 and so no tag. A missing entry that
    // throws ends in the handler and leaves the rest of the meta intact.
    try {
        const image::_meta_collection& block = d.meta_blocks.at(k_tiff_block);
        const std::string unit = image::read_string_tag(block.get("ResolutionUnit"));
        const image::_meta_rational x = image::read_rational_tag(block.get("XResolution"));
        float dpi = static_cast<float>(x.numerator) / static_cast<float>(x.denominator);
        if (unit == "Centimeter")
            dpi = dpi * 25.4f / 10.f;
        else if (unit != "Inch")
            dpi = 0.f;
        if (dpi > 0.f)
            meta->set("DPI", image::make_float_tag(dpi));
    } catch (const std::exception&) {
        // no usable resolution: no "DPI"
    }

    // The noise floor of integer samples: one sixteenth of a step, through the slope
    // of the sRGB curve at black.
    const std::uint8_t type = d.layout.sample_types[0];
    // The stored value is a natural logarithm, about -5.33 for 8-bit and -10.88 for 16-bit
    // samples. Float images get no such tag.
    if (type == k_sample_u8)
        meta->set(
            image::_internal_image_meta::bnoise_tag_name(), image::make_float_tag(std::log(16.f / (256.f * 12.92f))));
    else if (type == k_sample_u16)
        meta->set(
            image::_internal_image_meta::bnoise_tag_name(), image::make_float_tag(std::log(16.f / (65536.f * 12.92f))));
    return meta;
}

std::unique_ptr<image::_generic_image_meta> _input_tiff32_file::get_meta()
{
    return make_meta();
}

std::unique_ptr<image::_generic_image> _input_tiff32_file::open_image(_task_controller& progress)
{
    // May be called repeatedly: decode leaves the parsed fields unchanged and seeks anew for each
    // strip.
    return decompressor_.decode(make_meta(), progress);
}

} // namespace qel::io::tiff32_input
