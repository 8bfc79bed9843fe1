// The bridges between DEF and the working spaces Qoz and qoz: each pixel's first
// three floats go through the colour model's converter at the 64-byte stride,
// the scratch floats stay, and the results match single-value conversions.

#include "cmss/elem_qoz_def.h"
#include "cmss/transformation.h"
#include "color/color.h"
#include "color/conv_map.h"
#include "color/locus.h"

#include "support/color_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace qel::cmss {
namespace {

class Bridges : public nvt_test::color_model_suite { };

// DEF colours of brightness 0.02..3 around the neutral axis.
std::vector<color::_color> sample_def(int count)
{
    // The fixed seed repeats the same colours on every run, so a failing index can be looked up
    // again.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> D(0.02f, 3.f), EF(-0.2f, 0.2f);
    std::vector<color::_color> colours;
    for (int i = 0; i < count; ++i) {
        const float d = D(random);
        // E and F are drawn as fractions of D, which keeps dark colours as close to the neutral
        // axis in proportion as bright ones: at D = 3 they reach at most 0.6 in size.
        colours.emplace_back(color::ccs_DEF, d, d * EF(random), d * EF(random));
    }
    return colours;
}

void load(_pixel_buffer& buffer, const std::vector<color::_color>& colours)
{
    for (std::size_t i = 0; i < colours.size(); ++i) {
        float* p = buffer.pixel(i);
        p[0] = colours[i].c0;
        p[1] = colours[i].c1;
        p[2] = colours[i].c2;
        // The marker -7 fills the 13 floats after the colour; a converter stepping by the wrong
        // stride would overwrite some of them.
        for (int k = 3; k < 16; ++k)
            p[k] = -7.f;
    }
}

TEST_F(Bridges, NamesAndChannels)
{
    EXPECT_EQ(_elem_Qoz2DEF().name(), "Qoz2DEF");
    EXPECT_EQ(_elem_DEF2Qoz().name(), "DEF2Qoz");
    EXPECT_EQ(_elem_qoz2DEF(1.5f).name(), "qoz2DEF");
    EXPECT_EQ(_elem_DEF2qoz(1.5f).name(), "DEF2qoz");
    EXPECT_EQ(_elem_DEF2qoz(1.5f).reference_brightness(), 1.5f);
    // A bridge built without a brightness reports -1, while the qoz bridges return the value they
    // were given.
    EXPECT_EQ(_elem_Qoz2DEF().reference_brightness(), -1.f);
    EXPECT_FALSE(_elem_Qoz2DEF().is_identity());
    EXPECT_EQ(_elem_DEF2Qoz().channels_in(), 3);
}

TEST_F(Bridges, MatchSingleValueConversionsAndRoundTrip)
{
    constexpr float B0 = 1.5f;
    const auto colours = sample_def(300);
    // One direction pair under test: there leads from DEF to the working space and back returns,
    // while system and B0 drive the single-value conversion that serves as reference.
    struct row {
        const char* title;
        std::unique_ptr<_transformation_op_itf> there, back;
        int system;
        float B0;
    };
    std::vector<row> rows;
    rows.push_back(
        { "Qoz", std::make_unique<_elem_DEF2Qoz>(), std::make_unique<_elem_Qoz2DEF>(), color::ccs_Qoz, 1.f });
    rows.push_back(
        { "qoz", std::make_unique<_elem_DEF2qoz>(B0), std::make_unique<_elem_qoz2DEF>(B0), color::ccs_qoz, B0 });
    for (const auto& r : rows) {
        SCOPED_TRACE(r.title);
        _pixel_buffer buffer(colours.size());
        load(buffer, colours);
        r.there->apply(buffer);
        for (std::size_t i = 0; i < colours.size(); ++i) {
            // The target system has to be set before the call, because convert learns from
            // expected which space to produce.
            color::_color expected(r.system, 0.f, 0.f, 0.f);
            color::convert(colours[i], expected, r.B0);
            const float* p = buffer.pixel(i);
            // The first channel grows with brightness, so its tolerance grows with it; the other
            // two are held to a fixed 1e-5.
            EXPECT_NEAR(p[0], expected.c0, 1e-5f * (1 + std::fabs(expected.c0))) << i;
            EXPECT_NEAR(p[1], expected.c1, 1e-5f) << i;
            EXPECT_NEAR(p[2], expected.c2, 1e-5f) << i;
            for (int k = 3; k < 16; ++k)
                ASSERT_EQ(p[k], -7.f) << i << " scratch " << k;
        }
        // This runs on the output of the first pass, still in the same buffer, so the comparison
        // below covers the full round trip.
        r.back->apply(buffer);
        for (std::size_t i = 0; i < colours.size(); ++i) {
            const float* p = buffer.pixel(i);
            EXPECT_NEAR(p[0], colours[i].c0, 1e-5f * (1 + colours[i].c0)) << i;
            EXPECT_NEAR(p[1], colours[i].c1, 1e-5f * (1 + colours[i].c0)) << i;
            EXPECT_NEAR(p[2], colours[i].c2, 1e-5f * (1 + colours[i].c0)) << i;
        }
    }
}

TEST_F(Bridges, NeutralDefIsNeutralQoz)
{
    // Only D is written below, as 0.5, 1 and 1.5; the test relies on a new buffer holding zeros in
    // E and F.
    _pixel_buffer buffer(3);
    for (int i = 0; i < 3; ++i)
        buffer.pixel(i)[0] = 0.5f * float(i + 1);
    _elem_DEF2Qoz().apply(buffer);
    for (int i = 0; i < 3; ++i) {
        EXPECT_GT(buffer.pixel(i)[0], 0.f);
        EXPECT_NEAR(buffer.pixel(i)[1], 0.f, 1e-6f);
        EXPECT_NEAR(buffer.pixel(i)[2], 0.f, 1e-6f);
    }
    // Brightness grows with D.
    EXPECT_LT(buffer.pixel(0)[0], buffer.pixel(1)[0]);
    EXPECT_LT(buffer.pixel(1)[0], buffer.pixel(2)[0]);

    // A buffer without pixels is valid input, and apply must return without throwing.
    _pixel_buffer empty(0);
    EXPECT_NO_THROW(_elem_Qoz2DEF().apply(empty));
}

} // namespace
} // namespace qel::cmss
