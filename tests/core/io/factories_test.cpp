#include "io/factories.h"

#include "image/internal_dump.h"
#include "io/dump/dump_input.h"
#include "io/front_end.h"
#include "io/meta/meta_output.h"
#include "io/qoz_precision.h"
#include "runtime/nvterror.h"

#include "core/io/io_test_support.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace io_test;
using qel::io::input_factories;
using qel::io::output_factories;

// Serialises a 3 x 2 image in the internal dump format. The 1.5 at index 4, in range of the 3 * 2
// = 6 samples, is the mark that ProbedDumpOpensAgainAndAgain looks for after loading.
std::string dump_bytes()
{
    qel::image::_internal_image image(3, 2, -30.f);
    image.chnb().data()[4] = 1.5f;
    std::ostringstream out(std::ios::binary);
    qel::image::write_internal_dump(out, image);
    return out.str();
}

// The fixed seed yields the same bytes on each run, so a failing probe can be repeated. `n` must
// be at least 1, because the first byte is overwritten.
std::string random_bytes(std::size_t n)
{
    std::mt19937 generator(7);
    std::string bytes(n, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator() & 0xff);
    // Keep clear of every signature used below.
    bytes[0] = 'R';
    return bytes;
}

class Pools : public ::testing::Test {
protected:
    _registry_scope registry_;
};

// Probing goes through the pool in registration order; the real dump driver sits among
// test drivers with signatures of their own.
TEST_F(Pools, ProbingTable)
{
    add_input(input_driver("alpha").accepts("ALPH"));
    qel::io::register_input_factory(std::make_unique<qel::io::dump_input::_input_dump_factory>());
    add_input(input_driver("beta").accepts("BETA"));

    struct _case {
        const char* label;
        std::string bytes;
        std::size_t start; // read position before probing
        bool failed_state; // stream left failed by an earlier reader
        const char* expected; // format name, or null for "unknown format"
    };
    // "BET" ends one byte before the signature "BETA" is complete, so a probe has to cope with a
    // short read. With start 6, "BETA and more" would be read from "nd more"; "beta" can only
    // claim it if probing goes back to the beginning of the stream.
    const std::vector<_case> cases = {
        { "empty", "", 0, false, nullptr },
        { "random", random_bytes(4096), 0, false, nullptr },
        { "short signature", "BET", 0, false, nullptr },
        { "first driver", "ALPH and more", 0, false, "alpha" },
        { "last driver", "BETA and more", 0, false, "beta" },
        { "dump", dump_bytes(), 0, false, "bin" },
        { "byte-swapped dump signature", "0123 rest", 0, false, "bin" },
        { "read position in the middle", "BETA and more", 6, false, "beta" },
        { "stream left failed", dump_bytes(), 0, true, "bin" },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(c.label);
        std::istringstream in(c.bytes, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(c.start));
        // Set after the seek, since seekg clears eofbit and does nothing more on a stream that has
        // already failed.
        if (c.failed_state)
            in.setstate(std::ios::failbit | std::ios::eofbit);
        if (!c.expected) {
            try {
                input_factories().open_auto(in);
                // ADD_FAILURE, unlike FAIL, does not leave the function, so the remaining rows
                // still run.
                ADD_FAILURE() << "accepted";
            } catch (const qel::_nvterror_runtime& e) {
                EXPECT_STREQ(e.what(), "Input file is of unknown format");
            }
            continue;
        }
        const std::unique_ptr<qel::io::_input_file_itf> file = input_factories().open_auto(in);
        EXPECT_EQ(file->format_name(), c.expected);
    }
}

