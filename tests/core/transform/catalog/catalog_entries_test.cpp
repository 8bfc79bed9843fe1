// The 43 named transformations with the whole core started as the application starts it: what each entry
// declares, the checks that refuse bad parameters (first failure wins, nothing changed), the parameters that
// make an entry an identity, the wiring of parameters into the engines (the named run against a direct call),
// the progress split of the two-engine entries, the display profile of gamut mapping and the calibrators the
// catalog brings.

#include "transform/registration.h"

#include "color/colorspace.h"
#include "compute/convolve_2d.h"
#include "core/transform/transform_test_support.h"
#include "io/front_end.h"
#include "runtime/calibration.h"
#include "runtime/charconv.h"
#include "runtime/config_node.h"
#include "runtime/config_params.h"
#include "runtime/nvterror.h"
#include "startup/core.h"
#include "support/test_support.h"
#include "transform/chroma_hue/chroma_hue.h"
#include "transform/color_correction/color_correction.h"
#include "transform/contrast/contrast.h"
#include "transform/crop/crop.h"
#include "transform/gamut_clip/gamut_clip.h"
#include "transform/gamut_mapping/gamut_mapping.h"
#include "transform/local_contrast/local_contrast.h"
#include "transform/pipettes/pipettes.h"
#include "transform/shadow_highlight/shadow_highlight.h"
#include "transform/toning/toning.h"
#include "transform/transform_driver.h"
#include "transform/wand/wand.h"
#include "transform/white_balance/white_balance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace tr = qel::transformation;
using transform_test::bit_identical;
using transform_test::make_image;
using transform_test::progress_probe;
using transform_test::varied_sample;

// The core as the application brings it up: library, file drivers, then the catalog.
class core_with_catalog : public ::testing::Environment {
public:
    // GoogleTest calls this once before the first test suite, so the tests, static suite set-up
    // included, find the file drivers and the catalog registered. A test binary that dropped this
    // environment would have no entries to run by name.
    void SetUp() override
    {
        // The last argument 0 means a value already present in the environment is kept, so the
        // setting can still be chosen from outside. It is made before the core starts, so that
        // anything start-up reads from the environment already sees it.
        setenv("NVT_OPENCL", "disabled", 0);
        // The catalog comes in through a callback handed to the core, which leaves the order of
        // registration against the other start-up steps to start_core.
        qel::start_core(tr::register_transformations);
    }
    // Counterpart of SetUp, called once after the last test. Objects that depend on the core must
    // be gone by then, which is why the photo suite below frees its shared image in its own
    // tear-down.
    void TearDown() override { qel::stop_core(); }
};
// The variable exists for its initialiser: it runs during static initialisation, before the tests
// start, and hooks the environment in. GoogleTest takes ownership of the object and deletes it, so
// nothing here may do so.
const auto* const g_core = ::testing::AddGlobalTestEnvironment(new core_with_catalog);

using image_ptr = std::unique_ptr<qel::image::_internal_image>;

// Decodes the JPEG into a new image that the caller owns. It goes through the registered file
// drivers, so it can be called only once the global environment has started the core.
image_ptr load_photo()
{
    // Binary mode keeps the compressed bytes as they are on platforms where text mode would
    // translate line ends.
    std::ifstream in(nvt_test::data_file("jpeg/Reagan.jpg"), std::ios::binary);
    return qel::io::load_internal_image(qel::dummy_task_controller, {}, in);
}

// Prefixes every key with the entry's name, as callers write them.
qel::_config_params prefixed(const std::string& name, const std::map<std::string, std::wstring>& bare)
{
    // With the name "chroma" and the key "gain" the result holds "chroma.gain". An empty map gives
    // empty parameters, which is how the tests ask an entry to run on its declared defaults.
    qel::_config_params parameters;
    for (const auto& [key, value] : bare)
        parameters[name + "." + key] = value;
    return parameters;
}

// Looks through the three planes and stops at the first sample that is a NaN or an infinity.
// Planes without samples count as finite.
bool finite_planes(const qel::image::_internal_image& image)
{
    for (const auto* plane : { &image.chnb(), &image.chne(), &image.chnf() })
        for (int i = 0; i < plane->size(); ++i)
            if (!std::isfinite(plane->data()[i]))
                return false;
    return true;
}

// Largest absolute difference over the three planes, used where bit identity is too strict and as
// a hint in failure messages. Both images must have the same size, because the plane size of the
// first one bounds the index into the second.
float largest_difference(const qel::image::_internal_image& a, const qel::image::_internal_image& b)
{
    float largest = 0.f;
    // Pairs of pointers let one loop walk the matching planes without copying them.
    const std::pair<const qel::_channel<float>*, const qel::_channel<float>*> planes[]
        = { { &a.chnb(), &b.chnb() }, { &a.chne(), &b.chne() }, { &a.chnf(), &b.chnf() } };
    for (const auto& [p, q] : planes)
        for (int i = 0; i < p->size(); ++i)
            largest = std::max(largest, std::abs(p->data()[i] - q->data()[i]));
    return largest;
}

// GoogleTest builds a new fixture object for each test, so a test may replace original_, as the
// gamut mapping test does, without touching the others.
class CatalogEntries : public ::testing::Test {
protected:
    // Runs one entry on a copy and returns that copy, leaving original_ as the reference to
    // compare with. Exceptions pass through to the caller, and the copy is then lost; tests that
    // must inspect the image after a refusal call the driver themselves.
    image_ptr run(const std::string& name, const std::map<std::string, std::wstring>& bare,
        qel::_task_controller& controller = qel::dummy_task_controller) const
    {
        auto image = original_->clone();
        driver_.run(name, *image, prefixed(name, bare), controller);
        return image;
    }

    // Finds the entry by the name given to run() and hands it the image, the prefixed parameters
    // and the controller.
    tr::_transform_driver driver_;
    // The size matters to the tables below: the crop cases are built around a width of 30 and a
    // height of 20, for example right = 31 being one too many.
    image_ptr original_ = make_image(30, 20, varied_sample);
};

// ---------------------------------------------------------------------------------------------------------------
// Self-descriptions, written out from the catalog's tables. Float defaults are the declared floats written with
// six significant digits.

struct _parameter {
    // The texts are borrowed pointers, to literals or to the static strings of
    // color_correction_parameters(). Copying a row copies pointers, so whatever they point to must
    // outlive the row.
    const char* name;
    int type;
    // Held as text because the declared spelling is what gets compared: a default of 1.416372 is
    // expected as "1.41637", and "1.0" would not do for "1".
    const wchar_t* default_value;
    const char* description;
};

// What one catalog entry is expected to say about itself. The position of a row in the table
// counts too, since the test pairs rows with registered entries by index.
struct _description {
    const char* name;
    const char* description;
    // The order inside this list is free: the test compares the count and then looks the
    // parameters up by name.
    std::vector<_parameter> parameters;
};

// One-letter names for the parameter types keep the long table below readable.
constexpr int F = qel::_config_node::param_float;
constexpr int I = qel::_config_node::param_int;
constexpr int S = qel::_config_node::param_string;

// The rows from here on are shared by several entries, so a change to one changes what is expected
// of all its users. Descriptions are compared character by character, spelling included, and have
// to be edited together with the catalog's own texts.
const _parameter k_radius_lc { "radius", F, L"0.5", "Radius of sensitivity, pixels (radius >= 0)" };
const _parameter k_gamma_lc { "gamma", F, L"1", "Microcontrast increase/decrease gamma (0 <= gamma)" };
// The bounds 0 and 60 are inclusive: the identity test runs with 60, while the refusal test uses
// -0.1, 61 and 70.
const _parameter k_threshold_lc { "threshold", F, L"0",
    "Do-not-modify threshold, use for noisy images (0 <= threshold <= 60)" };
// Unlike the radius of the local contrast entries, zero is refused here, so the two families need
// separate rows.
const _parameter k_radius_sh { "radius", F, L"20", "Neighbourhood radius, pixels (radius > 0)" };
const _parameter k_shadow { "shadow", F, L"1", "Brightness gain in shadows (any positive number)" };
const _parameter k_highlight { "highlight", F, L"1", "Brightness fall in highlights (any positive number)" };
const _parameter k_binvariant_sh { "binvariant", F, L"0.4",
    "Invariant brightness, must be a greater then image's noise level" };
// The second shadow/highlight family replaces the single pivot "binvariant" with two thresholds.
// Both default to 0.4, which makes the band between them empty until a caller moves them apart.
const _parameter k_shadow_threshold { "shadow-threshold", F, L"0.4",
    "Shadows threshold, must be a greater then image's noise level" };
const _parameter k_highlight_threshold { "highlight-threshold", F, L"0.4",
    "Shadows threshold, must be a greater or equal to shadow-threshold" };
const _parameter k_lcntr_adj { "lcntr-adj", F, L"1",
    "Local Contrast (details recognition) adjustment, lcntr-adj=1 means keep local contrast" };
// Shared by the fast shadow/highlight and wand entries. The entry "3local-contrast" has a row of
// its own in the table, because its text begins with a capital letter and would fail the exact
// comparison.
const _parameter k_maskthreshold { "maskthreshold", F, L"0.1",
    "threshold for using heavy calculation instead of interpolation" };
const _parameter k_gridradius { "gridradius", F, L"10", "Miniature characteristic radius" };
const _parameter k_sigma3 { "sigma", F, L"3",
    "Sigma for advanced average - more sigma, more neighbors influence upon average @ pixel" };
// Same name and default as the row above but another text, "fast advanced average"; the entries
// with the prefix 3 use this one.
const _parameter k_fast_sigma3 { "sigma", F, L"3",
    "Sigma for fast advanced average - more sigma, more neighbors influence upon average @ pixel" };
const _parameter k_contrast { "contrast", F, L"1000",
    "Desired contrast ratio, i.e. 300 for monitor w/contrast 300:1 (contrast >= 175)" };
