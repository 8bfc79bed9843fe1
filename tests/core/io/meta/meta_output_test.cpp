/*
 * Checks the text the metadata output driver produces and how it reports a dead stream. The text
 * tests go through meta_text(), which creates the driver from an image's metadata, applies
 * options, writes into a string stream and hands back the result. One image is compared as a whole
 * document, a bitmap with an external block by its characteristic pieces. The last test calls the
 * driver directly, because it needs a stream that has already failed.
 */
#include "io/meta/meta_output.h"

#include "image/bitmap_image.h"
#include "image/internal_image.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/nvterror.h"

#include "core/io/io_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using qel::io::meta_output::_meta_output_factory;

std::string meta_text(const qel::image::_generic_image& image)
{
    const auto file = _meta_output_factory().create(image.get_meta(), true);
    // The driver declares no parameters (see Description), so this entry also shows that an
    // unknown option is passed over without an exception.
    file->apply_options({ { "anything", L"ignored" } });
    std::ostringstream out;
    file->write(image, out, qel::dummy_task_controller);
    return out.str();
}

TEST(MetaOutput, Description)
{
    const qel::_config_node node = _meta_output_factory().describe();
    EXPECT_EQ(node.name(), "meta");
    EXPECT_EQ(node.description(), "Image metadata dumper");
    EXPECT_TRUE(node.aliases().empty());
    EXPECT_TRUE(node.parameters().empty());
}

TEST(MetaOutput, WritesTheXmlOfAWorkingImage)
{
    io_test::_registry_scope scope;
    qel::image::_internal_image image(2, 1, -30.f);
    image.chnb().data()[0] = 5.f; // pixels never reach the text
    // Tags come out sorted by name, capitals first, and a tab follows the value. The -30 is the
    // third constructor argument.
    EXPECT_EQ(meta_text(image),
        "<?xml version=\"1.0\"?>\n<meta>\n  <internal>\n"
        "    <tag name=\"NVT::bnoise\" type=\"meta::type::float\" size=\"1\">-30\t</tag>\n"
        "    <tag name=\"height\" type=\"meta::type::integer\" size=\"1\">1\t</tag>\n"
        "    <tag name=\"width\" type=\"meta::type::integer\" size=\"1\">2\t</tag>\n"
        "  </internal>\n</meta>\n");
}

TEST(MetaOutput, WritesTheXmlOfABitmapWithItsBlocks)
{
    auto meta = std::make_unique<qel::image::_bitmap_image_meta>(640, 480, qel::color::_colorspace_sRGB::create(true));
    // The block has to be added before the metadata is moved into the bitmap, which leaves this
    // pointer null.
    meta->external_blocks()["EXIF"].set("ISO", qel::image::make_int_tag(200));
    qel::image::_bitmap_image_uint16 bitmap(std::move(meta));
    const std::string text = meta_text(bitmap);
    EXPECT_THAT(text, ::testing::StartsWith("<?xml version=\"1.0\"?>\n<meta>\n  <internal>\n"));
    EXPECT_THAT(
        text, ::testing::HasSubstr("<tag name=\"width\" type=\"meta::type::integer\" size=\"1\">640\t</tag>\n"));
    EXPECT_THAT(text, ::testing::HasSubstr("  <external format=\"EXIF\">\n"));
    EXPECT_THAT(text, ::testing::HasSubstr("<tag name=\"ISO\" type=\"meta::type::integer\" size=\"1\">200\t</tag>\n"));
    EXPECT_THAT(text, ::testing::EndsWith("</meta>\n"));
}

TEST(MetaOutput, FailedStreamIsAnError)
{
    io_test::_registry_scope scope;
    qel::image::_internal_image image(2, 1, -30.f);
    std::ostringstream out;
    // An ostream does not throw by default, so the driver has to look at the stream state itself
    // to notice this.
    out.setstate(std::ios::badbit);
    const auto file = _meta_output_factory().create(image.get_meta(), false);
    try {
        file->write(image, out, qel::dummy_task_controller);
        FAIL() << "reported as written";
    } catch (const qel::_nvterror_runtime& e) {
        EXPECT_STREQ(e.what(), "I/O error, can't write data");
    }
}

} // namespace
