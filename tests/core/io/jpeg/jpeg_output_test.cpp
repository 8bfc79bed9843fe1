// JPEG output driver: options, coding set-ups, re-reading by our reader and djpeg, the
// source's own parameters, ICC chunks, the EXIF marker with its thumbnail, the base-tag
// writer and failed writes. The colour conversion is a plain stand-in (samples / 255 in
// the working planes), so pixel checks see only what the encoder does.

#include "io/jpeg/jpeg_output.h"

#include "../io_test_support.h"
#include "jpeg_test_support.h"

#include "color/colorspace.h"
#include "color/conv_map.h"
#include "image/internal_image.h"
#include "io/front_end.h"
#include "io/jpeg/jpeg_input.h"
#include "io/tiff_container/tiff_base_tags.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"
#include "runtime/process_values.h"
#include "support/oracle_tool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace jpeg_test;
using namespace qel::io::tiff;

class JpegOutput : public ::testing::Test {
protected:
    JpegOutput() { qel::io::register_drivers(); }

    io_test::_registry_scope registry_;
    io_test::_converter_scope converter_ { plain_converter };
};

std::unique_ptr<qel::image::_internal_image> load(const std::string& jpeg)
{
    std::istringstream in(jpeg);
    return qel::io::load_internal_image(qel::dummy_task_controller, qel::_config_params(), in);
}

// A working image with smooth ramps in its three planes.
std::unique_ptr<qel::image::_internal_image> ramps(int width, int height)
{
    auto image = std::make_unique<qel::image::_internal_image>(width, height, -30.f);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int i = y * width + x;
            image->chnb().data()[i] = static_cast<float>(x) / width;
            image->chne().data()[i] = static_cast<float>(y) / height;
            image->chnf().data()[i] = 0.5f;
        }
    return image;
}

std::string save(const qel::image::_generic_image& image, qel::_config_params params = {})
{
    params.set_wstring("format", L"jpeg");
    std::ostringstream out;
    qel::io::write_output(image, out, params, qel::dummy_task_controller);
    return out.str();
}

std::unique_ptr<qel::image::_generic_image_meta> meta_of(const std::string& jpeg)
{
    std::istringstream in(jpeg);
    qel::io::jpeg_input::_input_jpeg_file file(in);
    return file.get_meta();
}

std::vector<std::int32_t> ints(const qel::image::_generic_image_meta& meta, const char* key)
{
    return qel::image::read_int_vector_tag(meta.external("JPEG").get(key));
}

std::string text(const qel::image::_meta_collection& block, const char* key)
{
    return qel::image::read_string_tag(block.get(key));
}

std::vector<_segment> app_segments(const std::string& jpeg, int code)
{
    std::vector<_segment> result;
    for (const _segment& segment : segments(jpeg))
        if (segment.code == code)
            result.push_back(segment);
    return result;
}

TEST_F(JpegOutput, DescriptionAndQualityOption)
{
    const qel::_config_node node = qel::io::jpeg_output::_output_jpeg_factory().describe();
    EXPECT_EQ(node.name(), "jpeg");
    EXPECT_EQ(node.aliases(), qel::_config_node::alias_set { "jpg" });
    for (const char* key : { "quality", "progressive", "optimize", "profile" })
        EXPECT_EQ(node.parameters().count(key), 1u) << key;

    for (const wchar_t* bad : { L"101", L"-1" }) {
        qel::io::jpeg_output::_jpeg_output_file file(false);
        qel::_config_params options;
        options.set_wstring("quality", bad);
        try {
            file.apply_options(options);
            FAIL() << "accepted";
        } catch (const qel::_nvterror_bad_argument& error) {
            EXPECT_STREQ(error.what(), "JPEG output: quality is not in 0..100");
        }
    }

    // The first luminance entry tells the quality: 16 scaled by quality.
    const auto image = ramps(32, 24);
    const struct {
        const wchar_t* quality;
        int first;
    } cases[] = { { L"100", 1 }, { L"abc", 8 }, { L"10", 80 }, { nullptr, 8 } };
    for (const auto& c : cases) {
        qel::_config_params params;
        if (c.quality)
            params.set_wstring("jpeg.quality", c.quality);
        EXPECT_EQ(ints(*meta_of(save(*image, params)), "QTables")[2], c.first) << (c.quality ? "set" : "default");
    }
}

