// Reading one request off the wire with Beast's parser under the server's limits.
// Kept apart from the sockets so that tests and the fuzzer drive the same code.
#pragma once

#include "app/core/endpoint/request_decoding.h"

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace app::endpoint {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

struct RequestLimits
{
    std::size_t maxHeaderBytes = 8 * 1024;
    std::size_t maxBodyBytes = 64 * 1024;
};

void applyLimits(RequestParser& parser, const RequestLimits& limits);

// The method of a parser whose header is complete, upper-cased.
std::string upperCaseMethod(const RequestParser& parser);

// A complete request as the handler sees it.
DecodedRequest decodeParsedRequest(const RequestParser& parser);

// The request these bytes carry when the peer sends them and then closes its
// side, read as the server reads it; nothing when it never reaches the handler
// (another method, malformed, over a limit, cut short).
std::optional<DecodedRequest> readRequestBytes(std::string_view bytes, const RequestLimits& limits);

} // namespace app::endpoint
