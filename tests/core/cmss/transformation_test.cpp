// The colour transformation chain: pixel buffer layout, the channel check when a
// chain is built, the optimiser's folds (one table), optimised and unoptimised
// chains computing the same colours, and one chain applied by eight threads.

#include "cmss/elem_gray.h"
#include "cmss/elem_lab.h"
#include "cmss/elem_matrix3.h"
#include "cmss/elem_mdcurves.h"
#include "cmss/elem_qoz_def.h"
#include "cmss/elem_render_rgb.h"
#include "cmss/elem_scale3.h"
#include "cmss/elem_shift3.h"
#include "cmss/elem_subtractive.h"
#include "cmss/transformation.h"
#include "color/conv_map.h"
#include "color/locus.h"
#include "runtime/config_params.h"
#include "runtime/logger.h"
#include "runtime/nvterror.h"

#include "support/color_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace qel::cmss {
namespace {

using elem_mdcurves::_elem_mdcurve;
using elem_mdcurves::make_mdcurves;

// The sRGB decoding curve as an ICC parametric record: (a·x + b)^g from d upwards and c·x below
// it, with a = 1 / 1.055, b = 0.055 / 1.055 and c = 1 / 12.92. Both branches give about 0.00313 at
// x = 0.04045, so the curve has no visible jump there.
_icc_curve srgb_record()
{
    _icc_curve r;
    r.kind = _icc_curve::k_function;
    r.g = 2.4f;
    r.a = 0.94786733f;
    r.b = 0.052132703f;
    r.c = 0.077399381f;
    r.d = 0.04045f;
    return r;
}

// Gives three equal sRGB curves, one per channel. The inverse is made by inverting the built
// element in place, so both directions come from the same record.
std::unique_ptr<_elem_mdcurve> srgb_curves(bool inverse = false)
{
    auto curves = make_mdcurves({ srgb_record(), srgb_record(), srgb_record() });
    if (inverse)
        curves->invert();
    return curves;
}

// Two full matrices that do not commute, so a fold in the wrong order shows up: the first
// coefficient of k_B × k_A is about 0.245, that of k_A × k_B about 0.682.
const _coefficients9 k_A = { 0.41245744f, 0.35757586f, 0.18043725f, 0.21267337f, 0.71515173f, 0.0721749f, 0.019333944f,
    0.11919195f, 0.95030284f };
const _coefficients9 k_B = { 0.20530617f, 0.71250737f, 0.46703076f, 1.8536675f, -1.2796593f, -0.44285861f, -0.36545104f,
    1.0119982f, -0.61042452f };

std::vector<std::string> names(const _transformation& t)
{
    std::vector<std::string> result;
    for (const auto& op : t.ops())
        result.push_back(op->name());
    return result;
}

// Double-precision product of row-major 3 × 3 matrices, the reference for the folds.
std::vector<double> product(const _coefficients9& l, const _coefficients9& r)
{
    // The sums accumulate into p, so it has to start at zero. Pixels are column vectors here,
    // which means that product(l, r) is the matrix that applies r first and l second.
    std::vector<double> p(9, 0.0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                p[3 * i + j] += double(l[3 * i + k]) * double(r[3 * k + j]);
    return p;
}

_coefficients9 to9(const std::vector<double>& m)
{
    _coefficients9 c;
    for (int k = 0; k < 9; ++k)
        c[k] = float(m[k]);
    return c;
}

// Checks the matrix op at the given index against nine expected values. The margin grows with the
// coefficient, 2e-6 near zero and about 5.7e-6 for 1.85, because the folds work in float. A failed
// ASSERT leaves only this helper, and the calling test goes on.
void expect_coefficients(const _transformation& t, std::size_t index, const _coefficients9& expected)
{
    const auto* m = dynamic_cast<const _elem_matrix3_itf*>(t.ops().at(index).get());
    ASSERT_NE(m, nullptr);
    const _coefficients9 got = m->coefficients();
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(got[k], expected[k], 2e-6 * (1 + std::fabs(expected[k]))) << "coefficient " << k;
}

// Writes the first `channels` values of each pixel and leaves the other slots as they are. The
// generator starts from the seed on every call, so two buffers of one size filled with equal
// arguments hold the same values. The optimiser comparison depends on that.
void fill_random(_pixel_buffer& buffer, int channels, unsigned seed, float low = 0.f, float high = 1.f)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(low, high);
    for (std::uint64_t i = 0; i < buffer.count; ++i)
        for (int c = 0; c < channels; ++c)
            buffer.pixel(i)[c] = value(random);
}

TEST(PixelBuffer, ZeroFilledAlignedSixteenFloatSlots)
{
    // A count of 0 is included because even an empty buffer must own a block.
    for (std::uint64_t count : { 0ull, 1ull, 7ull, 1000ull }) {
        _pixel_buffer buffer(count);
        EXPECT_EQ(buffer.count, count);
        ASSERT_NE(buffer.block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data) % 16, 0u);
        // The data pointer is the block's address moved up to a multiple of 16, so it lies 0 to 15
        // bytes into the block. The block's own address need not be aligned.
        const auto offset = reinterpret_cast<char*>(buffer.data) - static_cast<char*>(buffer.block);
        EXPECT_GE(offset, 0);
        EXPECT_LT(offset, 16);
        EXPECT_EQ(buffer.pixel(1) - buffer.pixel(0), 16);
        // Covers all 16 floats of each pixel, including slots that no channel uses. ASSERT stops
        // at the first nonzero value, where EXPECT could print thousands of lines.
        for (std::uint64_t i = 0; i < count * 16; ++i)
            ASSERT_EQ(buffer.data[i], 0.f);
    }
}

