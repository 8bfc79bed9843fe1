#pragma once
// Helpers shared by the unit tests.

#include <filesystem>
#include <string>

namespace nvt_test {

/// Folder of the test fixtures (tests/data), from NVT_TEST_DATA or the source tree.
std::filesystem::path data_dir();

/// Full path of a fixture below tests/data; fails the test when it is missing.
std::filesystem::path data_file(const std::string& relative);

/// A private temporary folder removed when the object goes out of scope.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

/// Sets an environment variable for the lifetime of the object and restores it after.
class scoped_env {
public:
    scoped_env(const char* name, const char* value); // value nullptr unsets
    ~scoped_env();
    scoped_env(const scoped_env&) = delete;
    scoped_env& operator=(const scoped_env&) = delete;

private:
    std::string name_;
    std::string old_;
    bool had_old_;
};

/// Limits the size of files this process writes, as a full disk would, for the lifetime of
/// the object, and keeps the signal of an exceeded limit from ending the test.
class file_size_limit {
public:
    explicit file_size_limit(unsigned long long bytes);
    ~file_size_limit();
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;

private:
    unsigned long long old_cur_ = 0;
    unsigned long long old_max_ = 0;
    void (*old_handler_)(int) = nullptr;
};

/// Ends the test program with a message when it is still inside the guarded code after `seconds`:
/// a call that should return at once but waits for ever (an open of a named pipe with no writer)
/// fails the test at once instead of holding CI until its time-out. One guard at a time.
class hang_guard {
public:
    hang_guard(unsigned seconds, const char* what);
    ~hang_guard();
    hang_guard(const hang_guard&) = delete;
    hang_guard& operator=(const hang_guard&) = delete;
};

/// Makes a named pipe at `path` (nothing holds its other end); fails the test when it cannot.
void make_fifo(const std::filesystem::path& path);

/// Reads a whole file as bytes.
std::string read_file(const std::filesystem::path& path);

} // namespace nvt_test
