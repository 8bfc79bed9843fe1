/*
 * Feeds the Radiance input driver real files and pictures built byte by byte, and compares sizes,
 * tags, colour spaces, pixels and error texts. Hand-made files are joined from a header string and
 * rgbe() pixels, then opened through _opened, which creates the driver on a stream and applies
 * options; open_image() decodes afterwards. Failures are caught by error_of() and compared as
 * text. Stored pixels decode as mantissa * 2^(exponent - 136), which is where the expected numbers
 * come from. Later tests cover scanline encodings, partial reads, hostile input and the choice of
 * driver by the registry.
 */
#include "io/radiance/radiance_input.h"

#include "color/colorspace.h"
#include "io/factories.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"

#include "core/io/hdr_test_support.h"
#include "core/io/io_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using hdr_test::pixel;
using qel::io::radpic_input::_input_radpic_factory;

std::string rgbe(int r, int g, int b, int e)
{
    // The list builds the string by length, so zero bytes survive. Values above 127 may turn
    // negative as a char but keep their bit pattern: 200 is stored as the byte 0xC8.
    return { char(r), char(g), char(b), char(e) };
}

// Opens bytes with the driver, options applied.
struct _opened {
    // An exception from create() or from apply_options() leaves through this constructor, so tests
    // can wrap the construction in error_of() to see header errors.
    explicit _opened(std::string bytes, qel::_config_params options = {})
        : in(std::move(bytes), std::ios::binary)
        , file(_input_radpic_factory().create(in))
    {
        file->apply_options(options);
    }
    // The stream must stay declared before the file: members are initialised in this order, and
    // create() is handed the stream. Destruction runs the other way, so the file goes first.
    std::istringstream in;
    std::unique_ptr<qel::io::_input_file_itf> file;
};

// Turns a failure into text that can be compared. Only _nvterror_runtime is caught; an unrelated
// exception type escapes and fails the test. An action that succeeds gives "no error", which
// differs from the messages expected here.
std::string error_of(const std::function<void()>& action)
{
    try {
        action();
    } catch (const qel::_nvterror_runtime& e) {
        return e.what();
    }
    return "no error";
}

// The result is a reference into the metadata, so the image or metadata it came from must be kept
// in a variable while the block is in use.
const qel::image::_meta_collection& block(const qel::image::_generic_image_meta& meta)
{
    return meta.external("Radiance pic");
}

TEST(RadianceInput, Description)
{
    const qel::_config_node node = _input_radpic_factory().describe();
    EXPECT_EQ(node.name(), "pic");
    EXPECT_EQ(node.aliases(), (qel::_config_node::alias_set { "hdr" }));
    EXPECT_EQ(node.description(), "RADIANCE .pic/.hdr input driver");
    ASSERT_EQ(node.parameters().count("srgb"), 1u);
}

