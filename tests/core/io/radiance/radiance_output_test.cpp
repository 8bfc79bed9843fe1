/*
 * Writes pictures with the Radiance output driver and checks the bytes, then the colours. The
 * first fixture replaces the colour converter with a copying one, so header, pixel encoding, run
 * lengths, round trip and write errors can be tested with numbers that pass through unchanged. The
 * second fixture starts the actual colour engine; its test works out the expected values with
 * small matrix helpers and has an outside tool read the files. In both, written() is the common
 * path: create the driver from the metadata, apply options, write to memory.
 */
#include "io/radiance/radiance_output.h"

#include "color/colorspace.h"
#include "image/bitmap_image.h"
#include "io/file_streams.h"
#include "io/front_end.h"
#include "io/radiance/radiance_input.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/meta/tone_applied.h"
#include "runtime/nvterror.h"
#include "runtime/process_values.h"

#include "color/conv_map.h"
#include "color/locus.h"
#include "core/io/hdr_test_support.h"
#include "core/io/io_test_support.h"
#include "image/internal_image.h"
#include "support/oracle_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qel::io::radpic_output::_factory;

class RadianceOutput : public ::testing::Test {
protected:
    // The software name is process-wide and ends up in the SOFTWARE line, so it is fixed for the
    // expected bytes and emptied again afterwards, so as not to leak into other tests.
    RadianceOutput() { qel::set_software_name("Zentor test"); }
    ~RadianceOutput() override { qel::set_software_name(""); }

    io_test::_registry_scope registry_;
    io_test::_converter_scope converter_ { hdr_test::copying_converter };
};

// A float bitmap whose pixels are value(x, y) in all three channels, scaled 1, 0.5, 0.25.
template <class F> std::unique_ptr<qel::image::_bitmap_image_float> bitmap(int width, int height, F value)
{
    auto image = std::make_unique<qel::image::_bitmap_image_float>(
        std::make_unique<qel::image::_bitmap_image_meta>(width, height, qel::color::_colorspace_sRGB::create(false)));
    // Pixels are stored row by row as three floats each, so the pointer moves on by 3 per pixel.
    // The callback runs three times for each one and must give the same answer every time.
    float* out = image->data();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, out += 3) {
            out[0] = value(x, y);
            out[1] = value(x, y) * 0.5f;
            out[2] = value(x, y) * 0.25f;
        }
    return image;
}

std::string written(const qel::image::_generic_image& image, qel::_config_params options = {})
{
    const auto file = _factory().create(image.get_meta(), false);
    file->apply_options(options);
    // A string stream keeps zero bytes, which are common in the pixel data, so the result is the
    // complete file.
    std::ostringstream out(std::ios::binary);
    file->write(image, out, qel::dummy_task_controller);
    return out.str();
}

TEST_F(RadianceOutput, Description)
{
    const qel::_config_node node = _factory().describe();
    EXPECT_EQ(node.name(), "pic");
    EXPECT_EQ(node.aliases(), (qel::_config_node::alias_set { "hdr" }));
    EXPECT_EQ(node.description(), "RADIANCE .pic/.hdr output driver");
    ASSERT_EQ(node.parameters().count("colorspace"), 1u);
}

