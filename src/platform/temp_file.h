#pragma once
// Private temporary files: created with a unique name, readable and writable by
// the owner only, and removed when the object that holds them goes away.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace nvt::platform {

/// The folder for temporary files: $TMPDIR when it is set and not empty, else /tmp.
/// Returns an empty path when that is not an existing folder.
std::filesystem::path temp_folder();

/// A folder for this user's swap files below temp_folder(): "hdrzentor-<uid>", mode 0700,
/// created on first use. An existing entry of that name is used only when it is a real
/// folder (not a link) owned by this user and closed to others; otherwise a fresh
/// "hdrzentor-<uid>-XXXXXX" folder is made. Returns an empty path when neither works.
std::filesystem::path private_temp_folder();

/// Creates a new file in `folder` named `prefix`, six random letters or digits and `suffix`,
/// open for writing, with the permissions `mode` as the umask allows. The name is taken only
/// when nothing of that name exists (O_EXCL, O_NOFOLLOW): an existing file or a link is never
/// opened, truncated or removed, another name is tried instead. Answers the descriptor, which
/// the caller closes, and sets `path`; answers -1 and sets `ec` when no file could be made.
int create_unique_file(const std::filesystem::path& folder, const std::string& prefix, const std::string& suffix,
    unsigned mode, std::filesystem::path& path, std::error_code& ec);

/// One temporary file, open for reading and writing. The file is closed and deleted
/// when the object is destroyed or remove() is called; failures there are not reported.
class temp_file {
public:
    /// No file yet.
    temp_file() = default;
    ~temp_file();
    temp_file(const temp_file&) = delete;
    temp_file& operator=(const temp_file&) = delete;
    temp_file(temp_file&& other) noexcept;
    temp_file& operator=(temp_file&& other) noexcept;

    /// Creates a new empty file named `prefix` and six random characters in `folder`,
    /// mode 0600, never following or reusing an existing name. Any file held so far is
    /// removed first. Returns false and sets `ec` on failure.
    bool create(const std::filesystem::path& folder, const char* prefix, std::error_code& ec);

    /// Writes all `bytes` bytes of `data` at the current end of the file, continuing after
    /// partial writes. A write that makes no progress counts as a full disk (ENOSPC).
    /// Returns false and sets `ec` on failure; the file may then hold part of the data.
    bool write_all(const void* data, std::size_t bytes, std::error_code& ec);

    /// Reads exactly `bytes` bytes starting at `offset` into `dest`, continuing after
    /// partial reads. Running into the end of the file is a failure (EIO). Returns false
    /// and sets `ec` on failure; `dest` then holds what was read.
    bool read_all(void* dest, std::size_t bytes, std::uint64_t offset, std::error_code& ec) const;

    /// Closes and deletes the file; harmless when there is none.
    void remove() noexcept;

    /// Whether a file is held.
    bool is_open() const { return fd_ >= 0; }
    /// Path of the file held; empty when there is none.
    const std::filesystem::path& path() const { return path_; }

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

} // namespace nvt::platform