// Real files: sizes, colour space, header values and pixels. Reference pixels from
// `oiiotool --dumpdata <file>` (OpenImageIO 2.4.7), which decodes RGBE without the
// half-step offset, as this driver does.
TEST(RadianceInput, RealFiles)
{
    io_test::_registry_scope scope;
    {
        SCOPED_TRACE("rgb.hdr: PRIMARIES all zero are ignored");
        std::ifstream in(nvt_test::data_file("hdr/rgb.hdr"), std::ios::binary);
        const auto file = _input_radpic_factory().create(in);
        const auto meta = file->get_meta();
        EXPECT_EQ(meta->get_width(), 32);
        EXPECT_EQ(meta->get_height(), 32);
        EXPECT_STREQ(meta->get_colorspace().get_name(), "Linear sRGB");
        EXPECT_EQ(block(*meta).count("PRIMARIES"), 0u);
        EXPECT_EQ(qel::image::read_wstring_tag(block(*meta).get("FORMAT")), L"RGBE");
        const auto image = file->open_image(qel::dummy_task_controller);
        EXPECT_EQ(pixel(*image, 0, 0), (std::array<float, 3> { 1.f, 1.f, 1.f }));
        // These are exact fractions of 256, so they can be compared without a tolerance: 133/256,
        // 253/256 and 10/256, which is exponent 128. A decoder adding half a step would give
        // 133.5/256 for the first one.
        EXPECT_EQ(pixel(*image, 7, 5), (std::array<float, 3> { 0.51953125f, 0.98828125f, 0.0390625f }));
    }
    {
        SCOPED_TRACE("rgb-landscape.hdr");
        std::ifstream in(nvt_test::data_file("hdr/rgb-landscape.hdr"), std::ios::binary);
        const auto file = _input_radpic_factory().create(in);
        const auto image = file->open_image(qel::dummy_task_controller);
        EXPECT_EQ(image->get_meta().get_width(), 64);
        EXPECT_EQ(image->get_meta().get_height(), 32);
        EXPECT_EQ(qel::image::read_wstring_tag(block(image->get_meta()).get("SOFTWARE")), L"GEGL");
        EXPECT_EQ(pixel(*image, 1, 1), (std::array<float, 3> { 1.f, 1.f, 1.f }));
    }
    {
        SCOPED_TRACE("exiftool-Radiance.hdr: a black 1 x 1 picture under a long header");
        std::ifstream in(nvt_test::data_file("hdr/exiftool-Radiance.hdr"), std::ios::binary);
        const auto file = _input_radpic_factory().create(in);
        const auto image = file->open_image(qel::dummy_task_controller);
        const auto& radiance = block(image->get_meta());
        EXPECT_FLOAT_EQ(qel::image::read_float_tag(radiance.get("EXPOSURE")), 0.3512179f);
        EXPECT_EQ(qel::image::read_wstring_tag(radiance.get("SOFTWARE")).substr(0, 16), L" RADIANCE 3.1.8 ");
        EXPECT_EQ(qel::image::read_wstring_tag(radiance.get("VIEW")).substr(0, 9), L" -vtv -vp");
        // The noise tag checked after this pixel fits (smallest exponent - 124) * ln 2. With no
        // pixel to lower the starting value it is 255 - 124 = 131; in the scanline test further
        // down the smallest exponent is 130, which gives 6.
        EXPECT_EQ(pixel(*image, 0, 0), (std::array<float, 3> { 0.f, 0.f, 0.f }));
        // Every pixel black: the smallest exponent stays 255.
        EXPECT_NEAR(qel::image::read_float_tag(image->get_meta().get("NVT::bnoise")), 131 * std::log(2.0), 1e-4);
    }
}