TEST(PixelBuffer, ImpossibleCountIsOutOfMemory)
{
    // The count is 2^61 - 1. At 64 bytes a pixel that is close to 2^67 bytes, more than a 64-bit
    // size can hold, so it has to end in bad_alloc and not in a small block from a wrapped
    // product.
    EXPECT_THROW(_pixel_buffer(~0ull / 8), std::bad_alloc);
}

TEST(Transformation, ChannelCountsAreCheckedWhenTheChainIsBuilt)
{
    // A chain needs at least one channel, and a pixel slot has room for 16, so 0 and 17 are both
    // refused in the constructor.
    EXPECT_THROW(_transformation(0, 3), _nvterror_logic);
    EXPECT_THROW(_transformation(3, 17), _nvterror_logic);

    _transformation grey(1, 3);
    EXPECT_EQ(grey.channels_carried(), 1);
    // A 3-channel matrix cannot read a grey value.
    try {
        grey.append(make_matrix3_identity());
        FAIL() << "a 3-channel op was appended to a 1-channel chain";
    } catch (const _nvterror_logic& e) {
        EXPECT_STREQ(
            e.what(), "Colour operation Matrix3 reads 3 channels and leaves 3, but the chain carries 1 at that point");
    }
    // The refused op was not added, so the chain still carries one channel and can be continued.
    EXPECT_TRUE(grey.ops().empty());
    // Gray2XYZ reads one channel and leaves three. After it the same kind of matrix that was
    // refused above is accepted.
    grey.append(std::make_unique<_elem_gray2xyz>(_triple { 0.9642f, 1.f, 0.8249f }));
    grey.append(make_matrix3(std::vector<float>(k_A.begin(), k_A.end())));
    EXPECT_EQ(grey.channels_carried(), 3);
    EXPECT_NO_THROW(grey.optimize());

    // A CMYK chain that ends with three channels where four were promised.
    _transformation cmyk(4, 4);
    _op_list ops;
    ops.push_back(std::make_unique<_subtractive>(4));
    ops.push_back(std::make_unique<_subtractive>(3));
    // append_all() adds the ops one by one. The first fits and stays, the second reads three
    // channels where four are carried and throws, so the chain is left with one op and remains
    // usable.
    EXPECT_THROW(cmyk.append_all(std::move(ops)), _nvterror_logic);
    EXPECT_EQ(cmyk.ops().size(), 1u);
    cmyk.append(std::make_unique<_subtractive>(4));
    EXPECT_NO_THROW(cmyk.optimize());

    // Each op fits the one before it, so nothing fails while appending. Only optimize() compares
    // the channels carried at the end with the promised output count.
    _transformation short_chain(3, 1);
    short_chain.append(make_scale3(2.f));
    try {
        short_chain.optimize();
        FAIL() << "a chain ending with the wrong channel count was accepted";
    } catch (const _nvterror_logic& e) {
        EXPECT_STREQ(e.what(), "The colour chain ends with 3 channels instead of 1");
    }
    // The failed optimize() leaves the chain's op in place.
    EXPECT_EQ(short_chain.ops().size(), 1u);
}

