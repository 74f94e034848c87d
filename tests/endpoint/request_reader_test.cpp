#include "app/core/endpoint/answer.h"
#include "app/core/endpoint/request_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace app::endpoint {
namespace {

const std::string kCors = "Access-Control-Allow-Origin: *\r\n"
                          "Access-Control-Allow-Headers: Content-Type, Authorization, Accept, "
                          "X-Requested-With\r\n"
                          "Access-Control-Allow-Methods: GET, POST, PUT, DELETE, OPTIONS\r\n";

TEST(AnswerBytes, TheThreeAnswersWithAndWithoutBody)
{
    EXPECT_EQ(answerBytes(errAnswer()), "HTTP/1.1 200 OK\r\n"
                                        "Connection: close\r\n"
                                        "Content-Type: text/plain\r\n"
                                        "Content-Length: 3\r\n" +
                                            kCors + "Server: VeltorScanner\r\n\r\nERR");
    EXPECT_EQ(answerBytes(sessionOpenedAnswer()),
              "HTTP/1.1 200 OK\r\n"
              "Connection: close\r\n"
              "Content-Type: text/javascript\r\n"
              "Content-Length: 27\r\n" +
                  kCors + "Server: VeltorScanner\r\n\r\nconsole.log(\"scan open ok\")");
    // The message goes out as it is, whatever bytes it holds; its length counts bytes.
    EXPECT_EQ(answerBytes(failureAnswer("No se pudo \xc3\xa1\r\nabrir")),
              "HTTP/1.1 500 Internal Server Error\r\n"
              "Connection: close\r\n"
              "Content-Type: text/html\r\n"
              "Content-Length: 20\r\n" +
                  kCors + "Server: VeltorScanner\r\n\r\nNo se pudo \xc3\xa1\r\nabrir");
    EXPECT_EQ(answerBytes(sessionOpenedAnswer(), false), "HTTP/1.1 200 OK\r\n"
                                                         "Connection: close\r\n"
                                                         "Content-Type: text/javascript\r\n"
                                                         "Content-Length: 27\r\n" +
                                                             kCors +
                                                             "Server: VeltorScanner\r\n\r\n");
}

struct ReadCase
{
    const char* name;
    std::string bytes;
    bool reachesHandler;
    const char* document = "";
    const char* firstParameter = "";
};

class RequestReading : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P(RequestReading, AsTheServerReadsIt)
{
    const ReadCase& c = GetParam();
    const auto request = readRequestBytes(c.bytes, RequestLimits{});
    ASSERT_EQ(request.has_value(), c.reachesHandler);
    if (request) {
        EXPECT_EQ(request->document, c.document);
        const std::string first = request->parameters.empty() ? "" : request->parameters.front();
        EXPECT_EQ(first, c.firstParameter);
    }