TEST(RadianceInput, HeaderTable)
{
    io_test::_registry_scope scope;
    // Exponent 129 means a scale of 1/128, so this pixel decodes to 1, 0.5, 0. The resolution line
    // comes first because the headers in the table already end with their blank line.
    const std::string data = "-Y 1 +X 1\n" + rgbe(128, 64, 0, 129);
    struct _case {
        const char* label;
        std::string header;
        const char* error; // null: opens
    };
    // The rows fix the header rules: the magic line need not be the first, repeated exposures
    // multiply (2 * 3 = 6), a colour correction needs exactly three numbers and PRIMARIES exactly
    // eight. Too many numbers are refused just like too few.
    const std::vector<_case> cases = {
        { "two exposures multiply", "#?RADIANCE\nEXPOSURE=2\nEXPOSURE= 3 \n\n", nullptr },
        { "magic line after others", "# made by hand\n#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n", nullptr },
        { "CR LF lines", "#?RADIANCE\r\nPIXELASPECT=0.5\r\n\r\n", nullptr },
        { "other magic", "#?RGBE\nFORMAT=32-bit_rle_rgbe\n\n", "RADIANCE HDR input: Format identifier not found" },
        { "unknown format", "#?RADIANCE\nFORMAT=32-bit_rle_rgb\n\n", "RADIANCE HDR input: Invalid datatype" },
        { "three colour corrections", "#?RADIANCE\nCOLORCORR= 1 2 3\n\n", nullptr },
        { "two colour corrections", "#?RADIANCE\nCOLORCORR= 1 1\n\n",
            "RADIANCE HDR input: Can't get value for variable 'COLORCORR'" },
        { "four colour corrections", "#?RADIANCE\nCOLORCORR= 1 1 1 1\n\n",
            "RADIANCE HDR input: Can't get value for variable 'COLORCORR'" },
        { "exposure not a number", "#?RADIANCE\nEXPOSURE=bright\n\n",
            "RADIANCE HDR input: Can't get value for variable 'EXPOSURE'" },
        { "seven primaries", "#?RADIANCE\nPRIMARIES=0.64 0.33 0.3 0.6 0.15 0.06 0.3127\n\n",
            "RADIANCE HDR input: Can't parse PRIMARIES" },
        { "nine primaries", "#?RADIANCE\nPRIMARIES=0.64 0.33 0.3 0.6 0.15 0.06 0.3127 0.329 1\n\n",
            "RADIANCE HDR input: Can't parse PRIMARIES" },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.error) {
            // Only the construction is wrapped, so these errors have to appear while the file is
            // being opened, before pixels are asked for.
            EXPECT_EQ(error_of([&] { _opened opened(c.header + data); }), c.error);
            continue;
        }
        _opened opened(c.header + data);
        const auto image = opened.file->open_image(qel::dummy_task_controller);
        // The same pixel is expected for each header that opens, so neither the exposure of 6 nor
        // the corrections 1 2 3 may scale the data; they are only reported as tags.
        EXPECT_EQ(pixel(*image, 0, 0), (std::array<float, 3> { 1.f, 0.5f, 0.f }));
        const auto& radiance = block(image->get_meta());
        if (std::string(c.label) == "two exposures multiply") {
            EXPECT_EQ(qel::image::read_float_tag(radiance.get("EXPOSURE")), 6.f); // pixels unscaled
        }
        if (std::string(c.label) == "three colour corrections") {
            EXPECT_EQ(qel::image::read_float_tag(radiance.get("COLORCORR")), 2.f); // their mean
        }
        // For this case the line holding just CR LF has to count as the blank line that ends the
        // header, or the resolution line after it would not be found.
        if (std::string(c.label) == "CR LF lines") {
            EXPECT_EQ(qel::image::read_float_tag(radiance.get("PIXELASPECT")), 0.5f);
        }
    }

    // A real header with a three-number COLORCORR line (the first bytes of a file vips wrote)
    // gets past the header: the file is cut short, so only its pixels fail.
    std::ifstream vips(nvt_test::data_file("hdr/vips-sample-header.hdr"), std::ios::binary);
    // Only create() is called, without decoding. The check rules out this one message and leaves
    // open how the shortened file ends.
    EXPECT_NE(error_of([&] { _input_radpic_factory().create(vips); }),
        "RADIANCE HDR input: Can't get value for variable 'COLORCORR'");
}