TEST_F(Pools, ProbedDumpOpensAgainAndAgain)
{
    // Two rounds on one file object show that neither get_meta nor open_image uses up the stream:
    // the second round must find the same size and the same marked sample as the first.
    qel::io::register_drivers();
    std::istringstream in(dump_bytes(), std::ios::binary);
    const std::unique_ptr<qel::io::_input_file_itf> file = input_factories().open_auto(in);
    ASSERT_EQ(file->format_name(), "bin");
    for (int round = 0; round < 2; ++round) {
        const auto meta = file->get_meta();
        EXPECT_EQ(meta->get_width(), 3);
        EXPECT_EQ(meta->get_height(), 2);
        const auto image = file->open_image(qel::dummy_task_controller);
        // Must stop the test on a mismatch, because the static_cast below does not check the type.
        ASSERT_EQ(image->kind(), qel::image::k_kind_internal);
        EXPECT_EQ(static_cast<const qel::image::_internal_image&>(*image).chnb().data()[4], 1.5f);
    }
}

// The driver whose probe claims a file owns it: when it cannot open the file, its error is
// the answer, never "unknown format" and never a later driver's reading of the same bytes
// (a damaged Qoz file is a TIFF whose first image is its 8-bit preview). Only a driver of a
// special case of a later format hands on what it refuses; when no claimant opens the
// file, the first one's error is reported.
TEST(PoolProbing, AClaimantOwnsTheFileUnlessItPassesOnWhatItRefuses)
{
    // The length is given because the text holds zero bytes; without it the string would end after
    // "II*", three bytes instead of eight.
    const std::string tiff_head("II*\0\x08\0\0\0", 8);
    struct _case {
        const char* label;
        std::vector<_test_input_factory::_setup> drivers;
        const char* expected; ///< the format that opens the stream, or the error
    };
    // In the last row "coolscan" claims the bytes, fails and hands on; "qoz" claims them next,
    // fails and does not hand on, so "tiff" is not reached although it could open them. The error
    // is still that of "coolscan", the first claimant. In the third row "other" does not match
    // "II*" and plays no part.
    const _case cases[] = {
        { "the owner cannot open it: its error, the TIFF reader is not asked",
            { input_driver("qoz").accepts("II*").failing_create(), input_driver("tiff").accepts("II*") },
            "Test: damaged qoz header" },
        { "a special case hands on to the general reader",
            { input_driver("coolscan").accepts("II*").failing_create().passing_on_refusals(),
                input_driver("tiff").accepts("II*") },
            "tiff" },
        { "handed on, and the general reader fails too: the first claimant's error",
            { input_driver("coolscan").accepts("II*").failing_create().passing_on_refusals(),
                input_driver("tiff").accepts("II*").failing_create(), input_driver("other").accepts("XX") },
            "Test: damaged coolscan header" },
        { "handed on to an owner that fails: still the first claimant's error",
            { input_driver("coolscan").accepts("II*").failing_create().passing_on_refusals(),
                input_driver("qoz").accepts("II*").failing_create(), input_driver("tiff").accepts("II*") },
            "Test: damaged coolscan header" },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(c.label);
        // A scope for each row, because rows reuse names such as "tiff" and the registry refuses a
        // second driver of the same name.
        _registry_scope registry;
        for (const auto& driver : c.drivers)
            add_input(driver);
        std::istringstream in(tiff_head, std::ios::binary);
        // Holds either the name of the format or the error text, so one comparison serves both
        // kinds of row.
        std::string outcome;
        try {
            outcome = input_factories().open_auto(in)->format_name();
        } catch (const qel::_nvterror_runtime& e) {
            outcome = e.what();
        }
        EXPECT_EQ(outcome, c.expected);
    }
}

TEST_F(Pools, FirstRegisteredOfTwoClaimantsWinsAndAThrowingProbeIsANo)
{
    // Registered ahead of the others so that its probe throws before a willing driver has been
    // asked; the exception must not escape from open_auto.
    add_input(input_driver("broken").accepts("SIG").throwing_probe());
    add_input(input_driver("first").accepts("SIG"));
    add_input(input_driver("second").accepts("SIG"));
    std::istringstream in("SIG...", std::ios::binary);
    EXPECT_EQ(input_factories().open_auto(in)->format_name(), "first");
}

