// Raw request bytes against the real server on loopback: the exact answer
// bytes, and what the request did to the session, the caption and Timer1.
#include "tests/endpoint/loopback_client.h"
#include "tests/endpoint/window_stand_in.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace endpoint_test {
namespace {

// Has to stay above the answers that append it: strings at namespace scope in one file are built
// in the order they are defined.
const std::string kCors = "Access-Control-Allow-Origin: *\r\n"
                          "Access-Control-Allow-Headers: Content-Type, Authorization, Accept, "
                          "X-Requested-With\r\n"
                          "Access-Control-Allow-Methods: GET, POST, PUT, DELETE, OPTIONS\r\n";
// Refused requests still get status 200; only the body ERR tells them from success.
const std::string kErr = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/plain\r\n"
                         "Content-Length: 3\r\n" +
                         kCors + "Server: VeltorScanner\r\n\r\nERR";
// Kept apart from the body because a HEAD request gets exactly this much. Content-Length remains
// 27, the length of the script that a GET would receive.
const std::string kOpenedHead = "HTTP/1.1 200 OK\r\nConnection: close\r\n"
                                "Content-Type: text/javascript\r\nContent-Length: 27\r\n" +
                                kCors + "Server: VeltorScanner\r\n\r\n";
const std::string kOpened = kOpenedHead + "console.log(\"scan open ok\")";
const std::string kFailed = "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n"
                            "Content-Type: text/html\r\nContent-Length: 27\r\n" +
                            kCors + "Server: VeltorScanner\r\n\r\nNo se pudo cargar la imagen";
const std::string kHeadersTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n"
    "Content-Type: text/plain\r\nContent-Length: 31\r\nCache-Control: no-store\r\n" +
    kCors + "Server: VeltorScanner\r\n\r\nrequest header fields too large";
// No bytes at all: the connection was made and then closed without an answer.
const std::string kNone;

// Marks a case that must leave the earlier session alone. It is compared with the case's field and
// never used as a session id.
const std::string kUnchanged = "(unchanged)";

struct RequestCase
{
    // The defaults describe a refused request, so such cases give only a name, the request and the
    // answer. A case that opens a session names its id, and its upload address if it has one.
    RequestCase(const char* name, std::string request, std::string answer,
                std::string sessionId = kUnchanged, std::string uploadUrl = "",
                bool pageFileUnreadable = false)
        : name(name), request(std::move(request)), answer(std::move(answer)),
          sessionId(std::move(sessionId)), uploadUrl(std::move(uploadUrl)),
          pageFileUnreadable(pageFileUnreadable)
    {
    }
    const char* name;
    std::string request;
    std::string answer;
    std::string sessionId; // the open session afterwards
    std::string uploadUrl;
    bool pageFileUnreadable; // the opened session holds a page the preview cannot load
};

// Found by GoogleTest through the argument's type, so a failing case is shown by its name instead
// of a dump of its bytes.
void PrintTo(const RequestCase& c, std::ostream* out)
{
    *out << c.name;
}

class ControlServerRequests : public ::testing::TestWithParam<RequestCase>
{
protected:
    void SetUp() override
    {
        // An earlier session with pages, so that "nothing changes" can be seen.
        ASSERT_TRUE(window.store.OpenSession("OLD", "http://old/"));
        // Not zero, so both outcomes can be seen: a refused request keeps 7, an opened session
        // resets it to 0.
        window.store.pageCounter = 7;
        window.caption = "Veltor Scanner (OLD)";
        server.start();
    }

