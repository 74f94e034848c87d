#include "app/core/endpoint/request_decoding.h"

#include <algorithm>
#include <cctype>

namespace app::endpoint {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char asciiUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return asciiLower(x) == asciiLower(y);
           });
}

} // namespace

std::string decodePercentEscapes(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '%') {
            out.push_back(text[i++]);
            continue;
        }
        // A lone trailing digit still spells a number ("%4" at the end is byte 4).
        const std::size_t digits = std::min<std::size_t>(2, text.size() - i - 1);
        int value = digits > 0 ? 0 : -1;
        for (std::size_t k = 1; k <= digits && value >= 0; ++k) {
            const int h = hexValue(text[i + k]);
            value = h < 0 ? -1 : value * 16 + h;
        }
        if (value >= 0)
            out.push_back(static_cast<char>(value));
        i += 1 + digits;
    }
    return out;
}

std::string decodeParameterPiece(std::string_view piece)
{
    std::string spaced(piece);
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return decodePercentEscapes(spaced);
}

std::vector<std::string> decodeParameters(std::string_view text)
{
    std::vector<std::string> pieces;
    if (text.empty())
        return pieces;
    for (;;) {
        const std::size_t amp = text.find('&');
        pieces.push_back(decodeParameterPiece(text.substr(0, amp)));
        if (amp == std::string_view::npos)
            break;
        text.remove_prefix(amp + 1);
    }
    return pieces;
}

std::string parameterText(std::string_view contentType, std::string_view body,
                          std::string_view query)
{
    if (!equalsIgnoringCase(contentType, "application/x-www-form-urlencoded"))
        return std::string(query);
    std::string text(body);
    if (!body.empty() && !query.empty())
        text.push_back('&');
    text.append(query);
    return text;
}

std::string decodeDocument(std::string_view path)
{
    std::string slashed(path);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    std::string_view document = slashed;
    if (const std::size_t scheme = document.find("://"); scheme != std::string_view::npos) {
        const std::size_t pathStart = document.find('/', scheme + 3);
        // "http://host" names the root of the host.
        document = pathStart == std::string_view::npos ? std::string_view("/")
                                                       : document.substr(pathStart);
    }
    return decodePercentEscapes(document);
}

std::string lookupParameter(const std::vector<std::string>& parameters, std::string_view name)
{
    for (const std::string& piece : parameters) {
        const std::size_t eq = piece.find('=');
        if (eq != std::string::npos &&
            equalsIgnoringCase(std::string_view(piece).substr(0, eq), name))
            return piece.substr(eq + 1);
    }
    return {};
}

DecodedRequest decodeRequest(std::string_view method, std::string_view target,
                             std::string_view contentType, std::string_view body)
{
    DecodedRequest request;
    request.method.reserve(method.size());
    for (const char c : method)
        request.method.push_back(asciiUpper(c));
    const std::size_t question = target.find('?');
    const std::string_view query =
        question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    request.document = decodeDocument(target.substr(0, question));
    request.parameters = decodeParameters(parameterText(contentType, body, query));
    return request;
}

} // namespace app::endpoint
