// Camera RAW input: probing, metadata against raw-identify, options, the saturation guess,
// decoding against dcraw_emu, cancellation and files LibRaw cannot decode.
//
// Reference values: `raw-identify -v <file>` (LibRaw 0.20.2); timestamps are its dates
// as seconds since 1970 (`date -u -d "<date>" +%s`, the test runs with TZ=UTC).

#include "io/raw/raw_input.h"

#include "../io_test_support.h"

#include "color/conv_map.h"
#include "image/bitmap_image.h"
#include "io/factories.h"
#include "io/raw/raw_image.h"
#include "io/raw/raw_input_detail.h"
#include "io/raw/raw_stream.h"
#include "io/thumbnail.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace {

using qel::io::raw_input::_input_raw_factory;
using qel::io::raw_input::_input_raw_file;
namespace rd = qel::io::raw_input::detail;

std::filesystem::path raw_file(const std::string& name)
{
    return nvt_test::data_file("raw/" + name);
}

// Reads a whole fixture into a stream the driver works on.
std::istringstream stream_of(const std::string& name)
{
    return std::istringstream(nvt_test::read_file(raw_file(name)));
}

class RawInput : public ::testing::Test {
protected:
    RawInput()
        : tz_("TZ", "UTC")
    {
        tzset();
    }
    ~RawInput() override { tzset(); }

    nvt_test::scoped_env tz_; // LibRaw turns EXIF dates into seconds in local time
    io_test::_registry_scope registry_;
};

std::unique_ptr<qel::image::_bitmap_image_meta> meta_of(_input_raw_file& file)
{
    auto meta = file.get_meta();
    auto* bitmap = dynamic_cast<qel::image::_bitmap_image_meta*>(meta.get());
    EXPECT_NE(bitmap, nullptr);
    meta.release();
    return std::unique_ptr<qel::image::_bitmap_image_meta>(bitmap);
}

float number(const qel::image::_meta_collection& block, const char* key)
{
    return qel::image::read_float_tag(block.get(key));
}

std::string text(const qel::image::_meta_collection& block, const char* key)
{
    return qel::image::read_string_tag(block.get(key));
}

TEST_F(RawInput, ProbeAcceptsWhatLibRawOpensAndNothingElse)
{
    const _input_raw_factory factory;
    const struct {
        std::string name;
        bool expected;
    } cases[] = {
        { "nikon-d5000-bracket/sample1.dng", true },
        { "metadata-stubs/CanonRaw.crw", true },
        { "metadata-stubs/DNG.dng", true },
        { "metadata-stubs/FujiFilm.raf", true },
        { "metadata-stubs/Nikon.nef", true },
        { "metadata-stubs/Panasonic.rw2", true },
        { "metadata-stubs/exiv2-canon-powershot-s40.crw", true },
        // Its image data were stripped so far that LibRaw does not take it for a RAW file.
        { "metadata-stubs/CanonRaw.cr2", false },
    };
    for (const auto& c : cases) {
        std::istringstream in = stream_of(c.name);
        EXPECT_EQ(factory.probe(in), c.expected) << c.name;
    }
    for (const std::string& bytes : { std::string(), std::string("\xFF\xD8\xFF\xE0", 4),
             std::string("II*\0\x08\0\0\0\0\0\0\0", 12), std::string(5000, 'x') }) {
        std::istringstream in(bytes);
        EXPECT_FALSE(factory.probe(in)) << bytes.size();
    }

    const qel::_config_node node = factory.describe();
    EXPECT_EQ(node.name(), "raw");
    EXPECT_TRUE(node.aliases().empty());
    for (const char* key : { "shot", "camwb", "libraw", "guess" })
        EXPECT_EQ(node.parameters().count(key), 1u) << key;
    EXPECT_EQ(node.parameters().count("highlight"), 0u);
}

TEST_F(RawInput, ForeignStreamIsRefusedWithLibRawsText)
{
    std::istringstream jpeg(nvt_test::read_file(nvt_test::data_file("jpeg/rgb_q90.jpg")));
    try {
        _input_raw_factory().create(jpeg);
        FAIL() << "created";
    } catch (const qel::_nvterror_runtime& error) {
        EXPECT_STREQ(error.what(), "Unsupported file format or not RAW file");
    }
    // Too short to hold any header: LibRaw runs out of data.
    for (const std::string& bytes : { std::string(), std::string("II*\0", 4) }) {
        std::istringstream in(bytes);
        EXPECT_THROW(_input_raw_factory().create(in), qel::_nvterror_runtime) << bytes.size();
    }
    std::istringstream in = stream_of("metadata-stubs/CanonRaw.cr2");
    EXPECT_THROW(_input_raw_file file(in), qel::_nvterror_runtime);
}