TEST(Transformation, EveryElementStatesItsChannels)
{
    struct row {
        // Rows hold a factory instead of an op, so the table can be copied from its initializer
        // list and each op is made only when its row is tested.
        std::function<_op_ptr()> make;
        int in, out;
    };
    // Some factories below capture this by reference, so it has to outlive the loop that calls
    // them.
    const _triple white { 0.9642f, 1.f, 0.8249f };
    const std::vector<row> rows = {
        { [] { return make_scale3(1.f); }, 3, 3 },
        { [] { return make_matrix3_identity(); }, 3, 3 },
        { [] {
             return make_shift3({ 0, 0, 0 });
         },
            3, 3 },
        { [] { return make_mdcurves(std::vector<_icc_curve>(5)); }, 5, 5 },
        { [] { return std::make_unique<_relxyz2lab>(); }, 3, 3 },
        { [] { return std::make_unique<_lab2relxyz>(); }, 3, 3 },
        { [] { return std::make_unique<_elem_lab2gray>(); }, 3, 1 },
        { [&] { return std::make_unique<_elem_xyz2gray>(white); }, 3, 1 },
        { [] { return std::make_unique<_elem_gray2lab>(); }, 1, 3 },
        { [&] { return std::make_unique<_elem_gray2xyz>(white); }, 1, 3 },
        { [] { return std::make_unique<_subtractive>(4); }, 4, 4 },
        { [] { return std::make_unique<render_rgb::_elem_render_rgb>(); }, 3, 3 },
        { [&] { return std::make_unique<_clampxyz>(white); }, 3, 3 },
        { [] { return std::make_unique<_clamplab>(); }, 3, 3 },
    };
    for (const auto& r : rows) {
        const auto op = r.make();
        EXPECT_EQ(op->channels_in(), r.in) << op->name();
        EXPECT_EQ(op->channels_out(), r.out) << op->name();
    }
}

TEST(Transformation, EmptyChainLeavesTheBufferUnchanged)
{
    _transformation t(3, 3);
    t.optimize();
    _pixel_buffer buffer(17);
    // Fills all 16 slots, with values outside 0..1 as well. An empty chain that clamped anything,
    // or wrote to an unused slot, would fail the bytewise comparison.
    fill_random(buffer, 16, 5, -3.f, 3.f);
    std::vector<float> before(buffer.data, buffer.data + 17 * 16);
    t.apply(buffer, _config_params());
    EXPECT_EQ(std::memcmp(before.data(), buffer.data, before.size() * sizeof(float)), 0);

    // The opposite case: a chain with ops applied to a buffer without pixels.
    _pixel_buffer none(0);
    _transformation busy(3, 3);
    busy.append(srgb_curves());
    busy.append(make_matrix3(std::vector<float>(k_A.begin(), k_A.end())));
    busy.optimize();
    EXPECT_NO_THROW(busy.apply(none));
}

