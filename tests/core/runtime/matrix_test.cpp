#include "runtime/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using qel::_matrix;

_matrix from_rows(const std::vector<std::vector<float>>& values)
{
    const std::uint64_t rows = values.size();
    const std::uint64_t columns = rows ? values[0].size() : 0;
    _matrix m(rows, columns);
    for (std::uint64_t i = 0; i < rows; ++i)
        for (std::uint64_t j = 0; j < columns; ++j)
            m(i, j) = values[i][j];
    return m;
}

void expect_matrix_near(const _matrix& actual, const std::vector<std::vector<float>>& expected, float tolerance)
{
    ASSERT_EQ(actual.rows(), expected.size());
    for (std::uint64_t i = 0; i < actual.rows(); ++i) {
        ASSERT_EQ(actual.columns(), expected[i].size());
        for (std::uint64_t j = 0; j < actual.columns(); ++j)
            EXPECT_NEAR(actual(i, j), expected[i][j], tolerance) << "element (" << i << ", " << j << ")";
    }
}

TEST(Matrix, ConstructorsFillTheDocumentedElements)
{
    expect_matrix_near(_matrix(2, 3), { { 0, 0, 0 }, { 0, 0, 0 } }, 0);
    expect_matrix_near(_matrix::diagonal(2, 5.0f), { { 5, 0 }, { 0, 5 } }, 0);
    expect_matrix_near(_matrix::identity3(), { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } }, 0);
    expect_matrix_near(_matrix::_matrix_diag3(2, 3, 4), { { 2, 0, 0 }, { 0, 3, 0 }, { 0, 0, 4 } }, 0);
    expect_matrix_near(_matrix::_matrix_rows3(1, 2, 3, 4, 5, 6, 7, 8, 9), { { 1, 2, 3 }, { 4, 5, 6 }, { 7, 8, 9 } }, 0);

    // Rows are independent storage: changing one element of a copy leaves the original alone.
    _matrix a = _matrix::_matrix_rows3(1, 2, 3, 4, 5, 6, 7, 8, 9);
    _matrix b = a;
    b(1, 1) = -1;
    EXPECT_EQ(a(1, 1), 5.0f);
    _matrix c(1, 1);
    c = a;
    EXPECT_EQ(c.rows(), 3u);
    EXPECT_EQ(c(2, 0), 7.0f);
    const qel::_array<float> r = a.row(2);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1], 8.0f);
}

TEST(Matrix, ProductTransposeAndDifference)
{
    const _matrix a = from_rows({ { 1, 2, 3 }, { 4, 5, 6 } });
    const _matrix b = from_rows({ { 7, 8 }, { 9, 10 }, { 11, 12 } });
    expect_matrix_near(a * b, { { 58, 64 }, { 139, 154 } }, 0);
    expect_matrix_near(a.transpose(), { { 1, 4 }, { 2, 5 }, { 3, 6 } }, 0);
    expect_matrix_near(a - from_rows({ { 1, 1, 1 }, { 2, 2, 2 } }), { { 0, 1, 2 }, { 2, 3, 4 } }, 0);
}

TEST(Matrix, IncompatibleShapesAreLogicErrors)
{
    const _matrix a(2, 3);
    EXPECT_THROW(a * a, qel::_nvterror_logic);
    EXPECT_THROW(a - _matrix(3, 2), qel::_nvterror_logic);
    EXPECT_THROW(a.row(2), qel::_nvterror_logic);
}

