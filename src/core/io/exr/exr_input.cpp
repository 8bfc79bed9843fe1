#include "io/exr/exr_input.h"

#include "color/colorspace.h"
#include "image/bitmap_image.h"
#include "io/byteorder.h"
#include "io/exr/exr_detail.h"
#include "io/exr/exr_streams.h"
#include "io/input_limits.h"
#include "io/io_detail.h"
#include "io/thumbnail.h"
#include "runtime/buffer.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/meta/tone_applied.h"
#include "runtime/mformat.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfPreviewImage.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfThreading.h>
#include <OpenEXR/ImfTileDescription.h>
#include <OpenEXR/ImfVersion.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <new>

namespace qel::io::openexr_input {

namespace {

constexpr char k_name[] = "exr";

// The largest block the core allocator hands out; the half RGBA pixels must fit in one.
constexpr std::int64_t k_max_block_bytes = INT32_MAX;

[[noreturn]] void fail(int line, const std::string& reason)
{
    throw_runtime_error(QEL_FILE, line, _mformat<char>(detail::translate("OpenEXR input: {0}")) % reason);
}

// Scan lines per chunk of each compression, for the smallest chunk table a file of a
// given height can have. Unknown methods count as the largest block.
int lines_per_chunk(Imf::Compression compression)
{
    switch (compression) {
    case Imf::NO_COMPRESSION:
    case Imf::RLE_COMPRESSION:
    case Imf::ZIPS_COMPRESSION:
        return 1;
    case Imf::ZIP_COMPRESSION:
    case Imf::PXR24_COMPRESSION:
        return 16;
    case Imf::PIZ_COMPRESSION:
    case Imf::B44_COMPRESSION:
    case Imf::B44A_COMPRESSION:
    case Imf::DWAA_COMPRESSION:
        return 32;
    default:
        return 256;
    }
}

// The most bytes of pixel data one byte of a chunk can decode to, for each compression:
// a run of 128 bytes in 2 (RLE); deflate's longest match, 258 bytes, in 2 bits (1032, and
// PXR24's 24-bit floats widen by 4/3 after it); 256 16-bit values from a Huffman code, a run
// code and an 8-bit count, 10 bits (PIZ); a flat 4 x 4 block of halves in 3 bytes (B44). The
// DWA methods and unknown ones are bounded by RLE and deflate in a row (66048), rounded up.
std::int64_t max_expansion(Imf::Compression compression)
{
    switch (compression) {
    case Imf::NO_COMPRESSION:
        return 1;
    case Imf::RLE_COMPRESSION:
        return 64;
    case Imf::ZIPS_COMPRESSION:
    case Imf::ZIP_COMPRESSION:
        return 1032;
    case Imf::PXR24_COMPRESSION:
        return 1376;
    case Imf::PIZ_COMPRESSION:
        return 512;
    case Imf::B44_COMPRESSION:
    case Imf::B44A_COMPRESSION:
        return 11;
    default:
        return std::int64_t { 1 } << 17;
    }
}

// A line or tile buffer the library may make whatever the file holds: small files pay it
// for decoding, and it stays below the memory a hostile file may cost.
constexpr std::int64_t k_free_chunk_bytes = std::int64_t { 16 } << 20;

// The bytes the library reads for a value of a fixed-size attribute type; 0 for the types
// whose value it reads by its declared size or by its own structure.
std::int64_t fixed_value_size(const std::string& type)
{
    static const std::pair<const char*, int> sizes[] = { { "box2i", 16 }, { "box2f", 16 }, { "chromaticities", 32 },
        { "compression", 1 }, { "double", 8 }, { "envmap", 1 }, { "float", 4 }, { "int", 4 }, { "keycode", 28 },
        { "lineOrder", 1 }, { "m33f", 36 }, { "m33d", 72 }, { "m44f", 64 }, { "m44d", 128 }, { "rational", 8 },
        { "tiledesc", 9 }, { "timecode", 8 }, { "v2i", 8 }, { "v2f", 8 }, { "v2d", 16 }, { "v3i", 12 }, { "v3f", 12 },
        { "v3d", 24 }, { "deepImageState", 1 } };
    for (const auto& [name, size] : sizes)
        if (type == name)
            return size;
    return 0;
}

// The attribute list of every header, walked before the library reads it. The library
// allocates what a value declares (a string's size, a preview's pixels, each entry of a
// string vector) before it reads the bytes, and it reads the values of known types by their
// own structure, whatever size the attribute declares. So every declared size is checked
// against what the file holds, every structure is walked here as the library walks it, and
// a value whose structure does not fill exactly its declared size is refused: the library
// and this walk then read the same bytes. A header ends with an empty name; a multi-part
// file's headers end with an empty header.
void check_attribute_sizes(std::istream& in, bool multi_part)
{
    const std::streampos start = in.tellg();
    std::int64_t left = stream_bytes_left(in);
    if (left < 0)
        return;
    auto read_name = [&](std::string& name) {
        name.clear();
        for (;;) {
            const int c = in.get();
            if (c == std::char_traits<char>::eof())
                fail(__LINE__, detail::translate("the header is truncated"));
            --left;
            if (c == 0)
                return;
            // Names are at most 255 bytes long in files of long names, 31 in others.
            if (name.size() >= 255)
                fail(__LINE__, detail::translate("the header holds an invalid attribute name"));
            name.push_back(static_cast<char>(c));
        }
    };
    auto read_int = [&]() {
        unsigned char bytes[4];
        in.read(reinterpret_cast<char*>(bytes), 4);
        if (in.gcount() != 4)
            fail(__LINE__, detail::translate("the header is truncated"));
        left -= 4;
        return std::int64_t(std::int32_t(std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8
            | std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24));
    };
    auto refuse = [&](const std::string& name, std::int64_t size) {
        fail(__LINE__,
            (_mformat<char>(detail::translate("attribute ''{0}'' claims {1} bytes, more than the file holds")) % name
                % size)
                .str());
    };
    auto mismatch = [&](const std::string& name) {
        fail(__LINE__,
            (_mformat<char>(detail::translate("attribute ''{0}'' does not fill its declared size")) % name).str());
    };
    std::string name;
    std::string type;
    std::string channel;
    for (;;) {
        read_name(name);
        if (name.empty())
            break;
        do {
            read_name(type);
            const std::int64_t size = read_int();
            if (size < 0 || size > left)
                refuse(name, size);
            const std::int64_t value_start = left;
            if (const std::int64_t fixed = fixed_value_size(type); fixed > 0) {
                if (size != fixed)
                    mismatch(name);
                in.seekg(size, std::ios::cur);
                left -= size;
            } else if (type == "chlist") {
                // Entries up to an empty name: the name, then type, linearity, 3 reserved bytes
                // and two sampling factors.
                for (;;) {
                    if (value_start - left >= size)
                        mismatch(name);
                    read_name(channel);
                    if (channel.empty())
                        break;
                    if (left < 16)
                        fail(__LINE__, detail::translate("the header is truncated"));
                    in.seekg(16, std::ios::cur);
                    left -= 16;
                }
            } else if (type == "preview") {
                if (size < 8)
                    mismatch(name);
                const std::int64_t width = std::uint32_t(read_int());
                const std::int64_t height = std::uint32_t(read_int());
                if (width == 0 || height == 0 ? size != 8
                                              : height > (size - 8) / 4 / width || width * height * 4 != size - 8)
                    mismatch(name);
                in.seekg(size - 8, std::ios::cur);
                left -= size - 8;
            } else if (type == "stringvector") {
                while (value_start - left < size) {
                    if (size - (value_start - left) < 4)
                        mismatch(name);
                    const std::int64_t length = read_int();
                    if (length < 0 || length > size - (value_start - left))
                        mismatch(name);
                    in.seekg(length, std::ios::cur);
                    left -= length;
                }
            } else {
                if (type == "idmanifest" && size < 4)
                    mismatch(name);
                // Strings, float vectors, compressed manifests and unknown types: the
                // library reads exactly the declared size.
                in.seekg(size, std::ios::cur);
                left -= size;
            }
            if (value_start - left != size)
                mismatch(name);
            if (!in)
                fail(__LINE__, detail::translate("the header is truncated"));
            read_name(name);
        } while (!name.empty());
        if (!multi_part)
            break;
    }
    in.clear();
    in.seekg(start);
}

// The checks the library leaves to its caller, made on the header alone before the
// library or this driver allocates anything for the pixels: a data window whose size
// does not fit the reader's integers or the allocator, or that needs more chunks than
// the file has room for in its offset table.
void check_header(std::istream& in, openexr_detail::_stdistream& stream)
{
    const std::streampos start = in.tellg();
    char magic[4];
    stream.read(magic, 4);
    if (std::memcmp(magic, k_exr_magic, 4) != 0)
        fail(__LINE__, detail::translate("not an OpenEXR file"));
    unsigned char version_bytes[4];
    stream.read(reinterpret_cast<char*>(version_bytes), 4);
    int version = int(version_bytes[0]) | int(version_bytes[1]) << 8 | int(version_bytes[2]) << 16
        | int(version_bytes[3]) << 24;

    check_attribute_sizes(in, Imf::isMultiPart(version));
    Imf::Header header;
    header.readFrom(stream, version);
    const Imath::Box2i& window = header.dataWindow();
    const std::int64_t width = std::int64_t(window.max.x) - window.min.x + 1;
    const std::int64_t height = std::int64_t(window.max.y) - window.min.y + 1;
    if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX
        || width > k_max_block_bytes / std::int64_t(sizeof(Imf::Rgba)) / height)
        fail(__LINE__,
            (_mformat<char>(detail::translate("unsupported data window ({0}, {1}) - ({2}, {3})")) % window.min.x
                % window.min.y % window.max.x % window.max.y)
                .str());