    // Declared before the server, which is built from its loop, gate and work. Members are
    // destroyed in reverse order, so the server goes first and the window outlives it.
    WindowStandIn window;
    // Port 0 lets the system pick a free port, which the test then reads from server.port(); runs
    // side by side do not collide.
    app::endpoint::ControlServer server{window.loop, window.gate, window.work(), {.port = 0}};
};

// Sends one raw request, compares the answer byte for byte, and then checks the window's state
// along one of two paths: nothing changed, or a new session replaced OLD.
TEST_P(ControlServerRequests, AnswerBytesAndEffects)
{
    const RequestCase& c = GetParam();
    if (c.pageFileUnreadable) {
        // The page is put into the folder of the session about to be opened, and the view is told
        // to fail on that path. Both must be in place before the request arrives.
        const std::string page = window.store.baseFolder() + "A17/im0000.jpg";
        testing_support::writeText(page, "");
        window.view.unreadable = page;
    }

    // The client blocks on its own thread while this one turns the window's loop, which the server
    // was given. A blocking exchange here would leave the loop standing still.
    auto reply = exchangeAsync(server.port(), c.request);
    ASSERT_TRUE(waitWithEvents(window.loop, reply));
    const Reply r = reply.get();
    ASSERT_TRUE(r.connected);
    // No timeout means that the server closed the connection, so the bytes compared next are the
    // complete answer.
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.bytes, c.answer);

    if (c.sessionId == kUnchanged) {
        EXPECT_EQ(window.store.sessionId, "OLD");
        EXPECT_EQ(window.store.uploadUrl, "http://old/");
        EXPECT_EQ(window.store.pageCounter, 7);
        EXPECT_EQ(window.caption, "Veltor Scanner (OLD)");
        EXPECT_FALSE(window.timer1Enabled);
        // A session that could not be opened leaves the open one as it was.
        std::set<std::string> folders;
        for (const auto& entry : std::filesystem::directory_iterator(window.store.baseFolder()))
            folders.insert(entry.path().filename().string());
        // A17 is expected only where the test itself created it above; a refused request must
        // leave no new folder behind.
        const std::set<std::string> expected = c.pageFileUnreadable
                                                   ? std::set<std::string>{"A17", "OLD"}
                                                   : std::set<std::string>{"OLD"};
        EXPECT_EQ(folders, expected);
        return;
    }
    // Opening a session replaces the old one entirely: the counter starts at 0, the folder OLD is
    // gone, the caption shows the new id and the timer runs.
    EXPECT_EQ(window.store.sessionId, c.sessionId);
    EXPECT_EQ(window.store.uploadUrl, c.uploadUrl);
    EXPECT_EQ(window.store.pageCounter, 0);
    EXPECT_TRUE(window.folderExists(c.sessionId));
    EXPECT_FALSE(window.folderExists("OLD"));
    EXPECT_EQ(window.caption, "Veltor Scanner (" + c.sessionId + ")");
    EXPECT_TRUE(window.timer1Enabled);
}

// The value alone fills the server's default header limit, so the name in front of it takes the
// header over. Reading the limit from ServerOptions keeps this true if the default changes.
const std::string kBigHeader =
    "X-Fill: " + std::string(app::endpoint::ServerOptions{}.maxHeaderBytes, 'a') + "\r\n";
// 71680 bytes, declared truthfully in Content-Length by the case that sends it.
const std::string kBigBody(70 * 1024, 'a');