TEST(RadianceInput, ColourSpaceFromFormatPrimariesAndOption)
{
    io_test::_registry_scope scope;
    // Unlike in the header table, the blank line that ends the header is part of this string,
    // because the headers below stop after their last variable. The pixel is filler: the test
    // reads metadata only.
    const std::string data = "\n-Y 1 +X 1\n" + rgbe(0, 0, 0, 0);
    const std::string adobe = "PRIMARIES=0.64 0.33 0.21 0.71 0.15 0.06 0.3127 0.329\n";
    // The white point has x = 0.9, while the largest x among the three primaries is 0.64, so it
    // cannot lie inside their triangle and the whole line is unusable.
    const std::string outside = "PRIMARIES=0.64 0.33 0.3 0.6 0.15 0.06 0.9 0.05\n";
    struct _case {
        const char* label;
        std::string header;
        bool srgb;
        const char* space;
        std::vector<float> primaries; // of a "Linear RGB" result
    };
    const std::vector<float> radiance_default = { 0.64f, 0.33f, 0.29f, 0.60f, 0.15f, 0.06f, 0.3330f, 0.3330f };
    // The rows show the order of decisions. An XYZE format wins even over a valid PRIMARIES line;
    // usable primaries win over the srgb option; and the option decides only when primaries are
    // absent or unusable, between linear sRGB and the Radiance defaults.
    const std::vector<_case> cases = {
        { "XYZE", "#?RADIANCE\nFORMAT=32-bit_rle_xyze\n" + adobe, true, "XYZ", {} },
        { "RGBE with primaries", "#?RADIANCE\n" + adobe, true, "Linear RGB",
            { 0.64f, 0.33f, 0.21f, 0.71f, 0.15f, 0.06f, 0.3127f, 0.329f } },
        { "no primaries", "#?RADIANCE\n", true, "Linear sRGB", {} },
        { "no primaries, srgb off", "#?RADIANCE\n", false, "Linear RGB", radiance_default },
        { "white outside the triangle", "#?RADIANCE\n" + outside, true, "Linear sRGB", {} },
        { "white outside, srgb off", "#?RADIANCE\n" + outside, false, "Linear RGB", radiance_default },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(c.label);
        qel::_config_params options;
        // The option is set only to switch it off, so the other rows also check that it is on by
        // default.
        if (!c.srgb)
            options.set_bool("srgb", false);
        _opened opened(c.header + data, options);
        const auto meta = opened.file->get_meta();
        // This has to be an ASSERT: the cast to an RGB space further down works on a reference and
        // would throw std::bad_cast for another kind of space.
        ASSERT_STREQ(meta->get_colorspace().get_name(), c.space);
        if (c.primaries.empty())
            continue;
        const auto primaries = dynamic_cast<const qel::color::_colorspace_RGB&>(meta->get_colorspace()).get_primaries();
        for (int i = 0; i < 8; ++i)
            EXPECT_NEAR(primaries[i], c.primaries[i], 1e-4) << i;
    }
}

// A 3 x 2 picture written by hand in each of the eight axis orders decodes to the same
// image: pixel (column c, row r) holds mantissas 10r + c + 1, twice and three times that,
// at exponent 136 (scale 1).
TEST(RadianceInput, AllEightAxisOrders)
{
    io_test::_registry_scope scope;
    const int width = 3, height = 2;
    // Gives each pixel its own number, from 1 at the top left to 13 at the bottom right, so a
    // swapped or mirrored axis shows up. Three times 13 is 39, which still fits a byte, and the
    // 1:2:3 ratio of the channels keeps pixels from looking like a repeat marker or a run-length
    // header.
    auto value = [](int c, int r) { return 10 * r + c + 1; };
    for (bool x_major : { false, true })
        for (char sx : { '+', '-' })
            for (char sy : { '+', '-' }) {
                const std::string x_axis = std::string(1, sx) + "X " + std::to_string(width);
                const std::string y_axis = std::string(1, sy) + "Y " + std::to_string(height);
                std::string bytes = "#?RADIANCE\n\n" + (x_major ? x_axis + " " + y_axis : y_axis + " " + x_axis) + "\n";
                // The axis named first in the resolution line is the one that changes slowly. With
                // X first, the file holds three scanlines of two pixels, each a column of the
                // picture.
                const int scanlines = x_major ? width : height;
                const int length = x_major ? height : width;
                for (int s = 0; s < scanlines; ++s)
                    for (int e = 0; e < length; ++e) {
                        // -Y: the first row is the top one; +X: the first column is the left one.
                        int column, row;
                        // Maps the position in the file to the place in the upright picture. For
                        // "-X 3 +Y 2" the first pixel stored, s = 0 and e = 0, belongs to column
                        // 2, row 1, so its bytes are 13, 26, 39, 136.
                        if (x_major) {
                            column = sx == '+' ? s : width - 1 - s;
                            row = sy == '-' ? e : height - 1 - e;
                        } else {
                            row = sy == '-' ? s : height - 1 - s;
                            column = sx == '+' ? e : width - 1 - e;
                        }
                        const int v = value(column, row);
                        bytes += rgbe(v, 2 * v, 3 * v, 136);
                    }
                // "#?RADIANCE" and its two line ends take 12 bytes, so the trace shows just the
                // resolution line.
                SCOPED_TRACE(bytes.substr(12, bytes.find('\n', 12) - 12));
                _opened opened(bytes);
                const auto image = opened.file->open_image(qel::dummy_task_controller);
                // The size must be right before the loops below read pixels by column and row; an
                // ASSERT stops the test otherwise.
                ASSERT_EQ(image->get_meta().get_width(), width);
                ASSERT_EQ(image->get_meta().get_height(), height);
                for (int r = 0; r < height; ++r)
                    for (int c = 0; c < width; ++c) {
                        const float v = float(value(c, r));
                        EXPECT_EQ(pixel(*image, c, r), (std::array<float, 3> { v, 2 * v, 3 * v })) << c << "," << r;
                    }
            }
}

