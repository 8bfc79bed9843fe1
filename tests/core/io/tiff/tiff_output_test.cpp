// TIFF output driver: 8, 16 and 32-bit files read back identically through the TIFF
// input, the layout libtiff's tools see (profile, EXIF), profiles and their photometric
// interpretation, `original`, options and their errors.

#include "color/colorspace.h"
#include "image/bitmap_image.h"
#include "io/tiff/tiff_input.h"
#include "io/tiff/tiff_output.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"
#include "support/oracle_tool.h"
#include "support/test_support.h"

#include "../copy_converter.h"
#include "../io_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <sstream>

namespace {

using qel::io::tiff32_output::_tiff32_output_factory;

// Builds a w × h bitmap filled with a fixed pattern. The number of samples depends on channels(),
// which follows from the colour space, so the same helper serves grey, RGB, Lab and CMYK.
template <class T>
std::unique_ptr<qel::image::_bitmap_image_common<T>> make_bitmap(
    int w, int h, std::unique_ptr<qel::color::_colorspace> cs)
{
    auto meta = std::make_unique<qel::image::_bitmap_image_meta>(w, h, std::move(cs));
    std::unique_ptr<qel::image::_bitmap_image_common<T>> bitmap;
    // 8-bit samples have a class of their own, which the tests cast to by name; the other types
    // use the common template directly.
    if constexpr (std::is_same_v<T, unsigned char>)
        bitmap = std::make_unique<qel::image::_bitmap_image_uint8>(std::move(meta));
    else
        bitmap = std::make_unique<qel::image::_bitmap_image_common<T>>(std::move(meta));
    const std::size_t n = std::size_t(w) * std::size_t(h) * std::size_t(bitmap->channels());
    // The patterns reach the edges of each type. For 8 bits, i = 6 gives 285 % 256 = 29; for 16
    // bits, i = 22 gives 60093 % 60000 = 93; floats start at -2, are still negative at i = 5
    // (-0.15) and exceed 1 at i = 9 (1.33).
    for (std::size_t i = 0; i < n; ++i) {
        if constexpr (std::is_same_v<T, float>)
            bitmap->data()[i] = static_cast<float>(i) * 0.37f - 2.f; // HDR values, negatives too
        else if constexpr (std::is_same_v<T, unsigned char>)
            bitmap->data()[i] = static_cast<unsigned char>((i * 47 + 3) % 256);
        else
            bitmap->data()[i] = static_cast<unsigned short>((i * 2731 + 11) % 60000);
    }
    return bitmap;
}

// Runs the driver in its required order: create from the meta, apply the options, then write. The
// finished file is returned as bytes, so nothing touches the disk unless a test wants outside
// tools to see it.
std::string write_tiff(
    const qel::image::_generic_image& image, const qel::_config_params& options, bool original = false)
{
    _tiff32_output_factory factory;
    auto file = factory.create(image.get_meta(), original);
    file->apply_options(options);
    std::ostringstream out;
    file->write(image, out, qel::dummy_task_controller);
    return out.str();
}

// The file object and the stream are gone when the caller gets the image, so the image must own
// its samples.
std::unique_ptr<qel::image::_generic_image> read_tiff(const std::string& bytes)
{
    std::istringstream in(bytes);
    qel::io::tiff32_input::_input_tiff32_factory factory;
    return factory.create(in)->open_image(qel::dummy_task_controller);
}

// Takes plain pointers, which need to stay valid only during this call. Callers may therefore pass
// c_str() of a temporary string, which lives until the end of the full expression.
qel::_config_params params(std::initializer_list<std::pair<const char*, const wchar_t*>> values)
{
    qel::_config_params p;
    for (const auto& [k, v] : values)
        p.set_wstring(k, v);
    return p;
}

// Returns what the command prints on its standard output, or an empty string if it can't be
// started. The exit status is not returned; a caller that needs it has the shell echo it, and one
// that needs error messages redirects them with 2>&1.
std::string run(const std::string& command)
{
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, n);
        pclose(pipe);
    }
    return text;
}

class TiffOutput : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the copying converter is in place before
    // the test body and removed after it. The read-back tests rely on samples passing through it
    // without a change of colour.
    io_test::_converter_scope converter_ { &io_test::copy_rows };
};

