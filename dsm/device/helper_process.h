// The helper program as a process of the DSM: found beside the DSM's own
// library (never through PATH or the current folder), started with its two
// descriptors, and ended: asked to exit, or killed. A killed helper is always
// reaped; one the kernel cannot end at once (stuck in a device's driver) is
// reaped by a thread of its own, so no caller waits for it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace dsm {

// The helper's path: the folder of the library this code is in, plus its name.
std::string helperProgramPath();

class HelperProcess
{
public:
    HelperProcess() = default;
    // Kills the helper if it still runs.
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // Starts `program` with `requests`, `pages` and `cancels` as the
    // descriptors the protocol names (dsm/wire/protocol.h), in a process
    // group of its own (a terminal's Ctrl+C is the program's to handle).
    // False, with `whyNot` set, when it cannot be started.
    bool start(const std::string& program, int requests, int pages, int cancels,
               std::string& whyNot);

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    // The helper has said it is done and ends by itself: a thread of ours
    // reaps it, killing it should it still run at `deadline`. The caller goes
    // on at once.
    void letEnd(std::chrono::steady_clock::time_point deadline);
    // Kills it now.
    void kill();

private:
    // Reaps the ended process, waiting at most `limit`; hands it to a
    // reaping thread when that is not enough.
    void reap(std::chrono::milliseconds limit);

    pid_t m_pid = -1;
};

} // namespace dsm
