#include "io/radiance/radiance_output.h"

#include "color/colorspace.h"
#include "image/bitmap_image.h"
#include "io/file_streams.h"
#include "io/front_end.h"
#include "io/radiance/radiance_input.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"
#include "runtime/process_values.h"

#include "core/io/hdr_test_support.h"
#include "core/io/io_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qel::io::radpic_output::_factory;

class RadianceOutput : public ::testing::Test {
protected:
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
    const auto image = bitmap(3, 2, [](int, int) { return 0.f; });
    const std::string blanks(19, ' ');
    const std::string rgb = written(*image);
    EXPECT_EQ(rgb.substr(0, rgb.find("-Y")),
        "#?RADIANCE\n" + blanks
            + "SOFTWARE=Zentor test\nFORMAT=32-bit_rle_rgbe\nPRIMARIES=0.64 0.33 0.3 0.6 0.15 0.06 0.3127 0.329\n\n");
    EXPECT_EQ(rgb.substr(rgb.find("-Y"), 10), "-Y 2 +X 3\n");
    EXPECT_STREQ(hdr_test::g_last_target_space, "Linear RGB");

    const std::string xyz = written(*image, { { "colorspace", L"XYZ" } });
    EXPECT_EQ(
        xyz.substr(0, xyz.find("-Y")), "#?RADIANCE\n" + blanks + "SOFTWARE=Zentor test\nFORMAT=32-bit_rle_xyze\n\n");
    EXPECT_STREQ(hdr_test::g_last_target_space, "XYZ");

    const std::string pro = written(*image, { { "colorspace", L"ProPhoto" } });
    EXPECT_NE(pro.find("\nPRIMARIES=0.7347 0.2653 0.1596 0.8404 0.0366 0.0001 0.3457 0.3585\n"), std::string::npos);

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
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(encode_rgbe(1.f, 0.5f, 0.f), (bytes { 128, 64, 0, 129 }));
    EXPECT_EQ(encode_rgbe(1e-32f, 1e-33f, 0.f), (bytes { 0, 0, 0, 0 }));
    EXPECT_EQ(encode_rgbe(-1.f, 0.5f, nan), (bytes { 0, 128, 0, 128 }));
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
        const auto image
            = bitmap(c.width, 1, [&](int x, int) { return c.constant ? 0.75f : float((x * 7919) % 251 + 1) / 17.f; });
        const std::string file = written(*image);
        const std::size_t data = file.find('\n', file.find("-Y")) + 1;
        EXPECT_EQ(file.size() - data, c.scanline_bytes);
        EXPECT_EQ(file[data] == 2 && file[data + 1] == 2, c.scanline_bytes < std::size_t(c.width) * 4);
    }
}

// Written files read back through the Radiance input driver.
TEST_F(RadianceOutput, RoundTripThroughTheReader)
{
    const auto image
        = bitmap(300, 4, [](int x, int y) { return x < 150 ? 0.001f * float(x + 1) * float(y + 1) : 40.f; });
    std::istringstream in(written(*image, { { "colorspace", L"Radiance" } }), std::ios::binary);
    const auto file = qel::io::radpic_input::_input_radpic_factory().create(in);
    const auto back = file->open_image(qel::dummy_task_controller);
    const auto& meta = back->get_meta();
    ASSERT_STREQ(meta.get_colorspace().get_name(), "Linear RGB");
    const auto primaries = dynamic_cast<const qel::color::_colorspace_RGB&>(meta.get_colorspace()).get_primaries();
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
            EXPECT_NEAR(p[1], v * 0.5f, v / 128);
            EXPECT_NEAR(p[2], v * 0.25f, v / 128);
        }
}

TEST_F(RadianceOutput, FailedWritesAreReported)
{
    qel::io::register_drivers();
    const auto image = bitmap(500, 400, [](int x, int y) { return float((x * 31 + y * 17) % 97) / 9.f; });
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
        qel::io::_basic_qelofstream old(target.wstring());
        old << "old picture";
    }
    try {
        nvt_test::file_size_limit limit(100000);
        qel::io::write_output_file(*image, { { "file", target.wstring() } }, qel::dummy_task_controller);
        ADD_FAILURE() << "reported as written";
    } catch (const qel::_nvterror_runtime& e) {
        EXPECT_STREQ(e.what(), "I/O error, can't write data");
    }
    EXPECT_EQ(nvt_test::read_file(target), "old picture");
    EXPECT_FALSE(fs::exists(dir / "sky.hdr.tmp"));
}

} // namespace
