#pragma once
// Outside programs that tests compare with (image readers, validators, colour engines).
// ./dev installs every one of them, so a missing program fails the test instead of
// skipping it silently.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/wait.h>

namespace nvt_test {

/// Whether `program` is on the PATH.
inline bool tool_installed(const std::string& program)
{
    return std::system(("command -v '" + program + "' > /dev/null 2>&1").c_str()) == 0;
}

/// Runs `program arguments` through the shell (standard error joins the output) and
/// returns what it printed; `status` receives its exit status. A program that is not
/// installed fails the calling test and gives "".
inline std::string run_tool(const std::string& program, const std::string& arguments, int* status = nullptr)
{
    if (!tool_installed(program)) {
        ADD_FAILURE() << program << " is not installed (./dev installs it)";
        if (status)
            *status = -1;
        return {};
    }
    std::string output;
    FILE* pipe = popen((program + " " + arguments + " 2>&1").c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << program;
        return {};
    }
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    const int result = pclose(pipe);
    if (status)
        *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    return output;
}

} // namespace nvt_test