    if (header.hasTileDescription() && (header.tileDescription().xSize < 1 || header.tileDescription().ySize < 1))
        fail(__LINE__, detail::translate("invalid tile size"));

    // Every chunk of the first part has an 8-byte entry in the offset table that follows
    // the header(s); a multi-part file holds more headers first, so it is not measured.
    if (!Imf::isMultiPart(version)) {
        std::int64_t chunks = 0;
        if (header.hasTileDescription()) {
            const Imf::TileDescription& tiles = header.tileDescription();
            chunks = ((width + tiles.xSize - 1) / tiles.xSize) * ((height + tiles.ySize - 1) / tiles.ySize);
        } else {
            const int lines = lines_per_chunk(header.compression());
            chunks = (height + lines - 1) / lines;
        }
        const std::int64_t left = stream_bytes_left(in);
        if (left >= 0 && left < chunks * 8)
            fail(__LINE__, detail::translate("the file is shorter than its chunk table"));
    }

    // The pixel data must fit in what follows the header at the densest coding the compression
    // allows, and so must the buffer the library makes for one chunk before it reads any: it
    // holds a whole chunk of lines (or a tile) of every channel, however few lines the image
    // has. The whole image is counted low (subsampled channels rounded down), the buffer as the
    // library sizes it.
    const Imf::ChannelList& channels = header.channels();
    if (channels.begin() == channels.end())
        fail(__LINE__, detail::translate("the file holds no channels"));
    std::int64_t image_bytes = 0;
    std::int64_t line_bytes = 0;
    std::int64_t pixel_bytes = 0;
    for (auto channel = channels.begin(); channel != channels.end(); ++channel) {
        const Imf::Channel& c = channel.channel();
        if (c.xSampling < 1 || c.ySampling < 1)
            fail(__LINE__, detail::translate("invalid channel sampling"));
        const std::int64_t size = c.type == Imf::HALF ? 2 : 4;
        image_bytes += size * (width / c.xSampling) * (height / c.ySampling);
        line_bytes += size * ((width + c.xSampling - 1) / c.xSampling);
        pixel_bytes += size;
    }
    std::int64_t chunk_bytes = line_bytes * lines_per_chunk(header.compression());
    if (header.hasTileDescription()) {
        const Imf::TileDescription& tiles = header.tileDescription();
        // Tiles are not subsampled; a product past the allocator's largest block counts as it.
        const std::int64_t tile_line = pixel_bytes * tiles.xSize;
        chunk_bytes = tiles.ySize > k_max_block_bytes / tile_line ? k_max_block_bytes + 1 : tile_line * tiles.ySize;
    }
    if (const std::int64_t left = stream_bytes_left(in); left >= 0) {
        const std::int64_t expansion = max_expansion(header.compression());
        if (image_bytes / expansion > left || (chunk_bytes > k_free_chunk_bytes && chunk_bytes / expansion > left))
            fail(__LINE__,
                (_mformat<char>(detail::translate("the file is too short for an image of {0} x {1}")) % width % height)
                    .str());
    }
    in.clear();
    in.seekg(start);
}

// Library errors become the driver's error; the core's own errors (a cancellation) and
// running out of memory pass as they are.
template <class F> auto guarded(int line, F&& action)
{
    try {
        return action();
    } catch (const _nvterror&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        fail(line, e.what());
    }
}

// The decoded data window: half RGBA, converted to float RGB row by row on request.
class _input_openexr_image : public image::_generic_image, public image::_bitmap_image_source {
public:
    _input_openexr_image(std::unique_ptr<image::_generic_image_meta> meta, int width, _buffer<Imf::Rgba> pixels)
        : _generic_image(std::move(meta), image::k_kind_bitmap)
        , width_(width)
        , pixels_(std::move(pixels))
    {
    }

