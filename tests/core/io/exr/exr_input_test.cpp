#include "io/exr/exr_input.h"

#include "image/bitmap_image.h"
#include "io/exr/exr_streams.h"
#include "io/factories.h"
#include "io/thumbnail.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"

#include "core/io/hdr_test_support.h"
#include "core/io/io_test_support.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfPreviewImage.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfTileDescription.h>
#include <OpenEXR/ImfTiledOutputFile.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using hdr_test::pixel;
using qel::io::openexr_input::_input_openexr_factory;
using rgb = std::array<float, 3>;

std::string file_bytes(const std::string& relative)
{
    return nvt_test::read_file(nvt_test::data_file(relative));
}

// The width and height of the "Thumbnail" of a meta, or 0 x 0 without one.
std::pair<int, int> thumbnail_size(const qel::image::_generic_image_meta& meta)
{
    if (meta.count(qel::io::k_thumbnail_tag) == 0)
        return { 0, 0 };
    const auto thumbnail
        = qel::image::_meta_tag_read_object<qel::image::_bitmap_image_uint8>(meta.get(qel::io::k_thumbnail_tag)).read();
    return { thumbnail->get_width(), thumbnail->get_height() };
}

TEST(OpenExrInput, Description)
{
    const qel::_config_node node = _input_openexr_factory().describe();
    EXPECT_EQ(node.name(), "exr");
    EXPECT_EQ(node.description(), "OpenEXR input driver");
    EXPECT_TRUE(node.aliases().empty());
    EXPECT_TRUE(node.parameters().empty());
}

// Files made with oiiotool and exrmakepreview (tests/data/README.md), and a real one.
// Reference pixels from `oiiotool --dumpdata <file>` (OpenImageIO 2.4.7).
TEST(OpenExrInput, FileTable)
{
    io_test::_registry_scope scope;
    const rgb one = { 0.25f, 4.f, 1024.f }, two = { 0.125f, 0.5f, 2.f };
    struct _probe {
        int x, y;
        rgb value;
    };
    struct _case {
        const char* file;
        int width, height;
        std::pair<int, int> thumbnail;
        std::vector<_probe> pixels;
        float tolerance; // relative
    };
    const std::vector<_case> cases = {
        // Data window (-10, 5) - (-3, 10): the first pixel is the window's top-left one.
        { "hdr/exr_window_half.exr", 8, 6, { 0, 0 }, { { 0, 0, one }, { 2, 0, two }, { 0, 2, two }, { 7, 5, two } },
            0 },
        { "hdr/exr_checker_float.exr", 8, 6, { 0, 0 }, { { 1, 1, one }, { 3, 1, two }, { 2, 2, one } }, 0 },
        // Luminance only: the library's RGBA interface gives grey.
        { "hdr/exr_luminance.exr", 8, 6, { 0, 0 }, { { 0, 0, { 0.75f, 0.75f, 0.75f } }, { 2, 0, { 3.f, 3.f, 3.f } } },
            1e-3f },
        { "hdr/exr_preview100.exr", 200, 120, { 100, 60 }, { { 199, 119, { 0.5f, 0.25f, 0.125f } } }, 0 },
        // Float RGB with lossy compression, held as half here.
        { "hdr/real-studio.exr", 1024, 512, { 0, 0 },
            { { 0, 0, { 0.002182007f, 0.002695084f, 0.003286362f } },
                { 300, 100, { 0.003572464f, 0.004116058f, 0.005050659f } },
                { 512, 256, { 0.022491455f, 0.027511597f, 0.018508911f } },
                { 1000, 500, { 0.204345703f, 0.252685547f, 0.265625f } } },
            1e-3f },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(c.file);
        std::istringstream in(file_bytes(c.file), std::ios::binary);
        const auto file = _input_openexr_factory().create(in);
        EXPECT_EQ(file->format_name(), "exr");
        const auto meta = file->get_meta();
        EXPECT_EQ(meta->get_width(), c.width);
        EXPECT_EQ(meta->get_height(), c.height);
        EXPECT_STREQ(meta->get_colorspace().get_name(), "Linear sRGB");
        EXPECT_EQ(thumbnail_size(*meta), c.thumbnail);
        const auto image = file->open_image(qel::dummy_task_controller);
        EXPECT_EQ(image->get_meta().get_width(), c.width);
        for (const _probe& p : c.pixels) {
            const rgb value = pixel(*image, p.x, p.y);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(value[i], p.value[i], p.value[i] * c.tolerance) << p.x << "," << p.y << " channel " << i;
        }
    }
}