// One row of the optimiser table: a chain, the op names left after optimising, and a check of what
// the remaining ops hold.
struct optimiser_case {
    const char* title;
    int in, out;
    // Builds new ops on each call. The tests hand the list over to a chain, and the comparison
    // test needs the same chain twice.
    std::function<_op_list()> build;
    std::vector<std::string> expected;
    // May be null for rows where the names say enough, so callers test it before calling.
    std::function<void(const _transformation&)> check;
};

std::vector<optimiser_case> optimiser_cases()
{
    // The build functions run after this function has returned, so they capture d50 and the `ops`
    // helper by value. A capture by reference would dangle.
    const _triple d50 { 0.9642f, 1.f, 0.8249f };
    std::vector<optimiser_case> cases;
    auto add = [&](optimiser_case c) { cases.push_back(std::move(c)); };
    // Moves its arguments into a list in the order written, the fold over the comma operator
    // running from left to right. That order is the order of application.
    auto ops = [](auto&&... op) {
        _op_list list;
        (list.push_back(std::forward<decltype(op)>(op)), ...);
        return list;
    };
    add({ "empty", 3, 3, [] { return _op_list(); }, {}, nullptr });
    // Clamping XYZ counts as an identity for the optimiser, like the default curves. Clamping Lab
    // does not: "ClampLab" stays in the Lab row further down.
    add({ "identities only", 3, 3,
        [=] {
            return ops(make_scale3(1.f), make_shift3({ 0.f, 0.f, 0.f }), make_matrix3_identity(),
                make_mdcurves(std::vector<_icc_curve>(3)), std::make_unique<_clampxyz>(d50));
        },
        {}, nullptr });
    // The two scales first merge into 2 × 0.5 = 1, and the merged op must then be recognised as an
    // identity. Removing identities only before the merge would leave a "Scale3".
    add({ "two scales cancel", 3, 3, [=] { return ops(make_scale3(2.f), make_scale3(0.5f)); }, {}, nullptr });
    add({ "diagonal matrix becomes a scale", 3, 3,
        [=] {
            return ops(make_matrix3_diag_or_full({ 2.f, 3.f, 4.f }));
        },
        { "Scale3" },
        [](const _transformation& t) {
            const auto* s = dynamic_cast<const _elem_scale3_itf*>(t.ops()[0].get());
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->factor(0), 2.f);
            EXPECT_EQ(s->factor(1), 3.f);
            EXPECT_EQ(s->factor(2), 4.f);
        } });
    // A matrix needs nine values. With eight, make_matrix3() gives the identity and ignores the
    // values, so nothing remains after optimising.
    add({ "eight values give an identity that is removed", 3, 3,
        [=] { return ops(make_matrix3(std::vector<float>(8, 2.f))); }, {}, nullptr });
    add({ "two matrices merge, the first applied first", 3, 3,
        [=] {
            return ops(make_matrix3(std::vector<float>(k_A.begin(), k_A.end())),
                make_matrix3(std::vector<float>(k_B.begin(), k_B.end())));
        },
        { "Matrix3" }, [](const _transformation& t) { expect_coefficients(t, 0, to9(product(k_B, k_A))); } });
    // The result is k_B × S × k_A. S multiplies the rows of k_A, doubling the first, halving the
    // second and taking the third four times.
    add({ "a scale between matrices goes into the one before", 3, 3,
        [=] {
            return ops(make_matrix3(std::vector<float>(k_A.begin(), k_A.end())), make_scale3({ 2.f, 0.5f, 4.f }),
                make_matrix3(std::vector<float>(k_B.begin(), k_B.end())));
        },
        { "Matrix3" },
        [](const _transformation& t) {
            const _coefficients9 s = { 2.f, 0, 0, 0, 0.5f, 0, 0, 0, 4.f };
            expect_coefficients(t, 0, to9(product(k_B, to9(product(s, k_A)))));
        } });
    add({ "a leading scale goes into the matrix after it", 3, 3,
        [=] {
            return ops(make_scale3({ 2.f, 1.f, 1.f }), make_matrix3(std::vector<float>(k_A.begin(), k_A.end())));
        },
        { "Matrix3" },
        [](const _transformation& t) {
            // A scale applied before the matrix multiplies columns. Only the first input is
            // doubled, so coefficients 0, 3 and 6 change, the first from 0.41246 to 0.82491.
            _coefficients9 expected = k_A;
            for (int k = 0; k < 3; ++k)
                expected[3 * k] *= 2.f;
            expect_coefficients(t, 0, expected);
        } });
    add({ "a trailing scale goes into the matrix before it", 3, 3,
        [=] {
            return ops(make_matrix3(std::vector<float>(k_A.begin(), k_A.end())), make_scale3({ 2.f, 1.f, 1.f }));
        },
        { "Matrix3" },
        [](const _transformation& t) {
            // A scale applied after the matrix multiplies rows instead, so coefficients 0, 1 and 2
            // change.
            _coefficients9 expected = k_A;
            for (int j = 0; j < 3; ++j)
                expected[j] *= 2.f;
            expect_coefficients(t, 0, expected);
        } });
    add({ "curves take the scale after them, first match only", 3, 3,
        [=] {
            return ops(srgb_curves(), make_scale3({ 2.f, 3.f, 4.f }),
                make_matrix3(std::vector<float>(k_A.begin(), k_A.end())));
        },
        { "MDCurves", "Matrix3" },
        [](const _transformation& t) {
            // The scale is folded into the curve tables themselves: channel j has factor j + 2, so
            // every sampled entry must be exactly the plain entry times 2, 3 or 4. If the matrix
            // took the scale as well, it would be applied twice.
            const auto& curves = dynamic_cast<const _elem_mdcurve&>(*t.ops()[0]);
            const auto plain = srgb_curves();
            for (int j = 0; j < 3; ++j)
                for (int i : { 1000, 40000, 65535 })
                    EXPECT_EQ(curves.table(j)[i], plain->table(j)[i] * float(j + 2));
            expect_coefficients(t, 1, k_A); // the matrix did not take the scale
        } });
    // The diagonal matrix first turns into a scale, which can then merge with the one before it: 2
    // × 3 = 6, 2 × 0.25 = 0.5 and 2 × 1 = 2. These products are exact in float, hence the plain
    // equality.
    add({ "a diagonal matrix folds before scales merge", 3, 3,
        [=] {
            return ops(make_scale3({ 2.f, 2.f, 2.f }), make_matrix3_diag_or_full({ 3.f, 0.25f, 1.f }));
        },
        { "Scale3" },
        [](const _transformation& t) {
            const auto* s = dynamic_cast<const _elem_scale3_itf*>(t.ops()[0].get());
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->factor(0), 6.f);
            EXPECT_EQ(s->factor(1), 0.5f);
            EXPECT_EQ(s->factor(2), 2.f);
        } });
    // A scale cannot pass a shift unchanged, since 2 × (x + 0.1) is 2x + 0.2 and not 2x + 0.1. The
    // scale therefore goes forward into k_B, and the two matrices stay on their own sides of the
    // shift.
    add({ "a shift is never folded", 3, 3,
        [=] {
            return ops(make_matrix3(std::vector<float>(k_A.begin(), k_A.end())), make_shift3({ 0.1f, 0.f, 0.f }),
                make_scale3({ 2.f, 2.f, 2.f }), make_matrix3(std::vector<float>(k_B.begin(), k_B.end())));
        },
        { "Matrix3", "Shift3", "Matrix3" }, nullptr });
    add({ "a scale after a shift waits for the matrix after it", 3, 3,
        [=] {
            return ops(make_shift3({ 0.1f, 0.2f, 0.3f }), make_scale3({ 2.f, 1.f, 1.f }),
                make_matrix3(std::vector<float>(k_A.begin(), k_A.end())));
        },
        { "Shift3", "Matrix3" }, nullptr });
    // Without a matrix, curves or another scale next to it, the scale has nowhere to go.
    add({ "a scale before a shift stays", 3, 3,
        [=] {
            return ops(make_scale3({ 2.f, 1.f, 1.f }), make_shift3({ 0.1f, 0.2f, 0.3f }));
        },
        { "Scale3", "Shift3" }, nullptr });
    // "Lab2Gray" goes although it ends the chain with one channel. Its result is what channel 0
    // already holds, and the colour comparison below reads only the chain's promised output, here
    // that one channel.
    add({ "Lab elements and clamps: identities go, the rest stays", 3, 1,
        [=] {
            return ops(std::make_unique<_clampxyz>(d50), make_scale3({ 1 / 0.9642f, 1.f, 1 / 0.8249f }),
                std::make_unique<_relxyz2lab>(), std::make_unique<_clamplab>(), std::make_unique<_elem_lab2gray>());
        },
        { "Scale3", "RelXYZ2Lab", "ClampLab" }, nullptr });
    // The chain starts with a single grey curve and widens to three channels at Gray2Lab. The
    // scale after Lab2RelXYZ ends up in the matrix that follows it.
    add({ "grey through the PCS", 1, 3,
        [=] {
            return ops(make_mdcurves({ srgb_record() }), std::make_unique<_elem_gray2lab>(),
                std::make_unique<_lab2relxyz>(), make_scale3({ 0.9642f, 1.f, 0.8249f }),
                make_matrix3(std::vector<float>(k_B.begin(), k_B.end())));
        },
        { "MDCurves", "Gray2Lab", "Lab2RelXYZ", "Matrix3" }, nullptr });
    // The scale by 0.5 disappears into the matrix before it and the scale by 1 leaves no op.
    // Rendering stays between the matrix and the curves, so neither is folded across it.
    add({ "output curves with rendering", 3, 3,
        [=] {
            return ops(make_matrix3(std::vector<float>(k_A.begin(), k_A.end())), make_scale3(0.5f),
                std::make_unique<render_rgb::_elem_render_rgb>(), srgb_curves(true), make_scale3(1.f));
        },
        { "Matrix3", "Render_RGB", "MDCurves" }, nullptr });
    return cases;
}

