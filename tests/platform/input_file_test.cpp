#include "platform/input_file.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

// Another program swapping a name between the look and the open: this program's open() (in front of
// the C library's) renames a named pipe over the name it is told, once, just before the real open.
namespace {
std::atomic<bool> g_swap_armed { false };
std::string g_swap_name;
std::string g_swap_pipe;

int swapping_open(const char* symbol, const char* path, int flags, mode_t mode)
{
    using open_function = int (*)(const char*, int, ...);
    const auto real = reinterpret_cast<open_function>(::dlsym(RTLD_NEXT, symbol));
    if (g_swap_armed && path != nullptr && g_swap_name == path && g_swap_armed.exchange(false))
        ::rename(g_swap_pipe.c_str(), path);
    return real(path, flags, mode);
}

mode_t mode_of(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, unsigned)) : 0;
}
} // namespace

extern "C" int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_of(flags, arguments);
    va_end(arguments);
    return swapping_open("open", path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_of(flags, arguments);
    va_end(arguments);
    return swapping_open("open64", path, flags, mode);
}

namespace {

using nvt::platform::file_kind;
using nvt::platform::input_file_refusal;
using nvt::platform::open_input_file;

TEST(PlatformInputFile, ARegularFileIsOpenedForBlockingReads)
{
    nvt_test::temp_dir dir;
    const auto path = dir / "a.jpg";
    std::ofstream(path) << "hello";
    const auto opened = open_input_file(path.c_str());
    ASSERT_TRUE(opened.is_open());
    EXPECT_EQ(opened.error, 0);
    EXPECT_EQ(opened.kind, file_kind::regular);
    EXPECT_EQ(::fcntl(opened.fd, F_GETFL) & O_NONBLOCK, 0) << "the descriptor is left non-blocking";
    EXPECT_NE(::fcntl(opened.fd, F_GETFD) & FD_CLOEXEC, 0);
    char buffer[8] = {};
    EXPECT_EQ(::read(opened.fd, buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer), "hello");
    EXPECT_EQ(input_file_refusal(opened), "");
    ::close(opened.fd);
}

// Each of these comes back at once, refused with what it is; a plain open of the pipe would wait
// for a writer for ever.
TEST(PlatformInputFile, WhatIsNotARegularFileIsRefusedAtOnce)
{
    nvt_test::temp_dir dir;
    nvt_test::make_fifo(dir / "pipe.jpg");
    std::filesystem::create_directory(dir / "folder.jpg");
    // A listening socket bound to a name in the folder.
    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string socket_name = (dir / "socket.jpg").string();
    ASSERT_LT(socket_name.size(), sizeof address.sun_path);
    socket_name.copy(address.sun_path, socket_name.size());
    ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server, 1), 0);

    const struct {
        std::filesystem::path path;
        file_kind kind;
        const char* reason;
    } cases[] = {
        { dir / "pipe.jpg", file_kind::named_pipe, "it is a named pipe, not a regular file" },
        { dir / "folder.jpg", file_kind::folder, "it is a folder" },
        { dir / "socket.jpg", file_kind::socket, "it is a socket, not a regular file" },
        { "/dev/null", file_kind::device, "it is a device, not a regular file" },
    };
    const nvt_test::hang_guard guard(10, "open_input_file on something that is no regular file");
    for (const auto& c : cases) {
        const auto opened = open_input_file(c.path.c_str());
        EXPECT_FALSE(opened.is_open()) << c.path;
        EXPECT_EQ(opened.fd, -1) << c.path;
        EXPECT_EQ(opened.error, 0) << c.path;
        EXPECT_EQ(opened.kind, c.kind) << c.path;
        EXPECT_EQ(input_file_refusal(opened), c.reason) << c.path;
    }
    ::close(server);
}

// A program waiting in open() to write into a named pipe is not woken by the look: opening the
// pipe's read end, even only to close it again, would let it go on into a broken pipe.
TEST(PlatformInputFile, APipeIsRefusedWithoutOpeningIt)
{
    nvt_test::temp_dir dir;
    const auto pipe = dir / "pipe.tif";
    nvt_test::make_fifo(pipe);
    std::atomic<bool> writer_open { false };
    std::atomic<pid_t> writer_id { 0 };
    std::thread writer([&] {
        writer_id = static_cast<pid_t>(::syscall(SYS_gettid));
        const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC); // waits for a reader
        writer_open = true;
        if (fd >= 0)
            ::close(fd);
    });
    const nvt_test::hang_guard guard(10, "a pipe with a writer waiting");
    // Until the writer waits inside open(): its thread's current system call is openat.
    const auto waiting_in_open = [&] {
        std::ifstream call("/proc/self/task/" + std::to_string(writer_id.load()) + "/syscall");
        long number = -1;
        return call >> number && number == SYS_openat;
    };
    while (writer_id == 0 || !waiting_in_open())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto opened = open_input_file(pipe.c_str());
    EXPECT_FALSE(opened.is_open());
    EXPECT_EQ(opened.kind, file_kind::named_pipe);
    // A woken writer returns from open() at once; give it ample time to.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(writer_open) << "the writer was woken: the pipe was opened";
    // Let the writer go.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    if (reader >= 0)
        ::close(reader);
}

// A regular file swapped for a named pipe after the look and before the open is refused all the
// same, by what the open descriptor is, and the open does not wait on the pipe.
TEST(PlatformInputFile, ANameSwappedForAPipeAfterTheLookIsRefused)
{
    nvt_test::temp_dir dir;
    const auto path = dir / "photo.jpg";
    std::ofstream(path) << "a picture";
    nvt_test::make_fifo(dir / "pipe");
    g_swap_name = path.string();
    g_swap_pipe = (dir / "pipe").string();
    g_swap_armed = true;
    const nvt_test::hang_guard guard(10, "a name swapped for a pipe");
    const auto opened = open_input_file(path.c_str());
    EXPECT_FALSE(g_swap_armed) << "the swap was not made: the open went elsewhere";
    g_swap_armed = false;
    EXPECT_FALSE(opened.is_open());
    EXPECT_EQ(opened.error, 0);
    EXPECT_EQ(opened.kind, file_kind::named_pipe);
    EXPECT_EQ(input_file_refusal(opened), "it is a named pipe, not a regular file");
}

TEST(PlatformInputFile, AFailedOpenGivesTheSystemsReason)
{
    nvt_test::temp_dir dir;
    const auto missing = open_input_file((dir / "missing.jpg").c_str());
    EXPECT_FALSE(missing.is_open());
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_EQ(input_file_refusal(missing), "No such file or directory");
    // A name inside something that is no folder.
    std::ofstream(dir / "plain") << "x";
    EXPECT_EQ(open_input_file((dir / "plain" / "a.jpg").c_str()).error, ENOTDIR);
}

} // namespace