    // A client that sends a byte at a time gets the same: the server's reads
    // bring whatever has arrived.
    RequestReader reader(RequestLimits{});
    for (char byte : c.bytes)
        if (reader.feed(std::string_view(&byte, 1)) != RequestReader::State::NeedMore)
            break;
    if (reader.state() == RequestReader::State::NeedMore)
        reader.finish();
    ASSERT_EQ(reader.state() == RequestReader::State::Done, c.reachesHandler);
    if (request) {
        EXPECT_EQ(reader.request().document, request->document);
        EXPECT_EQ(reader.request().parameters, request->parameters);
    }
}

const std::string kBigHeader =
    "X-Fill: " + std::string(RequestLimits{}.maxHeaderBytes, 'a') + "\r\n";
const std::string kBigBody(65 * 1024, 'a');

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestReading,
    ::testing::Values(
        ReadCase{"Get", "GET /scan?id=A17 HTTP/1.1\r\nHost: x\r\n\r\n", true, "/scan", "id=A17"},
        ReadCase{"Http10", "GET /scan?id=A17 HTTP/1.0\r\n\r\n", true, "/scan", "id=A17"},
        ReadCase{"LowerCaseMethod", "get /scan?id=A17 HTTP/1.1\r\n\r\n", true, "/scan", "id=A17"},
        ReadCase{"Head", "HEAD /x HTTP/1.1\r\n\r\n", true, "/x"},
        ReadCase{
            "FormPost",
            "POST /scan?script=u HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: 5\r\n\r\nid=B1",
            true, "/scan", "id=B1"},
        ReadCase{"ChunkedFormPost",
                 "POST /scan HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                 "Transfer-Encoding: chunked\r\n\r\n5\r\nid=B1\r\n0\r\n\r\n",
                 true, "/scan", "id=B1"},
        // Without a length a request has no body (closing the sending side cannot mark its end).
        ReadCase{
            "PostWithoutLength",
            "POST /scan HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\nid=B1",
            true, "/scan", ""},
        ReadCase{"BodyOnGetIsRead",
                 "GET /scan HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                 "Content-Length: 5\r\n\r\nid=G1",
                 true, "/scan", "id=G1"},
        ReadCase{"FullUrlTarget", "GET http://127.0.0.1:8090/sc%61n?id=A HTTP/1.1\r\n\r\n", true,
                 "/scan", "id=A"},
        ReadCase{"BackslashTarget", "GET \\scan?id=A HTTP/1.1\r\n\r\n", true, "/scan", "id=A"},
        ReadCase{"Asterisk", "GET * HTTP/1.1\r\n\r\n", true, "*"},
        ReadCase{"Options", "OPTIONS /scan?id=A HTTP/1.1\r\n\r\n", false},
        ReadCase{"Delete", "DELETE /scan?id=A HTTP/1.1\r\n\r\n", false},
        ReadCase{"Put", "PUT /scan?id=A HTTP/1.1\r\nContent-Length: 1\r\n\r\nx", false},
        ReadCase{"NoVersion", "GET /scan?id=A\r\n\r\n", false},
        ReadCase{"Garbage", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", false},
        ReadCase{"CutShortHeader", "GET /scan?id=A HTTP/1.1\r\nHost: x\r\n", false},
        ReadCase{"CutShortBody", "POST /scan HTTP/1.1\r\nContent-Length: 10\r\n\r\nid=A", false},
        ReadCase{"SpaceInTarget", "GET /scan?id=A B HTTP/1.1\r\n\r\n", false},
        ReadCase{"HeaderOverLimit", "GET / HTTP/1.1\r\n" + kBigHeader + "\r\n", false},
        ReadCase{"BodyOverLimit",
                 "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(kBigBody.size()) +
                     "\r\n\r\n" + kBigBody,
                 false},
        ReadCase{"Empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Small limits, so each case sits on a boundary: the request line without its
// CRLF, the head with every CRLF. Whole or a byte at a time, the reader refuses
// for the same reason.
struct LimitReadCase
{
    const char* name;
    std::string bytes;
    RequestReader::Refusal refusal;
};

class RequestLimitReading : public ::testing::TestWithParam<LimitReadCase>
{
};

constexpr RequestLimits kSmall{.maxHeaderBytes = 64, .maxBodyBytes = 64, .maxRequestLineBytes = 24};

std::string lineOf(std::size_t length) // "GET /aaa… HTTP/1.1", `length` bytes
{
    return "GET /" + std::string(length - 14, 'a') + " HTTP/1.1";
}

std::string headOf(std::size_t length) // a request line, one header, the empty line
{
    const std::string line = lineOf(20) + "\r\n";
    return line + "X: " + std::string(length - line.size() - 7, 'b') + "\r\n\r\n";
}

TEST_P(RequestLimitReading, RefusedForTheLimitItPasses)
{
    const LimitReadCase& c = GetParam();
    RequestReader whole(kSmall);
    whole.feed(c.bytes);
    RequestReader bytewise(kSmall);
    for (const char byte : c.bytes)
        if (bytewise.feed(std::string_view(&byte, 1)) != RequestReader::State::NeedMore)
            break;
    for (RequestReader* reader : {&whole, &bytewise}) {
        SCOPED_TRACE(reader == &whole ? "whole" : "a byte at a time");
        EXPECT_EQ(reader->refusal(), c.refusal);
        EXPECT_EQ(reader->state(), c.refusal == RequestReader::Refusal::None
                                       ? RequestReader::State::Done
                                       : RequestReader::State::Refused);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, RequestLimitReading,
    ::testing::Values(
        LimitReadCase{"LineUnder", lineOf(23) + "\r\n\r\n", RequestReader::Refusal::None},
        LimitReadCase{"LineAt", lineOf(24) + "\r\n\r\n", RequestReader::Refusal::None},
        LimitReadCase{"LineOver", lineOf(25) + "\r\n\r\n",
                      RequestReader::Refusal::RequestLineTooLong},
        LimitReadCase{"LineOverNoEndYet", lineOf(25), RequestReader::Refusal::RequestLineTooLong},
        LimitReadCase{"HeadUnder", headOf(63), RequestReader::Refusal::None},
        LimitReadCase{"HeadAt", headOf(64), RequestReader::Refusal::None},
        LimitReadCase{"HeadOver", headOf(65), RequestReader::Refusal::HeadersTooLarge},
        LimitReadCase{"Malformed", "GET /\r\n\r\n", RequestReader::Refusal::Unreadable}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RequestReading, OriginAndRefererAsSentOrMissing)
{
    const auto both = readRequestBytes("GET /scan?id=A HTTP/1.1\r\norigin: https://app.example\r\n"
                                       "Referer: https://app.example/cases?n=1\r\n\r\n",
                                       RequestLimits{});
    ASSERT_TRUE(both);
    EXPECT_EQ(both->origin, "https://app.example");
    EXPECT_EQ(both->referer, "https://app.example/cases?n=1");

    // An empty header is there (and names no origin); a missing one is not.
    const auto empty =
        readRequestBytes("GET /scan?id=A HTTP/1.1\r\nOrigin:\r\n\r\n", RequestLimits{});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->origin, "");
    EXPECT_FALSE(empty->referer);
}

} // namespace
} // namespace app::endpoint