TEST_F(JpegOutput, UnreadableProfileFile)
{
    qel::io::jpeg_output::_jpeg_output_file file(false);
    qel::_config_params options;
    options.set_wstring("profile", L"/nonexistent/profile.icc");
    try {
        file.apply_options(options);
        FAIL() << "accepted";
    } catch (const qel::_nvterror_runtime& error) {
        EXPECT_STREQ(error.what(), "Can't open ICC profile data file");
        EXPECT_NE(std::string(error.detail()).find("profile.icc"), std::string::npos);
    }
}

// Without options: baseline YCbCr at quality 75, 2 × 2 luminance sampling, a JFIF
// density of 72 or the image's "DPI"; the result decodes alike with djpeg and with ours.
TEST_F(JpegOutput, DefaultEncodingReadsBack)
{
    auto image = ramps(40, 30);
    const std::string jpeg = save(*image);
    const auto meta = meta_of(jpeg);
    EXPECT_EQ(text(meta->external("JPEG"), "JPEG Colorspace"), "YCbCr");
    EXPECT_EQ(text(meta->external("JPEG"), "Mode"), "sequential");
    EXPECT_EQ(ints(*meta, "H Sampling"), (std::vector<std::int32_t> { 2, 1, 1 }));
    EXPECT_EQ(ints(*meta, "V Sampling"), (std::vector<std::int32_t> { 2, 1, 1 }));
    EXPECT_FLOAT_EQ(qel::image::read_float_tag(meta->get("DPI")), 72.f);
    ASSERT_FALSE(app_segments(jpeg, 0xE0).empty()); // JFIF
    EXPECT_TRUE(app_segments(jpeg, 0xE1).empty()); // no "EXIF" block, no EXIF marker
    EXPECT_TRUE(app_segments(jpeg, 0xE2).empty()); // sRGB: no profile

    const _pixels ours = decode(jpeg);
    if (have_tool("djpeg")) {
        EXPECT_TRUE(ours == djpeg(jpeg));
    }
    double error = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            error += std::abs(ours.at(x, y)[0] - (x * 255.0 / 40));
    EXPECT_LT(error / (40 * 30), 4.0);

    image->get_meta().set("DPI", qel::image::make_float_tag(300.7f));
    EXPECT_FLOAT_EQ(qel::image::read_float_tag(meta_of(save(*image))->get("DPI")), 300.f);
}

TEST_F(JpegOutput, ProgressiveAndOptimize)
{
    const auto image = ramps(64, 48);
    qel::_config_params progressive;
    progressive.set_wstring("jpeg.progressive", L"true");
    const std::string p = save(*image, progressive);
    EXPECT_EQ(text(meta_of(p)->external("JPEG"), "Mode"), "progressive");
    if (have_tool("djpeg")) {
        EXPECT_TRUE(decode(p) == djpeg(p));
    }

    qel::_config_params optimize;
    optimize.set_wstring("jpeg.optimize", L"yes");
    const std::string plain = save(*image);
    const std::string optimized = save(*image, optimize);
    EXPECT_NE(plain, optimized);
    EXPECT_LE(optimized.size(), plain.size());
    EXPECT_TRUE(decode(plain) == decode(optimized)); // only the Huffman tables differ
}

