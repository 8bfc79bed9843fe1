// The catalog run by name through the transform driver: registration order, self-descriptions, parameter
// scoping and defaults, identity parameters, the "none" entry, the geometry entries' parameter rules, and the
// weight plane passed by address.

#include "transform/registration.h"

#include "core/transform/transform_test_support.h"
#include "image/internal_image.h"
#include "runtime/calibration.h"
#include "runtime/common_driver.h"
#include "runtime/config_node.h"
#include "runtime/config_params.h"
#include "runtime/nvterror.h"
#include "runtime/pointer_keys.h"
#include "transform/catalog/geometry.h"
#include "transform/mask.h"
#include "transform/rotate/rotate.h"
#include "transform/transform_driver.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace tr = qel::transformation;
using transform_test::bit_identical;
using transform_test::make_image;
using transform_test::progress_probe;
using transform_test::varied_sample;

const auto* const g_library = ::testing::AddGlobalTestEnvironment(new transform_test::library_environment);

class Catalog : public ::testing::Test {
protected:
    // The noise reductions bring their calibrators, so the calibrator list must exist.
    static void SetUpTestSuite()
    {
        qel::create_library_globals();
        tr::register_transformations();
    }
    static void TearDownTestSuite() { qel::free_library_globals(); }

    // Runs the transformation by name on a copy of the 30 × 20 test image and returns the copy.
    std::unique_ptr<qel::image::_internal_image> run(
        const std::string& name, const qel::_config_params& parameters, qel::_task_controller& controller)
    {
        auto image = original_->clone();
        driver_.run(name, *image, parameters, controller);
        return image;
    }
    std::unique_ptr<qel::image::_internal_image> run(const std::string& name, const qel::_config_params& parameters)
    {
        return run(name, parameters, qel::dummy_task_controller);
    }

    tr::_transform_driver driver_;
    std::unique_ptr<qel::image::_internal_image> original_ = make_image(30, 20, varied_sample);
};

TEST_F(Catalog, RegistersInCatalogOrderWithEmptyAliasSets)
{
    // The 43 names in the order a lookup tries them.
    const std::vector<std::string> catalog = { "bleaching-absolute", "bleaching-baverage", "bleaching-relative",
        "brightness", "chroma", "color-equalizer", "hue", "color-correction", "contrast", "crop", "gamut-clip",
        "gamut-mapping", "keypoints", "local-contrast", "2local-contrast", "3local-contrast", "nr-brightness",
        "nr-chromatic", "nr-dark", "none", "white-pipette", "gray-pipette", "black-pipette", "resize", "rotate",
        "rotcw", "rotccw", "shadow-highlight", "2shadow-highlight", "3shadow-highlight", "shadow-highlight2",
        "2shadow-highlight2", "3shadow-highlight2", "toning", "wand-contrast", "2wand-contrast", "3wand-contrast",
        "wand-highlights", "wand-shl", "2wand-shl", "3wand-shl", "wb-bradford", "wb-locus" };
    ASSERT_EQ(std::vector<std::string>(tr::k_catalog_names.begin(), tr::k_catalog_names.end()), catalog);

    // What is registered follows that order, and each entry describes itself under its own name.
    std::vector<std::string> registered;
    for (const auto& subdriver : driver_.subdrivers()) {
        const qel::_config_node node = subdriver->describe();
        registered.push_back(node.name());
        EXPECT_TRUE(node.aliases().empty()) << node.name();
        EXPECT_NE(dynamic_cast<const tr::_transform_transform_itf*>(subdriver.get()), nullptr) << node.name();
    }
    EXPECT_EQ(registered, catalog);
}

TEST_F(Catalog, DescriptionsDeclareTheParametersAndDefaults)
{
    const auto describe = [&](const std::string& name) {
        return qel::common_driver::find_subdriver(driver_.subdrivers(), name)->describe();
    };
    const qel::_config_node resize = describe("resize");
    EXPECT_EQ(resize.description(), "Resize transformation");
    ASSERT_EQ(resize.parameters().size(), 2u);
    EXPECT_EQ(resize.parameters().at("width").type, qel::_config_node::param_int);
    EXPECT_EQ(resize.parameters().at("width").default_value, L"0");
    EXPECT_EQ(resize.parameters().at("height").description,
        "Height of new image in pixels, if non-positive current height is assumed");
    const qel::_config_node rotate = describe("rotate");
    EXPECT_EQ(rotate.description(), "Arbitrary image rotation by given angle");
    EXPECT_EQ(rotate.parameters().at("angle").type, qel::_config_node::param_float);
    EXPECT_EQ(rotate.parameters().at("angle").default_value, L"0");
    EXPECT_EQ(describe("rotcw").description(), "Rotate clockwise, -90 degrees rotation");
    EXPECT_EQ(describe("rotccw").description(), "Rotate counter clockwise, +90 degrees rotation");
    EXPECT_EQ(describe("none").description(), "null transformation");
    for (const char* name : { "rotcw", "rotccw", "none" })
        EXPECT_TRUE(describe(name).parameters().empty()) << name;
}

