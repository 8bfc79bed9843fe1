// Scale3, Matrix3 and Shift3: factories, identity and diagonal tests, the absorb
// operations, compose, transform and invert, and the vector and plain Matrix3
// paths giving the same colours.

#include "cmss/elem_matrix3.h"
#include "cmss/elem_scale3.h"
#include "cmss/elem_shift3.h"
#include "runtime/logger.h"
#include "runtime/nvterror.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace qel::cmss {
namespace {

// Elements come from factories and run either over a buffer of 16-float pixels or, for matrices,
// on a single triple through transform. Absorbing, composing and inverting change the element in
// place, so the tests take expected values beforehand or build a second element from the same
// numbers. Results are compared exactly where float arithmetic loses nothing, and with a tolerance
// where rounding can differ. The matrix tests share this row-major matrix, whose coefficients are
// all non-zero, so a swapped row and column or a dropped term shows up.
const std::vector<float> k_M = { 0.6711598f, 0.49550009f, 0.15401706f, 0.7061342f, 0.024761161f, 0.52229339f,
    0.76885921f, -0.25559714f, -0.8645224f };

// Sets just the three colour floats of a single pixel; callers should not rely on the other
// thirteen.
_pixel_buffer one_pixel(float a, float b, float c)
{
    _pixel_buffer p(1);
    p.data[0] = a;
    p.data[1] = b;
    p.data[2] = c;
    return p;
}

TEST(Scale3Shift3, ApplyToTheFirstThreeFloatsOnly)
{
    _pixel_buffer buffer(3);
    for (std::uint64_t i = 0; i < 3; ++i)
        for (int k = 0; k < 16; ++k)
            buffer.pixel(i)[k] = float(k + 1);
    // The fourth factor, 100, must be ignored. Float 1 shows the order: 2 * 0.5 - 1 = 0, whereas
    // shifting first would give (2 - 1) * 0.5 = 0.5.
    make_scale3({ 2.f, 0.5f, -1.f, 100.f })->apply(buffer);
    make_shift3({ 1.f, -1.f, 0.25f })->apply(buffer);
    for (std::uint64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(buffer.pixel(i)[0], 3.f);
        EXPECT_EQ(buffer.pixel(i)[1], 0.f);
        EXPECT_EQ(buffer.pixel(i)[2], -2.75f);
        // Floats 3 to 15 still hold 4 to 16, so neither element wrote past the colours.
        for (int k = 3; k < 16; ++k)
            EXPECT_EQ(buffer.pixel(i)[k], float(k + 1));
    }
    EXPECT_EQ(make_scale3(0.25f)->factor(2), 0.25f);
    EXPECT_EQ(make_shift3({ 1.f, 2.f, 3.f })->offset(1), 2.f);
    EXPECT_THROW(make_scale3(std::vector<float> { 1.f, 2.f }), _nvterror_logic);
    EXPECT_THROW(make_shift3({ 1.f }), _nvterror_logic);
}

TEST(LinearElements, IdentityAndDiagonalTests)
{
    EXPECT_TRUE(make_scale3({ 1.f, 1.f, 1.f })->is_identity());
    // 1.0000001f rounds to the next float above 1, so the identity test allows no tolerance.
    EXPECT_FALSE(make_scale3({ 1.f, 1.f, 1.0000001f })->is_identity());
    // Negative zero compares equal to zero and still counts as no shift.
    EXPECT_TRUE(make_shift3({ 0.f, -0.f, 0.f })->is_identity());
    EXPECT_FALSE(make_shift3({ 0.f, 1e-30f, 0.f })->is_identity());
    EXPECT_TRUE(make_matrix3_identity()->is_identity());
    EXPECT_TRUE(make_matrix3({ 1, 2, 3 })->is_identity()); // not nine values: the identity
    EXPECT_FALSE(make_matrix3(k_M)->is_identity());

    // 1e-39f lies below the smallest normal float, about 1.18e-38, and counts as zero off the
    // diagonal; 1e-37f further down lies above it and does not.
    auto nearly = make_matrix3({ 2, 0, 0, 0, 3, 1e-39f, 0, 0, 4 });
    EXPECT_TRUE(nearly->is_diagonal());
    EXPECT_FALSE(nearly->is_identity());
    EXPECT_EQ(nearly->diagonal(), (_triple { 2, 3, 4 }));
    EXPECT_FALSE(make_matrix3({ 2, 0, 0, 0, 3, 1e-37f, 0, 0, 4 })->is_diagonal());

    auto diag = make_matrix3_diag_or_full({ 2, 3, 4 });
    EXPECT_EQ(diag->coefficients(), (_coefficients9 { 2, 0, 0, 0, 3, 0, 0, 0, 4 }));
    // Coefficient 5 is off the diagonal, so it survives only if all nine values were taken as a
    // full matrix.
    EXPECT_EQ(make_matrix3_diag_or_full(k_M)->coefficients()[5], k_M[5]);
    try {
        make_matrix3_diag_or_full({ 1, 2, 3, 4 });
        FAIL() << "four values made a matrix";
    } catch (const _nvterror_logic& e) {
        EXPECT_STREQ(e.what(), "Values supplied does not form diagonal or full 3x3 matrix.");
    }
    EXPECT_EQ(make_scale3(1.f)->name(), "Scale3");
    EXPECT_EQ(make_shift3({ 0, 0, 0 })->name(), "Shift3");
    EXPECT_EQ(make_matrix3_identity()->name(), "Matrix3");
}

TEST(Matrix3, ColumnsComposeTransformAndInvert)
{
    utils::enable_sse();
    // Each triple is a column, so the first stored row is 1, 4, 7 and a unit vector picks out one
    // triple.
    auto columns = make_matrix3_columns({ 1, 2, 3 }, { 4, 5, 6 }, { 7, 8, 9 });
    EXPECT_EQ(columns->transform({ 1, 0, 0 }), (_triple { 1, 2, 3 }));
    EXPECT_EQ(columns->transform({ 0, 0, 1 }), (_triple { 7, 8, 9 }));

    // A composed with B applies B first.
    auto a = make_matrix3(k_M);
    auto b = make_matrix3({ 0.5f, 0.1f, 0.f, -0.2f, 1.5f, 0.3f, 0.f, 0.25f, 2.f });
    const _triple v { 0.3f, 0.7f, 0.2f };
    const _triple bv = b->transform(v);
    // Must be computed before compose, which overwrites the matrix in a.
    const _triple expected = a->transform(bv);
    a->compose(*b);
    const _triple got = a->transform(v);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(got[k], expected[k], 1e-6f);

    // A matrix followed by its inverse returns the input.
    auto m = make_matrix3(k_M);
    auto inverse = make_matrix3(k_M);
    inverse->invert();
    for (const _triple& x : { _triple { 0.2f, 0.5f, 0.9f }, _triple { 1.f, 0.f, 0.f }, _triple { -3.f, 40.f, 2.f } }) {
        const _triple back = inverse->transform(m->transform(x));
        // The tolerance grows with the value: 2e-6 for an input of 0, about 8.2e-5 for 40.
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(back[k], x[k], 2e-6f * (1.f + std::fabs(x[k])));
    }

    // A singular matrix cannot be inverted; the element keeps its matrix.
    auto singular = make_matrix3({ 1, 2, 3, 2, 4, 6, 0, 0, 1 });
    // The second row is twice the first, so the determinant is exactly 1 * 4 - 2 * 2 = 0.
    EXPECT_THROW(singular->invert(), _nvterror_runtime);
    EXPECT_EQ(singular->coefficients()[4], 4.f);
}

TEST(Matrix3, AbsorbOperationsEqualTheTwoElementsInOrder)
{
    utils::enable_sse();
    const _triple v { 0.25f, 0.5f, 0.75f };
    auto m = make_matrix3(k_M);
    const _triple mv = m->transform(v);

    auto then_scale = make_matrix3(k_M); // M, then Scale3 (2, 1, 1): the first row doubles
    then_scale->absorb_next_scale(2.f, 1.f, 1.f);
    for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(then_scale->coefficients()[j], 2.f * k_M[j]);
        EXPECT_EQ(then_scale->coefficients()[3 + j], k_M[3 + j]);
    }