// `original` re-encodes with the source's tables, sampling, ids and mode, whatever the
// quality, and in the source's colour space ("External Colorspace").
TEST_F(JpegOutput, OriginalReusesTheSourceParameters)
{
    const std::string source = fixture("jpeg/rgb_progressive.jpg");
    const auto image = load(source);
    qel::_config_params params;
    params.set_wstring("original", L"true");
    params.set_wstring("jpeg.quality", L"10");
    const std::string jpeg = save(*image, params);
    const auto before = meta_of(source);
    const auto after = meta_of(jpeg);
    for (const char* key : { "QTables", "Component ID", "H Sampling", "V Sampling", "Qtable index" })
        EXPECT_EQ(ints(*after, key), ints(*before, key)) << key;
    EXPECT_EQ(text(after->external("JPEG"), "Mode"), "progressive");

    // Without the flag the quality applies.
    params.set_wstring("original", L"false");
    EXPECT_NE(ints(*meta_of(save(*image, params)), "QTables"), ints(*before, "QTables"));

    const auto tagged = load(fixture("jpeg/icc_adobe.jpg"));
    params.set_wstring("original", L"true");
    const auto saved = meta_of(save(*tagged, params));
    const auto* icc = dynamic_cast<const qel::color::_colorspace_ICC*>(&saved->get_colorspace());
    ASSERT_NE(icc, nullptr);
    EXPECT_EQ(icc->get_profile(), fixture("icc/colord-AdobeRGB1998.icc"));
}

// Profiles go out in APP2 chunks of 65519 bytes, numbered 1 to n of n, at most 255.
TEST_F(JpegOutput, ProfileChunks)
{
    const std::string real = fixture("icc/colord-sRGB.icc");
    nvt_test::temp_dir dir;
    const auto image = ramps(16, 16);
    const struct {
        std::size_t size;
        std::size_t chunks;
        std::size_t last;
    } cases[] = {
        { 200000, 4, 3443 }, { 65519, 1, 65519 },
        { 65519 * 255 + 1, 0, 0 }, // would need 256 chunks: left out, the write succeeds
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // The profile's own size field stays that of the real profile; the bytes after it
        // only pad the chunks.
        std::string profile = real;
        profile.resize(c.size, '\x5A');
        const auto path = dir / "profile.icc";
        std::ofstream(path, std::ios::binary).write(profile.data(), static_cast<std::streamsize>(profile.size()));
        qel::_config_params params;
        params.set_wstring("jpeg.profile", path.wstring());
        const std::string jpeg = save(*image, params);
        const std::vector<_segment> chunks = app_segments(jpeg, 0xE2);
        ASSERT_EQ(chunks.size(), c.chunks);
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].data.substr(0, 12), std::string("ICC_PROFILE\0", 12));
            EXPECT_EQ(static_cast<unsigned char>(chunks[i].data[12]), i + 1);
            EXPECT_EQ(static_cast<unsigned char>(chunks[i].data[13]), c.chunks);
        }
        if (c.chunks == 0)
            continue;
        EXPECT_EQ(chunks.back().data.size() - 14, c.last);
        const auto saved = meta_of(jpeg);
        const auto* icc = dynamic_cast<const qel::color::_colorspace_ICC*>(&saved->get_colorspace());
        ASSERT_NE(icc, nullptr);
        EXPECT_EQ(icc->get_profile(), profile);
    }
}