TEST_F(Catalog, ARunSeesOnlyItsOwnPrefixedKeys)
{
    // Bare keys, keys of other entries and values that do not parse all leave the defaults: nothing to do.
    const qel::_config_params leave_alone[] = {
        { { "width", L"10" }, { "height", L"5" } },
        { { "rotate.width", L"10" }, { "resizer.width", L"10" } },
        { { "resize.width", L"abc" }, { "resize.height", L"" } },
        { { "resize.width", L"30" }, { "resize.height", L"-4" } },
        { { "resize.width", L"0" }, { "resize.height", L"0" } },
    };
    for (const auto& parameters : leave_alone) {
        progress_probe progress;
        const auto image = run("resize", parameters, progress);
        EXPECT_TRUE(bit_identical(*image, *original_));
        EXPECT_TRUE(progress.values.empty());
    }
    // Prefixed keys reach it; a size below 1 stands for the current one.
    const auto image = run("resize", { { "resize.width", L"-5" }, { "resize.height", L"10" }, { "width", L"7" } });
    EXPECT_EQ(image->get_width(), 30);
    EXPECT_EQ(image->get_height(), 10);
    const auto both = run("resize", { { "resize.width", L"15" }, { "resize.height", L"40" } });
    EXPECT_EQ(both->get_width(), 15);
    EXPECT_EQ(both->get_height(), 40);
}

TEST_F(Catalog, UnknownNamesAreRefused)
{
    for (const char* name : { "brightnes", "Resize", "resize.width", "", "rotate " }) {
        auto image = original_->clone();
        try {
            driver_.run(name, *image, {}, qel::dummy_task_controller);
            ADD_FAILURE() << "no exception for '" << name << "'";
        } catch (const qel::_nvterror_logic& e) {
            EXPECT_STREQ(e.what(), "Can't run image transformation: it's wrong or unsupported");
        }
        EXPECT_TRUE(bit_identical(*image, *original_));
    }
}

TEST_F(Catalog, NoneReportsOneAndChangesNothing)
{
    progress_probe progress;
    const auto image = run("none", { { "none.mask", L"1" }, { "none.x", L"2" } }, progress);
    EXPECT_TRUE(bit_identical(*image, *original_));
    EXPECT_EQ(progress.values, std::vector<float> { 1.f });
}

TEST_F(Catalog, RotateReducesItsAngleToOneTurn)
{
    // Angles that make no turn: nothing changes and nothing is reported.
    for (const wchar_t* angle : { L"0", L"360", L"-360", L"0.005", L"-0.009", L"720.004", L"abc" }) {
        progress_probe progress;
        const auto image = run("rotate", { { "rotate.angle", angle } }, progress);
        EXPECT_TRUE(bit_identical(*image, *original_)) << angle;
        EXPECT_TRUE(progress.values.empty()) << angle;
    }
    // The same turn written differently gives the same pixels. 1e30 in single precision is 120 modulo 360
    // (math.fmod(float32(1e30), 360) in Python).
    struct _case {
        const wchar_t* angle;
        const wchar_t* same_as;
    };
    for (const _case c : { _case { L"190", L"-170" }, _case { L"-200", L"160" }, _case { L"1e30", L"120" },
             _case { L"540", L"-180" }, _case { L"180", L"-180" } }) {
        const auto a = run("rotate", { { "rotate.angle", c.angle } });
        const auto b = run("rotate", { { "rotate.angle", c.same_as } });
        EXPECT_TRUE(bit_identical(*a, *b)) << c.angle;
        EXPECT_FALSE(bit_identical(*a, *original_)) << c.angle;
    }
    for (const auto& [degrees, reduced] :
        std::vector<std::pair<float, float>> { { 190.f, -170.f }, { -200.f, 160.f }, { 180.f, -180.f },
            { -180.f, -180.f }, { 179.5f, 179.5f }, { 1e30f, 120.f }, { -1e30f, -120.f }, { 3.4e38f, -136.f } })
        EXPECT_EQ(tr::reduce_angle(degrees), reduced) << degrees;
}

