// The "qoz" drivers through the file front-ends: a saved working image comes back as the
// codec's own round trip with its noise level, preview, resolution and EXIF data; options;
// reduced-size decoding; and other formats passing the Qoz driver by when probed.

#include "qoz/qoz_drivers.h"

#include "qoz_file_support.h"
#include "support/core_start.h"
#include "support/test_support.h"

#include "image/bitmap_image.h"
#include "io/factories.h"
#include "io/front_end.h"
#include "qoz/llq/sqoz_compressor.h"
#include "qoz/llq/sqoz_decompressor.h"
#include "runtime/config_params.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/task_controller.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace qoz_test;
using qel::image::_internal_image;
using qel::image::read_float_tag;
using qel::image::read_int_tag;

class QozDrivers : public nvt_test::core_suite { };

// Writes through the front end into memory and returns the bytes. An empty `precision` leaves the
// option out altogether, so the driver's default applies; an error the driver throws reaches the
// caller, which PrecisionOption relies on.
std::string save(const _internal_image& image, const std::wstring& precision = L"")
{
    std::ostringstream out(std::ios::binary);
    qel::_config_params params { { "format", L"qoz" } };
    if (!precision.empty())
        params.set_wstring("qoz.precision", precision);
    qel::io::write_output(image, out, params, qel::dummy_task_controller);
    return out.str();
}

/// The image the codec itself gives back at full size.
std::unique_ptr<_internal_image> codec_round_trip(const _internal_image& image, float precision)
{
    // The decompressor is built straight from the compressor, with no file in between. Given the
    // precision a file was saved with, this is the reference for what the file must decode to,
    // loss of the codec included.
    qel::iQoz::_sqoz_compressor c;
    c.compress(&image, precision, qel::dummy_task_controller);
    qel::iQoz::_sqoz_decompressor d(c);
    auto out = std::make_unique<_internal_image>(image.get_width(), image.get_height(), image.get_bnoise());
    d.decode(*out, qel::dummy_task_controller);
    return out;
}

TEST_F(QozDrivers, SavedImageReopensByProbing)
{
    nvt_test::temp_dir dir;
    const auto path = dir / "photo.qoz";
    auto image = make_image(300, 200, -7.25f);
    image->get_meta().set("DPI", qel::image::make_float_tag(240.0f));
    add_exif(image->get_meta());
    // No "format" is passed here, so only the ".qoz" in the name tells the front end which driver
    // to use.
    qel::io::write_output_file(
        *image, { { "file", path.wstring() }, { "qoz.precision", L"0.5" } }, qel::dummy_task_controller);

    std::ifstream in(path, std::ios::binary);
    // The reader gets a bare stream and "auto" but no file name, so the content alone has to lead
    // to the Qoz driver.
    auto file = qel::io::open_input({ { "format", L"auto" } }, in);
    EXPECT_EQ(file->format_name(), "qoz");
    auto meta = file->get_meta();
    EXPECT_EQ(meta->get_width(), 300);
    EXPECT_EQ(meta->get_height(), 200);
    EXPECT_NEAR(read_float_tag(meta->get("NVT::bnoise")), -7.25f, 1e-5f);
    // The linear counterpart of the noise level: exp(-7.25) × 1.416372 is about 0.001006, so the
    // tolerance of 1e-8 allows an error of about 1 in 100,000.
    EXPECT_NEAR(read_float_tag(meta->get("NVT::B0")), std::exp(-7.25f) * 1.416372f, 1e-8f);
    EXPECT_FLOAT_EQ(read_float_tag(meta->get("DPI")), 240.0f);
    auto thumb = qel::image::_meta_tag_read_object<qel::image::_bitmap_image_uint8>(meta->get("Thumbnail")).read();
    // The preview's longer side is 256; the other is 200 × 256 / 300 = 170.67, cut to 170 and not
    // rounded.
    EXPECT_EQ(thumb->get_width(), 256);
    EXPECT_EQ(thumb->get_height(), 170);
    const auto& exif = meta->external("EXIF");
    EXPECT_EQ(read_int_tag(exif.get("ISOSpeedRatings")), 200);
    const auto& iqoz = meta->external("iQoz");
    // 65536 is 0x00010000 and 131076 is 0x00020004: one byte for each digit of the version texts
    // "0100" and "0204" in the file's header directory.
    EXPECT_EQ(read_int_tag(iqoz.get("iQozVersion")), 65536);
    EXPECT_EQ(read_int_tag(iqoz.get("iQozCCSQozVersion")), 131076);
    EXPECT_EQ(read_int_tag(iqoz.get("iQozWidth")), 300);
    EXPECT_FLOAT_EQ(read_float_tag(iqoz.get("iQozPrecision")), 0.5f);
    EXPECT_FLOAT_EQ(read_float_tag(iqoz.get("iQozBrightnessMultiplier")), 30.000002f);

    auto opened = file->open_image(qel::dummy_task_controller);
    auto* decoded = dynamic_cast<_internal_image*>(opened.get());
    ASSERT_NE(decoded, nullptr);
    auto expected = codec_round_trip(*image, 0.5f);
    const std::size_t n = 300u * 200u;
    for (std::size_t i = 0; i < n; ++i) {
        // Exact equality is meant: both sides went through the same codec at precision 0.5, so any
        // difference comes from storing or reading the file. ASSERT stops at the first wrong pixel
        // instead of reporting up to 60,000.
        ASSERT_EQ(decoded->chnb().data()[i], expected->chnb().data()[i]) << i;
        ASSERT_EQ(decoded->chne().data()[i], expected->chne().data()[i]) << i;
        ASSERT_EQ(decoded->chnf().data()[i], expected->chnf().data()[i]) << i;
    }
    EXPECT_NEAR(decoded->get_bnoise(), -7.25f, 1e-5f);
}

