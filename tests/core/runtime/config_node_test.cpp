/*
 * Exercises a tree of named configuration nodes, in which a node keeps its parameter defaults as
 * text and owns its sub-nodes, from construction through copying to destruction. The clash,
 * coexistence and deep-copy tests start from the tree that make_pool builds, while the other two
 * tests create their own nodes. Table-driven cases run a small lambda on a fresh node and then
 * compare what the public accessors show. Since add_subnode stores a copy, a child has to be
 * complete before it is added.
 */
#include "runtime/config_node.h"

#include "runtime/nvterror.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using qel::_config_node;

/// A small pool: a "jpeg" reader (alias "jpg") and a "tiff" reader (alias "tif"),
/// plus a parameter "file".
_config_node make_pool()
{
    _config_node pool("input", "Input driver");
    _config_node jpeg("jpeg", "JPEG reader", { "jpg" });
    // The deep-copy test looks quality up through the pool, so it has to be in jpeg before the
    // next call copies jpeg in; set on the local node afterwards, it would be lost.
    jpeg.add_int_parameter("quality", "quality", 90);
    pool.add_subnode(jpeg);
    pool.add_subnode(_config_node("tiff", "TIFF reader", { "tif" }));
    pool.add_string_parameter("file", "input file name", L"");
    return pool;
}

