// Exposure values from RAW and EXIF meta, exposure bias, the exposure difference with its
// two refusals, user exposure values and the darker-first order.

#include "hdri/exposure.h"

#include "color/colorspace.h"
#include "image/bitmap_image.h"
#include "image/internal_image.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace qel::hdri;
using qel::image::_meta_collection;
using qel::image::_meta_rational;

// Gives a 1 × 1 image meta to which no EXIF or RAW tags have been added, so what a test reads back
// comes from the tags it sets itself.
qel::image::_internal_image_meta make_meta()
{
    return qel::image::_internal_image_meta(1, 1, -30.f);
}

// Stores the three values as float tags in the block named LibRaw. Callers pass 0 for a value the
// file doesn't give, as in the tests with aperture, ISO or shutter 0.
void set_raw(qel::image::_generic_image_meta& meta, float iso, float shutter, float aperture)
{
    _meta_collection& raw = meta.external_blocks()["LibRaw"];
    raw.set("ISO Speed", qel::image::make_float_tag(iso));
    raw.set("Shutter", qel::image::make_float_tag(shutter));
    raw.set("Aperture", qel::image::make_float_tag(aperture));
}

// The sign travels in the numerator, because the denominator is unsigned. A denominator of 0 is
// stored as it is, which the bias test uses, and that test also relies on a second call with the
// same name replacing the first value.
void set_rational(qel::image::_generic_image_meta& meta, const char* name, std::int32_t n, std::uint32_t d)
{
    meta.external_blocks()["EXIF"].set(name, qel::image::make_rational_tag(_meta_rational { n, d }));
}

// EXIF sensitivity goes in as an integer tag, unlike the float tag of the RAW block.
void set_iso(qel::image::_generic_image_meta& meta, int iso)
{
    meta.external_blocks()["EXIF"].set("ISOSpeedRatings", qel::image::make_int_tag(iso));
}

TEST(ExposureValue, RawMetaIsUnrounded)
{
    auto meta = make_meta();
    set_raw(meta, 100.f, 0.01f, 8.f);
    // 8² / 0.01 = 6400, and ISO 100 adds nothing. Rounding to sixths as for EXIF would give 6 +
    // 4/6 = 12.667, which this tolerance rejects.
    EXPECT_NEAR(exposure_value(meta), std::log2(6400.), 1e-4); // 12.644
}

TEST(ExposureValue, RawWithoutApertureUsesF4)
{
    auto meta = make_meta();
    // Aperture 0 can't enter the formula, as its logarithm is minus infinity. With f/4 in its
    // place the argument is 16 / 0.01 = 1600.
    set_raw(meta, 100.f, 0.01f, 0.f);
    EXPECT_NEAR(exposure_value(meta), std::log2(1600.), 1e-4);
}

TEST(ExposureValue, RawWinsOverExif)
{
    auto meta = make_meta();
    set_raw(meta, 200.f, 1.f / 160, 6.3f);
    // The EXIF block describes a clearly different exposure: ISO 100, 1/4 s and no aperture make 4
    // + 2 = 6, while the RAW values give about 11.63. A mix of the two blocks would show up as
    // well.
    set_iso(meta, 100);
    set_rational(meta, "ExposureTime", 1, 4);
    EXPECT_NEAR(exposure_value(meta), std::log2(100. / 200 * 6.3 * 6.3 * 160), 1e-4);
}

