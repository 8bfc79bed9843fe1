/*
 * Pins the behaviour of the working image: three float planes b, e and f that share one size with
 * the metadata. The tests follow an image from construction through range repair, swapping,
 * cloning, resizing and replacement of its planes. After a refused or failed call they check that
 * the old size, and where it matters the samples, are still there. Tests that swap use a fixture
 * that points TMPDIR at a folder of their own. Refusals are mostly compared by assertion text, so
 * rewording a condition in the library breaks them.
 */
#include "image/internal_image.h"

#include "color/color.h"
#include "color/colorspace.h"
#include "image/bitmap_image.h"
#include "image_test_support.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using qel::_channel;
using qel::image::_internal_image;
using qel::image::_internal_image_meta;

// Used as input only: EXPECT_EQ against a NaN fails even when the value is a NaN.
constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_inf = std::numeric_limits<float>::infinity();

// Returns the text of the logic error that f raises, or a fixed sentence when f returns normally,
// so a missing exception shows up as a text mismatch. An exception of another kind passes through
// and fails the test.
template <class F> std::string logic_error_text(F&& f)
{
    try {
        f();
    } catch (const qel::_nvterror_logic& e) {
        return e.what();
    }
    return "no _nvterror_logic";
}

// Gives sample i, counted through the plane's storage, the value first + step × i. With first 1
// and step 0.5, sample 63 becomes 32.5. The plane must be resident.
void fill(_channel<float>& plane, float first, float step)
{
    for (int i = 0; i < plane.size(); ++i)
        plane.data()[i] = first + step * static_cast<float>(i);
}

// The sizes are compared first, so memcmp doesn't read past the smaller plane. Comparing bits
// makes equal NaNs match and tells 0 from -0.
bool same_bits(const _channel<float>& a, const _channel<float>& b)
{
    return a.width() == b.width() && a.height() == b.height()
        && std::memcmp(a.data(), b.data(), static_cast<std::size_t>(a.size()) * sizeof(float)) == 0;
}

TEST(InternalImage, SizesThatAreNotPositiveAreRefused)
{
    // Both constructors must report this same text, whether the size comes as two numbers or
    // inside a metadata object.
    const std::string assertion = "Assertion '( get_width() > 0 ) && ( get_height() > 0 )'";
    for (auto [w, h] : std::vector<std::pair<int, int>> { { 0, 10 }, { 10, 0 }, { -5, -5 }, { -1, 3 } }) {
        EXPECT_EQ(logic_error_text([&] { _internal_image image(w, h, -30.f); }), assertion) << w << " x " << h;
        EXPECT_EQ(logic_error_text([&] { _internal_image image(std::make_unique<_internal_image_meta>(w, h, -30.f)); }),
            assertion)
            << w << " x " << h;
    }
    _internal_image image(3, 2, -30.f);
    EXPECT_EQ(logic_error_text([&] { image.resize(0, 5); }), "Assertion '0 != new_width'");
    EXPECT_EQ(logic_error_text([&] { image.resize(5, 0); }), "Assertion '0 != new_height'");
    // The refused resizes must not have changed either dimension, even though one of the two given
    // was usable.
    EXPECT_EQ(image.get_width(), 3);
    EXPECT_EQ(image.get_height(), 2);
}

TEST(InternalImage, NewImageIsZeroFilledOfKindZeroWithItsBnoise)
{
    _internal_image image(4, 3, -30.f);
    EXPECT_EQ(image.kind(), qel::image::k_kind_internal);
    EXPECT_EQ(image.get_width(), 4);
    EXPECT_EQ(image.get_height(), 3);
    // Each plane is checked for its own size, since they are separate buffers that the image has
    // to keep in step.
    for (const _channel<float>* plane : { &image.chnb(), &image.chne(), &image.chnf() }) {
        ASSERT_EQ(plane->width(), 4);
        ASSERT_EQ(plane->height(), 3);
        for (int i = 0; i < plane->size(); ++i)
            EXPECT_EQ(plane->data()[i], 0.f);
    }
    EXPECT_EQ(image.get_bnoise(), -30.f);
    EXPECT_EQ(_internal_image_meta::bnoise_tag_name(), "NVT::bnoise");
}

