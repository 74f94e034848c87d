// Which of a backend's threads the DSM lets the backend stop: only those
// blocked waiting for input, output or time, never one inside a call that
// may hold a lock of the process.
#include "dsm/helper/backend_threads.h"
#include "tests/dsm/owned_pipe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The system call `tid` is blocked in, -1 when it runs or is gone.
long blockedIn(pid_t tid)
{
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string first;
    file >> first;
    char* end = nullptr;
    const long number = std::strtol(first.c_str(), &end, 10);
    return end == first.c_str() ? -1 : number;
}

TEST(BackendThreads, OnlyAThreadWaitingForIoOrTimeMayBeStopped)
{
    struct Case
    {
        const char* what;
        long call; // the call the thread is seen blocked in
        bool settled;
    };
    OwnedPipe pipe;
    char lockPath[] = "/tmp/backend-threads-XXXXXX";
    const int lockFd = ::mkstemp(lockPath);
    ASSERT_GE(lockFd, 0);
    ::unlink(lockPath);
    ASSERT_EQ(::flock(lockFd, LOCK_EX), 0); // held here: the thread's flock waits
    std::mutex mutex;
    std::condition_variable never;
    bool stop = false;
    std::atomic<bool> awake{false};

    const Case cases[] = {
        {"reading an empty pipe", SYS_read, true},
        {"asleep", SYS_clock_nanosleep, true},
        {"waiting on a condition", SYS_futex, false},
        {"waiting for a file lock", SYS_flock, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<pid_t> before = dsm::BackendThreads::snapshot();
        pid_t tid = 0;
        std::mutex started;
        std::condition_variable told;
        std::function<void()> block;
        if (c.call == SYS_read)
            block = [&] {
                char byte;
                (void)::read(pipe.fds[0], &byte, 1);
            };
        else if (c.call == SYS_clock_nanosleep)
            block = [&] {
                while (!awake)
                    std::this_thread::sleep_for(20ms);
            };
        else if (c.call == SYS_futex)
            block = [&] {
                std::unique_lock lock(mutex);
                never.wait(lock, [&] { return stop; });
            };
        else
            block = [&] {
                const int fd = ::open(("/proc/self/fd/" + std::to_string(lockFd)).c_str(), O_RDWR);
                (void)::flock(fd, LOCK_EX);
                ::close(fd);
            };
        std::thread thread([&] {
            {
                const std::lock_guard lock(started);
                tid = static_cast<pid_t>(::gettid());
            }
            told.notify_all();
            block();
        });
        {
            std::unique_lock lock(started);
            told.wait(lock, [&] { return tid != 0; });
        }
        dsm::BackendThreads threads;
        threads.adoptStartedSince(before);
        ASSERT_FALSE(threads.empty());
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (blockedIn(tid) != c.call && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(blockedIn(tid), c.call);
        EXPECT_EQ(threads.settled(), c.settled);

        // Let the thread go; once it has ended nothing is left to wait for.
        if (c.call == SYS_read)
            ASSERT_EQ(::write(pipe.fds[1], "x", 1), 1);
        else if (c.call == SYS_futex) {
            {
                const std::lock_guard lock(mutex);
                stop = true;
            }
            never.notify_all();
        } else if (c.call == SYS_flock)
            ASSERT_EQ(::flock(lockFd, LOCK_UN), 0);
        else if (c.call == SYS_clock_nanosleep)
            awake = true;
        thread.join();
        EXPECT_TRUE(threads.waitSettled(10s));
        EXPECT_TRUE(threads.empty());
    }
    ::close(lockFd);
}

} // namespace
