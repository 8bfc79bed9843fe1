// Single colour values: typed constructors, convert, and agreement with the block path.

#include "color/ccs_converter.h"
#include "color/color.h"
#include "color/conv_map.h"
#include "color/locus.h"
#include "runtime/nvterror.h"
#include "runtime/task_controller.h"

#include "support/color_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace qel::color {
namespace {

// Checks the conversion of one colour value between colour systems, through typed constructors and
// through convert. Hand-picked colours come first, then cases that must leave parts of the target
// alone or throw, and finally random colours through all pairs of systems, compared with
// _ccs_converter. Tests that expect converted values use the ColorValues fixture, because convert
// throws when called without it. The layout test guards what the block path relies on: three
// consecutive floats after the id, 16 bytes apart in an array.
class ColorValues : public nvt_test::color_model_suite { };

TEST(ColorLayout, IdThenThreeConsecutiveFloats)
{
    static_assert(sizeof(_color) == 16);
    static_assert(offsetof(_color, c0) == 4 && offsetof(_color, c1) == 8 && offsetof(_color, c2) == 12);
    EXPECT_EQ(_XYZ().id, ccs_XYZ);
    EXPECT_EQ(_DEF().id, ccs_DEF);
    EXPECT_EQ(_Qoz().id, ccs_Qoz);
    EXPECT_EQ(_qoz().id, ccs_qoz);
    EXPECT_EQ(_bch().id, ccs_bch);
    EXPECT_EQ(_ef().id, ccs_ef);
    EXPECT_EQ(_ch().id, ccs_ch);
}

TEST_F(ColorValues, TypedConstructorsConvert)
{
    // Same system: the components unchanged.
    const _qoz q(-0.75f, 0.125f, -0.25f);
    // The reference brightness 3 must have no effect here, so the components are compared exactly.
    const _qoz same(q, 3.f);
    EXPECT_EQ(same.c0, q.c0);
    EXPECT_EQ(same.c1, q.c1);
    EXPECT_EQ(same.c2, q.c2);

    // Dropping the brightness keeps the chroma.
    const _ef ef(_Qoz(2.f, 0.3f, -0.2f), 1.f);
    EXPECT_EQ(ef.id, ccs_ef);
    EXPECT_EQ(ef.c0, 0.3f);
    EXPECT_EQ(ef.c1, -0.2f);

    // Adding it back takes B0 as the linear brightness.
    const _Qoz Q(ef, 5.f);
    EXPECT_EQ(Q.c0, 5.f);
    EXPECT_EQ(Q.c1, 0.3f);
    EXPECT_EQ(Q.c2, -0.2f);

    // D65 white: on the achromatic axis.
    const _DEF white(_XYZ(0.95047f, 1.f, 1.08883f), 1.f);
    EXPECT_NEAR(white.c0, 1.41616f, 1e-5f);
    EXPECT_LT(std::fabs(white.c1), 2e-6f);
    EXPECT_LT(std::fabs(white.c2), 2e-6f);
    // With B0 set to the white's own brightness, the relative brightness is 1 and its logarithm 0.
    const _qoz white_log(_XYZ(0.95047f, 1.f, 1.08883f), white.c0);
    EXPECT_NEAR(white_log.c0, 0.f, 1e-6f);

    // A Bch colour has no type of its own.
    _color bch_value(ccs_Bch, 0.f, 0.f, 0.f);
    // The third component is left unchecked, since a hue means nothing at zero chroma.
    convert(_Qoz(2.f, 0.f, 0.f), bch_value, 1.f);
    EXPECT_EQ(bch_value.id, ccs_Bch);
    EXPECT_EQ(bch_value.c0, 2.f);
    EXPECT_EQ(bch_value.c1, 0.f);
}

TEST_F(ColorValues, TwoComponentTargetKeepsItsThirdFloat)
{
    // 42 is a marker: only a write to the unused third float could change it.
    _color target(ccs_ch, 0.f, 0.f, 42.f);
    convert(_XYZ(0.3f, 0.4f, 0.2f), target, 1.f);
    EXPECT_EQ(target.c2, 42.f);
    _color ef_target(ccs_ef, 0.f, 0.f, 43.f);
    convert(_ch(0.5f, 1.f), ef_target, 1.f);
    EXPECT_EQ(ef_target.c2, 43.f);
}

TEST_F(ColorValues, UnknownSystemLeavesTheTargetUnchanged)
{
    // The bad id is tried once as source and once as target, each time against a valid partner.
    _color target(ccs_XYZ, 1.f, 2.f, 3.f);
    EXPECT_THROW(convert(_color(8, 0.5f, 0.5f, 0.5f), target, 1.f), _nvterror_logic);
    _color unknown_target(9, 1.f, 2.f, 3.f);
    EXPECT_THROW(convert(_XYZ(0.5f, 0.5f, 0.5f), unknown_target, 1.f), _nvterror_logic);
    EXPECT_EQ(target.id, ccs_XYZ);
    EXPECT_EQ(target.c0, 1.f);
    EXPECT_EQ(target.c1, 2.f);
    EXPECT_EQ(target.c2, 3.f);
    EXPECT_EQ(unknown_target.id, 9);
}

TEST(ColorValuesBeforeStart, FailWithTheAssertion)
{
    // Plain TEST leaves the fixture out, so convert must throw here instead of computing a result.
    _color target(ccs_DEF, 0.f, 0.f, 0.f);
    EXPECT_THROW(convert(_XYZ(0.5f, 0.5f, 0.5f), target, 1.f), _nvterror_logic);
}

// Every pair: colours converted one at a time equal, bit for bit, the same colours
// converted as one interleaved array of two blocks.
TEST_F(ColorValues, SingleConversionAgreesWithTheBlockPath)
{
    constexpr int count = k_block_length + 4000;
    std::mt19937 random(17);
    // Radii from 0.02 stay off the achromatic axis, and hues within 3.1 stay short of the wrap at
    // pi.
    std::uniform_real_distribution<float> B(0.05f, 4.f), r(0.02f, 0.55f), h(-3.1f, 3.1f);
    std::vector<_Qoz> qoz;
    for (int i = 0; i < count; ++i) {
        const float rad = r(random), hue = h(random);
        qoz.emplace_back(B(random), rad * std::cos(hue), rad * std::sin(hue));
    }
    for (int from = 0; from < ccs_count; ++from) {
        // The ids are set beforehand because the converter receives only a pointer to c0 and a
        // 16-byte stride, which steps over them.
        std::vector<_color> source(count, _color(from, 0.f, 0.f, 0.f));
        _ccs_converter(ccs_Qoz, from)
            .convert_interleaved(
                &qoz[0].c0, sizeof(_color), &source[0].c0, sizeof(_color), count, 1.25f, dummy_task_controller);
        for (int to = 0; to < ccs_count; ++to) {
            SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(to));
            const _ccs_converter converter(from, to);
            std::vector<_color> block(count, _color(to, 0.f, 0.f, 0.f));
            converter.convert_interleaved(
                &source[0].c0, sizeof(_color), &block[0].c0, sizeof(_color), count, 1.25f, dummy_task_controller);
            // Sampling every 251st colour still puts at least 15 samples into the 4000 colours
            // past the first block.
            for (int i = 0; i < count; i += 251) {
                const std::size_t n = static_cast<std::size_t>(i);
                _color one(to, 0.f, 0.f, 0.f);
                convert(source[n], one, 1.25f);
                ASSERT_EQ(one.c0, block[n].c0) << i;
                ASSERT_EQ(one.c1, block[n].c1) << i;
                if (ccs_components(to) == 3) {
                    ASSERT_EQ(one.c2, block[n].c2) << i;
                }
            }
        }
    }
}

} // namespace
} // namespace qel::color