TEST(ConfigNode, WritesDefaultsInTheTextFormOfTheirType)
{
    struct Case {
        const char* name;
        std::function<void(_config_node&)> add;
        // Literal numbers pin the stored type values: the rows expect 0 for string, 1 for float, 2
        // for int and 3 for bool, so renumbering the types fails here.
        int type;
        const wchar_t* text;
    };
    // Float defaults keep six significant digits: 1/3 becomes 0.333333 and 1234567 becomes
    // 1.23457e+06, so a default's text need not read back to the same float. The last row goes
    // through add_parameter, which stores type 1 next to "as given" without checking that the text
    // is a number.
    const Case cases[] = {
        { "tenth", [](_config_node& n) { n.add_float_parameter("tenth", "d", 0.1f); }, 1, L"0.1" },
        { "ev", [](_config_node& n) { n.add_float_parameter("ev", "d", 1.07f); }, 1, L"1.07" },
        { "step", [](_config_node& n) { n.add_float_parameter("step", "d", 0.0078125f); }, 1, L"0.0078125" },
        { "third", [](_config_node& n) { n.add_float_parameter("third", "d", 1.0f / 3.0f); }, 1, L"0.333333" },
        { "big", [](_config_node& n) { n.add_float_parameter("big", "d", 1234567.0f); }, 1, L"1.23457e+06" },
        { "zero", [](_config_node& n) { n.add_float_parameter("zero", "d", 0.0f); }, 1, L"0" },
        { "count", [](_config_node& n) { n.add_int_parameter("count", "d", -42); }, 2, L"-42" },
        { "on", [](_config_node& n) { n.add_bool_parameter("on", "d", true); }, 3, L"true" },
        { "off", [](_config_node& n) { n.add_bool_parameter("off", "d", false); }, 3, L"false" },
        { "text", [](_config_node& n) { n.add_string_parameter("text", "d", L"auto"); }, 0, L"auto" },
        { "raw", [](_config_node& n) { n.add_parameter("raw", "d", 1, L"as given"); }, 1, L"as given" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        _config_node node("n", "node");
        c.add(node);
        const auto it = node.parameters().find(c.name);
        // A fatal assertion, because the lines below dereference the iterator.
        ASSERT_NE(it, node.parameters().end());
        EXPECT_EQ(it->second.type, c.type);
        EXPECT_EQ(it->second.default_value, c.text);
        EXPECT_EQ(it->second.description, "d");
    }
}

// Parameters, sub-node names and sub-node aliases block a new name alike. The message quotes the
// name being added, not the owner of the clash: adding "jpg" reports jpg although the node already
// there is jpeg.
TEST(ConfigNode, NameClashesThrowAndLeaveTheNodeUnchanged)
{
    struct Case {
        const char* what;
        std::function<void(_config_node&)> add;
        const char* message;
    };
    const Case cases[] = {
        { "parameter twice", [](_config_node& n) { n.add_float_parameter("file", "other", 1.0f); },
            "Subnode or parameter file already registered" },
        { "parameter named like a sub-node", [](_config_node& n) { n.add_bool_parameter("jpeg", "d", true); },
            "Subnode or parameter jpeg already registered" },
        { "parameter named like a sub-node's alias", [](_config_node& n) { n.add_int_parameter("tif", "d", 1); },
            "Subnode or parameter tif already registered" },
        { "sub-node named like a parameter", [](_config_node& n) { n.add_subnode(_config_node("file", "d")); },
            "Subnode or parameter file already registered" },
        { "sub-node twice", [](_config_node& n) { n.add_subnode(_config_node("tiff", "other", { "tiff2" })); },
            "Subnode or parameter tiff already registered" },
        { "sub-node named like another's alias", [](_config_node& n) { n.add_subnode(_config_node("jpg", "d")); },
            "Subnode or parameter jpg already registered" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new pool for each case keeps an addition that wrongly succeeds from affecting the
        // cases after it.
        _config_node pool = make_pool();
        try {
            c.add(pool);
            // Reached only when the addition returned normally. The failure is non-fatal, so the
            // state checks below still run and show what was changed.
            ADD_FAILURE() << "no exception";
        } catch (const qel::_nvterror_logic& e) {
            EXPECT_STREQ(e.what(), c.message);
            EXPECT_NE(std::string(e.location()).find("config_node"), std::string::npos);
        }
        // Unchanged: the first definitions are still in place, nothing was added.
        ASSERT_EQ(pool.parameters().size(), 1u);
        // The first case offers a float called "file" with the description "other"; had it
        // replaced the entry, both this type and the description below would differ.
        EXPECT_EQ(pool.parameters().at("file").type, _config_node::param_string);
        EXPECT_EQ(pool.parameters().at("file").description, "input file name");
        ASSERT_EQ(pool.subnodes().size(), 2u);
        EXPECT_EQ(pool.subnodes().at("tiff")->description(), "TIFF reader");
    }
}

TEST(ConfigNode, WhatDoesNotClash)
{
    // One pool takes all the additions in turn, so later ones are also tested against the nodes
    // added earlier.
    _config_node pool = make_pool();
    // Two sub-nodes may share an alias: only the added node's name is tested.
    EXPECT_NO_THROW(pool.add_subnode(_config_node("exr", "EXR reader", { "jpg", "tif", "openexr" })));
    // The comparison is case-sensitive.
    EXPECT_NO_THROW(pool.add_string_parameter("File", "d", L""));
    EXPECT_NO_THROW(pool.add_subnode(_config_node("JPEG", "d")));
    // A sub-node's own parameters live in the sub-node, not here.
    EXPECT_NO_THROW(pool.add_int_parameter("quality", "d", 1));
    std::vector<std::string> names;
    for (const auto& [name, node] : pool.subnodes()) {
        EXPECT_EQ(name, node->name());
        names.push_back(name);
    }
    // Sub-nodes iterate in byte order of their names, which puts upper-case "JPEG" before "exr".
    // "File" and "quality" are absent because they were added as parameters.
    EXPECT_EQ(names, (std::vector<std::string> { "JPEG", "exr", "jpeg", "tiff" }));
}

TEST(ConfigNode, CopiesAreDeepAndOutliveTheOriginal)
{
    auto original = std::make_unique<_config_node>(make_pool());
    // Wrapping the pool gives three levels, outer, input and jpeg, so a copy that went only one
    // level down would be caught.
    _config_node nested("outer", "outer node", { "o" });
    nested.add_subnode(*original);

    _config_node copy(nested);
    _config_node assigned("x", "y");
    assigned = nested;
    original.reset();
    {
        // Whatever doomed takes over from nested is destroyed at the closing brace, so the copies
        // can't rely on nodes that nested used to own.
        _config_node doomed = std::move(nested);
    }
    for (const _config_node* node : { &copy, &assigned }) {
        EXPECT_EQ(node->name(), "outer");
        EXPECT_EQ(node->aliases(), (_config_node::alias_set { "o" }));
        const _config_node& input = *node->subnodes().at("input");
        EXPECT_EQ(input.description(), "Input driver");
        const _config_node& jpeg = *input.subnodes().at("jpeg");
        EXPECT_EQ(jpeg.aliases(), (_config_node::alias_set { "jpg" }));
        EXPECT_EQ(jpeg.parameters().at("quality").default_value, L"90");
    }
    // Surviving the original isn't sufficient proof, since shared ownership would also keep the
    // nodes alive. Different addresses show that the two copies hold separate sub-nodes.
    EXPECT_NE(copy.subnodes().at("input").get(), assigned.subnodes().at("input").get());
}

TEST(ConfigNode, AddingASubnodeStoresACopy)
{
    _config_node parent("p", "parent");
    _config_node child("c", "child");
    parent.add_subnode(child);
    child.add_int_parameter("late", "added after", 1);
    EXPECT_TRUE(parent.subnodes().at("c")->parameters().empty());
    // A node can even take a copy of itself.
    EXPECT_NO_THROW(parent.add_subnode(parent));
    // The copy was taken while parent held only "c", so it has one sub-node and doesn't contain
    // itself.
    EXPECT_EQ(parent.subnodes().at("p")->subnodes().size(), 1u);
}

} // namespace
