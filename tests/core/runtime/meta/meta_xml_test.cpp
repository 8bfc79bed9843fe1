/*
 * Writes image metadata to XML text, reads it back and compares both directions, down to the exact
 * bytes of the output. Most tests go through to_xml and from_xml, which wrap the stream-based
 * writer and reader, while a few call the escaping, element search and tag line functions
 * directly. Reading merges into a meta that already has tags, so many tests start from known
 * dimensions and check what stays. Damaged input is judged by the first error raised, either
 * during reading or when the resulting tags are used. The last test covers copying selected tags
 * and external blocks between two metas.
 */
#include "runtime/meta/meta_xml.h"

#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace qel::image;

// An image meta with no colour space, enough for the tags and their text.
class _test_meta : public _generic_image_meta {
public:
    using _generic_image_meta::_generic_image_meta;
    // Throws a standard exception, which error_of does not catch, so a test that reached the
    // colour space by accident would fail instead of passing with a wrong message.
    const qel::color::_colorspace& get_colorspace() const override
    {
        throw std::logic_error("no colour space in this test");
    }
};

std::string to_xml(const _generic_image_meta& meta)
{
    std::ostringstream out;
    write_meta_xml(meta, out);
    return out.str();
}

void from_xml(_generic_image_meta& meta, const std::string& text)
{
    std::istringstream in(text);
    read_meta_xml(meta, in);
}

