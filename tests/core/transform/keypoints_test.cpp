// The keypoints diagnostic: the tile list it prints, the brightness plane rebuilt up to rounding, and the size
// checks in their order.

#include "transform/keypoints/keypoints.h"

#include "hdri/keypoints.h"
#include "image/internal_image.h"
#include "runtime/config_node.h"
#include "runtime/config_params.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::unique_ptr<qel::image::_internal_image> random_image(int w, int h)
{
    auto image = std::make_unique<qel::image::_internal_image>(w, h, -30.0f);
    std::mt19937 random(static_cast<unsigned>(w * 31 + h));
    std::uniform_real_distribution<float> value(-3.0f, 3.0f);
    float* b = image->chnb().data();
    for (int i = 0; i < image->chnb().size(); ++i)
        b[i] = value(random) + 0.001f * static_cast<float>(i % w);
    image->chne().data()[0] = 0.25f;
    return image;
}

// Runs the diagnostic and returns what it printed.
std::string run_keypoints(qel::image::_internal_image& image, int amount)
{
    testing::internal::CaptureStdout();
    try {
        qel::transformation::keypoints(image, qel::dummy_task_controller, amount);
    } catch (...) {
        testing::internal::GetCapturedStdout();
        throw;
    }
    return testing::internal::GetCapturedStdout();
}

// The largest difference between plane b and a copy of its former samples, relative to 3 (the samples' size).
double worst_change(const qel::image::_internal_image& image, const std::vector<float>& before)
{
    double worst = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        const double d = std::fabs(double(image.chnb().data()[i]) - before[i]);
        worst = std::isnan(d) ? INFINITY : std::max(worst, d);
    }
    return worst;
}

TEST(Keypoints, PrintsTheTilesOfA4000By3000ImageAndRebuildsIt)
{
    // The tile list of the worked example: decomposition, an empty line, then the same tiles backwards.
    const char* tiles[] = { "horz\t4000x3000", "vert\t2000x3000", "horz\t2000x1500", "vert\t1000x1500",
        "horz\t1000x750", "vert\t500x750", "horz\t500x375", "vert\t250x375", "horz\t250x188", "vert\t125x188",
        "horz\t125x94", "horz\t63x94", "vert\t32x94" };
    std::string expected;
    for (const char* t : tiles)
        expected += std::string(t) + "\n";
    expected += "\n";
    for (int i = static_cast<int>(std::size(tiles)) - 1; i >= 0; --i)
        expected += std::string(tiles[i]) + "\n";

    auto image = random_image(4000, 3000);
    const std::vector<float> before(image->chnb().data(), image->chnb().data() + image->chnb().size());
    EXPECT_EQ(run_keypoints(*image, 50), expected);
    EXPECT_LT(worst_change(*image, before), 3e-5);
    EXPECT_EQ(image->chne().data()[0], 0.25f);
    EXPECT_EQ(image->chnf().data()[0], 0.0f);
}

TEST(Keypoints, SmallAndOddSizesRebuild)
{
    struct case_ {
        int w, h, amount;
        const char* printed; // the decomposition half, null when not checked
    };
    const case_ cases[] = {
        // Only the final level: 100 is not above the minimum size 100.
        { 100, 100, 50, "horz\t100x100\nvert\t50x100\n\n" },
        // Odd sides (125 → 63, 37 → 19), then rows only while the columns are short enough.
        { 125, 37, 6,
            "horz\t125x37\nvert\t63x37\nhorz\t63x19\nvert\t32x19\nhorz\t32x10\nhorz\t16x10\nhorz\t8x10\n"
            "vert\t4x10\n\n" },
        { 11, 11, 1, "horz\t11x11\nvert\t6x11\n\n" },
        { 257, 611, 3, nullptr },
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        auto image = random_image(c.w, c.h);
        const std::vector<float> before(image->chnb().data(), image->chnb().data() + image->chnb().size());
        const std::string printed = run_keypoints(*image, c.amount);
        if (c.printed) {
            EXPECT_EQ(printed.substr(0, printed.find("\n\n") + 2), c.printed);
        }
        EXPECT_LT(worst_change(*image, before), 3e-5);
    }
}

TEST(Keypoints, SizeChecksComeInTheirOrder)
{
    struct case_ {
        int w, h, amount;
        const char* message;
    };
    const case_ cases[] = {
        { 10, 5, 0, "Assertion 'amount >= 1'" },
        { 10, 5, 50, "Assertion 'image_width > qel::utils::G_WAVELET_MIN_ARRAY_LENGTH'" },
        { 10, 5000, 50, "Assertion 'image_width > qel::utils::G_WAVELET_MIN_ARRAY_LENGTH'" },
        { 5000, 10, 50, "Assertion 'image_height > qel::utils::G_WAVELET_MIN_ARRAY_LENGTH'" },
        { 99, 5000, 50, "Assertion 'minsize <= qel::utils::minimum( image_width, image_height )'" },
        { 15, 15, 8, "Assertion 'minsize <= qel::utils::minimum( image_width, image_height )'" },
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " amount " << c.amount);
        auto image = random_image(c.w, c.h);
        const std::vector<float> before(image->chnb().data(), image->chnb().data() + image->chnb().size());
        try {
            run_keypoints(*image, c.amount);
            ADD_FAILURE() << "no error";
        } catch (const qel::_nvterror_logic& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_EQ(worst_change(*image, before), 0.0);
    }
}

TEST(Keypoints, InverseStepUndoesTheForwardStep)
{
    // Every length from 2 up, with a stride, against a line of known samples.
    std::vector<float> work;
    for (int n = 2; n <= 40; ++n) {
        std::vector<float> line(static_cast<std::size_t>(n) * 3, 7.0f);
        for (int i = 0; i < n; ++i)
            line[static_cast<std::size_t>(i) * 3] = std::sin(0.7f * static_cast<float>(i)) * 4.0f;
        const std::vector<float> before = line;
        qel::utils::wavelet_forward(line.data(), 3, n, work);
        qel::utils::wavelet_inverse(line.data(), 3, n, work);
        for (std::size_t i = 0; i < line.size(); ++i)
            ASSERT_NEAR(line[i], before[i], 2e-6) << "n " << n << " sample " << i;
    }
}

} // namespace

namespace {

TEST(Keypoints, CatalogEntryRunsWithAmount50)
{
    const qel::transformation::_keypoints entry;
    const qel::_config_node node = entry.describe();
    EXPECT_EQ(node.name(), "keypoints");
    // 100 × 100 passes the minimum size 100 of the amount 50 and takes only the final level; 99 would not.
    auto image = random_image(100, 100);
    testing::internal::CaptureStdout();
    entry.apply(*image, {}, qel::dummy_task_controller);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "horz\t100x100\nvert\t50x100\n\nvert\t50x100\nhorz\t100x100\n");
    auto small = random_image(99, 120);
    EXPECT_THROW(entry.apply(*small, {}, qel::dummy_task_controller), qel::_nvterror_logic);
}

} // namespace