TEST(InternalImage, EffectiveBnoise)
{
    // A negative stored value means no measurement and selects the default level; zero counts as a
    // real measurement and is returned as it is. The stored value itself stays unchanged in both
    // cases.
    struct {
        float stored;
        float effective;
    } const cases[] = {
        { -1.f, 0.0068516443f }, // not measured: the default level
        { -30.f, 0.0068516443f },
        { 0.f, 0.f },
        { 0.25f, 0.25f },
    };
    for (const auto& c : cases) {
        _internal_image image(1, 1, c.stored);
        EXPECT_EQ(image.get_bnoise(), c.stored);
        EXPECT_EQ(image.get_effective_bnoise(), c.effective) << c.stored;
    }
}

TEST(InternalImage, PixelIsAQozColourValue)
{
    _internal_image image(3, 2, -30.f);
    // Samples lie row by row, so (x, y) is at x + y × width: (2, 1) in an image 3 wide is index 5,
    // the last sample. This makes a swap of x and y visible.
    const int i = 2 + 1 * 3;
    image.chnb().data()[i] = 1.5f;
    image.chne().data()[i] = -0.25f;
    image.chnf().data()[i] = 0.125f;
    const qel::color::_color pixel = image.get_pixel(2, 1);
    EXPECT_EQ(pixel.id, qel::color::ccs_qoz);
    EXPECT_EQ(pixel.c0, 1.5f);
    EXPECT_EQ(pixel.c1, -0.25f);
    EXPECT_EQ(pixel.c2, 0.125f);
    // The first column and the first row outside are refused. (3, 0) would otherwise land on index
    // 3, which is a real sample of row 1.
    EXPECT_THROW(image.get_pixel(3, 0), qel::_nvterror_logic);
    EXPECT_THROW(image.get_pixel(0, 2), qel::_nvterror_logic);
}

// One sample (b, e, f): what the check says, what the repair writes and how many writes it counts.
struct _range_case {
    float b, e, f;
    // Result of the check before any repair. It can be true while writes is not 0, because the
    // check tolerates a little more than the repair does.
    bool valid;
    // Expected samples after the repair, compared exactly.
    float fixed_b, fixed_e, fixed_f;
    std::uint64_t writes;
};

TEST(InternalImage, RangeCheckAndRepair)
{
    // The natural logarithm of the largest float is the top of the range of b, and -30 is its
    // floor. For e and f the limits are -0.96 and 0.96, and the check accepts 1 % beyond them:
    // 0.96 × 1.01 = 0.9696 passes while 0.97 doesn't. The repair knows no tolerance and sets both
    // to 0.96, counting one write each.
    const float max_b = std::log(std::numeric_limits<float>::max());
    ASSERT_EQ(max_b, 88.72284f);
    const _range_case cases[] = {
        { 0.f, 0.f, 0.f, true, 0.f, 0.f, 0.f, 0 },
        { -30.f, 0.5f, -0.5f, true, -30.f, 0.5f, -0.5f, 0 }, // the floor itself is valid
        { -30.0001f, 0.f, 0.f, false, -30.f, 0.f, 0.f, 1 },
        { max_b, 0.96f, -0.96f, true, max_b, 0.96f, -0.96f, 0 },
        { k_nan, 0.f, 0.f, false, max_b, 0.f, 0.f, 1 }, // NaN counts once and goes to the top
        { k_inf, 0.f, 0.f, false, max_b, 0.f, 0.f, 1 },
        { -k_inf, 0.f, 0.f, false, -30.f, 0.f, 0.f, 1 },
        { 0.f, 0.9696f, 0.f, true, 0.f, 0.96f, 0.f, 1 }, // within the 1 % tolerance, still clamped
        { 0.f, 0.97f, 0.f, false, 0.f, 0.96f, 0.f, 1 },
        { 0.f, -0.9696f, 0.f, true, 0.f, -0.96f, 0.f, 1 },
        { 0.f, -0.97f, 0.f, false, 0.f, -0.96f, 0.f, 1 },
        { 0.f, 0.f, k_nan, false, 0.f, 0.f, 0.96f, 1 },
        { 0.f, k_nan, -k_inf, false, 0.f, 0.96f, -0.96f, 2 },
        { k_nan, k_nan, k_nan, false, max_b, 0.96f, 0.96f, 3 },
    };
    for (const auto& c : cases) {
        _internal_image image(1, 1, -30.f);
        image.chnb().data()[0] = c.b;
        image.chne().data()[0] = c.e;
        image.chnf().data()[0] = c.f;
        SCOPED_TRACE(testing::Message() << "b " << c.b << " e " << c.e << " f " << c.f);
        // The check has to run before the repair, which changes the samples it looks at.
        EXPECT_EQ(image.has_valid_ranges(), c.valid);
        EXPECT_EQ(image.fix_ranges(), c.writes);
        EXPECT_EQ(image.chnb().data()[0], c.fixed_b);
        EXPECT_EQ(image.chne().data()[0], c.fixed_e);
        EXPECT_EQ(image.chnf().data()[0], c.fixed_f);
        EXPECT_TRUE(image.has_valid_ranges());
        // A second repair finds nothing to write, so limits reached by clamping must not be
        // clamped and counted again.
        EXPECT_EQ(image.fix_ranges(), 0u);
    }
}

