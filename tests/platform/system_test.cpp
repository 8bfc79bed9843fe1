#include "platform/file_replacement.h"
#include "platform/system.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

TEST(PlatformSystem, ProcessorsAndIds)
{
    EXPECT_GE(nvt::platform::processor_count(), 1);
    EXPECT_GT(nvt::platform::process_id(), 0);
    auto main_id = nvt::platform::thread_id();
    std::int64_t other = 0;
    std::thread([&] { other = nvt::platform::thread_id(); }).join();
    EXPECT_NE(main_id, other);
}

namespace {

// What a library's crash handler does (LLVM's, which the OpenCL run-time and Mesa load, is one):
// it puts the default back and raises the signal again, so that the process ends.
void library_handler(int signal)
{
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void install_library_handler()
{
    struct sigaction action { };
    action.sa_handler = library_handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGXFSZ, &action, nullptr);
}

// Saves 100000 bytes to `target` under the limit set by the caller: 0 when the save failed
// with EFBIG and left nothing behind; 2 it succeeded; 3 another reason; 4 a file stayed.
int save_past_the_limit(const std::filesystem::path& target)
{
    const std::string bytes(100000, 'p');
    nvt::platform::file_replacement replacement;
    nvt::platform::replace_failure failure;
    const bool saved = replacement.begin(target, failure) && replacement.write_all(bytes.data(), bytes.size(), failure)
        && replacement.commit(failure);
    if (saved)
        return 2;
    if (failure.reason != std::error_code(EFBIG, std::generic_category()) || failure.file != target)
        return 3;
    if (!std::filesystem::is_empty(target.parent_path()))
        return 4;
    return 0;
}

} // namespace

// A process under a file-size limit ("ulimit -f") saves files larger than the limit. Left as the
// system starts it, the process is ended by SIGXFSZ in the middle of the first write, and its
// temporary file stays; so it is when a library's handler (installed after start-up) gets the
// signal. Once the limit is treated as a write error, every save fails with "File too large", the
// temporary file is removed and the process goes on: also with the library installing its handler
// after start-up and again between two saves, and for a plain write made once the program has put
// its own handler back.
TEST(PlatformSystem, TheFileSizeLimitIsAWriteErrorNotTheEndOfTheProcess)
{
    const struct {
        const char* what;
        bool treated;
        bool library;
    } rows[] = {
        { "the system's default", false, false },
        { "treated as a write error", true, false },
        { "a library's handler alone", false, true },
        { "treated, whatever a library installs", true, true },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        nvt_test::temp_dir dir;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Exit codes: 0 every write failed as it should; 1-9 the first save (see
            // save_past_the_limit), 11-19 the second; 21 the plain write; 22 the handler was not
            // put back.
            std::signal(SIGXFSZ, SIG_DFL);
            struct rlimit no_core { };
            ::setrlimit(RLIMIT_CORE, &no_core);
            if (row.treated)
                nvt::platform::treat_file_size_limit_as_write_error();
            struct rlimit limit { };
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 4096;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            if (row.library)
                install_library_handler();
            if (const int code = save_past_the_limit(dir / "first.tif"); code != 0)
                ::_exit(code);
            if (!row.library)
                ::_exit(0);
            install_library_handler();
            if (const int code = save_past_the_limit(dir / "second.tif"); code != 0)
                ::_exit(10 + code);
            install_library_handler();
            if (!nvt::platform::keep_file_size_limit_a_write_error())
                ::_exit(22);
            const int fd = ::open((dir / "plain.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            const std::string bytes(8192, 'w');
            if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != 4096 || ::write(fd, bytes.data(), 1) != -1
                || errno != EFBIG)
                ::_exit(21);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (row.treated) {
            ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            EXPECT_EQ(WEXITSTATUS(status), 0);
        } else {
            ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << (WIFEXITED(status) ? WEXITSTATUS(status) : 0);
            EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
        }
    }
}

namespace {

// Whether bit `signal` is set in the line "<field>:\t<hex mask>" of a /proc/<pid>/status text.
bool signal_in_mask(const std::string& status, const std::string& field, int signal)
{
    const std::string key = "\n" + field + ":\t";
    const std::size_t at = status.find(key);
    if (at == std::string::npos)
        return false;
    const unsigned long long mask = std::stoull(status.substr(at + key.size(), 16), nullptr, 16);
    return ((mask >> (signal - 1)) & 1u) != 0;
}

// The /proc/self/status of a program started with posix_spawn, as a program starts its helpers.
std::string status_of_a_spawned_child(const std::filesystem::path& folder)
{
    const std::string out = (folder / "status.txt").string();
    const std::string script = "cat /proc/self/status > '" + out + "'";
    char sh[] = "/bin/sh";
    char dash_c[] = "-c";
    std::string command = script;
    char* argv[] = { sh, dash_c, command.data(), nullptr };
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0)
        return {};
    int status = 0;
    ::waitpid(pid, &status, 0);
    return nvt_test::read_file(out);
}

} // namespace

// The program catches the file-size signal with a handler of its own, never ignores it: the
// programs it starts (a browser through xdg-open, the "Open in" editor) begin with the default,
// which an ignored signal would not give them. Nor do they inherit it blocked from a write's hold.
TEST(PlatformSystem, ProgramsItStartsBeginWithTheDefaultDisposition)
{
    nvt_test::temp_dir dir;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit codes: 0 as it should be; 1 not caught here; 2 the child had it ignored;
        // 3 blocked; 4 the child could not be run; 5 the control (ignored) did not show.
        std::signal(SIGXFSZ, SIG_IGN); // as a host's shell may hand it over
        nvt::platform::treat_file_size_limit_as_write_error();
        const std::string own = nvt_test::read_file("/proc/self/status");
        if (!signal_in_mask(own, "SigCgt", SIGXFSZ) || signal_in_mask(own, "SigIgn", SIGXFSZ))
            ::_exit(1);
        // A save on another thread holds the signal back (on its own thread) while the child starts.
        std::promise<void> holding;
        std::promise<void> done;
        std::thread saver([&] {
            const nvt::platform::file_size_signal_hold hold;
            holding.set_value();
            done.get_future().wait();
        });
        holding.get_future().wait();
        const std::string status = status_of_a_spawned_child(dir.path());
        done.set_value();
        saver.join();
        if (status.empty())
            ::_exit(4);
        if (signal_in_mask(status, "SigIgn", SIGXFSZ))
            ::_exit(2);
        if (signal_in_mask(status, "SigBlk", SIGXFSZ))
            ::_exit(3);
        // The control: had the program ignored the signal, the child would have it ignored too.
        std::signal(SIGXFSZ, SIG_IGN);
        if (!signal_in_mask(status_of_a_spawned_child(dir.path()), "SigIgn", SIGXFSZ))
            ::_exit(5);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