// Expected inverses from numpy 1.24 (python3-numpy), e.g.
//   python3 -c "import numpy as np; print(np.linalg.inv([[0.4124,0.3576,0.1805],[0.2126,0.7152,0.0722],
//               [0.0193,0.1192,0.9505]]))"
// and np.linalg.pinv for the non-square cases.
TEST(Matrix, InverseMatchesReference)
{
    struct Case {
        const char* name;
        std::vector<std::vector<float>> a;
        std::vector<std::vector<float>> expected;
        float tolerance;
    };
    const Case cases[] = {
        { "diagonal", { { 2, 0, 0 }, { 0, 4, 0 }, { 0, 0, 8 } }, { { 0.5f, 0, 0 }, { 0, 0.25f, 0 }, { 0, 0, 0.125f } },
            0 },
        { "exchange pivots on the first column", { { 0, 1 }, { 1, 0 } }, { { 0, 1 }, { 1, 0 } }, 0 },
        { "sRGB to XYZ",
            { { 0.4124f, 0.3576f, 0.1805f }, { 0.2126f, 0.7152f, 0.0722f }, { 0.0193f, 0.1192f, 0.9505f } },
            { { 3.240625477f, -1.537207972f, -0.498628599f }, { -0.968930715f, 1.875756061f, 0.041517524f },
                { 0.05571012f, -0.204021051f, 1.056995942f } },
            2e-5f },
        { "zero on the diagonal needs exchanges", { { 0, 2, 1 }, { 3, 0, 4 }, { 1, 1, 0 } },
            { { -0.363636364f, 0.090909091f, 0.727272727f }, { 0.363636364f, -0.090909091f, 0.272727273f },
                { 0.272727273f, 0.181818182f, -0.545454545f } },
            1e-6f },
        { "tied pivot magnitudes", { { 2, -1, 0 }, { -1, 2, -1 }, { 0, -1, 2 } },
            { { 0.75f, 0.5f, 0.25f }, { 0.5f, 1, 0.5f }, { 0.25f, 0.5f, 0.75f } }, 1e-6f },
        { "rows of very different scales", { { 1e6f, 0 }, { 0, 1e-6f } }, { { 1e-6f, 0 }, { 0, 1e6f } }, 0.1f },
        { "right pseudo-inverse of 2 x 3", { { 1, 2, 3 }, { 4, 5, 6 } },
            { { -0.944444444f, 0.444444444f }, { -0.111111111f, 0.111111111f }, { 0.722222222f, -0.222222222f } },
            2e-5f },
        { "left pseudo-inverse of 3 x 2", { { 1, 4 }, { 2, 5 }, { 3, 6 } },
            { { -0.944444444f, -0.111111111f, 0.722222222f }, { 0.444444444f, 0.111111111f, -0.222222222f } }, 2e-5f },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_matrix_near(from_rows(c.a).inverse(), c.expected, c.tolerance);
    }
}

TEST(Matrix, PseudoInverseIsARightInverse)
{
    const _matrix a = from_rows({ { 1, 2, 3 }, { 4, 5, 6 } });
    expect_matrix_near(a * a.inverse(), { { 1, 0 }, { 0, 1 } }, 1e-5f);
}

TEST(Matrix, EmptyMatrixInvertsToEmpty)
{
    const _matrix e = _matrix().inverse();
    EXPECT_EQ(e.rows(), 0u);
    EXPECT_EQ(e.columns(), 0u);
}

// A singular matrix has no inverse; it is reported instead of returning
// infinite, NaN or meaninglessly large elements.
TEST(Matrix, SingularMatrixIsReported)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<std::vector<float>> a;
    };
    const Case cases[] = {
        { "two equal rows", { { 1, 2, 3 }, { 1, 2, 3 }, { 4, 5, 6 } } },
        { "dependent rows that leave a rounding residue",
            { { 0.1f, 0.2f, 0.3f }, { 0.4f, 0.5f, 0.6f }, { 0.7f, 0.8f, 0.9f } } },
        // Primaries on one line: the third column is the mean of the first two.
        { "collinear primaries", { { 0.64f, 0.30f, 0.47f }, { 0.33f, 0.60f, 0.465f }, { 0.03f, 0.10f, 0.065f } } },
        { "zero row", { { 1, 2, 3 }, { 0, 0, 0 }, { 4, 5, 7 } } },
        { "all zero", { { 0, 0 }, { 0, 0 } } },
        { "not finite", { { 1, nan }, { 0, 1 } } },
        { "pseudo-inverse of rank 1", { { 1, 2, 3 }, { 2, 4, 6 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(from_rows(c.a).inverse(), qel::_nvterror_runtime);
    }
}

} // namespace