    void read_scan(int y, int x, int n, _buffer<float>& buffer) const override
    {
        const Imf::Rgba* pixel = pixels_.data() + std::size_t(y) * width_ + x;
        float* out = buffer.data();
        for (int i = 0; i < n; ++i, ++pixel, out += 3) {
            out[0] = pixel->r;
            out[1] = pixel->g;
            out[2] = pixel->b;
        }
    }

    bool is_hdr() const override { return true; }

private:
    int width_;
    _buffer<Imf::Rgba> pixels_;
};

} // namespace

struct _input_openexr_file::_impl {
    explicit _impl(std::istream& in)
        : stream(in)
    {
    }
    openexr_detail::_stdistream stream;
    std::unique_ptr<Imf::RgbaInputFile> file;
    int width = 0;
    int height = 0;
    int min_x = 0;
    int min_y = 0;
    int max_x = 0;
    int max_y = 0;
};

_config_node _input_openexr_factory::describe() const
{
    return _config_node(k_name, detail::translate("OpenEXR input driver"));
}

bool _input_openexr_factory::probe(std::istream& in) const
{
    try {
        char magic[4] = { 0, 0, 0, 0 };
        in.read(magic, sizeof magic);
        return !in.fail() && std::memcmp(magic, k_exr_magic, 4) == 0;
    } catch (const std::exception&) {
        return false;
    }
}

