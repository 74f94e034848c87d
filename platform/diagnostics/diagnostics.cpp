#include "platform/diagnostics/diagnostics.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace diagnostics {

bool enabled()
{
    static const bool on = [] {
        const char* value = std::getenv("VELTOR_DIAGNOSTICS");
        return value && *value && std::string_view(value) != "0";
    }();
    return on;
}

void note(std::string_view area, std::string_view text)
{
    if (!enabled())
        return;
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(millis));
    std::string line = "veltor ";
    line.append(stamp).append(" ").append(area).append(": ").append(text).append("\n");
    // One write, so lines of different threads do not mix.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string withoutQuery(std::string_view url)
{
    url = url.substr(0, url.find_first_of("?#"));
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return std::string(url);
    const auto authority = scheme + 3;
    const auto pathAt = url.find('/', authority);
    const auto at = url.substr(authority, pathAt - authority).rfind('@');
    if (at == std::string_view::npos)
        return std::string(url);
    return std::string(url.substr(0, authority)) + std::string(url.substr(authority + at + 1));
}

} // namespace diagnostics
