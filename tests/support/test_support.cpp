/*
 * Helpers that find test data, read files and change process state for the length of a scope. The
 * scope objects save or set something in their constructor and undo it in their destructor, so
 * nested ones of a kind must end in reverse order. Environment, signal handlers, alarm and
 * file-size limit belong to the whole process, so a change reaches its other threads too.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace nvt_test {

std::filesystem::path data_dir()
{
    if (const char* env = std::getenv("NVT_TEST_DATA"); env && *env)
        return env;
    // From tests/support/test_support.cpp two parents up is tests, hence tests/data; an empty
    // variable counts as unset.
    return std::filesystem::path(__FILE__).parent_path().parent_path() / "data";
}

std::filesystem::path data_file(const std::string& relative)
{
    auto p = data_dir() / relative;
    // Marks the test failed but does not stop it: the caller still gets the path.
    if (!std::filesystem::exists(p))
        ADD_FAILURE() << "missing test fixture " << p;
    return p;
}

temp_dir::temp_dir()
{
    // mkdtemp writes the final name over the X's, so it needs a modifiable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "nvt-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("cannot create a temporary folder");
    path_ = tmpl;
}

temp_dir::~temp_dir()
{
    std::error_code ec;
    // The error_code overload reports failure without throwing, as a destructor must not throw.
    std::filesystem::remove_all(path_, ec);
}

scoped_env::scoped_env(const char* name, const char* value)
    : name_(name)
{
    const char* old = std::getenv(name);
    had_old_ = old != nullptr;
    // Copied, because a later setenv may invalidate getenv's pointer.
    if (old)
        old_ = old;
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

scoped_env::~scoped_env()
{
    if (had_old_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

namespace {

// Holds only the pointer, so the text must outlive the guard.
std::atomic<const char*> g_guarded { nullptr };

void hang_alarm(int)
{
    // Only async-signal-safe calls here.
    static const char prefix[] = "\nhang_guard: still waiting: ";
    const char* what = g_guarded.load();
    (void)!::write(STDERR_FILENO, prefix, sizeof prefix - 1);
    if (what != nullptr)
        (void)!::write(STDERR_FILENO, what, std::strlen(what));
    (void)!::write(STDERR_FILENO, "\n", 1);
    ::_exit(124);
}

} // namespace

hang_guard::hang_guard(unsigned seconds, const char* what)
{
    // Set before the alarm is armed, so that the handler finds it.
    g_guarded = what;
    std::signal(SIGALRM, hang_alarm);
    ::alarm(seconds);
}

hang_guard::~hang_guard()
{
    ::alarm(0);
    std::signal(SIGALRM, SIG_DFL);
    g_guarded = nullptr;
}

void make_fifo(const std::filesystem::path& path)
{
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << "mkfifo " << path << ": " << std::strerror(errno);
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

file_size_limit::file_size_limit(unsigned long long bytes)
{
    rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    old_cur_ = old.rlim_cur;
    old_max_ = old.rlim_max;
    // Ignored, a write past the limit fails with EFBIG instead of killing the process.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit drops; keeping the hard one lets the destructor raise it again without
    // privileges.
    rlimit limited = old;
    limited.rlim_cur = static_cast<rlim_t>(bytes);
    setrlimit(RLIMIT_FSIZE, &limited);
}

file_size_limit::~file_size_limit()
{
    rlimit old {};
    old.rlim_cur = static_cast<rlim_t>(old_cur_);
    old.rlim_max = static_cast<rlim_t>(old_max_);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler_);
}

} // namespace nvt_test
