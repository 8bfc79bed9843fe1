/*
 * Checks a single metadata tag and the name-keyed collection that holds such tags: default
 * contents, equality over all three parts, replacement, iteration order and independent copies.
 * The last two tests follow a failed lookup, whose message goes through the gettext provider first
 * and the placeholder formatter second. The provider is installed through a free function rather
 * than on the collection, so the test that sets one also clears it.
 */
#include "runtime/meta/meta_tag.h"

#include "runtime/intl.h"
#include "runtime/nvterror.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using qel::image::_meta_collection;
using qel::image::_meta_tag;

TEST(MetaTag, DefaultAndEquality)
{
    const _meta_tag a;
    EXPECT_EQ(a.type(), "unknown TYPE");
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(a.value(), "");
    EXPECT_EQ(a, _meta_tag());

    const _meta_tag b("meta::type::integer", 1, "5\t");
    EXPECT_NE(b, _meta_tag("meta::type::integer", 2, "5\t")); // size only
    EXPECT_NE(b, _meta_tag("meta::type::float", 1, "5\t"));
    EXPECT_NE(b, _meta_tag("meta::type::integer", 1, "6\t"));
    EXPECT_EQ(b, _meta_tag("meta::type::integer", 1, "5\t"));
}

TEST(MetaCollection, SetReplacesAndIteratesInByteOrder)
{
    // Setting "width" twice must leave one entry with the later value. Byte order puts upper-case
    // names before lower-case ones, so "Thumbnail" (T is 84) comes ahead of "height" (h is 104).
    _meta_collection c;
    c.set("width", _meta_tag("meta::type::integer", 1, "640\t"));
    c.set("height", _meta_tag("meta::type::integer", 1, "480\t"));
    c.set("DPI", _meta_tag("meta::type::float", 1, "300\t"));
    c.set("Thumbnail", _meta_tag());
    c.set("NVT::bnoise", _meta_tag("meta::type::float", 1, "-30\t"));
    c.set("width", _meta_tag("meta::type::integer", 1, "800\t"));

    std::vector<std::string> names;
    for (const auto& entry : c)
        names.push_back(entry.first);
    EXPECT_EQ(names, (std::vector<std::string> { "DPI", "NVT::bnoise", "Thumbnail", "height", "width" }));
    EXPECT_EQ(c.get("width").value(), "800\t");

    _meta_collection copy = c;
    copy.erase("DPI");
    EXPECT_EQ(copy.size(), 4u);
    EXPECT_EQ(c.size(), 5u);
}

TEST(MetaCollection, MissingTagNamesItBetweenApostrophes)
{
    _meta_collection c;
    try {
        c.get("Thumbnail");
        FAIL() << "no error";
    } catch (const qel::_nvterror_runtime& e) {
        EXPECT_STREQ(e.what(), "Metadata error: non-existent meta tag 'Thumbnail' requested");
    }
}

// Answers every "qel_core" text with a marked template that keeps the placeholder.
class _marking_provider : public qel::intl::_gettext_provider {
public:
    std::string translate(const char* domain, const char* identifier) const override
    {
        // The identifier is compared with its doubled apostrophes and {0} intact, because lookup
        // happens before formatting. Formatting then turns each doubled apostrophe into one and
        // fills in the name.
        if (std::string(domain) == "qel_core"
            && std::string(identifier) == "Metadata error: non-existent meta tag ''{0}'' requested")
            return "Tag ''{0}'' fehlt";
        return identifier;
    }
};

TEST(MetaCollection, MissingTagTextIsTranslatedThenFormatted)
{
    qel::intl::set_gettext_provider(std::make_unique<_marking_provider>());
    _meta_collection c;
    std::string text;
    try {
        c.get("DPI");
    } catch (const qel::_nvterror_runtime& e) {
        text = e.what();
    }
    // Placed after the try block so that it runs whether get() threw this error or returned
    // normally.
    qel::intl::clear_gettext_provider();
    EXPECT_EQ(text, "Tag 'DPI' fehlt");
}

} // namespace