// The EXIF terms are each rounded to sixths of a stop.
TEST(ExposureValue, ExifTable)
{
    struct _case {
        const char* name;
        std::function<void(qel::image::_generic_image_meta&)> fill;
        // Expected sum Av + Tv − Sv, where Sv = log2(ISO / 100), or k_unknown_ev when the tags
        // don't yield an exposure.
        float ev;
    };
    const float sixth = 1.f / 6;
    const _case cases[] = {
        { "ISO 100, f/8, 1/100 s",
            [](auto& m) {
                set_iso(m, 100);
                set_rational(m, "FNumber", 8, 1);
                set_rational(m, "ExposureTime", 1, 100);
            },
            6.f + 40 * sixth }, // Av 6, Tv 6 4/6 (6.644 rounded), Sv 0
        { "each term rounded to sixths: ISO 160, f/5.6, 1/60 s",
            [](auto& m) {
                set_iso(m, 160);
                set_rational(m, "FNumber", 56, 10);
                set_rational(m, "ExposureTime", 1, 60);
            },
            // Tv 5.907 → 35/6, Av 4.971 → 30/6, Sv 0.678 → 4/6 (unrounded the sum is 10.200)
            35 * sixth + 30 * sixth - 4 * sixth },
        { "APEX tags rounded to sixths too",
            [](auto& m) {
                set_iso(m, 100);
                set_rational(m, "ApertureValue", 495, 100);
                set_rational(m, "ShutterSpeedValue", 69, 10);
            },
            30 * sixth + 41 * sixth }, // 4.95 → 30/6 (29.7), 6.9 → 41/6 (41.4)
        { "APEX tags win over FNumber and ExposureTime",
            [](auto& m) {
                set_iso(m, 100);
                // The two sources disagree on purpose: the APEX pair gives 5 + 7 = 12, while f/8
                // at 1/100 s would give 12.667.
                set_rational(m, "ApertureValue", 5, 1);
                set_rational(m, "FNumber", 8, 1);
                set_rational(m, "ShutterSpeedValue", 7, 1);
                set_rational(m, "ExposureTime", 1, 100);
            },
            12.f },
        { "negative ShutterSpeedValue (a 4 s exposure)",
            [](auto& m) {
                // ISO 400 is two stops above ISO 100, so Sv is 2 and the sum is 4 − 2 − 2 = 0. A
                // negative Tv is valid and must not be taken for a missing shutter.
                set_iso(m, 400);
                set_rational(m, "FNumber", 4, 1);
                set_rational(m, "ShutterSpeedValue", -2, 1);
            },
            4.f - 2.f - 2.f },
        { "no ISO: ISO 200",
            [](auto& m) {
                // With the default of ISO 200 Sv is 1, hence the stop taken off the expected
                // value.
                set_rational(m, "FNumber", 8, 1);
                set_rational(m, "ExposureTime", 1, 100);
            },
            6.f + 40 * sixth - 1.f },
        { "ISO 0 counts as unreadable: ISO 200",
            [](auto& m) {
                set_iso(m, 0);
                set_rational(m, "FNumber", 8, 1);
                set_rational(m, "ExposureTime", 1, 100);
            },
            6.f + 40 * sixth - 1.f },
        { "no aperture: Av 4",
            [](auto& m) {
                set_iso(m, 100);
                set_rational(m, "ExposureTime", 1, 100);
            },
            4.f + 40 * sixth },
        { "FNumber 0: Av 4",
            [](auto& m) {
                set_iso(m, 100);
                // The tag is present but has no usable logarithm, so it's handled like a missing
                // aperture.
                set_rational(m, "FNumber", 0, 1);
                set_rational(m, "ExposureTime", 1, 100);
            },
            4.f + 40 * sixth },
        { "no shutter: unknown",
            [](auto& m) {
                // ISO and aperture have defaults, the shutter has none: without it the result is
                // unknown, however complete the other tags are.
                set_iso(m, 100);
                set_rational(m, "FNumber", 8, 1);
            },
            k_unknown_ev },
        { "shutter 0 s: unknown",
            [](auto& m) {
                set_iso(m, 100);
                set_rational(m, "FNumber", 8, 1);
                set_rational(m, "ExposureTime", 0, 1);
            },
            k_unknown_ev },
        { "negative shutter time: unknown", [](auto& m) { set_rational(m, "ExposureTime", -1, 100); }, k_unknown_ev },
        { "no meta at all: unknown", [](auto&) {}, k_unknown_ev },
    };
    for (const _case& c : cases) {
        // A fresh meta for each case keeps the tags of one from deciding the next.
        auto meta = make_meta();
        c.fill(meta);
        const float ev = exposure_value(meta);
        // The unknown value is a marker, so it's compared exactly; a computed EV gets a tolerance
        // for its float sums.
        if (c.ev == k_unknown_ev)
            EXPECT_EQ(ev, k_unknown_ev) << c.name;
        else
            EXPECT_NEAR(ev, c.ev, 1e-5) << c.name;
    }
}

