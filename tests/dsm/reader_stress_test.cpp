// Runs dsm_reader_stress (short scans whose backend reader is stopped at
// every end of page, error and cancel) and tells a hang from a pass, so that
// a reader stopped inside the allocator (which hangs the SANE helper, and the
// DSM ends it at its idle limit) fails here instead of blocking the run.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace {

TEST(BackendReader, ManyShortScansNeverHangTheProgram)
{
    char program[] = VELTOR_READER_STRESS;
    char rounds[] = "500";
    char* argv[] = {program, rounds, nullptr};
    pid_t child = 0;
    // A helper that hangs fails its round long before the bound below.
    ::setenv("VELTOR_SCANNER_IDLE_TIMEOUT_S", "20", 1);
    ASSERT_EQ(posix_spawn(&child, program, nullptr, nullptr, argv, environ), 0);

    // A generous bound: the scans take a second or two, more under load.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the scans hung";
    }
    ASSERT_EQ(ended, child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "a round failed: a helper whose backend reader was stopped while it held a lock?";
}

} // namespace
