#include "dsm/device/helper_process.h"

#include "dsm/wire/protocol.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace dsm {

namespace {

using Clock = std::chrono::steady_clock;

// Returns true once `pid` has been reaped.
bool reaped(pid_t pid, bool wait)
{
    for (;;) {
        const pid_t done = ::waitpid(pid, nullptr, wait ? 0 : WNOHANG);
        if (done == pid)
            return true;
        if (done < 0 && errno == EINTR)
            continue;
        return done < 0; // ECHILD: someone else reaped it
    }
}

} // namespace

std::string helperProgramPath()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&helperProgramPath), &info) || !info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {}; // a folder we cannot name: never the current one
    return path.substr(0, slash + 1) + VELTOR_SANE_HELPER;
}

HelperProcess::~HelperProcess()
{
    kill();
}

bool HelperProcess::start(const std::string& program, int requests, int pages, int cancels,
                          std::string& whyNot)
{
    if (program.empty() || program.front() != '/') {
        whyNot = "no folder for " VELTOR_SANE_HELPER;
        return false;
    }
    // Each end goes where the helper expects it; copies above those places
    // first, so that no end lands on another before it is moved.
    const int ends[] = {requests, pages, cancels};
    const int places[] = {wire::kHelperSocketFd, wire::kHelperPagesFd, wire::kHelperCancelFd};
    int copies[3] = {-1, -1, -1};
    int error = 0;
    for (int i = 0; i < 3 && error == 0; ++i) {
        copies[i] = ::fcntl(ends[i], F_DUPFD_CLOEXEC, wire::kHelperCancelFd + 1);
        if (copies[i] < 0)
            error = errno;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    for (int i = 0; i < 3; ++i)
        if (copies[i] >= 0)
            posix_spawn_file_actions_adddup2(&actions, copies[i], places[i]);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETSIGDEF);
    const std::string parent = std::to_string(::getpid());
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(parent.c_str()), nullptr};
    if (error == 0)
        error = posix_spawn(&m_pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    for (const int copy : copies)
        if (copy >= 0)
            ::close(copy);
    if (error != 0) {
        m_pid = -1;
        whyNot = program + ": " + std::system_category().message(error);
        return false;
    }
    return true;
}

void HelperProcess::letEnd(Clock::time_point deadline)
{
    if (m_pid <= 0)
        return;
    const pid_t pid = std::exchange(m_pid, -1);
    const auto reapBy = [pid, deadline] {
        // Woken the moment it ends (a descriptor of the process), else polled.
        const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        while (!reaped(pid, false)) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                // Only we reap it, so the number is still its own.
                ::kill(pid, SIGKILL);
                reaped(pid, true);
                break;
            }
            if (handle >= 0) {
                pollfd ended{handle, POLLIN, 0};
                ::poll(&ended, 1, static_cast<int>(left));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        if (handle >= 0)
            ::close(handle);
    };
    if (reaped(pid, false))
        return;
    try {
        std::thread(reapBy).detach();
    } catch (const std::system_error&) {
        reapBy(); // no thread to be had: waited for here
    }
}

void HelperProcess::kill()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    reap(std::chrono::milliseconds(500));
}

void HelperProcess::reap(std::chrono::milliseconds limit)
{
    const pid_t pid = std::exchange(m_pid, -1);
    const auto deadline = Clock::now() + limit;
    while (!reaped(pid, false)) {
        if (Clock::now() >= deadline) {
            // Stuck in the kernel (a device's driver): it ends when that call
            // does; until then it must not keep anyone waiting.
            try {
                std::thread([pid] { reaped(pid, true); }).detach();
            } catch (const std::system_error&) {
                // No thread to be had: it stays a zombie until the program ends.
            }
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace dsm
