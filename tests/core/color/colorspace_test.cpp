// Colour-space descriptors: kinds, whites, the primaries matrix, the meta form,
// re-creation from meta, clone, equality and the errors of damaged metadata.

#include "color/colorspace.h"
#include "color/functors.h"
#include "runtime/intl.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/meta/meta_xml.h"
#include "runtime/nvterror.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace qel::color {
namespace {

using image::_meta_collection;

// Checks colour-space descriptors from creation through metadata and back. Small helpers build
// metadata collections, print them as XML text, and turn a DEF white into XYZ for comparison with
// outside references. The tests make descriptors with the create functions or from a "Type" tag,
// then compare names, states, type codes, whites, matrices and primaries. Later tests feed in
// unknown types and damaged primaries, and expect_runtime_error checks that the error has the
// right class and detail text. One test installs a process-wide translation provider and has to
// remove it again.
constexpr char k_detail[] = "Corrupted or unsupported input file?";

// Four x, y pairs in the order red, green, blue, white; linear_rgb_meta depends on this order.
const _colorspace_RGB::primaries_type k_srgb_primaries = { 0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f };

// The smallest metadata that names a space. Tests also use it to reach the kinds they create only
// by type name, such as Qoz and DEF.
_meta_collection meta_of_type(const std::wstring& type)
{
    _meta_collection meta;
    meta.set("Type", image::make_string_tag(type));
    return meta;
}

// Spreads the flat array over four tags, two floats each. For i = 2 the tag "Bxy" gets xy[4] and
// xy[5], which is 0.15 and 0.06 for the sRGB primaries. The result is valid, so a test can damage
// one tag and know that this tag caused the error.
_meta_collection linear_rgb_meta(const _colorspace_RGB::primaries_type& xy)
{
    _meta_collection meta = meta_of_type(L"Linear RGB");
    const char* names[4] = { "Rxy", "Gxy", "Bxy", "Wxy" };
    for (int i = 0; i < 4; ++i)
        meta.set(names[i], image::make_float_vector_tag({ xy[2 * i], xy[2 * i + 1] }));
    return meta;
}

std::string tags_text(const _meta_collection& meta)
{
    std::ostringstream out;
    image::write_tags_xml(out, meta);
    return out.str();
}

/// DEF → XYZ with the engine's inverse matrix, to compare whites with XYZ references.
std::array<float, 3> xyz_of(const _color& def)
{
    // This check doesn't stop the function, so a wrong id is reported and the conversion still
    // runs.
    EXPECT_EQ(def.id, ccs_DEF);
    std::array<float, 3> c = { def.c0, def.c1, def.c2 };
    // Converts a single pixel in place, with the array's own 12 bytes as the stride.
    _DEF2XYZ().run_interleaved(c.data(), sizeof(c), 1, 1.f);
    return c;
}

// The id is compared first, because the three numbers have this meaning only in DEF.
void expect_def(const _color& white, float d, float e, float f, float tolerance)
{
    EXPECT_EQ(white.id, ccs_DEF);
    EXPECT_NEAR(white.c0, d, tolerance);
    EXPECT_NEAR(white.c1, e, tolerance);
    EXPECT_NEAR(white.c2, f, tolerance);
}

TEST(ColorColorspace, KindsNameStateTypeAndChannels)
{
    // Holds a factory rather than an object, so the descriptor is created inside the loop under
    // the SCOPED_TRACE that names it.
    struct _case {
        std::function<std::unique_ptr<_colorspace>()> make;
        const char* name;
        int state;
        int type;
    };
    // State and type are separate properties: sRGB with and without gamma share type 6 but differ
    // in state, 0 against 1.
    const std::vector<_case> cases = {
        { [] { return _colorspace_qoz::create(); }, "qoz", 0, 26 },
        { [] { return _colorspace::create_from_meta(meta_of_type(L"Qoz")); }, "Qoz", 0, 27 },
        { [] { return _colorspace::create_from_meta(meta_of_type(L"DEF")); }, "DEF", 0, 0 },
        { [] { return _colorspace_XYZ::create(); }, "XYZ", 1, 6 },
        { [] { return _colorspace_XYZ50::create(); }, "XYZ50", 1, 6 },
        { [] { return _colorspace_sRGB::create(true); }, "sRGB", 0, 6 },
        { [] { return _colorspace_sRGB::create(false); }, "Linear sRGB", 1, 6 },
        { [] { return _colorspace_RGB::create_from_primaries(k_srgb_primaries); }, "Linear RGB", 1, 6 },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<_colorspace> cs = c.make();
        EXPECT_STREQ(cs->get_name(), c.name);
        EXPECT_EQ(cs->get_state(), c.state);
        EXPECT_EQ(cs->get_type(), c.type);
        EXPECT_EQ(cs->get_highlight(), 0.f);
        EXPECT_EQ(cs->datacount(), 3);
        // The internal state turns every type into DEF's 0.
        cs->set_state(_colorspace::STATE_INTERNAL);
        EXPECT_EQ(cs->get_type(), 0);
        EXPECT_EQ(cs->datacount(), 3);
        // Leaving the internal state must bring back the kind's own type code, so the 0 reported
        // before may not overwrite it.
        cs->set_state(_colorspace::STATE_UNKNOWN);
        EXPECT_EQ(cs->get_type(), c.type);
    }
    EXPECT_TRUE(_colorspace_sRGB::create(true)->has_gamma());
    EXPECT_FALSE(_colorspace_sRGB::create(false)->has_gamma());
}

TEST(ColorColorspace, ChannelCountsOfTypeCodes)
{
    // Codes without a branch below keep 3 channels, among them 26 and 27, which the qoz and Qoz
    // spaces report. In the long range the count is the code minus 10, so 15 gives 5 and 25 gives
    // 15.
    for (int code = 0; code <= 30; ++code) {
        int expected = 3;
        if (code == 7)
            expected = 1; // GRAY
        else if (code == 12)
            expected = 2; // 2CLR
        else if (code == 10 || code == 14)
            expected = 4; // CMYK, 4CLR
        else if (code >= 15 && code <= 25)
            expected = code - 10; // 5CLR .. FCLR
        // The free function and the static method must give the same answer for each code.
        EXPECT_EQ(datacount_for_type(code), expected) << code;
        EXPECT_EQ(_colorspace::datacount(code), expected) << code;
    }
    EXPECT_EQ(datacount_for_type(-1), 3);
}

TEST(ColorColorspace, ReferenceWhites)
{
    // The library's own spaces: exactly (1, 0, 0).
    for (const wchar_t* type : { L"qoz", L"Qoz", L"DEF" }) {
        // The colour is copied out before the temporary descriptor is destroyed at the end of the
        // statement.
        const _color w = _colorspace::create_from_meta(meta_of_type(type))->get_white();
        EXPECT_EQ(w.id, ccs_DEF);
        EXPECT_EQ(w.c0, 1.f);
        EXPECT_EQ(w.c1, 0.f);
        EXPECT_EQ(w.c2, 0.f);
    }
    // The gamma curve doesn't move the white, so both sRGB forms share one expected value. D65
    // lies on the achromatic axis, hence E and F near 0.
    expect_def(_colorspace_sRGB::create(true)->get_white(), 1.41616f, 0.f, 0.f, 2e-4f);
    expect_def(_colorspace_sRGB::create(false)->get_white(), 1.41616f, 0.f, 0.f, 2e-4f);
    // D50 is off that axis, which shows in E and F of about 0.14 and 0.16. XYZ and XYZ50 report
    // the same white.
    expect_def(_colorspace_XYZ::create()->get_white(), 1.29585f, 0.14223f, 0.15591f, 2e-5f);
    expect_def(_colorspace_XYZ50::create()->get_white(), 1.29585f, 0.14223f, 0.15591f, 2e-5f);

    // Against lcms2: the D65 white of sRGB, and the D50 of the connection space.
    //   printf "255 255 255\n" | transicc -i '*sRGB' -o '*XYZ' -n -t 3 -d 0 -c 0  → 95.0456 100.0000 108.9058
    //   printf "255 255 255\n" | transicc -i '*sRGB' -o '*XYZ' -n -t 1 -c 0       → 96.4200 100.0000 82.4900
    // The descriptor's D65 (x 0.31272688, y 0.32902321) is XYZ (0.95047, 1, 1.08883); lcms2
    // takes D65 from a 6504 K temperature, 2e-4 away in Z.
    const std::array<float, 3> d65 = xyz_of(_colorspace_sRGB::create(true)->get_white());
    EXPECT_NEAR(d65[0], 0.95047f, 2e-5f);
    EXPECT_NEAR(d65[1], 1.f, 2e-5f);
    EXPECT_NEAR(d65[2], 1.08883f, 2e-5f);
    // The wider tolerance covers the different D65 of lcms2: in Z, 1.089058 - 1.08883 is about
    // 2.3e-4, just inside 3e-4.
    EXPECT_NEAR(d65[0], 0.950456f, 3e-4f);
    EXPECT_NEAR(d65[2], 1.089058f, 3e-4f);
    const std::array<float, 3> d50 = xyz_of(_colorspace_XYZ50::create()->get_white());
    EXPECT_NEAR(d50[0], 0.9642f, 1e-4f);
    EXPECT_NEAR(d50[1], 1.f, 2e-5f);
    // From the chromaticities Z is (1 - 0.34567 - 0.3585) / 0.3585 = 0.8252, about 3e-4 away from
    // 0.8249.
    EXPECT_NEAR(d50[2], 0.8249f, 5e-4f); // D50 as x 0.34567, y 0.3585 against the ICC's rounded one
}

TEST(ColorColorspace, SrgbPrimariesGiveTheSrgbMatrix)
{
    const auto cs = _colorspace_RGB::create_from_primaries(k_srgb_primaries);
    const _colorspace_RGB::matrix_type m = cs->get_matrix();
    // Row by row: X, Y and Z of the red, green and blue primaries. The middle row adds up to 1,
    // the Y of the white.
    const float expected[9]
        = { 0.41239f, 0.35758f, 0.18048f, 0.21264f, 0.71517f, 0.07219f, 0.01933f, 0.11919f, 0.95053f };
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(m[i], expected[i], 1e-5f) << i;

    // The columns against lcms2's sRGB primaries (D65, no adaptation):
    //   printf "255 0 0\n0 255 0\n0 0 255\n" | transicc -i '*sRGB' -o '*XYZ' -n -t 3 -d 0 -c 0
    //   → 41.2391 21.2639 1.9331 / 35.7584 71.5169 11.9195 / 18.0481 7.2192 95.0532
    const float lcms_columns[3][3] = { { 0.412391f, 0.212639f, 0.019331f }, { 0.357584f, 0.715169f, 0.119195f },
        { 0.180481f, 0.072192f, 0.950532f } };
    // The reference holds one primary per row and the matrix one per column, so the indices are
    // swapped. The printed lcms2 values are divided by 100, for instance 41.2391 to 0.412391.
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(m[3 * i + j], lcms_columns[j][i], 2e-5f) << i << "," << j;

    // The primaries have to come back in the order they were given, with 1e-6 left for rounding.
    const _colorspace_RGB::primaries_type xy = cs->get_primaries();
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(xy[i], k_srgb_primaries[i], 1e-6f) << i;

    // White: the row sums, that is the (0.3127, 0.3290) white with Y = 1.
    expect_def(cs->get_white(), 1.41616f, 0.f, 0.f, 2e-4f);
    const std::array<float, 3> w = xyz_of(cs->get_white());
    // With Y = 1, X is x / y, here 0.3127 / 0.3290 = 0.95046.
    EXPECT_NEAR(w[0], 0.3127f / 0.3290f, 2e-5f);
    EXPECT_NEAR(w[1], 1.f, 2e-5f);
}

TEST(ColorColorspace, MatrixAsGivenAndItsPrimaries)
{
    const _colorspace_RGB::matrix_type m = { 0.5f, 0.3f, 0.2f, 0.25f, 0.7f, 0.05f, 0.f, 0.1f, 0.9f };
    const auto cs = _colorspace_RGB::create_from_matrix(m);
    // The comparison is exact: a matrix passed in directly must be kept without scaling or
    // rounding.
    EXPECT_EQ(cs->get_matrix(), m);
    const _colorspace_RGB::primaries_type xy = cs->get_primaries();
    // A chromaticity is the component divided by the column's sum: 0.5 + 0.25 + 0 = 0.75, so x is
    // 0.6667 and y is 0.3333.
    EXPECT_NEAR(xy[0], 0.5f / 0.75f, 1e-6f); // red column (0.5, 0.25, 0)
    EXPECT_NEAR(xy[1], 0.25f / 0.75f, 1e-6f);
    EXPECT_NEAR(xy[6], 1.f / 3.f, 1e-6f); // row sums (1, 1, 1)
    EXPECT_NEAR(xy[7], 1.f / 3.f, 1e-6f);
    // White: the row sums (1, 1, 1) in DEF.
    const std::array<float, 3> w = xyz_of(cs->get_white());
    EXPECT_NEAR(w[0], 1.f, 1e-5f);
    EXPECT_NEAR(w[2], 1.f, 1e-5f);
}

TEST(ColorColorspace, MetaForm)
{
    // The gamma flag has no tag of its own; the type name alone tells the two forms apart.
    EXPECT_EQ(tags_text(_colorspace_sRGB::create(true)->get_meta()),
        "    <tag name=\"Type\" type=\"meta::type::string\" size=\"1\">sRGB</tag>\n");
    EXPECT_EQ(tags_text(_colorspace_sRGB::create(false)->get_meta()),
        "    <tag name=\"Type\" type=\"meta::type::string\" size=\"1\">Linear sRGB</tag>\n");

    // Linear RGB: the primaries as float pairs; state and highlight stay out.
    const auto rgb = _colorspace_RGB::create_from_primaries(k_srgb_primaries);
    // Both values are moved off their defaults first, otherwise a tag wrongly written for them
    // could go unnoticed.
    rgb->set_state(_colorspace::STATE_INTERNAL);
    rgb->set_highlight(2.f);
    // The tags are expected in order of name, not in the order red, green, blue, white. The size
    // counts the floats, and a tab follows each of them, the last one included.
    EXPECT_EQ(tags_text(rgb->get_meta()),
        "    <tag name=\"Bxy\" type=\"meta::type::float\" size=\"2\">0.15\t0.06\t</tag>\n"
        "    <tag name=\"Gxy\" type=\"meta::type::float\" size=\"2\">0.3\t0.6\t</tag>\n"
        "    <tag name=\"Rxy\" type=\"meta::type::float\" size=\"2\">0.64\t0.33\t</tag>\n"
        "    <tag name=\"Type\" type=\"meta::type::string\" size=\"1\">Linear RGB</tag>\n"
        "    <tag name=\"Wxy\" type=\"meta::type::float\" size=\"2\">0.3127\t0.329\t</tag>\n");
}

TEST(ColorColorspace, EveryKindComesBackFromItsMeta)
{
    std::vector<std::unique_ptr<_colorspace>> all;
    all.push_back(_colorspace_qoz::create());
    all.push_back(_colorspace::create_from_meta(meta_of_type(L"Qoz")));
    all.push_back(_colorspace::create_from_meta(meta_of_type(L"DEF")));
    all.push_back(_colorspace_XYZ::create());
    all.push_back(_colorspace_XYZ50::create());
    all.push_back(_colorspace_sRGB::create(true));
    all.push_back(_colorspace_sRGB::create(false));
    all.push_back(_colorspace_RGB::create_from_primaries(k_srgb_primaries));
    // This second Linear RGB entry has the same name as the one before, so only the primaries can
    // make the two unequal in the pairwise comparison.
    all.push_back(_colorspace_RGB::create_from_primaries(
        { 0.7347f, 0.2653f, 0.1596f, 0.8404f, 0.0366f, 0.0001f, 0.3457f, 0.3585f })); // ProPhoto

    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i]->get_name());
        // Goes through the metadata collection itself, not its XML text.
        const std::unique_ptr<_colorspace> back = _colorspace::create_from_meta(all[i]->get_meta());
        EXPECT_STREQ(back->get_name(), all[i]->get_name());
        EXPECT_EQ(back->get_state(), all[i]->get_state());
        EXPECT_EQ(back->get_type(), all[i]->get_type());
        // Both operators are called, so that == and != can't drift apart.
        EXPECT_TRUE(*back == *all[i]);
        EXPECT_FALSE(*back != *all[i]);
        // Every kind differs from every other.
        for (std::size_t j = 0; j < all.size(); ++j)
            EXPECT_EQ(*all[i] == *all[j], i == j) << all[j]->get_name();
    }
    const auto linear = _colorspace::create_from_meta(meta_of_type(L"Linear sRGB"));
    // The cast to a reference throws std::bad_cast if the type name produced another class, which
    // fails the test.
    EXPECT_FALSE(dynamic_cast<const _colorspace_sRGB&>(*linear).has_gamma());
    EXPECT_EQ(linear->get_state(), 1);
}

