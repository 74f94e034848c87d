/*
 * Builds the endpoint's HTTP answers in two stages: small factories fill an Answer, and
 * answerBytes turns it into the text sent. Event streams get only a head from here, as their body
 * follows piece by piece. Both forms share the status line and the common closing headers.
 */
#include "app/core/endpoint/answer.h"

namespace app::endpoint {

Answer errAnswer()
{
    return {200, "text/plain", "ERR"};
}

Answer sessionOpenedAnswer()
{
    return {200, "text/javascript", "console.log(\"scan open ok\")"};
}

Answer failureAnswer(std::string_view message)
{
    return {500, "text/html", std::string(message)};
}

Answer requestLineTooLongAnswer()
{
    return {414, "text/plain", "request line too long", "Cache-Control: no-store\r\n"};
}

Answer headersTooLargeAnswer()
{
    return {431, "text/plain", "request header fields too large", "Cache-Control: no-store\r\n"};
}

std::string statusLine(int status)
{
    // A status not listed here goes out as 500, number included, so a new one needs its own case.
    switch (status) {
    case 200:
        return "HTTP/1.1 200 OK";
    case 400:
        return "HTTP/1.1 400 Bad Request";
    case 403:
        return "HTTP/1.1 403 Forbidden";
    case 414:
        return "HTTP/1.1 414 URI Too Long";
    case 431:
        return "HTTP/1.1 431 Request Header Fields Too Large";
    case 503:
        return "HTTP/1.1 503 Service Unavailable";
    default:
        return "HTTP/1.1 500 Internal Server Error";
    }
}

namespace {

// Ends with the empty line that closes the header block, so it must be appended after all other
// headers.
constexpr const char* kCommonTail =
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Headers: Content-Type, Authorization, Accept, X-Requested-With\r\n"
    "Access-Control-Allow-Methods: GET, POST, PUT, DELETE, OPTIONS\r\n"
    "Server: VeltorScanner\r\n"
    "\r\n";

} // namespace

std::string eventStreamHead()
{
    return statusLine(200) +
           "\r\nConnection: close\r\nContent-Type: text/event-stream\r\n"
           "Cache-Control: no-store\r\n" +
           kCommonTail;
}

std::string answerBytes(const Answer& answer, bool withBody)
{
    std::string bytes;
    // Only a size hint to save reallocations; longer headers still fit.
    bytes.reserve(320 + answer.body.size());
    bytes += statusLine(answer.status) + "\r\n";
    bytes += "Connection: close\r\n";
    bytes += "Content-Type: " + answer.contentType + "\r\n";
    // Counts bytes, not characters: "ERR" gives 3, also when the body is left out.
    bytes += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    // Appended as it stands, so a missing CRLF at its end would merge it with the next header.
    bytes += answer.extraHeaders;
    bytes += kCommonTail;
    if (withBody)
        bytes += answer.body;
    return bytes;
}

} // namespace app::endpoint
