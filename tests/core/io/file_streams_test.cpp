/*
 * Checks that the file streams open wide-character paths, carry data intact and report trouble in
 * time. Data passes through the little-endian reader and writer on top of the streams, so a
 * stream's failed state shows up as their exception. Paths that are not regular files must be
 * refused at open with a reason, and a write error may first appear at close, which is why good()
 * is checked after closing.
 */
#include "io/file_streams.h"

#include "io/byteorder.h"
#include "runtime/nvterror.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using qel::io::_basic_qelifstream;
using qel::io::_basic_qelofstream;
using qel::io::basic_types::_reader_le;
using qel::io::basic_types::_writer_le;

TEST(FileStreams, RoundTripOnANonAsciiPath)
{
    nvt_test::temp_dir dir;
    // Built as wide text: the C locale cannot turn a non-ASCII path into wide text.
    const std::wstring path = dir.path().wstring() + L"/Bild_\u00e4\u20ac.bin";
    {
        _basic_qelofstream out(path);
        ASSERT_TRUE(out.is_open());
        _writer_le w(out);
        // 50000 values of 4 bytes make the 200000 bytes that bytes_left reports below.
        for (std::uint32_t i = 0; i < 50000; ++i) // several buffers' worth
            w.write_u32(i);
        out.close();
        EXPECT_TRUE(out.good());
    }
    // Looks the name up through its UTF-8 form, without the stream classes, so a wrong conversion
    // that both streams share would still be noticed.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / std::filesystem::path(u8"Bild_\u00e4\u20ac.bin")));
    _basic_qelifstream in(path);
    ASSERT_TRUE(in.is_open());
    _reader_le r(in);
    EXPECT_EQ(qel::io::basic_types::bytes_left(in), 200000u);
    for (std::uint32_t i = 0; i < 50000; ++i)
        ASSERT_EQ(r.read_u32(), i);
    // The file is used up exactly, so one more byte is past its end.
    EXPECT_THROW(r.read_u8(), qel::_nvterror_runtime);
}

// A named pipe with nothing on its other end: a plain open would wait for a writer for ever.
TEST(FileStreams, ANamedPipeOrAFolderIsRefusedAtOnce)
{
    nvt_test::temp_dir dir;
    nvt_test::make_fifo(dir / "pipe.tif");
    std::filesystem::create_directory(dir / "folder.tif");
    // In place before the first open, so a blocking open ends the test instead of stalling it.
    const nvt_test::hang_guard guard(10, "opening a named pipe as an input file");
    const struct {
        std::string name;
        std::string reason;
    } cases[] = {
        { "pipe.tif", "it is a named pipe, not a regular file" },
        { "folder.tif", "it is a folder" },
        { "missing.tif", "No such file or directory" },
    };
    for (const auto& c : cases) {
        _basic_qelifstream in((dir / c.name).wstring());
        EXPECT_FALSE(in.is_open()) << c.name;
        EXPECT_TRUE(in.fail()) << c.name;
        EXPECT_EQ(in.open_error(), c.reason) << c.name;
    }
    const std::wstring pipe = (dir / "pipe.tif").wstring();
    EXPECT_THROW(qel::io::filed_string(pipe), qel::_nvterror_runtime);
}

TEST(FileStreams, FailedOpenLeavesAFailedStream)
{
    nvt_test::temp_dir dir;
    _basic_qelifstream in((dir.path() / "missing.tif").wstring());
    EXPECT_FALSE(in.is_open());
    EXPECT_TRUE(in.fail());
    _reader_le r(in);
    try {
        r.read_u8();
        FAIL() << "no error";
    } catch (const qel::_nvterror_runtime& e) {
        EXPECT_STREQ(e.what(), "I/O error, can't read data");
    }

    // The parent folders do not exist and opening does not create them.
    _basic_qelofstream out((dir.path() / "no" / "such" / "folder.tif").wstring());
    EXPECT_FALSE(out.is_open());
    _writer_le w(out);
    EXPECT_THROW(w.write_u8(1), qel::_nvterror_runtime);
}

TEST(FileStreams, FullDiskIsSeenAtClose)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // A few bytes stay in the buffer until the file is closed; the failure shows there.
    _basic_qelofstream out(L"/dev/full");
    ASSERT_TRUE(out.is_open());
    // Four bytes fit in the buffer, so this write must not throw.
    _writer_le(out).write_u32(1);
    out.close();
    EXPECT_FALSE(out.good());

    // More than one buffer fails while writing.
    _basic_qelofstream big(L"/dev/full");
    _writer_le w(big);
    const std::string block(100000, 'x');
    EXPECT_THROW(w.write_bytes(block.data(), block.size()), qel::_nvterror_runtime);
}

} // namespace