TEST(Optimiser, FoldsFromTheTable)
{
    for (const auto& c : optimiser_cases()) {
        SCOPED_TRACE(c.title);
        _transformation t(c.in, c.out);
        t.append_all(c.build());
        t.optimize();
        EXPECT_EQ(names(t), c.expected);
        // An empty std::function throws when it is called, so rows without a check are skipped
        // here.
        if (c.check)
            c.check(t);
    }
}

// The optimised chain gives the colours of the chain as built (within the curves' domain 0..1,
// where removing an identity curve does not drop its clamp).
TEST(Optimiser, OptimisedChainsComputeTheSameColours)
{
    utils::enable_sse();
    for (const auto& c : optimiser_cases()) {
        SCOPED_TRACE(c.title);
        _transformation built(c.in, c.out), optimised(c.in, c.out);
        built.append_all(c.build());
        // With no pass selected the ops stay as built, so this chain is the reference.
        built.optimize(0);
        optimised.append_all(c.build());
        optimised.optimize();
        _pixel_buffer a(512), b(512);
        // The seed is the same for both buffers, so the two chains start from identical pixels.
        fill_random(a, c.in, 11, 0.f, 1.f);
        fill_random(b, c.in, 11, 0.f, 1.f);
        built.apply(a);
        optimised.apply(b);
        for (std::uint64_t i = 0; i < a.count; ++i)
            for (int k = 0; k < c.out; ++k) {
                const float x = a.pixel(i)[k], y = b.pixel(i)[k];
                // The margin is absolute near zero and relative for large values. The first
                // mismatch ends the whole test, so later rows are not compared.
                ASSERT_NEAR(x, y, 1e-5f * (1.f + std::fabs(x))) << "pixel " << i << " channel " << k;
            }
    }
}