// A preview larger than a thumbnail is reduced to 256 pixels on its longer side.
TEST(OpenExrInput, LargePreviewIsReduced)
{
    io_test::_registry_scope scope;
    std::ostringstream out(std::ios::binary);
    {
        Imf::Header header(4, 2);
        Imf::PreviewImage preview(512, 256);
        for (unsigned i = 0; i < 512 * 256; ++i)
            preview.pixels()[i] = Imf::PreviewRgba(10, 20, 30, 255);
        header.setPreviewImage(preview);
        qel::io::openexr_detail::_imf_ostream stream(out);
        std::vector<Imf::Rgba> pixels(8, Imf::Rgba(1.f, 2.f, 3.f, 1.f));
        Imf::RgbaOutputFile file(stream, header, Imf::WRITE_RGB);
        file.setFrameBuffer(pixels.data(), 1, 4);
        file.writePixels(2);
    }
    std::istringstream in(out.str(), std::ios::binary);
    const auto file = _input_openexr_factory().create(in);
    const auto meta = file->get_meta();
    EXPECT_EQ(thumbnail_size(*meta), (std::pair<int, int> { 256, 128 }));
    const auto thumbnail
        = qel::image::_meta_tag_read_object<qel::image::_bitmap_image_uint8>(meta->get(qel::io::k_thumbnail_tag))
              .read();
    EXPECT_EQ(thumbnail->data()[0], 10);
    EXPECT_EQ(thumbnail->data()[2], 30);
}

// Hands out blocks full of a non-zero pattern, so that a pixel no one wrote shows.
class _dirty_allocator : public qel::utils::_allocator {
public:
    _dirty_allocator()
        : previous_((qel::utils::get_allocator(), qel::utils::exchange_allocator_for_testing(this)))
    {
    }
    ~_dirty_allocator() override { qel::utils::exchange_allocator_for_testing(previous_); }
    void* alloc(int bytes) override
    {
        void* block = previous_->alloc(bytes);
        if (block && bytes > 0)
            std::memset(block, 0x7b, std::size_t(bytes));
        return block;
    }
    void free(void* block, int bytes) override { previous_->free(block, bytes); }

private:
    qel::utils::_allocator* previous_;
};

