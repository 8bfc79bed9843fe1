// The bracket record: format keys, the record's raster and histogram, raw data scale
// and restoring a parked raster.

#include "hdri/merge_raster.h"

#include "color/colorspace.h"
#include "hdri/exposure.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using namespace qel::hdri;
using qel::image::_generic_image_meta;

// Both source_format and the _merge_raster constructor are held to this exact text, so a reworded
// message breaks tests of both.
const std::string k_refusal = "When merging HDR only RAW, JPEG, and 8/16bit per channel RGB TIFF files are allowed.";

// The meta starts without any external block, which source_format refuses; a test adds the block
// that gives it a format.
std::unique_ptr<qel::image::_bitmap_image_meta> bitmap_meta(int width = 8, int height = 4)
{
    return std::make_unique<qel::image::_bitmap_image_meta>(width, height, qel::color::_colorspace_sRGB::create(false));
}

// Make and model become the second and third parts of the key, as in "RAW::Canon::EOS 5D". Blocks
// already in the meta stay, so a case can combine RAW with JPEG.
void set_raw_camera(_generic_image_meta& meta, const std::wstring& make, const std::wstring& model)
{
    auto& raw = meta.external_blocks()["LibRaw"];
    raw.set("Make", qel::image::make_string_tag(make));
    raw.set("Model", qel::image::make_string_tag(model));
}

void set_tiff_type(_generic_image_meta& meta, const std::wstring& type)
{
    meta.external_blocks()["TIFF"].set("data type", qel::image::make_string_tag(type));
}

// Each case fills a new meta and expects either its key or, where the key is empty, the refusal as
// a runtime error.
TEST(SourceFormat, Table)
{
    struct _case {
        const char* name;
        std::function<void(_generic_image_meta&)> fill;
        std::string key; // empty: refused
    };
    const _case cases[] = {
        { "RAW", [](auto& m) { set_raw_camera(m, L"NIKON CORPORATION", L"NIKON D5000"); },
            "RAW::NIKON CORPORATION::NIKON D5000" },
        { "RAW of another model", [](auto& m) { set_raw_camera(m, L"NIKON CORPORATION", L"NIKON D90"); },
            "RAW::NIKON CORPORATION::NIKON D90" },
        { "RAW wins over JPEG",
            [](auto& m) {
                set_raw_camera(m, L"Canon", L"EOS 5D");
                // Naming the block is enough to create it, and an empty "JPEG" block already
                // counts as the JPEG format. Here it must lose to the complete camera tags.
                m.external_blocks()["JPEG"];
            },
            "RAW::Canon::EOS 5D" },
        { "JPEG", [](auto& m) { m.external_blocks()["JPEG"]; }, "JPEG" },
        { "RAW block without model falls through to JPEG",
            [](auto& m) {
                // Only the make is set: without a model there is no RAW key, and the JPEG block
                // decides.
                m.external_blocks()["LibRaw"].set("Make", qel::image::make_string_tag(L"Canon"));
                m.external_blocks()["JPEG"];
            },
            "JPEG" },
        { "8-bit TIFF", [](auto& m) { set_tiff_type(m, L"8bit"); }, "TIFF::8bit" },
        { "16-bit TIFF", [](auto& m) { set_tiff_type(m, L"16bit"); }, "TIFF::16bit" },
        { "float TIFF", [](auto& m) { set_tiff_type(m, L"float"); }, "" },
        { "TIFF of an unknown sample type", [](auto& m) { set_tiff_type(m, L"Unknown (2)"); }, "" },
        { "TIFF block without data type", [](auto& m) { m.external_blocks()["TIFF"]; }, "" },
        { "no block", [](auto&) {}, "" },
        { "EXIF only", [](auto& m) { m.external_blocks()["EXIF"]; }, "" },
    };
    for (const _case& c : cases) {
        // A new meta for each case, since blocks left from the one before would change the key.
        auto meta = bitmap_meta();
        c.fill(*meta);
        if (!c.key.empty()) {
            EXPECT_EQ(source_format(*meta), c.key) << c.name;
            continue;
        }
        try {
            source_format(*meta);
            // ADD_FAILURE lets the loop go on, so one wrongly accepted format doesn't hide the
            // cases after it.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const qel::_nvterror_runtime& error) {
            EXPECT_EQ(error.what(), k_refusal) << c.name;
        }
    }
}

