#include "app/core/endpoint/request_reader.h"

#include "app/core/endpoint/request_handler.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

namespace app::endpoint {

namespace http = boost::beast::http;

void applyLimits(RequestParser& parser, const RequestLimits& limits)
{
    parser.header_limit(static_cast<std::uint32_t>(limits.maxHeaderBytes));
    parser.body_limit(limits.maxBodyBytes);
}

std::string upperCaseMethod(const RequestParser& parser)
{
    std::string method(parser.get().method_string());
    for (char& c : method)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return method;
}

DecodedRequest decodeParsedRequest(const RequestParser& parser)
{
    const auto& message = parser.get();
    const auto contentType = message[http::field::content_type];
    const auto target = message.target();
    const auto method = message.method_string();
    DecodedRequest request =
        decodeRequest(std::string_view(method.data(), method.size()),
                      std::string_view(target.data(), target.size()),
                      std::string_view(contentType.data(), contentType.size()), message.body());
    const auto header = [&](http::field field) -> std::optional<std::string> {
        const auto found = message.find(field);
        if (found == message.end())
            return std::nullopt;
        return std::string(found->value());
    };
    request.origin = header(http::field::origin);
    request.referer = header(http::field::referer);
    return request;
}

std::optional<DecodedRequest> readRequestBytes(std::string_view bytes, const RequestLimits& limits)
{
    RequestParser parser;
    applyLimits(parser, limits);
    bool methodChecked = false;
    while (!parser.is_done()) {
        boost::beast::error_code ec;
        const std::size_t used =
            bytes.empty() ? 0 : parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
        bytes.remove_prefix(used);
        if (ec && ec != http::error::need_more)
            return std::nullopt;
        if (used == 0 && !parser.is_done()) {
            // No progress: the peer has nothing more to send.
            if (!parser.got_some())
                return std::nullopt;
            ec = {};
            parser.put_eof(ec);
            if (ec)
                return std::nullopt;
        }
        if (parser.is_header_done() && !methodChecked) {
            methodChecked = true;
            if (!isHandledMethod(upperCaseMethod(parser)))
                return std::nullopt;
        }
    }
    return decodeParsedRequest(parser);
}

} // namespace app::endpoint