TEST_F(TiffOutput, EachSampleTypeReadsBackIdentically)
{
    const auto b8 = make_bitmap<unsigned char>(5, 4, qel::color::_colorspace_sRGB::create(true));
    const auto back8 = read_tiff(write_tiff(*b8, params({ { "type", L"8bit" } })));
    const auto& r8 = dynamic_cast<const qel::image::_bitmap_image_uint8&>(*back8);
    // The length is in bytes, 5 × 4 pixels of 3 samples. It doubles for 16 bits and quadruples for
    // float below. The cast above it already proves the sample type.
    EXPECT_EQ(std::memcmp(r8.data(), b8->data(), 5 * 4 * 3), 0);

    const auto b16 = make_bitmap<unsigned short>(5, 4, qel::color::_colorspace_sRGB::create(true));
    const auto back16 = read_tiff(write_tiff(*b16, params({ { "type", L"16bit" } })));
    const auto& r16 = dynamic_cast<const qel::image::_bitmap_image_common<unsigned short>&>(*back16);
    EXPECT_EQ(std::memcmp(r16.data(), b16->data(), 5 * 4 * 3 * 2), 0);

    const auto bf = make_bitmap<float>(5, 4, qel::color::_colorspace_sRGB::create(false));
    // No options at all: float is the default type, and the result has to equal the source bit for
    // bit, with values below 0 and above 1 kept.
    const auto backf = read_tiff(write_tiff(*bf, {}));
    const auto& rf = dynamic_cast<const qel::image::_bitmap_image_common<float>&>(*backf);
    EXPECT_EQ(std::memcmp(rf.data(), bf->data(), 5 * 4 * 3 * 4), 0);
    EXPECT_EQ(std::string(rf.get_bitmap_meta().get_colorspace().get_name()), "Linear sRGB");
}

TEST_F(TiffOutput, IntegerSamplesAreTruncatedAndClamped)
{
    auto bitmap = make_bitmap<float>(4, 1, qel::color::_colorspace_sRGB::create(false));
    // Twelve samples, exactly the 4 × 1 pixels of 3 channels that the memcpy fills. They cover
    // both ends of the range, values outside it, NaN and fractions that tell truncation from
    // rounding.
    const float values[12]
        = { 1.f, 0.5f, 0.f, -0.5f, 2.f, std::nanf(""), 0.999f, 1.f / 256.f, 0.00001f, 0.25f, 0.75f, 100.f };
    std::memcpy(bitmap->data(), values, sizeof values);
    const auto back8 = read_tiff(write_tiff(*bitmap, params({ { "type", L"8bit" } })));
    // The expected values fit a scale of 256, truncation and a clamp to 255: 0.5 gives 128, where
    // a scale of 255 would give 127; 0.999 gives 255.74, so 255; 1.0 gives 256 and is clamped.
    // Negatives become 0 and NaN ends at the maximum.
    const unsigned char expected8[12] = { 255, 128, 0, 0, 255, 255, 255, 1, 0, 64, 192, 255 };
    EXPECT_EQ(std::memcmp(dynamic_cast<const qel::image::_bitmap_image_uint8&>(*back8).data(), expected8, 12), 0);
    const auto back16 = read_tiff(write_tiff(*bitmap, params({ { "type", L"16bit" } })));
    // The same rule with 65536: 0.999 gives 65470.46, so 65470, and 0.00001 gives 0.66, which
    // truncates to 0 instead of rounding to 1.
    const unsigned short expected16[12] = { 65535, 32768, 0, 0, 65535, 65535, 65470, 256, 0, 16384, 49152, 65535 };
    EXPECT_EQ(std::memcmp(dynamic_cast<const qel::image::_bitmap_image_common<unsigned short>&>(*back16).data(),
                  expected16, sizeof expected16),
        0);
}