TEST_F(QozDrivers, PrecisionOption)
{
    auto image = make_image(40, 30);
    // Both ends of the range are themselves allowed; the loop below tries a value just outside
    // each end.
    EXPECT_NO_THROW(save(*image, L"0.01"));
    EXPECT_NO_THROW(save(*image, L"10"));
    for (const wchar_t* bad : { L"0.009", L"10.5" }) {
        std::ostringstream out;
        try {
            save(*image, bad);
            // Reached only when save() returned without an error. An exception of another type is
            // not caught here and fails the test as well.
            ADD_FAILURE() << "accepted";
        } catch (const qel::_nvterror_bad_argument& e) {
            EXPECT_STREQ(e.what(), "Incorrect Qoz parameter: 0.01 <= precision <= 10.0");
        }
    }
    // Absent: 1.0.
    std::istringstream in(save(*image), std::ios::binary);
    auto file = qel::io::open_input({}, in);
    EXPECT_FLOAT_EQ(read_float_tag(file->get_meta()->external("iQoz").get("iQozPrecision")), 1.0f);
}

TEST_F(QozDrivers, ReducedSizeDecoding)
{
    auto image = make_image(700, 500);
    const std::string bytes = save(*image);
    // Compressed at 1.0, the precision save() uses when none is given, so the sizes listed here
    // are those stored in `bytes`.
    qel::iQoz::_sqoz_compressor c;
    c.compress(image.get(), 1.0f, qel::dummy_task_controller);
    // Full size first, miniature last. Each side is a third of the one before, rounded up: (700 +
    // 2) / 3 = 234 and (500 + 2) / 3 = 167 in whole numbers.
    const auto sizes = qel::iQoz::_sqoz_decompressor(c).stored_sizes(); // 700×500, 234×167, 78×56, 26×19, ...

    struct _case {
        const wchar_t* width;
        const wchar_t* height;
        std::pair<int, int> size;
    };
    // For 300 × 200 the stored 234 × 167 falls short both ways, so the full size is taken. For 100
    // × 100 it suffices while 78 × 56 does not. A size equal to the limit counts as reaching it,
    // as 234 × 167 shows.
    const _case cases[] = {
        { L"abc", L"-1", sizes[0] }, // unparsable: no limit
        { L"0", L"-5", sizes[0] },
        // the smallest stored size that reaches the limit in one direction
        { L"300", L"200", sizes[0] }, { L"234", L"167", sizes[1] }, { L"100", L"100", sizes[1] },
        { L"78", L"56", sizes[2] }, { L"1", L"1", sizes.back() }, // never below the miniature
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.first) + "x" + std::to_string(c.size.second));
        std::istringstream in(bytes, std::ios::binary);
        // The limits are given when the file is opened, because the meta data already report the
        // reduced size before any pixel is decoded.
        auto file = qel::io::open_input({ { "qoz.width", c.width }, { "qoz.height", c.height } }, in);
        auto meta = file->get_meta();
        EXPECT_EQ(meta->get_width(), c.size.first);
        EXPECT_EQ(meta->get_height(), c.size.second);
        // The "iQoz" block goes on describing the stored picture, whatever size was asked for.
        EXPECT_EQ(read_int_tag(meta->external("iQoz").get("iQozWidth")), 700);
        auto opened = file->open_image(qel::dummy_task_controller);
        EXPECT_EQ(dynamic_cast<_internal_image&>(*opened).get_width(), c.size.first);
        EXPECT_EQ(dynamic_cast<_internal_image&>(*opened).get_height(), c.size.second);
    }
}

TEST_F(QozDrivers, OtherFormatsFallThrough)
{
    const qel::io::qoz_input::_input_qoz_factory qoz;
    struct _case {
        const char* file;
        const char* format;
    };
    for (const _case c : { _case { "jpeg/rgb_q90.jpg", "jpeg" }, _case { "tiff/rgb8_be.tif", "tiff" },
             _case { "tiff/rgb8_le.tif", "tiff" } }) {
        SCOPED_TRACE(c.file);
        const std::string bytes = nvt_test::read_file(nvt_test::data_file(c.file));
        // The probe and the opening each get a stream of their own, so where the probe leaves its
        // stream has no effect on the opening.
        std::istringstream probe(bytes, std::ios::binary);
        EXPECT_FALSE(qoz.probe(probe));
        std::istringstream in(bytes, std::ios::binary);
        auto file = qel::io::open_input({ { "format", L"auto" } }, in);
        EXPECT_EQ(file->format_name(), c.format);
    }
    // The counterpart to the loop: a probe that refused everything would pass all the cases above.
    std::istringstream in(save(*make_image(40, 30)), std::ios::binary);
    EXPECT_TRUE(qoz.probe(in));
}

} // namespace