// The same 12-pixel scanline in the flat, the old run-length and the new run-length form.
TEST(RadianceInput, FlatOldAndNewRunLengthScanlines)
{
    io_test::_registry_scope scope;
    // Exponent 130 scales by 1/64 and exponent 140 by 16, which gives the two expected colours
    // below. They differ in all four bytes, so a run ending at the wrong place is visible in each
    // component.
    const std::string a = rgbe(200, 100, 50, 130), b = rgbe(10, 20, 30, 140);
    // Expected: a a a a a b b b b b b b
    std::string flat;
    for (int i = 0; i < 12; ++i)
        flat += i < 5 ? a : b;
    // In the old form a pixel 1, 1, 1, n repeats the previous pixel n times: 1 + 4 = 5 of the
    // first and 1 + 6 = 7 of the second make 12.
    const std::string old_form = a + rgbe(1, 1, 1, 4) + b + rgbe(1, 1, 1, 6);
    // New form: per component a run of 5 and a run of 7 (the second cut: it claims 9).
    std::string new_form = std::string("\x02\x02\x00\x0c", 4);
    // The four bytes before this are the marker 2, 2 and the width 12, high byte first. A count
    // byte of 128 + n then repeats the next byte n times. The second run claims 9 where only 12 -
    // 5 = 7 places are left, so the reader has to cut it.
    for (int component = 0; component < 4; ++component)
        new_form += std::string { char(128 + 5), a[component], char(128 + 9), b[component] };
    for (const std::string& scanline : { flat, old_form, new_form }) {
        SCOPED_TRACE(scanline.size());
        // Two scanlines: a cut run still consumes its bytes, so the second one starts right.
        _opened opened("#?RADIANCE\n\n-Y 2 +X 12\n" + scanline + scanline);
        const auto image = opened.file->open_image(qel::dummy_task_controller);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 12; ++x) {
                const auto expected = x < 5 ? std::array<float, 3> { 200.f / 64, 100.f / 64, 50.f / 64 }
                                            : std::array<float, 3> { 10.f * 16, 20.f * 16, 30.f * 16 };
                EXPECT_EQ(pixel(*image, x, y), expected) << x << "," << y;
            }
        // The darkest pixel not black has exponent 130.
        // Float tags keep six significant digits.
        EXPECT_NEAR(qel::image::read_float_tag(image->get_meta().get("NVT::bnoise")), 6 * std::log(2.0), 1e-5);
    }
}

