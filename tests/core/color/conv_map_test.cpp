// The conversion map: the chain of every pair of coordinate systems, widths,
// rebuilds per registration and the failed lookup.

#include "color/conv_map.h"
#include "color/functors.h"
#include "runtime/nvterror.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace qel::color {
namespace {

// The tests compare the chains the conversion map hands out with a fixed table of routes, and
// check widths, functor identity and failed lookups. The fixture starts the conversions before a
// test and stops them after it; the later tests drive the maps by hand, because they need them
// partly filled or absent. The maps and the functor list are shared state reached through free
// functions, so a test has to tear down what it built. Names here are indexed by system number,
// which ties their order to the ccs_ values.
const std::array<const char*, ccs_count> k_names = { "XYZ", "DEF", "Qoz", "Bch", "qoz", "bch", "ef", "ch" };

// The systems a chain passes through, e.g. "XYZ>DEF>Qoz"; "" for an empty chain.
std::string route_of(const _chain& chain)
{
    // An empty vector has no front(), so identity chains must leave before the first functor is
    // read.
    if (chain.functors.empty())
        return "";
    std::string route = k_names[static_cast<std::size_t>(chain.functors.front()->from())];
    int at = chain.functors.front()->from();
    for (const _ccs2ccs_itf* functor : chain.functors) {
        // Holds the system reached so far against the next functor's source. It is an EXPECT
        // because ASSERT macros return void and cannot be used in a function that returns a
        // string.
        EXPECT_EQ(functor->from(), at) << "functors do not join up in " << route;
        route += ">";
        route += k_names[static_cast<std::size_t>(functor->to())];
        at = functor->to();
    }
    return route;
}

// Shortest chains, ties settled by the joining order (rows: from, columns: to).
const char* const k_expected[ccs_count][ccs_count] = {
    { "", "XYZ>DEF", "XYZ>DEF>Qoz", "XYZ>DEF>Qoz>Bch", "XYZ>DEF>Qoz>qoz", "XYZ>DEF>Qoz>Bch>bch", "XYZ>DEF>Qoz>ef",
        "XYZ>DEF>Qoz>Bch>ch" },
    { "DEF>XYZ", "", "DEF>Qoz", "DEF>Qoz>Bch", "DEF>Qoz>qoz", "DEF>Qoz>Bch>bch", "DEF>Qoz>ef", "DEF>Qoz>Bch>ch" },
    { "Qoz>DEF>XYZ", "Qoz>DEF", "", "Qoz>Bch", "Qoz>qoz", "Qoz>Bch>bch", "Qoz>ef", "Qoz>Bch>ch" },
    { "Bch>Qoz>DEF>XYZ", "Bch>Qoz>DEF", "Bch>Qoz", "", "Bch>Qoz>qoz", "Bch>bch", "Bch>Qoz>ef", "Bch>ch" },
    { "qoz>Qoz>DEF>XYZ", "qoz>Qoz>DEF", "qoz>Qoz", "qoz>Qoz>Bch", "", "qoz>bch", "qoz>ef", "qoz>bch>ch" },
    { "bch>Bch>Qoz>DEF>XYZ", "bch>Bch>Qoz>DEF", "bch>Bch>Qoz", "bch>Bch", "bch>qoz", "", "bch>qoz>ef", "bch>ch" },
    { "ef>Qoz>DEF>XYZ", "ef>Qoz>DEF", "ef>Qoz", "ef>Qoz>Bch", "ef>qoz", "ef>qoz>bch", "", "ef>ch" },
    { "ch>Bch>Qoz>DEF>XYZ", "ch>Bch>Qoz>DEF", "ch>Bch>Qoz", "ch>Bch", "ch>bch>qoz", "ch>bch", "ch>ef", "" },
};

// A fresh map for each test keeps the replaced functor of one test out of the chains of another.
class ConversionMap : public ::testing::Test {
protected:
    void SetUp() override { initialize_conversions(); }
    void TearDown() override { finalize_conversions(); }
};

TEST_F(ConversionMap, EveryPairHasTheExpectedChainAndWidth)
{
    ASSERT_NE(conversion_map(), nullptr);
    // 8 x 8 pairs, the eight identities included.
    EXPECT_EQ(conversion_map()->size(), 64u);
    for (int from = 0; from < ccs_count; ++from) {
        for (int to = 0; to < ccs_count; ++to) {
            SCOPED_TRACE(
                std::string(k_names[static_cast<std::size_t>(from)]) + " to " + k_names[static_cast<std::size_t>(to)]);
            const _chain& chain = find_chain(from, to);
            EXPECT_EQ(route_of(chain), k_expected[from][to]);
            // The width is the larger component count of the two ends: ef to ch needs 2, while XYZ
            // to ef needs 3 because its source has three components.
            const bool two_wide = (from == ccs_ef || from == ccs_ch) && (to == ccs_ef || to == ccs_ch);
            EXPECT_EQ(chain.width, two_wide ? 2u : 3u);
        }
    }
}

TEST_F(ConversionMap, ChainsUseTheRegisteredFunctorsInOrder)
{
    const std::vector<const _ccs2ccs_itf*> functors = registered_functors();
    // Must be an ASSERT, since the loop below indexes the vector up to element 21.
    ASSERT_EQ(functors.size(), 22u);
    // Registration order of the engine: the sixteen plain functors, then the six polar ones.
    const std::array<std::pair<int, int>, 22> order = { { { 0, 1 }, { 1, 0 }, { 1, 2 }, { 2, 1 }, { 2, 4 }, { 4, 2 },
        { 2, 6 }, { 6, 2 }, { 4, 6 }, { 6, 4 }, { 3, 5 }, { 5, 3 }, { 3, 7 }, { 7, 3 }, { 5, 7 }, { 7, 5 }, { 2, 3 },
        { 3, 2 }, { 4, 5 }, { 5, 4 }, { 6, 7 }, { 7, 6 } } };
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(functors[i]->from(), order[i].first) << i;
        EXPECT_EQ(functors[i]->to(), order[i].second) << i;
        // A one-step pair's chain is that very functor object.
        const _chain& chain = find_chain(order[i].first, order[i].second);
        ASSERT_EQ(chain.functors.size(), 1u);
        EXPECT_EQ(chain.functors[0], functors[i]);
    }
}

