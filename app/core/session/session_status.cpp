#include "app/core/session/session_status.h"

#include "app/core/files/atomic_file.h"
#include "app/core/files/file_system.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <sstream>

namespace app {
namespace {

constexpr const char* kFileHeader = "veltor-outcomes 1";

std::string optionalInt(const std::optional<int>& value)
{
    return value ? std::to_string(*value) : "null";
}

template <class T> std::string optionalName(const std::optional<T>& value)
{
    return value ? jsonString(nameOf(*value)) : "null";
}

std::string settingsJson(const std::optional<int>& resolution,
                         const std::optional<ColourMode>& mode,
                         const std::optional<PaperSource>& source,
                         const std::optional<Paper>& paper)
{
    return "{\"resolution\":" + optionalInt(resolution) + ",\"mode\":" + optionalName(mode) +
           ",\"source\":" + optionalName(source) + ",\"paper\":" + optionalName(paper) + "}";
}

// Tabs and line ends would break the file's lines; ids hold neither.
std::string oneLine(std::string text)
{
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return text;
}

std::vector<std::string> splitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

bool toNumber(const std::string& text, long long& out)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

} // namespace

const char* nameOf(SessionState state)
{
    switch (state) {
    case SessionState::Idle:
        return "idle";
    case SessionState::Acquiring:
        return "acquiring";
    case SessionState::Rotating:
        return "rotating";
    case SessionState::Confirming:
        return "confirming";
    case SessionState::Uploading:
        return "uploading";
    case SessionState::Ended:
        return "ended";
    }
    return "idle";
}

std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// An answer to a web page names no folder of this computer: the folders
// above the base folder (the user's home among them) are left out.
std::string withoutLocalFolders(std::string text, const std::string& baseFolder)
{
    std::string above = baseFolder;
    while (!above.empty() && isFolderSeparator(above.back()))
        above.pop_back();
    const std::size_t cut = above.find_last_of(kFolderSeparator == '/' ? "/" : "\\/");
    if (cut == std::string::npos || cut == 0)
        return text;
    above.resize(cut + 1);
    for (std::size_t at; (at = text.find(above)) != std::string::npos;)
        text.erase(at, above.size());
    return text;
}

std::string statusJson(const SessionStatus& s)
{
    const ScanOptions& a = s.asked;
    return "{\"id\":" + jsonString(s.id) + ",\"known\":" + (s.known ? "true" : "false") +
           ",\"open\":" + (s.open ? "true" : "false") + ",\"pages\":" + std::to_string(s.pages) +
           ",\"state\":" + jsonString(nameOf(s.state)) + ",\"sent\":" + std::to_string(s.sent) +
           ",\"failed\":" + std::to_string(s.failed) +
           ",\"error\":" + (s.error ? jsonString(*s.error) : "null") +
           ",\"complete\":" + (s.complete ? "true" : "false") +
           ",\"setAside\":" + (s.setAside ? "true" : "false") +
           ",\"format\":" + jsonString(nameOf(a.format)) +
           ",\"batch\":" + (a.batch ? "true" : "false") +
           ",\"quality\":" + std::to_string(a.jpegQuality()) +
           ",\"asked\":" + settingsJson(a.resolution, a.mode, a.source, a.paper) + ",\"applied\":" +
           settingsJson(s.applied.resolution, s.applied.mode, s.applied.source, s.applied.paper) +
           "}";
}

StatusBoard::StatusBoard(std::string file, std::size_t keep, std::chrono::hours age)
    : m_file(std::move(file)), m_keep(keep), m_age(age)
{
    load();
}

SessionStatus StatusBoard::lookup(const std::string& id) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_open && m_open->id == id)
        return *m_open;
    for (auto it = m_outcomes.rbegin(); it != m_outcomes.rend(); ++it)
        if (it->status.id == id)
            return it->status;
    SessionStatus unknown;
    unknown.id = id;
    return unknown;
}

void StatusBoard::publish(const SessionStatus& status)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_open && *m_open == status)
            return;
        m_open = status;
    }
    notify(status);
}

