/*
 * Exercises the input driver for internal image dumps, from recognising the signature to reading
 * metadata and pixels. The sample bytes come from the library's own dump writer, and single tests
 * then alter or shorten them. Creating a file object checks only the four signature bytes, so a
 * bad body surfaces later, in get_meta() or open_image(). These two calls read from the stream
 * given to create(), which must therefore outlive the file object.
 */
#include "io/dump/dump_input.h"

#include "image/internal_dump.h"
#include "runtime/nvterror.h"

#include "core/io/io_test_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using qel::io::dump_input::_input_dump_factory;

// The value -2.5 is exact in binary floating point, so the reading test can compare it with
// EXPECT_EQ and needs no tolerance.
std::string two_by_one_dump()
{
    qel::image::_internal_image image(2, 1, -30.f);
    image.chnb().data()[1] = -2.5f;
    std::ostringstream out(std::ios::binary);
    qel::image::write_internal_dump(out, image);
    return out.str();
}

TEST(DumpInput, Description)
{
    const qel::_config_node node = _input_dump_factory().describe();
    EXPECT_EQ(node.name(), "bin");
    EXPECT_EQ(node.description(), "Input driver for internal image dump");
    EXPECT_TRUE(node.aliases().empty());
    EXPECT_TRUE(node.parameters().empty());
}

TEST(DumpInput, SignatureTable)
{
    struct _case {
        std::string bytes;
        bool accepted;
    };
    // The bare signatures "3210" and "0123" are accepted, which shows that nothing after them is
    // examined at this stage. The last literal reaches the driver as the three bytes "II*",
    // because the conversion to std::string stops at the zero byte.
    const std::vector<_case> cases = {
        { "3210\n2 1\n", true },
        { "0123", true },
        { "3210", true },
        { "321", false },
        { "", false },
        { "3211\n", false },
        { "\x30\x30\x30\x30", false },
        { "II*\0", false },
    };
    const _input_dump_factory factory;
    for (const _case& c : cases) {
        SCOPED_TRACE(c.bytes);
        // Probing and creating get separate streams, so neither depends on where the other left
        // the read position.
        std::istringstream probed(c.bytes, std::ios::binary);
        EXPECT_EQ(factory.probe(probed), c.accepted);
        std::istringstream created(c.bytes, std::ios::binary);
        if (c.accepted) {
            EXPECT_EQ(factory.create(created)->format_name(), "bin");
            continue;
        }
        try {
            factory.create(created);
            ADD_FAILURE() << "accepted";
        } catch (const qel::_nvterror_runtime& e) {
            EXPECT_STREQ(e.what(), "Not image dump file");
        }
    }
}

TEST(DumpInput, MetaAndImageInAnyOrderAndAgain)
{
    io_test::_registry_scope scope; // the working-image colour space
    std::istringstream in(two_by_one_dump(), std::ios::binary);
    const auto file = _input_dump_factory().create(in);
    file->apply_options({ { "anything", L"ignored" } });
    // The second round repeats both reads on the same stream, so each read has to find its own
    // start and cannot rely on the position left by the previous one.
    for (int round = 0; round < 2; ++round) {
        const auto image = file->open_image(qel::dummy_task_controller);
        const auto& working = dynamic_cast<const qel::image::_internal_image&>(*image);
        EXPECT_EQ(working.get_width(), 2);
        EXPECT_EQ(working.chnb().data()[1], -2.5f);
        const auto meta = file->get_meta();
        EXPECT_EQ(meta->get_width(), 2);
        EXPECT_EQ(meta->get_height(), 1);
        EXPECT_NE(dynamic_cast<qel::image::_internal_image_meta*>(meta.get()), nullptr);
    }
}

// "0123" is claimed by the driver, but the dump reader knows only "3210".
TEST(DumpInput, ByteSwappedSignatureIsClaimedThenRefused)
{
    std::string bytes = two_by_one_dump();
    // The replacement has the same length, so the rest of the dump keeps its place and only the
    // signature can cause the refusal.
    bytes.replace(0, 4, "0123");
    std::istringstream in(bytes, std::ios::binary);
    const auto file = _input_dump_factory().create(in);
    try {
        file->get_meta();
        FAIL() << "read";
    } catch (const qel::_nvterror_runtime& e) {
        EXPECT_STREQ(e.what(), "Invalid QOZ metadata signature");
    }
    // The failed metadata read must not leave a state in which the image would open.
    EXPECT_THROW(file->open_image(qel::dummy_task_controller), qel::_nvterror_runtime);
}

TEST(DumpInput, TruncatedDumpIsAnError)
{
    io_test::_registry_scope scope;
    const std::string whole = two_by_one_dump();
    // Cutting three bytes off the end damages only the pixel data: the metadata in front still
    // reads, and the error comes from open_image().
    std::istringstream in(whole.substr(0, whole.size() - 3), std::ios::binary);
    const auto file = _input_dump_factory().create(in);
    EXPECT_NO_THROW(file->get_meta());
    EXPECT_THROW(file->open_image(qel::dummy_task_controller), qel::_nvterror_runtime);
}

} // namespace
