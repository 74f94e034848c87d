// What a web page learns beyond /scan: the routes and their answers, /status
// from the board, /events as a stream that follows the session and ends with
// it, and /scan's optional settings reaching the session work. The answers of
// a page that sends only id and script are pinned in control_server_test.
#include "app/core/endpoint/request_handler.h"
#include "tests/endpoint/loopback_client.h"
#include "tests/endpoint/window_stand_in.h"

#include "app/core/session/session_id.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>

namespace endpoint_test {
namespace {

using app::endpoint::Route;

struct RouteCase
{
    const char* name;
    std::string target;
    std::optional<std::string> origin;
    Route::Kind kind;
    int status;       // of an Answer route
    std::string body; // part of an Answer route's body
};

void PrintTo(const RouteCase& c, std::ostream* out)
{
    *out << c.name;
}

class Routes : public ::testing::TestWithParam<RouteCase>
{
};

TEST_P(Routes, AnswerOrWork)
{
    const RouteCase& c = GetParam();
    app::endpoint::DecodedRequest request = app::endpoint::decodeRequest("GET", c.target, "", "");
    request.origin = c.origin;
    const app::endpoint::OriginList allowed("https://app.example");
    const Route route = app::endpoint::routeOf(request, allowed, {"Veltor Scanner", "1.2.3", 2});
    ASSERT_EQ(route.kind, c.kind);
    if (c.kind == Route::Answer) {
        EXPECT_EQ(route.answer.status, c.status);
        EXPECT_NE(route.answer.body.find(c.body), std::string::npos) << route.answer.body;
    }
}

const std::optional<std::string> kApp = "https://app.example";
const std::optional<std::string> kOther = "https://evil.example";

INSTANTIATE_TEST_SUITE_P(
    Cases, Routes,
    ::testing::Values(
        RouteCase{"Version", "/version", kApp, Route::Answer, 200,
                  R"({"name":"Veltor Scanner","version":"1.2.3","protocol":2})"},
        RouteCase{"VersionOtherSite", "/version", kOther, Route::Answer, 403, "origin-refused"},
        RouteCase{"VersionNoOrigin", "/version", std::nullopt, Route::Answer, 403,
                  "origin-refused"},
        RouteCase{"Status", "/status?id=A17", kApp, Route::Status, 0, ""},
        RouteCase{"StatusNoId", "/status", kApp, Route::Answer, 400, "id-refused"},
        RouteCase{"StatusBadId", "/status?id=a%2Fb", kApp, Route::Answer, 400, "id-refused"},
        RouteCase{"StatusOtherSite", "/status?id=A17", kOther, Route::Answer, 403,
                  "origin-refused"},
        RouteCase{"Events", "/events?id=A17", kApp, Route::Events, 0, ""},
        RouteCase{"EventsOtherSite", "/events?id=A17", kOther, Route::Answer, 403, "origin"},
        RouteCase{"OtherDocument", "/statuses?id=A17", kApp, Route::Answer, 200, "ERR"},
        RouteCase{"ScanPlain", "/scan?id=A17&script=u", kApp, Route::Session, 0, ""},
        RouteCase{"ScanSettings",
                  "/scan?id=A17&resolution=150&mode=gray&source=duplex&paper=legal&ui=0&quality=75&"
                  "format=pdf&batch=1",
                  kApp, Route::Session, 0, ""},
        RouteCase{"ScanBadResolution", "/scan?id=A17&resolution=12", kApp, Route::Answer, 400,
                  "resolution: expected a whole number from 50 to 1200"},
        RouteCase{"ScanBadMode", "/scan?id=A17&mode=sepia", kApp, Route::Answer, 400,
                  "mode: expected color, gray or bw"},
        RouteCase{"ScanBadFormat", "/scan?id=A17&format=tiff", kApp, Route::Answer, 400, "format"},
        RouteCase{"ScanBadQuality", "/scan?id=A17&quality=9x", kApp, Route::Answer, 400, "quality"},
        // An id or an origin refused as ever: "ERR" before any setting is read.
        RouteCase{"ScanBadIdBadSetting", "/scan?id=..&mode=sepia", kApp, Route::Answer, 200, "ERR"},
        RouteCase{"ScanOtherSite", "/scan?id=A17&mode=sepia", kOther, Route::Answer, 200, "ERR"}),
    [](const ::testing::TestParamInfo<RouteCase>& info) { return info.param.name; });

// The ids /scan refuses (the store's rule, run through the same table in
// tests/session) are refused by /status and /events too, and only those.
TEST(StatusRoutes, RefuseTheIdsScanRefuses)
{
    std::ifstream table(VELTOR_SESSION_ID_TABLE);
    ASSERT_TRUE(table) << VELTOR_SESSION_ID_TABLE;
    const app::endpoint::OriginList allowed("https://app.example");
    int rows = 0;
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        const std::size_t space = line.find(' ');
        ASSERT_NE(space, std::string::npos) << line;
        const bool accepted = line.substr(0, space) == "accept";
        const std::string encoded = line.substr(space + 1);
        for (const auto& [document, kind] :
             {std::pair{"/status", Route::Status}, std::pair{"/events", Route::Events}}) {
            app::endpoint::DecodedRequest request = app::endpoint::decodeRequest(
                "GET", std::string(document) + "?id=" + encoded, "", "");
            request.origin = "https://app.example";
            const Route route = app::endpoint::routeOf(request, allowed, {"V", "1", 2});
            EXPECT_EQ(app::isAcceptableSessionId(route.id), accepted) << line;
            if (accepted) {
                EXPECT_EQ(route.kind, kind) << document << " " << line;
            } else {
                EXPECT_EQ(route.kind, Route::Answer) << document << " " << line;
                EXPECT_EQ(route.answer.status, 400) << document << " " << line;
            }
        }
        ++rows;
    }
    EXPECT_GT(rows, 50);
}

TEST(ScanOptionsParsing, EveryValueAsTheWireNamesIt)
{
    const auto parsed = [](std::vector<std::string> parameters) {
        return app::parseScanOptions([&](std::string_view name) {
            return app::endpoint::lookupParameter(parameters, name);
        });
    };
    const app::ScanOptions all = parsed({"RESOLUTION=300", "mode=bw", "source=feeder", "paper=a5",
                                         "ui=1", "quality=100", "format=jpeg", "batch=0"});
    EXPECT_EQ(all.resolution, 300);
    EXPECT_EQ(all.mode, app::ColourMode::BlackWhite);
    EXPECT_EQ(all.source, app::PaperSource::Feeder);
    EXPECT_EQ(all.paper, app::Paper::A5);
    EXPECT_EQ(all.showUi, true);
    EXPECT_EQ(all.jpegQuality(), 100);
    EXPECT_TRUE(all.any());
    // Empty values ask for nothing: today's session.
    const app::ScanOptions none = parsed({"id=A17", "mode=", "resolution="});
    EXPECT_FALSE(none.any());
    EXPECT_EQ(none.jpegQuality(), 90);
}

class StatusEndpoint : public ::testing::Test
{
protected:
    void SetUp() override { server.start(); }

