#include "platform/file_replacement.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <string>

namespace {

namespace fs = std::filesystem;
using nvt::platform::file_replacement;
using nvt::platform::replace_failure;

void write_file(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

bool replace(const fs::path& target, const std::string& bytes, replace_failure& failure)
{
    file_replacement replacement;
    return replacement.begin(target, failure) && replacement.write_all(bytes.data(), bytes.size(), failure)
        && replacement.commit(failure);
}

// Writers patch offsets after their data: a seek back rewrites bytes in place, a seek to the
// end continues there, and the position asked for counts the bytes still buffered.
TEST(FdOutputBuffer, SeeksAndRemembersWhyItFailed)
{
    nvt_test::temp_dir dir;
    const fs::path path = dir / "out";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    {
        nvt::platform::fd_output_buffer buffer(fd, 4);
        std::ostream out(&buffer);
        out << "abcdefgh";
        EXPECT_EQ(out.tellp(), std::streampos(8));
        out.seekp(2);
        out << "XY";
        out.seekp(0, std::ios_base::end);
        out << "ij";
        out.flush();
        EXPECT_TRUE(out.good());
        EXPECT_FALSE(buffer.error());
    }
    ::close(fd);
    EXPECT_EQ(nvt_test::read_file(path), "abXYefghij");

    const int full = ::open("/dev/full", O_WRONLY);
    if (full < 0)
        GTEST_SKIP() << "no /dev/full";
    nvt::platform::fd_output_buffer buffer(full, 16);
    std::ostream out(&buffer);
    out << std::string(100, 'x');
    out.flush();
    EXPECT_TRUE(out.fail());
    EXPECT_EQ(buffer.error(), std::errc::no_space_on_device);
    ::close(full);
}

// The temporary file's name fits beside a target whose own name is as long as names get.
TEST(FileReplacement, ALongNameStillGetsATemporaryFileBesideIt)
{
    nvt_test::temp_dir dir;
    // 250 bytes, the last characters two bytes each in UTF-8.
    std::string name(230, 'a');
    for (int i = 0; i < 10; ++i)
        name += "\xc3\xa9";
    const fs::path target = dir / name;
    write_file(target, "old");
    replace_failure failure;
    ASSERT_TRUE(replace(target, "new", failure)) << failure.reason.message();
    EXPECT_EQ(nvt_test::read_file(target), "new");
}

// An existing file keeps its owner and group; only root may give a file to someone else.
TEST(FileReplacement, KeepsTheOwnerAndGroup)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a file of another owner to replace";
    nvt_test::temp_dir dir;
    const fs::path target = dir / "theirs.txt";
    write_file(target, "old");
    ASSERT_EQ(::chown(target.c_str(), 4321, 4322), 0);
    ASSERT_EQ(::chmod(target.c_str(), 06640), 0); // set-id bits survive the change of owner too
    replace_failure failure;
    ASSERT_TRUE(replace(target, "new", failure)) << failure.reason.message();
    struct stat after { };
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, 4321u);
    EXPECT_EQ(after.st_gid, 4322u);
    EXPECT_EQ(after.st_mode & 07777, 06640u);
    EXPECT_EQ(nvt_test::read_file(target), "new");
}

// Dropped before commit: the new file goes, the old one stays.
TEST(FileReplacement, AnUncommittedReplacementLeavesNothing)
{
    nvt_test::temp_dir dir;
    const fs::path target = dir / "kept.txt";
    write_file(target, "old");
    {
        file_replacement replacement;
        replace_failure failure;
        ASSERT_TRUE(replacement.begin(target, failure));
        ASSERT_TRUE(replacement.write_all("new", 3, failure));
    }
    EXPECT_EQ(nvt_test::read_file(target), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

} // namespace