// An 8 × 4 raster of constant samples, with a "JPEG" block unless told otherwise.
std::unique_ptr<_raster> raster(float value, bool jpeg = true)
{
    auto meta = bitmap_meta();
    if (jpeg)
        meta->external_blocks()["JPEG"];
    auto r = std::make_unique<_raster>(std::move(meta));
    for (int i = 0; i < r->samples().count(); ++i)
        r->data()[i] = value;
    return r;
}

// Starts without the JPEG block, so the format comes from the camera tags alone. The scale goes
// into "Data scaled", which raw_data_scale reads; ISO, shutter and aperture give the record a
// known exposure.
std::unique_ptr<_raster> raw_raster(float value, float scale)
{
    auto r = raster(value, false);
    _generic_image_meta& meta = r->get_meta();
    set_raw_camera(meta, L"Canon", L"EOS 5D");
    auto& raw = meta.external_blocks()["LibRaw"];
    raw.set("Data scaled", qel::image::make_float_tag(scale));
    raw.set("ISO Speed", qel::image::make_float_tag(100.f));
    raw.set("Shutter", qel::image::make_float_tag(0.01f));
    raw.set("Aperture", qel::image::make_float_tag(8.f));
    return r;
}

TEST(MergeRaster, RecordMeasuresItsRaster)
{
    const _merge_raster record(raw_raster(0.25f, 2.f), 3);
    EXPECT_EQ(record.index(), 3);
    EXPECT_EQ(record.format(), "RAW::Canon::EOS 5D");
    // At ISO 100 the exposure value is log2(aperture² / shutter) = log2(64 / 0.01) = log2(6400),
    // about 12.644.
    EXPECT_NEAR(record.ev(), 12.644f, 1e-3f);
    EXPECT_EQ(record.histogram().total(), 3u * 8 * 4);
    // The samples are all equal, so the 8 × 4 × 3 = 96 of them must fall into a single bin.
    EXPECT_EQ(record.histogram().bin(896), 96u);
    EXPECT_FALSE(record.is_swapped_out());

    // This raster has a format but no exposure tags, so the record is made all the same and its
    // exposure is marked as unknown.
    const _merge_raster jpeg(raster(0.5f), 0);
    EXPECT_EQ(jpeg.ev(), k_unknown_ev);
    EXPECT_EQ(jpeg.format(), "JPEG");
}

TEST(MergeRaster, RecordRefusals)
{
    try {
        _merge_raster record(nullptr, 0);
        FAIL() << "accepted";
    } catch (const qel::_nvterror_logic& error) {
        EXPECT_STREQ(error.what(), "Assertion '0 != m_pimage.get()'");
    }
    auto empty_meta = bitmap_meta(0, 5);
    // With a valid format in place, the width of 0 is the only ground for refusal. It is a logic
    // error, where a bad format is a runtime error.
    empty_meta->external_blocks()["JPEG"];
    EXPECT_THROW(_merge_raster(std::make_unique<_raster>(std::move(empty_meta)), 0), qel::_nvterror_logic);
    try {
        _merge_raster record(raster(0.5f, false), 0); // no format block
        FAIL() << "accepted";
    } catch (const qel::_nvterror_runtime& error) {
        EXPECT_EQ(error.what(), k_refusal);
    }
}

