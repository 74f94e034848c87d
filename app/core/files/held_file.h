// Antivirus scanners, indexers and sync agents open a file that was just
// written or changed, for a moment, without letting others rename or delete
// it. A rename or delete that fails for that is tried again with growing waits
// for a few seconds before it counts as failed: a page is neither dropped nor
// sent twice because a scanner looked at it. Only Windows reports such a hold
// (the POSIX side never renames or deletes against one); the rule is here so
// that it reads and is tested the same everywhere.
#pragma once

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace app {

// The waits between tries: 10 ms, doubling to at most 500 ms, about 5 s in all.
inline std::vector<std::chrono::milliseconds> heldFileWaits()
{
    std::vector<std::chrono::milliseconds> waits;
    std::chrono::milliseconds wait{10};
    std::chrono::milliseconds total{0};
    while (total + wait <= std::chrono::milliseconds(5000)) {
        waits.push_back(wait);
        total += wait;
        wait = std::min(wait * 2, std::chrono::milliseconds(500));
    }
    return waits;
}

// Runs `attempt`, which answers 0 or the system's error code, until it
// succeeds, fails otherwise than `isHeld` says, or the waits run out; answers
// the last code. `sleep` waits (tests pass their own).
template <class Code>
Code retryWhileHeld(
    const std::function<Code()>& attempt, const std::function<bool(Code)>& isHeld,
    const std::function<void(std::chrono::milliseconds)>& sleep =
        [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); })
{
    Code code = attempt();
    for (std::chrono::milliseconds wait : heldFileWaits()) {
        if (code == Code{} || !isHeld(code))
            break;
        sleep(wait);
        code = attempt();
    }
    return code;
}

} // namespace app
