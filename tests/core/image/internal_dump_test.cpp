/*
 * Checks the dump format of working images in both directions. Some tests write an image to a
 * string stream, then compare the bytes or read them back. Others build a dump by hand, with a
 * size line, metadata length or plane block that may contradict the rest, and expect a runtime
 * error from the reader. The two paths stay apart: dump_of and read_back go through the library,
 * while dump_text writes the framing itself, so a mistake shared by writer and reader can still
 * show up.
 */
#include "image/internal_dump.h"

#include "image_test_support.h"
#include "runtime/meta/meta_adapter.h"
#include "runtime/meta/meta_xml.h"
#include "runtime/nvterror.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

namespace {

using qel::image::_internal_image;
using qel::image::_internal_image_meta;

// Needs a resident image, since the writer's exceptions pass straight through. The string can hold
// zero bytes and so must be compared with its length.
std::string dump_of(const _internal_image& image)
{
    std::ostringstream out(std::ios::binary);
    qel::image::write_internal_dump(out, image);
    return out.str();
}

std::unique_ptr<_internal_image> read_back(const std::string& bytes)
{
    std::istringstream in(bytes, std::ios::binary);
    return _internal_image::read_dump(in);
}

// Unsigned bytes compare directly with the hexadecimal tables, also for values from 0x80 up, where
// a plain char may be negative.
std::vector<unsigned char> bytes_of(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

// The 2 × 1 image of the byte-layout test: b = (1, -2.5), e = (0.5, -0.25), f = (0, 0.96).
std::unique_ptr<_internal_image> two_by_one()
{
    // The third argument is the bnoise value, which appears as -30 in the XML. Each plane has two
    // samples, so each memcpy moves 8 bytes.
    auto image = std::make_unique<_internal_image>(2, 1, -30.f);
    const float b[] = { 1.0f, -2.5f }, e[] = { 0.5f, -0.25f }, f[] = { 0.f, 0.96f };
    std::memcpy(image->chnb().data(), b, sizeof(b));
    std::memcpy(image->chne().data(), e, sizeof(e));
    std::memcpy(image->chnf().data(), f, sizeof(f));
    return image;
}

// Reference bytes: the dump of this image written to a file and read with
//   xxd 2x1.bin
//   od -A d -t f4 -j 285 2x1.bin        (the planes: 1 -2.5 0.5 -0.25 0 0.96)
TEST(InternalDump, ByteLayoutOfATwoByOneImage)
{
    const std::string dump = dump_of(*two_by_one());
    // 309 is 13 bytes of text lines, 272 of XML and 24 of planes (2 pixels × 3 planes × 4 bytes).
    // It is an ASSERT because substr below throws when its start lies beyond the end.
    ASSERT_EQ(dump.size(), 309u);

    const std::vector<unsigned char> head = { 0x33, 0x32, 0x31, 0x30, 0x0a, // "3210\n"
        0x32, 0x20, 0x31, 0x0a, // "2 1\n"
        0x32, 0x37, 0x32, 0x0a }; // "272\n", the length of the XML
    EXPECT_EQ(bytes_of(dump.substr(0, 13)), head);

    const std::string xml = dump.substr(13, 272);
    // The tags stand in byte order of their names and a tab follows each value. A longer or
    // shorter text would move the planes, which start at 13 + 272 = 285.
    EXPECT_EQ(xml,
        "<?xml version=\"1.0\"?>\n<meta>\n  <internal>\n"
        "    <tag name=\"NVT::bnoise\" type=\"meta::type::float\" size=\"1\">-30\t</tag>\n"
        "    <tag name=\"height\" type=\"meta::type::integer\" size=\"1\">1\t</tag>\n"
        "    <tag name=\"width\" type=\"meta::type::integer\" size=\"1\">2\t</tag>\n"
        "  </internal>\n</meta>\n");

    // Little-endian floats, one whole plane after the other rather than pixel by pixel: 1.0 is
    // 0x3f800000 and is stored as 00 00 80 3f.
    const std::vector<unsigned char> planes = {
        0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x20, 0xc0, // b: 1, -2.5
        0x00, 0x00, 0x00, 0x3f, 0x00, 0x00, 0x80, 0xbe, // e: 0.5, -0.25
        0x00, 0x00, 0x00, 0x00, 0x8f, 0xc2, 0x75, 0x3f, // f: 0, 0.96
    };
    EXPECT_EQ(bytes_of(dump.substr(285)), planes);
}

TEST(InternalDump, RoundTripIsByteExact)
{
    _internal_image image(17, 9, 0.125f);
    // The fixed seed gives the same samples on each run, so a failure can be repeated.
    std::mt19937 random(3);
    for (qel::_channel<float>* plane : { &image.chnb(), &image.chne(), &image.chnf() })
        for (int i = 0; i < plane->size(); ++i) {
            const std::uint32_t bits = random(); // NaN payloads, denormals and negative zero included
            std::memcpy(&plane->data()[i], &bits, sizeof(bits));
        }
    image.get_meta().set("DPI", qel::image::make_float_tag(240.f));
    // The value holds characters that XML must escape and a letter outside ASCII, so the text
    // encoding is tested along with the external block.
    image.get_meta().external_blocks()["EXIF"].set("Make", qel::image::make_string_tag(L"<Caf\u00e9 & \"co\">"));

    const std::string dump = dump_of(image);
    const std::unique_ptr<_internal_image> back = read_back(dump);
    ASSERT_EQ(back->get_width(), 17);
    ASSERT_EQ(back->get_height(), 9);
    // memcmp, because a float comparison would fail on equal NaNs and would let a lost sign of
    // zero pass.
    EXPECT_EQ(std::memcmp(back->chnb().data(), image.chnb().data(), 17 * 9 * 4), 0);
    EXPECT_EQ(std::memcmp(back->chne().data(), image.chne().data(), 17 * 9 * 4), 0);
    EXPECT_EQ(std::memcmp(back->chnf().data(), image.chnf().data(), 17 * 9 * 4), 0);
    EXPECT_EQ(back->get_bnoise(), 0.125f);
    EXPECT_EQ(static_cast<const qel::image::_meta_collection&>(back->get_meta()),
        static_cast<const qel::image::_meta_collection&>(image.get_meta()));
    EXPECT_EQ(back->get_meta().external_blocks(), image.get_meta().external_blocks());
    EXPECT_EQ(dump_of(*back), dump) << "written again, the same bytes";
}

TEST(InternalDump, HeaderReaderReturnsTheMetaOfTheXml)
{
    auto image = two_by_one();
    // Replaces the -30 of two_by_one, so the value read below has to come from the XML and not
    // from a default.
    image->get_meta().set("NVT::bnoise", qel::image::make_float_tag(0.5f));
    std::istringstream in(dump_of(*image), std::ios::binary);
    const std::unique_ptr<_internal_image_meta> meta = qel::image::read_dump_header(in);
    EXPECT_EQ(meta->get_width(), 2);
    EXPECT_EQ(meta->get_height(), 1);
    EXPECT_EQ(qel::image::read_float_tag(meta->get("NVT::bnoise")), 0.5f);
}

// Swapped-out planes have no memory to write from. The writer answers with a logic error, a misuse
// by the caller, where a bad stream gives a runtime error.
TEST(InternalDump, WritingASwappedOutImageIsRefused)
{
    nvt_test::temp_dir tmp;
    nvt_test::scoped_env tmpdir("TMPDIR", tmp.path().c_str());
    auto image = two_by_one();
    image->swap_out();
    std::ostringstream out;
    EXPECT_THROW(qel::image::write_internal_dump(out, *image), qel::_nvterror_logic);
}

TEST(InternalDump, AFailingStreamIsReported)
{
    std::ostringstream out;
    // The stream is bad before the first write. Standard streams don't throw by default, so the
    // exception has to come from the writer checking the state.
    out.setstate(std::ios::badbit);
    try {
        qel::image::write_internal_dump(out, *two_by_one());
        FAIL() << "no exception";
    } catch (const qel::_nvterror_runtime& e) {
        EXPECT_STREQ(e.what(), "Can't write data due to file error");
    }
}

// The XML of a meta of the given size, as the dump writer stores it.
std::string xml_of_size(int width, int height)
{
    // Made from metadata alone, because no image can be constructed with a size such as 0 x 1.
    _internal_image_meta meta(width, height, -30.f);
    std::ostringstream xml;
    qel::image::write_meta_xml(meta, xml);
    return xml.str();
}

// A dump assembled piece by piece, so that each piece can lie.
std::string dump_text(
    const std::string& size_line, const std::string& xml, std::size_t plane_bytes, const std::string& length_line = "")
{
    // An empty length_line stands for the true length of the XML. The planes are zero bytes, as
    // only their number matters here.
    const std::string length = length_line.empty() ? std::to_string(xml.size()) : length_line;
    return "3210\n" + size_line + "\n" + length + "\n" + xml + std::string(plane_bytes, '\0');
}

// Dumps come from outside (the thumbnail cache, the image-dump input driver). Each damaged one gives one
// _nvterror_runtime and takes no memory of the size it claims.
TEST(InternalDump, HostileDumpsAreRefusedBeforeAnyLargeAllocation)
{
    const std::string xml = xml_of_size(2, 1);
    const std::string good = dump_text("2 1", xml, 24);
    struct {
        const char* what;
        std::string bytes;
        const char* message; // the whole message, or null to check only the kind
    } const cases[] = {
        { "empty file", "", "Invalid QOZ metadata signature" },
        { "other signature", "0123\n" + good.substr(5), "Invalid QOZ metadata signature" },
        { "signature cut short", "321", "Invalid QOZ metadata signature" },
        { "dump after other data", "junk" + good, "Invalid QOZ metadata signature" },
        { "no size line", "3210\n", nullptr },
        { "width not a number", dump_text("x 1", xml, 24), nullptr },
        { "width beyond 32 bits", dump_text("99999999999 1", xml, 24), nullptr },
        { "width 0", dump_text("0 1", xml_of_size(0, 1), 0), nullptr },
        { "height negative", dump_text("2 -1", xml_of_size(2, -1), 24), nullptr },
        { "meta length negative", dump_text("2 1", xml, 24, "-5"), nullptr },
        { "meta length beyond the file", dump_text("2 1", xml, 24, "2147483647"), nullptr },
        { "meta length one beyond the file", dump_text("2 1", xml, 0, std::to_string(xml.size() + 1)), nullptr },
        { "meta cut short", dump_text("2 1", xml, 24, std::to_string(xml.size() - 20)), nullptr },
        { "size line disagrees with the meta", dump_text("1 2", xml, 24), nullptr },
        { "meta claims a huge image", dump_text("2 1", xml_of_size(100000, 100000), 24), nullptr },
        { "huge image, consistent header, few planes", dump_text("100000 100000", xml_of_size(100000, 100000), 24),
            nullptr },
        { "12 × w × h beyond 32 bits", dump_text("2147483647 2147483647", xml_of_size(2147483647, 2147483647), 24),
            nullptr },
        { "planes one byte short", good.substr(0, good.size() - 1), nullptr },
        { "planes one byte long", good + std::string(1, '\0'), nullptr },
        { "no planes", dump_text("2 1", xml, 0), nullptr },
        { "no line feed after the length", "3210\n2 1\n272", nullptr },
    };
    // The undamaged dump must be accepted, or the cases could all be refused for a reason they
    // share. It is read before the allocator is installed, so its planes are not recorded.
    ASSERT_NO_THROW(read_back(good));

    image_test::_watching_allocator allocator;
    for (const auto& c : cases) {
        // Reset for each case, so that a large request is blamed on the dump that caused it.
        allocator.reset_largest();
        try {
            read_back(c.bytes);
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const qel::_nvterror_runtime& e) {
            if (c.message) {
                EXPECT_STREQ(e.what(), c.message) << c.what;
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.what << ": " << typeid(e).name() << " " << e.what();
        }
        // The 2 x 1 image needs 8 bytes a plane, far below this limit. The false sizes need far
        // more: 100000 × 100000 × 12 is 1.2e11 bytes, and 12 × 2147483647² is about 5.5e19, beyond
        // even 64 bits.
        EXPECT_LE(allocator.largest(), 4096) << c.what;
    }
    // A refused read must also return the pixel blocks it had already taken.
    EXPECT_EQ(allocator.live(), 0);
}

TEST(InternalDump, MessagesSayWhatIsWrong)
{
    // This XML is 272 bytes long, so the claim of 5000 is answered with 272 + 24 = 296 bytes: the
    // count covers XML and planes together. In the mismatch message the size from the XML comes
    // first, then the one from the size line.
    const std::string xml = xml_of_size(2, 1);
    struct {
        std::string bytes;
        std::string message;
    } const cases[] = {
        { dump_text("0 1", xml_of_size(0, 1), 0), "Corrupted dump file: invalid image size 0 x 1" },
        { dump_text("2 1", xml, 24, "5000"),
            "Corrupted dump file: metadata of 5000 bytes, but only " + std::to_string(xml.size() + 24)
                + " bytes follow" },
        { dump_text("1 2", xml, 24), "Corrupted dump file: metadata size 2 x 1 differs from the header's 1 x 2" },
        { dump_text("2 1", xml, 23),
            "Corrupted dump file: 2 x 1 pixels need 12 bytes each, but 23 bytes of planes follow" },
    };
    for (const auto& c : cases) {
        try {
            read_back(c.bytes);
            ADD_FAILURE() << c.message << ": no exception";
        } catch (const qel::_nvterror_runtime& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

} // namespace