std::unique_ptr<_input_file_itf> _input_openexr_factory::create(std::istream& in) const
{
    return std::make_unique<_input_openexr_file>(in);
}

_input_openexr_file::_input_openexr_file(std::istream& in)
    : impl_(std::make_unique<_impl>(in))
{
    guarded(__LINE__, [&] {
        check_header(in, impl_->stream);
        impl_->file = std::make_unique<Imf::RgbaInputFile>(impl_->stream, openexr_detail::library_thread_count());
    });
    const Imath::Box2i& window = impl_->file->dataWindow();
    impl_->min_x = window.min.x;
    impl_->min_y = window.min.y;
    impl_->max_x = window.max.x;
    impl_->max_y = window.max.y;
    impl_->width = window.max.x - window.min.x + 1;
    impl_->height = window.max.y - window.min.y + 1;
}

_input_openexr_file::~_input_openexr_file() = default;

std::string _input_openexr_file::format_name() const
{
    return k_name;
}

void _input_openexr_file::apply_options(const _config_params&) { }

std::unique_ptr<image::_generic_image_meta> _input_openexr_file::get_meta()
{
    auto meta = std::make_unique<image::_bitmap_image_meta>(
        impl_->width, impl_->height, color::_colorspace_sRGB::create(false));
    const Imf::Header& header = impl_->file->header();
    if (const auto* toned = header.findTypedAttribute<Imf::IntAttribute>(k_exr_tone_applied_attribute);
        toned != nullptr && toned->value() != 0)
        image::set_tone_applied(*meta);
    if (!header.hasPreviewImage())
        return meta;
    // The preview is optional: one the library or the thumbnail cannot use is left out.
    try {
        const Imf::PreviewImage& preview = header.previewImage();
        auto bitmap = std::make_unique<image::_bitmap_image_uint8>(
            std::make_unique<image::_bitmap_image_meta>(static_cast<int>(preview.width()),
                static_cast<int>(preview.height()), color::_colorspace_sRGB::create(true)));
        const Imf::PreviewRgba* in = preview.pixels();
        unsigned char* out = bitmap->data();
        const std::size_t count = std::size_t(preview.width()) * preview.height();
        for (std::size_t i = 0; i < count; ++i, ++in, out += 3) {
            out[0] = in->r;
            out[1] = in->g;
            out[2] = in->b;
        }
        meta->set(k_thumbnail_tag, image::make_object_tag(*make_thumbnail_bitmap(*bitmap)));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
    }
    return meta;
}

