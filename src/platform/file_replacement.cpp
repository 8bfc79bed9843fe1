#include "platform/file_replacement.h"

#include "platform/system.h"
#include "platform/temp_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace nvt::platform {

namespace {

class replace_category_impl : public std::error_category {
public:
    const char* name() const noexcept override { return "file replacement"; }
    std::string message(int code) const override
    {
        switch (static_cast<replace_errc>(code)) {
        case replace_errc::not_regular_file:
            return "not a regular file";
        }
        return "unknown reason";
    }
};

std::error_code system_error(int code)
{
    return { code, std::generic_category() };
}

// The text of a symbolic link; empty (with errno set) when it cannot be read.
std::string link_text(const std::filesystem::path& link)
{
    std::string text(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), text.data(), text.size());
        if (n < 0)
            return {};
        if (static_cast<std::size_t>(n) < text.size()) {
            text.resize(static_cast<std::size_t>(n));
            return text;
        }
        text.resize(text.size() * 2);
    }
}

// The start of the temporary file's name: the target's name, cut so that the name with the
// random part and ".tmp" still fits a file system's 255-byte limit (never inside a UTF-8
// character).
std::string temporary_prefix(const std::string& name)
{
    constexpr std::size_t k_longest = 200;
    std::size_t length = name.size();
    if (length > k_longest) {
        length = k_longest;
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
            --length;
    }
    return name.substr(0, length) + ".";
}

} // namespace

const std::error_category& replace_category()
{
    static const replace_category_impl category;
    return category;
}

std::error_code make_error_code(replace_errc code)
{
    return { static_cast<int>(code), replace_category() };
}

file_replacement::file_replacement(std::size_t buffer_size)
    : buffer_size_(buffer_size)
{
}

file_replacement::~file_replacement()
{
    abandon();
}

bool file_replacement::fail(replace_failure& failure, replace_failure::step what, std::error_code reason)
{
    abandon();
    failure.what = what;
    failure.file = file_;
    failure.reason = reason;
    return false;
}

bool file_replacement::begin(const std::filesystem::path& target, replace_failure& failure, replace_modes m)
{
    // The writes below are held against the file-size signal; what else runs meanwhile (the
    // settings, a library's own files) meets our handler, not one a library put in its place.
    keep_file_size_limit_a_write_error();
    abandon();
    modes_ = m;
    existed_ = false;
    file_ = target;
    if (target.empty())
        return fail(failure, replace_failure::step::write, system_error(ENOENT));

    // A link is followed to the file it names, link by link, as the system would follow it
    // when opening the name; the link itself stays.
    struct stat old { };
    for (int hops = 0;; ++hops) {
        if (::lstat(file_.c_str(), &old) != 0) {
            if (errno != ENOENT)
                return fail(failure, replace_failure::step::write, system_error(errno));
            break;
        }
        if (!S_ISLNK(old.st_mode)) {
            existed_ = true;
            break;
        }
        if (hops == 40)
            return fail(failure, replace_failure::step::write, system_error(ELOOP));
        const std::string text = link_text(file_);
        if (text.empty())
            return fail(failure, replace_failure::step::write, system_error(errno != 0 ? errno : ENOENT));
        const std::filesystem::path next(text);
        file_ = next.is_absolute() ? next : file_.parent_path() / next;
    }

    if (existed_) {
        if (!S_ISREG(old.st_mode))
            return fail(failure, replace_failure::step::replace, make_error_code(replace_errc::not_regular_file));
        // The rename would pass over a write protection that only the folder's permissions
        // decide: a file its owner (or root) has protected is kept.
        if ((old.st_mode & S_IWUSR) == 0)
            return fail(failure, replace_failure::step::replace, system_error(EACCES));
        if (::faccessat(AT_FDCWD, file_.c_str(), W_OK, AT_EACCESS) != 0)
            return fail(failure, replace_failure::step::replace, system_error(errno));
        old_mode_ = old.st_mode & 07777;
        old_owner_ = old.st_uid;
        old_group_ = old.st_gid;
    }

    // While it is written the new file is open to its owner only; it gets its final mode
    // just before it takes the old one's place.
    const std::filesystem::path folder = file_.has_parent_path() ? file_.parent_path() : std::filesystem::path(".");
    std::filesystem::path created;
    std::error_code error;
    const int fd = create_unique_file(
        folder, temporary_prefix(file_.filename().string()), ".tmp", existed_ ? 0600 : m.new_file_mode, created, error);
    if (fd < 0)
        return fail(failure, replace_failure::step::write, error);
    fd_ = fd;
    temporary_ = created;
    buffer_.emplace(fd_, buffer_size_);
    return true;
}

std::streambuf& file_replacement::buffer()
{
    return *buffer_;
}

std::error_code file_replacement::write_error() const
{
    return buffer_ ? buffer_->error() : std::error_code();
}

bool file_replacement::write_all(const void* data, std::size_t bytes, replace_failure& failure)
{
    if (!buffer_)
        return fail(failure, replace_failure::step::write, system_error(EBADF));
    const auto* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const auto chunk = static_cast<std::streamsize>(std::min<std::size_t>(bytes, 1u << 30));
        if (buffer_->sputn(p, chunk) != chunk)
            return fail(failure, replace_failure::step::write, buffer_->error() ? buffer_->error() : system_error(EIO));
        p += chunk;
        bytes -= static_cast<std::size_t>(chunk);
    }
    return true;
}

bool file_replacement::commit(replace_failure& failure)
{
    using step = replace_failure::step;
    if (!buffer_)
        return fail(failure, step::write, system_error(EBADF));
    if (buffer_->pubsync() != 0 || buffer_->error())
        return fail(failure, step::write, buffer_->error() ? buffer_->error() : system_error(EIO));
    if (existed_) {
        // Owner and group as far as this process may give them (root: both; others: a group
        // they belong to); a file that cannot get them is still saved.
        if (old_owner_ != ::geteuid() || old_group_ != ::getegid()) {
            const bool given
                = ::fchown(fd_, old_owner_, old_group_) == 0 || ::fchown(fd_, static_cast<uid_t>(-1), old_group_) == 0;
            static_cast<void>(given);
        }
        // After the owner: a change of owner clears the set-id bits.
        if (::fchmod(fd_, static_cast<mode_t>(old_mode_ & ~modes_.kept_mode_loses)) != 0)
            return fail(failure, step::write, system_error(errno));
    }
    if (::fsync(fd_) != 0)
        return fail(failure, step::write, system_error(errno));
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0)
        return fail(failure, step::write, system_error(errno));
    if (::rename(temporary_.c_str(), file_.c_str()) != 0)
        return fail(failure, step::replace, system_error(errno));
    temporary_.clear();
    buffer_.reset();
    // The rename itself reaches the disk with the folder.
    const std::filesystem::path folder = file_.has_parent_path() ? file_.parent_path() : std::filesystem::path(".");
    const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd >= 0) {
        ::fsync(folder_fd);
        ::close(folder_fd);
    }
    return true;
}

void file_replacement::abandon() noexcept
{
    buffer_.reset();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

} // namespace nvt::platform
