#include "app/core/endpoint/web_origin.h"

#include <algorithm>
#include <charconv>

namespace app::endpoint {
namespace {

std::string lowerCase(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::uint16_t defaultPort(std::string_view scheme)
{
    if (scheme == "http")
        return 80;
    if (scheme == "https")
        return 443;
    return 0;
}

bool isSchemeChar(char c, bool first)
{
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return letter || (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
}

} // namespace

std::optional<UrlOrigin> parseOrigin(std::string_view url)
{
    const std::size_t colon = url.find("://");
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    for (std::size_t i = 0; i < colon; ++i)
        if (!isSchemeChar(url[i], i == 0))
            return std::nullopt;
    UrlOrigin origin;
    origin.scheme = lowerCase(url.substr(0, colon));

    std::string_view authority = url.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?#\\"));
    // Credentials are no part of the origin.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);

    std::string_view host = authority, port;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = authority.substr(0, close + 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            return std::nullopt;
        port = rest.empty() ? rest : rest.substr(1);
    } else if (const std::size_t portColon = authority.rfind(':');
               portColon != std::string_view::npos) {
        host = authority.substr(0, portColon);
        port = authority.substr(portColon + 1);
    }
    if (host.empty())
        return std::nullopt;
    origin.host = lowerCase(host);

    origin.port = defaultPort(origin.scheme);
    if (!port.empty()) {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (ec != std::errc() || end != port.data() + port.size() || value > 65535)
            return std::nullopt;
        origin.port = static_cast<std::uint16_t>(value);
    }
    return origin;
}

std::string serializeOrigin(const UrlOrigin& origin)
{
    std::string text = origin.scheme + "://" + origin.host;
    if (origin.port != 0 && origin.port != defaultPort(origin.scheme)) {
        // Appended in two steps: GCC 12 sees a false overlap in ":" + std::string (-Wrestrict).
        text += ':';
        text += std::to_string(origin.port);
    }
    return text;
}

OriginList::OriginList(std::string_view setting)
{
    constexpr std::string_view separators = " \t,;";
    std::size_t at = setting.find_first_not_of(separators);
    m_any = at == std::string_view::npos;
    while (at != std::string_view::npos) {
        const std::size_t end = std::min(setting.find_first_of(separators, at), setting.size());
        if (auto origin = parseOrigin(setting.substr(at, end - at)))
            m_origins.push_back(std::move(*origin));
        at = setting.find_first_not_of(separators, end);
    }
}

OriginList OriginList::narrowedBy(const OriginList& other) const
{
    if (other.m_any)
        return *this;
    if (m_any)
        return other;
    OriginList both = none();
    for (const UrlOrigin& origin : m_origins)
        if (std::find(other.m_origins.begin(), other.m_origins.end(), origin) !=
            other.m_origins.end())
            both.m_origins.push_back(origin);
    return both;
}

bool OriginList::allows(const std::optional<std::string>& originHeader,
                        const std::optional<std::string>& refererHeader) const
{
    if (m_any)
        return true;
    const std::optional<std::string>& source = originHeader ? originHeader : refererHeader;
    if (!source)
        return false;
    const auto origin = parseOrigin(*source);
    return origin && std::find(m_origins.begin(), m_origins.end(), *origin) != m_origins.end();
}

} // namespace app::endpoint
