#include "app/upload/upload_flow.h"

#include "tests/upload/capturing_receiver.h"
#include "tests/upload/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <regex>

using app::upload::UploadFlow;
using app::upload::UploadOptions;
using testing_support::TempDir;
using testing_support::writeText;
using upload_test::answer;
using upload_test::CapturingReceiver;
using upload_test::Reply;
using upload_test::waitUntil;
namespace fs = std::filesystem;

namespace {

// The window as the flow and the page store see it: one pair of buttons behind
// both interfaces, a real page store and gate, and a record of every call.
class FakeWindow : public app::PageView, public app::upload::UploadView
{
public:
    explicit FakeWindow(const std::string& baseFolder) : store(baseFolder, *this) {}

    app::SessionStore store;
    app::HandlerGate handlerGate;
    std::vector<std::string> calls;
    bool scanEnabled = true, saveEnabled = true, failShow = false;
    bool gateBusyAtClose = true;
    std::string caption = "Veltor Scanner (A17)";

    app::SessionStore& session() override { return store; }
    app::HandlerGate& gate() override { return handlerGate; }
    void setScanEnabled(bool on) override
    {
        scanEnabled = on;
        calls.push_back(std::string("scan ") + (on ? "on" : "off"));
    }
    void setSaveEnabled(bool on) override
    {
        saveEnabled = on;
        calls.push_back(std::string("save ") + (on ? "on" : "off"));
    }
    void setCaption(const std::string& text) override
    {
        caption = text;
        calls.push_back("caption " + text);
    }
    void showProgress(int page, int count) override
    {
        calls.push_back("progress " + std::to_string(page) + "/" + std::to_string(count));
    }
    // As the main window does: the close handling waits for the gate.
    void requestClose() override
    {
        calls.push_back("close requested");
        gateBusyAtClose = handlerGate.busy();
        handlerGate.runWhenFree([this] {
            calls.push_back("close handling");
            store.endSession();
        });
    }
    void showPage(const std::string&) override
    {
        if (failShow)
            throw std::runtime_error("Cannot show page");
    }
    void clearPreview() override {}
    void setTrashVisible(bool) override {}

    bool has(const std::string& call) const
    {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
};

struct UploadFlowTest : ::testing::Test
{
    TempDir base;
    FakeWindow window{base.str() + "/veltorscan/"};