TEST(RadianceInput, RunLengthSpecialCases)
{
    io_test::_registry_scope scope;
    {
        SCOPED_TRACE("new form below 8 pixels");
        std::string bytes = "#?RADIANCE\n\n-Y 1 +X 5\n" + std::string("\x02\x02\x00\x05", 4);
        // A count of up to 128 announces that many literal bytes, so 5 is followed by the values 1
        // to 5 for each colour. The exponent is one run of five bytes of 136, which is scale 1, so
        // pixel values equal the literals.
        for (int component = 0; component < 4; ++component)
            bytes += component < 3 ? std::string { 5, 1, 2, 3, 4, 5 } : std::string { char(128 + 5), char(136) };
        _opened opened(bytes);
        const auto image = opened.file->open_image(qel::dummy_task_controller);
        EXPECT_EQ(pixel(*image, 0, 0), (std::array<float, 3> { 1.f, 1.f, 1.f }));
        EXPECT_EQ(pixel(*image, 4, 0), (std::array<float, 3> { 5.f, 5.f, 5.f }));
    }
    {
        SCOPED_TRACE("old form: consecutive repeat markers multiply by 256");
        // 1 + 43 + (1 << 8) = 300 pixels.
        const std::string bytes
            = "#?RADIANCE\n\n-Y 1 +X 300\n" + rgbe(7, 7, 7, 136) + rgbe(1, 1, 1, 43) + rgbe(1, 1, 1, 1);
        _opened opened(bytes);
        const auto image = opened.file->open_image(qel::dummy_task_controller);
        // The last pixel is reached only if the second marker counts as 1 << 8. Taken as a plain
        // 1, the markers would fill 1 + 43 + 1 = 45 of the 300 pixels.
        EXPECT_EQ(pixel(*image, 299, 0), (std::array<float, 3> { 7.f, 7.f, 7.f }));
    }
}

TEST(RadianceInput, PartialRowsMatchWholeRows)
{
    io_test::_registry_scope scope;
    std::string bytes = "#?RADIANCE\n\n-Y 20 +X 130\n";
    // The first byte runs from 3 to 132, so it is never 1 or 2 and neither the repeat marker nor
    // the run-length header can occur by chance. The data is therefore read as flat pixels.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 130; ++x)
            bytes += rgbe(3 + x, y, (x * y) % 256, 128 + (x % 5)); // no run-length or repeat marker
    _opened opened(bytes);
    const auto image = opened.file->open_image(qel::dummy_task_controller);
    const auto& source = dynamic_cast<const qel::image::_bitmap_image_source&>(*image);
    qel::_buffer<float> whole(130 * 3), part(30 * 3);
    // Reading begins at row 10 without asking for the rows above. Columns 100 to 129 begin at
    // float 100 * 3 = 300 of the whole row and fill 30 * 3 = 90 floats, and both reads have to
    // agree exactly.
    for (int y = 10; y < 20; ++y) {
        source.read_scan(y, 0, 130, whole);
        source.read_scan(y, 100, 30, part);
        EXPECT_TRUE(std::equal(part.data(), part.data() + 90, whole.data() + 300)) << y;
    }
}