void StatusBoard::ended(SessionStatus status)
{
    status.known = true;
    status.open = false;
    status.state = SessionState::Ended;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_open && m_open->id == status.id)
            m_open.reset();
        std::erase_if(m_outcomes, [&](const Outcome& o) { return o.status.id == status.id; });
        m_outcomes.push_back({status, Clock::now()});
        const auto oldest = Clock::now() - m_age;
        std::erase_if(m_outcomes, [&](const Outcome& o) { return o.when < oldest; });
        if (m_outcomes.size() > m_keep)
            m_outcomes.erase(m_outcomes.begin(),
                             m_outcomes.begin() +
                                 static_cast<std::ptrdiff_t>(m_outcomes.size() - m_keep));
        save();
    }
    notify(status);
}

void StatusBoard::clearOpen()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_open.reset();
}

std::uint64_t StatusBoard::subscribe(const std::string& id, Listener listener)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const std::uint64_t token = m_nextToken++;
    m_listeners.emplace(token, std::make_pair(id, std::move(listener)));
    return token;
}

void StatusBoard::unsubscribe(std::uint64_t token)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_listeners.erase(token);
}

std::size_t StatusBoard::listenerCount() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_listeners.size();
}

void StatusBoard::notify(const SessionStatus& status)
{
    std::vector<Listener> listeners;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [token, entry] : m_listeners)
            if (entry.first == status.id)
                listeners.push_back(entry.second);
    }
    for (const Listener& listener : listeners) {
        try {
            listener(status);
        } catch (...) {
            // A listener that cannot take the news misses it; the others hear it.
        }
    }
}

void StatusBoard::load()
{
    if (m_file.empty())
        return;
    std::string text;
    if (!readRegularFile(m_file, text))
        return;
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != kFileHeader)
        return;
    const auto oldest = Clock::now() - m_age;
    while (std::getline(lines, line)) {
        const std::vector<std::string> f = splitTabs(line);
        long long when = 0, complete = 0, sent = 0, failed = 0, pages = 0, aside = 0;
        if (f.size() != 8 || !toNumber(f[0], when) || f[1].empty() || !toNumber(f[2], complete) ||
            !toNumber(f[3], sent) || !toNumber(f[4], failed) || !toNumber(f[5], pages) ||
            !toNumber(f[6], aside))
            continue;
        Outcome outcome{{}, Clock::time_point(std::chrono::seconds(when))};
        if (outcome.when < oldest)
            continue;
        SessionStatus& s = outcome.status;
        s.id = f[1];
        s.known = true;
        s.state = SessionState::Ended;
        s.complete = complete != 0;
        s.sent = static_cast<int>(sent);
        s.failed = static_cast<int>(failed);
        s.pages = static_cast<int>(pages);
        s.setAside = aside != 0;
        if (f[7] != "-")
            s.error = f[7].substr(1);
        std::erase_if(m_outcomes, [&](const Outcome& o) { return o.status.id == s.id; });
        m_outcomes.push_back(std::move(outcome));
    }
    if (m_outcomes.size() > m_keep)
        m_outcomes.erase(m_outcomes.begin(), m_outcomes.begin() + static_cast<std::ptrdiff_t>(
                                                                      m_outcomes.size() - m_keep));
}

void StatusBoard::save() const
{
    if (m_file.empty())
        return;
    std::string text = std::string(kFileHeader) + "\n";
    for (const Outcome& o : m_outcomes) {
        const auto& s = o.status;
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(o.when.time_since_epoch()).count();
        text += std::to_string(seconds) + "\t" + s.id + "\t" + (s.complete ? "1" : "0") + "\t" +
                std::to_string(s.sent) + "\t" + std::to_string(s.failed) + "\t" +
                std::to_string(s.pages) + "\t" + (s.setAside ? "1" : "0") + "\t" +
                (s.error ? "=" + oneLine(*s.error) : std::string("-")) + "\n";
    }
    // An outcome that cannot be kept is only news lost after a restart.
    replaceFileAtomically(m_file, text);
}

} // namespace app