    app::SessionStatus openStatus(int pages) const
    {
        app::SessionStatus status;
        status.id = "A17";
        status.known = status.open = true;
        status.pages = pages;
        return status;
    }

    std::string event(const app::SessionStatus& status) const
    {
        return "event: status\ndata: " + app::statusJson(status) + "\n\n";
    }

    WindowStandIn window;
    app::StatusBoard board{window.temp.str() + "/outcomes.txt"};
    app::endpoint::ControlServer server{
        window.loop,
        window.gate,
        window.work(),
        {.port = 0, .readTimeout = std::chrono::milliseconds(10'000), .board = &board}};
};

TEST_F(StatusEndpoint, StatusAnswersTheBoardAsJson)
{
    board.publish(openStatus(3));
    auto reply = exchangeAsync(server.port(), "GET /status?id=A17 HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(waitWithEvents(window.loop, reply));
    const std::string body = app::statusJson(openStatus(3));
    EXPECT_EQ(reply.get().bytes,
              "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/json\r\n"
              "Content-Length: " +
                  std::to_string(body.size()) +
                  "\r\nCache-Control: no-store\r\n"
                  "Access-Control-Allow-Origin: *\r\n"
                  "Access-Control-Allow-Headers: Content-Type, Authorization, Accept, "
                  "X-Requested-With\r\n"
                  "Access-Control-Allow-Methods: GET, POST, PUT, DELETE, OPTIONS\r\n"
                  "Server: VeltorScanner\r\n\r\n" +
                  body);
    EXPECT_NE(body.find(R"("id":"A17","known":true,"open":true,"pages":3,"state":"idle")"),
              std::string::npos);
}

TEST_F(StatusEndpoint, EventsFollowTheSessionUntilItEnds)
{
    board.publish(openStatus(0));
    auto reply = exchangeAsync(server.port(), "GET /events?id=A17 HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(spinUntil(window.loop, [&] { return board.listenerCount() == 1; }));
    board.publish(openStatus(1));
    board.publish(openStatus(1)); // no change, no event
    board.publish(openStatus(2));
    app::SessionStatus ended = openStatus(0);
    ended.sent = 2;
    ended.complete = true;
    board.ended(ended);
    ASSERT_TRUE(waitWithEvents(window.loop, reply));
    const Reply r = reply.get();
    EXPECT_FALSE(r.timedOut) << "the stream ends with the session";
    const std::string head = app::endpoint::eventStreamHead();
    ASSERT_EQ(r.bytes.substr(0, head.size()), head);
    EXPECT_EQ(r.bytes.substr(head.size()), "retry: 2000\n\n" + event(openStatus(0)) +
                                               event(openStatus(1)) + event(openStatus(2)) +
                                               event(board.lookup("A17")));
    EXPECT_EQ(board.lookup("A17").state, app::SessionState::Ended);
    EXPECT_TRUE(spinUntil(window.loop, [&] { return board.listenerCount() == 0; }));
}

TEST_F(StatusEndpoint, EventsOfAnUnknownSessionEndAtOnce)
{
    auto reply = exchangeAsync(server.port(), "GET /events?id=NEVER HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(waitWithEvents(window.loop, reply));
    app::SessionStatus unknown;
    unknown.id = "NEVER";
    EXPECT_EQ(reply.get().bytes,
              app::endpoint::eventStreamHead() + "retry: 2000\n\n" + event(unknown));
}

TEST_F(StatusEndpoint, APeerThatLeavesIsForgotten)
{
    board.publish(openStatus(0));
    auto reply = exchangeAsync(server.port(), "GET /events?id=A17 HTTP/1.1\r\n\r\n",
                               {.replyTimeout = std::chrono::seconds(1)});
    ASSERT_TRUE(spinUntil(window.loop, [&] { return board.listenerCount() == 1; }));
    ASSERT_TRUE(waitWithEvents(window.loop, reply));
    EXPECT_TRUE(reply.get().timedOut); // the client gave up and closed its socket
    EXPECT_TRUE(spinUntil(window.loop, [&] { return board.listenerCount() == 0; }));
}

TEST_F(StatusEndpoint, ScanSettingsReachTheSessionWork)
{
    auto reply = exchangeAsync(
        server.port(), "GET /scan?id=A17&resolution=150&mode=gray&source=feeder HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(waitWithEvents(window.loop, reply));
    EXPECT_NE(reply.get().bytes.find("console.log(\"scan open ok\")"), std::string::npos);
    EXPECT_EQ(window.lastOptions.resolution, 150);
    EXPECT_EQ(window.lastOptions.mode, app::ColourMode::Gray);
    EXPECT_EQ(window.lastOptions.source, app::PaperSource::Feeder);
}

TEST_F(StatusEndpoint, ABadSettingIsA400AndChangesNothing)
{
    auto reply = exchangeAsync(server.port(), "GET /scan?id=A17&paper=b5 HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(waitWithEvents(window.loop, reply));
    const std::string bytes = reply.get().bytes;
    const std::string body = "paper: expected a4, a5, letter or legal";
    EXPECT_EQ(bytes.substr(0, 26), "HTTP/1.1 400 Bad Request\r\n");
    ASSERT_GE(bytes.size(), body.size());
    EXPECT_EQ(bytes.substr(bytes.size() - body.size()), body);
    EXPECT_TRUE(window.workLog.empty());
}

} // namespace
} // namespace endpoint_test

namespace endpoint_test {
namespace {

TEST(EventStreamLimit, StreamsBeyondTheLimitAreAnswered503AndScanStillGetsThrough)
{
    WindowStandIn window;
    app::StatusBoard board(window.temp.str() + "/outcomes.txt");
    app::SessionStatus open;
    open.id = "A17";
    open.known = open.open = true;
    board.publish(open);
    app::endpoint::ControlServer server(window.loop, window.gate, window.work(),
                                        {.port = 0, .board = &board, .maxEventStreams = 2});
    server.start();
    std::vector<std::future<Reply>> streams;
    for (int i = 0; i < 2; ++i)
        streams.push_back(exchangeAsync(server.port(), "GET /events?id=A17 HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(spinUntil(window.loop, [&] { return board.listenerCount() == 2; }));

    auto third = exchangeAsync(server.port(), "GET /events?id=A17 HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(waitWithEvents(window.loop, third));
    EXPECT_EQ(third.get().bytes.substr(0, 36), "HTTP/1.1 503 Service Unavailable\r\nCo");

    auto scan = exchangeAsync(server.port(), "GET /scan?id=B2 HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(waitWithEvents(window.loop, scan));
    EXPECT_NE(scan.get().bytes.find("scan open ok"), std::string::npos);

    // The session ends: both streams end, and room is made for new ones.
    board.ended(open);
    for (auto& stream : streams)
        ASSERT_TRUE(waitWithEvents(window.loop, stream));
    auto again = exchangeAsync(server.port(), "GET /events?id=A17 HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(waitWithEvents(window.loop, again));
    EXPECT_EQ(again.get().bytes.substr(0, 15), "HTTP/1.1 200 OK");
}

} // namespace
} // namespace endpoint_test