TEST_F(TiffOutput, LibtiffToolsSeeTheLayoutProfileAndExif)
{
    auto bitmap = make_bitmap<unsigned short>(6, 3, qel::color::_colorspace_sRGB::create(true));
    auto& exif_block = bitmap->get_meta().external_blocks()["EXIF"];
    // Deliberately at odds with the profile chosen below, to show that the written tag follows the
    // samples.
    exif_block.set("ColorSpace", qel::image::make_string_tag(L"sRGB"));
    exif_block.set("ExposureTime", qel::image::make_rational_tag({ 1, 250 }));
    // Keys only compressed data has: an uncompressed file leaves them out.
    exif_block.set("PixelXDimension", qel::image::make_int_tag(640));
    exif_block.set("PixelYDimension", qel::image::make_int_tag(480));
    exif_block.set("ComponentsConfiguration", qel::image::make_string_tag(L"Y Cb Cr -"));
    exif_block.set("CompressedBitsPerPixel", qel::image::make_rational_tag({ 2, 1 }));
    bitmap->get_meta().set("DPI", qel::image::make_float_tag(300.f));
    const std::string profile = nvt_test::data_file("icc/colord-AdobeRGB1998.icc").string();
    // The path is widened character by character, which holds for ASCII paths. The temporary wide
    // string lives until write_tiff has returned.
    const std::string bytes = write_tiff(
        *bitmap, params({ { "type", L"16bit" }, { "profile", std::wstring(profile.begin(), profile.end()).c_str() } }));

    nvt_test::temp_dir dir;
    const auto path = dir / "out.tif";
    // The stream is a temporary, closed at the end of this statement, so the file is complete on
    // disk before the tools read it.
    std::ofstream(path, std::ios::binary) << bytes;
    // tiffdump lists every entry; tiffinfo decodes the directory and the EXIF IFD.
    const std::string dump = run("tiffdump '" + path.string() + "' 2>&1");
    // 0x4949 is the II mark of a little-endian file.
    EXPECT_NE(dump.find("Magic: 0x4949"), std::string::npos) << dump;
    EXPECT_NE(dump.find("BitsPerSample (258) SHORT (3) 3<16 16 16>"), std::string::npos) << dump;
    // One row per strip, so the three rows of the 6 x 3 picture need three strip offsets.
    EXPECT_NE(dump.find("RowsPerStrip (278) LONG (4) 1<1>"), std::string::npos) << dump;
    EXPECT_NE(dump.find("StripOffsets (273) LONG (4) 3<"), std::string::npos) << dump;
    EXPECT_NE(dump.find("ICC Profile (34675) UNDEFINED (7) 18604<"), std::string::npos) << dump;
    // Tag 34665 holds the offset of the EXIF directory, which is why it is a single number here.
    EXPECT_NE(dump.find("34665 (0x8769) LONG (4) 1<"), std::string::npos) << dump;
    // exiftool follows the EXIF IFD.
    const std::string exif = run("exiftool -s -s -s -ExposureTime -ColorSpace '" + path.string() + "' 2>&1");
    // The samples are in Adobe RGB: not sRGB, whatever the source's EXIF said.
    EXPECT_EQ(exif, "1/250\nUncalibrated\n");
    const std::string all = run("exiftool -s -ExifIFD:all '" + path.string() + "' 2>&1");
    for (const char* absent :
        { "ExifImageWidth", "ExifImageHeight", "ComponentsConfiguration", "CompressedBitsPerPixel" })
        EXPECT_EQ(all.find(absent), std::string::npos) << absent << "\n" << all;
    const std::string info = run("tiffinfo '" + path.string() + "' 2>&1; echo rc=$?");
    EXPECT_NE(info.find("Resolution: 300, 300 pixels/inch"), std::string::npos) << info;
    EXPECT_NE(info.find("ICC Profile: <present>, 18604 bytes"), std::string::npos) << info;
    // The first letter is left out so that both Error and error are caught.
    EXPECT_EQ(info.find("rror"), std::string::npos) << info;
    // This comes from the echo in the command, since run drops the exit status.
    EXPECT_NE(info.find("rc=0"), std::string::npos) << info;
}

