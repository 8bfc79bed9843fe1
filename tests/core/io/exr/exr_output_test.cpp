#include "io/exr/exr_output.h"

#include "image/bitmap_image.h"
#include "io/exr/exr_input.h"
#include "io/exr/exr_streams.h"
#include "io/file_streams.h"
#include "io/front_end.h"
#include "runtime/charconv.h"
#include "runtime/meta/tone_applied.h"
#include "runtime/nvterror.h"
#include "runtime/threads.h"

#include "core/io/hdr_test_support.h"
#include "core/io/io_test_support.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfPreviewImage.h>
#include <OpenEXR/ImfRgbaFile.h>

#include "support/oracle_tool.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qel::io::_openexr_output_factory;

class OpenExrOutput : public ::testing::Test {
protected:
    io_test::_registry_scope registry_;
    io_test::_converter_scope converter_ { hdr_test::copying_converter };
};

// Planes b, e, f (which the stand-in converter writes as R, G, B) over a range of
// magnitudes, with values in [0, 1] in the thumbnail's reach.
std::unique_ptr<qel::image::_internal_image> sample(int width, int height)
{
    return hdr_test::working_image(width, height, [](int x, int y, int c) {
        return std::ldexp(float(1 + (x * 13 + y * 7 + c * 5) % 61) / 61.f, (x + y) % 20 - 10);
    });
}

std::string written(const qel::image::_generic_image& image, qel::_config_params options = {})
{
    const auto file = _openexr_output_factory().create(image.get_meta(), false);
    file->apply_options(options);
    std::ostringstream out(std::ios::binary);
    file->write(image, out, qel::dummy_task_controller);
    return out.str();
}

// The core's thread count as NVT_NUM_THREADS = `value` sets it, for the lifetime of the object.
class _thread_count_scope {
public:
    explicit _thread_count_scope(const char* value)
        : env_(std::in_place, "NVT_NUM_THREADS", value)
    {
        qel::threads::init_thread_count();
    }
    ~_thread_count_scope()
    {
        env_.reset();
        qel::threads::init_thread_count();
    }

private:
    std::optional<nvt_test::scoped_env> env_;
};

Imf::Header header_of(const std::string& bytes)
{
    std::istringstream in(bytes, std::ios::binary);
    qel::io::openexr_detail::_stdistream stream(in);
    Imf::RgbaInputFile file(stream);
    return file.header();
}

TEST_F(OpenExrOutput, Description)
{
    const qel::_config_node node = _openexr_output_factory().describe();
    EXPECT_EQ(node.name(), "exr");
    EXPECT_EQ(node.description(), "OpenEXR output driver");
    ASSERT_EQ(node.parameters().count("compression"), 1u);
}

TEST_F(OpenExrOutput, CompressionOption)
{
    const auto image = sample(40, 20);
    struct _case {
        const wchar_t* option; // null: not set
        Imf::Compression expected;
    };
    for (const _case& c : { _case { nullptr, Imf::ZIP_COMPRESSION }, _case { L"piz", Imf::PIZ_COMPRESSION },
             _case { L"no", Imf::NO_COMPRESSION }, _case { L"b44a", Imf::B44A_COMPRESSION },
             _case { L"zips", Imf::ZIPS_COMPRESSION }, _case { L"PIZ", Imf::ZIP_COMPRESSION },
             _case { L"lzw", Imf::ZIP_COMPRESSION } }) {
        SCOPED_TRACE(c.option ? qel::utils::wide_to_utf8(c.option) : "default");
        qel::_config_params options;
        if (c.option)
            options.set_wstring("compression", c.option);
        EXPECT_EQ(header_of(written(*image, options)).compression(), c.expected);
    }
}

