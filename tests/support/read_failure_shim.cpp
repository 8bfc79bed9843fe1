// A disk that fails: read(), pread() and fread() of one named file fail with EIO once they reach
// a given offset, as a bad sector does in the middle of a good file. A test program that links this
// library (it then comes before the C library, as LD_PRELOAD would put it) chooses the file and the
// offset through the environment:
//   NVT_FAIL_READ_PATH   the file's path, as /proc/self/fd resolves it
//   NVT_FAIL_READ_AFTER  the offset from which reading fails (the bytes before it read as usual)
// Without NVT_FAIL_READ_PATH every call goes straight to the C library.

#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<unsigned long> g_refused { 0 };

template <class F> F next_function(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Where reading `fd` starts to fail, or -1 when it is not the file chosen.
off_t failing_from(int fd)
{
    const char* chosen = std::getenv("NVT_FAIL_READ_PATH");
    const char* after = std::getenv("NVT_FAIL_READ_AFTER");
    if (chosen == nullptr || after == nullptr || fd < 0)
        return -1;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0)
        return -1;
    path[length] = '\0';
    if (std::strcmp(path, chosen) != 0)
        return -1;
    return static_cast<off_t>(std::strtoll(after, nullptr, 10));
}

// How many of `n` bytes at `at` may be read; -1 (errno EIO) when none.
ssize_t allowed(off_t limit, off_t at, size_t n)
{
    if (at >= limit) {
        ++g_refused;
        errno = EIO;
        return -1;
    }
    return static_cast<ssize_t>(n < static_cast<size_t>(limit - at) ? n : static_cast<size_t>(limit - at));
}

} // namespace

extern "C" {

/// How many reads this library refused since the program started.
unsigned long nvt_refused_reads()
{
    return g_refused;
}

ssize_t read(int fd, void* buffer, size_t n)
{
    using read_t = ssize_t (*)(int, void*, size_t);
    static const read_t next = next_function<read_t>("read");
    const off_t limit = failing_from(fd);
    if (limit >= 0) {
        const off_t at = lseek(fd, 0, SEEK_CUR);
        if (at >= 0) {
            const ssize_t part = allowed(limit, at, n);
            if (part < 0)
                return -1;
            n = static_cast<size_t>(part);
        }
    }
    return next(fd, buffer, n);
}

ssize_t __read_chk(int fd, void* buffer, size_t n, size_t)
{
    return read(fd, buffer, n);
}

ssize_t pread64(int fd, void* buffer, size_t n, off_t at)
{
    using pread_t = ssize_t (*)(int, void*, size_t, off_t);
    static const pread_t next = next_function<pread_t>("pread64");
    const off_t limit = failing_from(fd);
    if (limit >= 0) {
        const ssize_t part = allowed(limit, at, n);
        if (part < 0)
            return -1;
        n = static_cast<size_t>(part);
    }
    return next(fd, buffer, n, at);
}

ssize_t pread(int fd, void* buffer, size_t n, off_t at)
{
    return pread64(fd, buffer, n, at);
}

ssize_t __pread_chk(int fd, void* buffer, size_t n, off_t at, size_t)
{
    return pread64(fd, buffer, n, at);
}

ssize_t __pread64_chk(int fd, void* buffer, size_t n, off_t at, size_t)
{
    return pread64(fd, buffer, n, at);
}

// The C library's stdio reads through calls of its own that no library can stand in front of:
// fread is taken as a whole. The stream's error flag is set as a failed read sets it.
size_t fread(void* buffer, size_t size, size_t count, FILE* file)
{
    using fread_t = size_t (*)(void*, size_t, size_t, FILE*);
    static const fread_t next = next_function<fread_t>("fread");
    const off_t limit = size == 0 ? -1 : failing_from(fileno(file));
    if (limit >= 0) {
        const off_t at = ftello(file);
        if (at >= 0) {
            const ssize_t part = allowed(limit, at, size * count);
            if (part < 0) {
                file->_flags |= _IO_ERR_SEEN;
                return 0;
            }
            const size_t whole = next(buffer, size, static_cast<size_t>(part) / size, file);
            if (whole < count && whole * size == static_cast<size_t>(part)) {
                ++g_refused;
                errno = EIO;
                file->_flags |= _IO_ERR_SEEN;
            }
            return whole;
        }
    }
    return next(buffer, size, count, file);
}

size_t fread_unlocked(void* buffer, size_t size, size_t count, FILE* file)
{
    return fread(buffer, size, count, file);
}

size_t __fread_chk(void* buffer, size_t, size_t size, size_t count, FILE* file)
{
    return fread(buffer, size, count, file);
}

} // extern "C"