TEST_F(JpegOutput, ExifMarkerWithThumbnail)
{
    const auto image = load(fixture("jpeg/exif_thumb.jpg"));
    const std::string jpeg = save(*image);
    const std::vector<_segment> app1 = app_segments(jpeg, 0xE1);
    ASSERT_EQ(app1.size(), 1u);
    EXPECT_EQ(app1[0].data.substr(0, 8), std::string("Exif\0\0II", 8));

    const auto meta = meta_of(jpeg);
    EXPECT_EQ(text(meta->external("EXIF"), "Model"), "JP-1");
    EXPECT_EQ(text(meta->external("TIFF"), "Make"), "Zentor Test");
    EXPECT_FLOAT_EQ(qel::image::read_float_tag(meta->get("DPI")), 300.f);
    const auto preview
        = qel::image::_meta_tag_read_object<qel::image::_bitmap_image_uint8>(meta->get("Thumbnail")).read();
    EXPECT_EQ(preview->get_width(), 24); // smaller than 256: kept at its size
    EXPECT_EQ(preview->get_height(), 16);

    // A large image gets a thumbnail of 256 pixels on its longer side.
    auto big = ramps(600, 400);
    image->get_meta().copy_extra_to(big->get_meta());
    const auto big_meta = meta_of(save(*big));
    const auto big_preview
        = qel::image::_meta_tag_read_object<qel::image::_bitmap_image_uint8>(big_meta->get("Thumbnail")).read();
    EXPECT_EQ(big_preview->get_width(), 256);
    EXPECT_EQ(big_preview->get_height(), 170);

    if (!have_tool("exiftool"))
        return;
    nvt_test::temp_dir dir;
    const auto path = dir / "out.jpg";
    std::ofstream(path, std::ios::binary).write(jpeg.data(), static_cast<std::streamsize>(jpeg.size()));
    const std::string listing = run("exiftool -m -a -G1 -s -n '" + path.string() + "' 2>&1");
    for (const char* expected : { "[IFD0]          Make                            : Zentor Test",
             "[IFD0]          XResolution                     : 300", "[ExifIFD]       ExposureTime",
             "[IFD1]          Compression                     : 6", "[IFD1]          ThumbnailLength" })
        EXPECT_NE(listing.find(expected), std::string::npos) << expected << "\n" << listing;
    EXPECT_EQ(listing.find("Warning"), std::string::npos) << listing;
    const std::string thumbnail = run("exiftool -b -ThumbnailImage '" + path.string() + "'");
    ASSERT_GE(thumbnail.size(), 3u);
    EXPECT_EQ(thumbnail.substr(0, 3), "\xFF\xD8\xFF");
}

// The EXIF we write passes exiftool's validation: values on word boundaries (IFD1's
// resolutions follow an odd-sized thumbnail), no pixel layout tags in IFD0 of JPEG data,
// the chroma positioning, and the image size of the picture written. Both a camera file
// that passes and one of ours that lacks the image size give files that pass.
TEST_F(JpegOutput, WrittenExifPassesValidation)
{
    if (!have_tool("exiftool"))
        return;
    nvt_test::temp_dir dir;
    for (const char* name : { "jpeg/exif_canon_s40.jpg", "jpeg/exif_thumb.jpg" }) {
        SCOPED_TRACE(name);
        const auto image = load(fixture(name));
        const std::string jpeg = save(*image);
        const auto path = dir / "out.jpg";
        std::ofstream(path, std::ios::binary).write(jpeg.data(), static_cast<std::streamsize>(jpeg.size()));
        const std::string report = run("exiftool -validate -warning -a '" + path.string() + "' 2>&1");
        EXPECT_NE(report.find("Validate                        : OK"), std::string::npos) << report;
        const std::string sizes
            = run("exiftool -s -s -s -n -ExifImageWidth -ExifImageHeight -YCbCrPositioning '" + path.string() + "'");
        const auto meta = meta_of(jpeg);
        EXPECT_EQ(sizes, std::to_string(meta->get_width()) + "\n" + std::to_string(meta->get_height()) + "\n1\n");
    }
}