// A RAW block with ISO or shutter 0 gives no EV of its own (instead of ±inf that would
// count as known); the EXIF block then decides.
TEST(ExposureValue, ZeroIsoOrShutterInRawMetaFallsBackToExif)
{
    for (const auto& [iso, shutter] : { std::pair { 0.f, 0.01f }, std::pair { 100.f, 0.f } }) {
        auto meta = make_meta();
        set_raw(meta, iso, shutter, 8.f);
        // No EXIF block has been filled yet, so there's nothing to fall back to.
        EXPECT_EQ(exposure_value(meta), k_unknown_ev);
        set_iso(meta, 100);
        set_rational(meta, "FNumber", 8, 1);
        set_rational(meta, "ExposureTime", 1, 100);
        // The fallback can be told from the RAW formula by its rounding: EXIF gives 6 + 4/6 for
        // 1/100 s, where the unrounded Tv is 6.644.
        EXPECT_NEAR(exposure_value(meta), 12.f + 4.f / 6, 1e-5);
    }
}

TEST(ExposureValue, DamagedTagsNeverThrow)
{
    auto meta = make_meta();
    // Two kinds of damage: a tag of the wrong type in the RAW block and a rational with
    // denominator 0 in the EXIF block. Both must end in the unknown value, not in an exception.
    meta.external_blocks()["LibRaw"].set("ISO Speed", qel::image::make_int_tag(100)); // not a float tag
    meta.external_blocks()["EXIF"].set("ExposureTime", qel::image::_meta_tag("meta::type::rational", 1, "1/0\t"));
    EXPECT_EQ(exposure_value(meta), k_unknown_ev);
}

TEST(ExposureBias, ReadsTheRationalOrUnknown)
{
    auto meta = make_meta();
    EXPECT_EQ(exposure_bias(meta), k_unknown_ev);
    set_rational(meta, "ExposureBiasValue", -2, 3);
    EXPECT_NEAR(exposure_bias(meta), -2.f / 3, 1e-6);
    // Replaces the valid −2/3 set above, so the result also shows that a zero denominator doesn't
    // leave the earlier bias in effect.
    set_rational(meta, "ExposureBiasValue", 1, 0);
    EXPECT_EQ(exposure_bias(meta), k_unknown_ev);
}

// ---- records ------------------------------------------------------------------------

// A 64 × 48 "JPEG" raster of a scene whose radiance rises smoothly over 14 stops, taken
// at `stops` of exposure and clipped at 1 like a camera.
std::unique_ptr<_raster> scene(float stops, float shift = 0.f)
{
    auto meta = std::make_unique<qel::image::_bitmap_image_meta>(64, 48, qel::color::_colorspace_sRGB::create(false));
    // The block gets no tags, so the raster carries no exposure data of its own; the tests supply
    // the EV through record(). This has to come before the move below, which leaves meta empty.
    meta->external_blocks()["JPEG"];
    auto raster = std::make_unique<_raster>(std::move(meta));
    float* s = raster->data();
    const int n = 64 * 48;
    for (int i = 0; i < n; ++i) {
        // Levels run from −15 to just under −1, since i / n stays below 1. At 0 stops nothing
        // clips; at 2 stops the first channel clips where level exceeds −2, about the last
        // fourteenth of the pixels. The same radiance lies under each exposure, so two scenes
        // differ by their stops.
        const float level = -15.f + 14.f * static_cast<float>(i) / n + shift;
        // The channels lie 0.1 stop apart, so the pixels aren't grey and the later channels clip
        // slightly earlier.
        for (int c = 0; c < 3; ++c)
            s[3 * i + c] = std::min(1.f, std::exp2(level + stops + 0.1f * c));
    }
    return raster;
}

