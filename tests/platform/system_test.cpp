#include "platform/file_replacement.h"
#include "platform/system.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

TEST(PlatformSystem, ProcessorsAndIds)
{
    EXPECT_GE(nvt::platform::processor_count(), 1);
    EXPECT_GT(nvt::platform::process_id(), 0);
    auto main_id = nvt::platform::thread_id();
    std::int64_t other = 0;
    std::thread([&] { other = nvt::platform::thread_id(); }).join();
    EXPECT_NE(main_id, other);
}

// A process under a file-size limit ("ulimit -f") saves a file larger than the limit. Left as the
// system starts it, the process is ended by SIGXFSZ in the middle of the write, and its temporary
// file stays; once the limit is treated as a write error, the save fails with "File too large",
// the temporary file is removed and the process goes on.
TEST(PlatformSystem, TheFileSizeLimitIsAWriteErrorNotTheEndOfTheProcess)
{
    for (const bool treated : { true, false }) {
        SCOPED_TRACE(treated ? "treated as a write error" : "the system's default");
        nvt_test::temp_dir dir;
        const std::filesystem::path target = dir / "photo.tif";
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Exit codes: 0 the save failed as it should; 2 it succeeded; 3 another reason;
            // 4 a temporary file stayed.
            std::signal(SIGXFSZ, SIG_DFL);
            struct rlimit no_core { };
            ::setrlimit(RLIMIT_CORE, &no_core);
            if (treated)
                nvt::platform::treat_file_size_limit_as_write_error();
            struct rlimit limit { };
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 4096;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            const std::string bytes(100000, 'p');
            nvt::platform::file_replacement replacement;
            nvt::platform::replace_failure failure;
            const bool saved = replacement.begin(target, failure)
                && replacement.write_all(bytes.data(), bytes.size(), failure) && replacement.commit(failure);
            if (saved)
                ::_exit(2);
            if (failure.reason != std::error_code(EFBIG, std::generic_category()) || failure.file != target)
                ::_exit(3);
            if (!std::filesystem::is_empty(dir.path()))
                ::_exit(4);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (treated) {
            ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            EXPECT_EQ(WEXITSTATUS(status), 0);
        } else {
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
        }
    }
}