TEST(ColorColorspace, CloneKeepsStateAndHighlightAndStaysEqual)
{
    const auto rgb = _colorspace_RGB::create_from_primaries(k_srgb_primaries);
    // State and highlight get unusual values, so a clone that fell back to the defaults would be
    // caught.
    rgb->set_state(_colorspace::STATE_INTERNAL);
    rgb->set_highlight(-1.25f);
    const std::unique_ptr<_colorspace> copy = rgb->clone();
    EXPECT_STREQ(copy->get_name(), "Linear RGB");
    EXPECT_EQ(copy->get_state(), 2);
    EXPECT_EQ(copy->get_highlight(), -1.25f);
    EXPECT_TRUE(*copy == *rgb);
    // From here the two objects differ in state and highlight yet must stay equal: equality is
    // about the space, not its current use. The original's state, still 2, shows that the clone
    // shares nothing with it here.
    copy->set_state(_colorspace::STATE_LINEARIZED);
    copy->set_highlight(3.f);
    EXPECT_TRUE(*copy == *rgb);
    EXPECT_EQ(rgb->get_state(), 2);

    // A matrix and the primaries it prints as are the same space.
    const auto from_matrix = _colorspace_RGB::create_from_matrix(rgb->get_matrix());
    // Primaries worked back from a matrix may differ in their last digits, and equality has to
    // accept that.
    EXPECT_TRUE(*from_matrix == *rgb);
    // Only green differs, (0.21, 0.71) instead of (0.30, 0.60), and that is enough to make the
    // spaces unequal.
    const auto other = _colorspace_RGB::create_from_primaries(
        { 0.64f, 0.33f, 0.21f, 0.71f, 0.15f, 0.06f, 0.3127f, 0.3290f }); // Adobe RGB green
    EXPECT_FALSE(*other == *rgb);

    const auto srgb = _colorspace_sRGB::create(true);
    srgb->set_highlight(0.5f);
    const auto srgb_copy = srgb->clone();
    // The clone is held through the base class, so the cast also proves that it kept its concrete
    // type.
    EXPECT_TRUE(dynamic_cast<const _colorspace_sRGB&>(*srgb_copy).has_gamma());
    EXPECT_EQ(srgb_copy->get_highlight(), 0.5f);
}

