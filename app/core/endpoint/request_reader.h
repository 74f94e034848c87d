// Reading one request off the wire with Beast's parser under the server's
// limits. The one read loop: the server feeds it what each read brings, the
// tests and the fuzzer feed it whole byte strings.
#pragma once

#include "app/core/endpoint/request_decoding.h"

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app::endpoint {

struct RequestLimits
{
    std::size_t maxHeaderBytes = 32 * 1024; // request line and header lines, CRLFs included
    std::size_t maxBodyBytes = 64 * 1024;
    std::size_t maxRequestLineBytes = 16 * 1024; // without its CRLF
};

class RequestReader
{
public:
    enum class State {
        NeedMore, // the request is not complete yet
        Done,     // request() holds it
        Refused, // it never reaches the handler: another method, malformed, over a limit, cut short
    };

    explicit RequestReader(const RequestLimits& limits);

    // Takes the next bytes from the peer.
    State feed(std::string_view bytes);
    // The peer closed its side.
    State finish();

    // Why a request was refused: a request over a limit gets an answer saying which.
    enum class Refusal { None, Unreadable, RequestLineTooLong, HeadersTooLarge };

    State state() const { return m_state; }
    Refusal refusal() const { return m_refusal; }
    // The method upper-cased, once the head is in.
    const std::string& method() const { return m_method; }
    // The request as the handler sees it; only when Done.
    const DecodedRequest& request() const { return *m_request; }

private:
    State advance();
    State refuse(Refusal why);
    void countHead(std::string_view bytes);
    bool requestLineTooLong() const;

    boost::beast::http::request_parser<boost::beast::http::string_body> m_parser;
    // Bytes the parser has not taken yet: a head is parsed only when whole.
    std::string m_pending;
    std::string m_method;
    std::optional<DecodedRequest> m_request;
    State m_state = State::NeedMore;
    Refusal m_refusal = Refusal::None;
    std::size_t m_maxRequestLine;
    std::size_t m_maxHead;
    std::size_t m_headLength = 0;
    std::uint32_t m_lastFour = 0;
    bool m_headEnded = false;
    std::size_t m_lineLength = 0;
    bool m_lineEndsInCr = false;
    bool m_lineEnded = false;
};

// The request these bytes carry when the peer sends them and then closes its
// side, read as the server reads it; nothing when it never reaches the handler.
std::optional<DecodedRequest> readRequestBytes(std::string_view bytes, const RequestLimits& limits);

} // namespace app::endpoint