// The EXIF ColorSpace says what the samples are, whatever the source's EXIF said: sRGB
// without a profile and with an sRGB one, uncalibrated (65535) with any other profile.
// exiftool reads the tag back.
TEST_F(JpegOutput, ExifColorSpaceFollowsTheEmbeddedProfile)
{
    const auto image = load(fixture("jpeg/exif_thumb.jpg")); // EXIF ColorSpace sRGB
    const struct {
        const char* profile; // under tests/data, or none
        const wchar_t* source; // the ColorSpace text of the source's EXIF
        const char* expected;
    } cases[] = {
        { "icc/colord-AdobeRGB1998.icc", L"sRGB", "Uncalibrated\n65535\n" },
        { "icc/colord-ProPhotoRGB.icc", L"sRGB", "Uncalibrated\n65535\n" },
        { "icc/colord-sRGB.icc", L"Uncalibrated", "sRGB\n1\n" },
        { nullptr, L"Uncalibrated", "sRGB\n1\n" },
    };
    nvt_test::temp_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile ? c.profile : "no profile");
        image->get_meta().external_blocks()["EXIF"].set("ColorSpace", qel::image::make_string_tag(c.source));
        qel::_config_params params;
        if (c.profile)
            params.set_wstring("jpeg.profile", nvt_test::data_file(c.profile).wstring());
        const std::string jpeg = save(*image, params);
        EXPECT_EQ(app_segments(jpeg, 0xE2).empty(), c.profile == nullptr);
        const auto path = dir / "out.jpg";
        std::ofstream(path, std::ios::binary).write(jpeg.data(), static_cast<std::streamsize>(jpeg.size()));
        EXPECT_EQ(
            nvt_test::run_tool("exiftool", "-s -s -s -ColorSpace -ColorSpace# '" + path.string() + "'"), c.expected);
    }
}

// An EXIF structure too large for one marker is left out; the picture is still written.
TEST_F(JpegOutput, OversizedExifIsLeftOut)
{
    const auto image = load(fixture("jpeg/exif_thumb.jpg"));
    image->get_meta().external_blocks()["EXIF"].set("MakerNote", qel::image::make_binary_tag(std::string(70000, 'x')));
    const std::string jpeg = save(*image);
    EXPECT_TRUE(app_segments(jpeg, 0xE1).empty());
    EXPECT_EQ(decode(jpeg).width, 24);
}

TEST_F(JpegOutput, BaseTags)
{
    qel::set_software_name("Zentor Test Suite");

    qel::image::_internal_image_meta meta(4, 4, -30.f);
    auto& block = meta.external_blocks()["TIFF"];
    block.set("DocumentName", qel::image::make_string_tag(L"Doc"));
    block.set("Make", qel::image::make_string_tag(L"Caf\u00e9"));
    block.set("Model", qel::image::make_string_tag(L"\u20ac 1")); // not Latin-1: left out
    block.set("Copyright", qel::image::make_string_tag(L"Jane"));
    block.set("Artist", qel::image::make_string_tag(L"not written"));
    block.set("ResolutionUnit", qel::image::make_string_tag(L"Centimeter"));
    block.set("XResolution", qel::image::make_rational_tag({ 118, 1 }));
    block.set("YResolution", qel::image::make_rational_tag({ 59, 1 }));
    {
        _ifd ifd;
        qel::io::write_tiff_base_tags(ifd, meta);
        EXPECT_EQ(ifd.get_tag(269).get_string(), std::vector<std::string> { "Doc" });
        EXPECT_EQ(ifd.get_tag(271).get_string(), std::vector<std::string> { "Caf\xE9" });
        EXPECT_EQ(ifd.tags().count(272), 0u);
        EXPECT_EQ(ifd.tags().count(315), 0u);
        EXPECT_EQ(ifd.get_tag(33432).get_string(), std::vector<std::string> { "Jane" });
        EXPECT_EQ(ifd.get_tag(305).get_string(), std::vector<std::string> { "Zentor Test Suite" });
        EXPECT_EQ(ifd.get_uint(296), 3u);
        EXPECT_EQ(ifd.get_tag(282).get_rational()[0], _rational(118, 1));
        EXPECT_EQ(ifd.get_tag(283).get_rational()[0], _rational(59, 1));
    }
    meta.set("DPI", qel::image::make_float_tag(299.72f));
    {
        _ifd ifd;
        qel::io::write_tiff_base_tags(ifd, meta);
        EXPECT_EQ(ifd.get_uint(296), 2u);
        EXPECT_EQ(ifd.get_tag(282).get_rational()[0], _rational(299, 1));
        EXPECT_EQ(ifd.get_tag(283).get_rational()[0], _rational(299, 1));
    }
    {
        const qel::image::_internal_image_meta bare(4, 4, -30.f);
        _ifd ifd;
        qel::io::write_tiff_base_tags(ifd, bare);
        EXPECT_EQ(ifd.tags().size(), 4u); // Software and the resolution
        EXPECT_EQ(ifd.get_uint(296), 2u);
        EXPECT_EQ(ifd.get_tag(282).get_rational()[0], _rational(72, 1));
    }
}