    static UploadOptions quickOptions()
    {
        UploadOptions options;
        options.connectTimeout = std::chrono::seconds(5);
        options.idleTimeout = std::chrono::seconds(1);
        return options;
    }
    // Opens session A17 with `count` page files.
    std::vector<std::string> openSession(const std::string& url, int count)
    {
        window.store.OpenSession("A17", url);
        for (int n = 0; n < count; ++n)
            writeText(window.store.sessionFolder() + "/" + app::pageFileName(n),
                      upload_test::pageBytes(n));
        window.store.ReloadPages();
        window.calls.clear();
        return window.store.pages;
    }
    void runUpload(UploadFlow& flow)
    {
        flow.Button1Click();
        ASSERT_TRUE(waitUntil([&] { return !flow.running(); }));
        // The gate hands queued work (the close handling) over on the next turn.
        waitUntil([&] { return window.handlerGate.queuedCount() == 0; });
    }
    static std::vector<bool> existing(const std::vector<std::string>& paths)
    {
        std::vector<bool> out;
        for (const auto& p : paths)
            out.push_back(fs::exists(p));
        return out;
    }
};

std::string expectedRequest(const std::string& raw, std::uint16_t port, const std::string& path,
                            const std::string& bytes)
{
    const std::string boundary = upload_test::boundaryOf(raw);
    const std::string body =
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\nA17\r\n--" +
        boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + path +
        "\"\r\nContent-Type: image/jpeg\r\nContent-Transfer-Encoding: binary\r\n\r\n" + bytes +
        "\r\n--" + boundary + "--\r\n";
    return "POST /scan/recv.php?x=1 HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
           "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nAccept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
           "Connection: keep-alive\r\n\r\n" +
           body;
}

// The local time in the boundary, as seconds since the epoch.
std::time_t boundaryTime(const std::string& boundary)
{
    std::tm local{};
    local.tm_mon = std::stoi(boundary.substr(8, 2)) - 1;
    local.tm_mday = std::stoi(boundary.substr(10, 2));
    local.tm_year = 100 + std::stoi(boundary.substr(12, 2));
    local.tm_hour = std::stoi(boundary.substr(14, 2));
    local.tm_min = std::stoi(boundary.substr(16, 2));
    local.tm_sec = std::stoi(boundary.substr(18, 2));
    local.tm_isdst = -1;
    return std::mktime(&local);
}

} // namespace

TEST_F(UploadFlowTest, ThreePagesAcceptedAreSentInOrderDeletedOneByOneThenTheWindowCloses)
{
    std::vector<std::string> pages;
    std::vector<std::vector<bool>> onDiskAtRequest;
    CapturingReceiver receiver([&](int) {
        onDiskAtRequest.push_back(existing(pages));
        return answer(200, "OK");
    });
    pages = openSession(receiver.url("/scan/recv.php?x=1"), 3);
    ASSERT_EQ(pages.size(), 3u);
    const auto before = std::time(nullptr);
    UploadFlow flow(window, quickOptions());
    runUpload(flow);
    const auto after = std::time(nullptr);

    const auto requests = receiver.requests();
    ASSERT_EQ(requests.size(), 3u);
    std::set<int> connectionsUsed;
    for (std::size_t n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        const std::string& raw = requests[n].raw;
        EXPECT_EQ(raw, expectedRequest(raw, receiver.port(), pages[n],
                                       upload_test::pageBytes(static_cast<int>(n))));
        const std::string boundary = upload_test::boundaryOf(raw);
        ASSERT_TRUE(std::regex_match(boundary, std::regex("--------[0-9]{15}"))) << boundary;
        EXPECT_GE(boundaryTime(boundary), before);
        EXPECT_LE(boundaryTime(boundary), after);
        connectionsUsed.insert(requests[n].connection);
    }
    EXPECT_EQ(connectionsUsed.size(), 3u) << "a connection was used for two pages";
    EXPECT_EQ(onDiskAtRequest, (std::vector<std::vector<bool>>{
                                   {true, true, true}, {false, true, true}, {false, false, true}}));

    EXPECT_EQ(window.calls, (std::vector<std::string>{
                                "save off", "scan off", "save off", "save on", "save off",
                                "progress 1/3", "progress 2/3", "progress 3/3", "progress 0/0",
                                "save off", "scan on", "close requested", "close handling"}));
    EXPECT_FALSE(window.gateBusyAtClose);
    EXPECT_EQ(window.caption, "Veltor Scanner (A17)");
    EXPECT_FALSE(fs::exists(base.path() / "veltorscan" / "A17"));
    EXPECT_EQ(window.store.sessionId, "");
}

TEST_F(UploadFlowTest, ServerAnswersDecideWhichPagesStay)
{
    struct Case
    {
        const char* name;
        std::vector<Reply> replies; // per page
        std::string caption;        // "" = the upload went through
        std::vector<bool> kept;
    };
    const Reply ok = answer(200, "OK");
    const std::vector<Case> cases = {
        {"all taken",
         {ok, answer(201, "Created"), answer(204, "No Content")},
         "",
         {false, false, false}},
        {"500 on the second",
         {ok, answer(500, "Internal Server Error"), ok},
         "Error: HTTP/1.1 500 Internal Server Error",
         {false, true, false}},
        {"201 with Location",
         {ok, answer(201, "Created", "Location: /pages/1\r\n"), ok},
         "Error: HTTP/1.1 201 Created",
         {false, true, false}},
        {"redirect",
         {answer(302, "Found", "Location: /elsewhere\r\n"), ok, ok},
         "Error: HTTP/1.1 302 Found",
         {true, false, false}},
        {"304, 401, 404: the last failure is shown",
         {answer(304, "Not Modified"), answer(401, "Unauthorized"), answer(404, "Not Found")},
         "Error: HTTP/1.1 404 Not Found",
         {true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturingReceiver receiver([&](int index) { return c.replies.at(std::size_t(index)); });
        const auto pages = openSession(receiver.url(), 3);
        UploadFlow flow(window, quickOptions());
        runUpload(flow);

        // Every page is tried once; a redirect is not followed.
        EXPECT_EQ(receiver.requests().size(), 3u);
        if (c.caption.empty()) {
            EXPECT_TRUE(window.has("close handling"));
            EXPECT_TRUE(window.scanEnabled);
            continue;
        }
        EXPECT_EQ(window.caption, c.caption);
        EXPECT_EQ(existing(pages), c.kept);
        EXPECT_FALSE(window.has("close requested"));
        EXPECT_FALSE(window.scanEnabled);
        EXPECT_FALSE(window.saveEnabled);
        EXPECT_FALSE(window.handlerGate.busy());
        // After a failure the list still names the pages already sent.
        EXPECT_EQ(window.store.pages, pages);
        window.store.endSession();
    }
}

TEST_F(UploadFlowTest, NothingIsPostedWithoutUrlOrPages)
{
    struct Case
    {
        const char* name;
        bool withUrl;
        int pageCount;
    };
    for (const Case c : {Case{"no upload URL", false, 2}, Case{"no pages", true, 0}}) {
        SCOPED_TRACE(c.name);
        CapturingReceiver receiver([](int) { return answer(200, "OK"); });
        openSession(c.withUrl ? receiver.url() : std::string(), c.pageCount);
        UploadFlow flow(window, quickOptions());
        runUpload(flow);
        EXPECT_EQ(receiver.connections(), 0);
        EXPECT_TRUE(window.has("close handling"));
        EXPECT_TRUE(window.scanEnabled);
        EXPECT_FALSE(fs::exists(base.path() / "veltorscan" / "A17"));
    }
}

TEST_F(UploadFlowTest, UnreachableServerFailsEveryPageAndKeepsThem)
{
    std::uint16_t port;
    {
        CapturingReceiver gone([](int) { return answer(200, "OK"); });
        port = gone.port();
    }
    const auto pages = openSession("http://127.0.0.1:" + std::to_string(port) + "/u", 2);
    UploadFlow flow(window, quickOptions());
    runUpload(flow);
    EXPECT_EQ(existing(pages), (std::vector<bool>{true, true}));
    EXPECT_NE(
        window.caption.find("Error: Failed to connect to 127.0.0.1 port " + std::to_string(port)),
        std::string::npos)
        << window.caption;
    EXPECT_EQ(std::count_if(window.calls.begin(), window.calls.end(),
                            [](const std::string& s) { return s.rfind("caption", 0) == 0; }),
              2);
    EXPECT_FALSE(window.has("close requested"));
}

TEST_F(UploadFlowTest, ReloadErrorLeavesEverythingInPlace)
{
    CapturingReceiver receiver([](int) { return answer(200, "OK"); });
    const auto pages = openSession(receiver.url(), 2);
    window.failShow = true;
    UploadFlow flow(window, quickOptions());
    flow.Button1Click();
    EXPECT_FALSE(flow.running());
    EXPECT_EQ(window.caption, "Error: Cannot show page");
    EXPECT_EQ(receiver.connections(), 0);
    EXPECT_EQ(existing(pages), (std::vector<bool>{true, true}));
    EXPECT_FALSE(window.scanEnabled);
    EXPECT_FALSE(window.saveEnabled);
    EXPECT_FALSE(window.handlerGate.busy());
    EXPECT_FALSE(window.has("close requested"));
    EXPECT_EQ(window.store.sessionId, "A17");
}

TEST_F(UploadFlowTest, GateHoldsOtherWorkUntilTheUploadEnds)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> arrived{0};
    CapturingReceiver receiver([&](int) {
        ++arrived;
        released.wait();
        return answer(200, "OK");
    });
    openSession(receiver.url(), 2);
    UploadFlow flow(window, quickOptions());
    flow.Button1Click();
    ASSERT_TRUE(waitUntil([&] { return arrived == 1; }));

    // The window keeps handling events meanwhile; a /scan's work queues.
    EXPECT_TRUE(flow.running());
    EXPECT_TRUE(window.handlerGate.busy());
    window.handlerGate.runWhenFree([&] { window.calls.push_back("scan work"); });
    flow.Button1Click(); // a second click while running changes nothing
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.has("scan work"));

    release.set_value();
    ASSERT_TRUE(waitUntil([&] { return window.has("close handling"); }));
    const auto at = [&](const std::string& call) {
        return std::find(window.calls.begin(), window.calls.end(), call) - window.calls.begin();
    };
    EXPECT_LT(at("close requested"), at("scan work"));
    EXPECT_LT(at("scan work"), at("close handling"));
    EXPECT_FALSE(window.gateBusyAtClose);
    EXPECT_EQ(receiver.requests().size(), 2u);
}

TEST_F(UploadFlowTest, CookiesLastAcrossUploadsOfTheRun)
{
    CapturingReceiver receiver([](int index) {
        return index == 0 ? answer(200, "OK", "Set-Cookie: sid=s1; Path=/\r\n") : answer(200, "OK");
    });
    UploadFlow flow(window, quickOptions());
    for (int upload = 0; upload < 2; ++upload) {
        openSession(receiver.url(), 1);
        runUpload(flow);
    }
    const auto requests = receiver.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].raw.find("Cookie:"), std::string::npos);
    EXPECT_NE(requests[1].raw.find("\r\nCookie: sid=s1\r\n"), std::string::npos);
}

TEST_F(UploadFlowTest, ClosingTheWindowDuringAnUploadStopsIt)
{
    CapturingReceiver receiver([](int) { return Reply{Reply::Act::Stall, {}}; });
    const auto pages = openSession(receiver.url(), 2);
    UploadOptions patient = quickOptions();
    patient.idleTimeout = std::chrono::seconds(60);
    {
        UploadFlow flow(window, patient);
        flow.Button1Click();
        ASSERT_TRUE(waitUntil([&] { return receiver.requests().size() == 1; }));
    } // must return long before the 60 s time-out, without touching the window again
    EXPECT_FALSE(window.handlerGate.busy());
    EXPECT_EQ(existing(pages), (std::vector<bool>{true, true}));
    EXPECT_EQ(receiver.requests().size(), 1u);
}
