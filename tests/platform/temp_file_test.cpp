/*
 * Checks temporary files and folders on the real file system: how the temporary folder is chosen,
 * a temp_file that owns its file until removed or destroyed, the private folder, and uniquely
 * named files beside a target. Every test works in a temp_dir of its own, and the tests of folder
 * choice point TMPDIR there for their duration. Failures come back as false, -1 or an empty path,
 * with the reason in an error_code where one is passed, so the tests look at both.
 */
#include "platform/temp_file.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

namespace {

using nvt::platform::temp_file;
namespace fs = std::filesystem;

// Byte i is (i * 131 + 7) mod 256, so the data begins 7, 138, 13. As 131 is odd, 256 neighbouring
// bytes all differ, and data read from a slightly wrong offset does not compare equal.
std::vector<unsigned char> pattern(std::size_t n)
{
    std::vector<unsigned char> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>(i * 131 + 7);
    return v;
}

TEST(TempFolder, FromTmpdirElseTmp)
{
    nvt_test::temp_dir dir;
    {
        nvt_test::scoped_env env("TMPDIR", dir.path().c_str());
        EXPECT_EQ(nvt::platform::temp_folder(), dir.path());
    }
    {
        nvt_test::scoped_env env("TMPDIR", nullptr);
        EXPECT_EQ(nvt::platform::temp_folder(), fs::path("/tmp"));
    }
    {
        // An empty TMPDIR counts as none and gives /tmp, unlike the missing folder below.
        nvt_test::scoped_env env("TMPDIR", "");
        EXPECT_EQ(nvt::platform::temp_folder(), fs::path("/tmp"));
    }
    {
        // A TMPDIR that names no existing folder gives an empty path, not /tmp, so callers have to
        // check for empty before building a name on it.
        nvt_test::scoped_env env("TMPDIR", (dir.path() / "missing").c_str());
        EXPECT_TRUE(nvt::platform::temp_folder().empty());
    }
}

TEST(TempFile, PrivateUniqueFileReadAtAnyOffsetAndRemoved)
{
    nvt_test::temp_dir dir;
    std::error_code ec;
    temp_file a, b;
    ASSERT_TRUE(a.create(dir.path(), "swp", ec)) << ec.message();
    ASSERT_TRUE(b.create(dir.path(), "swp", ec)) << ec.message();
    EXPECT_NE(a.path(), b.path());
    EXPECT_EQ(a.path().parent_path(), dir.path());
    EXPECT_EQ(a.path().filename().string().rfind("swp", 0), 0u);

    struct stat st { };
    ASSERT_EQ(stat(a.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const auto data = pattern(100000);
    ASSERT_TRUE(a.write_all(data.data(), data.size(), ec)) << ec.message();
    EXPECT_EQ(fs::file_size(a.path()), data.size());

    std::vector<unsigned char> back(data.size());
    // The second pass asks for offset 0 again right after a full read, so it succeeds only if
    // read_all goes by the offset given and not by where the last read ended.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(a.read_all(back.data(), back.size(), 0, ec)) << ec.message();
        EXPECT_EQ(back, data);
    }
    unsigned char tail[10] {};
    ASSERT_TRUE(a.read_all(tail, sizeof tail, data.size() - 10, ec));
    EXPECT_EQ(tail[9], data.back());

    // Reading beyond the end is a failure, not a short success.
    EXPECT_FALSE(a.read_all(tail, sizeof tail, data.size() - 5, ec));
    // From offset 99995 only 5 of the 10 bytes asked for exist.
    EXPECT_EQ(ec, std::errc::io_error);

    // Copied before remove(), since the check that the file is gone needs the name afterwards.
    const fs::path path = a.path();
    a.remove();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(a.is_open());
    a.remove(); // harmless twice
}

TEST(TempFile, DestructionAndMoveKeepOneOwner)
{
    nvt_test::temp_dir dir;
    std::error_code ec;
    fs::path path;
    {
        temp_file a;
        ASSERT_TRUE(a.create(dir.path(), "swp", ec));
        path = a.path();
        // Ownership goes from a to b to c. A moved-from object must let go of the file, or its
        // destructor would delete a file that another one still owns.
        temp_file b(std::move(a));
        EXPECT_FALSE(a.is_open());
        EXPECT_TRUE(fs::exists(path));
        temp_file c;
        c = std::move(b);
        EXPECT_EQ(c.path(), path);
        EXPECT_TRUE(fs::exists(path));
    }
    // Leaving the block destroyed c, the last owner, and that removed the file.
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(TempFile, FailuresAreReported)
{
    nvt_test::temp_dir dir;
    std::error_code ec;
    temp_file f;
    EXPECT_FALSE(f.create(dir.path() / "missing", "swp", ec));
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(f.write_all("x", 1, ec));

    // The same object is used again: a failed create must leave it able to make a file later.
    ASSERT_TRUE(f.create(dir.path(), "swp", ec));
    const auto data = pattern(64 * 1024);
    {
        // Of the 65536 bytes, 4096 fit under the limit. The write after that fails, and write_all
        // has to report it although part of the data is already in the file.
        nvt_test::file_size_limit limit(4096);
        EXPECT_FALSE(f.write_all(data.data(), data.size(), ec));
    }
    EXPECT_EQ(ec, std::errc::file_too_large);
    EXPECT_EQ(fs::file_size(f.path()), 4096u) << "the first, partial write went through";
}

} // namespace

namespace {

TEST(PrivateTempFolder, CreatedClosedToOthersAndReused)
{
    nvt_test::temp_dir dir;
    nvt_test::scoped_env env("TMPDIR", dir.path().c_str());
    const auto folder = nvt::platform::private_temp_folder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.parent_path(), dir.path());
    struct stat st { };
    // lstat does not follow links, so S_ISDIR holds only if the name itself is a folder.
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(nvt::platform::private_temp_folder(), folder);
}

TEST(PrivateTempFolder, PlantedLinkOrOpenFolderIsNotTrusted)
{
    nvt_test::temp_dir dir;
    nvt_test::scoped_env env("TMPDIR", dir.path().c_str());
    // This has to be the name private_temp_folder() tries first; with a different one the checks
    // below would pass without testing anything.
    const auto fixed = dir.path() / ("hdrzentor-" + std::to_string(getuid()));
    nvt_test::temp_dir elsewhere;

    fs::create_directory_symlink(elsewhere.path(), fixed);
    auto folder = nvt::platform::private_temp_folder();
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(folder, fixed);
    // Comparing resolved paths also catches a folder reached through the link under another
    // spelling.
    EXPECT_NE(fs::canonical(folder), fs::canonical(elsewhere.path()));
    fs::remove(fixed);

    fs::create_directory(fixed);
    // Set separately because create_directory is subject to the umask, which would usually take
    // away the write permission for others.
    fs::permissions(fixed, fs::perms::all);
    folder = nvt::platform::private_temp_folder();
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(folder, fixed);
}

} // namespace

namespace {

void write_file(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// A new file beside a target: a fresh name every time, the mode asked for as the umask allows,
// and nothing that was there before touched, be it a file or a link of any name.
TEST(UniqueFile, NewNameBesideTheTargetLeavingEveryOtherFileAlone)
{
    nvt_test::temp_dir dir;
    write_file(dir.path() / "photo.tif.tmp", "the user's notes");
    write_file(dir.path() / "elsewhere", "keep");
    fs::create_symlink(dir.path() / "elsewhere", dir.path() / "photo.tif.link");

    // The umask belongs to the whole process. Fixing it at 022 makes the expected mode certain,
    // 0666 & ~022 = 0644, and the old value is put back after the loop.
    const mode_t mask = ::umask(022);
    std::vector<fs::path> made;
    for (int i = 0; i < 50; ++i) {
        fs::path path;
        std::error_code ec;
        const int fd = nvt::platform::create_unique_file(dir.path(), "photo.tif.", ".tmp", 0666, path, ec);
        ASSERT_GE(fd, 0) << ec.message();
        ASSERT_EQ(::write(fd, "x", 1), 1);
        ::close(fd);
        EXPECT_EQ(path.parent_path(), dir.path());
        const std::string name = path.filename().string();
        // Only the length counts here: 10 characters of prefix, 6 that vary and 4 of suffix make
        // 20.
        EXPECT_EQ(name.size(), std::string("photo.tif.XXXXXX.tmp").size()) << name;
        EXPECT_EQ(name.rfind("photo.tif.", 0), 0u) << name;
        EXPECT_NE(name, "photo.tif.tmp");
        struct stat st { };
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        made.push_back(path);
    }
    ::umask(mask);
    // std::unique drops only neighbouring duplicates, hence the sort; it returns the end when
    // there were none.
    std::sort(made.begin(), made.end());
    EXPECT_EQ(std::unique(made.begin(), made.end()), made.end()) << "every name is new";
    EXPECT_EQ(nvt_test::read_file(dir.path() / "photo.tif.tmp"), "the user's notes");
    EXPECT_EQ(nvt_test::read_file(dir.path() / "elsewhere"), "keep");
    EXPECT_TRUE(fs::is_symlink(dir.path() / "photo.tif.link"));

    // No folder to make it in: the reason, and no descriptor.
    fs::path path;
    std::error_code ec;
    EXPECT_EQ(nvt::platform::create_unique_file(dir.path() / "missing", "x.", ".tmp", 0666, path, ec), -1);
    EXPECT_EQ(ec, std::make_error_code(std::errc::no_such_file_or_directory));
}

} // namespace