// A raster whose samples are exp2 of levels spread evenly over [from, to].
std::unique_ptr<_raster> spread(float from, float to)
{
    auto meta = std::make_unique<qel::image::_bitmap_image_meta>(64, 48, qel::color::_colorspace_sRGB::create(false));
    meta->external_blocks()["JPEG"];
    auto raster = std::make_unique<_raster>(std::move(meta));
    // Counts samples, not pixels, so neighbouring channels get different levels too. Dividing by n
    // − 1 makes the last sample reach `to`. Nothing is clipped here.
    const int n = 3 * 64 * 48;
    for (int i = 0; i < n; ++i)
        raster->data()[i] = std::exp2(from + (to - from) * static_cast<float>(i) / (n - 1));
    return raster;
}

// Takes over the raster and files it under its load index. The EV is set after construction, so
// the value given here is the one in force, including k_unknown_ev.
_merge_raster record(std::unique_ptr<_raster> raster, int index, float ev)
{
    _merge_raster r(std::move(raster), index);
    r.set_ev(ev);
    return r;
}

TEST(ExposureDifference, KnownEvsDecide)
{
    const _merge_raster a = record(scene(0.f), 0, 13.f);
    const _merge_raster b = record(scene(2.f), 1, 11.f);
    // The result is a's EV minus b's, 13 − 11 = 2. A larger EV means less light, so a positive
    // difference says that the first frame is the darker one.
    EXPECT_FLOAT_EQ(exposure_difference(a, b), 2.f);
    EXPECT_FLOAT_EQ(exposure_difference(b, a), -2.f);
    EXPECT_TRUE(darker_than(a, b));
    EXPECT_FALSE(darker_than(b, a));
}

TEST(ExposureDifference, HistogramsDecideWhenAnEvIsUnknownOrEqual)
{
    // Equal EVs count as no information, just like an unknown one: 13 − 13 would claim the same
    // exposure although the pixels lie two stops apart. The wider tolerance allows for an estimate
    // made from histograms.
    for (const float ev_b : { k_unknown_ev, 13.f }) {
        const _merge_raster a = record(scene(0.f), 0, 13.f);
        const _merge_raster b = record(scene(2.f), 1, ev_b);
        EXPECT_NEAR(exposure_difference(a, b), 2.f, 0.05f);
        EXPECT_NEAR(exposure_difference(b, a), -2.f, 0.05f);
    }
}

TEST(ExposureDifference, SamePictureTwiceIsNeitherDarker)
{
    const _merge_raster a = record(scene(1.f), 0, 10.f);
    const _merge_raster b = record(scene(1.f), 1, 10.f);
    // Equal EVs lead to the histograms, which match, so the difference is exactly 0. Neither frame
    // may then count as darker, as an ordering needs a strict comparison.
    EXPECT_EQ(exposure_difference(a, b), 0.f);
    EXPECT_FALSE(darker_than(a, b));
    EXPECT_FALSE(darker_than(b, a));
}

TEST(ExposureDifference, Refusals)
{
    // Both texts are compared word for word with what the exception carries, so a change of
    // wording has to be made in both places.
    const std::string too_dark
        = "Can't merge HDR. Some source images are too dark (underexposed) or too bright (overexposed).";
    const std::string crossing = "Can't merge HDR. Source images may contain different subjects or there're several "
                                 "images with the same ISO/Aperture/Shutter Speed.";
    struct _case {
        // Ends of the level ranges handed to spread(), in stops relative to a sample of 1.
        float a_from, a_to, b_from, b_to;
        const std::string* message;
    };
    const _case cases[] = {
        { -0.9f, -0.1f, -12.f, -8.f, &too_dark }, // all above -1 against all below -7
        { -6.f, -2.f, -7.f, -1.f, &crossing }, // b darker in the shadows, brighter in the highlights
    };
    for (const _case& c : cases) {
        // Both EVs have to be unknown here: two known, different EVs would decide without a look
        // at the histograms, and neither refusal would be reached.
        const _merge_raster a = record(spread(c.a_from, c.a_to), 0, k_unknown_ev);
        const _merge_raster b = record(spread(c.b_from, c.b_to), 1, k_unknown_ev);
        try {
            exposure_difference(a, b);
            // Reached only when the call returns normally. The failure isn't fatal, so the
            // remaining case still runs.
            ADD_FAILURE() << "no refusal for " << *c.message;
        } catch (const qel::_nvterror_runtime& error) {
            EXPECT_EQ(error.what(), *c.message);
        }
    }
}