TEST(InternalImage, RangeRepairCountsEverySampleOfALargeImage)
{
    // Large enough to be split across the worker threads; each sub-range counts on its own.
    _internal_image image(1000, 300, -30.f);
    // The count is per sample and plane, not per pixel: an index divisible by 77 is damaged in b
    // and in f and adds two. For 300000 pixels that makes 42858 + 27273 = 70131 writes. A count
    // lost when sub-ranges are added up would show here.
    std::uint64_t expected = 0;
    for (int i = 0; i < image.chnb().size(); ++i) {
        if (i % 7 == 0) {
            image.chnb().data()[i] = k_nan;
            ++expected;
        }
        if (i % 11 == 0) {
            image.chnf().data()[i] = -2.f;
            ++expected;
        }
    }
    EXPECT_FALSE(image.has_valid_ranges());
    EXPECT_EQ(image.fix_ranges(), expected);
    EXPECT_TRUE(image.has_valid_ranges());
}

TEST(InternalImage, MeanBrightnessIgnoresTheFloor)
{
    // Only samples above -30 enter the sum and the divisor. The first case is (1 + 2 + 3) / 3 = 2,
    // the second (4 - 29) / 2 = -12.5 with -30 and -31 left out, and the third uses all four
    // samples: -28 / 4 = -7.
    struct {
        std::vector<float> b;
        float mean;
    } const cases[] = {
        { { 1.f, 2.f, 3.f, -30.f }, 2.f },
        { { -30.f, -31.f, 4.f, -29.f }, -12.5f },
        { { 0.5f, 0.25f, -29.5f, 0.75f }, -7.f },
    };
    for (const auto& c : cases) {
        _internal_image image(2, 2, -30.f);
        std::copy(c.b.begin(), c.b.end(), image.chnb().data());
        EXPECT_FLOAT_EQ(image.compute_mean_b(), c.mean);
        EXPECT_EQ(image.get_mean_b(), image.compute_mean_b());
    }
    _internal_image dark(2, 1, -30.f);
    dark.chnb().data()[0] = dark.chnb().data()[1] = -30.f;
    // With no sample above the floor there is nothing to divide by, and callers get NaN rather
    // than 0 or -30.
    EXPECT_TRUE(std::isnan(dark.compute_mean_b())) << "no qualifying sample";
}

class InternalImageMemory : public ::testing::Test {
protected:
    // Declared before tmpdir_, whose initializer needs the path. Members are destroyed in reverse,
    // so TMPDIR is restored before the folder goes.
    nvt_test::temp_dir tmp_;
    nvt_test::scoped_env tmpdir_ { "TMPDIR", tmp_.path().c_str() };
};

TEST_F(InternalImageMemory, SwapRoundTripRestoresEveryBit)
{
    _internal_image image(37, 23, -30.f);
    std::mt19937 random(7);
    for (_channel<float>* plane : { &image.chnb(), &image.chne(), &image.chnf() })
        for (int i = 0; i < plane->size(); ++i) {
            const std::uint32_t bits = random(); // any pattern: NaN payloads, denormals, negative zero
            std::memcpy(&plane->data()[i], &bits, sizeof(bits));
        }
    // The copy has to be taken now, because clone refuses an image that is swapped out.
    const std::unique_ptr<_internal_image> before = image.clone();

    image.swap_out();
    EXPECT_FALSE(image.is_resident());
    // While swapped out, a plane answers null for its samples, so callers must swap in before they
    // touch them.
    EXPECT_EQ(image.chnb().data(), nullptr);
    image.swap_out(); // a second swap-out writes nothing new
    image.swap_in();
    EXPECT_TRUE(image.is_resident());
    image.swap_in(); // nothing to do on a resident image

    EXPECT_TRUE(same_bits(image.chnb(), before->chnb()));
    EXPECT_TRUE(same_bits(image.chne(), before->chne()));
    EXPECT_TRUE(same_bits(image.chnf(), before->chnf()));
}