TEST_F(Pools, NameAndAliasLookupTable)
{
    // The pools as the full driver table fills them, with stand-ins for the formats that
    // have no driver here.
    add_input(input_driver("qoz").accepts("QOZ"));
    qel::io::register_input_factory(std::make_unique<qel::io::dump_input::_input_dump_factory>());
    add_input(input_driver("jpeg").alias("jpg"));
    add_input(input_driver("pic").alias("hdr"));
    add_input(input_driver("tiff").alias("tif"));
    add_output(output_driver("qoz"));
    add_output(output_driver("jpeg").alias("jpg"));
    qel::io::register_output_factory(std::make_unique<qel::io::meta_output::_meta_output_factory>());
    add_output(output_driver("pic").alias("hdr"));
    add_output(output_driver("tiff").alias("tif"));

    struct _case {
        // Selects the pool, and with it the wording of the expected error.
        bool input;
        const char* requested;
        const char* found; // null: the pool's illegal-format error
    };
    // Lookup is by exact spelling: "jpg" finds "jpeg", while "JPG" and "Jpeg" are refused. The
    // pools differ too: "bin" exists for input alone and "meta" for output alone. The last row is
    // what output_format_from_file_name yields for a path whose only dot is in a folder name, and
    // it has to end as an illegal format.
    const std::vector<_case> cases = {
        { true, "jpeg", "jpeg" },
        { true, "jpg", "jpeg" },
        { true, "hdr", "pic" },
        { true, "tif", "tiff" },
        { true, "bin", "bin" },
        { true, "JPG", nullptr },
        { true, "Jpeg", nullptr },
        { true, "meta", nullptr },
        { true, "", nullptr },
        { false, "jpg", "jpeg" },
        { false, "hdr", "pic" },
        { false, "tif", "tiff" },
        { false, "meta", "meta" },
        { false, "qoz", "qoz" },
        { false, "TIF", nullptr },
        { false, "bin", nullptr },
        { false, "2010\\image", nullptr },
    };
    qel::image::_internal_image image(1, 1, -30.f);
    for (const _case& c : cases) {
        SCOPED_TRACE(std::string(c.input ? "input " : "output ") + c.requested);
        try {
            std::string name;
            if (c.input) {
                std::istringstream in(dump_bytes(), std::ios::binary);
                name = input_factories().open_named(c.requested, in)->format_name();
            } else {
                name = output_factories().create(c.requested, image.get_meta(), false)->format_name();
            }
            // Fatal, because the next line would otherwise compare a string with a null pointer.
            ASSERT_NE(c.found, nullptr) << "found " << name;
            EXPECT_EQ(name, c.found);
        } catch (const qel::_nvterror_runtime& e) {
            ASSERT_EQ(c.found, nullptr) << e.what();
            const std::string expected = c.input
                ? "Illegal input format '" + std::string(c.requested) + "' specified"
                : "Illegal output format specified: '" + std::string(c.requested) + "'";
            EXPECT_EQ(e.what(), expected);
        }
    }
}

// A named open neither rewinds nor probes: create reads from where the stream stands and
// its errors reach the caller.
TEST_F(Pools, NamedOpenReadsFromTheCurrentPosition)
{
    add_input(input_driver("tag").accepts("TAG"));
    std::istringstream in("xxTAG", std::ios::binary);
    // Position 2 skips "xx", so create finds "TAG" at once.
    in.seekg(2);
    EXPECT_EQ(input_factories().open_named("tag", in)->format_name(), "tag");

    // seekg has no effect on a failed stream, so the flags left by the first open are cleared
    // before the seek. From position 0 the driver meets "xxT", and its refusal must reach the
    // caller.
    in.clear();
    in.seekg(0);
    EXPECT_THROW(input_factories().open_named("tag", in), qel::_nvterror_runtime);
}