// ---- user exposure values and order -------------------------------------------------

std::vector<_merge_raster> bracket(const std::vector<float>& stops, const std::vector<float>& evs)
{
    // Position i becomes load index i. The loop runs over stops and reads evs without a check, so
    // evs needs at least as many entries.
    std::vector<_merge_raster> records;
    for (std::size_t i = 0; i < stops.size(); ++i)
        records.push_back(record(scene(stops[i]), static_cast<int>(i), evs[i]));
    return records;
}

// Reads the load indices in the present order of the records, so a whole ordering can be checked
// with one comparison.
std::vector<int> indices(const std::vector<_merge_raster>& records)
{
    std::vector<int> out;
    for (const auto& r : records)
        out.push_back(r.index());
    return out;
}

// Entry i belongs to file i and is a bias (larger = brighter): biases 0, +1, +3 give
// neighbour differences of 1 and 2 stops, whatever order loading finished in.
TEST(UserEvs, EntryIBelongsToFileI)
{
    std::vector<_merge_raster> records = bracket({ 0.f, 1.f, 3.f }, { 9.f, 9.f, 9.f });
    std::swap(records[0], records[2]); // loading finished out of order
    // The records now stand as files 2, 1, 0. Matching entries by position would give bias 0 to
    // the brightest file and 3 to the darkest, and the sort would then return 2, 1, 0.
    apply_user_evs(records, { 0.f, 1.f, 3.f });
    sort_darker_first(records);
    EXPECT_EQ(indices(records), (std::vector<int> { 0, 1, 2 }));
    // Biases are stored negated, so the EVs are 0, −1 and −3. The differences are −1 − 0 = −1 and
    // −3 − (−1) = −2, negative because the first argument is the brighter frame.
    EXPECT_FLOAT_EQ(exposure_difference(records[1], records[0]), -1.f);
    EXPECT_FLOAT_EQ(exposure_difference(records[2], records[1]), -2.f);
}

TEST(UserEvs, ExtraAndNonFiniteEntriesAreIgnored)
{
    std::vector<_merge_raster> records = bracket({ 0.f, 1.f }, { 12.f, 11.f });
    // The NaN leaves file 0 at its EV of 12, the 2 becomes −2 for file 1, and the 5 has no file to
    // go to.
    apply_user_evs(records, { std::nanf(""), 2.f, 5.f });
    EXPECT_EQ(records[0].ev(), 12.f);
    EXPECT_EQ(records[1].ev(), -2.f);
    // An empty list is no reset: the value applied before stays.
    apply_user_evs(records, {});
    EXPECT_EQ(records[1].ev(), -2.f);
}