TEST_F(InternalImageMemory, SwapInRestoresAMixOfStates)
{
    _internal_image image(8, 8, -30.f);
    fill(image.chnb(), 1.f, 0.5f);
    fill(image.chne(), -0.5f, 0.01f);
    // Swaps out one plane behind the image's back. The image counts as resident only when all
    // three planes are in memory, so it already answers false.
    image.chne().buffer().swap_out();
    EXPECT_FALSE(image.is_resident());
    // Has to deal with e being out already, and the swap_in below with b being back already;
    // neither may lose the samples of the plane that is ahead.
    image.swap_out();
    image.chnb().buffer().swap_in();
    EXPECT_FALSE(image.is_resident());
    image.swap_in();
    ASSERT_TRUE(image.is_resident());
    // Sample 63 is 1 + 0.5 × 63 = 32.5. Exact comparison works because fill computes the same
    // float expression.
    EXPECT_EQ(image.chnb().data()[63], 1.f + 0.5f * 63);
    EXPECT_EQ(image.chne().data()[10], -0.5f + 0.01f * 10);
}

TEST_F(InternalImageMemory, CloneOfASwappedOutImageIsRefusedAndChangesNothing)
{
    _internal_image image(4, 4, 0.5f);
    fill(image.chnb(), 2.f, 1.f);
    image.swap_out();
    EXPECT_EQ(logic_error_text([&] { image.clone(); }), "Assertion 'is_resident()'");
    // The refused clone must not swap the image in as a side effect.
    EXPECT_FALSE(image.is_resident());
    image.swap_in();
    // The last of 16 samples is 2 + 15 = 17, so the data survived both the refusal and the swap.
    EXPECT_EQ(image.clone()->chnb().data()[15], 17.f);
}

TEST(InternalImage, CloneCopiesPlanesAndExtraMeta)
{
    _internal_image image(3, 2, 0.75f);
    fill(image.chnb(), -3.f, 0.5f);
    fill(image.chne(), 0.1f, 0.01f);
    fill(image.chnf(), -0.1f, -0.01f);
    image.get_meta().set("DPI", qel::image::make_float_tag(300.f));
    // A tag outside the extra metadata, set to show that clone selects tags instead of copying the
    // whole collection.
    image.get_meta().set("Private", qel::image::make_int_tag(1));
    image.get_meta().external_blocks()["EXIF"].set("Model", qel::image::make_string_tag(L"X"));

    const std::unique_ptr<_internal_image> copy = image.clone();
    EXPECT_TRUE(same_bits(copy->chnb(), image.chnb()));
    EXPECT_TRUE(same_bits(copy->chne(), image.chne()));
    EXPECT_TRUE(same_bits(copy->chnf(), image.chnf()));
    // The copy owns its memory, so writing to one image can't change the other.
    EXPECT_NE(copy->chnb().data(), image.chnb().data());
    EXPECT_EQ(copy->get_bnoise(), 0.75f);
    EXPECT_EQ(copy->get_meta().get("DPI"), image.get_meta().get("DPI"));
    EXPECT_EQ(copy->get_meta().count("Private"), 0u) << "only the extra meta travels";
    EXPECT_EQ(copy->get_meta().external("EXIF").get("Model"), image.get_meta().external("EXIF").get("Model"));
}

TEST(InternalImage, ResizeZeroFillsAndSetsTheMetaSize)
{
    _internal_image image(3, 2, -30.f);
    fill(image.chnb(), 1.f, 1.f);
    image.resize(3, 2); // same size: cleared in place
    // Sample 5 was 6 before the call. A resize to the same size therefore still erases the picture
    // and can't be used as a cheap no-op.
    EXPECT_EQ(image.chnb().data()[5], 0.f);
    fill(image.chne(), 1.f, 1.f);
    image.resize(5, 7);
    for (const _channel<float>* plane : { &image.chnb(), &image.chne(), &image.chnf() }) {
        ASSERT_EQ(plane->width(), 5);
        ASSERT_EQ(plane->height(), 7);
        for (int i = 0; i < plane->size(); ++i)
            ASSERT_EQ(plane->data()[i], 0.f);
    }
    EXPECT_EQ(image.get_width(), 5);
    EXPECT_EQ(image.get_height(), 7);
}