// The float 1.416372 written with six significant digits.
const _parameter k_Bmax { "Bmax", F, L"1.41637", "Max Qoz B monitor brightness (Bmax > 0)" };
const _parameter k_nr_radius { "radius", F, L"3", "neigbourhoud radius, pixels, radius > 0" };
const _parameter k_nr_sigma { "sigma", F, L"8", "color noise level, in MacAdam units, sigma > 0" };
const _parameter k_pipette_e { "e", F, L"0", "e coordinate of pixel's Qoz color" };
const _parameter k_pipette_f { "f", F, L"0", "f coordinate of pixel's Qoz color" };
const _parameter k_Bmon { "Bmon", F, L"1.41637", "B coordinate of monitor most bright white" };
// Both white balance entries declare these four. Left at their defaults, source and destination
// are the same colour (0, 0), which the identity test relies on for wb-locus.
const std::vector<_parameter> k_white_balance = { { "srce", F, L"0", "e coordinate of color to be made white" },
    { "srcf", F, L"0", "f coordinate of color to be made white" }, { "dste", F, L"0", "e coordinate of white color" },
    { "dstf", F, L"0", "f coordinate of white color" } };

// Builds 25 rows, five for each of the colours 0 to 4, such as e2, e2n, f2, f2n and b2. The first
// call fills two static vectors and later calls return a copy of the finished rows.
std::vector<_parameter> color_correction_parameters()
{
    static std::vector<std::string> texts; // keeps the composed texts alive for the table's pointers
    static std::vector<_parameter> parameters;
    // Without this return a second call would append the rows again and push the text vector past
    // its reserved size.
    if (!parameters.empty())
        return parameters;
    // Five colours times five rows times two strings make exactly 50. The rows keep c_str()
    // pointers into this vector, and a reallocation would move the strings and leave those
    // pointers dangling, so a new row per colour means raising this number.
    texts.reserve(50);
    for (int n = 0; n < 5; ++n) {
        const std::string d = std::to_string(n);
        // These strings die at the end of the iteration, which is why their contents are copied
        // into the static vector before a pointer is taken. Brightness has one value per colour,
        // so there is no "b" name ending in n.
        const std::pair<std::string, std::string> rows[] = {
            { "e" + d, "e coordinate of color number " + d + " before correction" },
            { "e" + d + "n", "e coordinate of color number " + d + " after correction" },
            { "f" + d, "f coordinate of color number " + d + " before correction" },
            { "f" + d + "n", "f coordinate of color number " + d + " after correction" },
            { "b" + d, "brightness change for color number " + d + ", EV" },
        };
        for (const auto& [name, text] : rows) {
            texts.push_back(name);
            // Taken from the stored copy and before the next push_back, while back() is still the
            // name and not the description.
            const char* n_ptr = texts.back().c_str();
            texts.push_back(text);
            parameters.push_back({ n_ptr, F, L"0", texts.back().c_str() });
        }
    }
    // Returns a copy of the rows; the pointers in it stay good because the texts they point to are
    // static.
    return parameters;
}

// The expected catalog in registration order. A new entry has to be inserted at the place where
// the catalog registers it, otherwise the rows after it are compared with the wrong neighbours.
std::vector<_description> catalog_descriptions()
{
    return {
        { "bleaching-absolute", "Bleaching - add white to each color's D coordinate",
            { { "white", F, L"0", "value of white (D65) addition to each color" } } },
        { "bleaching-baverage", "Bleaching transformation",
            { { "white", F, L"0", "addition in percent of average image brightness (-100..100)" } } },
        { "bleaching-relative", "Bleaching transformation",
            { { "white", F, L"0", "smthng like exposure compensation - DEF D channel multiplier in LOG2 scale" } } },
        { "brightness", "Brightness transformation, a software exposure compensation",
            { { "EV", F, L"0", "Exposure compensation in EV" } } },
        { "chroma", "Chroma transformation", { { "gain", F, L"1", "chroma gain (gain > 0)" } } },
        { "color-equalizer", "Chroma transformation",
            { { "gain0", F, L"1", "gain of red (gain > 0)" }, { "gain1", F, L"1", "gain of yellow (gain > 0)" },
                { "gain2", F, L"1", "gain of green (gain > 0)" }, { "gain3", F, L"1", "gain of cyan (gain > 0)" },
                { "gain4", F, L"1", "gain of blue (gain > 0)" }, { "gain5", F, L"1", "gain of magenta (gain > 0)" } } },
        { "hue", "Hue transformation", { { "angle", F, L"0", "angle of Hue rotation in degrees" } } },
        { "color-correction", "Correction of 5 colors. White color and gamut boundary are not touched",
            color_correction_parameters() },
        { "contrast", "Global contrast (gamma) transformation",
            { { "gamma", F, L"1", "Gamma correction value (any positive value)" },
                { "binvariant", F, L"0.3",
                    "Invariant brightness relative to device maximum brightness, greater than noise level" } } },
        { "crop", "Image cropping transformation, left <= x < right, top <= y < bottom",
            { { "left", I, L"0", "Left bound of crop area, if negative 0 is assumed" },
                { "right", I, L"-1", "Right bound of crop area, if negative width is assumed" },
                { "bottom", I, L"-1", "Bottom bound of crop area, if negative height is assumed" },
                { "top", I, L"0", "Top bound of crop area, if negative 0 is assumed" } } },
        { "gamut-clip", "Clip colors outside the human gamut to gamut boundary", {} },
        { "gamut-mapping", "Map colors outside the device gamut to gamut boundary",
            { { "profile", S, L"", "ICC RGB display profile filename (sRGB if empty)" } } },
        { "keypoints", "keypoints pseudo-transformation", {} },
        { "local-contrast", "Local Contrast using Gaussian average", { k_radius_lc, k_gamma_lc, k_threshold_lc } },
        { "2local-contrast", "Local Contrast using advanced average",
            { k_radius_lc, k_gamma_lc, k_threshold_lc,
                { "sigma", F, L"1.07",
                    "Sigma for advanced average - more sigma, more neighbors influence upon average @ pixel" } } },
        { "3local-contrast", "Local Contrast using fast advanced average",
            { k_radius_lc, k_gamma_lc, k_threshold_lc,
                { "maskthreshold", F, L"0.1", "Threshold for using heavy calculation instead of interpolation" },
                k_gridradius,
                { "sigma", F, L"1.07",
                    "Sigma for fast advanced average - more sigma, more neighbors influence upon average @ "
                    "pixel" } } },
        { "nr-brightness", "Color noise reduction", { k_nr_radius, k_nr_sigma } },
        { "nr-chromatic", "Color noise reduction", { k_nr_radius, k_nr_sigma } },
        { "nr-dark", "Color noise reduction in darks (decolorizing)",
            { { "threshold", F, L"0.0078125", "Threshold of decolorizing, relative to device white" } } },
        { "none", "null transformation", {} },
        { "white-pipette", "White pipette - adjust brightness of the given pixel to monitor maximum",
            { { "B", F, L"1", "B coordinate of pixel's Qoz color" }, k_pipette_e, k_pipette_f, k_Bmon } },
        { "gray-pipette", "Gray pipette - adjust brightness of the given pixel to scale * monitor maximum",
            { { "B", F, L"1", "B coordinate of pixel's Qoz color" }, k_pipette_e, k_pipette_f, k_Bmon,
                { "scale", F, L"0.18", "scale of specified color. E.g to specify 18% gray set 0.18" } } },
        { "black-pipette", "Black pipette - adjust whiteness of the given pixel to minimum",
            { { "B", F, L"0", "B coordinate of pixel's Qoz color" }, k_pipette_e, k_pipette_f } },
        { "resize", "Resize transformation",
            { { "width", I, L"0", "Width of new image in pixels, if non-positive current width is assumed" },
                { "height", I, L"0", "Height of new image in pixels, if non-positive current height is assumed" } } },
        { "rotate", "Arbitrary image rotation by given angle",
            { { "angle", F, L"0", "Angle of rotation (degrees). Negative value corresponds clockwise rotation" } } },
        { "rotcw", "Rotate clockwise, -90 degrees rotation", {} },
        { "rotccw", "Rotate counter clockwise, +90 degrees rotation", {} },
        { "shadow-highlight", "Shadow/Highlight transformation (based on Gauss mask)",
            { k_radius_sh, k_shadow, k_highlight, k_binvariant_sh, k_lcntr_adj } },
        { "2shadow-highlight", "Shadow/Highlight transformation (based on advanced mask)",
            { k_radius_sh, k_shadow, k_highlight, k_binvariant_sh, k_lcntr_adj, k_sigma3 } },
        { "3shadow-highlight", "Shadow/Highlight transformation (based on fast mask)",
            { k_radius_sh, k_shadow, k_highlight, k_binvariant_sh, k_lcntr_adj, k_maskthreshold, k_gridradius,
                k_fast_sigma3 } },
        { "shadow-highlight2", "Shadow/Highlight transformation (based on Gauss mask)",
            { k_radius_sh, k_shadow, k_highlight, k_shadow_threshold, k_highlight_threshold, k_lcntr_adj } },
        { "2shadow-highlight2", "Shadow/Highlight transformation (based on advanced mask)",
            { k_radius_sh, k_shadow, k_highlight, k_shadow_threshold, k_highlight_threshold, k_lcntr_adj, k_sigma3 } },
        { "3shadow-highlight2", "Shadow/Highlight transformation (based on fast mask)",
            { k_radius_sh, k_shadow, k_highlight, k_shadow_threshold, k_highlight_threshold, k_lcntr_adj,
                k_maskthreshold, k_gridradius, k_fast_sigma3 } },
        { "toning", "Toning (tone) transformation",
            { { "e", F, L"0", "chromatic Qoz e color tone coordinate" },
                { "f", F, L"0", "chromatic Qoz f color tone coordinate" } } },
        { "wand-contrast", "Tone mapping \"Contrast (gamma)\" transformation, based on Gauss mask", { k_contrast } },
        { "2wand-contrast", "Tone mapping \"Contrast (gamma)\" transformation, based on addvanced mask",
            { k_contrast } },
        { "3wand-contrast", "Tone mapping \"Contrast (gamma)\" transformation, based on addvanced mask",
            { k_contrast, k_maskthreshold, k_gridradius } },
        { "wand-highlights", "Dynamic range (tone) mapping transformation via compress highlights contrast",
            { { "Bavg", F, L"0.254947",
                "A Qoz B brightness level to be adjusted as midtone (18% gray), if Bavg<=0 calculate Bavg "
                "automatically" } } },
        { "wand-shl", "Tone mapping \"Shadow/Highlight\" transformation (based on Gauss mask)",
            { k_contrast, k_Bmax } },
        { "2wand-shl", "Tone mapping \"Shadow/Highlight\" transformation (based on advanved mask)",
            { k_contrast, k_Bmax } },
        { "3wand-shl", "Tone mapping \"Shadow/Highlight\" transformation (based on fast mask)",
            { k_contrast, k_Bmax, k_maskthreshold, k_gridradius } },
        { "wb-bradford", "White balance using usual Bradford transform", k_white_balance },
        { "wb-locus", "White balance using usual Locus transform", k_white_balance },
    };
}