TEST_F(ConversionMap, LaterFunctorForTheSamePairReplacesTheEarlier)
{
    auto replacement = std::make_unique<_XYZ2DEF>();
    // Taken before the move, which leaves the unique_ptr empty.
    const _ccs2ccs_itf* raw = replacement.get();
    register_functor(std::move(replacement));
    EXPECT_EQ(find_chain(ccs_XYZ, ccs_DEF).functors.at(0), raw);
    // A longer chain through the same pair must pick up the new object too; a chain left from
    // before would still hold the old pointer.
    EXPECT_EQ(find_chain(ccs_XYZ, ccs_Qoz).functors.at(0), raw);
    EXPECT_EQ(route_of(find_chain(ccs_XYZ, ccs_ch)), "XYZ>DEF>Qoz>Bch>ch");
}

TEST(ConversionMapPartial, ChainsGrowAsFunctorsArrive)
{
    create_conversion_maps();
    register_functor(std::make_unique<_XYZ2DEF>());
    // Only the pair of the functor and the identities of its two systems exist.
    EXPECT_EQ(conversion_map()->size(), 3u);
    EXPECT_EQ(find_chain(ccs_DEF, ccs_DEF).width, 3u);
    EXPECT_TRUE(find_chain(ccs_DEF, ccs_DEF).functors.empty());
    // A functor gives one direction, so the way back stays unknown until its own functor arrives.
    EXPECT_THROW(find_chain(ccs_DEF, ccs_XYZ), _nvterror_logic);
    register_functor(std::make_unique<_DEF2Qoz>());
    EXPECT_EQ(route_of(find_chain(ccs_XYZ, ccs_Qoz)), "XYZ>DEF>Qoz");
    EXPECT_THROW(find_chain(ccs_Qoz, ccs_XYZ), _nvterror_logic);
    destroy_conversion_maps();
    destroy_conversion_maps(); // a second time finds nothing to do
    EXPECT_EQ(conversion_map(), nullptr);
    EXPECT_TRUE(registered_functors().empty());
}

TEST(ConversionMapLookup, UnknownPairFailsWithTheAssertion)
{
    const auto expect_assertion = [](int from, int to) {
        try {
            (void)find_chain(from, to);
            ADD_FAILURE() << "no exception for " << from << ", " << to;
        } catch (const _nvterror_logic& e) {
            // The text quotes the asserted expression, so renaming the variable or rewording the
            // check changes what callers see and fails here.
            EXPECT_STREQ(e.what(), "Assertion 'iter != g_conv_map->end()'");
            EXPECT_STREQ(e.location(), "src/qellib/qellibsrc/color, 920");
        }
    };
    // Before the engine has started.
    expect_assertion(ccs_XYZ, ccs_DEF);
    initialize_conversions();
    // Valid systems run from 0 to 7, so 8 and -1 lie just outside on either side. The failure must
    // be the same as with no map at all.
    expect_assertion(8, ccs_XYZ);
    expect_assertion(ccs_XYZ, 8);
    expect_assertion(-1, -1);
    finalize_conversions();
    // Registration needs the maps.
    EXPECT_THROW(register_functor(std::make_unique<_XYZ2DEF>()), _nvterror_logic);
}

} // namespace
} // namespace qel::color