// The header byte for byte, with its 19 blanks starting the SOFTWARE line.
TEST_F(RadianceOutput, HeaderBytes)
{
    // Width and height differ, so swapping them in the resolution line would be noticed. The
    // pixels are black because only the header and the requested colour space matter here.
    const auto image = bitmap(3, 2, [](int, int) { return 0.f; });
    const std::string blanks(19, ' ');
    const std::string rgb = written(*image);
    EXPECT_EQ(rgb.substr(0, rgb.find("-Y")),
        "#?RADIANCE\n" + blanks
            + "SOFTWARE=Zentor test\nFORMAT=32-bit_rle_rgbe\nPRIMARIES=0.64 0.33 0.3 0.6 0.15 0.06 0.3127 0.329\n\n");
    // The ten characters are the whole resolution line with its line end. Height comes first: rows
    // run from top to bottom and pixels from left to right.
    EXPECT_EQ(rgb.substr(rgb.find("-Y"), 10), "-Y 2 +X 3\n");
    EXPECT_STREQ(hdr_test::g_last_target_space, "Linear RGB");

    // XYZ has no RGB primaries, so here the PRIMARIES line must be missing and the format must
    // name xyze.
    const std::string xyz = written(*image, { { "colorspace", L"XYZ" } });
    EXPECT_EQ(
        xyz.substr(0, xyz.find("-Y")), "#?RADIANCE\n" + blanks + "SOFTWARE=Zentor test\nFORMAT=32-bit_rle_xyze\n\n");
    EXPECT_STREQ(hdr_test::g_last_target_space, "XYZ");

    const std::string pro = written(*image, { { "colorspace", L"ProPhoto" } });
    EXPECT_NE(pro.find("\nPRIMARIES=0.7347 0.2653 0.1596 0.8404 0.0366 0.0001 0.3457 0.3585\n"), std::string::npos);

    // Names are matched exactly, including case: "XYZ" and "sRGB" are accepted elsewhere in these
    // tests, "xyz" and "srgb" are not. The refusal comes from apply_options(), before anything is
    // written.
    for (const wchar_t* bad : { L"xyz", L"srgb", L"" }) {
        const auto file = _factory().create(image->get_meta(), false);
        try {
            file->apply_options({ { "colorspace", bad } });
            ADD_FAILURE() << "accepted";
        } catch (const qel::_nvterror_bad_argument& e) {
            EXPECT_STREQ(e.what(), "RADIANCE HDR output: Unsupported colorspace");
        }
    }
}

TEST_F(RadianceOutput, RgbeBytes)
{
    using qel::io::radpic_output::encode_rgbe;
    using bytes = std::array<unsigned char, 4>;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Used in the last check, where the exponent byte stops at 255. One mantissa step is then
    // 2^119, about 6.65e35, so 1e38 becomes 150.46 and is cut to 150, while infinity ends at 255.
    const float inf = std::numeric_limits<float>::infinity();
    // The largest component sets the shared exponent: 1 is 0.5 * 2^1, which gives the exponent
    // byte 128 + 1 = 129 and the mantissa 0.5 * 256 = 128. The half as large green gets 64.
    EXPECT_EQ(encode_rgbe(1.f, 0.5f, 0.f), (bytes { 128, 64, 0, 129 }));
    EXPECT_EQ(encode_rgbe(1e-32f, 1e-33f, 0.f), (bytes { 0, 0, 0, 0 }));
    // Negative and NaN components become 0 and do not take part in choosing the exponent, so 0.5
    // is the largest: 0.5 * 2^0 gives 128 with exponent byte 128.
    EXPECT_EQ(encode_rgbe(-1.f, 0.5f, nan), (bytes { 0, 128, 0, 128 }));
    // 3 is 0.75 * 2^2, hence the mantissa 192 and the exponent byte 130.
    EXPECT_EQ(encode_rgbe(3.f, 0.f, 0.f), (bytes { 192, 0, 0, 130 }));
    // Beyond the largest RGBE value: clamped there, exponent byte 255.
    EXPECT_EQ(encode_rgbe(inf, 1e38f, 0.f), (bytes { 255, 150, 0, 255 }));
}

// Run-length encoding only for widths 8 to 8191, and only when shorter.
TEST_F(RadianceOutput, RunLengthWidths)
{
    struct _case {
        int width;
        bool constant;
        std::size_t scanline_bytes; // of one row
    };
    // An encoded row costs 4 header bytes plus a count and a value byte per run in each of the
    // four components. Runs hold at most 127 pixels, so 640 = 5 * 127 + 5 takes 6 runs and 8191 =
    // 64 * 127 + 63 takes 65.
    const std::vector<_case> cases = {
        { 7, true, 28 }, // below 8: flat even though shorter encoded
        { 8, true, 4 + 4 * 2 },
        { 640, true, 4 + 4 * (6 * 2) }, // five runs of 127 and one of 5 per component
        { 640, false, 640 * 4 }, // noise: the encoded form is not shorter
        { 8191, true, 4 + 4 * (65 * 2) },
        { 8192, true, 8192 * 4 },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + (c.constant ? " constant" : " noise"));
        // The noise moves on by 7919 mod 251 = 138 from pixel to pixel, modulo 251, so
        // neighbouring values always differ and the colour components offer no long runs.
        const auto image
            = bitmap(c.width, 1, [&](int x, int) { return c.constant ? 0.75f : float((x * 7919) % 251 + 1) / 17.f; });
        const std::string file = written(*image);
        // The pixel data starts right after the line end of the resolution line, so the header's
        // length does not matter.
        const std::size_t data = file.find('\n', file.find("-Y")) + 1;
        EXPECT_EQ(file.size() - data, c.scanline_bytes);
        // The marker 2, 2 must be present exactly when the row came out shorter than flat. Flat
        // rows cannot look like it: their first byte is 192 for the constant 0.75 and 240 for the
        // noise, which starts at 1/17.
        EXPECT_EQ(file[data] == 2 && file[data + 1] == 2, c.scanline_bytes < std::size_t(c.width) * 4);
    }
}

