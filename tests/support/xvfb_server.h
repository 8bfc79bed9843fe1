#pragma once
// A private X server (Xvfb) for tests that need X11: started on a free display number,
// stopped with the object. A missing Xvfb fails the calling test. The server keeps its
// properties when its last client leaves (-noreset), so a test may set one and go.

#include "support/oracle_tool.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace nvt_test {

// A private X server on a free display number, stopped with the fixture.
class XvfbServer {
public:
    XvfbServer()
    {
        if (!nvt_test::tool_installed("Xvfb")) {
            ADD_FAILURE() << "Xvfb is not installed (./dev installs it)";
            return;
        }
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "64x64x24", "-nolisten", "tcp", "-noreset",
                static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (!number.empty())
            display_ = ":" + number;
    }
    ~XvfbServer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

} // namespace nvt_test