// The values raw-identify -v prints for each file.
struct _identified {
    const char* name;
    const char* make;
    const char* model;
    int width, height;
    float iso, shutter, aperture, focal;
    std::int32_t timestamp;
    int shots;
    int thumb_width, thumb_height; ///< 0: no preview
};

const _identified k_identified[] = {
    { "nikon-d5000-bracket/sample1.dng", "Nikon", "D5000", 4310, 2868, 200, 1 / 160.f, 6.3f, 24, 1394371551, 1, 256,
        170 },
    { "nikon-d5000-bracket/sample2.dng", "Nikon", "D5000", 4310, 2868, 200, 1 / 640.f, 6.3f, 24, 1394371551, 1, 256,
        170 },
    { "nikon-d5000-bracket/sample3.dng", "Nikon", "D5000", 4310, 2868, 200, 1 / 40.f, 6.3f, 24, 1394371551, 1, 256,
        170 },
    { "metadata-stubs/CanonRaw.crw", "Canon", "EOS 300D", 3088, 2056, 100, 1 / 60.f, 3.5f, 24, 1068485966, 1, 0, 0 },
    { "metadata-stubs/DNG.dng", "Canon", "EOS 350D", 3474, 2314, 400, 1 / 15.f, 8, 55, 1123095558, 1, -1, -1 },
    { "metadata-stubs/FujiFilm.raf", "Fujifilm", "S5Pro", 3030, 2036, 100, 1 / 250.f, 8, 70, 1179842310, 2, -1, -1 },
    { "metadata-stubs/Nikon.nef", "Nikon", "D70", 3039, 2014, 200, 1 / 20.f, 3.5f, 18, 1086796955, 1, -1, -1 },
    { "metadata-stubs/Panasonic.rw2", "Panasonic", "DMC-LX3", 3664, 2754, 80, 1 / 250.f, 4, 5.1f, 1218036116, 1, -1,
        -1 },
    { "metadata-stubs/exiv2-canon-powershot-s40.crw", "Canon", "PowerShot S40", 2312, 1720, 100, 1 / 15.f, 2.8f, 7.1f,
        1114278876, 1, 0, 0 },
};

TEST_F(RawInput, MetadataMatchesRawIdentify)
{
    for (const _identified& c : k_identified) {
        SCOPED_TRACE(c.name);
        std::istringstream in = stream_of(c.name);
        _input_raw_file file(in);
        EXPECT_EQ(file.format_name(), "raw");
        EXPECT_EQ(file.shot_count(), c.shots);
        const auto meta = meta_of(file);
        EXPECT_EQ(meta->get_width(), c.width);
        EXPECT_EQ(meta->get_height(), c.height);
        // Every one of these sensors is a mosaic LibRaw describes as "RGBG".
        EXPECT_STREQ(meta->get_colorspace().get_name(), "Linear sRGB");

        const qel::image::_meta_collection& block = meta->external(qel::io::raw_input::k_libraw_block);
        EXPECT_EQ(text(block, "Make"), c.make);
        EXPECT_EQ(text(block, "Model"), c.model);
        EXPECT_FLOAT_EQ(number(block, "ISO Speed"), c.iso);
        EXPECT_NEAR(number(block, "Shutter"), c.shutter, c.shutter * 1e-3f);
        EXPECT_NEAR(number(block, "Aperture"), c.aperture, 0.05f);
        EXPECT_NEAR(number(block, "Focal Length"), c.focal, 0.05f);
        EXPECT_EQ(qel::image::read_int_tag(block.get("Timestamp")), c.timestamp);
        EXPECT_EQ(qel::image::read_float_vector_tag(block.get("Shot White Tone")), (std::vector<float> { 0.f, 0.f }));
        EXPECT_EQ(qel::image::read_float_vector_tag(block.get("Camera White")), (std::vector<float> { 0.f, 0.f }));
        for (const char* key : { "Shot Order", "Description", "Artist" })
            EXPECT_EQ(block.count(key), 1u) << key;
        EXPECT_EQ(block.count("Data scaled"), 0u);
        EXPECT_LT(number(*meta, "NVT::bnoise"), 0.f);

        if (c.thumb_width == 0) {
            EXPECT_EQ(meta->count(qel::io::k_thumbnail_tag), 0u);
        } else if (c.thumb_width > 0) {
            ASSERT_EQ(meta->count(qel::io::k_thumbnail_tag), 1u);
            const auto thumb = qel::image::_meta_tag_read_object<qel::image::_bitmap_image_uint8>(
                meta->get(qel::io::k_thumbnail_tag))
                                   .read();
            EXPECT_EQ(thumb->get_width(), c.thumb_width);
            EXPECT_EQ(thumb->get_height(), c.thumb_height);
        }
    }
}