// Walks three lists in step: the table above, the catalog's array of names and the driver's
// registered objects. An entry that is missing, surplus or out of place therefore fails here.
TEST_F(CatalogEntries, AllFortyThreeAreRegisteredInOrderAndDescribeThemselves)
{
    const std::vector<_description> expected = catalog_descriptions();
    const auto& subdrivers = driver_.subdrivers();
    // Fatal on purpose, since the loop indexes the registered objects by the length of the
    // expected table.
    ASSERT_EQ(subdrivers.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const _description& want = expected[i];
        SCOPED_TRACE(want.name);
        EXPECT_STREQ(tr::k_catalog_names[i], want.name);
        // Kept in a local so that the iterators taken from its parameter map below belong to one
        // and the same node.
        const qel::_config_node node = subdrivers[i]->describe();
        EXPECT_EQ(node.name(), want.name);
        EXPECT_EQ(node.description(), want.description);
        EXPECT_TRUE(node.aliases().empty());
        // The list holds pointers to a more general driver type. The cast gives null for an object
        // that does not implement the transformation interface, so this proves the entry can be
        // run as one.
        EXPECT_NE(dynamic_cast<const tr::_transform_transform_itf*>(subdrivers[i].get()), nullptr);
        // Equal counts, together with finding each expected name below, rule out an extra
        // parameter that the table does not know.
        ASSERT_EQ(node.parameters().size(), want.parameters.size());
        for (const _parameter& p : want.parameters) {
            const auto found = node.parameters().find(p.name);
            // Has to be fatal, because the next lines dereference the iterator.
            ASSERT_NE(found, node.parameters().end()) << p.name;
            EXPECT_EQ(found->second.type, p.type) << p.name;
            EXPECT_EQ(found->second.default_value, p.default_value) << p.name;
            EXPECT_EQ(found->second.description, p.description) << p.name;
        }
        // The lookup by name finds this very object, also where the class name does not follow the entry's.
        EXPECT_EQ(qel::common_driver::find_subdriver(subdrivers, want.name), subdrivers[i].get());
    }
}

// Uses no fixture but still depends on the global environment, whose start-up brings the catalog
// and its calibrators in.
TEST(CatalogCalibrators, TheNoiseReductionsAddTheirCalibratorsOnce)
{
    // Counting by name catches both errors: a calibrator that was not added reads as 0, since
    // operator[] creates a zero for an unknown name, and one added twice reads as 2.
    std::map<std::string, int> count;
    for (const auto* calibrator : qel::calibration::calibrators())
        ++count[calibrator->get_name()];
    EXPECT_EQ(count["nr-brightness"], 1);
    EXPECT_EQ(count["nr-chromatic"], 1);
}

// ---------------------------------------------------------------------------------------------------------------
// Checks: the first failing check's message, the kind, and the image as it was, with no progress reported.

enum class _kind { bad_argument, assertion };

// One bad call and the refusal expected of it. A case that sets two bad values fixes the order of
// the checks, because the message tells which check spoke first.
struct _refusal {
    const char* name;
    // Keys are written without the entry's name; prefixed() adds it just before the run.
    std::map<std::string, std::wstring> parameters;
    // Selects the exception type that must arrive, so a right message thrown as the wrong type
    // still fails.
    _kind kind;
    // The complete text of what(), compared exactly.
    const char* message;
};

// Covers single bad values, pairs that show which check comes first, and values just past a bound
// such as 174.9 against 175. The image is 30 by 20 pixels, so right = 31, top = 20 and bottom = 21
// are the nearest crop bounds to be refused.
TEST_F(CatalogEntries, BadParametersAreRefusedByTheFirstFailingCheck)
{
    const auto A = _kind::bad_argument;
    // The value 1e-39 is above zero but below the smallest normal float, about 1.18e-38, and the
    // noise reductions must refuse it as not positive. The shadow/highlight cases about the
    // midtone and lcntr-adj also set a power other than 1, because neutral powers make the entry
    // an identity before those checks are reached.
    const _refusal cases[] = {
        { "bleaching-baverage", { { "white", L"100.5" } }, A,
            "bleaching-baverage white should be in range [-100,+100]" },
        { "bleaching-baverage", { { "white", L"-101" } }, A,
            "bleaching-baverage white should be in range [-100,+100]" },
        { "chroma", { { "gain", L"0" } }, A, "Chroma gain must be a positive number" },
        { "chroma", { { "gain", L"-1" } }, A, "Chroma gain must be a positive number" },
        { "color-equalizer", { { "gain2", L"-1" } }, A, "Chroma gain values must be positive numbers" },
        { "color-equalizer", { { "gain5", L"0" }, { "gain0", L"2" } }, A,
            "Chroma gain values must be positive numbers" },
        // gamma first, then the noise level (the test image's is -30), both before the identity test.
        { "contrast", { { "gamma", L"0" }, { "binvariant", L"-31" } }, A, "Contrast gamma must be a positive number" },
        { "contrast", { { "binvariant", L"-30" } }, A,
            "Contrast invariant brightness should be greater than noise level" },
        { "crop", { { "left", L"10" }, { "right", L"5" } }, A, "Can't crop image" },
        { "crop", { { "right", L"31" } }, A, "Can't crop image" },
        { "crop", { { "top", L"20" } }, A, "Can't crop image" },
        { "crop", { { "bottom", L"21" } }, A, "Can't crop image" },
        { "local-contrast", { { "radius", L"-1" }, { "gamma", L"-1" } }, A,
            "Local Contrast radius must be a non-negative number" },
        { "local-contrast", { { "gamma", L"-0.5" }, { "threshold", L"61" } }, A,
            "Local Contrast gamma must be a non-negative number" },
        { "local-contrast", { { "threshold", L"70" } }, A, "Local Contrast threshold must be in the range 0..60" },
        { "local-contrast", { { "threshold", L"-0.1" } }, A, "Local Contrast threshold must be in the range 0..60" },
        { "2local-contrast", { { "sigma", L"0" }, { "radius", L"-1" } }, A,
            "Local Contrast sigma should be a positive number" },
        { "3local-contrast", { { "maskthreshold", L"-1" }, { "gridradius", L"0" } }, A,
            "Local Contrast maskthreshold must be a non-negative number" },
        { "3local-contrast", { { "gridradius", L"0" }, { "sigma", L"0" } }, A,
            "Local Contrast gridradius must be a positive number" },
        { "3local-contrast", { { "sigma", L"-1" }, { "radius", L"-1" } }, A,
            "Local Contrast sigma must be a positive number" },
        { "3local-contrast", { { "radius", L"-1" } }, A, "Local Contrast radius must be a non-negative number" },
        { "nr-brightness", { { "radius", L"0" }, { "sigma", L"0" } }, A,
            "Brightness noise reduction radius must be a positive number" },
        { "nr-brightness", { { "sigma", L"1e-39" } }, A, "Brightness noise reduction sigma must be a positive number" },
        { "nr-chromatic", { { "radius", L"1e-39" } }, A, "Chromatic noise reduction radius must be a positive number" },
        { "nr-chromatic", { { "sigma", L"-8" } }, A, "Chromatic noise reduction sigma must be a positive number" },
        { "nr-dark", { { "threshold", L"0" } }, A, "Dark noise threshold must be a positive number" },
        { "shadow-highlight", { { "radius", L"0" }, { "shadow", L"0" } }, A,
            "Shadow/Highlight radius must be a positive number" },
        { "shadow-highlight", { { "shadow", L"0" }, { "highlight", L"0" } }, A,
            "Shadow/Highlight shadow power must be a positive number" },
        { "shadow-highlight", { { "highlight", L"-1" } }, A, "Shadow/Highlight highlight must be a positive number" },
        { "shadow-highlight", { { "shadow", L"1.5" }, { "binvariant", L"-31" }, { "lcntr-adj", L"0" } }, A,
            "Shadow/Highlight can't be applied to this image (Midtone is too low)" },
        { "shadow-highlight", { { "shadow", L"1.5" }, { "lcntr-adj", L"0" } }, A,
            "Shadow/Highlight lcntr-adj must be a positive number" },
        { "2shadow-highlight", { { "sigma", L"0" }, { "radius", L"0" } }, A,
            "Shadow/Highlight sigma must be a positive number" },
        { "3shadow-highlight", { { "maskthreshold", L"-1" }, { "gridradius", L"0" } }, A,
            "Shadow/Highligth maskthreshold must be a non-negative number" },
        { "3shadow-highlight", { { "gridradius", L"0" }, { "sigma", L"0" } }, A,
            "Shadow/Highlight gridradius must be a positive number" },
        { "3shadow-highlight", { { "sigma", L"0" }, { "radius", L"0" } }, A,
            "Shadow/Highlight sigma must be a positive number" },
        { "shadow-highlight2", { { "radius", L"-20" } }, A, "Shadow/Highlight2 radius must be a positive number" },
        { "shadow-highlight2", { { "shadow", L"0" } }, A, "Shadow/Highlight2 shadow must be a positive number" },
        { "shadow-highlight2", { { "highlight", L"0" } }, A, "Shadow/Highlight2 highlight must be a positive number" },
        { "shadow-highlight2",
            { { "shadow", L"2" }, { "shadow-threshold", L"-31" }, { "highlight-threshold", L"-40" } }, A,
            "Shadow/Highlight2 can't be applied to this image (Midtone is too low)" },
        { "shadow-highlight2",
            { { "shadow", L"2" }, { "shadow-threshold", L"0.5" }, { "highlight-threshold", L"0.4" } }, A,
            "Shadow/Highlight2 highlight-threshold must be a greater or equal to shadow-threshold" },
        { "shadow-highlight2", { { "highlight", L"0.5" }, { "lcntr-adj", L"-1" } }, A,
            "Shadow/Highlight2 lcntr-adj must be a positive number" },
        { "2shadow-highlight2", { { "sigma", L"0" } }, A, "Shadow/Highlight sigma must be a positive number" },
        { "3shadow-highlight2", { { "maskthreshold", L"-0.1" } }, A,
            "Shadow/Highlight maskthreshold must be a non-negative number" },
        { "3shadow-highlight2", { { "gridradius", L"-1" } }, A,
            "Shadow/Highlight gridradius must be a positive number" },
        { "wand-contrast", { { "contrast", L"174.9" } }, A, "wand-contrast contrast should be >= 175" },
        { "2wand-contrast", { { "contrast", L"0" } }, A, "wand-contrast contrast should be >= 175" },
        { "3wand-contrast", { { "contrast", L"100" }, { "maskthreshold", L"-1" } }, A,
            "wand-contrast contrast should be >= 175" },
        { "3wand-contrast", { { "maskthreshold", L"-1" }, { "gridradius", L"0" } }, A,
            "maskthreshold should be non-negative" },
        { "3wand-contrast", { { "gridradius", L"0" } }, A, "gridradius should be positive" },
        { "wand-shl", { { "contrast", L"174.9" }, { "Bmax", L"0" } }, A, "wand-shl contrast should be >= 175" },
        { "2wand-shl", { { "Bmax", L"0" } }, A, "wand-shl Bmax should be positive" },
        { "3wand-shl", { { "Bmax", L"-1" }, { "maskthreshold", L"-1" } }, A, "wand-shl Bmax should be positive" },
        { "3wand-shl", { { "maskthreshold", L"-1" }, { "gridradius", L"0" } }, A,
            "maskthreshold should be non-negative" },
        { "3wand-shl", { { "gridradius", L"0" } }, A, "gridradius should be positive" },
        { "white-pipette", { { "B", L"0" }, { "Bmon", L"0" } }, _kind::assertion, "Assertion 'B > 0.0f'" },
        { "white-pipette", { { "Bmon", L"-1" } }, _kind::assertion, "Assertion 'Bmon > 0.0f'" },
        { "gray-pipette", { { "B", L"-1" } }, _kind::assertion, "Assertion 'B > 0.0f'" },
        { "gray-pipette", { { "Bmon", L"0" }, { "scale", L"0" } }, _kind::assertion, "Assertion 'Bmon > 0.0f'" },
        { "gray-pipette", { { "scale", L"0" } }, _kind::assertion, "Assertion 'scale > 0.0f'" },
        { "black-pipette", {}, _kind::assertion, "Assertion 'B > 0.0f'" },
        { "black-pipette", { { "e", L"0.1" }, { "f", L"0.1" } }, _kind::assertion, "Assertion 'B > 0.0f'" },
    };
    for (const _refusal& c : cases) {
        SCOPED_TRACE(c.name);
        // A new copy and a new probe for each case, so that nothing left by one refusal can hide
        // or cause a failure in the next.
        auto image = original_->clone();
        progress_probe progress;
        try {
            driver_.run(c.name, *image, prefixed(c.name, c.parameters), progress);
            // Reached only when the run returns normally. It records a failure without leaving the
            // test, so the remaining cases are still tried.
            ADD_FAILURE() << "no exception";
        } catch (const qel::_nvterror_bad_argument& e) {
            EXPECT_EQ(c.kind, _kind::bad_argument);
            EXPECT_STREQ(e.what(), c.message);
            // The place of the throw must lie in the catalog's own sources. This shows that the
            // entry itself refused the value, rather than an engine it had already called.
            EXPECT_NE(std::string(e.location()).find("transform/catalog/"), std::string::npos) << e.location();
        } catch (const qel::_nvterror_logic& e) {
            // Pipette cases arrive here: their preconditions are assertions, whose message quotes
            // the failed condition and whose detail is empty.
            EXPECT_EQ(c.kind, _kind::assertion);
            EXPECT_STREQ(e.what(), c.message);
            EXPECT_STREQ(e.detail(), "");
        }
        // Checked after the handlers, so it holds for both kinds of refusal: the checks must come
        // before the first write to the image.
        EXPECT_TRUE(bit_identical(*image, *original_));
        // No progress report is taken as the sign that no engine was started.
        EXPECT_TRUE(progress.values.empty());
    }
}