TEST(MergeRaster, CopiesShareReleaseAndReset)
{
    _merge_raster record(raster(0.5f), 0);
    _merge_raster copy = record;
    EXPECT_EQ(&copy.raster(), &record.raster());
    EXPECT_EQ(&copy.histogram(), &record.histogram());

    // release() hands over a plain pointer, and from here the test owns the raster. The release
    // must also hold for the copy, or its reset below would free what `taken` still points to.
    std::unique_ptr<_raster> taken(record.release());
    ASSERT_NE(taken, nullptr);
    record.reset();
    copy.reset(); // released: neither record frees it
    EXPECT_FALSE(record.has_raster());
    EXPECT_EQ(taken->data()[5], 0.5f);
    try {
        record.raster();
        FAIL() << "no raster, no assertion";
    } catch (const qel::_nvterror_logic& error) {
        EXPECT_STREQ(error.what(), "Assertion '0 != m_pimage.get()'");
    }
}

TEST(RawDataScale, ReadAndLargest)
{
    EXPECT_EQ(raw_data_scale(*raw_raster(0.5f, 2.5f)), 2.5f);
    EXPECT_THROW(raw_data_scale(*raster(0.5f)), qel::_nvterror_runtime); // no "LibRaw" block
    auto without_tag = raw_raster(0.5f, 1.f);
    // The block stays and only its tag goes: that is a failed assertion, while a missing block is
    // a runtime error.
    without_tag->get_meta().external_blocks()["LibRaw"].erase("Data scaled");
    try {
        raw_data_scale(*without_tag);
        FAIL() << "accepted";
    } catch (const qel::_nvterror_logic& error) {
        EXPECT_STREQ(error.what(), "Assertion 'meta_raw.end() != iter'");
    }

    std::vector<_merge_raster> jpegs;
    jpegs.emplace_back(raster(0.5f), 0);
    jpegs.emplace_back(raster(0.25f), 1);
    // Without any RAW frame the result is -1, which restore takes as no scale to bring frames to.
    EXPECT_EQ(largest_raw_data_scale(jpegs), -1.f);

    std::vector<_merge_raster> raws;
    raws.emplace_back(raw_raster(0.5f, 2.f), 0);
    raws.emplace_back(raw_raster(0.5f, 4.f), 1);
    raws.emplace_back(raster(0.5f), 2); // skipped
    raws[1].swap_out(); // only the meta is read
    EXPECT_EQ(largest_raw_data_scale(raws), 4.f);
}

// A parked record must come back with its samples multiplied by largest / scale where both are
// usable: 0.25 × 4 / 2 = 0.5. In the other cases the samples must stay exactly 0.25; with a scale
// of 0 that quotient would be infinite.
TEST(Restore, SwapsBackInAndRescales)
{
    struct _case {
        const char* name;
        float scale; // < 0: a JPEG record
        float largest;
        float expected;
    };
    const _case cases[] = {
        { "smaller scale brought to the largest", 2.f, 4.f, 0.5f },
        { "equal within 1e-6 untouched", 4.f, 4.f * (1.f + 5e-7f), 0.25f },
        { "no largest scale", 2.f, -1.f, 0.25f },
        { "no scale of its own", -1.f, 4.f, 0.25f },
        { "scale 0 never blows the frame up", 0.f, 4.f, 0.25f },
    };
    for (const _case& c : cases) {
        // A negative scale picks the JPEG raster, which has no "LibRaw" block to read a scale
        // from.
        _merge_raster record(c.scale < 0.f ? raster(0.25f) : raw_raster(0.25f, c.scale), 0);
        record.swap_out();
        ASSERT_TRUE(record.is_swapped_out()) << c.name;
        // While parked, the raster object is still there and raster() doesn't throw, but its
        // sample pointer is null until restore.
        EXPECT_EQ(record.raster().data(), nullptr) << c.name;
        restore(record, c.largest);
        EXPECT_FALSE(record.is_swapped_out()) << c.name;
        // The comparison is exact, so even a factor within 1e-6 of 1 would show if it were
        // applied.
        for (int i = 0; i < record.raster().samples().count(); ++i)
            ASSERT_EQ(record.raster().data()[i], c.expected) << c.name << " sample " << i;
    }
}

} // namespace
