// Crop: the kept rectangle against the source positions, the whole image and a single
// pixel, the meta size, refused rectangles, progress and cancellation.

#include "transform/crop/crop.h"

#include "../engine_test_support.h"
#include "image/internal_image.h"
#include "runtime/nvterror.h"

#include <gtest/gtest.h>

#include <vector>

namespace qel::transformation {
namespace {

using engine_test::bit_identical;
using engine_test::pixel_at;
using engine_test::recording_controller;

// Crops a small image whose planes encode each pixel's own source position, so every kept value
// shows where it came from. The accepted rectangles are checked by size, values, noise tag and
// progress reports. Refused and cancelled crops are compared bit for bit with a freshly built
// copy, which requires a failed crop to leave its image untouched.
class Crop : public engine_test::EngineTest { };

/// A 7 × 5 image whose pixel (x, y) is (x + 10y, −x, −y − 0.5).
std::unique_ptr<image::_internal_image> numbered(float bnoise = -4.f)
{
    auto image = std::make_unique<image::_internal_image>(7, 5, bnoise);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 7; ++x) {
            // With x below 10, each b is unique: pixel (6, 4) holds 46, so a swapped or shifted
            // index shows up.
            image->chnb().row(y)[x] = static_cast<float>(x + 10 * y);
            image->chne().row(y)[x] = static_cast<float>(-x);
            image->chnf().row(y)[x] = static_cast<float>(-y) - 0.5f;
        }
    }
    return image;
}

TEST_F(Crop, KeepsTheRectangle)
{
    struct case_t {
        int left, top, right, bottom;
    };
    // Covers an inner rectangle, the whole image, its last pixel alone, a single inner pixel,
    // full-width rows and one full-height column.
    for (const case_t c : { case_t { 2, 1, 5, 4 }, case_t { 0, 0, 7, 5 }, case_t { 6, 4, 7, 5 }, case_t { 3, 2, 4, 3 },
             case_t { 0, 3, 7, 4 }, case_t { 4, 0, 5, 5 } }) {
        auto image = numbered();
        recording_controller progress;
        crop(*image, progress, c.left, c.top, c.right, c.bottom);
        const int w = c.right - c.left;
        const int h = c.bottom - c.top;
        ASSERT_EQ(image->get_width(), w);
        ASSERT_EQ(image->get_height(), h);
        EXPECT_EQ(image->get_bnoise(), -4.f);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const auto p = pixel_at(*image, y * w + x);
                EXPECT_EQ(p.b, static_cast<float>(x + c.left + 10 * (y + c.top)));
                EXPECT_EQ(p.e, static_cast<float>(-(x + c.left)));
                EXPECT_EQ(p.f, static_cast<float>(-(y + c.top)) - 0.5f);
            }
        }
        // One report per kept row, not per source row, ending at 1.
        EXPECT_EQ(progress.reports.size(), static_cast<std::size_t>(h));
        EXPECT_FLOAT_EQ(progress.reports.back(), 1.f);
    }
    // The whole image comes back bit for bit.
    auto whole = numbered();
    crop(*whole, dummy_task_controller, 0, 0, 7, 5);
    EXPECT_TRUE(bit_identical(*whole, *numbered()));
}

TEST_F(Crop, RefusesARectangleOutsideTheImageAndSurvivesACancellation)
{
    struct case_t {
        int left, top, right, bottom;
    };
    // In order: left below 0, right past 7, bottom past 5, zero width, and bottom above top.
    for (const case_t c : { case_t { -1, 0, 3, 3 }, case_t { 0, 0, 8, 5 }, case_t { 0, 0, 7, 6 }, case_t { 3, 0, 3, 5 },
             case_t { 0, 4, 7, 2 } }) {
        auto image = numbered();
        EXPECT_THROW(crop(*image, dummy_task_controller, c.left, c.top, c.right, c.bottom), _nvterror_bad_argument);
        EXPECT_TRUE(bit_identical(*image, *numbered()));
    }
    auto image = numbered();
    // The controller throws at the first report above 0.5, when the crop is partly done; size and
    // planes must still be the old ones.
    recording_controller stop(0.5f);
    EXPECT_THROW(crop(*image, stop, 1, 0, 6, 5), _nvterror_cancelled);
    EXPECT_TRUE(bit_identical(*image, *numbered()));
    EXPECT_EQ(image->get_width(), 7);
}

} // namespace
} // namespace qel::transformation