// The file holds half R, G, B only, a preview of the thumbnail's size, and the pixels
// come back through the input driver within half precision. The same file was checked
// once with `exrheader out.exr` (OpenEXR 3.1.5: channels B, G, R half, compression zip,
// preview 256 by 128) and against the formula's values written as a float PFM and turned
// into half by OpenImageIO 2.4.7: `oiiotool ref.pfm -d half -o ref_half.exr` then
// `oiiotool --fail 0 --diff out.exr ref_half.exr` gave PASS (bit-identical pixels).
TEST_F(OpenExrOutput, ChannelsPreviewAndRoundTrip)
{
    const auto image = sample(600, 300);
    const std::string bytes = written(*image);
    const Imf::Header header = header_of(bytes);
    std::vector<std::string> channels;
    for (auto it = header.channels().begin(); it != header.channels().end(); ++it) {
        channels.push_back(it.name());
        EXPECT_EQ(it.channel().type, Imf::HALF);
    }
    EXPECT_EQ(channels, (std::vector<std::string> { "B", "G", "R" }));
    ASSERT_TRUE(header.hasPreviewImage());
    EXPECT_EQ(header.previewImage().width(), 256u);
    EXPECT_EQ(header.previewImage().height(), 128u);

    std::istringstream in(bytes, std::ios::binary);
    const auto file = qel::io::openexr_input::_input_openexr_factory().create(in);
    const auto back = file->open_image(qel::dummy_task_controller);
    ASSERT_EQ(back->get_meta().get_width(), 600);
    ASSERT_EQ(back->get_meta().get_height(), 300);
    for (int y = 0; y < 300; y += 11)
        for (int x = 0; x < 600; x += 7) {
            const auto p = hdr_test::pixel(*back, x, y);
            // Half keeps 11 bits; below 2^-14 its steps are 2^-24 apart.
            auto tolerance = [](float v) { return std::max(v / 1024, 6e-8f); };
            EXPECT_NEAR(p[0], image->chnb().row(y)[x], tolerance(image->chnb().row(y)[x])) << x << "," << y;
            EXPECT_NEAR(p[1], image->chne().row(y)[x], tolerance(image->chne().row(y)[x]));
            EXPECT_NEAR(p[2], image->chnf().row(y)[x], tolerance(image->chnf().row(y)[x]));
        }

    // A picture smaller than a thumbnail keeps its own size as the preview.
    EXPECT_EQ(header_of(written(*sample(30, 12))).previewImage().width(), 30u);

    // The outside tool reads the file and sees what we wrote.
    nvt_test::temp_dir dir;
    std::ofstream(dir / "out.exr", std::ios::binary) << bytes;
    int status = -1;
    const std::string listing = nvt_test::run_tool("exrheader", "'" + (dir / "out.exr").string() + "'", &status);
    EXPECT_EQ(status, 0) << listing;
    for (const char* line : { "B, 16-bit floating-point", "G, 16-bit floating-point", "R, 16-bit floating-point",
             "zip, multi-scanline blocks", "preview (type preview): 256 by 128 pixels" })
        EXPECT_NE(listing.find(line), std::string::npos) << line << "\n" << listing;
}

// A picture saved with its tone applied says so in an integer attribute that the reader gives back (and that
// exrheader lists); a picture without the mark writes no such attribute.
TEST_F(OpenExrOutput, TheToneAppliedMarkIsAnAttributeReadBack)
{
    for (const bool marked : { true, false }) {
        SCOPED_TRACE(marked ? "marked" : "plain");
        const auto image = sample(40, 20);
        if (marked)
            qel::image::set_tone_applied(image->get_meta());
        const std::string bytes = written(*image);
        const Imf::Header header = header_of(bytes);
        const auto* attribute = header.findTypedAttribute<Imf::IntAttribute>("nvtToneApplied");
        ASSERT_EQ(attribute != nullptr, marked);
        if (marked)
            EXPECT_EQ(attribute->value(), 1);
        std::istringstream in(bytes, std::ios::binary);
        const auto file = qel::io::openexr_input::_input_openexr_factory().create(in);
        EXPECT_EQ(qel::image::is_tone_applied(*file->get_meta()), marked);
        EXPECT_EQ(qel::image::is_tone_applied(file->open_image(qel::dummy_task_controller)->get_meta()), marked);
        nvt_test::temp_dir dir;
        std::ofstream(dir / "out.exr", std::ios::binary) << bytes;
        const std::string listing = nvt_test::run_tool("exrheader", "'" + (dir / "out.exr").string() + "'");
        EXPECT_EQ(listing.find("nvtToneApplied (type int): 1") != std::string::npos, marked) << listing;
    }
}

// The bytes on disk do not depend on how the library's worker threads share the work. The
// files in tests/data/hdr/exr-writer/ were written from sample(16, 100) with the copying
// converter by the writer as it was before it compressed in parallel: one scan line per
// call to the library, on the calling thread. `exrheader` (OpenEXR 3.1.5) lists each with
// channels B, G, R half, its compression and a 16 by 100 preview.
TEST_F(OpenExrOutput, SameBytesForEveryCompressionWhateverTheThreadCount)
{
    const auto image = sample(16, 100);
    for (const char* threads : { "0", "1", "3", "8" }) {
        const _thread_count_scope scope(threads);
        for (const wchar_t* name : { L"no", L"rle", L"zips", L"zip", L"piz", L"pxr24", L"b44", L"b44a" }) {
            const std::string file = qel::utils::wide_to_utf8(name) + ".exr";
            SCOPED_TRACE(std::string(threads) + " threads, " + file);
            const std::string bytes = written(*image, { { "compression", name } });
            const std::string expected = nvt_test::read_file(nvt_test::data_file("hdr/exr-writer/" + file));
            ASSERT_FALSE(expected.empty());
            EXPECT_TRUE(bytes == expected) << bytes.size() << " bytes written, " << expected.size() << " expected";
        }
    }
}