TEST(Optimiser, PassesCanBeSwitchedOff)
{
    _transformation t(3, 3);
    t.append(make_matrix3(std::vector<float>(k_A.begin(), k_A.end())));
    t.append(make_scale3(1.f));
    t.append(make_scale3({ 2.f, 2.f, 2.f }));
    t.append(make_matrix3(std::vector<float>(k_B.begin(), k_B.end())));
    // Only the scale by 1 goes. The scale by 2 stays between the matrices, because no enabled pass
    // may fold it.
    t.optimize(k_pass_remove_identity);
    EXPECT_EQ(names(t), (std::vector<std::string> { "Matrix3", "Scale3", "Matrix3" }));
    // Each call continues from the ops the last one left. The scale now goes into the second
    // matrix, and the two matrices merge only in the full run below.
    t.optimize(k_pass_remove_identity | k_pass_scale_into_next);
    EXPECT_EQ(names(t), (std::vector<std::string> { "Matrix3", "Matrix3" }));
    t.optimize();
    EXPECT_EQ(names(t), (std::vector<std::string> { "Matrix3" }));
}

class SharedChain : public nvt_test::color_model_suite { };

// Eight workers apply one chain to the same input, each in its own buffer, and all get the result
// of a single-threaded run, bit for bit.
TEST_F(SharedChain, EightThreadsGetIdenticalResults)
{
    utils::enable_sse();
    _transformation t(3, 3);
    t.append(srgb_curves());
    t.append(make_matrix3(std::vector<float>(k_A.begin(), k_A.end())));
    t.append(make_matrix3(std::vector<float>(k_B.begin(), k_B.end())));
    t.append(std::make_unique<_elem_DEF2Qoz>());
    t.append(std::make_unique<_elem_Qoz2DEF>());
    t.append(make_matrix3(std::vector<float>(k_B.begin(), k_B.end())));
    t.append(std::make_unique<render_rgb::_elem_render_rgb>());
    t.append(srgb_curves(true));
    // Optimising changes the op list, so it is finished before any worker starts. The workers only
    // call apply() on the shared chain.
    t.optimize();

    constexpr std::uint64_t n = 4096;
    _pixel_buffer reference(n);
    fill_random(reference, 3, 99, 0.001f, 1.f);
    // Copied before apply() runs, since apply() overwrites its buffer in place and the workers
    // need the original pixels.
    std::vector<float> input(reference.data, reference.data + n * 16);
    t.apply(reference);

    constexpr int workers = 8;
    // Each worker counts in its own element, so no lock is needed, and the counts are read only
    // after the threads are joined.
    std::vector<int> mismatches(workers, 0);
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        // The worker number is captured by value because the loop changes it while threads start.
        // Everything else is shared by reference and lives until after the join.
        threads.emplace_back([&, w] {
            _pixel_buffer buffer(n);
            for (int round = 0; round < 20; ++round) {
                // Puts the input back before each of the 20 rounds. Otherwise a round would
                // transform the result of the one before it.
                std::memcpy(buffer.data, input.data(), input.size() * sizeof(float));
                t.apply(buffer);
                // Compares the 12 bytes of the three output channels, so even a difference in the
                // last bit counts as a mismatch.
                for (std::uint64_t i = 0; i < n; ++i)
                    if (std::memcmp(buffer.pixel(i), reference.pixel(i), 3 * sizeof(float)) != 0)
                        ++mismatches[w];
            }
        });
    }
    // All threads must be joined before the counters are read and before the chain, the input and
    // the reference go out of scope.
    for (auto& thread : threads)
        thread.join();
    for (int w = 0; w < workers; ++w)
        EXPECT_EQ(mismatches[w], 0) << "worker " << w;
}

} // namespace
} // namespace qel::cmss