// A picture saved with its tone applied says so in one more header line, which the reader gives back; the
// header of any other picture keeps its bytes (HeaderBytes).
TEST_F(RadianceOutput, TheToneAppliedMarkIsAHeaderLineReadBack)
{
    auto image = bitmap(3, 2, [](int, int) { return 0.5f; });
    // The mark goes into the image's own metadata, which written() passes to the driver, so it has
    // to be set before that call.
    qel::image::set_tone_applied(image->get_meta());
    const std::string bytes = written(*image);
    EXPECT_EQ(bytes.substr(0, bytes.find("-Y")),
        "#?RADIANCE\n" + std::string(19, ' ')
            + "SOFTWARE=Zentor test\nFORMAT=32-bit_rle_rgbe\nPRIMARIES=0.64 0.33 0.3 0.6 0.15 0.06 0.3127 "
              "0.329\nNVT_TONE_APPLIED=1\n\n");
    struct Case {
        std::string line;
        bool marked;
    };
    // Only the value 1 sets the mark. Any other text, or no such line at all, has to leave the
    // picture unmarked without being an error.
    for (const Case& c : { Case { "NVT_TONE_APPLIED=1", true }, Case { "NVT_TONE_APPLIED=0", false },
             Case { "NVT_TONE_APPLIED=yes", false }, Case { "", false } }) {
        SCOPED_TRACE(c.line);
        std::istringstream in("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n" + (c.line.empty() ? "" : c.line + "\n")
                + "\n-Y 1 +X 1\n\x80\x80\x80\x81",
            std::ios::binary);
        const auto file = qel::io::radpic_input::_input_radpic_factory().create(in);
        EXPECT_EQ(qel::image::is_tone_applied(*file->get_meta()), c.marked);
        // The mark is checked a second time on the decoded image, since that has to carry it too
        // and not just the opened file. The temporary image lives until the end of this statement,
        // long enough for its metadata to be read.
        EXPECT_EQ(qel::image::is_tone_applied(file->open_image(qel::dummy_task_controller)->get_meta()), c.marked);
    }
}