// Hostile headers and data: each fails with the driver's error, before any block larger
// than the data could justify is allocated.
TEST(RadianceInput, HostileFilesFailBeforeAllocating)
{
    io_test::_registry_scope scope;
    const std::string magic = "#?RADIANCE\n\n";
    struct _case {
        const char* label;
        std::string bytes;
        const char* error;
    };
    // The numbers sit just past different limits. 3000000000 fits 32 bits unsigned but not 31, so
    // it parses and fails as a size, while 99999999999 already fails to parse. 65536 * 65536 is
    // 2^32 pixels. In the repeat case, four markers with count 0 add no pixels but raise the shift
    // from 0 to 32, where the fifth one must be refused. The last row declares 11 pixels in a
    // picture 12 wide.
    const std::vector<_case> cases = {
        { "zero height", magic + "-Y 0 +X 5\n" + rgbe(1, 1, 1, 130),
            "RADIANCE HDR input: Unsupported image size 5 x 0" },
        { "height beyond 31 bits", magic + "-Y 3000000000 +X 1\n",
            "RADIANCE HDR input: Unsupported image size 1 x 3000000000" },
        { "product beyond 2 GB", magic + "-Y 65536 +X 65536\n",
            "RADIANCE HDR input: Unsupported image size 65536 x 65536" },
        { "number beyond 32 bits", magic + "-Y 99999999999 +X 1\n", "RADIANCE HDR input: Can't parse sizes string" },
        { "one axis twice", magic + "-Y 2 +Y 2\n", "RADIANCE HDR input: Can't parse sizes string" },
        { "no sign", magic + "Y 2 +X 2\n", "RADIANCE HDR input: Can't parse sizes string" },
        { "trailing text", magic + "-Y 2 +X 2 +Z\n", "RADIANCE HDR input: Can't parse sizes string" },
        { "missing resolution line", magic, "RADIANCE HDR input: Can't parse sizes string" },
        { "large picture, little data", magic + "-Y 10000 +X 10000\n" + rgbe(1, 1, 1, 130),
            "RADIANCE HDR input: Insufficient data in Radiance stream" },
        { "truncated scanline", magic + "-Y 1 +X 3\n" + rgbe(1, 1, 1, 130) + rgbe(2, 2, 2, 130) + "\x03",
            "RADIANCE HDR input: Insufficient data in Radiance stream" },
        { "repeat shift of 32",
            magic + "-Y 1 +X 400\n" + rgbe(9, 9, 9, 130) + rgbe(1, 1, 1, 0) + rgbe(1, 1, 1, 0) + rgbe(1, 1, 1, 0)
                + rgbe(1, 1, 1, 0) + rgbe(1, 1, 1, 1),
            "RADIANCE HDR input: Invalid RLE stream" },
        { "run-length scanline of another length", magic + "-Y 1 +X 12\n" + std::string("\x02\x02\x00\x0b", 4),
            "RADIANCE HDR input: Invalid RLE stream" },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(c.label);
        // Must be in place before the file is opened, so that blocks requested by create() as well
        // as by open_image() fall within its lifetime. A fresh scope per case keeps one row from
        // affecting the next.
        hdr_test::_largest_block_scope blocks;
        // Opening and decoding are wrapped together because, depending on the row, either step may
        // be the one that refuses the file.
        EXPECT_EQ(error_of([&] {
            _opened opened(c.bytes);
            opened.file->open_image(qel::dummy_task_controller);
        }),
            c.error);
        EXPECT_LT(blocks.largest(), 1 << 20);
    }
}

TEST(RadianceInput, FoundByProbingAndItsErrorsReported)
{
    io_test::_registry_scope scope;
    // The lookups below go through the shared list of factories, which has to hold the drivers
    // first.
    qel::io::register_drivers();
    std::istringstream good("#?RADIANCE\n\n-Y 1 +X 1\n" + rgbe(1, 2, 3, 136), std::ios::binary);
    EXPECT_EQ(qel::io::input_factories().open_auto(good)->format_name(), "pic");
    std::istringstream named("#?RADIANCE\n\n-Y 1 +X 1\n" + rgbe(1, 2, 3, 136), std::ios::binary);
    // The driver is asked for by its alias "hdr" but reports its main name. A second stream is
    // used because probing and opening have already read from the first.
    EXPECT_EQ(qel::io::input_factories().open_named("hdr", named)->format_name(), "pic");
    // A "#?" file that is not Radiance is this driver's to refuse, not an unknown format.
    std::istringstream other("#?RGBE\n\n-Y 1 +X 1\n", std::ios::binary);
    EXPECT_EQ(error_of([&] { qel::io::input_factories().open_auto(other); }),
        "RADIANCE HDR input: Format identifier not found");
}

} // namespace
