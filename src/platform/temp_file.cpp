/*
 * Picks a folder for temporary files and creates files in it under names nobody else holds.
 * private_temp_folder() builds on temp_folder() and reports failure as an empty path, while the
 * file functions report through an error_code. A temp_file owns a descriptor and a path together:
 * create() fills both, write_all() and read_all() need the descriptor, and remove() gives both up.
 * The destructor, move assignment and create() all go through remove(), so one object never holds
 * two files.
 */
#include "platform/temp_file.h"

#include "platform/fd_output_buffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>

namespace nvt::platform {

std::filesystem::path temp_folder()
{
    std::filesystem::path folder = "/tmp";
    if (const char* env = std::getenv("TMPDIR"); env && *env)
        folder = env;
    std::error_code ec;
    // With the error_code overload a failed lookup yields false instead of throwing, so it ends in
    // the same empty path as a non-folder.
    if (!std::filesystem::is_directory(folder, ec))
        return {};
    return folder;
}

namespace {

bool is_private_folder(const std::string& path)
{
    // lstat judges a link itself, not its target, so a link to a folder fails the S_ISDIR test
    // below.
    struct stat st { };
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    // 077 covers every group and other bit: 0700 & 077 is 0 and passes, 0750 & 077 is 050 and is
    // refused.
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

} // namespace

std::filesystem::path private_temp_folder()
{
    const auto base = temp_folder();
    if (base.empty())
        return {};
    const std::string stem = "hdrzentor-" + std::to_string(::getuid());
    const std::string fixed = (base / stem).string();
    // Another user may have planted something under the fixed name in a shared /tmp:
    // it is only trusted when it is our own closed folder.
    if (::mkdir(fixed.c_str(), 0700) == 0 || errno == EEXIST) {
        if (is_private_folder(fixed))
            return fixed;
    }
    // mkdtemp overwrites the six X in place, so this string holds the real folder name afterwards.
    std::string unique = (base / (stem + "-XXXXXX")).string();
    if (::mkdtemp(unique.data()) == nullptr)
        return {};
    return unique;
}

int create_unique_file(const std::filesystem::path& folder, const std::string& prefix, const std::string& suffix,
    unsigned mode, std::filesystem::path& path, std::error_code& ec)
{
    static constexpr char k_letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device source;
    // Both bounds are inclusive. The array holds 62 characters and a terminating zero, so 63 - 2 =
    // 61 is the last letter's index and the zero is never picked.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof k_letters) - 2);
    std::mt19937 engine(source());
    // 62^6 names: a clash is a taken name, never a reason to touch it; after many in a row
    // something else is wrong.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 6; ++i)
            name += k_letters[pick(engine)];
        name += suffix;
        const std::filesystem::path candidate = folder / name;
        const int fd = ::open(
            candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode & 07777));
        if (fd >= 0) {
            path = candidate;
            ec.clear();
            return fd;
        }
        // Only a taken name is worth another try; an error such as a missing folder would come
        // back for each new name.
        if (errno != EEXIST) {
            ec.assign(errno, std::generic_category());
            return -1;
        }
    }
    ec = std::make_error_code(std::errc::file_exists);
    return -1;
}

temp_file::~temp_file()
{
    remove();
}

// The source is left with -1 and an empty path, so its destructor neither closes nor deletes what
// moved here.
temp_file::temp_file(temp_file&& other) noexcept
    : fd_(std::exchange(other.fd_, -1))
    , path_(std::exchange(other.path_, {}))
{
}

temp_file& temp_file::operator=(temp_file&& other) noexcept
{
    // Without this test a self-move would delete the very file it should keep.
    if (this != &other) {
        remove();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

bool temp_file::create(const std::filesystem::path& folder, const char* prefix, std::error_code& ec)
{
    remove();
    std::string name = (folder / (std::string(prefix ? prefix : "") + "XXXXXX")).string();
    // mkstemp opens with O_CREAT | O_EXCL and mode 0600: an existing name (or a link
    // planted under it) is never opened.
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        ec.assign(errno, std::generic_category());
        return false;
    }
    fd_ = fd;
    path_ = name;
    ec.clear();
    return true;
}

bool temp_file::write_all(const void* data, std::size_t bytes, std::error_code& ec)
{
    if (fd_ < 0) {
        ec = std::make_error_code(std::errc::bad_file_descriptor);
        return false;
    }
    return write_fully(fd_, static_cast<const char*>(data), bytes, ec);
}

bool temp_file::read_all(void* dest, std::size_t bytes, std::uint64_t offset, std::error_code& ec) const
{
    if (fd_ < 0) {
        ec = std::make_error_code(std::errc::bad_file_descriptor);
        return false;
    }
    char* p = static_cast<char*>(dest);
    while (bytes > 0) {
        // pread leaves the descriptor's file position alone, so a read between two writes does not
        // shift where the next one lands.
        ssize_t n = ::pread(fd_, p, bytes, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ec.assign(errno, std::generic_category());
            return false;
        }
        // End of file before all bytes arrived; without this exit the loop would never finish, as
        // bytes would stop shrinking.
        if (n == 0) {
            ec = std::make_error_code(std::errc::io_error);
            return false;
        }
        p += n;
        bytes -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    ec.clear();
    return true;
}

void temp_file::remove() noexcept
{
    // Resetting both members makes a repeated call do nothing, and keeps a descriptor number
    // reused elsewhere from being closed here.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!path_.empty()) {
        ::unlink(path_.c_str());
        path_.clear();
    }
}

} // namespace nvt::platform