// The EXIF ColorSpace says what the samples are: sRGB for 8 and 16-bit files without a
// profile or with an sRGB one, uncalibrated (65535) with any other profile; float files
// (linear, no profile) keep the source's text. exiftool reads the tag back.
TEST_F(TiffOutput, ExifColorSpaceFollowsTheEmbeddedProfile)
{
    // Rec. 709 is the telling row: it shares its primaries with sRGB but has another tone curve,
    // so it must not pass for sRGB. The float rows come in a pair to show that the text is kept
    // whichever it is, and not set to a constant.
    const struct {
        const wchar_t* type;
        const char* profile; // under tests/data, or none
        const wchar_t* source; // the ColorSpace text of the source's EXIF
        const char* expected;
    } cases[] = {
        { L"8bit", "icc/colord-AdobeRGB1998.icc", L"sRGB", "Uncalibrated\n65535\n" },
        { L"16bit", "icc/colord-WideGamutRGB.icc", L"sRGB", "Uncalibrated\n65535\n" },
        { L"16bit", "icc/colord-Rec709.icc", L"sRGB", "Uncalibrated\n65535\n" },
        { L"16bit", "icc/argyll-sRGB.icm", L"Uncalibrated", "sRGB\n1\n" },
        { L"8bit", nullptr, L"Uncalibrated", "sRGB\n1\n" },
        { L"float", nullptr, L"Uncalibrated", "Uncalibrated\n65535\n" },
        { L"float", nullptr, L"sRGB", "sRGB\n1\n" },
    };
    nvt_test::temp_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.profile ? c.profile : "no profile") + ", "
            + std::string(c.source, c.source + std::wcslen(c.source)));
        auto bitmap = make_bitmap<unsigned short>(4, 3, qel::color::_colorspace_sRGB::create(true));
        bitmap->get_meta().external_blocks()["EXIF"].set("ColorSpace", qel::image::make_string_tag(c.source));
        // Declared outside the condition so that c_str() is valid in the write_tiff call. Without
        // a profile the option is still passed, as an empty string, and has to count as no
        // profile; otherwise the float rows would be refused.
        std::wstring profile;
        if (c.profile) {
            const std::string path = nvt_test::data_file(c.profile).string();
            profile.assign(path.begin(), path.end());
        }
        const std::string bytes = write_tiff(*bitmap, params({ { "type", c.type }, { "profile", profile.c_str() } }));
        // Each case overwrites the same file, which is truncated on opening.
        const auto path = dir / "out.tif";
        std::ofstream(path, std::ios::binary) << bytes;
        // The second request, with #, asks for the raw number, so both the text and the stored
        // value are checked: 1 for sRGB, 65535 for uncalibrated.
        EXPECT_EQ(
            nvt_test::run_tool("exiftool", "-s -s -s -ColorSpace -ColorSpace# '" + path.string() + "'"), c.expected);
    }
}

TEST_F(TiffOutput, ProfileSetsSamplesAndPhotometric)
{
    // A CMYK profile: 4 samples, separated; a grey one: 1 sample, BlackIsZero.
    const std::pair<const char*, std::pair<int, int>> cases[] = {
        { "icc/gen-cmyk_v4_xyz.icc", { 4, 5 } },
        { "icc/free-Gray.icc", { 1, 1 } },
        { "icc/gen-lab_identity.icc", { 3, 8 } },
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        const std::string bytes = nvt_test::read_file(nvt_test::data_file(name));
        // The source is already in the space of the profile, so its channel count matches the
        // output, for instance 4 for CMYK.
        auto bitmap = make_bitmap<unsigned short>(3, 2, qel::color::_colorspace_ICC::create(bytes));
        const std::string path = nvt_test::data_file(name).string();
        const std::string file = write_tiff(
            *bitmap, params({ { "type", L"16bit" }, { "profile", std::wstring(path.begin(), path.end()).c_str() } }));
        std::istringstream in(file);
        qel::io::tiff::_tifffile tiff(in);
        // Tag 277 is SamplesPerPixel and 262 PhotometricInterpretation, where 1 is BlackIsZero, 5
        // separated and 8 CIELab. Tag 34675 holds the ICC profile, which must be embedded
        // unaltered.
        EXPECT_EQ(tiff.ifds()[0].get_uint(277), std::uint32_t(expected.first));
        EXPECT_EQ(tiff.ifds()[0].get_uint(262), std::uint32_t(expected.second));
        EXPECT_TRUE(tiff.ifds()[0].get_tag(34675).get_undefined() == bytes);
    }
}