TEST_F(Catalog, QuarterTurnsByName)
{
    auto turned = run("rotcw", { { "rotcw.angle", L"45" } });
    EXPECT_EQ(turned->get_width(), 20);
    EXPECT_EQ(turned->get_height(), 30);
    driver_.run("rotccw", *turned, {}, qel::dummy_task_controller);
    EXPECT_TRUE(bit_identical(*turned, *original_));
    // +90 through "rotate" is the counter-clockwise quarter turn up to rounding.
    const auto ninety = run("rotate", { { "rotate.angle", L"90" } });
    auto exact = original_->clone();
    tr::rotate_ccw(*exact, qel::dummy_task_controller);
    ASSERT_EQ(ninety->get_width(), 20);
    for (int i = 0; i < exact->chnb().size(); ++i)
        ASSERT_NEAR(ninety->chnb().data()[i], exact->chnb().data()[i], 1e-5f) << i;
}

TEST_F(Catalog, GeometryEntriesIgnoreAMask)
{
    qel::_channel<float> odd_mask(3, 3);
    qel::_config_params parameters;
    parameters.set_pointer("resize.mask", &odd_mask);
    parameters.set_pointer("rotate.mask", &odd_mask);
    parameters.set_int("resize.width", 10);
    parameters.set_float("rotate.angle", 10.f);
    EXPECT_EQ(run("resize", parameters)->get_width(), 10);
    EXPECT_NO_THROW(run("rotate", parameters));
}

TEST(Mask, AWeightPlaneMustFitTheImage)
{
    const auto image = make_image(30, 20, varied_sample);
    qel::_channel<float> fits(30, 20), narrow(29, 20), turned(20, 30);

    qel::_config_params parameters;
    EXPECT_EQ(tr::read_mask(parameters, *image), nullptr);
    parameters.set_pointer("mask", &fits);
    EXPECT_EQ(tr::read_mask(parameters, *image), &fits);
    for (auto* wrong : { &narrow, &turned }) {
        parameters.set_pointer("mask", wrong);
        try {
            tr::read_mask(parameters, *image);
            ADD_FAILURE() << "no exception";
        } catch (const qel::_nvterror_bad_argument& e) {
            EXPECT_EQ(std::string(e.what()).find("does not fit the image of 30 x 20 pixels") != std::string::npos, true)
                << e.what();
        }
    }
    // Text that is no address is no mask.
    parameters.set_wstring("mask", L"not an address");
    EXPECT_EQ(tr::read_mask(parameters, *image), nullptr);
}

TEST(Mask, AnAddressThisProcessDidNotHandOutIsNoMask)
{
    // A plane that fits, named by hex text the way a preset or an option file could carry it: never read.
    const auto image = make_image(30, 20, varied_sample);
    auto foreign = std::make_unique<qel::_channel<float>>(30, 20);
    char hex[2 * sizeof(std::uintptr_t) + 1];
    const auto end = std::to_chars(hex, hex + sizeof(hex), reinterpret_cast<std::uintptr_t>(foreign.get()), 16).ptr;

    qel::_config_params parameters;
    parameters.set_wstring("mask", std::wstring(hex, end));
    EXPECT_EQ(tr::read_mask(parameters, *image), nullptr);
    parameters.set_wstring("mask", L"cafef00d");
    EXPECT_EQ(tr::read_mask(parameters, *image), nullptr);
}

TEST_F(Catalog, AMaskKeptInAFileNeverReachesATransformation)
{
    // A plane handed out as a mask and then freed, its address kept as text the way a presets file could
    // keep it: a set read from a file drops its pointer keys, so the freed plane is never read and the run
    // is the run over the whole image.
    auto plane = std::make_unique<qel::_channel<float>>(30, 20);
    qel::_config_params handed;
    handed.set_pointer("chroma.mask", plane.get());
    EXPECT_EQ(handed.subset("chroma").get_pointer("mask"), plane.get());
    plane.reset();

    qel::_config_params whole { { "chroma.gain", L"1.5" } };
    qel::_config_params read = whole;
    read.set_wstring("chroma.mask", handed.get("chroma.mask"));
    read.set_wstring("mask", handed.get("chroma.mask"));
    qel::drop_pointer_keys(read);
    EXPECT_EQ(whole, read);
    EXPECT_TRUE(bit_identical(*run("chroma", read), *run("chroma", whole)));
}

} // namespace
