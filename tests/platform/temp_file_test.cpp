#include "platform/temp_file.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <numeric>
#include <string>
#include <vector>

namespace {

using nvt::platform::temp_file;
namespace fs = std::filesystem;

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
        nvt_test::scoped_env env("TMPDIR", "");
        EXPECT_EQ(nvt::platform::temp_folder(), fs::path("/tmp"));
    }
    {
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
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(a.read_all(back.data(), back.size(), 0, ec)) << ec.message();
        EXPECT_EQ(back, data);
    }
    unsigned char tail[10] {};
    ASSERT_TRUE(a.read_all(tail, sizeof tail, data.size() - 10, ec));
    EXPECT_EQ(tail[9], data.back());

    // Reading beyond the end is a failure, not a short success.
    EXPECT_FALSE(a.read_all(tail, sizeof tail, data.size() - 5, ec));
    EXPECT_EQ(ec, std::errc::io_error);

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
        temp_file b(std::move(a));
        EXPECT_FALSE(a.is_open());
        EXPECT_TRUE(fs::exists(path));
        temp_file c;
        c = std::move(b);
        EXPECT_EQ(c.path(), path);
        EXPECT_TRUE(fs::exists(path));
    }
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

    ASSERT_TRUE(f.create(dir.path(), "swp", ec));
    const auto data = pattern(64 * 1024);
    {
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
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(nvt::platform::private_temp_folder(), folder);
}

TEST(PrivateTempFolder, PlantedLinkOrOpenFolderIsNotTrusted)
{
    nvt_test::temp_dir dir;
    nvt_test::scoped_env env("TMPDIR", dir.path().c_str());
    const auto fixed = dir.path() / ("hdrzentor-" + std::to_string(getuid()));
    nvt_test::temp_dir elsewhere;

    fs::create_directory_symlink(elsewhere.path(), fixed);
    auto folder = nvt::platform::private_temp_folder();
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(folder, fixed);
    EXPECT_NE(fs::canonical(folder), fs::canonical(elsewhere.path()));
    fs::remove(fixed);

    fs::create_directory(fixed);
    fs::permissions(fixed, fs::perms::all);
    folder = nvt::platform::private_temp_folder();
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(folder, fixed);
}

} // namespace