// Progress goes up in blocks of scan lines across the writing half; a cancellation between two
// blocks ends the write with the workers idle, and the next write is whole.
TEST_F(OpenExrOutput, ProgressAndCancellationWhileCompressing)
{
    class _recording : public qel::_task_controller {
    public:
        void set_progress(float x) override
        {
            seen.push_back(x);
            if (x > cancel_above)
                qel::throw_cancelled();
        }
        void set_text(const std::wstring&) override { }
        float cancel_above = 2.f;
        std::vector<float> seen;
    };
    const _thread_count_scope scope("2");
    const auto image = sample(64, 600);
    const auto file = _openexr_output_factory().create(image->get_meta(), false);

    _recording whole;
    std::ostringstream first(std::ios::binary);
    file->write(*image, first, whole);
    ASSERT_FALSE(whole.seen.empty());
    EXPECT_TRUE(std::is_sorted(whole.seen.begin(), whole.seen.end()));
    // Several steps, one per block, not one per scan line.
    const auto writing_steps = std::count_if(whole.seen.begin(), whole.seen.end(), [](float x) { return x > 0.5f; });
    EXPECT_GE(writing_steps, 3);
    EXPECT_LE(writing_steps, 20);
    EXPECT_FLOAT_EQ(whole.seen.back(), 1.f);

    _recording cancelling;
    cancelling.cancel_above = 0.75f;
    std::ostringstream cut(std::ios::binary);
    EXPECT_THROW(file->write(*image, cut, cancelling), qel::_nvterror_cancelled);
    EXPECT_LT(cut.str().size(), first.str().size());

    std::ostringstream again(std::ios::binary);
    file->write(*image, again, qel::dummy_task_controller);
    EXPECT_TRUE(again.str() == first.str());
}

TEST_F(OpenExrOutput, OnlyWorkingImagesAreWrittenAndNothingElseReachesTheStream)
{
    qel::image::_bitmap_image_float bitmap(
        std::make_unique<qel::image::_bitmap_image_meta>(4, 4, qel::color::_colorspace_sRGB::create(false)));
    std::fill(bitmap.data(), bitmap.data() + 48, 0.5f);
    const auto file = _openexr_output_factory().create(bitmap.get_meta(), false);
    std::ostringstream out(std::ios::binary);
    try {
        file->write(bitmap, out, qel::dummy_task_controller);
        ADD_FAILURE() << "written";
    } catch (const qel::_nvterror_runtime& e) {
        EXPECT_STREQ(e.what(), "Invalid image in thumbnail computing");
    }
    EXPECT_TRUE(out.str().empty());
}

// A write the disk refuses is an error, whether it fails while the library writes chunks
// or when it completes the file; the old target stays and no partial file remains.
TEST_F(OpenExrOutput, FailedWritesAreReported)
{
    qel::io::register_drivers();
    const auto image = sample(500, 400);
    if (fs::exists("/dev/full")) {
        qel::io::_basic_qelofstream out(L"/dev/full");
        const auto file = _openexr_output_factory().create(image->get_meta(), false);
        try {
            file->write(*image, out, qel::dummy_task_controller);
            ADD_FAILURE() << "reported as written";
        } catch (const qel::_nvterror_runtime& e) {
            EXPECT_STREQ(e.what(), "I/O error, can't write data");
        }
    }

    nvt_test::temp_dir dir;
    const fs::path target = dir / "sky.exr";
    for (rlim_t limit : { rlim_t(200000), rlim_t(1000) }) {
        SCOPED_TRACE(limit);
        std::ofstream(target, std::ios::binary) << "old picture";
        try {
            nvt_test::file_size_limit lowered(limit);
            qel::io::write_output_file(
                *image, { { "file", target.wstring() }, { "exr.compression", L"no" } }, qel::dummy_task_controller);
            ADD_FAILURE() << "reported as written";
        } catch (const qel::_nvterror_runtime& e) {
            EXPECT_EQ(e.what(), "Can't write file " + target.string() + ": File too large");
        }
        EXPECT_EQ(nvt_test::read_file(target), "old picture");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
            << "no temporary file stays";
    }
}

} // namespace