TEST_F(InternalImageMemory, ResizeThatRunsOutOfMemoryLeavesTheImageWhole)
{
    // Whichever of the three new planes cannot be had, b, e and f keep one size, their samples and the meta.
    image_test::_watching_allocator allocator;
    for (int failing = 1; failing <= 3; ++failing) {
        _internal_image image(4, 3, -30.f);
        fill(image.chnb(), 1.f, 1.f);
        fill(image.chne(), 2.f, 1.f);
        fill(image.chnf(), 3.f, 1.f);
        // Armed only after construction, so the count starts at the first plane that resize asks
        // for. With 3, two planes are granted and the third gets null, the case where a resize
        // that replaced planes one by one would leave mixed sizes.
        allocator.fail_call(failing);
        EXPECT_THROW(image.resize(40, 30), std::bad_alloc) << "allocation " << failing;
        // Disarms the counter, so a resize that asked for fewer blocks can't leave a failure
        // waiting for the next call.
        allocator.fail_call(0);
        for (const _channel<float>* plane : { &image.chnb(), &image.chne(), &image.chnf() }) {
            EXPECT_EQ(plane->width(), 4);
            EXPECT_EQ(plane->height(), 3);
        }
        // The last of the 12 samples: 1 + 11, and likewise 2 + 11 and 3 + 11 for the other planes.
        EXPECT_EQ(image.chnb().data()[11], 12.f);
        EXPECT_EQ(image.chne().data()[11], 13.f);
        EXPECT_EQ(image.chnf().data()[11], 14.f);
        EXPECT_EQ(image.get_width(), 4);
        EXPECT_EQ(image.get_height(), 3);
        image.resize(8, 6); // and it stays usable
        EXPECT_EQ(image.chnf().size(), 48);
    }
    // The planes granted before a failure have to be freed too, or they would still be counted
    // here.
    EXPECT_EQ(allocator.live(), 0);
}

TEST_F(InternalImageMemory, ResizeOfASwappedOutImageGivesFreshPlanes)
{
    _internal_image image(4, 4, -30.f);
    image.swap_out();
    // Same size, but there is no memory to clear in place. The image must become resident with
    // zeros, without a swap_in by the caller.
    image.resize(4, 4);
    EXPECT_TRUE(image.is_resident());
    EXPECT_EQ(image.chnf().data()[15], 0.f);
}

TEST(InternalImage, AssignChecksEveryPlaneInOrder)
{
    _internal_image image(2, 2, -30.f);
    // For a target of 3 x 2, narrow is wrong only in width and short_ only in height, so each
    // message can be traced to one dimension.
    _channel<float> ok(3, 2), narrow(2, 2), short_(3, 1);
    struct {
        int w, h;
        const _channel<float>*b, *e, *f;
        const char* text;
    } const cases[] = {
        { 0, 2, &ok, &ok, &ok, "Assertion '0 != new_width'" },
        { 3, 0, &ok, &ok, &ok, "Assertion '0 != new_height'" },
        { 3, 2, &narrow, &ok, &ok, "Assertion 'new_width == new_chnb.width()'" },
        { 3, 2, &ok, &narrow, &ok, "Assertion 'new_width == new_chne.width()'" },
        { 3, 2, &ok, &ok, &narrow, "Assertion 'new_width == new_chnf.width()'" },
        { 3, 2, &narrow, &short_, &ok, "Assertion 'new_width == new_chnb.width()'" }, // widths before heights
        { 3, 2, &short_, &ok, &ok, "Assertion 'new_height == new_chnb.height()'" },
        { 3, 2, &ok, &short_, &ok, "Assertion 'new_height == new_chne.height()'" },
        { 3, 2, &ok, &ok, &short_, "Assertion 'new_height == new_chnf.height()'" },
    };
    // A size of 0 would also differ from the planes, yet the message names the zero, so that test
    // comes first. After each refusal the image must still be 2 x 2.
    for (const auto& c : cases) {
        EXPECT_EQ(logic_error_text([&] { image.assign(c.w, c.h, *c.b, *c.e, *c.f); }), c.text);
        EXPECT_EQ(image.get_width(), 2);
        EXPECT_EQ(image.chnb().width(), 2);
    }
}