// A file of one half channel "G" holding y * 20 + x at pixel (x, y) of the data window (exact
// in half up to 2048), as scan lines or in tiles of 16 x 16.
std::string green_only_file(int min_x, int min_y, int width, int height, Imf::Compression compression, bool tiled)
{
    Imf::Header header(Imath::Box2i({ min_x, min_y }, { min_x + width - 1, min_y + height - 1 }),
        Imath::Box2i({ min_x, min_y }, { min_x + width - 1, min_y + height - 1 }));
    header.compression() = compression;
    header.channels().insert("G", Imf::Channel(Imf::HALF));
    std::vector<half> values(std::size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            values[std::size_t(y) * width + x] = half(float(y * 20 + x));
    Imf::FrameBuffer frame;
    frame.insert("G",
        Imf::Slice(Imf::HALF, reinterpret_cast<char*>(values.data() - min_x - std::ptrdiff_t(min_y) * width),
            sizeof(half), sizeof(half) * std::size_t(width)));
    std::ostringstream out(std::ios::binary);
    {
        qel::io::openexr_detail::_imf_ostream stream(out);
        if (tiled) {
            header.setTileDescription(Imf::TileDescription(16, 16, Imf::ONE_LEVEL));
            Imf::TiledOutputFile file(stream, header);
            file.setFrameBuffer(frame);
            file.writeTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
        } else {
            Imf::OutputFile file(stream, header);
            file.setFrameBuffer(frame);
            file.writePixels(height);
        }
    }
    return out.str();
}

// Files taller than the blocks of rows the driver hands the library, with a data window off
// the origin and a short last block: every pixel comes from its own place in the file, and the
// channels the file lacks read as black whatever the memory held before.
TEST(OpenExrInput, EveryPixelIsReadInPlaceAndMissingChannelsAreBlack)
{
    io_test::_registry_scope scope;
    struct _case {
        const char* label;
        std::string bytes;
    };
    const int width = 20, height = 101;
    const std::vector<_case> cases = {
        { "scan lines, one a chunk", green_only_file(3, -7, width, height, Imf::NO_COMPRESSION, false) },
        { "scan lines, 16 a chunk", green_only_file(-5, 40, width, height, Imf::ZIP_COMPRESSION, false) },
        { "tiles", green_only_file(3, -7, width, height, Imf::ZIP_COMPRESSION, true) },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(c.label);
        _dirty_allocator dirty;
        std::istringstream in(c.bytes, std::ios::binary);
        const auto image = _input_openexr_factory().create(in)->open_image(qel::dummy_task_controller);
        ASSERT_EQ(image->get_meta().get_width(), width);
        ASSERT_EQ(image->get_meta().get_height(), height);
        int wrong = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (pixel(*image, x, y) != rgb { 0.f, float(y * 20 + x), 0.f })
                    ++wrong;
        EXPECT_EQ(wrong, 0);
    }
}

// Damaged files from the OpenEXR test suite fail with the driver's error, at opening or
// at decoding, and never take the process down. The one with a damaged channel list
// (its attribute claims 808464432 bytes in a 569-byte file) is refused, though the
// library alone would read it.
TEST(OpenExrInput, DamagedFilesFailWithTheDriversError)
{
    io_test::_registry_scope scope;
    struct _case {
        const char* name;
        bool fails;
    };
    for (const _case& c : { _case { "invalid.exr", true }, _case { "comp_bad_bounds_piz.exr", true },
             _case { "comp_bad_pos_bounds_piz.exr", true }, _case { "comp_early_eof_piz.exr", true },
             _case { "comp_invalid_unknown.exr", true }, _case { "comp_short_decode_piz.exr", true },
             _case { "tiled_bad_level.exr", true } }) {
        SCOPED_TRACE(c.name);
        std::istringstream in(file_bytes(std::string("hdr/bad/") + c.name), std::ios::binary);
        try {
            const auto file = _input_openexr_factory().create(in);
            file->open_image(qel::dummy_task_controller);
            EXPECT_FALSE(c.fails) << "opened";
        } catch (const qel::_nvterror_runtime& e) {
            EXPECT_TRUE(c.fails);
            EXPECT_EQ(std::string(e.what()).rfind("OpenEXR input: ", 0), 0u) << e.what();
        }
    }
}

// A minimal scan-line header written byte by byte: half R, G, B, the given compression
// and data window, then `chunks` offset-table entries.
std::string exr_bytes(int min_x, int min_y, int max_x, int max_y, int compression, int chunks)
{
    std::string out("\x76\x2f\x31\x01\x02\x00\x00\x00", 8);
    auto put_int = [](std::string& s, std::int32_t v) {
        for (int i = 0; i < 4; ++i)
            s.push_back(char((std::uint32_t(v) >> (8 * i)) & 255));
    };
    auto attribute = [&](const char* name, const char* type, const std::string& value) {
        out += name;
        out.push_back('\0');
        out += type;
        out.push_back('\0');
        put_int(out, std::int32_t(value.size()));
        out += value;
    };
    std::string channels;
    for (const char* name : { "B", "G", "R" }) {
        channels += name;
        channels.push_back('\0');
        put_int(channels, 1); // half
        put_int(channels, 0); // pLinear and reserved
        put_int(channels, 1);
        put_int(channels, 1);
    }
    channels.push_back('\0');
    std::string window;
    for (int v : { min_x, min_y, max_x, max_y })
        put_int(window, v);
    std::string one_float;
    put_int(one_float, 0x3f800000);
    attribute("channels", "chlist", channels);
    attribute("compression", "compression", std::string(1, char(compression)));
    attribute("dataWindow", "box2i", window);
    attribute("displayWindow", "box2i", window);
    attribute("lineOrder", "lineOrder", std::string(1, '\0'));
    attribute("pixelAspectRatio", "float", one_float);
    attribute("screenWindowCenter", "v2f", std::string(8, '\0'));
    attribute("screenWindowWidth", "float", one_float);
    out.push_back('\0');
    out += std::string(std::size_t(chunks) * 8, '\0');
    return out;
}

// Hostile data windows fail with the driver's error before anything is allocated for
// the pixels.
TEST(OpenExrInput, HostileDataWindowsFailBeforeAllocating)
{
    io_test::_registry_scope scope;
    struct _case {
        const char* label;
        std::string bytes;
        const char* error_start;
    };
    const char* window_error = "OpenEXR input: unsupported data window";
    const std::vector<_case> cases = {
        { "empty window", exr_bytes(0, 0, -1, 5, 3, 1), window_error },
        { "product wraps in 32 bits", exr_bytes(0, 0, 65535, 65535, 3, 4096), window_error },
        { "width beyond 32 bits", exr_bytes(INT32_MIN, 0, INT32_MAX, 0, 0, 1), window_error },
        { "height beyond 31 bits", exr_bytes(0, -2, 0, INT32_MAX, 0, 1), window_error },
        { "more pixels than one block", exr_bytes(0, 0, 19999, 19999, 3, 1250), window_error },
        { "chunk table missing", exr_bytes(0, 0, 9999, 9999, 3, 10),
            "OpenEXR input: the file is shorter than its chunk table" },
        { "not OpenEXR", std::string("\xff\xd8\xff\xe0\0\x10JFIF\0", 11), "OpenEXR input: " },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(c.label);
        hdr_test::_largest_block_scope blocks;
        std::istringstream in(c.bytes, std::ios::binary);
        try {
            _input_openexr_factory().create(in)->open_image(qel::dummy_task_controller);
            ADD_FAILURE() << "opened";
        } catch (const qel::_nvterror_runtime& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.error_start, 0), 0u) << e.what();
        }
        EXPECT_LT(blocks.largest(), 1 << 20);
    }
    // The same minimal header with a sane window and its chunk table opens.
    std::istringstream sane(exr_bytes(0, 0, 15, 31, 3, 2), std::ios::binary);
    const auto file = _input_openexr_factory().create(sane);
    EXPECT_EQ(file->get_meta()->get_width(), 16);
}

TEST(OpenExrInput, FoundByProbing)
{
    io_test::_registry_scope scope;
    qel::io::register_drivers();
    const _input_openexr_factory factory;
    std::istringstream exr(file_bytes("hdr/exr_window_half.exr"), std::ios::binary);
    EXPECT_TRUE(factory.probe(exr));
    std::istringstream hdr(file_bytes("hdr/rgb.hdr"), std::ios::binary);
    EXPECT_FALSE(factory.probe(hdr));
    std::istringstream empty("", std::ios::binary);
    EXPECT_FALSE(factory.probe(empty));

    std::istringstream in(file_bytes("hdr/exr_window_half.exr"), std::ios::binary);
    EXPECT_EQ(qel::io::input_factories().open_auto(in)->format_name(), "exr");
    // A file with the signature but a damaged header is this driver's to report.
    std::istringstream bad(file_bytes("hdr/bad/comp_early_eof_piz.exr"), std::ios::binary);
    try {
        qel::io::input_factories().open_auto(bad);
        ADD_FAILURE() << "opened";
    } catch (const qel::_nvterror_runtime& e) {
        EXPECT_EQ(std::string(e.what()).rfind("OpenEXR input: ", 0), 0u) << e.what();
    }
}

} // namespace