TEST_F(TiffOutput, OriginalKeepsTheSourceTypeAndProfile)
{
    // An 8-bit grey TIFF with its own profile, as the input driver describes it.
    std::ifstream in(nvt_test::data_file("tiff/grey8_profile.tif"), std::ios::binary);
    qel::io::tiff32_input::_input_tiff32_factory input;
    auto source = input.create(in)->open_image(qel::dummy_task_controller);
    auto& meta = source->get_meta();
    // Adds the colour space's own description to the meta before create sees it. With original
    // set, the profile checked below has to be recovered from this meta, as no option names one.
    meta.external_blocks()["External Colorspace"]
        = dynamic_cast<qel::image::_bitmap_image_meta&>(meta).get_colorspace().get_meta();

    _tiff32_output_factory factory;
    auto file = factory.create(meta, true);
    auto& tiff_file = dynamic_cast<qel::io::tiff32_output::_tiff32_output_file&>(*file);
    EXPECT_EQ(tiff_file.sample_type(), qel::io::tiff32_output::k_sample_u8);
    EXPECT_TRUE(tiff_file.profile() == nvt_test::read_file(nvt_test::data_file("icc/free-Gray.icc")));
    // No type option is given, so the 8-bit output comes from the source alone. One grey channel
    // makes the comparison below 7 × 5 = 35 bytes long.
    const std::string bytes = write_tiff(*source, {}, true);
    const auto back = read_tiff(bytes);
    const auto& a = dynamic_cast<const qel::image::_bitmap_image_uint8&>(*source);
    const auto& b = dynamic_cast<const qel::image::_bitmap_image_uint8&>(*back);
    EXPECT_EQ(b.channels(), 1);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), 7 * 5), 0);

    // Without original: float, no profile.
    auto plain = factory.create(meta, false);
    EXPECT_EQ(dynamic_cast<qel::io::tiff32_output::_tiff32_output_file&>(*plain).sample_type(),
        qel::io::tiff32_output::k_sample_float);
}

TEST_F(TiffOutput, OptionErrorsWriteNothing)
{
    const auto bitmap = make_bitmap<float>(2, 2, qel::color::_colorspace_sRGB::create(false));
    _tiff32_output_factory factory;
    struct _case {
        qel::_config_params options;
        const char* message;
        const char* detail;
    };
    // The second and third cases name the same absent profile. Without a type the output is float,
    // and the profile is refused for that before the path matters; with 8bit it is allowed, and
    // only then does opening it fail.
    const _case cases[] = {
        { params({ { "type", L"12bit" } }), "TIFF write error", "Bad output type specified" },
        { params({ { "profile", L"/no/such.icc" } }), "TIFF write error",
            "Color Profile can be used for 8bit/channel or 16bit/channel images only" },
        { params({ { "type", L"8bit" }, { "profile", L"/no/such.icc" } }), "Can't open ICC profile data file", "" },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(c.message);
        // A new file object for each case, so options applied before an error can't reach the next
        // one.
        auto file = factory.create(bitmap->get_meta(), false);
        try {
            file->apply_options(c.options);
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const qel::_nvterror_bad_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
            EXPECT_STREQ(e.detail(), c.detail);
        }
    }
    EXPECT_EQ(factory.describe().name(), "tiff");
}

// An image without pixels counts as a programming error: it raises the logic error type, not the
// bad argument type used for wrong options. Constructing the output image is enough to trigger it,
// before anything is written.
TEST_F(TiffOutput, EmptyImageIsAnAssertion)
{
    qel::io::tiff32_output::_tiff32_output_factory factory;
    auto meta = std::make_unique<qel::image::_bitmap_image_meta>(0, 3, qel::color::_colorspace_sRGB::create(true));
    EXPECT_THROW(qel::io::tiff32_output::_output_tiff32_image(
                     std::make_unique<qel::io::tiff32_output::_output_tiff32_meta>(*meta, 1, std::string())),
        qel::_nvterror_logic);
}

} // namespace
