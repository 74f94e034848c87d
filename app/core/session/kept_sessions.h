// Sessions set aside instead of destroyed: when a /scan names another id, the
// open session's unsent pages move into a folder of their own beside the base
// folder, and a later /scan for that id brings them back. Set-aside sessions
// older than a week are removed.
#pragma once

#include <chrono>
#include <string>

namespace app {

class KeptSessions
{
public:
    using Clock = std::chrono::system_clock;
    static constexpr std::chrono::hours kKeptFor{24 * 7};

    // `folder`: absolute, made when the first session is set aside.
    explicit KeptSessions(std::string folder);

    // Moves the page files of `sessionFolder` aside under `id` (joining pages
    // set aside for it before) and removes the folder when nothing else is
    // left in it. Answers how many pages were set aside. A page that cannot be
    // moved stays where it is, and so does its folder; the error names it.
    int setAside(const std::string& id, const std::string& sessionFolder,
                 std::string* error = nullptr);

    // Moves the pages set aside for `id` into `sessionFolder` (which exists),
    // after the pages there, and answers how many came back.
    int takeBack(const std::string& id, const std::string& sessionFolder);

    // How many pages are set aside for `id`.
    int pagesOf(const std::string& id) const;

    // Removes the sessions set aside longer than `age` before `now`.
    void expire(Clock::time_point now = Clock::now(), Clock::duration age = kKeptFor);

    const std::string& folder() const { return m_folder; }

private:
    std::string m_folder; // ends in kFolderSeparator
};

// The folder beside the base folder that holds the set-aside sessions, and
// the file that keeps the outcomes of ended sessions.
std::string keptSessionsFolder(const std::string& baseFolder);
std::string outcomesFile(const std::string& baseFolder);

} // namespace app