TEST(InternalImage, AssignCopiesThePlanes)
{
    _internal_image image(2, 2, -30.f);
    _channel<float> b(3, 2), e(3, 2), f(3, 2);
    fill(b, 1.f, 1.f);
    fill(e, -0.5f, 0.1f);
    fill(f, 0.5f, -0.1f);
    image.assign(3, 2, b, e, f);
    EXPECT_TRUE(same_bits(image.chnb(), b));
    EXPECT_TRUE(same_bits(image.chne(), e));
    EXPECT_TRUE(same_bits(image.chnf(), f));
    EXPECT_NE(image.chnb().data(), b.data()) << "the given planes stay with the caller";
    EXPECT_EQ(image.get_width(), 3);
    EXPECT_EQ(image.get_height(), 2);

    // The source of e is the image's own b plane, so assign must cope with arguments that alias
    // its planes and must not clear or free them before they are read.
    image.assign(3, 2, image.chnb(), image.chnb(), image.chnf()); // its own planes, in place
    EXPECT_TRUE(same_bits(image.chne(), b));
}

TEST(InternalImage, TakePlanesMovesThemInWithoutCopying)
{
    _internal_image image(2, 2, -7.f);
    image.get_meta().set("DPI", qel::image::make_float_tag(300.f));
    // odd is 5 x 3 and holds 15 samples like the 3 x 5 planes, so comparing sample counts alone
    // would let it through.
    _channel<float> b(3, 5), e(3, 5), f(3, 5), odd(5, 3);
    fill(b, 1.f, 1.f);
    const float* samples = b.data();

    // Planes of different sizes are refused and stay with the caller.
    EXPECT_THROW(image.take_planes(std::move(b), std::move(odd), std::move(f)), qel::_nvterror_logic);
    EXPECT_EQ(image.get_width(), 2);
    // std::move only permits the callee to take the plane. Because the call checks before it moves
    // anything, b still owns its samples and can be passed again below.
    EXPECT_EQ(b.data(), samples);

    image.take_planes(std::move(b), std::move(e), std::move(f));
    // The same address as before the call: the buffer changed owner and no sample was copied.
    EXPECT_EQ(image.chnb().data(), samples);
    EXPECT_EQ(image.get_width(), 3);
    EXPECT_EQ(image.get_height(), 5);
    EXPECT_EQ(image.chne().width(), 3);
    // Only the size in the metadata follows the new planes; bnoise and the tags stay.
    EXPECT_EQ(image.get_bnoise(), -7.f);
    EXPECT_EQ(qel::image::read_float_tag(image.get_meta().get("DPI")), 300.f);
}

TEST(InternalImage, CreateFromAnotherImageTakesItsSizeAndExtraMeta)
{
    auto meta = std::make_unique<qel::image::_bitmap_image_meta>(5, 4, qel::color::_colorspace_sRGB::create(true));
    meta->set("DPI", qel::image::make_float_tag(72.f));
    qel::image::_bitmap_image_float bitmap(std::move(meta));

    const std::unique_ptr<_internal_image> image = qel::image::create_internal_image(bitmap);
    EXPECT_EQ(image->get_width(), 5);
    EXPECT_EQ(image->get_height(), 4);
    // Bnoise starts as unmeasured, and the planes are left at zero: the pixels of the bitmap are
    // not converted.
    EXPECT_EQ(image->get_bnoise(), -30.f);
    EXPECT_EQ(qel::image::read_float_tag(image->get_meta().get("DPI")), 72.f);
    EXPECT_EQ(image->chnb().data()[19], 0.f);
}

TEST(InternalImage, MetaAnswersTheProcessWideQozDescriptorWhileItExists)
{
    // Created before the descriptor and used after it is gone, so the metadata has to look the
    // descriptor up on each call instead of keeping a reference to it.
    _internal_image image(1, 1, -30.f);
    {
        image_test::_qoz_scope qoz;
        qel::image::create_qoz_colorspace(); // a second start-up step keeps the same object
        const qel::color::_colorspace& space = image.get_meta().get_colorspace();
        EXPECT_EQ(&space, qel::image::get_qoz_colorspace());
        EXPECT_STREQ(space.get_name(), "qoz");
        EXPECT_EQ(space.get_state(), 0);
    }
    qel::image::free_qoz_colorspace(); // a second shut-down step does nothing
    EXPECT_EQ(qel::image::get_qoz_colorspace(), nullptr);
    EXPECT_THROW(image.get_meta().get_colorspace(), qel::_nvterror_logic);
}

} // namespace