TEST_F(RawInput, NoiseFloorFollowsTheWhiteLevel)
{
    // exiftool -WhiteLevel: 3840 for the D5000 DNG.
    std::istringstream in = stream_of("nikon-d5000-bracket/sample2.dng");
    _input_raw_file file(in);
    EXPECT_FLOAT_EQ(number(*meta_of(file), "NVT::bnoise"), std::log(16.f / 3841.f));
}

TEST_F(RawInput, TiffExifBlocksResolutionAndNikonIso)
{
    {
        // DNG: IFD0 has no resolution tags, so the block's defaults (72 per inch) give "DPI".
        std::istringstream in = stream_of("nikon-d5000-bracket/sample1.dng");
        _input_raw_file file(in);
        const auto meta = meta_of(file);
        const auto& tiff = meta->external("TIFF");
        EXPECT_EQ(text(tiff, "Make"), "NIKON CORPORATION");
        EXPECT_EQ(text(tiff, "Model"), "NIKON D5000");
        const auto& exif = meta->external("EXIF");
        EXPECT_EQ(qel::image::read_int_tag(exif.get("ISOSpeedRatings")), 200);
        EXPECT_FLOAT_EQ(number(*meta, "DPI"), 72.f);
        // The Nikon maker note's ISO byte (72) gives 200 as well.
        EXPECT_FLOAT_EQ(number(meta->external("LibRaw"), "ISO Speed"), 200.f);
    }
    {
        // exiftool: IFD0 XResolution 300, ResolutionUnit inches.
        std::istringstream in = stream_of("metadata-stubs/Nikon.nef");
        _input_raw_file file(in);
        const auto meta = meta_of(file);
        EXPECT_FLOAT_EQ(number(*meta, "DPI"), 300.f);
        EXPECT_EQ(meta->external_blocks().count("EXIF"), 1u);
        EXPECT_EQ(meta->external_blocks().count("CRW"), 0u);
    }
    {
        // A CIFF file: the CRW block, and no TIFF, EXIF or DPI. exiftool -Model: "Canon
        // PowerShot S40".
        std::istringstream in = stream_of("metadata-stubs/exiv2-canon-powershot-s40.crw");
        _input_raw_file file(in);
        const auto meta = meta_of(file);
        EXPECT_EQ(meta->external_blocks().count("TIFF"), 0u);
        EXPECT_EQ(meta->external_blocks().count("EXIF"), 0u);
        EXPECT_EQ(meta->count("DPI"), 0u);
        ASSERT_EQ(meta->external_blocks().count("CRW"), 1u);
        EXPECT_EQ(text(meta->external("CRW"), "Model"), "Canon PowerShot S40");
    }
}

// Nikon.nef with one little-endian word changed: the maker note's count (entry at 1540,
// note at 1744) or IFD0's next-IFD field (IFD0 at 8 with 25 entries).
std::string patched_nef(std::size_t at, std::uint32_t value)
{
    std::string bytes = nvt_test::read_file(raw_file("metadata-stubs/Nikon.nef"));
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i));
    return bytes;
}