std::unique_ptr<image::_generic_image> _input_openexr_file::open_image(_task_controller& progress)
{
    std::unique_ptr<image::_generic_image_meta> meta = get_meta();
    _impl& d = *impl_;
    // The size was checked against the allocator's largest block when the file was opened.
    _buffer<Imf::Rgba> pixels(d.width * d.height);
    // Not filled here: the library writes every pixel of the data window in all four
    // channels, those the file lacks with black (alpha 1), before readPixels returns.
    // The library addresses pixel (x, y) at base + x + y * width: shift the base so that
    // the data window's top-left pixel lands at the start of the buffer.
    Imf::Rgba* base = pixels.data() - std::ptrdiff_t(d.min_x) - std::ptrdiff_t(d.min_y) * d.width;
    // Rows go to the library in bands of whole chunks (or rows of tiles), several for each of
    // its workers, which decode the chunks of a band side by side.
    const Imf::Header& header = d.file->header();
    const int chunk_rows = header.hasTileDescription() ? int(std::min<unsigned>(header.tileDescription().ySize, 256))
                                                       : lines_per_chunk(header.compression());
    const int band_rows = chunk_rows * 4 * std::max(1, Imf::globalThreadCount());
    _task_step_counter steps(progress, d.height);
    guarded(__LINE__, [&] {
        d.file->setFrameBuffer(base, 1, std::size_t(d.width));
        for (int top = d.min_y;;) {
            const int rows = int(std::min<std::int64_t>(band_rows, std::int64_t(d.max_y) - top + 1));
            steps.advance(rows);
            d.file->readPixels(top, top + rows - 1);
            if (top + std::int64_t(rows) > d.max_y)
                break;
            top += rows;
        }
    });
    return std::make_unique<_input_openexr_image>(std::move(meta), d.width, std::move(pixels));
}

} // namespace qel::io::openexr_input
