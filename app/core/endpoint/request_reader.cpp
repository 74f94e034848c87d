#include "app/core/endpoint/request_reader.h"

#include "app/core/endpoint/request_handler.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

namespace app::endpoint {

namespace http = boost::beast::http;

RequestReader::RequestReader(const RequestLimits& limits)
    : m_maxRequestLine(limits.maxRequestLineBytes), m_maxHead(limits.maxHeaderBytes)
{
    // The limit is kept by countHead(); the parser's is only a backstop.
    m_parser.header_limit(static_cast<std::uint32_t>(limits.maxHeaderBytes + 1024));
    m_parser.body_limit(limits.maxBodyBytes);
}

RequestReader::State RequestReader::feed(std::string_view bytes)
{
    if (m_state != State::NeedMore)
        return m_state;
    m_pending.append(bytes);
    countHead(bytes);
    return advance();
}

RequestReader::State RequestReader::finish()
{
    if (m_state != State::NeedMore)
        return m_state;
    // Nothing at all, or a request cut short, never reaches the handler.
    boost::beast::error_code ec;
    if (!m_parser.got_some())
        return refuse(Refusal::Unreadable);
    m_parser.put_eof(ec);
    if (ec)
        return refuse(Refusal::Unreadable);
    return advance();
}

RequestReader::State RequestReader::refuse(Refusal why)
{
    m_refusal = why;
    return m_state = State::Refused;
}

// The request line's length without its CRLF and the head's with every CRLF,
// counted here as the bytes come: the parser's own count of the head is not
// exact to the byte.
void RequestReader::countHead(std::string_view bytes)
{
    for (const char c : bytes) {
        if (m_headEnded)
            return;
        ++m_headLength;
        m_lastFour = (m_lastFour << 8) | static_cast<unsigned char>(c);
        m_headEnded = (m_lastFour & 0xffffffffu) == 0x0d0a0d0au;
        if (m_lineEnded)
            continue;
        if (c == '\n')
            m_lineEnded = true;
        else
            ++m_lineLength;
        if (!m_lineEnded)
            m_lineEndsInCr = c == '\r';
    }
}

bool RequestReader::requestLineTooLong() const
{
    return m_lineLength - (m_lineEndsInCr ? 1 : 0) > m_maxRequestLine;
}

RequestReader::State RequestReader::advance()
{
    while (!m_parser.is_done()) {
        if (requestLineTooLong())
            return refuse(Refusal::RequestLineTooLong);
        if (m_headLength > m_maxHead)
            return refuse(Refusal::HeadersTooLarge);
        boost::beast::error_code ec;
        const std::size_t used =
            m_pending.empty()
                ? 0
                : m_parser.put(boost::asio::buffer(m_pending.data(), m_pending.size()), ec);
        m_pending.erase(0, used);
        if (ec == http::error::header_limit)
            return refuse(Refusal::HeadersTooLarge);
        if (ec && ec != http::error::need_more)
            return refuse(Refusal::Unreadable);
        if (m_parser.is_header_done() && m_method.empty()) {
            m_method = std::string(m_parser.get().method_string());
            for (char& c : m_method)
                if (c >= 'a' && c <= 'z')
                    c = static_cast<char>(c - 'a' + 'A');
            // Any other method gets no answer bytes at all.
            if (!isHandledMethod(m_method))
                return refuse(Refusal::Unreadable);
        }
        if (used == 0 && !m_parser.is_done())
            return State::NeedMore;
    }
    const auto& message = m_parser.get();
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
    m_request = std::move(request);
    return m_state = State::Done;
}

std::optional<DecodedRequest> readRequestBytes(std::string_view bytes, const RequestLimits& limits)
{
    RequestReader reader(limits);
    if (reader.feed(bytes) == RequestReader::State::NeedMore)
        reader.finish();
    if (reader.state() != RequestReader::State::Done)
        return std::nullopt;
    return reader.request();
}

} // namespace app::endpoint
