// The threads a SANE backend starts for a scan (its reader), watched through
// /proc so that the DSM can tell when it is safe to let the backend stop them.
//
// Backends built on sanei_thread run their reader with asynchronous
// cancellation and stop it with pthread_cancel at the end of a page, at
// sane_cancel and at the next sane_start. A reader stopped inside malloc or
// free dies holding the allocator's lock, and the next allocation anywhere in
// the process then waits forever. A reader blocked waiting for input, output
// or time (a write to a full pipe, a sleep, a USB transfer) holds no such lock.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

namespace dsm {

class BackendThreads
{
public:
    // The calling thread's present threads, before a call that may start one.
    static std::vector<pid_t> snapshot();

    // Watches the threads started since `before` that carry the calling
    // thread's name (a new thread inherits its creator's).
    void adoptStartedSince(const std::vector<pid_t>& before);

    // Every watched thread has ended or is blocked in a system call that
    // waits for input, output or time (never a futex wait, which may be for a
    // lock, nor a call such as mmap that malloc makes with its arena locked).
    bool settled();

    // Polls settled() until it holds, `limit` passes or `stop` answers true;
    // true when settled. With nothing watched it returns at once.
    bool waitSettled(std::chrono::milliseconds limit, const std::function<bool()>& stop = nullptr);

    bool empty();

private:
    std::mutex m_mutex;
    std::vector<pid_t> m_threads;
};

} // namespace dsm