TEST_F(Pools, RegistrationOrderLeavesTheFrontToTheQozDrivers)
{
    // The callback registers the "qoz" pair. That name must come first in both pools, ahead of the
    // drivers that register_drivers adds itself.
    qel::io::register_drivers([] {
        add_input(input_driver("qoz").accepts("QOZ"));
        add_output(output_driver("qoz"));
    });
    // The table's order is the probing order: camera RAW files are tried before plain TIFF.
    const std::vector<std::string> inputs { "qoz", "bmp", "coolscan", "bin", "jpeg", "exr", "pic", "raw", "tiff" };
    // "coolscan", "bin" and "raw" only read, and "meta" only writes; the other six names appear in
    // both lists.
    const std::vector<std::string> outputs { "qoz", "bmp", "jpeg", "meta", "exr", "pic", "tiff" };
    EXPECT_EQ(member_names(input_factories()), inputs);
    EXPECT_EQ(member_names(output_factories()), outputs);
    EXPECT_EQ(input_factories().name(), "input_driver");
    EXPECT_EQ(output_factories().name(), "output_driver");
    EXPECT_EQ(qel::io::input_driver_name(), "input_driver");
    EXPECT_EQ(qel::io::output_driver_name(), "output_driver");

    // A second "qoz" is refused by the registry and leaves the pool as it was.
    add_input(input_driver("qoz"));
    EXPECT_EQ(member_names(input_factories()), inputs);
}

TEST_F(Pools, DescribingTheInputOption)
{
    qel::io::register_drivers([] { add_input(input_driver("qoz").accepts("QOZ")); });
    // Starts with wrong texts, so the test sees that describe_input replaces both the name and the
    // description.
    qel::_config_node node("stale", "stale");
    qel::io::describe_input(node);
    EXPECT_EQ(node.name(), "input");
    EXPECT_EQ(node.description(), "Input driver");
    std::vector<std::string> subnodes;
    for (const auto& [name, subnode] : node.subnodes())
        subnodes.push_back(name);
    // Subnodes come in name order, unlike member_names, which follows registration.
    EXPECT_EQ(
        subnodes, (std::vector<std::string> { "bin", "bmp", "coolscan", "exr", "jpeg", "pic", "qoz", "raw", "tiff" }));
    EXPECT_EQ(node.subnodes().at("bin")->description(), "Input driver for internal image dump");
    ASSERT_EQ(node.parameters().size(), 2u);
    EXPECT_EQ(node.parameters().at("file").default_value, L"");
    EXPECT_EQ(node.parameters().at("file").description, "input file name");
    EXPECT_EQ(node.parameters().at("format").default_value, L"auto");
    EXPECT_EQ(node.parameters().at("format").description, "explicit input driver name or 'auto'");
}

TEST(QozPrecision, RangeTable)
{
    struct _case {
        const wchar_t* value; // null: key missing
        // Zero can mark a refusal because it lies outside the accepted range and is never a valid
        // result.
        float expected; // 0: refused
    };
    // Both ends of the range are accepted, and 0.0099 and 10.01 fall just outside. A missing key
    // and text that is not a number give 1.0 instead of an error.
    const std::vector<_case> cases = {
        { nullptr, 1.0f },
        { L"not a number", 1.0f },
        { L"0.01", 0.01f },
        { L"10.0", 10.0f },
        { L"2.5", 2.5f },
        { L"0.0099", 0.f },
        { L"10.01", 0.f },
        { L"-1", 0.f },
    };
    for (const _case& c : cases) {
        SCOPED_TRACE(c.value ? "value" : "missing");
        qel::_config_params options;
        if (c.value)
            options[qel::io::k_qoz_precision] = c.value;
        if (c.expected != 0.f) {
            EXPECT_EQ(qel::io::read_qoz_precision(options), c.expected);
            continue;
        }
        try {
            qel::io::read_qoz_precision(options);
            ADD_FAILURE() << "accepted";
        } catch (const qel::_nvterror_bad_argument& e) {
            EXPECT_STREQ(e.what(), "Incorrect Qoz parameter: 0.01 <= precision <= 10.0");
        }
    }
}

} // namespace
