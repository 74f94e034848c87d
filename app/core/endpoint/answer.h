// The answers of the control endpoint and their exact bytes on the wire.
#pragma once

#include <string>
#include <string_view>

namespace app::endpoint {

struct Answer
{
    int status = 200;
    std::string contentType = "text/html";
    std::string body;
    // Header lines of the newer answers, each ending in CRLF, sent before the
    // CORS lines; the three answers of /scan have none.
    std::string extraHeaders{};

    bool operator==(const Answer&) const = default;
};

// The three answers the handler gives.
Answer errAnswer();                             // 200 text/plain "ERR"
Answer sessionOpenedAnswer();                   // 200 text/javascript console.log("scan open ok")
Answer failureAnswer(std::string_view message); // 500 text/html with the message as body

// A request over one of the server's limits, answered before the connection closes.
Answer requestLineTooLongAnswer(); // 414 text/plain
Answer headersTooLargeAnswer();    // 431 text/plain

// "HTTP/1.1 <status> <reason>".
std::string statusLine(int status);

// The head of an event stream: no length, the stream ends when the connection does.
std::string eventStreamHead();

// Status line, Connection, Content-Type, Content-Length, the three CORS lines,
// Server, empty line, then the body unless `withBody` is false (HEAD): the
// Content-Length stays that of the body it would have had.
std::string answerBytes(const Answer& answer, bool withBody = true);

} // namespace app::endpoint
