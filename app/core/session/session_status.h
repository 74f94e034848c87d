// What a web page learns of a session through /status and /events: whether
// it is open, how many pages it holds, what the station is busy with, how the
// last upload went and whether it ended with every page sent. Never a page's
// contents or a local path.
#pragma once

#include "app/core/session/scan_options.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace app {

enum class SessionState { Idle, Acquiring, Rotating, Confirming, Uploading, Ended };

const char* nameOf(SessionState state);

struct SessionStatus
{
    std::string id;
    bool known = false; // the station has this session open or remembers its end
    bool open = false;
    int pages = 0;
    SessionState state = SessionState::Idle;
    int sent = 0, failed = 0; // in the last upload
    std::optional<std::string> error;
    bool complete = false; // ended with every page sent
    // Set aside, not sent: another /scan took the station; a /scan for this id brings it back.
    bool setAside = false;
    ScanOptions asked;
    AppliedSettings applied;

    bool operator==(const SessionStatus&) const = default;
};

// The JSON object of /status, one line.
std::string statusJson(const SessionStatus& status);

// `text` without the folders above `baseFolder` (the user's home among
// them): what a web page reads names no folder of this computer.
std::string withoutLocalFolders(std::string text, const std::string& baseFolder);

// A JSON string literal of `text`.
std::string jsonString(std::string_view text);

// The open session's status and the outcomes of recently ended sessions, kept
// across a restart in a small file. Written on the main thread, read from any
// thread. Listeners hear every change of a session's status.
class StatusBoard
{
public:
    using Clock = std::chrono::system_clock;
    // `file`: where the outcomes are kept ("" keeps them in memory only). At
    // most `keep` of them, none older than `age`.
    explicit StatusBoard(std::string file, std::size_t keep = 100,
                         std::chrono::hours age = std::chrono::hours(24 * 7));

    // The status of `id` now: the open session's, a remembered outcome, or
    // an unknown session's.
    SessionStatus lookup(const std::string& id) const;

    // The open session's status changed (main thread).
    void publish(const SessionStatus& status);
    // The session ended with this status (state Ended); it is remembered.
    void ended(SessionStatus status);
    // No session is open any more without an ending of its own (the program
    // ends): nothing is remembered, listeners hear nothing.
    void clearOpen();

    using Listener = std::function<void(const SessionStatus&)>;
    // Called, without the board's lock held, with each new status of `id`.
    // Keep the answer to unsubscribe.
    std::uint64_t subscribe(const std::string& id, Listener listener);
    void unsubscribe(std::uint64_t token);
    std::size_t listenerCount() const;

private:
    void notify(const SessionStatus& status);
    void load();
    void save() const;

    std::string m_file;
    std::size_t m_keep;
    std::chrono::hours m_age;
    mutable std::mutex m_mutex;
    std::optional<SessionStatus> m_open;
    struct Outcome
    {
        SessionStatus status;
        Clock::time_point when;
    };
    std::vector<Outcome> m_outcomes; // oldest first
    std::map<std::uint64_t, std::pair<std::string, Listener>> m_listeners;
    std::uint64_t m_nextToken = 1;
};

} // namespace app