TEST(ColorColorspace, HighlightFromMeta)
{
    _meta_collection meta = meta_of_type(L"XYZ");
    meta.set("Highlight", image::make_float_tag(1.5f));
    const auto xyz = _colorspace::create_from_meta(meta);
    EXPECT_STREQ(xyz->get_name(), "XYZ");
    EXPECT_EQ(xyz->get_highlight(), 1.5f);
    // A highlight in the metadata leaves the state as XYZ has it by default.
    EXPECT_EQ(xyz->get_state(), 1);

    // Missing, of another type, damaged or not a number: 0, no error.
    const std::vector<image::_meta_tag> unreadable = {
        image::make_string_tag(L"1.5"),
        image::_meta_tag(image::k_meta_type_float, 1, "abc\t"),
        image::_meta_tag(image::k_meta_type_float, 1, "nan\t"),
        image::_meta_tag(image::k_meta_type_float, 1, "inf\t"),
        image::_meta_tag(image::k_meta_type_float, 0, ""),
    };
    for (const image::_meta_tag& tag : unreadable) {
        // Each tag replaces the one before under the same name. If set kept the old tag, the 1.5
        // from above would still be read.
        meta.set("Highlight", tag);
        EXPECT_EQ(_colorspace::create_from_meta(meta)->get_highlight(), 0.f) << tag.value();
    }
}