TEST_F(RawInput, HostileTiffStructuresLeaveTheirBlocksOut)
{
    const std::size_t size = nvt_test::read_file(raw_file("metadata-stubs/Nikon.nef")).size();
    const struct {
        const char* what;
        std::string bytes;
        bool tiff_blocks;
    } cases[] = {
        // The note reaches the end of the file, so its own TIFF (10 bytes in) would end
        // 10 bytes past it: read up to the end.
        { "maker note up to the end", patched_nef(1540 + 4, static_cast<std::uint32_t>(size - 1744)), true },
        { "maker note of 2 GB", patched_nef(1540 + 4, 0x7FFFFFFF), false },
        { "IFD chain back to IFD0", patched_nef(8 + 2 + 12 * 25, 8), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream in(c.bytes);
        _input_raw_file file(in);
        const auto meta = meta_of(file);
        EXPECT_EQ(meta->get_width(), 3039);
        EXPECT_FLOAT_EQ(number(meta->external("LibRaw"), "ISO Speed"), 200.f);
        EXPECT_EQ(meta->external_blocks().count("EXIF"), c.tiff_blocks ? 1u : 0u);
    }
}

TEST(RawInputNikonIso, ByteFormsAndStandardSpeeds)
{
    EXPECT_FLOAT_EQ(rd::nikon_iso_from_byte(72), 200.f);
    EXPECT_FLOAT_EQ(rd::nikon_iso_from_byte(60), 100.f);
    EXPECT_NEAR(rd::nikon_iso_from_byte(0), 3.125f, 1e-5f);
    const struct {
        unsigned char b;
        std::optional<int> iso;
    } cases[] = { { 72, 200 }, { 60, 100 }, { 76, 250 }, { 108, 1600 }, { 120, 3200 }, { 132, 6400 }, { 12, 6 },
        { 200, std::nullopt }, { 0, std::nullopt } };
    for (const auto& c : cases)
        EXPECT_EQ(rd::nikon_standard_iso(c.b), c.iso) << int(c.b);
}

TEST_F(RawInput, ShotOptionIsCheckedAgainstTheImageCount)
{
    std::istringstream in = stream_of("metadata-stubs/FujiFilm.raf");
    _input_raw_file file(in);
    ASSERT_EQ(file.shot_count(), 2);
    qel::_config_params options;
    options.set_int("shot", 1);
    file.apply_options(options);
    EXPECT_EQ(meta_of(file)->get_width(), 3029); // the second frame is a column narrower

    for (const int shot : { 2, -1 }) {
        options.set_int("shot", shot);
        try {
            file.apply_options(options);
            FAIL() << shot;
        } catch (const qel::_nvterror_bad_argument& error) {
            EXPECT_STREQ(error.what(), "RAW file error: Illegal shot number");
            EXPECT_STREQ(error.detail(), "Shot number should be non-negative and less than 2");
        }
    }

    std::istringstream single = stream_of("metadata-stubs/Nikon.nef");
    _input_raw_file one(single);
    options.set_int("shot", 1);
    try {
        one.apply_options(options);
        FAIL() << "accepted";
    } catch (const qel::_nvterror_bad_argument& error) {
        EXPECT_STREQ(error.detail(), "Shot number should be non-negative and less than 1");
    }
}

TEST_F(RawInput, FilesWithoutImageDataFailCleanly)
{
    for (const char* name : { "metadata-stubs/CanonRaw.crw", "metadata-stubs/DNG.dng", "metadata-stubs/FujiFilm.raf",
             "metadata-stubs/Nikon.nef", "metadata-stubs/Panasonic.rw2",
             "metadata-stubs/exiv2-canon-powershot-s40.crw" }) {
        SCOPED_TRACE(name);
        std::istringstream in = stream_of(name);
        _input_raw_file file(in);
        try {
            file.open_image(qel::dummy_task_controller);
            FAIL() << "decoded";
        } catch (const qel::_nvterror_runtime& error) {
            // LibRaw's own error, or the driver's when LibRaw carried on over missing data.
            EXPECT_GT(std::strlen(error.what()), 0u);
        }
        // The file object stays usable.
        EXPECT_GT(meta_of(file)->get_width(), 0);
    }
}

TEST_F(RawInput, TruncatedFileFailsCleanly)
{
    std::string bytes = nvt_test::read_file(raw_file("nikon-d5000-bracket/sample3.dng"));
    bytes.resize(bytes.size() / 50);
    std::istringstream in(bytes);
    _input_raw_file file(in);
    try {
        file.open_image(qel::dummy_task_controller);
        FAIL() << "decoded";
    } catch (const qel::_nvterror_runtime& error) {
        EXPECT_STREQ(error.what(), "RAW file error: image data are truncated or damaged");
    }
}

// A controller that cancels at its n-th report and records the fractions it saw.
class _cancelling_controller : public qel::_task_controller {
public:
    explicit _cancelling_controller(int at)
        : at_(at)
    {
    }
    void set_progress(float x) override
    {
        seen.push_back(x);
        if (static_cast<int>(seen.size()) == at_)
            qel::throw_cancelled();
    }
    std::vector<float> seen;

private:
    int at_;
};

TEST_F(RawInput, CancellingEndsTheDecodeWithTheCancellation)
{
    // Early (while the file is opened and unpacked) and during processing; the leak checker
    // sees that nothing is left behind.
    for (const int at : { 1, 4, 12 }) {
        std::istringstream in = stream_of("nikon-d5000-bracket/sample3.dng");
        _input_raw_file file(in);
        _cancelling_controller controller(at);
        EXPECT_THROW(file.open_image(controller), qel::_nvterror_cancelled) << at;
        ASSERT_EQ(static_cast<int>(controller.seen.size()), at);
        for (const float x : controller.seen) {
            EXPECT_GE(x, 0.f);
            EXPECT_LE(x, 1.f);
        }
    }
}

TEST(RawInputProgress, StagesMapOntoTheUnitRange)
{
    EXPECT_FLOAT_EQ(rd::progress_fraction(1, 0, 2), 0.f);
    EXPECT_FLOAT_EQ(rd::progress_fraction(1 << 4, 1, 2), 4.5f / 31.f);
    EXPECT_FLOAT_EQ(rd::progress_fraction(1 << 30, 1, 1), 1.f);
    EXPECT_FLOAT_EQ(rd::progress_fraction(1 << 3, 5, 0), 3.f / 31.f);
}

// Sensor values from a list of (level, count) pairs.
std::vector<std::uint16_t> levels(std::initializer_list<std::pair<int, int>> runs)
{
    std::vector<std::uint16_t> values;
    for (const auto& [level, count] : runs)
        values.insert(values.end(), static_cast<std::size_t>(count), static_cast<std::uint16_t>(level));
    return values;
}

TEST(RawInputSaturationGuess, TallPeakAtTheTopIsTheSaturationLevel)
{
    const struct {
        const char* what;
        std::vector<std::uint16_t> values;
        unsigned maximum;
        std::optional<unsigned> expected;
    } cases[] = {
        // top 3800: window 3780..3800; half of the 2100 values is reached at 3800 itself.
        { "peak at the top", levels({ { 100, 5000 }, { 3790, 100 }, { 3800, 2000 } }), 4095, 3800u },
        // The peak lies a little below top: half is reached at 3798, within the upper third.
        { "peak just below", levels({ { 500, 100 }, { 3798, 3000 }, { 3800, 40 } }), 4095, 3798u },
        // Half reached at the bottom of the window: spread-out data, not a clipped peak.
        { "broad", levels({ { 3780, 3000 }, { 3800, 40 } }), 4095, std::nullopt },
        // Fewer values than levels in the window.
        { "thin", levels({ { 1000, 10000 }, { 3800, 5 } }), 4095, std::nullopt },
        // The data stay below a third of the white level.
        { "dark", levels({ { 1000, 10000 } }), 4095, std::nullopt },
        // The edges of the rules: a top of exactly a third of the white level (4095 / 3 =
        // 1365) still counts, one below does not; the half may lie (top - lo) / 3 below the
        // top (window 3780..3800: 6 levels) but not one level further.
        { "top at a third", levels({ { 1365, 100 } }), 4095, 1365u },
        { "top below a third", levels({ { 1364, 100 } }), 4095, std::nullopt },
        { "half at the upper third's edge", levels({ { 3794, 1000 }, { 3800, 10 } }), 4095, 3794u },
        { "half past the upper third", levels({ { 3793, 1000 }, { 3800, 10 } }), 4095, std::nullopt },
        // Level 65535 is never the top.
        { "only 65535", levels({ { 65535, 100 } }), 4095, std::nullopt },
        { "empty", {}, 4095, std::nullopt },
        { "zero white level", levels({ { 0, 100 } }), 0, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(rd::guess_saturation(c.values.data(), c.values.size(), c.maximum), c.expected) << c.what;
}

// The adapter answers alike from the stream and from its copy in memory.
TEST(RawInputStream, BehavesLikeTheCLibraryOverTheStream)
{
    for (const bool held : { false, true }) {
        SCOPED_TRACE(held ? "held in memory" : "read from the stream");
        std::istringstream in(std::string("line one\nline two\nend"));
        in.seekg(5);
        qel::io::raw_input::_istream_datastream stream(in);
        if (held) {
            ASSERT_TRUE(stream.hold_in_memory());
        }
        EXPECT_EQ(stream.held_in_memory(), held);
        EXPECT_EQ(stream.size(), 21);
        EXPECT_EQ(stream.tell(), 0);
        EXPECT_EQ(stream.valid(), 1);

        char buffer[32];
        EXPECT_STREQ(stream.gets(buffer, sizeof buffer), "line one\n");
        EXPECT_STREQ(stream.gets(buffer, 5), "line");
        EXPECT_STREQ(stream.gets(buffer, sizeof buffer), " two\n");
        EXPECT_STREQ(stream.gets(buffer, sizeof buffer), "end");
        EXPECT_EQ(stream.gets(buffer, sizeof buffer), nullptr);
        EXPECT_NE(stream.eof(), 0);
        EXPECT_EQ(stream.get_char(), -1);

        EXPECT_EQ(stream.seek(-3, SEEK_END), 0);
        EXPECT_EQ(stream.get_char(), 'e');
        EXPECT_EQ(stream.seek(1, SEEK_CUR), 0);
        EXPECT_EQ(stream.get_char(), 'd');
        EXPECT_EQ(stream.seek(100, SEEK_SET), -1);
        EXPECT_EQ(stream.seek(-1, SEEK_SET), -1);
        EXPECT_EQ(stream.tell(), 21); // unchanged by refused seeks

        EXPECT_EQ(stream.seek(0, SEEK_SET), 0);
        EXPECT_EQ(stream.eof(), 0);
        std::uint16_t words[20];
        EXPECT_EQ(stream.read(words, 2, 20), 10); // 21 bytes hold 10 whole elements
        EXPECT_EQ(std::memcmp(words, "line one\nline two\nen", 20), 0);
        EXPECT_EQ(stream.seek(1, SEEK_SET), 0);
        EXPECT_EQ(stream.read(words, 4, 20), 5); // 20 bytes left: 5 whole elements
        EXPECT_EQ(stream.read(words, 0, 20), 0);
        EXPECT_EQ(stream.scanf_one("%d", words), -1);
        EXPECT_EQ(stream.make_jas_stream(), nullptr);
        EXPECT_EQ(stream.jpeg_src(nullptr), -1);

        // Letting go of the copy leaves the stream where the adapter was.
        EXPECT_EQ(stream.seek(14, SEEK_SET), 0);
        stream.release_memory();
        EXPECT_FALSE(stream.held_in_memory());
        EXPECT_EQ(stream.tell(), 14);
        EXPECT_EQ(stream.get_char(), 't');
    }
}

// What a decoder asks for past the end is counted in bytes, so a look-ahead of a few bytes
// at the end of an intact file stays small while a cut file or a refused seek stands out.
TEST(RawInputStream, ShortfallCountsTheMissingBytes)
{
    using qel::io::raw_input::_istream_datastream;
    for (const bool held : { false, true }) {
        SCOPED_TRACE(held ? "held in memory" : "read from the stream");
        std::istringstream in(std::string(100, 'x'));
        _istream_datastream stream(in);
        if (held) {
            ASSERT_TRUE(stream.hold_in_memory());
        }
        char buffer[256];
        EXPECT_EQ(stream.seek(90, SEEK_SET), 0);
        EXPECT_EQ(stream.read(buffer, 1, 16), 10);
        EXPECT_EQ(stream.shortfall(), 6u);
        EXPECT_EQ(stream.get_char(), -1);
        EXPECT_EQ(stream.read(buffer, 4, 2), 0);
        EXPECT_EQ(stream.shortfall(), 15u);
        EXPECT_EQ(stream.delivered(), 10u);

        stream.reset_shortfall();
        EXPECT_EQ(stream.seek(101, SEEK_SET), -1);
        EXPECT_EQ(stream.shortfall(), _istream_datastream::k_refused_seek);
    }
}

// A stream that cannot be read whole is not held: the adapter goes on reading it.
TEST(RawInputStream, StreamThatCannotBeReadWholeIsNotHeld)
{
    std::istringstream empty;
    qel::io::raw_input::_istream_datastream nothing(empty);
    EXPECT_FALSE(nothing.hold_in_memory());

    // A buffer that says it is longer than what it gives.
    struct _short_buffer : std::stringbuf {
        explicit _short_buffer(const std::string& s)
            : std::stringbuf(s)
        {
        }
        std::streamsize xsgetn(char* s, std::streamsize n) override { return std::stringbuf::xsgetn(s, n / 2); }
    } short_buffer(std::string(64, 'y'));
    std::istream cut(&short_buffer);
    qel::io::raw_input::_istream_datastream stream(cut);
    EXPECT_EQ(stream.seek(3, SEEK_SET), 0);
    EXPECT_FALSE(stream.hold_in_memory());
    EXPECT_FALSE(stream.held_in_memory());
    EXPECT_EQ(stream.tell(), 3);
    EXPECT_EQ(stream.get_char(), 'y');
}

// Bitmap previews come as RGB or grey; grey is spread to RGB, and anything that does not
// hold the pixels its size says is no preview.
TEST(RawInputPreview, BitmapPreviewsOfOneOrThreeColours)
{
    const std::vector<unsigned char> grey = { 10, 20, 30, 40, 50, 60 };
    const auto spread = rd::bitmap_preview(grey.data(), grey.size(), 3, 2, 1);
    ASSERT_EQ(spread->get_width(), 3);
    ASSERT_EQ(spread->get_height(), 2);
    const unsigned char* p = spread->data();
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(p[3 * i], grey[i]);
        EXPECT_EQ(p[3 * i + 1], grey[i]);
        EXPECT_EQ(p[3 * i + 2], grey[i]);
    }
    std::vector<unsigned char> rgb(18);
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<unsigned char>(7 * i);
    const auto copied = rd::bitmap_preview(rgb.data(), rgb.size(), 3, 2, 3);
    EXPECT_EQ(std::vector<unsigned char>(copied->data(), copied->data() + 18), rgb);

    struct bad_case {
        const char* what;
        std::size_t length;
        int width, height, colors;
    };
    const bad_case bad[] = {
        { "short RGB data", 17, 3, 2, 3 },
        { "short grey data", 5, 3, 2, 1 },
        { "four colours", 18, 3, 1, 4 },
        { "no colours", 18, 3, 2, 0 },
        { "no width", 18, 0, 2, 3 },
    };
    for (const auto& c : bad) {
        try {
            rd::bitmap_preview(rgb.data(), c.length, c.width, c.height, c.colors);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const qel::_nvterror_runtime& error) {
            EXPECT_STREQ(error.what(), "RAW file error: Can't decompress thumbnail") << c.what;
        }
    }
}

TEST(RawInputWhite, MultipliersMoveTheWhiteChroma)
{
    io_test::_registry_scope registry;
    qel::color::initialize_conversions();
    const auto srgb = qel::color::_colorspace_sRGB::create(false);
    const qel::color::_ef neutral = rd::white_of_multipliers(*srgb, { 1.f, 1.f, 1.f });
    const qel::color::_ef scaled = rd::white_of_multipliers(*srgb, { 2.f, 2.f, 2.f });
    const qel::color::_ef blue = rd::white_of_multipliers(*srgb, { 2.f, 1.f, 0.5f });
    const qel::color::_ef red = rd::white_of_multipliers(*srgb, { 0.5f, 1.f, 2.f });
    const qel::color::_ef refused = rd::white_of_multipliers(*srgb, { 0.f, 1.f, 1.f });
    qel::color::finalize_conversions();
    EXPECT_NEAR(neutral.c0, 0.f, 1e-4f);
    EXPECT_NEAR(neutral.c1, 0.f, 1e-4f);
    // Equal multipliers change the brightness only.
    EXPECT_NEAR(scaled.c0, neutral.c0, 1e-4f);
    EXPECT_NEAR(scaled.c1, neutral.c1, 1e-4f);
    // Opposite casts land on opposite sides of the white.
    EXPECT_GT(std::hypot(blue.c0, blue.c1), 1e-2f);
    EXPECT_LT(blue.c0 * red.c0 + blue.c1 * red.c1, 0.f);
    EXPECT_EQ(refused.c0, 0.f);
    EXPECT_EQ(refused.c1, 0.f);
}

// A 16-bit binary PPM written by dcraw_emu: width, height and the samples in host order.
struct _ppm {
    int width = 0;
    int height = 0;
    std::vector<std::uint16_t> samples;
};

_ppm read_ppm16(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    _ppm ppm;
    in >> magic >> ppm.width >> ppm.height >> maxval;
    in.get();
    EXPECT_EQ(magic, "P6");
    EXPECT_EQ(maxval, 65535);
    ppm.samples.resize(std::size_t(ppm.width) * ppm.height * 3);
    std::vector<unsigned char> bytes(ppm.samples.size() * 2);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    EXPECT_EQ(in.gcount(), static_cast<std::streamsize>(bytes.size()));
    for (std::size_t i = 0; i < ppm.samples.size(); ++i)
        ppm.samples[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    return ppm;
}

bool have_dcraw_emu()
{
    return std::system("command -v dcraw_emu > /dev/null 2>&1") == 0;
}

// The one full decode of each path, on the smallest frame of the bracket.
TEST_F(RawInput, DecodesLikeDcrawEmuAndAsTheSystemsOwnRawImage)
{
    std::istringstream in = stream_of("nikon-d5000-bracket/sample3.dng");

    // Through the pool, by probing: the TIFF-based DNG goes to "raw", ahead of "tiff".
    qel::io::register_drivers();
    const std::unique_ptr<qel::io::_input_file_itf> opened = qel::io::input_factories().open_auto(in);
    ASSERT_EQ(opened->format_name(), "raw");

    // The system's own rendering: a RAW image of kind 2 with the guess on.
    {
        _cancelling_controller progress(-1);
        const auto image = opened->open_image(progress);
        EXPECT_EQ(image->kind(), qel::raw::k_kind_raw);
        const auto& raw = dynamic_cast<const qel::raw::_raw_image&>(*image);
        EXPECT_EQ(raw.get_width(), 4310);
        EXPECT_EQ(raw.get_height(), 2868);
        EXPECT_EQ(raw.channels(), 3);
        EXPECT_STREQ(raw.get_bitmap_meta().get_colorspace().get_name(), "Linear sRGB");
        EXPECT_EQ(raw.get_bitmap_meta().count(qel::io::k_thumbnail_tag), 1u);
        ASSERT_FALSE(progress.seen.empty());
        EXPECT_TRUE(std::is_sorted(progress.seen.begin(), progress.seen.end()));
        // The longest exposure of the bracket clips at 4095 (12 bits), above the white
        // level of 3840 the file states (raw-identify: "Highlight linearity limits: 3840"):
        // the guessed level lies near the top, and the block tells by how much the data
        // were scaled against LibRaw's level.
        const float scaled = number(raw.get_bitmap_meta().external("LibRaw"), "Data scaled");
        EXPECT_GT(scaled, 1.f);
        EXPECT_LT(scaled, 1.1f);
    }

    ASSERT_TRUE(have_dcraw_emu()) << "dcraw_emu (libraw-bin) is not installed (./dev installs it)";

    // LibRaw's own rendering with the driver's parameters: 16-bit linear, no automatic
    // brightening, PPG, sRGB; the guess off (dcraw_emu has none). Daylight white balance
    // on this frame, the camera's as-shot one (dcraw_emu -w) on another.
    const struct {
        const char* name;
        bool camwb;
        const char* switches;
    } cases[] = {
        { "nikon-d5000-bracket/sample3.dng", false, "-4 -q 2 -o 1" },
        { "nikon-d5000-bracket/sample2.dng", true, "-4 -q 2 -o 1 -w" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qel::_config_params options;
        options.set_bool("libraw", true);
        options.set_bool("guess", false);
        options.set_bool("camwb", c.camwb);
        std::istringstream frame = stream_of(c.name);
        _input_raw_file file(frame);
        file.apply_options(options);
        const auto image = file.open_image(qel::dummy_task_controller);
        EXPECT_EQ(image->kind(), qel::image::k_kind_bitmap);
        const auto& bitmap = dynamic_cast<const qel::image::_bitmap_image_uint16&>(*image);

        const nvt_test::temp_dir dir;
        const std::string command = std::string("dcraw_emu ") + c.switches + " -Z '" + (dir / "ref.ppm").string()
            + "' '" + raw_file(c.name).string() + "' > /dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const _ppm reference = read_ppm16(dir / "ref.ppm");
        ASSERT_EQ(bitmap.get_width(), reference.width);
        ASSERT_EQ(bitmap.get_height(), reference.height);
        std::size_t different = 0;
        for (std::size_t i = 0; i < reference.samples.size(); ++i)
            different += bitmap.data()[i] != reference.samples[i];
        EXPECT_EQ(different, 0u);
    }
}

// The path the merge takes: the pool's driver with its default options (the system's own
// rendering, camera white balance off, the saturation guess on). On the shortest exposure of
// the bracket nothing clips, the guess leaves LibRaw's level alone, and the result is LibRaw's
// own rendering at the same settings (16-bit linear, no automatic brightening, PPG, sRGB),
// sample for sample.
TEST_F(RawInput, DefaultPathDecodesLikeDcrawEmuAtTheSameSettings)
{
    ASSERT_TRUE(have_dcraw_emu()) << "dcraw_emu (libraw-bin) is not installed (./dev installs it)";
    const char* name = "nikon-d5000-bracket/sample2.dng";
    std::istringstream in = stream_of(name);
    qel::io::register_drivers();
    const std::unique_ptr<qel::io::_input_file_itf> opened = qel::io::input_factories().open_auto(in);
    ASSERT_EQ(opened->format_name(), "raw");
    const auto image = opened->open_image(qel::dummy_task_controller);
    ASSERT_EQ(image->kind(), qel::raw::k_kind_raw);
    const auto& raw = dynamic_cast<const qel::raw::_raw_image&>(*image);
    EXPECT_EQ(raw.get_bitmap_meta().external("LibRaw").count("Data scaled"), 0u);

    const nvt_test::temp_dir dir;
    const std::string command = std::string("dcraw_emu -4 -q 2 -o 1 -Z '") + (dir / "ref.ppm").string() + "' '"
        + raw_file(name).string() + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const _ppm reference = read_ppm16(dir / "ref.ppm");
    ASSERT_EQ(raw.get_width(), reference.width);
    ASSERT_EQ(raw.get_height(), reference.height);
    std::size_t different = 0;
    for (std::size_t i = 0; i < reference.samples.size(); ++i)
        different += raw.data()[i] != reference.samples[i];
    EXPECT_EQ(different, 0u);
}

} // namespace