// Written files read back through the Radiance input driver.
TEST_F(RadianceOutput, RoundTripThroughTheReader)
{
    // The left half changes from pixel to pixel and the right half is constant, so at this width a
    // row mixes literal stretches with long runs. The copying converter leaves the numbers alone,
    // so they can be compared directly although the file names another colour space.
    const auto image
        = bitmap(300, 4, [](int x, int y) { return x < 150 ? 0.001f * float(x + 1) * float(y + 1) : 40.f; });
    std::istringstream in(written(*image, { { "colorspace", L"Radiance" } }), std::ios::binary);
    const auto file = qel::io::radpic_input::_input_radpic_factory().create(in);
    const auto back = file->open_image(qel::dummy_task_controller);
    const auto& meta = back->get_meta();
    ASSERT_STREQ(meta.get_colorspace().get_name(), "Linear RGB");
    const auto primaries = dynamic_cast<const qel::color::_colorspace_RGB&>(meta.get_colorspace()).get_primaries();
    // Index 2 is the x of green and index 6 the x of white. The reader's own default white is
    // 0.3330, more than the tolerance away from 0.3333, so this also shows that the values came
    // from the file's PRIMARIES line.
    EXPECT_NEAR(primaries[2], 0.29f, 1e-4);
    EXPECT_NEAR(primaries[6], 0.3333f, 1e-4);
    // The SOFTWARE line starts with the 19 blanks, so its key is not "SOFTWARE".
    EXPECT_EQ(qel::image::read_wstring_tag(meta.external("Radiance pic").get("SOFTWARE")), L"");
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 300; x += 7) {
            const auto p = hdr_test::pixel(*back, x, y);
            const float v = x < 150 ? 0.001f * float(x + 1) * float(y + 1) : 40.f;
            // RGBE keeps 8 bits of the largest component; smaller ones lose up to one step of it.
            EXPECT_NEAR(p[0], v, v / 128) << x << "," << y;
            // The largest mantissa is at least 128, so one step is at most v / 128. For 40 = 0.625
            // * 2^6 the mantissa is 160 and a step is 0.25, within the allowed 0.3125. The smaller
            // channels share that step, which is why their tolerance uses v too.
            EXPECT_NEAR(p[1], v * 0.5f, v / 128);
            EXPECT_NEAR(p[2], v * 0.25f, v / 128);
        }
}

TEST_F(RadianceOutput, FailedWritesAreReported)
{
    qel::io::register_drivers();
    // Flat, the picture takes 500 * 400 * 4 = 800000 bytes, and neighbouring values differ, so run
    // lengths cannot bring it under the size limit set below.
    const auto image = bitmap(500, 400, [](int x, int y) { return float((x * 31 + y * 17) % 97) / 9.f; });
    // On Linux this device refuses every write as if the disk were full. Systems without it skip
    // this part.
    if (fs::exists("/dev/full")) {
        qel::io::_basic_qelofstream out(L"/dev/full");
        const auto file = _factory().create(image->get_meta(), false);
        try {
            file->write(*image, out, qel::dummy_task_controller);
            ADD_FAILURE() << "reported as written";
        } catch (const qel::_nvterror_runtime& e) {
            EXPECT_STREQ(e.what(), "I/O error, can't write data");
        }
    }

    nvt_test::temp_dir dir;
    const fs::path target = dir / "sky.hdr";
    {
        // The inner block closes the stream, so the old contents are on disk before the new
        // picture is attempted.
        qel::io::_basic_qelofstream old(target.wstring());
        old << "old picture";
    }
    try {
        // The limit lasts only for the try block. It is gone again by the time the handler and the
        // checks after it run.
        nvt_test::file_size_limit limit(100000);
        qel::io::write_output_file(*image, { { "file", target.wstring() } }, qel::dummy_task_controller);
        ADD_FAILURE() << "reported as written";
    } catch (const qel::_nvterror_runtime& e) {
        EXPECT_EQ(e.what(), "Can't write file " + target.string() + ": File too large");
    }
    // A failed save must leave the previous file as it was, so the new data may not go straight
    // over the target. The directory count below checks the other half: what was written on the
    // way is removed again.
    EXPECT_EQ(nvt_test::read_file(target), "old picture");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "no temporary file stays";
}

} // namespace

// ---- colour values, checked with an outside reader ------------------------------------

// The colour engine itself instead of a stand-in.
class RadianceOutputColours : public ::testing::Test {
protected:
    // Runs once for the whole suite, and the teardown takes the three parts down in the opposite
    // order. Keep the two lists mirrored when adding a part.
    static void SetUpTestSuite()
    {
        qel::utils::locus::initialize();
        qel::color::initialize_conversions();
        qel::image::create_qoz_colorspace();
    }
    static void TearDownTestSuite()
    {
        qel::image::free_qoz_colorspace();
        qel::color::finalize_conversions();
        qel::utils::locus::finalize();
    }
    RadianceOutputColours() { qel::set_software_name("Zentor test"); }
    ~RadianceOutputColours() override { qel::set_software_name(""); }
};

using matrix3 = std::array<double, 9>;
using vector3 = std::array<double, 3>;

