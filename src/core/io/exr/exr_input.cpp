#include "io/exr/exr_input.h"

#include "color/colorspace.h"
#include "image/bitmap_image.h"
#include "io/byteorder.h"
#include "io/exr/exr_detail.h"
#include "io/exr/exr_streams.h"
#include "io/io_detail.h"
#include "io/thumbnail.h"
#include "runtime/buffer.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/mformat.h"

#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfPreviewImage.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfThreading.h>
#include <OpenEXR/ImfTileDescription.h>
#include <OpenEXR/ImfVersion.h>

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

    Imf::Header header;
    header.readFrom(stream, version);
    const Imath::Box2i& window = header.dataWindow();
    const std::int64_t width = std::int64_t(window.max.x) - window.min.x + 1;
    const std::int64_t height = std::int64_t(window.max.y) - window.min.y + 1;
    if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX
        || width * height * std::int64_t(sizeof(Imf::Rgba)) > k_max_block_bytes)
        fail(__LINE__,
            (_mformat<char>(detail::translate("unsupported data window ({0}, {1}) - ({2}, {3})")) % window.min.x
                % window.min.y % window.max.x % window.max.y)
                .str());

    // Every chunk of the first part has an 8-byte entry in the offset table that follows
    // the header(s); a multi-part file holds more headers first, so it is not measured.
    if (!Imf::isMultiPart(version)) {
        std::int64_t chunks = 0;
        if (header.hasTileDescription()) {
            const Imf::TileDescription& tiles = header.tileDescription();
            if (tiles.xSize < 1 || tiles.ySize < 1)
                fail(__LINE__, detail::translate("invalid tile size"));
            chunks = ((width + tiles.xSize - 1) / tiles.xSize) * ((height + tiles.ySize - 1) / tiles.ySize);
        } else {
            const int lines = lines_per_chunk(header.compression());
            chunks = (height + lines - 1) / lines;
        }
        const std::optional<std::uint64_t> left = basic_types::try_bytes_left(in);
        if (left && static_cast<std::int64_t>(*left) < chunks * 8)
            fail(__LINE__, detail::translate("the file is shorter than its chunk table"));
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
        impl_->file = std::make_unique<Imf::RgbaInputFile>(impl_->stream, Imf::globalThreadCount());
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
    // The library addresses pixel (x, y) at base + x + y * width: shift the base so that
    // the data window's top-left pixel lands at the start of the buffer.
    Imf::Rgba* base = pixels.data() - std::ptrdiff_t(d.min_x) - std::ptrdiff_t(d.min_y) * d.width;
    _task_step_counter steps(progress, d.height);
    guarded(__LINE__, [&] {
        d.file->setFrameBuffer(base, 1, std::size_t(d.width));
        for (int y = d.min_y;; ++y) {
            steps.next();
            d.file->readPixels(y, y);
            if (y == d.max_y)
                break;
        }
    });
    return std::make_unique<_input_openexr_image>(std::move(meta), d.width, std::move(pixels));
}

} // namespace qel::io::openexr_input
