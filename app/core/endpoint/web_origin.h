// Web origins (scheme, host and port of a URL) and the optional list of
// origins whose pages may open a session ("origins" in the settings file).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::endpoint {

struct UrlOrigin
{
    std::string scheme;     // lower case
    std::string host;       // lower case; an IPv6 address keeps its brackets
    std::uint16_t port = 0; // the scheme's default when the URL names none (0: no default)
    bool operator==(const UrlOrigin&) const = default;
};

// The origin of an absolute URL "scheme://[user@]host[:port][/...]"; nothing
// when there is no scheme, no host or a port that is not a number up to 65535.
// http and https get their default ports (80, 443).
std::optional<UrlOrigin> parseOrigin(std::string_view url);

// "scheme://host" plus ":port" when the port is not the scheme's default, as
// browsers send it in the Origin header.
std::string serializeOrigin(const UrlOrigin& origin);

class OriginList
{
public:
    // Any origin, as when the setting is missing or blank.
    OriginList() = default;
    // Origins separated by spaces, commas or semicolons, each a URL of which
    // only scheme, host and port count. An entry that is not a URL matches
    // nothing: a list that names nothing usable lets no page in.
    explicit OriginList(std::string_view setting);

    // No origin at all: every page gets "ERR".
    static OriginList none()
    {
        OriginList list;
        list.m_any = false;
        return list;
    }

    bool allowsAny() const { return m_any; }
    // The origins both lists allow: another list can narrow this one, never
    // widen it.
    OriginList narrowedBy(const OriginList& other) const;
    // The request's Origin header decides when it has one ("null" included,
    // which matches nothing); without it, the origin of its Referer; with
    // neither, only a list that allows any origin lets it in.
    bool allows(const std::optional<std::string>& originHeader,
                const std::optional<std::string>& refererHeader) const;

private:
    bool m_any = true;
    std::vector<UrlOrigin> m_origins;
};

} // namespace app::endpoint
