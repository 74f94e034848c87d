#include "dsm/helper/backend_threads.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>

namespace dsm {

namespace {

enum class ThreadState {
    Gone,
    Parked,  // blocked in a system call that holds no lock of the process
    Busy,    // running, or waiting on a futex
    Unknown, // /proc does not tell
};

// The whole of a small /proc file; empty with errno set on failure.
std::string readSmall(const std::string& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[256];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return text;
}

std::string taskPath(pid_t tid, const char* file)
{
    return "/proc/self/task/" + std::to_string(tid) + "/" + file;
}

std::string ownName()
{
    return readSmall("/proc/thread-self/comm");
}

// System calls a reader blocks in while it waits for the device, the pipe
// or the clock, where it holds no lock of the process. Any other call may be
// made with a lock held: malloc maps and unmaps memory, brk and mprotect
// with its arena locked; a futex wait may be for a lock or a condition.
bool waitsForIo(long number)
{
    static constexpr long kWaiting[] = {
        SYS_read,       SYS_write,     SYS_readv,           SYS_writev,      SYS_pread64,
        SYS_pwrite64,   SYS_ppoll,     SYS_pselect6,        SYS_epoll_pwait, SYS_ioctl,
        SYS_recvfrom,   SYS_recvmsg,   SYS_sendto,          SYS_sendmsg,     SYS_connect,
        SYS_accept4,    SYS_nanosleep, SYS_clock_nanosleep, SYS_wait4,       SYS_waitid,
#ifdef SYS_poll
        SYS_poll,
#endif
#ifdef SYS_select
        SYS_select,
#endif
#ifdef SYS_epoll_wait
        SYS_epoll_wait,
#endif
#ifdef SYS_accept
        SYS_accept,
#endif
    };
    return std::find(std::begin(kWaiting), std::end(kWaiting), number) != std::end(kWaiting);
}

ThreadState stateOf(pid_t tid)
{
    errno = 0;
    const std::string text = readSmall(taskPath(tid, "syscall"));
    if (text.empty())
        return errno == ENOENT || errno == ESRCH ? ThreadState::Gone : ThreadState::Unknown;
    // "running", "-1 sp pc" (blocked outside a system call) or "nr args... sp pc".
    if (text.rfind("running", 0) == 0)
        return ThreadState::Busy;
    char* end = nullptr;
    const long number = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str())
        return ThreadState::Unknown;
    if (number < 0)
        return ThreadState::Busy;
    return waitsForIo(number) ? ThreadState::Parked : ThreadState::Busy;
}

} // namespace

std::vector<pid_t> BackendThreads::snapshot()
{
    std::vector<pid_t> tids;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir)
        return tids;
    while (const dirent* entry = ::readdir(dir)) {
        const long tid = std::strtol(entry->d_name, nullptr, 10);
        if (tid > 0)
            tids.push_back(static_cast<pid_t>(tid));
    }
    ::closedir(dir);
    std::sort(tids.begin(), tids.end());
    return tids;
}

void BackendThreads::adoptStartedSince(const std::vector<pid_t>& before)
{
    const std::vector<pid_t> now = snapshot();
    const std::string name = ownName();
    const pid_t self = static_cast<pid_t>(::gettid());
    std::lock_guard lock(m_mutex);
    for (pid_t tid : now) {
        if (tid == self || std::binary_search(before.begin(), before.end(), tid) ||
            std::find(m_threads.begin(), m_threads.end(), tid) != m_threads.end())
            continue;
        if (!name.empty() && readSmall(taskPath(tid, "comm")) == name)
            m_threads.push_back(tid);
    }
}

bool BackendThreads::settled()
{
    std::lock_guard lock(m_mutex);
    bool all = true;
    for (auto it = m_threads.begin(); it != m_threads.end();) {
        switch (stateOf(*it)) {
        case ThreadState::Gone:
            it = m_threads.erase(it);
            continue;
        case ThreadState::Busy:
            all = false;
            break;
        case ThreadState::Parked:
        case ThreadState::Unknown: // nothing to wait for that we could see
            break;
        }
        ++it;
    }
    return all;
}

bool BackendThreads::empty()
{
    std::lock_guard lock(m_mutex);
    return m_threads.empty();
}

bool BackendThreads::waitSettled(std::chrono::milliseconds limit, const std::function<bool()>& stop)
{
    if (empty())
        return true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::microseconds(50);
    for (;;) {
        if (settled())
            return true;
        if ((stop && stop()) || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(2000));
    }
}

} // namespace dsm
