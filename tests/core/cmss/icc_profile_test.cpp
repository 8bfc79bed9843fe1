#include "cmss/icc_profile.h"

#include "icc_builder.h"
#include "runtime/nvterror.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

using namespace qel::cmss;
using namespace icc_test;

namespace {

template <class F> std::string runtime_message(F&& f)
{
    try {
        f();
    } catch (const qel::_nvterror_runtime& e) {
        return e.what();
    }
    return "(no error)";
}

std::string fixture(const std::string& name)
{
    return nvt_test::read_file(nvt_test::data_file("icc/" + name));
}

void expect_matrix_near(
    const std::vector<float>& actual, const std::vector<float>& expected, float tolerance, const std::string& what)
{
    ASSERT_EQ(actual.size(), 9u) << what;
    for (std::size_t i = 0; i < 9; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " [" << i << "]";
}

const std::vector<float> k_identity { 1, 0, 0, 0, 1, 0, 0, 0, 1 };

} // namespace

// Header and tag table of every copied profile. Reference values from
// `exiftool -s -ProfileVersion -ProfileClass -ColorSpaceData -ProfileConnectionSpace -MediaWhitePoint <file>`
// and the tag count from `exiftool -v2 <file>` ("ICC_Profile directory with N entries"), exiftool 12.57.
TEST(IccProfile, RealProfilesParse)
{
    struct real_case {
        const char* file;
        std::int32_t version;
        std::int32_t device_class; // 0 scnr, 1 mntr, 2 prtr, 4 spac, 5 abst
        std::int32_t colour_space; // 2 Lab, 6 RGB, 7 GRAY, 10 CMYK, 1 XYZ
        std::int32_t pcs;
        std::int64_t channels;
        _xyz white;
        std::size_t tags;
    };
    const real_case cases[] = {
        { "argyll-sRGB.icm", 2, 1, 6, 1, 3, { 0.95045f, 1.0f, 1.08905f }, 18 },
        { "argyll-ProPhoto.icm", 2, 1, 6, 1, 3, { 0.96429f, 1.0f, 0.8251f }, 14 },
        { "argyll-lab2lab.icm", 2, 0, 2, 2, 3, { 0.9642f, 1.0f, 0.82491f }, 5 },
        { "colord-sRGB.icc", 4, 1, 6, 1, 3, { 0.9642f, 1.0f, 0.82491f }, 13 },
        { "colord-Rec709.icc", 4, 1, 6, 1, 3, { 0.9642f, 1.0f, 0.82491f }, 13 },
        { "colord-WideGamutRGB.icc", 4, 1, 6, 1, 3, { 0.9642f, 1.0f, 0.82491f }, 13 },
        { "free-sRGB.icc", 2, 1, 6, 1, 3, { 0.95015f, 1.0f, 1.08826f }, 12 },
        { "free-Gray.icc", 2, 1, 7, 1, 1, { 0.9642f, 1.0f, 0.82491f }, 5 },
        { "free-Gray-CIE_L.icc", 2, 1, 7, 2, 1, { 0.9642f, 1.0f, 0.82491f }, 5 },
        { "free-LCMSXYZI.ICM", 2, 1, 1, 1, 3, { 0.96429f, 1.0f, 0.8251f }, 15 },
        { "gen-cmyk_v2_lab.icc", 2, 2, 10, 2, 4, { 0.841f, 0.87199f, 0.729f }, 5 },
        { "gen-cmyk_v4_xyz.icc", 4, 2, 10, 1, 4, { 0.9642f, 1.0f, 0.82491f }, 5 },
        { "gen-lab_identity.icc", 2, 5, 2, 2, 3, { 0.9642f, 1.0f, 0.82491f }, 5 },
        { "gen-grey_d65.icc", 2, 1, 7, 1, 1, { 0.95015f, 1.0f, 1.08826f }, 4 },
        { "elle-XYZ-D50-Identity-V4.icc", 4, 5, 1, 1, 3, { 0.9642f, 1.0f, 0.82491f }, 5 },
    };
    for (const real_case& c : cases) {
        SCOPED_TRACE(c.file);
        std::unique_ptr<_icc_profile> profile;
        ASSERT_NO_THROW(profile = std::make_unique<_icc_profile>(fixture(c.file)));
        EXPECT_EQ(profile->version, c.version);
        EXPECT_EQ(profile->device_class, c.device_class);
        EXPECT_EQ(profile->colour_space, c.colour_space);
        EXPECT_EQ(profile->pcs, c.pcs);
        EXPECT_EQ(profile->channels, c.channels);
        EXPECT_NEAR(profile->media_white.X, c.white.X, 1e-4f);
        EXPECT_NEAR(profile->media_white.Y, c.white.Y, 1e-4f);
        EXPECT_NEAR(profile->media_white.Z, c.white.Z, 1e-4f);
        EXPECT_EQ(profile->pcs_illuminant.X, 0.9642f);
        EXPECT_EQ(profile->pcs_illuminant.Z, 0.8249f);
        EXPECT_EQ(profile->tags.size(), c.tags);
        EXPECT_EQ(profile->adaptation.size(), 9u);
    }
}

TEST(IccProfile, TagsOfRealProfiles)
{
    // exiftool -v4 colord-sRGB.icc: rTRC is "para" type 3 (g 0x26666, a 0xf2a7, b 0x0d59, c 0x13d0, d 0x0a5b);
    // desc is "mluc", chrm "chrm", meta "dict".
    const _icc_profile srgb4(fixture("colord-sRGB.icc"));
    const _icc_curve& red = srgb4.get_curve("rTRC");
    EXPECT_EQ(srgb4.get_tag<_type_curve>("rTRC").signature(), "para");
    EXPECT_EQ(red.kind, _icc_curve::k_function);
    EXPECT_EQ(red.g, float(0x26666) / 65536);
    EXPECT_EQ(red.a, float(0xf2a7) / 65536);
    EXPECT_EQ(red.b, float(0x0d59) / 65536);
    EXPECT_EQ(red.c, float(0x13d0) / 65536);
    EXPECT_EQ(red.d, float(0x0a5b) / 65536);
    EXPECT_EQ(typeid(*srgb4.tags.at("desc")), typeid(_type_incorrect_type));
    EXPECT_EQ(srgb4.tags.at("desc")->signature(), "mluc");
    EXPECT_EQ(typeid(*srgb4.tags.at("chrm")), typeid(_type_unknown_type));
    EXPECT_EQ(typeid(*srgb4.tags.at("meta")), typeid(_type_unknown_tag));
    EXPECT_FALSE(srgb4.has_tag<_type_curve>("desc"));
    EXPECT_FALSE(srgb4.has_tag<_type_xyz>("rTRC"));
    EXPECT_TRUE(srgb4.has_tag<_type_xyz>("rXYZ"));
    // exiftool: RedMatrixColumn 0.43585 0.22238 0.01392.
    EXPECT_NEAR(srgb4.get_xyz("rXYZ").X, 0.43585f, 1e-4f);
    EXPECT_NEAR(srgb4.get_xyz("rXYZ").Z, 0.01392f, 1e-4f);

    // colord-Rec709.icc: rTRC is a 4096-entry "curv"; argyll-sRGB.icm: 1024 entries, the second 5.
    const _icc_profile rec709(fixture("colord-Rec709.icc"));
    EXPECT_EQ(rec709.get_curve("rTRC").kind, _icc_curve::k_table);
    EXPECT_EQ(rec709.get_curve("rTRC").table.size(), 4096u);
    const _icc_profile srgb2(fixture("argyll-sRGB.icm"));
    EXPECT_EQ(srgb2.get_curve("gTRC").table.size(), 1024u);
    EXPECT_EQ(srgb2.get_curve("gTRC").table[1], 5.0f / 65535.0f);
    EXPECT_EQ(typeid(*srgb2.tags.at("desc")), typeid(_type_unhandled_type));
    EXPECT_EQ(typeid(*srgb2.tags.at("arts")), typeid(_type_unknown_tag));

    // free-Gray-CIE_L.icc: kTRC is a one-entry "curv" of 0x0100.
    const _icc_profile grey(fixture("free-Gray-CIE_L.icc"));
    EXPECT_EQ(grey.get_curve("kTRC").g, 1.0f);

    EXPECT_EQ(runtime_message([&] { grey.get_curve("rTRC"); }), "Color Profile tag 'rTRC' is missing or invalid.");
    EXPECT_EQ(runtime_message([&] { srgb4.get_tag<_type_mdlut2>("rTRC"); }),
        "Color Profile tag 'rTRC' is missing or invalid.");
}

// The adaptation matrix: "chad" when present, Bradford for displays or attribute bit 0, else the identity.
TEST(IccProfile, AdaptationMatrix)
{
    // exiftool: ChromaticAdaptation 1.048 0.02299 -0.05014 0.02971 0.99034 -0.01706 -0.00923 0.01501 0.75226.
    const _icc_profile with_chad(fixture("colord-sRGB.icc"));
    expect_matrix_near(with_chad.adaptation,
        { 1.048f, 0.02299f, -0.05014f, 0.02971f, 0.99034f, -0.01706f, -0.00923f, 0.01501f, 0.75226f }, 2e-5f,
        "colord sRGB chad");
    expect_matrix_near(_icc_profile(fixture("colord-WideGamutRGB.icc")).adaptation, k_identity, 0, "identity chad");

    // A version 2 display without "chad" and a D65 white: Bradford D65 -> D50, which the version 4 profile
    // above stores as its "chad" (made with slightly different whites, hence the tolerance).
    const _icc_profile display(fixture("argyll-sRGB.icm"));
    ASSERT_FALSE(display.has_tag<_type_float>("chad"));
    expect_matrix_near(display.adaptation, with_chad.adaptation, 1e-3f, "Bradford D65 -> D50");

    // An output profile without "chad" and with bit 0 clear keeps the identity, whatever its white.
    const _icc_profile printer(fixture("gen-cmyk_v2_lab.icc"));
    EXPECT_NE(printer.media_white.X, printer.pcs_illuminant.X);
    expect_matrix_near(printer.adaptation, k_identity, 0, "printer");

    // The same printer profile with bit 0 of the attributes set gets the Bradford matrix from its white.
    std::string bytes = fixture("gen-cmyk_v2_lab.icc");
    poke_u32(bytes, 56, 1);
    const _icc_profile transparent(bytes);
    const std::unique_ptr<_elem_matrix3> expected = bradford_adaptation(printer.media_white, printer.pcs_illuminant);
    const _coefficients9 coefficients = expected->coefficients();
    expect_matrix_near(
        transparent.adaptation, std::vector<float>(coefficients.begin(), coefficients.end()), 0, "attribute bit");

    // Synthetic: "chad" of type "XYZ " is an incorrect type, so a display gets Bradford; a "prtr" the identity.
    profile_builder wrong_chad = matrix_trc_profile();
    wrong_chad.add("chad", xyz_tag({ { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } }));
    expect_matrix_near(_icc_profile(wrong_chad.build()).adaptation, with_chad.adaptation, 1e-3f, "XYZ chad");
    wrong_chad.device_class = "prtr";
    expect_matrix_near(_icc_profile(wrong_chad.build()).adaptation, k_identity, 0, "XYZ chad, printer");
    // Only the first nine numbers of a longer "chad" count.
    profile_builder long_chad = matrix_trc_profile();
    long_chad.add("chad", sf32_tag({ 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 }));
    expect_matrix_near(_icc_profile(long_chad.build()).adaptation, { 1, 2, 3, 4, 5, 6, 7, 8, 9 }, 0, "long chad");
}

TEST(IccProfile, BradfordAdaptation)
{
    // Reference: the Bradford D65 -> D50 matrix published by B. Lindbloom for the whites
    // D65 (0.95047, 1, 1.08883) and D50 (0.96422, 1, 0.82521).
    const std::unique_ptr<_elem_matrix3> published
        = bradford_adaptation({ 0.95047f, 1.0f, 1.08883f }, { 0.96422f, 1.0f, 0.82521f });
    const _coefficients9 p = published->coefficients();
    expect_matrix_near(std::vector<float>(p.begin(), p.end()),
        { 1.0478112f, 0.0228866f, -0.0501270f, 0.0295424f, 0.9904844f, -0.0170491f, -0.0092345f, 0.0150436f,
            0.7521316f },
        2e-6f, "D65->D50");

    const std::unique_ptr<_elem_matrix3> m = bradford_adaptation({ 0.9505f, 1.0f, 1.089f }, k_pcs_illuminant_d50);
    // It maps the source white onto the destination white.
    const _triple white = m->transform({ 0.9505f, 1.0f, 1.089f });
    EXPECT_NEAR(white[0], 0.9642f, 1e-5f);
    EXPECT_NEAR(white[1], 1.0f, 1e-5f);
    EXPECT_NEAR(white[2], 0.8249f, 1e-5f);
    // Equal whites give the identity.
    const _coefficients9 same = bradford_adaptation(k_pcs_illuminant_d50, k_pcs_illuminant_d50)->coefficients();
    expect_matrix_near(std::vector<float>(same.begin(), same.end()), k_identity, 1e-6f, "D50->D50");
}

TEST(IccProfile, DeclaredSizeBoundsTheTags)
{
    // Bytes after the declared size are ignored.
    std::string bytes = matrix_trc_profile().build();
    bytes += std::string(64, '\x7f');
    EXPECT_EQ(_icc_profile(bytes).tags.size(), 7u);

    // The last tag (bTRC, 14 bytes) ends exactly at the declared size: accepted; one byte more is out of range.
    std::string exact = matrix_trc_profile().build();
    const std::size_t last = profile_builder::entry(6);
    const std::uint32_t end = peek_u32(exact, last + 4) + 14;
    exact.resize(end);
    poke_u32(exact, 0, end);
    EXPECT_NO_THROW(_icc_profile { exact });
    poke_u32(exact, last + 8, 15);
    EXPECT_EQ(
        runtime_message([&] { _icc_profile profile(exact); }), "Color Profile tag data for 'bTRC' is out of range.");
}

// Damaged profiles, each failing with its own message and never reading outside the bytes.
TEST(IccProfile, DamagedProfilesFail)
{
    const std::string good = matrix_trc_profile().build();
    auto mutated = [&](std::function<void(std::string&)> change) {
        std::string bytes = good;
        change(bytes);
        return bytes;
    };
    auto with_tags = [](std::function<void(profile_builder&)> change) {
        profile_builder p = matrix_trc_profile();
        change(p);
        return p.build();
    };
    const std::size_t rtrc = profile_builder::entry(4);
    const std::string number_message = "Color Profile is corrupted, can't decode u8 data block.";

    struct damage_case {
        const char* name;
        std::string bytes;
        std::string message;
    };
    const damage_case cases[] = {
        { "127 bytes", good.substr(0, 127), "Corrupted Color Profile data" },
        { "empty", "", "Corrupted Color Profile data" },
        { "header only, 130 bytes", mutated([](std::string& b) {
             b.resize(130);
             poke_u32(b, 0, 130);
         }),
            number_message },
        { "declared size one byte beyond the data", mutated([](std::string& b) { poke_u32(b, 0, b.size() + 1); }),
            "Corrupted Color Profile (size is too short)." },
        { "declared size 2^32 - 1", mutated([](std::string& b) { poke_u32(b, 0, 0xffffffffu); }),
            "Corrupted Color Profile (size is too short)." },
        { "truncated file", good.substr(0, good.size() - 10), "Corrupted Color Profile (size is too short)." },
        { "bad signature", mutated([](std::string& b) { b.replace(36, 4, "ascp"); }),
            "Corrupted Color Profile signature" },
        { "unknown class", mutated([](std::string& b) { b.replace(12, 4, "mntR"); }),
            "Unknown Color Profile device class" },
        { "unknown colour space", mutated([](std::string& b) { b.replace(16, 4, "RGBx"); }),
            "Incorrect Color Profile data colorspace" },
        { "device-link PCS", mutated([](std::string& b) { b.replace(20, 4, "RGB "); }),
            "Unsupported Color Profile PCS" },
        { "tag count 2^32 - 1 with no table", mutated([](std::string& b) {
             b.resize(132);
             poke_u32(b, 0, 132);
             poke_u32(b, 128, 0xffffffffu);
         }),
            "Color Profile is corrupted, can't decode signature" },
        { "tag table entry cut by the declared size", mutated([](std::string& b) {
             b.resize(140);
             poke_u32(b, 0, 140);
         }),
            number_message },
        { "tag one byte beyond the declared size",
            mutated([&](std::string& b) { poke_u32(b, rtrc + 4, b.size() - 13); }),
            "Color Profile tag data for 'rTRC' is out of range." },
        { "tag offset 2^31", mutated([&](std::string& b) { poke_u32(b, rtrc + 4, 0x80000000u); }),
            "Color Profile tag data for 'rTRC' is out of range." },
        { "tag offset 2^32 - 4, size 8 (wraps in 32 bits)", mutated([&](std::string& b) {
             poke_u32(b, rtrc + 4, 0xfffffffcu);
             poke_u32(b, rtrc + 8, 8);
         }),
            "Color Profile tag data for 'rTRC' is out of range." },
        { "tag size 2^32 - 1", mutated([&](std::string& b) { poke_u32(b, rtrc + 8, 0xffffffffu); }),
            "Color Profile tag data for 'rTRC' is out of range." },
        { "duplicate tag", mutated([&](std::string& b) { b.replace(profile_builder::entry(5), 4, "rTRC"); }),
            "Color Profile tag 'rTRC' is duplicated." },
        { "no wtpt", mutated([](std::string& b) { b.replace(profile_builder::entry(0), 4, "wtpT"); }),
            "Color Profile tag 'wtpt' is missing or invalid." },
        { "wtpt of another type", with_tags([](profile_builder& p) {
             p.tags[0].second = sf32_tag({ 0.95, 1, 1.09 });
         }),
            "Color Profile tag 'wtpt' is missing or invalid." },
        { "wtpt with an incomplete number",
            with_tags([](profile_builder& p) { p.tags[0].second = xyz_tag(1, 1, 1).substr(0, 16); }), number_message },
        { "known tag of 2 bytes", with_tags([](profile_builder& p) { p.tags[4].second = "cu"; }),
            "Color Profile is corrupted, can't decode signature" },
        { "curv whose count runs past its data",
            with_tags([](profile_builder& p) { poke_u32(p.tags[5].second, 8, 0x7fffffffu); }), number_message },
        { "chad with eight numbers", with_tags([](profile_builder& p) {
             p.add("chad", sf32_tag({ 1, 0, 0, 0, 1, 0, 0, 0 }));
         }),
            "Color Profile tag 'chad' is missing or invalid." },
        { "chad without numbers", with_tags([](profile_builder& p) { p.add("chad", "sf32"); }),
            "Color Profile tag 'chad' is missing or invalid." },
        { "LUT with a 1-point grid", with_tags([](profile_builder& p) {
             std::vector<std::uint16_t> clut(3, 0);
             p.add("A2B0", mft2_tag(3, 3, 1, { 0, 65535 }, clut, { 0, 65535 }));
         }),
            "Corrupted Color Profile data" },
        { "LUT with 17 outputs", with_tags([](profile_builder& p) {
             p.add("B2A0", mft2_tag(3, 17, 2, { 0, 65535 }, std::vector<std::uint16_t>(8 * 17), { 0, 65535 }));
         }),
            "Corrupted Color Profile data" },
    };
    for (const damage_case& c : cases)
        EXPECT_EQ(runtime_message([&] { _icc_profile profile(c.bytes); }), c.message) << c.name;

    // Well-formed data the tables do not handle fails nothing.
    const std::string tolerated = with_tags([](profile_builder& p) {
        p.add("zzzz", "");
        p.add("desc", tag_head("mluc"));
        p.add("chrm", tag_head("chrm"));
        p.add("A2B1", tag_head("mBA ") + std::string(24, '\0'));
    });
    const _icc_profile profile(tolerated);
    EXPECT_EQ(profile.tags.size(), 11u);
    EXPECT_FALSE(profile.has_tag<_type_lutAB>("A2B1"));
}

// Damage anywhere in a real profile ends in a parsed profile or the library's runtime error: never a
// crash, a read outside the bytes (the sanitizer build checks that) or another exception.
TEST(IccProfile, RandomDamageNeverEscapes)
{
    std::mt19937 random(2024);
    for (const char* name :
        { "gen-cmyk_v4_xyz.icc", "argyll-lab2lab.icm", "colord-Rec709.icc", "gen-lab_identity.icc" }) {
        const std::string good = fixture(name);
        std::uniform_int_distribution<std::size_t> position(0, good.size() - 1);
        std::uniform_int_distribution<int> byte(0, 255);
        for (int round = 0; round < 300; ++round) {
            std::string bytes = good;
            const int changes = 1 + round % 8;
            for (int c = 0; c < changes; ++c) {
                // Mostly the header, the tag table and the LUT headers, where sizes and offsets live.
                const std::size_t at
                    = round % 2 ? position(random) : position(random) % std::min<std::size_t>(good.size(), 512);
                bytes[at] = char(byte(random));
            }
            try {
                _icc_profile profile(bytes);
            } catch (const qel::_nvterror_runtime&) {
            }
        }
        // Every truncation, with the declared size following the length.
        for (std::size_t length = 128; length < std::min<std::size_t>(good.size(), 2048); length += 3) {
            std::string bytes = good.substr(0, length);
            poke_u32(bytes, 0, std::uint32_t(length));
            try {
                _icc_profile profile(bytes);
            } catch (const qel::_nvterror_runtime&) {
            }
        }
    }
}
