// The dip test between two matches, on correlations laid along a line by hand.

#include "hdri/align/window_search.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace {

using qel::hdri::align::_peak;
using qel::hdri::align::dips_between;

// Two matches eight displacements apart along a row, the correlations between them given by hand
// (index 0 and 8 are the matches themselves).
struct _line_case {
    const char* what;
    std::vector<float> scores;
    int most_steps;
    bool dips;
};

TEST(WindowSearch, TwoMatchesCountAsTwoOnlyWhereTheCorrelationDipsBetweenThem)
{
    const float n = NAN;
    const std::vector<_line_case> cases = {
        { "a valley between two peaks", { 1.0f, 0.8f, 0.6f, 0.5f, 0.4f, 0.5f, 0.6f, 0.8f, 0.9f }, INT_MAX, true },
        { "a ridge: an edge seen twice", { 1.0f, 0.85f, 0.8f, 0.8f, 0.8f, 0.8f, 0.8f, 0.85f, 0.9f }, INT_MAX, false },
        // The dip is measured below the lower match (0.9 - 0.2 of the best): 0.71 is not below it,
        // 0.7 is.
        { "just short of the dip", { 1.0f, 0.8f, 0.8f, 0.8f, 0.71f, 0.8f, 0.8f, 0.8f, 0.9f }, INT_MAX, false },
        { "exactly the dip", { 1.0f, 0.8f, 0.8f, 0.8f, 0.7f, 0.8f, 0.8f, 0.8f, 0.9f }, INT_MAX, true },
        { "a correlation not known is passed over", { 1.0f, 0.8f, n, n, n, n, n, 0.8f, 0.9f }, INT_MAX, false },
        // Looked at only at 2, 4 and 6 (four steps): the dip at 1 goes unseen, the one at 4 not.
        { "a dip between the steps looked at", { 1.0f, 0.3f, 0.8f, 0.8f, 0.8f, 0.8f, 0.8f, 0.8f, 0.9f }, 4, false },
        { "a dip on a step looked at", { 1.0f, 0.8f, 0.8f, 0.8f, 0.3f, 0.8f, 0.8f, 0.8f, 0.9f }, 4, true },
    };
    for (const _line_case& c : cases) {
        const _peak a { 10, 3, c.scores.front() };
        const _peak b { 18, 3, c.scores.back() };
        std::vector<int> asked;
        const bool dips = dips_between(a, b, 0.2f * a.score, c.most_steps, [&](int dx, int dy) {
            EXPECT_EQ(dy, 3) << c.what;
            asked.push_back(dx);
            return c.scores.at(static_cast<std::size_t>(dx - a.dx));
        });
        EXPECT_EQ(dips, c.dips) << c.what;
        // Only the displacements between the two are asked for, never the matches themselves.
        for (const int dx : asked) {
            EXPECT_GT(dx, a.dx) << c.what;
            EXPECT_LT(dx, b.dx) << c.what;
        }
    }
}

TEST(WindowSearch, ADiagonalLineIsFollowedThroughTheDisplacementsNearestIt)
{
    // From (0, 0) to (6, 3): six steps, each the nearest whole displacement to the straight line.
    const _peak a { 0, 0, 1.0f };
    const _peak b { 6, 3, 1.0f };
    std::vector<std::pair<int, int>> asked;
    EXPECT_FALSE(dips_between(a, b, 0.2f, INT_MAX, [&](int dx, int dy) {
        asked.emplace_back(dx, dy);
        return 1.0f;
    }));
    const std::vector<std::pair<int, int>> expected = { { 1, 1 }, { 2, 1 }, { 3, 2 }, { 4, 2 }, { 5, 3 } };
    EXPECT_EQ(asked, expected);
}

} // namespace
