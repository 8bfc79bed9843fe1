#pragma once
// Saving a file without ever leaving it half-written: the new content goes to a file made
// for it beside the old one, and takes the old one's place only once it is complete.

#include "platform/fd_output_buffer.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <streambuf>
#include <system_error>

namespace nvt::platform {

/// Reasons a replacement gives that are no system error.
enum class replace_errc {
    not_regular_file = 1, ///< the target is a folder, a device, a pipe...: never replaced
};

/// The category of replace_errc; its messages are "not a regular file".
const std::error_category& replace_category();
std::error_code make_error_code(replace_errc code);

/// Why a replacement failed.
struct replace_failure {
    enum class step {
        write, ///< the new file could not be made, written, flushed to disk or closed
        replace, ///< the old file may not be replaced, or the new one could not take its place
    };
    step what = step::write;
    /// The file the save was for, with symbolic links resolved (the file named to the user).
    std::filesystem::path file;
    /// The system's reason (errno in the generic category) or a replace_errc.
    std::error_code reason;
};

/// The permission bits a replacement gives the file it writes.
struct replace_modes {
    unsigned new_file_mode = 0666; ///< a file that did not exist, less the umask
    unsigned kept_mode_loses = 0; ///< bits an existing file's mode does not keep
};

/// One save of one file. begin() resolves the target and makes the new file, the caller writes
/// through buffer() (or write_all), and commit() puts the new file in the old one's place:
///  - A target that is a symbolic link (or a chain of them) is written through: the file it
///    names is replaced, the link stays as it is. A link to a missing file creates that file.
///  - The new content goes to "<name>.XXXXXX.tmp" beside the file replaced, created under a
///    name that did not exist (no file or link already there is opened, replaced or removed).
///  - Every write, the flush to disk and the close are checked before the rename; the rename
///    is atomic, so the old file is either whole or replaced by a whole new one.
///  - An existing file keeps its permission bits (less replace_modes::kept_mode_loses) and,
///    where the system allows, its owner and group. A new file gets
///    replace_modes::new_file_mode as the umask allows.
///  - An existing file that is not a regular file, has no write permission for its owner or
///    may not be written by this process is refused (step replace).
///  - A file with several hard links is replaced under the name saved to: its other names
///    keep the old content. Writing the old inode in place would put a half-written file
///    under every name if the save failed part-way.
/// On any failure, and when the object goes away uncommitted, the new file is removed.
class file_replacement {
public:
    /// Writes through a buffer of `buffer_size` bytes.
    explicit file_replacement(std::size_t buffer_size = 64000);
    ~file_replacement();
    file_replacement(const file_replacement&) = delete;
    file_replacement& operator=(const file_replacement&) = delete;

    /// Resolves `target` and creates the new file. Answers false and fills `failure` when the
    /// target may not be replaced or no file can be made beside it; nothing is left behind then.
    bool begin(const std::filesystem::path& target, replace_failure& failure, replace_modes m = {});

    /// The new file's stream buffer (seekable), valid from a successful begin() to commit().
    std::streambuf& buffer();
    /// The reason the buffer failed to write or seek; empty while it has not.
    std::error_code write_error() const;
    /// Writes the bytes through the buffer; false and `failure` filled when that fails.
    bool write_all(const void* data, std::size_t bytes, replace_failure& failure);

    /// Flushes and closes the new file, gives it the old one's mode and owner and renames it
    /// over the file replaced. Answers false and fills `failure` when any of it fails; the new
    /// file is then removed and the old one is as it was.
    bool commit(replace_failure& failure);

    /// Drops the new file, if any; the old one is as it was.
    void abandon() noexcept;

    /// The file replaced (links resolved); empty before begin().
    const std::filesystem::path& file() const { return file_; }

private:
    bool fail(replace_failure& failure, replace_failure::step what, std::error_code reason);

    std::size_t buffer_size_;
    std::filesystem::path file_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    std::optional<fd_output_buffer> buffer_;
    bool existed_ = false;
    unsigned old_mode_ = 0;
    unsigned old_owner_ = 0;
    unsigned old_group_ = 0;
    replace_modes modes_;
};

} // namespace nvt::platform

namespace std {
template <> struct is_error_code_enum<nvt::platform::replace_errc> : true_type {
};
} // namespace std
