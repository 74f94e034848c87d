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

std::string answerBytes(const Answer& answer, bool withBody)
{
    std::string bytes;
    bytes.reserve(320 + answer.body.size());
    bytes +=
        answer.status == 200 ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 500 Internal Server Error\r\n";
    bytes += "Connection: close\r\n";
    bytes += "Content-Type: " + answer.contentType + "\r\n";
    bytes += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    bytes +=
        "Access-Control-Allow-Origin: *\r\n"
        "Access-Control-Allow-Headers: Content-Type, Authorization, Accept, X-Requested-With\r\n"
        "Access-Control-Allow-Methods: GET, POST, PUT, DELETE, OPTIONS\r\n"
        "Server: VeltorScanner\r\n"
        "\r\n";
    if (withBody)
        bytes += answer.body;
    return bytes;
}

} // namespace app::endpoint