// Runs f and requires an _nvterror_runtime. The detail is always compared; an empty message means
// that the text of what() isn't checked. No error at all, or a different standard exception, is
// recorded as a failure without ending the calling test, so callers can go on to their next case
// or clean up.
void expect_runtime_error(
    const std::function<void()>& f, const std::string& message, const std::string& detail, const char* what)
{
    SCOPED_TRACE(what);
    try {
        f();
        ADD_FAILURE() << "no error";
    } catch (const _nvterror_runtime& e) {
        if (!message.empty()) {
            EXPECT_EQ(std::string(e.what()), message);
        }
        EXPECT_EQ(std::string(e.detail()), detail);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "another exception: " << e.what();
    }
}

TEST(ColorColorspace, UnknownTypeIsRefusedWithItsName)
{
    // Type names must match exactly: a changed capital or a trailing space already makes a name
    // unknown.
    for (const wchar_t* type : { L"sRGb", L"srgb", L"Lab", L"", L"qoz " }) {
        const std::wstring wide(type);
        // Copying character by character is enough because these names are plain ASCII.
        const std::string narrow(wide.begin(), wide.end());
        expect_runtime_error([&] { _colorspace::create_from_meta(meta_of_type(type)); },
            "Unsupported external colorspace " + narrow, k_detail, narrow.c_str());
    }
    // Missing "Type", or one of the wrong kind: the collection's and reader's errors.
    expect_runtime_error([] { _colorspace::create_from_meta(_meta_collection()); },
        "Metadata error: non-existent meta tag 'Type' requested", "", "no Type");
    _meta_collection wrong;
    // The tag is present but holds an integer, so the lookup succeeds and reading it as a string
    // has to fail.
    wrong.set("Type", image::make_int_tag(6));
    EXPECT_THROW(_colorspace::create_from_meta(wrong), _nvterror_runtime);
}