// Turns the outcome of a call into text so that it can be compared in one expectation. A call that
// raises nothing yields "(no error)", which then shows up as a mismatch. Exceptions outside the
// _nvterror family pass through to the test framework.
std::string error_of(const std::function<void()>& f)
{
    try {
        f();
    } catch (const qel::_nvterror& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(MetaXml, SmallMetaIsWrittenExactly)
{
    // The two constructor arguments are held as ordinary integer tags, which is why they appear in
    // the output without any set() call. Height comes before width because tags are written in
    // name order, and each integer is followed by a tab, as in "480\t".
    const _test_meta meta(640, 480);
    EXPECT_EQ(meta.get_width(), 640);
    EXPECT_EQ(meta.get_height(), 480);
    EXPECT_EQ(to_xml(meta),
        "<?xml version=\"1.0\"?>\n"
        "<meta>\n"
        "  <internal>\n"
        "    <tag name=\"height\" type=\"meta::type::integer\" size=\"1\">480\t</tag>\n"
        "    <tag name=\"width\" type=\"meta::type::integer\" size=\"1\">640\t</tag>\n"
        "  </internal>\n"
        "</meta>\n");
}

// Builds one meta that covers both ways a value is written. Strings, numbers, history and the
// rgb24 object show their value, while the vendor type, the default tag and the plain object type
// are replaced by a fixed hidden marker.
_test_meta full_meta()
{
    _test_meta meta(2, 1);
    meta.set("DPI", make_float_tag(300.0f));
    meta.set("Comment", make_string_tag(L"a<b & \"c\" 'd' >\u00e9"));
    meta.set("History", _meta_tag("meta::type::history", 1, "crop<1>"));
    // The markup characters here would break the document if they were written raw. The expected
    // text has only the hidden marker, so this value must not leak into the output in any form.
    meta.set("Secret", _meta_tag("vendor::opaque", 4, "raw & unescaped <bytes>"));
    meta.set("Unset", _meta_tag());
    meta.set("Bare object", _meta_tag("meta::type::object", 1, "Zg=="));
    meta.set("Thumbnail", _meta_tag("meta::type::object::rgb24", 1, "AAAAAQ=="));
    // TIFF is filled before EXIF on purpose: the expected document lists EXIF first, so blocks are
    // ordered by format name and not by insertion.
    meta.external_blocks()["TIFF"].set("Orientation", make_int_tag(1));
    meta.external_blocks()["EXIF"].set("ExposureTime", make_rational_tag({ 1, 250 }));
    meta.external_blocks()["EXIF"].set("ISO", make_int_vector_tag({ 100, 200 }));
    return meta;
}

// Checked once for well-formedness while writing this test: the text below (and the
// small document above) saved to files and given to
//   xmllint --noout full.xml small.xml
// (libxml2-utils), which printed nothing.
const char k_full_xml[] = "<?xml version=\"1.0\"?>\n"
                          "<meta>\n"
                          "  <internal>\n"
                          "    <tag name=\"Bare object\" type=\"meta::type::object\" size=\"1\">***hidden***</tag>\n"
                          "    <tag name=\"Comment\" type=\"meta::type::string\" size=\"1\">"
                          "a&lt;b &amp; &quot;c&quot; &apos;d&apos; &gt;\xC3\xA9</tag>\n"
                          "    <tag name=\"DPI\" type=\"meta::type::float\" size=\"1\">300\t</tag>\n"
                          "    <tag name=\"History\" type=\"meta::type::history\" size=\"1\">crop&lt;1&gt;</tag>\n"
                          "    <tag name=\"Secret\" type=\"vendor::opaque\" size=\"4\">***hidden***</tag>\n"
                          "    <tag name=\"Thumbnail\" type=\"meta::type::object::rgb24\" size=\"1\">AAAAAQ==</tag>\n"
                          "    <tag name=\"Unset\" type=\"unknown TYPE\" size=\"0\">***hidden***</tag>\n"
                          "    <tag name=\"height\" type=\"meta::type::integer\" size=\"1\">1\t</tag>\n"
                          "    <tag name=\"width\" type=\"meta::type::integer\" size=\"1\">2\t</tag>\n"
                          "  </internal>\n"
                          "  <external format=\"EXIF\">\n"
                          "    <tag name=\"ExposureTime\" type=\"meta::type::rational\" size=\"1\">1/250\t</tag>\n"
                          "    <tag name=\"ISO\" type=\"meta::type::integer\" size=\"2\">100\t200\t</tag>\n"
                          "  </external>\n"
                          "  <external format=\"TIFF\">\n"
                          "    <tag name=\"Orientation\" type=\"meta::type::integer\" size=\"1\">1\t</tag>\n"
                          "  </external>\n"
                          "</meta>\n";

TEST(MetaXml, EveryKindOfTagAndBlocksInOrder)
{
    EXPECT_EQ(to_xml(full_meta()), k_full_xml);
}

TEST(MetaXml, ReadBackGivesTheSameTagsWithHiddenValues)
{
    const _test_meta original = full_meta();
    // Starts with 0 by 0 so that the dimensions can only come from the document. The width and
    // height tags read there replace these two, which keeps the tag count equal to that of the
    // original.
    _test_meta read(0, 0);
    from_xml(read, k_full_xml);

    ASSERT_EQ(read.size(), original.size());
    for (const auto& [name, tag] : original) {
        SCOPED_TRACE(name);
        const _meta_tag& back = read.get(name);
        EXPECT_EQ(back.type(), tag.type());
        EXPECT_EQ(back.size(), tag.size());
        // These three were written as the marker, so their real values cannot be recovered. The
        // marker comes back as plain text, while type and size survive unchanged.
        const bool hidden = name == "Secret" || name == "Unset" || name == "Bare object";
        EXPECT_EQ(back.value(), hidden ? "***hidden***" : tag.value());
    }
    // No tag in the external blocks has a hidden value, so the blocks can be compared whole.
    EXPECT_EQ(read.external_blocks(), original.external_blocks());
    EXPECT_EQ(read_wstring_tag(read.get("Comment")), L"a<b & \"c\" 'd' >\u00e9");
    // Writing what was read must give the same bytes again, so a load and save cycle does not
    // alter the document further.
    EXPECT_EQ(to_xml(read), k_full_xml);
}

TEST(MetaXml, EscapesRoundTrip)
{
    // Each pair is checked in both directions: text must escape to the second string, and that
    // string must unescape to the first.
    struct Case {
        std::string text;
        std::string escaped;
    };
    const Case cases[] = {
        { "a<b", "a&lt;b" },
        { "&lt;", "&amp;lt;" },
        { "&amp;", "&amp;amp;" },
        { "&<>'\"", "&amp;&lt;&gt;&apos;&quot;" },
        { "no entities \t\n\xC3\xA9", "no entities \t\n\xC3\xA9" },
        { "&", "&amp;" },
        { "", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(xml_escape(c.text), c.escaped);
        EXPECT_EQ(xml_unescape(c.escaped), c.text);

        // Sends the same text through a complete document as well, which also covers the empty
        // string as the content of an element.
        _test_meta meta(1, 1);
        meta.set("s", _meta_tag("meta::type::string", 1, c.text));
        _test_meta back(1, 1);
        from_xml(back, to_xml(meta));
        EXPECT_EQ(back.get("s").value(), c.text);
    }
    // One pass: what one entity decodes to is not decoded again; unknown entities stay.
    EXPECT_EQ(xml_unescape("&amp;lt; &foo; & &am"), "&lt; &foo; & &am");
}

const char k_head[] = "<?xml version=\"1.0\"?>\n<meta>\n  <internal>\n";

// Completes the fragment opened by k_head. The first argument lands inside the internal element,
// the second between its end and the closing meta tag, where external blocks belong.
std::string doc(const std::string& internal, const std::string& rest = "")
{
    return k_head + internal + "  </internal>\n" + rest + "</meta>\n";
}

TEST(MetaXml, LaxReaderCases)
{
    {
        SCOPED_TRACE("two blocks of one format keep the second; existing tags stay or are replaced");
        _test_meta meta(5, 6);
        meta.set("Keep", make_int_tag(9));
        // Only width is in the document, so it changes from 5 to 7 while height stays 6 and "Keep"
        // stays 9.
        from_xml(meta,
            doc("<tag name=\"width\" type=\"meta::type::integer\" size=\"1\">7\t</tag>\n",
                "<external format=\"EXIF\"><tag name=\"A\" type=\"t\" size=\"1\">1</tag></external>\n"
                "<external format=\"EXIF\"><tag name=\"B\" type=\"t\" size=\"1\">2</tag></external>\n"));
        EXPECT_EQ(meta.get_width(), 7);
        EXPECT_EQ(meta.get_height(), 6);
        EXPECT_EQ(read_int_tag(meta.get("Keep")), 9);
        // A size of 1 shows that the second EXIF block replaced the first. Merging them would have
        // left both A and B.
        ASSERT_EQ(meta.external("EXIF").size(), 1u);
        EXPECT_EQ(meta.external("EXIF").get("B").value(), "2");
    }
    {
        SCOPED_TRACE("no external element: no blocks; odd size and missing name");
        _test_meta meta(1, 1);
        // Sizes are parsed leniently: "abc" gives 0, and "  +3junk" gives 3 because leading blanks
        // and a plus sign are accepted and reading stops at the first non-digit. A tag without a
        // name is stored under the empty name.
        from_xml(meta,
            doc("<tag name=\"x\" type=\"t\" size=\"abc\">v</tag>\n"
                "<tag type=\"t\" size=\"  +3junk\">w</tag>\n"));
        EXPECT_TRUE(meta.external_blocks().empty());
        EXPECT_EQ(meta.get("x").size(), 0u);
        EXPECT_EQ(meta.get("").size(), 3u);
        EXPECT_EQ(meta.get("").value(), "w");
    }
    {
        SCOPED_TRACE("a missing type reads as empty text");
        _test_meta meta(1, 1);
        from_xml(meta, doc("<tag name=\"x\" size=\"1\">v</tag>\n"));
        // An absent type is not the same as a default tag, whose type reads "unknown TYPE".
        EXPECT_EQ(meta.get("x").type(), "");
    }
}

// Damaged or hostile documents: each stops with one error, either from the reader or
// from the first use of what it left behind, and keeps what was read before.
TEST(MetaXml, HostileDocuments)
{
    // Tag a stands before the damaged tag b and shows that earlier tags survive. Tag c follows b
    // in some of the cases.
    const std::string a = "<tag name=\"a\" type=\"meta::type::integer\" size=\"1\">1\t</tag>\n";
    const std::string c = "<tag name=\"c\" type=\"meta::type::integer\" size=\"1\">3\t</tag>\n";
    // Takes the size as text so that values no integer type could hold can be written. With -1,
    // 4294967295 and the 23-digit number, no tag b is stored. 2000000000 is below the signed
    // 32-bit maximum of 2147483647, so b is stored and the mismatch appears only when its single
    // number is read as a vector.
    auto b_with_size = [](const std::string& size) {
        return "<tag name=\"b\" type=\"meta::type::integer\" size=\"" + size + "\">2\t</tag>\n";
    };
    // Used where the reader returns without an error but leaves b out; the lookup then supplies
    // the message to compare.
    auto get_b = [](const _generic_image_meta& m) { m.get("b"); };
    const std::string no_b = "Metadata error: non-existent meta tag 'b' requested";
    const std::string no_node = "Metadata error: can't find node";

    struct Case {
        const char* what;
        std::string xml;
        // Null where reading itself must throw.
        std::function<void(const _generic_image_meta&)> then; // raises the expected error
        std::string error;
        // Names that must still be found in the meta after the error.
        std::vector<std::string> kept;
    };
    // An intact document that the truncated cases cut short. One cut falls inside the opening of
    // tag b; the other drops the last 8 characters, which are "</meta>" and its newline. Both lose
    // the closing meta tag, so the element search fails. The noise case passes its length, 14,
    // because a string built from the bare literal would end at the leading null byte.
    const std::string full = doc(a + b_with_size("1") + c);
    // clang-format off
    const Case cases[] = {
        {"negative size", doc(a + b_with_size("-1") + c), get_b, no_b, {"a"}},
        {"size beyond 32 bits", doc(a + b_with_size("4294967295") + c), get_b, no_b, {"a"}},
        {"size beyond 64 bits", doc(a + b_with_size("99999999999999999999999") + c), get_b, no_b, {"a"}},
        {"huge size", doc(a + b_with_size("2000000000") + c),
         [](const _generic_image_meta& m) { read_int_vector_tag(m.get("b")); },
         "Metadata I/O error: incorrect size of integer tag", {"a", "b", "c"}},
        {"unknown type", doc(a + "<tag name=\"b\" type=\"evil\" size=\"1\">2\t</tag>\n"),
         [](const _generic_image_meta& m) { read_int_tag(m.get("b")); },
         "Metadata I/O error: tag is not of integer type", {"a", "b"}},
        {"damaged base64", doc(a + "<tag name=\"b\" type=\"meta::type::binary\" size=\"1\">Zm 9</tag>\n"),
         [](const _generic_image_meta& m) { read_binary_tag(m.get("b")); },
         "Bad char in base64 alphabet", {"a", "b"}},
        {"tag without closing", doc(a + "<tag name=\"b\" type=\"t\" size=\"1\">2\n"), get_b, no_b, {"a"}},
        {"closing before opening", doc(a + "</tag><tag name=\"b\" type=\"t\" size=\"1\">2</tag>\n"), get_b, no_b, {"a"}},
        {"opening without '>'", doc(a + "<tag name=\"b\" type=\"t\" size=\"1\"</tag>\n"), get_b, no_b, {"a"}},
        {"attribute without closing quote", doc(a + "<tag name=\"b>2</tag>\n" + c), get_b, no_b, {"a"}},
        {"attribute without '='", doc(a + "<tag name>2</tag>\n" + c), get_b, no_b, {"a"}},
        {"block without format", doc(a, "<external><tag name=\"x\" type=\"t\" size=\"1\">1</tag></external>\n"),
         [](const _generic_image_meta& m) { m.external("EXIF"); }, "Metadata block 'EXIF' not found", {"a"}},
        {"block without closing", doc(a, "<external format=\"EXIF\"><tag name=\"x\" type=\"t\" size=\"1\">1</tag>\n"),
         [](const _generic_image_meta& m) { m.external("EXIF"); }, "Metadata block 'EXIF' not found", {"a"}},
        {"truncated in a tag", full.substr(0, full.find("name=\"b\"")), nullptr, no_node, {}},
        {"truncated before </meta>", full.substr(0, full.size() - 8), nullptr, no_node, {}},
        {"no internal", "<?xml version=\"1.0\"?>\n<meta>\n</meta>\n", nullptr, no_node, {}},
        {"closing meta first", "</meta>" + full, nullptr, no_node, {}},
        {"empty", "", nullptr, no_node, {}},
        {"binary noise", std::string("\0\xff<meta\0</meta", 14), nullptr, no_node, {}},
    };
    // clang-format on
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        _test_meta meta(640, 480);
        // Reading and the follow-up use share one call, so whichever raises first gives the text.
        // The follow-up is skipped when reading throws.
        EXPECT_EQ(error_of([&] {
            from_xml(meta, k.xml);
            if (k.then)
                k.then(meta);
        }),
            k.error);
        for (const std::string& name : k.kept)
            EXPECT_NO_THROW(meta.get(name)) << name;
        EXPECT_EQ(meta.get_width(), 640); // tags held before reading stay
    }
}

// A number tag read from a damaged file may hold markup once decoded; written again it
// stays one tag instead of closing its element early and planting others.
TEST(MetaXml, DecodedMarkupInANumberTagCannotPlantTags)
{
    const std::string planted = "1</tag>\n<tag name=\"width\" type=\"meta::type::integer\" size=\"1\">99999\t";
    _test_meta meta(4, 3);
    meta.set("n", _meta_tag("meta::type::integer", 1, planted));
    _test_meta back(4, 3);
    // The writer has to escape the content of number tags just as it does for strings. The "<" of
    // the inner "</tag>" is then stored as "&lt;" and cannot end the element.
    from_xml(back, to_xml(meta));
    EXPECT_EQ(back.get("n").value(), planted);
    EXPECT_EQ(back.get_width(), 4);
    // The three tags are width, height and n. Unescaped output would have replaced the width of 4
    // with 99999.
    EXPECT_EQ(back.size(), 3u);
}

TEST(MetaXml, FindElementPartsAndConsumedLength)
{
    const std::string text = "xx<tag name=\"n\" size=\"2\">body</tag>rest";
    const _xml_element e = find_xml_element("tag", text);
    EXPECT_EQ(e.content, "body");
    EXPECT_EQ(e.attributes.at("name"), "n");
    EXPECT_EQ(e.attributes.at("size"), "2");
    // The consumed length counts from the start of the text, including the "xx" before the element
    // and its closing tag, so a caller can cut there and search the remainder for the next
    // element.
    EXPECT_EQ(text.substr(e.consumed), "rest");
    EXPECT_EQ(error_of([] { find_xml_element("meta", "<tag></tag>"); }), "Metadata error: can't find node");
}

// Tag lines come without the XML header or any enclosing element, but keep the four-space indent
// they have inside a full document.
TEST(MetaXml, TagLinesAloneGiveAComparableText)
{
    _meta_collection c;
    c.set("Type", make_string_tag(L"sRGB"));
    std::ostringstream out;
    write_tags_xml(out, c);
    EXPECT_EQ(out.str(), "    <tag name=\"Type\" type=\"meta::type::string\" size=\"1\">sRGB</tag>\n");
}

TEST(GenericImageMeta, ExternalBlockErrorAndCopyExtra)
{
    // The source has two blocks, two tags that are carried over and one, "Other", that is not. Its
    // dimensions differ from the target's so that copying them by mistake would show.
    _test_meta source(10, 20);
    EXPECT_EQ(error_of([&] { source.external("EXIF"); }), "Metadata block 'EXIF' not found");
    source.external_blocks()["EXIF"].set("ISO", make_int_tag(100));
    source.external_blocks()["TIFF"].set("Orientation", make_int_tag(6));
    source.set("Thumbnail", _meta_tag("meta::type::object::rgb24", 1, "AAAA"));
    source.set("NVT::bnoise", make_float_tag(-30.0f));
    source.set("Other", make_int_tag(1));

    _test_meta target(30, 40);
    // This tag exists only in the target's EXIF block. It must be gone afterwards, which tells
    // replacing a block apart from merging into it.
    target.external_blocks()["EXIF"].set("Model", make_string_tag(L"old"));
    target.external_blocks()["LibRaw"].set("Camera White", make_int_tag(1));
    target.set("DPI", make_float_tag(72.0f));
    source.copy_extra_to(target);

    EXPECT_EQ(target.external("EXIF"), source.external("EXIF")); // replaced entirely
    EXPECT_EQ(target.external("TIFF"), source.external("TIFF"));
    EXPECT_EQ(target.external("LibRaw").size(), 1u); // blocks the source lacks stay
    EXPECT_EQ(target.get("Thumbnail"), source.get("Thumbnail"));
    EXPECT_EQ(target.get("NVT::bnoise"), source.get("NVT::bnoise"));
    EXPECT_EQ(read_float_tag(target.get("DPI")), 72.0f); // absent in the source: untouched
    EXPECT_EQ(target.find("Other"), target.end());
    EXPECT_EQ(target.get_width(), 30);
    EXPECT_EQ(target.get_height(), 40);
}

} // namespace