// The message is the same for the crop refusals in the table above, so the detail is what tells
// the caller which bound is at fault. Here left = 30 equals the image width and leaves no column
// with left <= x < right.
TEST_F(CatalogEntries, CropNamesWhatIsWrongInItsDetail)
{
    auto image = original_->clone();
    try {
        driver_.run("crop", *image, prefixed("crop", { { "left", L"30" } }), qel::dummy_task_controller);
        ADD_FAILURE() << "no exception";
    } catch (const qel::_nvterror_bad_argument& e) {
        EXPECT_STREQ(e.what(), "Can't crop image");
        EXPECT_STREQ(e.detail(), "The crop area is not of valid position");
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Identities: parameters that make an entry change nothing leave the image bit-identical and report no progress;
// the bounds of the checks are inclusive.

TEST_F(CatalogEntries, IdentityParametersTouchNothing)
{
    // Reasons differ by entry. Whole turns such as -720 degrees count as no rotation, and negative
    // crop bounds stand for the image's own edges. The gray pipette gets a gain of 1 / 0.18 * 0.18
    // = 1, the white one 2 / 2 = 1. Local contrast keeps its default gamma of 1 at threshold 60,
    // the upper bound, and contrast its gamma of 1 at a pivot of -29, just above the noise level
    // of -30.
    const std::pair<const char*, std::map<std::string, std::wstring>> identities[] = {
        { "bleaching-absolute", {} },
        { "bleaching-absolute", { { "white", L"1e-7" } } }, // 1e-7 / 1.416372 is below FLT_EPSILON
        { "bleaching-baverage", { { "white", L"0" } } },
        { "chroma", {} },
        // The float next to 1 lies FLT_EPSILON away: the equalizer's tolerance takes it in.
        { "color-equalizer", { { "gain3", L"1.0000001" } } },
        { "hue", { { "angle", L"360" } } },
        { "hue", { { "angle", L"-360" } } },
        { "hue", { { "angle", L"-720" } } },
        { "contrast", { { "binvariant", L"-29" } } },
        { "crop", { { "right", L"30" } } },
        { "crop", { { "left", L"-3" }, { "top", L"-1" }, { "right", L"-5" }, { "bottom", L"20" } } },
        { "local-contrast", { { "threshold", L"60" } } },
        { "2local-contrast", { { "radius", L"0" } } },
        { "3local-contrast", {} },
        // Neutral powers pass even where the pivot lies below the noise level.
        { "shadow-highlight", { { "binvariant", L"-40" }, { "lcntr-adj", L"0" } } },
        { "2shadow-highlight", {} },
        { "3shadow-highlight", {} },
        { "shadow-highlight2", { { "shadow-threshold", L"-40" }, { "highlight-threshold", L"-50" } } },
        { "2shadow-highlight2", {} },
        { "3shadow-highlight2", {} },
        { "white-pipette", { { "B", L"1.416372" } } },
        { "white-pipette", { { "B", L"2" }, { "Bmon", L"2" }, { "e", L"0.3" } } },
        { "gray-pipette", { { "B", L"0.18" }, { "Bmon", L"1" } } },
        { "wb-bradford", { { "srce", L"0.1" }, { "dste", L"0.1" } } },
        { "wb-locus", {} },
        { "wb-locus", { { "srce", L"0.05" }, { "srcf", L"-0.02" }, { "dste", L"0.05" }, { "dstf", L"-0.02" } } },
        { "resize", { { "width", L"0" }, { "height", L"0" } } },
        { "rotate", { { "angle", L"0.005" } } },
    };
    for (const auto& [name, parameters] : identities) {
        // Names repeat in the table, so the number of parameters is added to the trace.
        SCOPED_TRACE(std::string(name) + " " + std::to_string(parameters.size()));
        progress_probe progress;
        const auto image = run(name, parameters, progress);
        EXPECT_TRUE(bit_identical(*image, *original_));
        // Unchanged pixels alone would not do, since an engine may run and give back the same
        // values. The empty list shows that the entry returned before starting one.
        EXPECT_TRUE(progress.values.empty());
    }
}

// Counterpart of the identity test: values on an inclusive bound, or one float step past an
// identity, must get through the checks and reach the engine.
TEST_F(CatalogEntries, JustBeyondTheIdentityOrOnTheBoundTheEngineRuns)
{
    // Floats just above 1 are about 1.19e-7 apart, so 1.0000001 is read as one step and 1.0000002
    // as two steps above 1. The cases 100, -100 and 175 sit on inclusive bounds, gamma 0 is
    // allowed for local contrast, and equal thresholds of 0.4 are accepted by the second
    // shadow/highlight family.
    const std::pair<const char*, std::map<std::string, std::wstring>> runs[] = {
        { "chroma", { { "gain", L"1.0000002" } } },
        { "chroma", { { "gain", L"1.0000001" } } }, // chroma's tolerance is strict: FLT_EPSILON away runs
        { "bleaching-baverage", { { "white", L"100" } } },
        { "bleaching-baverage", { { "white", L"-100" } } },
        { "brightness", {} }, // EV 0 still runs its engine
        { "bleaching-relative", { { "white", L"0.5" } } },
        { "toning", {} }, // tone (0, 0) still runs
        { "wand-contrast", { { "contrast", L"175" } } },
        { "local-contrast", { { "gamma", L"0" } } },
        { "shadow-highlight2",
            { { "shadow", L"2" }, { "shadow-threshold", L"0.4" }, { "highlight-threshold", L"0.4" } } },
    };
    for (const auto& [name, parameters] : runs) {
        SCOPED_TRACE(name);
        progress_probe progress;
        const auto image = run(name, parameters, progress);
        // Progress is the evidence here rather than changed pixels, because a run such as
        // brightness with EV 0 need not alter the image.
        EXPECT_FALSE(progress.values.empty());
    }
}

// Differs from the identities above, which stay silent: this entry makes exactly one report, the
// final 1, even though it changes nothing.
TEST_F(CatalogEntries, NoneReportsOne)
{
    progress_probe progress;
    const auto image = run("none", {}, progress);
    EXPECT_TRUE(bit_identical(*image, *original_));
    EXPECT_EQ(progress.values, std::vector<float> { 1.f });
}

// ---------------------------------------------------------------------------------------------------------------
// Wiring: the named run gives what a direct call of the engine with the intended arguments gives.

TEST_F(CatalogEntries, NamedRunsPassTheirParametersToTheEngine)
{
    using engine_call = std::function<void(qel::image::_internal_image&)>;
    // Pairs a run by name with a lambda that calls the engine using arguments written out by hand.
    struct _wiring {
        const char* name;
        std::map<std::string, std::wstring> parameters;
        // Gets its own copy of the original image and changes it in place.
        engine_call direct;
    };
    // The lambdas capture this by reference. It is the same controller that run() uses by default,
    // so both sides run under equal conditions.
    auto& c = qel::dummy_task_controller;
    // Within a case the parameters mostly have different values, so that two swapped arguments
    // show up as a different picture. Derived values are worked by hand: the crop's bottom = -1
    // becomes the height 20, and the gray pipette's gain is 1.2 / 0.5 * 0.25 = 0.6.
    const _wiring cases[] = {
        // -90 degrees is the turn by 270 degrees.
        { "hue", { { "angle", L"-90" } }, [&](auto& im) { tr::hue(im, c, 270.f * std::acos(-1.f) / 180.f, nullptr); } },
        { "color-equalizer", { { "gain1", L"1.5" }, { "gain4", L"0.5" } },
            [&](auto& im) {
                // Gains in the order red, yellow, green, cyan, blue, magenta. Yellow (gain1) and
                // blue (gain4) are set, and the other four stand at their default of 1.
                tr::color_equalizer(im, c, { 1.f, 1.5f, 1.f, 1.f, 0.5f, 1.f }, nullptr);
            } },
        { "contrast", { { "gamma", L"0.8" }, { "binvariant", L"0.25" } },
            [&](auto& im) { tr::contrast(im, c, 0.8f, 0.25f, nullptr); } },
        { "crop", { { "left", L"3" }, { "top", L"2" }, { "right", L"25" }, { "bottom", L"-1" } },
            [&](auto& im) { tr::crop(im, c, 3, 2, 25, 20); } },
        { "3local-contrast",
            { { "radius", L"4" }, { "gamma", L"1.5" }, { "threshold", L"2" }, { "maskthreshold", L"0.2" },
                { "gridradius", L"3" }, { "sigma", L"0.9" } },
            [&](auto& im) { tr::local_contrast3(im, c, 4.f, 1.5f, 2.f, 0.2f, 3.f, nullptr, 0.9f); } },
        { "2shadow-highlight",
            { { "radius", L"5" }, { "shadow", L"1.4" }, { "highlight", L"0.7" }, { "binvariant", L"0.3" },
                { "lcntr-adj", L"1.2" }, { "sigma", L"2" } },
            [&](auto& im) { tr::shadow_highlight2(im, c, 5.f, 1.4f, 0.7f, 0.3f, 1.2f, nullptr, 2.f); } },
        { "3shadow-highlight2",
            { { "radius", L"5" }, { "shadow", L"1.4" }, { "highlight", L"0.7" }, { "shadow-threshold", L"0.2" },
                { "highlight-threshold", L"0.5" }, { "lcntr-adj", L"1.2" }, { "maskthreshold", L"0.3" },
                { "gridradius", L"2" }, { "sigma", L"2.5" } },
            [&](auto& im) {
                // Sigma comes last, after the null mask pointer, and not beside gridradius as the
                // order of the named parameters might suggest.
                tr::shadow_highlight23(im, c, 5.f, 1.4f, 0.7f, 0.2f, 0.5f, 1.2f, 0.3f, 2.f, nullptr, 2.5f);
            } },
        { "gray-pipette", { { "B", L"0.5" }, { "Bmon", L"1.2" }, { "scale", L"0.25" } },
            [&](auto& im) { tr::pipette_gain(im, c, 1.2f / 0.5f * 0.25f, nullptr); } },
        { "nr-dark", { { "threshold", L"0.3" } }, [&](auto& im) { tr::nr_dark(im, c, 0.3f); } },
        { "wand-highlights", { { "Bavg", L"0.1" } }, [&](auto& im) { tr::wand_highlights(im, c, 0.1f); } },
        { "3wand-contrast", { { "contrast", L"400" }, { "maskthreshold", L"0.2" }, { "gridradius", L"4" } },
            [&](auto& im) { tr::wand_contrast3(im, c, 400.f, 0.2f, 4.f); } },
        { "3wand-shl",
            { { "contrast", L"300" }, { "Bmax", L"1.2" }, { "maskthreshold", L"0.2" }, { "gridradius", L"4" } },
            [&](auto& im) { tr::wand_shl3(im, c, 300.f, 1.2f, 0.2f, 4.f); } },
        // Only b2 set: one point at neutral that changes brightness, then the gamut clip.
        { "color-correction", { { "b2", L"0.5" } },
            [&](auto& im) {
                // The four chroma values stay zero, so the point shifts no colour and acts through
                // the last field, 0.5 EV, alone.
                const tr::_cc_entry point { 0.f, 0.f, 0.f, 0.f, 0.5f };
                // The span borrows the local point, which lives until both engine calls are done.
                // Its length of 1 says that the colours left at zero are not passed on.
                tr::color_correction(im, c, std::span<const tr::_cc_entry>(&point, 1), nullptr);
                // The entry runs this clip as its second engine. Left out here, the comparison
                // would fail wherever the first engine pushes a colour outside the gamut.
                tr::gamut_clip(im, c);
            } },
        { "wb-locus", { { "srce", L"0.1" }, { "srcf", L"-0.05" }, { "dste", L"-0.02" }, { "dstf", L"0.03" } },
            [&](auto& im) {
                // Source e and f first, then destination e and f. The four values differ in size
                // or sign, so a mix-up would show.
                tr::wb_locus(im, c, 0.1f, -0.05f, -0.02f, 0.03f, nullptr);
                tr::gamut_clip(im, c);
            } },
        { "wb-bradford", { { "srce", L"0.1" }, { "srcf", L"-0.05" } },
            [&](auto& im) {
                // The destination was not set by name, so its default (0, 0) is written out here.
                tr::wb_bradford(im, c, 0.1f, -0.05f, 0.f, 0.f, nullptr);
                tr::gamut_clip(im, c);
            } },
    };
    for (const _wiring& w : cases) {
        SCOPED_TRACE(w.name);
        const auto named = run(w.name, w.parameters);
        auto direct = original_->clone();
        w.direct(*direct);
        // Guards the comparison below: without it a case in which neither side does anything would
        // pass.
        EXPECT_FALSE(bit_identical(*named, *original_));
        // Bit identity is possible because both sides run the same engine with the same float
        // arguments. The largest difference is printed only to help when they disagree.
        EXPECT_TRUE(bit_identical(*named, *direct)) << largest_difference(*named, *direct);
    }
}

TEST_F(CatalogEntries, BlackPipetteTakesAwaySevenTenthsOfThePickedD)
{
    // D of the picked colour from the definition of the spaces: D = B × sqrt(1 − e² − f²).
    const float D = static_cast<float>(0.6 * std::sqrt(1.0 - 0.09 - 0.16));
    // With these values D = 0.6 * sqrt(0.75), about 0.5196, and seven tenths of it, about 0.3637,
    // is what the direct call below gets.
    const auto named = run("black-pipette", { { "B", L"0.6" }, { "e", L"0.3" }, { "f", L"-0.4" } });
    auto direct = original_->clone();
    tr::pipette_black(*direct, qel::dummy_task_controller, 0.7f * D, nullptr);
    EXPECT_FALSE(bit_identical(*named, *original_));
    // A tolerance instead of bit identity, because D is worked out here in double precision and
    // may differ in the last bits from the entry's own value.
    EXPECT_LT(largest_difference(*named, *direct), 1e-5f);
}

TEST_F(CatalogEntries, ToningKeepsItsToneWithinTheLocus)
{
    // A tone inside the locus reaches the engine as it is.
    const auto inside = run("toning", { { "e", L"0.05" }, { "f", L"-0.03" } });
    auto direct = original_->clone();
    tr::toning(*direct, qel::dummy_task_controller, 0.05f, -0.03f, nullptr);
    // Bit identity shows that a tone inside the locus is handed on without being scaled or
    // recomputed.
    EXPECT_TRUE(bit_identical(*inside, *direct));

    // Far beyond the locus the tone lands on it at the same hue: every pixel then carries the same chroma,
    // whose direction is the given one and whose radius no longer grows with the given radius.
    const auto far = run("toning", { { "e", L"0.6" }, { "f", L"0.8" } });
    // The same direction as the run above, with the radius doubled from 1 to 2.
    const auto farther = run("toning", { { "e", L"1.2" }, { "f", L"1.6" } });
    // Toning gives the whole image one chroma, so the first pixel can stand for the rest; the last
    // line of the test compares another one with it.
    const float te = far->chne().data()[0], tf = far->chnf().data()[0];
    // atan2 takes the f coordinate first, so the expected hue angle is atan2(0.8, 0.6), about
    // 0.927 radians.
    EXPECT_NEAR(std::atan2(tf, te), std::atan2(0.8f, 0.6f), 1e-5f);
    // The given tone had a radius of hypot(0.6, 0.8) = 1, so a result below 1 shows that it was
    // pulled inwards.
    EXPECT_LT(std::hypot(te, tf), 1.f);
    EXPECT_NEAR(farther->chne().data()[0], te, 1e-6f);
    EXPECT_NEAR(farther->chnf().data()[0], tf, 1e-6f);
    // An arbitrary second pixel, column 3 of row 4 in a 30 pixel wide image (4 * 30 + 3). The
    // comparison is exact because every pixel is written with the same value.
    EXPECT_EQ(far->chne().data()[123], te);
}

// ---------------------------------------------------------------------------------------------------------------
// Progress of the entries that run two engines: the first on [0, split], the gamut clip on [split, 1].

TEST_F(CatalogEntries, TwoEngineEntriesSplitTheirProgress)
{
    // Name, parameters and the point where the second engine takes over. The white balance cases
    // need a source that differs from the destination, because equal colours make them an identity
    // that reports nothing.
    const std::tuple<const char*, std::map<std::string, std::wstring>, float> cases[] = {
        { "color-correction", {}, 0.5f }, // an empty list still runs both engines
        { "wb-bradford", { { "srce", L"0.05" } }, 0.5f },
        { "wb-locus", { { "srce", L"0.05" } }, 0.9f },
    };
    for (const auto& [name, parameters, split] : cases) {
        SCOPED_TRACE(name);
        progress_probe progress;
        // The picture is thrown away; this test looks only at the reports collected by the probe.
        run(name, parameters, progress);
        const auto& v = progress.values;
        // Fatal, since back() and the searches below need at least one report.
        ASSERT_FALSE(v.empty());
        // Reports of the first engine, then of the gamut clip: the first report above the split starts the
        // second range, and nothing after it falls back below the split.
        const auto second = std::find_if(v.begin(), v.end(), [&](float x) { return x > split + 1e-6f; });
        // For reports 0, 0.25, 0.5, 0.5, 0.75, 1 and a split of 0.5, the iterator stops at 0.75
        // and the values equal to the split count as the first range. Stopping at the very
        // beginning would mean that the first engine reported nothing.
        ASSERT_NE(second, v.begin());
        // Reaching the end would mean that no report went beyond the split, so the gamut clip was
        // not heard.
        ASSERT_NE(second, v.end());
        // The small slack of 1e-6 absorbs rounding when an engine's own 0 to 1 is scaled into its
        // part of the range.
        EXPECT_TRUE(std::all_of(v.begin(), second, [&](float x) { return x >= -1e-6f && x <= split + 1e-6f; }));
        EXPECT_TRUE(std::all_of(second, v.end(), [&](float x) { return x >= split - 1e-6f && x <= 1.f + 1e-6f; }));
        // The range is not empty thanks to the assertion above. A value over zero shows that the
        // first engine reported real advance and not just its start.
        EXPECT_GT(*std::max_element(v.begin(), second), 0.f);
        // The last report has to be the end of the whole run, not the end of one engine's share.
        EXPECT_NEAR(v.back(), 1.f, 1e-5f);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Gamut mapping's display profile.

TEST_F(CatalogEntries, GamutMappingReadsTheNamedProfile)
{
    // Saturated colours well beyond what sRGB shows, so the mapping has work to do.
    original_ = make_image(30, 20, [](int x, int y) {
        // The hue angle advances by a different step along x and along y, so the image covers many
        // hues.
        const float h = 0.21f * x + 0.5f * y;
        // Brightness rises from -1 in the first column to -0.42 in the last, while the chroma
        // radius stays at 0.55, since the squares of cosine and sine add up to 1.
        return std::array<float, 3> { -1.f + 0.02f * x, 0.55f * std::cos(h), 0.55f * std::sin(h) };
    });
    // The reference: the engine called directly with a colour space made in the test. The named
    // runs below must match it bit for bit.
    const auto with = [&](const qel::color::_colorspace& target) {
        auto image = original_->clone();
        tr::gamut_mapping(*image, qel::dummy_task_controller, target);
        return image;
    };

    // No profile and an empty one: sRGB.
    const auto srgb = with(*qel::color::_colorspace_sRGB::create(true));
    // Makes sure that the mapping changes this image; otherwise the equalities that follow would
    // prove nothing.
    EXPECT_FALSE(bit_identical(*srgb, *original_));
    // The parameter is left out here and given as an empty string in the next line; both must lead
    // to the default display.
    EXPECT_TRUE(bit_identical(*run("gamut-mapping", {}), *srgb));
    EXPECT_TRUE(bit_identical(*run("gamut-mapping", { { "profile", L"" } }), *srgb));

    // A profile file, also under a name beyond ASCII.
    const auto adobe_path = nvt_test::data_file("icc/colord-AdobeRGB1998.icc");
    // Built from the bytes of the file, so the reference does not depend on how the entry opens a
    // path.
    const auto adobe = with(*qel::color::_colorspace_ICC::create(nvt_test::read_file(adobe_path)));
    // The two displays must give different pictures, or the comparisons below could not tell which
    // profile the entry had used.
    EXPECT_FALSE(bit_identical(*adobe, *srgb));
    EXPECT_TRUE(bit_identical(*run("gamut-mapping", { { "profile", adobe_path.wstring() } }), *adobe));
    nvt_test::temp_dir folder;
    // Made from a u8 literal, so the path converts from UTF-8 whatever the locale. The wide
    // spelling given to the entry is written separately below and must lead to the same file.
    const std::filesystem::path accented
        = folder.path() / std::filesystem::path(u8"Profil d\u00e9cran \u6e2c\u8a66.icc");
    std::filesystem::copy_file(adobe_path, accented);
    // Parameters are wide strings, so the entry has to turn this back into the file system's own
    // form before it can open the file.
    const std::wstring wide_name = folder.path().wstring() + L"/Profil d\u00e9cran \u6e2c\u8a66.icc";
    EXPECT_TRUE(bit_identical(*run("gamut-mapping", { { "profile", wide_name } }), *adobe));
    // A name that is no valid UTF-8 keeps its bytes.
    const std::string latin1_name = folder.path().string() + "/Profil d\xe9cran.icc";
    std::filesystem::copy_file(adobe_path, std::filesystem::path(latin1_name));
    EXPECT_TRUE(
        bit_identical(*run("gamut-mapping", { { "profile", qel::utils::file_name_to_wide(latin1_name) } }), *adobe));

    // Files that give no profile; a named pipe is refused at once, not waited on.
    std::ofstream(folder / "empty.icc").close();
    // Opening a pipe for reading normally blocks until someone opens it for writing, and nobody
    // does so here. An entry that simply opened the file would hang.
    nvt_test::make_fifo(folder / "pipe.icc");
    // Set up before the runs and alive until the end of the test, so that a blocked open ends as a
    // failure instead of stalling the whole test program.
    const nvt_test::hang_guard guard(60, "a named pipe given as the display profile");
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file before the entry reads it.
    std::ofstream(folder / "junk.icc") << "not a colour profile, just some text of no use";
    // Paths that yield no bytes to read. The empty file has its own message because it can be
    // opened but gives no content, whereas the missing file, the folder and the pipe are turned
    // away earlier.
    const std::pair<std::wstring, const char*> unreadable[] = {
        { (folder / "missing.icc").wstring(), "Can't read Color Profile" },
        { folder.path().wstring(), "Can't read Color Profile" }, // a folder
        { (folder / "empty.icc").wstring(), "Can't read Color Profile due to I/O error" },
        { (folder / "pipe.icc").wstring(), "Can't read Color Profile" },
    };
    for (const auto& [file, message] : unreadable) {
        SCOPED_TRACE(message);
        auto image = original_->clone();
        try {
            // Calls the driver directly rather than through run(), because the image must still be
            // at hand after the exception to be compared.
            driver_.run("gamut-mapping", *image, prefixed("gamut-mapping", { { "profile", file } }),
                qel::dummy_task_controller);
            ADD_FAILURE() << "no exception";
        } catch (const qel::_nvterror_bad_argument& e) {
            EXPECT_STREQ(e.what(), message);
        }
        // The profile has to be loaded before the mapping starts to write, so a failed load leaves
        // the picture alone.
        EXPECT_TRUE(bit_identical(*image, *original_));
    }
    auto image = original_->clone();
    // This file can be read, but its text is no profile. The failure therefore comes as a runtime
    // error and not as the bad argument used for unreadable files.
    EXPECT_THROW(
        driver_.run("gamut-mapping", *image,
            prefixed("gamut-mapping", { { "profile", (folder / "junk.icc").wstring() } }), qel::dummy_task_controller),
        qel::_nvterror_runtime);
    EXPECT_TRUE(bit_identical(*image, *original_));

    // A run cancelled inside the engine frees the colour space it made (the leak checker watches).
    progress_probe cancel(0);
    // A profile file is named so that an ICC colour space exists when the cancellation arrives.
    // The half-mapped copy belongs to run() and goes away with the exception.
    EXPECT_THROW(run("gamut-mapping", { { "profile", adobe_path.wstring() } }, cancel), qel::_nvterror_cancelled);
}

// ---------------------------------------------------------------------------------------------------------------
// The whole catalog on a real photograph.

// Parameters that make each entry do real work.
const std::map<std::string, std::map<std::string, std::wstring>> k_working = {
    { "bleaching-absolute", { { "white", L"-0.05" } } },
    { "bleaching-baverage", { { "white", L"20" } } },
    { "bleaching-relative", { { "white", L"0.5" } } },
    { "brightness", { { "EV", L"-1" } } },
    { "chroma", { { "gain", L"1.3" } } },
    { "color-equalizer", { { "gain0", L"1.3" }, { "gain3", L"0.8" } } },
    { "hue", { { "angle", L"20" } } },
    { "color-correction", { { "e0", L"0.1" }, { "f0", L"0.05" }, { "e0n", L"0.12" }, { "f0n", L"0.06" } } },
    { "contrast", { { "gamma", L"0.8" } } },
    { "crop", { { "left", L"10" }, { "right", L"190" } } },
    { "gamut-clip", {} },
    { "gamut-mapping", {} },
    { "keypoints", {} },
    { "local-contrast", { { "radius", L"3" }, { "gamma", L"1.5" } } },
    { "2local-contrast", { { "radius", L"3" }, { "gamma", L"1.5" } } },
    { "3local-contrast", { { "radius", L"3" }, { "gamma", L"1.5" } } },
    { "nr-brightness", {} },
    { "nr-chromatic", {} },
    { "nr-dark", {} },
    { "none", {} },
    { "white-pipette", { { "B", L"0.9" } } },
    { "gray-pipette", { { "B", L"0.9" } } },
    { "black-pipette", { { "B", L"0.01" } } },
    { "resize", { { "width", L"100" } } },
    { "rotate", { { "angle", L"5" } } },
    { "rotcw", {} },
    { "rotccw", {} },
    { "shadow-highlight", { { "shadow", L"1.5" } } },
    { "2shadow-highlight", { { "highlight", L"0.7" }, { "binvariant", L"-1" } } },
    { "3shadow-highlight", { { "shadow", L"1.5" } } },
    { "shadow-highlight2", { { "shadow", L"1.5" } } },
    { "2shadow-highlight2",
        { { "highlight", L"0.7" }, { "shadow-threshold", L"-2" }, { "highlight-threshold", L"-1" } } },
    { "3shadow-highlight2", { { "shadow", L"1.5" } } },
    { "toning", { { "e", L"0.05" } } },
    { "wand-contrast", {} },
    { "2wand-contrast", {} },
    { "3wand-contrast", {} },
    { "wand-highlights", {} },
    { "wand-shl", {} },
    { "2wand-shl", {} },
    { "3wand-shl", {} },
    { "wb-bradford", { { "srce", L"0.03" } } },
    { "wb-locus", { { "srce", L"0.03" } } },
};

// The entries that take a weight plane.
const std::vector<std::string> k_masked = { "bleaching-absolute", "bleaching-baverage", "bleaching-relative",
    "brightness", "chroma", "color-equalizer", "hue", "color-correction", "contrast", "local-contrast",
    "2local-contrast", "3local-contrast", "nr-brightness", "nr-chromatic", "white-pipette", "gray-pipette",
    "black-pipette", "shadow-highlight", "2shadow-highlight", "3shadow-highlight", "shadow-highlight2",
    "2shadow-highlight2", "3shadow-highlight2", "toning", "wb-bradford", "wb-locus" };

// Shares one decoded photo among the tests of the suite. They must treat it as read-only and run
// entries on clones, since a change would leak into the tests that follow.
class CatalogOnAPhoto : public ::testing::Test {
protected:
    // Called once, after the global environment has started the core, so the file drivers are
    // ready. release() hands the image to the raw static pointer, and from here the suite has to
    // delete it.
    static void SetUpTestSuite() { photo_ = load_photo().release(); }
    static void TearDownTestSuite()
    {
        // Freed here rather than during static destruction, when the core has already been
        // stopped.
        delete photo_;
        photo_ = nullptr;
    }
    // A raw pointer that is valid between the suite's set-up and tear-down, and null outside that
    // time.
    static qel::image::_internal_image* photo_;
    tr::_transform_driver driver_;
};
qel::image::_internal_image* CatalogOnAPhoto::photo_ = nullptr;

TEST_F(CatalogOnAPhoto, EveryEntryLeavesFinitePlanes)
{
    // The working parameters assume these dimensions: the crop to right = 190, for instance, needs
    // a width of at least 190.
    ASSERT_EQ(photo_->get_width(), 200);
    ASSERT_EQ(photo_->get_height(), 130);
    // Together with the lookups by at(), which throw for an unknown name, this keeps the parameter
    // table in step with the catalog: a new entry fails here until it gets a row.
    ASSERT_EQ(k_working.size(), 43u);
    for (const char* name : tr::k_catalog_names) {
        SCOPED_TRACE(name);
        // With the defaults (the black pipette needs its B) ...
        auto image = photo_->clone();
        // The declared default B = 0 of the black pipette fails its own assertion, so this entry
        // has no default run and takes its working value in both passes.
        const std::map<std::string, std::wstring> defaults
            = std::string(name) == "black-pipette" ? k_working.at(name) : std::map<std::string, std::wstring> {};
        driver_.run(name, *image, prefixed(name, defaults), qel::dummy_task_controller);
        // Infinite values or NaNs can come out of logarithms and divisions at very dark pixels,
        // which a real photograph has and a smooth synthetic image may lack.
        EXPECT_TRUE(finite_planes(*image));
        // ... and with parameters that change the picture.
        image = photo_->clone();
        driver_.run(name, *image, prefixed(name, k_working.at(name)), qel::dummy_task_controller);
        EXPECT_TRUE(finite_planes(*image));
        // These two are meant to leave the picture alone. For the others an unchanged image would
        // mean that the working parameters reach no pixel.
        if (std::string(name) != "none" && std::string(name) != "keypoints") {
            EXPECT_FALSE(bit_identical(*image, *photo_));
        }
    }
}

TEST_F(CatalogOnAPhoto, OnlyTheEntriesThatTakeAMaskReadIt)
{
    // A weight plane of the wrong size: entries that read it refuse it before changing anything; the others
    // never look at it.
    qel::_channel<float> wrong(3, 3);
    // Goes through the whole catalog, so both halves are tested: 26 entries listed as masked must
    // refuse the plane and the other 17 must run in spite of it.
    for (const char* name : tr::k_catalog_names) {
        SCOPED_TRACE(name);
        // Working parameters rather than defaults, because an entry that finds itself an identity
        // can return before its engine looks at the mask.
        qel::_config_params parameters = prefixed(name, k_working.at(name));
        // The mask travels as a pointer under the key "mask" with the entry's prefix. The
        // parameters hold an address, so the plane must stay alive until the run is over.
        parameters.set_pointer(std::string(name) + ".mask", &wrong);
        auto image = photo_->clone();
        const bool masked = std::find(k_masked.begin(), k_masked.end(), name) != k_masked.end();
        if (masked) {
            EXPECT_THROW(
                driver_.run(name, *image, parameters, qel::dummy_task_controller), qel::_nvterror_bad_argument);
            // The size has to be checked before the first write, or a refused run would leave a
            // partly changed picture.
            EXPECT_TRUE(bit_identical(*image, *photo_));
        } else {
            // The key is present but unread here, so even a mask of impossible size must not
            // matter.
            EXPECT_NO_THROW(driver_.run(name, *image, parameters, qel::dummy_task_controller));
        }
    }
}

// The six shadow/highlight entries on the photograph: plane b follows the curve of its family, worked here in
// double precision on the base. The separable base is worked here too (radius at most 5: no reduction, rows then
// columns, the kernel cut at the border and renormalised); the edge-aware bases come from the averaging engines,
// which have their own reference tests. Planes e and f stay as they are.

std::vector<double> separable_gaussian(const qel::_channel<float>& plane, double radius)
{
    const int w = plane.width(), h = plane.height();
    // Half a pixel is added to the radius, so a radius of 4 gives a width of 4.5.
    const double sigma = radius + 0.5;
    // The kernel ends where its weight has fallen to 0.01. From exp(-R * R / (sigma * sigma)) =
    // 0.01 follows R = sigma * sqrt(ln 100), about 2.146 * sigma; for sigma = 4.5 that is 9.66,
    // rounded up to 10.
    const int R
        = static_cast<int>(std::ceil(static_cast<float>(sigma) * static_cast<float>(std::sqrt(-std::log(0.01)))));
    // There is no factor 2 in the exponent, unlike the usual normal distribution. The weights need
    // no scaling either, since each sum is divided by the weights that went into it.
    const auto g = [&](int i) { return std::exp(-double(i) * i / (sigma * sigma)); };
    std::vector<double> rows(static_cast<std::size_t>(w) * h), out(rows.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double sum = 0, weights = 0;
            // The limits keep x + j between 0 and w - 1. At x = 0 the sum runs from 0 to R and
            // uses only the right half of the kernel.
            for (int j = std::max(-R, -x); j <= std::min(R, w - 1 - x); ++j) {
                sum += g(j) * plane.data()[y * w + x + j];
                weights += g(j);
            }
            // Dividing by the weights actually used keeps a flat area flat up to the border; a
            // fixed divisor would pull the edges towards zero.
            rows[y * w + x] = sum / weights;
        }
    // The second pass smooths down the columns of the first result and writes to a separate array,
    // so no sample is read after it has been replaced.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double sum = 0, weights = 0;
            for (int i = std::max(-R, -y); i <= std::min(R, h - 1 - y); ++i) {
                sum += g(i) * rows[(y + i) * w + x];
                weights += g(i);
            }
            out[y * w + x] = sum / weights;
        }
    return out;
}

// One run, given twice: as strings for the driver and as numbers for the calculation in the test.
// The two must agree, and a parameter left out of the strings has to appear here with its declared
// default, such as a shadow of 1.
struct _sh_case {
    const char* name;
    std::map<std::string, std::wstring> parameters;
    double radius, shadow, highlight, low, high, detail; // low = high = the pivot in the first family
    // Used for the edge-aware bases only, and left at 0 in the cases that do without them.
    double sigma, maskthreshold, gridradius;
};

// v' for value v on base w: the curve about the pivot (first family) or the two thresholds, then the detail;
// a neutral side of the first family, or of the second outside its band, keeps v.
double shadow_highlight_expected(bool second_family, const _sh_case& c, double v, double w)
{
    // A gain within 0.001 of 1 counts as neutral, which is a wider band than the float tolerance
    // of the chroma gains.
    const auto neutral = [](double gain) { return std::abs(gain - 1.0) <= 0.001; };
    // Stays as it is for a base between the two thresholds of the second family, bounds included:
    // the base is then kept and only the detail is scaled.
    double t = w;
    if (w < c.low) {
        // Returns the pixel itself, so the detail factor does not act on a neutral side even when
        // it differs from 1.
        if (neutral(c.shadow))
            return v;
        // With a pivot of -1.3 and a shadow gain of 1.6, a base of -2.3 lies 1 below the pivot and
        // moves to -1.3 - 1.6 = -2.9.
        t = c.low + c.shadow * (w - c.low);
    } else if (second_family ? w > c.high : true) {
        // In the first family a base exactly on the pivot also comes here; the formula then gives
        // the pivot back, so the curve has no jump.
        if (neutral(c.highlight))
            return v;
        // With a highlight gain of 0.6 and a pivot of -1.3, a base of -0.3 moves to -1.3 + 0.6 =
        // -0.7, so bright areas are drawn towards the pivot.
        t = c.high + c.highlight * (w - c.high);
    }
    // The difference between pixel and base is the local detail. For v = -2.2, w = -2.3, t = -2.9
    // and a detail factor of 1.3 the result is -2.9 + 0.13 = -2.77.
    return t + c.detail * (v - w);
}

// Runs each case through the catalog and compares plane b pixel by pixel with the curve worked out
// above. Three kinds of base, two families of curve and neutral sides are covered by the table.
TEST_F(CatalogOnAPhoto, ShadowHighlightEntriesBendTheBaseAndScaleTheDetail)
{
    // Plane b of the photograph runs from -20 to 0 (median -1.34): the pivots and thresholds lie inside it.
    const _sh_case cases[] = {
        { "shadow-highlight",
            { { "radius", L"4" }, { "shadow", L"1.6" }, { "highlight", L"0.6" }, { "binvariant", L"-1.3" },
                { "lcntr-adj", L"1.3" } },
            4, 1.6, 0.6, -1.3, -1.3, 1.3, 0, 0, 0 },
        { "shadow-highlight", { { "radius", L"2.5" }, { "highlight", L"0.5" }, { "binvariant", L"-2.5" } }, 2.5, 1, 0.5,
            -2.5, -2.5, 1, 0, 0, 0 },
        { "shadow-highlight",
            { { "radius", L"5" }, { "shadow", L"2.5" }, { "binvariant", L"-0.5" }, { "lcntr-adj", L"0.7" } }, 5, 2.5, 1,
            -0.5, -0.5, 0.7, 0, 0, 0 },
        { "shadow-highlight2",
            { { "radius", L"4" }, { "shadow", L"1.8" }, { "highlight", L"0.7" }, { "shadow-threshold", L"-2.5" },
                { "highlight-threshold", L"-0.6" }, { "lcntr-adj", L"1.4" } },
            4, 1.8, 0.7, -2.5, -0.6, 1.4, 0, 0, 0 },
        { "shadow-highlight2",
            { { "radius", L"3" }, { "shadow", L"2" }, { "shadow-threshold", L"-3" }, { "highlight-threshold", L"-1" } },
            3, 2, 1, -3, -1, 1, 0, 0, 0 },
        { "2shadow-highlight",
            { { "radius", L"3" }, { "shadow", L"1.5" }, { "highlight", L"0.8" }, { "binvariant", L"-1.5" },
                { "lcntr-adj", L"1.2" }, { "sigma", L"0.5" } },
            3, 1.5, 0.8, -1.5, -1.5, 1.2, 0.5, 0, 0 },
        { "2shadow-highlight2",
            { { "radius", L"2" }, { "shadow", L"1.7" }, { "highlight", L"0.6" }, { "shadow-threshold", L"-3" },
                { "highlight-threshold", L"-0.8" }, { "lcntr-adj", L"0.8" }, { "sigma", L"2" } },
            2, 1.7, 0.6, -3, -0.8, 0.8, 2, 0, 0 },
        { "3shadow-highlight",
            { { "radius", L"6" }, { "shadow", L"1.4" }, { "highlight", L"0.7" }, { "binvariant", L"-2" },
                { "lcntr-adj", L"1.5" }, { "maskthreshold", L"0.05" }, { "gridradius", L"3" }, { "sigma", L"1.5" } },
            6, 1.4, 0.7, -2, -2, 1.5, 1.5, 0.05, 3 },
        { "3shadow-highlight2",
            { { "radius", L"6" }, { "shadow", L"1.3" }, { "highlight", L"0.5" }, { "shadow-threshold", L"-2.5" },
                { "highlight-threshold", L"-1" }, { "lcntr-adj", L"1.1" }, { "maskthreshold", L"0.2" },
                { "gridradius", L"4" }, { "sigma", L"2.5" } },
            6, 1.3, 0.5, -2.5, -1, 1.1, 2.5, 0.2, 4 },
    };
    // Refers to the shared photo's own plane, which stays unchanged because the entries run on
    // clones.
    const qel::_channel<float>& b = photo_->chnb();
    // The lowest pivot or threshold in the table is -3. If the noise level were not below it, the
    // entry would refuse the run with its midtone message instead of bending the curve.
    ASSERT_LT(photo_->get_bnoise(), -3.5f); // the pivots below lie above it
    for (const _sh_case& c : cases) {
        const std::string name = c.name;
        SCOPED_TRACE(name + " radius " + std::to_string(c.radius));
        // The last character decides the family: "shadow-highlight2" and "3shadow-highlight2" have
        // two thresholds, while "2shadow-highlight" only begins with a 2 and has one pivot.
        const bool second_family = name.back() == '2';
        std::vector<double> base;
        // The first character decides the base: s is the plain Gaussian worked out here, 2 the
        // full edge-aware average and 3 the fast one that works with a grid.
        if (name[0] == 's') {
            base = separable_gaussian(b, c.radius);
        } else {
            const qel::_channel<float> average = name[0] == '2'
                ? qel::image::convolve_2d(b, qel::dummy_task_controller, float(c.radius), float(c.sigma))
                : tr::fast_log_average(b, qel::dummy_task_controller, float(c.radius), float(c.sigma),
                    float(c.maskthreshold), float(c.gridradius), nullptr);
            // The float averages are widened to double so that the expected curve is worked out in
            // one precision for the three kinds of base.
            base.assign(average.data(), average.data() + average.size());
        }
        auto image = photo_->clone();
        driver_.run(name, *image, prefixed(name, c.parameters), qel::dummy_task_controller);
        int kept = 0, moved = 0;
        for (int i = 0; i < b.size(); ++i) {
            const double v = b.data()[i];
            const double want = shadow_highlight_expected(second_family, c, v, base[i]);
            const float got = image->chnb().data()[i];
            // Both parts are needed: the pixel must be expected to stay and must have stayed
            // exactly. A pixel that should have stayed but moved goes on to the comparison below.
            if (want == v && got == b.data()[i]) {
                ++kept;
                continue;
            }
            // The limit allows for float arithmetic in the engine against double precision here.
            // It is fatal so that one wrong curve does not print up to 26000 failures, one for
            // each pixel of the 200 by 130 photo.
            ASSERT_NEAR(got, want, 2e-5) << "pixel " << i << " value " << v << " base " << base[i];
            ++moved;
        }
        // Ensures that the comparison really ran on a good share of the pixels and was not skipped
        // because they were all kept.
        EXPECT_GT(moved, 1000);
        // With a neutral shadow or highlight, the pixels on that side must come through untouched,
        // and the chosen pivots leave plenty of them there.
        if (c.shadow == 1 || c.highlight == 1) {
            EXPECT_GT(kept, 1000);
        }
        // These entries work on brightness alone, so both chroma planes are compared for exact
        // equality.
        EXPECT_TRUE(std::equal(image->chne().data(), image->chne().data() + b.size(), photo_->chne().data()));
        EXPECT_TRUE(std::equal(image->chnf().data(), image->chnf().data() + b.size(), photo_->chnf().data()));
    }
}

TEST_F(CatalogOnAPhoto, AZeroMaskKeepsThePixelsOfTheChromaEntries)
{
    // The chroma engines keep a pixel of weight 0 bit for bit; weight 1 everywhere is the unmasked run.
    qel::_channel<float> zero(photo_->get_width(), photo_->get_height());
    qel::_channel<float> one(photo_->get_width(), photo_->get_height());
    // Set explicitly, sample by sample, so the test does not depend on what a new plane contains.
    std::fill(zero.data(), zero.data() + zero.size(), 0.f);
    std::fill(one.data(), one.data() + one.size(), 1.f);
    // Three entries with one engine each, and one that runs a gamut clip after its masked engine.
    for (const char* name : { "chroma", "hue", "color-equalizer", "wb-locus" }) {
        SCOPED_TRACE(name);
        qel::_config_params parameters = prefixed(name, k_working.at(name));
        auto plain = photo_->clone();
        // This run has to come before a mask is put into the parameters, because the same object
        // is used again for the two masked runs.
        driver_.run(name, *plain, parameters, qel::dummy_task_controller);
        parameters.set_pointer(std::string(name) + ".mask", &zero);
        auto kept = photo_->clone();
        driver_.run(name, *kept, parameters, qel::dummy_task_controller);
        // Sets the same key again, so the plane of ones takes the place of the zero plane.
        parameters.set_pointer(std::string(name) + ".mask", &one);
        auto full = photo_->clone();
        driver_.run(name, *full, parameters, qel::dummy_task_controller);
        if (std::string(name) == "wb-locus") {
            // The gamut clip that follows takes no mask: compare only what lies inside the locus.
            EXPECT_LT(largest_difference(*kept, *photo_), 0.05f);
        } else {
            EXPECT_TRUE(bit_identical(*kept, *photo_));
        }
        // A small tolerance instead of bit identity leaves room for the rounding of a blend with
        // weight 1.
        EXPECT_LT(largest_difference(*full, *plain), 1e-6f);
    }
}

} // namespace