    auto scale_then = make_matrix3(k_M); // Scale3 (2, 1, 1), then M: the first column doubles
    scale_then->absorb_prev_scale(2.f, 1.f, 1.f);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(scale_then->coefficients()[3 * k], 2.f * k_M[3 * k]);
        EXPECT_EQ(scale_then->coefficients()[3 * k + 1], k_M[3 * k + 1]);
    }

    auto then_matrix = make_matrix3(k_M); // M, then N
    // Row 0 picks channel 1, row 1 channel 2 and row 2 channel 0, hence the expected order below.
    const _coefficients9 n = { 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 1.f, 0.f, 0.f }; // a rotation of the channels
    then_matrix->absorb_next_matrix(n);
    EXPECT_EQ(then_matrix->transform(v), (_triple { mv[1], mv[2], mv[0] }));

    auto scale = make_scale3({ 2.f, 3.f, 4.f });
    scale->absorb_next_scale(0.5f, 2.f, 0.25f);
    EXPECT_EQ(scale->factor(0), 1.f);
    EXPECT_EQ(scale->factor(1), 6.f);
    EXPECT_EQ(scale->factor(2), 1.f);
}

TEST(Matrix3, VectorAndPlainPathsGiveTheSameColours)
{
    auto m = make_matrix3(k_M);
    constexpr std::uint64_t n = 1000;
    _pixel_buffer vector_buffer(n), plain_buffer(n);
    // The fixed seed makes every run use the same pixels.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-2.f, 5.f);
    for (std::uint64_t i = 0; i < n; ++i)
        for (int k = 0; k < 16; ++k)
            vector_buffer.pixel(i)[k] = plain_buffer.pixel(i)[k] = value(random);
    // Both paths are called directly, so the comparison does not depend on which one apply would
    // choose.
    m->apply_vector(vector_buffer);
    m->apply_plain(plain_buffer);
    for (std::uint64_t i = 0; i < n; ++i) {
        // Comparing bytes is stricter than comparing floats: it also tells 0 from -0.
        ASSERT_EQ(std::memcmp(vector_buffer.pixel(i), plain_buffer.pixel(i), 3 * sizeof(float)), 0) << "pixel " << i;
        // Only the vector path writes the fourth float (a 0); the scratch beyond stays.
#if defined(__SSE2__)
        EXPECT_EQ(vector_buffer.pixel(i)[3], 0.f);
#endif
        EXPECT_NE(plain_buffer.pixel(i)[3], 0.f);
        EXPECT_EQ(std::memcmp(vector_buffer.pixel(i) + 4, plain_buffer.pixel(i) + 4, 12 * sizeof(float)), 0);
    }
    // And they are the matrix product.
    _pixel_buffer p = one_pixel(1.f, 2.f, 3.f);
    m->apply_plain(p);
    // 0.6711598 + 2 * 0.4955001 + 3 * 0.1540171 is about 2.12421; using columns instead of rows
    // would give a different sum.
    EXPECT_NEAR(p.data[0], k_M[0] + 2 * k_M[1] + 3 * k_M[2], 1e-6f);
    EXPECT_NEAR(p.data[2], k_M[6] + 2 * k_M[7] + 3 * k_M[8], 1e-6f);
}

} // namespace
} // namespace qel::cmss
