#pragma once
// A private X server with a window manager (Xvfb, openbox) for the benchmarks of the whole program,
// and the start of a command in a process group of its own.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace nvt_bench {

/// Starts `command` with /bin/sh in a process group of its own; the child's id. The child ends with
/// the program and inherits none of its files beyond the standard three: a benchmark that dies
/// leaves no server behind, nor one holding a lock it was run under (flock's descriptor).
inline pid_t spawn(const std::string& command)
{
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close_range(3, ~0U, 0);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

/// The server on a free display, with openbox; DISPLAY points at it while it lives.
class XDisplay {
public:
    explicit XDisplay(const std::string& screen = "1920x1080x24")
    {
        for (int n = 120; n < 220; ++n) {
            struct stat info { };
            if (stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &info) != 0
                && stat(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), &info) != 0) {
                name = ":" + std::to_string(n);
                break;
            }
        }
        server_ = spawn("exec Xvfb " + name + " -screen 0 " + screen + " -nolisten tcp 2>/dev/null");
        setenv("DISPLAY", name.c_str(), 1);
        for (int i = 0; i < 100 && std::system("xprop -root >/dev/null 2>&1") != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        wm_ = spawn("exec openbox --sm-disable >/dev/null 2>&1");
        for (int i = 0;
             i < 50 && std::system("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'") != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~XDisplay()
    {
        kill(-wm_, SIGTERM);
        kill(-server_, SIGTERM);
        waitpid(wm_, nullptr, 0);
        waitpid(server_, nullptr, 0);
    }
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    std::string name;

private:
    pid_t server_ = -1;
    pid_t wm_ = -1;
};

} // namespace nvt_bench