// Marks what it translates with a prefix, but only for the domain "qel_core". A message looked up
// under another domain would come back unmarked and fail the comparison.
class _prefix_provider : public intl::_gettext_provider {
public:
    std::string translate(const char* domain, const char* identifier) const override
    {
        return std::string(domain) == "qel_core" ? std::string("[de] ") + identifier : identifier;
    }
};

TEST(ColorColorspace, UnknownTypeMessageIsTranslated)
{
    intl::set_gettext_provider(std::make_unique<_prefix_provider>());
    // Only the message carries the prefix. The detail is expected in its plain form even while the
    // provider is installed.
    expect_runtime_error([] { _colorspace::create_from_meta(meta_of_type(L"CMYK")); },
        "[de] Unsupported external colorspace CMYK", k_detail, "translated");
    // The provider is global, so leaving it in place would change the messages that later tests
    // compare. This line is reached even after a mismatch, because expect_runtime_error only
    // records failures.
    intl::clear_gettext_provider();
}

// Linear RGB metadata comes from files: every way its primaries can be unusable ends
// in an _nvterror_runtime that names the file as the cause, never in another exception
// or a matrix of infinities.
TEST(ColorColorspace, DamagedLinearRgbPrimaries)
{
    // Each case changes otherwise valid metadata through damage; what names the case in the
    // failure output.
    struct _case {
        const char* what;
        std::function<void(_meta_collection&)> damage;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The lambdas that capture by reference use nan and inf, which outlive the loop below.
    const std::vector<_case> cases = {
        { "one value", [](_meta_collection& m) { m.set("Gxy", image::make_float_vector_tag({ 0.3f })); } },
        { "no values", [](_meta_collection& m) { m.set("Wxy", image::make_float_vector_tag({})); } },
        { "NaN",
            [&](_meta_collection& m) {
                m.set("Rxy", image::make_float_vector_tag({ nan, 0.33f }));
            } },
        { "infinity",
            [&](_meta_collection& m) {
                m.set("Bxy", image::make_float_vector_tag({ 0.15f, inf }));
            } },
        { "NaN as text",
            [](_meta_collection& m) { m.set("Rxy", image::_meta_tag(image::k_meta_type_float, 2, "nan\tnan\t")); } },
        { "collinear primaries",
            [](_meta_collection& m) {
                // All three points have y = 0.3, so they lie on one line. Their triangle has no
                // area and the matrix built from them can't be inverted.
                m.set("Rxy", image::make_float_vector_tag({ 0.6f, 0.3f }));
                m.set("Gxy", image::make_float_vector_tag({ 0.4f, 0.3f }));
                m.set("Bxy", image::make_float_vector_tag({ 0.2f, 0.3f }));
            } },
        { "two equal primaries",
            [](_meta_collection& m) {
                // Green now equals red, which gives two identical columns and again no inverse.
                m.set("Gxy", image::make_float_vector_tag({ 0.64f, 0.33f }));
            } },
        { "all zero",
            [](_meta_collection& m) {
                for (const char* n : { "Rxy", "Gxy", "Bxy", "Wxy" })
                    m.set(n, image::make_float_vector_tag({ 0.f, 0.f }));
            } },
        { "white on the red primary",
            [](_meta_collection& m) {
                // The primaries are fine here, but red alone already makes this white. Green and
                // blue would get a weight of zero, leaving a matrix with two empty columns.
                m.set("Wxy", image::make_float_vector_tag({ 0.64f, 0.33f }));
            } },
        { "huge values",
            [](_meta_collection& m) {
                // Both numbers are finite, so a test for NaN and infinity on the input doesn't
                // catch them. 3e38 is close to the largest float, about 3.4e38, and 3e38 / 1e-37
                // is far beyond it.
                m.set("Rxy", image::make_float_vector_tag({ 3e38f, 1e-37f }));
            } },
    };
    for (const _case& c : cases) {
        // Built anew for each case, so that damage doesn't pile up from one case to the next.
        _meta_collection meta = linear_rgb_meta(k_srgb_primaries);
        c.damage(meta);
        // The message is left open because it may vary with the damage; class and detail must be
        // the same for each case.
        expect_runtime_error([&] { _colorspace::create_from_meta(meta); }, "", k_detail, c.what);
    }
    // A missing primaries tag: the collection's message, with the same detail.
    _meta_collection meta = linear_rgb_meta(k_srgb_primaries);
    // Unlike a missing "Type", which is expected with an empty detail, a missing primaries tag
    // must carry the hint about the input file.
    meta.erase("Bxy");
    expect_runtime_error([&] { _colorspace::create_from_meta(meta); },
        "Metadata error: non-existent meta tag 'Bxy' requested", k_detail, "missing tag");
}

TEST(ColorColorspace, DegeneratePrimariesRefusedWhenGivenDirectly)
{
    // The same collinear and NaN inputs as in the metadata cases, without any metadata involved.
    // Only the exception class is required here.
    EXPECT_THROW(_colorspace_RGB::create_from_primaries({ 0.6f, 0.3f, 0.4f, 0.3f, 0.2f, 0.3f, 0.3127f, 0.329f }),
        _nvterror_runtime);
    EXPECT_THROW(_colorspace_RGB::create_from_primaries(
                     { std::numeric_limits<float>::quiet_NaN(), 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, 0.3127f, 0.329f }),
        _nvterror_runtime);
    // y = 0 is no division: the primary's vector is (x, 0, 1 - x), and a usable space results.
    const auto cs = _colorspace_RGB::create_from_primaries({ 0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.f, 0.3127f, 0.329f });
    // Blue is the vector (0.15, 0, 0.85). Dividing by its y would have put infinities into the
    // matrix, which this loop would find.
    for (float v : cs->get_matrix())
        EXPECT_TRUE(std::isfinite(v));
}

} // namespace
} // namespace qel::color