TEST(SortDarkerFirst, Table)
{
    struct _case {
        const char* name;
        std::vector<float> stops;
        std::vector<float> evs;
        // Load indices expected from the darkest frame to the brightest.
        std::vector<int> order;
    };
    const float u = k_unknown_ev;
    // One unknown EV moves the whole sort to histograms, because choosing per pair can go round in
    // a circle. With stops 0, 1, 2 and EVs 9, unknown, 13, pixels put 0 before 1 and 1 before 2,
    // while the EVs put 2 before 0.
    const _case cases[] = {
        { "by EV, larger first", { 2.f, 0.f, 4.f }, { 11.f, 13.f, 9.f }, { 1, 0, 2 } },
        { "EV beats the histogram", { 0.f, 2.f }, { 9.f, 13.f }, { 1, 0 } },
        { "equal EVs: darker histogram first", { 2.f, 0.f, 4.f }, { 10.f, 10.f, 10.f }, { 1, 0, 2 } },
        { "an unknown EV: all by histogram", { 2.f, 0.f, 4.f }, { 9.f, u, 13.f }, { 1, 0, 2 } },
        { "all unknown", { 4.f, 2.f, 0.f }, { u, u, u }, { 2, 1, 0 } },
        { "identical frames keep load order", { 1.f, 1.f, 1.f }, { u, u, u }, { 0, 1, 2 } },
    };
    for (const _case& c : cases) {
        std::vector<_merge_raster> records = bracket(c.stops, c.evs);
        sort_darker_first(records);
        EXPECT_EQ(indices(records), c.order) << c.name;
    }
}

// The difference the merge fits its curve to always runs the way the order does: a later
// frame is brighter (difference below 0) by about its stops, also when the metadata of some
// frames says the opposite of their pixels and another frame has no EV at all.
TEST(SortDarkerFirst, NeighbourDifferencesFollowTheOrder)
{
    struct _case {
        const char* name;
        std::vector<float> stops;
        std::vector<float> evs;
        std::vector<float> expected; // stops between neighbours, darker to brighter
        // Zero where the EVs decide, as their differences are exact here; 0.1 stop where
        // histograms give an estimate.
        float tolerance;
    };
    const float u = k_unknown_ev;
    const _case cases[] = {
        // Frame 2 claims to be the darkest (EV 13) but is 2 stops brighter than frame 0.
        { "EXIF against the pixels, one EV unknown", { 2.f, 0.f, 4.f }, { 9.f, u, 13.f }, { 2.f, 2.f }, 0.1f },
        { "EXIF against the pixels, two EVs unknown", { 0.f, 3.f, 1.f }, { 9.f, u, 12.f }, { 1.f, 2.f }, 0.1f },
        { "every EV known", { 2.f, 0.f, 4.f }, { 11.f, 13.f, 9.f }, { 2.f, 2.f }, 0.f },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<_merge_raster> records = bracket(c.stops, c.evs);
        sort_darker_first(records);
        // Compares record v with the one before it, so v starts at 1. The whole list is passed
        // because the pair alone could mislead: in the first case files 0 and 2 end up side by
        // side with EVs 9 and 13, which would give +4 for a frame that is 2 stops brighter.
        for (std::size_t v = 1; v < records.size(); ++v)
            EXPECT_NEAR(neighbour_difference(records, v), -c.expected[v - 1], c.tolerance) << v;
    }
}

// Frames whose histograms cross would make the pairwise comparison throw; the order
// itself never does (the difference is refused later, where the merge needs it).
TEST(SortDarkerFirst, NeverThrowsForCrossingHistograms)
{
    std::vector<_merge_raster> records;
    // Files 0 and 1 cross: file 1 reaches a stop further down and half a stop further up. File 2
    // lies lower than both at either end.
    records.push_back(record(spread(-6.f, -2.f), 0, k_unknown_ev));
    records.push_back(record(spread(-7.f, -1.5f), 1, k_unknown_ev));
    records.push_back(record(spread(-9.f, -3.f), 2, k_unknown_ev));
    // Confirms that this pair really is refused by the pairwise comparison, so the sort below has
    // to order it by other means.
    EXPECT_THROW(darker_than(records[0], records[1]), qel::_nvterror_runtime);
    EXPECT_NO_THROW(sort_darker_first(records));
    // The expected order agrees with the middles of the ranges: −6 for file 2, −4.25 for file 1
    // and −4 for file 0.
    EXPECT_EQ(indices(records), (std::vector<int> { 2, 1, 0 }));
}

} // namespace