// The ids show how a request is decoded. "a+b" opens "a b" while "a%2Bb" opens "a+b"; of two ids
// the first wins, so "id=A&id=B" opens A. A form body goes before the query: B1 beats Q, yet the
// script is still taken from the query. "%2Fup%3Fk%3D1" arrives as "/up?k=1", its inner "?" and
// "=" escaped so that they do not split the parameters. TlsHello passes its length of 10 because a
// zero byte would otherwise end the string early.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlServerRequests,
    ::testing::Values(
        RequestCase{"EncodedScript",
                    "GET /scan?id=A17&script=%2Fup%3Fk%3D1 HTTP/1.1\r\nHost: localhost\r\n\r\n",
                    kOpened, "A17", "/up?k=1"},
        RequestCase{"Root", "GET / HTTP/1.1\r\n\r\n", kErr},
        RequestCase{"Favicon", "GET /favicon.ico HTTP/1.1\r\n\r\n", kErr},
        RequestCase{"DocumentCase", "GET /Scan?id=A17 HTTP/1.1\r\n\r\n", kErr},
        RequestCase{"TrailingSlash", "GET /scan/?id=A17 HTTP/1.1\r\n\r\n", kErr},
        RequestCase{"EscapedDocument", "GET /sc%61n?id=A17 HTTP/1.1\r\n\r\n", kOpened, "A17"},
        RequestCase{"NameCase", "GET /scan?ID=A17&Script=u HTTP/1.1\r\n\r\n", kOpened, "A17", "u"},
        RequestCase{"RepeatedId", "GET /scan?id=A&id=B HTTP/1.1\r\n\r\n", kOpened, "A"},
        RequestCase{"PlusIsSpace", "GET /scan?id=a+b HTTP/1.1\r\n\r\n", kOpened, "a b"},
        RequestCase{"EscapedPlus", "GET /scan?id=a%2Bb HTTP/1.1\r\n\r\n", kOpened, "a+b"},
        RequestCase{"NoId", "GET /scan HTTP/1.1\r\n\r\n", kErr},
        RequestCase{"EmptyId", "GET /scan?id= HTTP/1.1\r\n\r\n", kErr},
        RequestCase{"DotDot", "GET /scan?id=.. HTTP/1.1\r\n\r\n", kErr},
        RequestCase{"DotDotBackslash", "GET /scan?id=..%5CWindows HTTP/1.1\r\n\r\n", kErr},
        RequestCase{"RefusedByStore", "GET /scan?id=a%3Cb HTTP/1.1\r\n\r\n", kErr},
        RequestCase{"NoScript", "GET /scan?id=A17 HTTP/1.1\r\n\r\n", kOpened, "A17", ""},
        RequestCase{"Head", "HEAD /scan?id=A17&script=u HTTP/1.1\r\n\r\n", kOpenedHead, "A17", "u"},
        RequestCase{"HeadErr", "HEAD / HTTP/1.1\r\n\r\n", kErr.substr(0, kErr.size() - 3)},
        RequestCase{"Http10", "GET /scan?id=A17 HTTP/1.0\r\n\r\n", kOpened, "A17"},
        RequestCase{"FullUrl", "GET http://127.0.0.1:8090/scan?id=A17 HTTP/1.1\r\n\r\n", kOpened,
                    "A17"},
        RequestCase{"Backslash", "GET \\scan?id=A17 HTTP/1.1\r\n\r\n", kOpened, "A17"},
        RequestCase{"FormPost",
                    "POST /scan HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                    "Content-Length: 5\r\n\r\nid=B1",
                    kOpened, "B1"},
        RequestCase{"FormPostWithQuery",
                    "POST /scan?script=u&id=Q HTTP/1.1\r\n"
                    "Content-Type: application/x-www-form-urlencoded\r\n"
                    "Content-Length: 5\r\n\r\nid=B1",
                    kOpened, "B1", "u"},
        RequestCase{"PostWithCharsetIsNotAForm",
                    "POST /scan HTTP/1.1\r\n"
                    "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n"
                    "Content-Length: 5\r\n\r\nid=B1",
                    kErr},
        RequestCase{"UnreadablePage", "GET /scan?id=A17 HTTP/1.1\r\n\r\n", kFailed, kUnchanged, "",
                    true},
        RequestCase{"Options", "OPTIONS /scan?id=A17 HTTP/1.1\r\n\r\n", kNone},
        RequestCase{"Delete", "DELETE /scan?id=A17 HTTP/1.1\r\n\r\n", kNone},
        RequestCase{"Malformed", "GET /scan?id=A17\r\n\r\n", kNone},
        RequestCase{"TlsHello", std::string("\x16\x03\x01\x00\x05hello", 10), kNone},
        RequestCase{"HeaderOverLimit", "GET /scan?id=A17 HTTP/1.1\r\n" + kBigHeader + "\r\n",
                    kHeadersTooLarge},
        RequestCase{"BodyOverLimit",
                    "POST /scan?id=A17 HTTP/1.1\r\nContent-Length: " +
                        std::to_string(kBigBody.size()) + "\r\n\r\n" + kBigBody,
                    kNone}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace endpoint_test