// Matrices are stored row by row, with element (row, column) at 3 * row + column, and vectors are
// columns on the right. A product therefore applies its rightmost factor first.
vector3 times(const matrix3& m, const vector3& v)
{
    return { m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
        m[6] * v[0] + m[7] * v[1] + m[8] * v[2] };
}

matrix3 times(const matrix3& a, const matrix3& b)
{
    // Has to start at zero because the loops add up the products in place.
    matrix3 r {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                r[3 * i + j] += a[3 * i + k] * b[3 * k + j];
    return r;
}

// Divides the transposed cofactors by the determinant, which must not be zero. For the matrices of
// primaries used here this means that the three colours may not lie on one line.
matrix3 inverse(const matrix3& m)
{
    const double det
        = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
    return { (m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det, (m[1] * m[5] - m[2] * m[4]) / det,
        (m[5] * m[6] - m[3] * m[8]) / det, (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
        (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det, (m[0] * m[4] - m[1] * m[3]) / det };
}

// Gives the XYZ of a chromaticity at luminance 1; y must not be zero. D65, 0.3127 and 0.3290,
// becomes about 0.9505, 1, 1.0891.
vector3 xyz_of(double x, double y)
{
    return { x / y, 1.0, (1 - x - y) / y };
}

// RGB → XYZ of eight chromaticities (red, green, blue, white), the textbook construction.
matrix3 rgb_to_xyz(const std::vector<double>& c)
{
    // The primaries form the columns of m, each at luminance 1. Solving for the white point gives
    // the factor s for each column, so that RGB 1, 1, 1 lands exactly on white. For sRGB the
    // middle row comes out as the familiar 0.2126, 0.7152, 0.0722.
    const vector3 r = xyz_of(c[0], c[1]), g = xyz_of(c[2], c[3]), b = xyz_of(c[4], c[5]);
    const matrix3 m = { r[0], g[0], b[0], r[1], g[1], b[1], r[2], g[2], b[2] };
    const vector3 s = times(inverse(m), xyz_of(c[6], c[7]));
    return { m[0] * s[0], m[1] * s[1], m[2] * s[2], m[3] * s[0], m[4] * s[1], m[5] * s[2], m[6] * s[0], m[7] * s[1],
        m[8] * s[2] };
}

// The Bradford adaptation from one white to another (both with Y = 1).
matrix3 bradford(const vector3& from, const vector3& to)
{
    const matrix3 cone = { 0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296 };
    const vector3 a = times(cone, from), b = times(cone, to);
    const matrix3 scale = { b[0] / a[0], 0, 0, 0, b[1] / a[1], 0, 0, 0, b[2] / a[2] };
    // Read from the right: into cone responses, scaled so that the old white becomes the new one,
    // and back to XYZ. With equal whites the scale is 1 and the result is the identity up to
    // rounding.
    return times(inverse(cone), times(scale, cone));
}

// The pixels of a Radiance file as another program reads them.
std::vector<vector3> pixels_read_by_oiiotool(const fs::path& file)
{
    std::vector<vector3> pixels;
    const std::string text = nvt_test::run_tool("oiiotool", "--dumpdata '" + file.string() + "'");
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::size_t colon = line.find("):");
        // Skips the tool's other output lines. A pixel line looks like "Pixel (0, 0): 1 0.5 0.25";
        // the numbers start two characters after the position found, behind "):".
        if (line.find("Pixel (") == std::string::npos || colon == std::string::npos)
            continue;
        std::istringstream values(line.substr(colon + 2));
        vector3 p {};
        values >> p[0] >> p[1] >> p[2];
        pixels.push_back(p);
    }
    return pixels;
}

// Every output space holds what its header says: linear sRGB colours turned into the file's
// space by the textbook formulas (XYZ: the IEC sRGB matrix; RGB spaces: their PRIMARIES line,
// with a Bradford adaptation when its white is not D65's), read back by OpenImageIO. A
// neutral grey stays neutral in every space.
TEST_F(RadianceOutputColours, FilesHoldTheColoursTheirHeadersDeclare)
{
    // The first two entries must stay greys, because the neutrality check below picks them by
    // index, and the number of entries must match the bitmap's width of 8. The value 4 shows that
    // colours brighter than white are not clipped.
    const std::vector<vector3> colours = { { 0.5, 0.5, 0.5 }, { 0.18, 0.18, 0.18 }, { 1, 0, 0 }, { 0, 1, 0 },
        { 0, 0, 1 }, { 0.2, 0.7, 0.4 }, { 0.9, 0.3, 0.1 }, { 4, 4, 4 } };
    auto image = std::make_unique<qel::image::_bitmap_image_float>(
        std::make_unique<qel::image::_bitmap_image_meta>(8, 1, qel::color::_colorspace_sRGB::create(false)));
    for (std::size_t i = 0; i < colours.size(); ++i)
        for (int c = 0; c < 3; ++c)
            image->data()[3 * i + c] = float(colours[i][c]);

    const matrix3 srgb_to_xyz = rgb_to_xyz({ 0.64, 0.33, 0.3, 0.6, 0.15, 0.06, 0.3127, 0.3290 });
    const vector3 d65 = xyz_of(0.3127, 0.3290);
    nvt_test::temp_dir dir;
    for (const wchar_t* space : { L"sRGB", L"Radiance", L"Adobe", L"ProPhoto", L"WideGamut", L"XYZ" }) {
        // Copies the wide characters one by one, which is enough for these plain ASCII names.
        const std::string name(space, space + std::wcslen(space));
        SCOPED_TRACE(name);
        const std::string bytes = written(*image, { { "colorspace", space } });
        const fs::path file = dir / (name + ".hdr");
        // OpenImageIO decodes RGBE only; XYZE pixels are encoded the same way, so the XYZ file
        // is handed over with its FORMAT line naming RGBE and the numbers compared as XYZ.
        std::string readable = bytes;
        const std::size_t xyze = readable.find("FORMAT=32-bit_rle_xyze");
        // Both format strings are 22 characters long, so only the name changes. The untouched
        // bytes are kept for the header checks below.
        if (xyze != std::string::npos)
            readable.replace(xyze, 22, "FORMAT=32-bit_rle_rgbe");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the other program reads it.
        std::ofstream(file, std::ios::binary) << readable;

        matrix3 to_file = srgb_to_xyz; // XYZ: the sRGB matrix itself
        const std::size_t line = bytes.find("PRIMARIES=");
        if (line != std::string::npos) {
            std::istringstream in(bytes.substr(line + 10, bytes.find('\n', line) - line - 10));
            std::vector<double> c(8);
            for (double& v : c)
                in >> v;
            const matrix3 file_to_xyz = rgb_to_xyz(c);
            // Read from the right: linear sRGB to XYZ, adaptation from D65 to the file's white,
            // then XYZ to the file's RGB. For the sRGB file the steps cancel out and the colours
            // should come back as they went in.
            to_file = times(inverse(file_to_xyz), times(bradford(d65, xyz_of(c[6], c[7])), srgb_to_xyz));
        } else {
            EXPECT_NE(bytes.find("FORMAT=32-bit_rle_xyze"), std::string::npos);
        }

        const std::vector<vector3> read = pixels_read_by_oiiotool(file);
        ASSERT_EQ(read.size(), colours.size());
        for (std::size_t i = 0; i < colours.size(); ++i) {
            vector3 expected = times(to_file, colours[i]);
            for (double& v : expected)
                v = std::max(v, 0.0); // RGBE has no negative values: out-of-gamut parts are 0
            // The three channels share one exponent, so the rounding error depends on the largest
            // of them. For 4, 4, 4 in the sRGB file the allowance is 4 / 128 + 0.001, about 0.032;
            // the constant keeps it above zero for small values.
            const double largest = std::max({ expected[0], expected[1], expected[2] });
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(read[i][c], expected[c], largest / 128 + 1e-3) << "colour " << i << ", channel " << c;
            // Left out for XYZ because a neutral grey there has the proportions of the white
            // point, about 0.95 : 1 : 1.09, and not three equal numbers.
            if (i < 2 && name != "XYZ") {
                EXPECT_NEAR(read[i][0], read[i][1], colours[i][0] / 100) << "grey " << i;
                EXPECT_NEAR(read[i][2], read[i][1], colours[i][0] / 100) << "grey " << i;
            }
        }
    }
}