// A stream that takes `room` bytes and then fails, like a full disk.
class _full_disk : public std::streambuf {
public:
    explicit _full_disk(std::size_t room)
        : room_(room)
    {
    }

protected:
    int_type overflow(int_type c) override
    {
        if (room_ == 0)
            return traits_type::eof();
        --room_;
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char*, std::streamsize n) override
    {
        const auto taken = std::min<std::streamsize>(n, static_cast<std::streamsize>(room_));
        room_ -= static_cast<std::size_t>(taken);
        return taken;
    }

private:
    std::size_t room_;
};

TEST_F(JpegOutput, FailedWrites)
{
    const auto image = ramps(200, 150);
    for (const std::size_t room : { std::size_t(0), std::size_t(100), std::size_t(1500) }) {
        _full_disk disk(room);
        std::ostream out(&disk);
        qel::io::jpeg_output::_jpeg_output_file file(false);
        try {
            file.write(*image, out, qel::dummy_task_controller);
            FAIL() << "written";
        } catch (const qel::_nvterror_runtime& error) {
            EXPECT_STREQ(error.what(), "I/O error, can't write data") << room;
        }
    }

    // Not a working image: refused before a byte is written, and no file is left.
    const auto bitmap = qel::io::jpeg_input::decode_jpeg_data(fixture("jpeg/rgb_q90.jpg"));
    std::ostringstream out;
    try {
        qel::io::jpeg_output::_jpeg_output_file(false).write(*bitmap, out, qel::dummy_task_controller);
        FAIL() << "written";
    } catch (const qel::_nvterror_runtime& error) {
        EXPECT_STREQ(error.what(), "Invalid image in thumbnail computing");
    }
    EXPECT_TRUE(out.str().empty());

    nvt_test::temp_dir dir;
    qel::_config_params params;
    params.set_wstring("file", (dir / "out.jpg").wstring());
    EXPECT_THROW(qel::io::write_output_file(*bitmap, params, qel::dummy_task_controller), qel::_nvterror_runtime);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

} // namespace

// Through the colour model's own converter: sRGB JPEG → working image → sRGB JPEG keeps
// the picture (up to the second encoding's losses).
TEST(JpegRealConversion, RoundTripThroughTheWorkingImage)
{
    io_test::_registry_scope registry;
    qel::color::initialize_conversions();
    qel::io::register_drivers();
    const std::string source = fixture("jpeg/rgb_q90.jpg");
    const auto image = load(source);
    qel::_config_params params;
    params.set_wstring("jpeg.quality", L"100");
    const std::string jpeg = save(*image, params);
    const _pixels before = decode(source);
    const _pixels after = decode(jpeg);
    qel::color::finalize_conversions();
    ASSERT_EQ(after.width, before.width);
    ASSERT_EQ(after.height, before.height);
    // Re-encoding blurs the sharp corner block a little; the colours stay: each channel's
    // mean moves by less than one level, and no pixel by more than a small step.
    double shift[3] = {};
    int worst = 0;
    for (std::size_t i = 0; i < before.samples.size(); ++i) {
        shift[i % 3] += after.samples[i] - before.samples[i];
        worst = std::max(worst, std::abs(after.samples[i] - before.samples[i]));
    }
    for (double channel : shift)
        EXPECT_LT(std::abs(channel) / (before.samples.size() / 3), 1.0);
    EXPECT_LT(worst, 64);
}
