// "Guardar >>" through the scan station, with real page files, the real upload
// client and a real receiver on loopback.
#include "tests/core/read_only_folder.h"
#include "tests/core/station_fixture.h"
#include "tests/upload/capturing_receiver.h"
#include "tests/upload/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <set>
#include <sstream>

using upload_test::answer;
using upload_test::CapturingReceiver;
using upload_test::Reply;
namespace fs = std::filesystem;

namespace {

// Most tests put pages of session A17 on disk, click, turn the loop until the station is idle, and
// then compare four records: what the receiver got, which files remain, what the view shows and
// what the session still lists.
class UploadFlowTest : public core_test::StationFixture
{
protected:
    // A page the preview can show, followed by bytes that trip a careless body
    // builder (a decoder stops at the picture's end).
    std::string pageBytes(int n) const
    {
        // The buffer is 4 x 4 pixels at 3 bytes each, hence 48 bytes; a change of size must change
        // both numbers together.
        const std::vector<unsigned char> picture =
            jpeg.encode(app::RgbImage{4, 4, std::vector<unsigned char>(48, 10)}, 90);
        // The qualified name matters: a plain pageBytes(n) here would find this member and call
        // itself without end.
        return std::string(picture.begin(), picture.end()) + upload_test::pageBytes(n);
    }

    // Session A17 with `count` page files holding pageBytes(n), the window shown.
    std::vector<std::string> openSession(const std::string& url, int count)
    {
        // The files must be on disk before SessionWork, because the session takes its page list
        // from what the folder holds.
        for (int n = 0; n < count; ++n)
            testing_support::writeText(pagePath("A17", n), pageBytes(n));
        EXPECT_TRUE(station->SessionWork("A17", url));
        // The window is shown only after a delay, so the clock has to move before a test may rely
        // on view.shown.
        loop.advance(std::chrono::milliseconds(100));
        // Dropping the entries made while opening lets a later search of the log find only what
        // the upload did.
        view.log.clear();
        return session().pages;
    }

    // Session A17 with `count` real JPEG pages.
    std::vector<std::string> openPages(const std::string& url, int count)
    {
        open("A17", url, count);
        return session().pages;
    }

    void runUpload()
    {
        // The click only starts the upload; it is finished by turning the loop, so nothing may be
        // checked until the station is idle again.
        station->Button1Click();
        // A failed ASSERT leaves only this helper, not the test that called it, so the test's own
        // checks still run after a timeout.
        ASSERT_TRUE(loop.runUntil([&] { return station->busy() == app::Busy::Idle; }));
        loop.runPending(); // what waited behind the upload
    }

    // The result keeps the order of the paths: {false, true, true} means the first page is gone
    // and the other two are there.
    static std::vector<bool> existing(const std::vector<std::string>& paths)
    {
        std::vector<bool> out;
        for (const auto& p : paths)
            out.push_back(fs::exists(p));
        return out;
    }

    // Both halves are needed, since a failed upload leaves the window shown and the id set.
    bool closed() const { return !view.shown && session().sessionId.empty(); }
};

std::string expectedRequest(const std::string& raw, std::uint16_t port, const std::string& path,
                            const std::string& bytes)
{
    // The boundary changes with each request, so it is read from the request under test; its own
    // form has to be checked separately.
    const std::string boundary = upload_test::boundaryOf(raw);
    // The session id is fixed as A17 and the file name is the page's full local path, not just its
    // last part.
    const std::string body =
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\nA17\r\n--" +
        boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + path +
        "\"\r\nContent-Type: image/jpeg\r\nContent-Transfer-Encoding: binary\r\n\r\n" + bytes +
        "\r\n--" + boundary + "--\r\n";
    // Content-Length counts the body alone, from the first boundary's dashes to the CRLF after the
    // closing one. The target is fixed too, so this fits only a receiver opened with that path and
    // query.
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
    // After eight dashes come two digits each for month, day, year, hour, minute and second, at
    // offsets 8 to 19. The three digits after them are not read. The text must already have that
    // form, since stoi throws on anything that does not start as a number.
    std::tm local{};
    // tm_mon counts from 0, so "03" becomes 2. stoi reads base 10 by default, so "08" and "09" are
    // not taken for octal.
    local.tm_mon = std::stoi(boundary.substr(8, 2)) - 1;
    local.tm_mday = std::stoi(boundary.substr(10, 2));
    // tm_year counts from 1900 and the text has only two digits: "24" gives 124, which is 2024.
    local.tm_year = 100 + std::stoi(boundary.substr(12, 2));
    local.tm_hour = std::stoi(boundary.substr(14, 2));
    local.tm_min = std::stoi(boundary.substr(16, 2));
    local.tm_sec = std::stoi(boundary.substr(18, 2));
    // With -1 mktime works out itself whether daylight saving applies; a fixed 0 would put the
    // result an hour off in summer and outside the test's time range.
    local.tm_isdst = -1;
    return std::mktime(&local);
}

} // namespace

TEST_F(UploadFlowTest, ThreePagesAcceptedAreSentInOrderDeletedOneByOneThenTheWindowCloses)
{
    std::vector<std::string> pages;
    // One row per request, taken before the answer goes out, so each row shows which pages had
    // been deleted by the time that page arrived.
    std::vector<std::vector<bool>> onDiskAtRequest;
    CapturingReceiver receiver([&](int) {
        onDiskAtRequest.push_back(existing(pages));
        return answer(200, "OK");
    });
    // The address needs the receiver's port, so pages is filled after the handler that refers to
    // it is made; no request can come before the click below.
    pages = openSession(receiver.url("/scan/recv.php?x=1"), 3);
    ASSERT_EQ(pages.size(), 3u);
    // Both times are whole seconds, as is the time in the boundary, so the comparisons further
    // down have to allow equality.
    const auto before = std::time(nullptr);
    runUpload();
    const auto after = std::time(nullptr);

    const auto requests = receiver.requests();
    ASSERT_EQ(requests.size(), 3u);
    std::set<int> connectionsUsed;
    for (std::size_t n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        const std::string& raw = requests[n].raw;
        EXPECT_EQ(raw,
                  expectedRequest(raw, receiver.port(), pages[n], pageBytes(static_cast<int>(n))));
        const std::string boundary = upload_test::boundaryOf(raw);
        // This has to be an ASSERT: boundaryTime cuts the text at fixed offsets and would throw on
        // a malformed one.
        ASSERT_TRUE(std::regex_match(boundary, std::regex("--------[0-9]{15}"))) << boundary;
        EXPECT_GE(boundaryTime(boundary), before);
        EXPECT_LE(boundaryTime(boundary), after);
        // A set drops repeats, so it reaches three entries only if no connection carried two
        // pages, although each request asks for keep-alive.
        connectionsUsed.insert(requests[n].connection);
    }
    EXPECT_EQ(connectionsUsed.size(), 3u) << "a connection was used for two pages";
    // The second row shows page 0 already gone when page 1 arrives: a page is deleted on its own
    // answer, not at the end of the run.
    EXPECT_EQ(onDiskAtRequest, (std::vector<std::vector<bool>>{
                                   {true, true, true}, {false, true, true}, {false, false, true}}));

    // Sending, then the close handling: settings, folder, preview, tray.
    const auto at = [&](const std::string& call) {
        // Gives the index of the first matching entry. A call that was never logged gets the log's
        // size, beyond every real index, so the left side of each comparison below must have been
        // logged for it to hold.
        return std::find(view.log.begin(), view.log.end(), call) - view.log.begin();
    };
    EXPECT_LT(at("progress 1/3"), at("progress 2/3"));
    EXPECT_LT(at("progress 3/3"), at("progress 0/0"));
    EXPECT_LT(at("progress 0/0"), at("hide"));
    EXPECT_EQ(view.caption, "Veltor Scanner (A17)");
    EXPECT_FALSE(fs::exists(folder("A17")));
    EXPECT_TRUE(closed());
    EXPECT_FALSE(view.saveEnabled);
    EXPECT_TRUE(view.scanEnabled);
    EXPECT_TRUE(loop.errors.empty());
}

TEST_F(UploadFlowTest, ServerAnswersDecideWhichPagesStayAndTheClerkCanTryAgain)
{
    struct Case
    {
        const char* name;
        // Indexed by the order in which the requests arrive, which is the order of the pages.
        std::vector<Reply> replies; // per page
        std::string caption;        // "" = the upload went through
        // One entry per page, true if its file must still be on disk after the first upload.
        std::vector<bool> kept;
    };
    const Reply ok = answer(200, "OK");
    // A 2xx status counts as taken only without a Location header: the plain 201 passes in the
    // first case, while the 201 with Location keeps its page in the third. A failure does not stop
    // the pages after it, and the caption quotes the server's status line.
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
        // at() throws on a fourth request, where plain indexing would read past the end.
        CapturingReceiver receiver([&](int index) { return c.replies.at(std::size_t(index)); });
        const auto pages = openPages(receiver.url(), 3);
        runUpload();

        // Every page is tried once; a redirect is not followed.
        EXPECT_EQ(receiver.requests().size(), 3u);
        EXPECT_TRUE(view.scanEnabled);
        if (c.caption.empty()) {
            EXPECT_TRUE(closed());
            // The session has ended, so there is nothing left to try again.
            continue;
        }
        EXPECT_EQ(view.caption, c.caption);
        EXPECT_EQ(existing(pages), c.kept);
        EXPECT_TRUE(view.shown);
        EXPECT_EQ(session().sessionId, "A17");
        // Both buttons back, and the list names only what is left to send.
        EXPECT_TRUE(view.saveEnabled);
        // Derived from kept: with {false, true, false} only pages[1] is expected to remain in the
        // session, in its old place in the order.
        std::vector<std::string> left;
        for (std::size_t i = 0; i < pages.size(); ++i)
            if (c.kept[i])
                left.push_back(pages[i]);
        EXPECT_EQ(session().pages, left);
        EXPECT_TRUE(view.pictureShown());

        // A second "Guardar >>" sends just those, and the session ends.
        CapturingReceiver accepting([](int) { return answer(200, "OK"); });
        // Naming the open id again with another address changes where the pages go and keeps the
        // pages that are left.
        ASSERT_TRUE(station->SessionWork("A17", accepting.url()));
        runUpload();
        EXPECT_EQ(accepting.requests().size(), left.size());
        // The session has to be gone here so that the next case can open A17 afresh with three
        // pages.
        EXPECT_TRUE(closed());
    }
}

TEST_F(UploadFlowTest, NothingIsSentOrDeletedWithoutAnHttpAddress)
{
    struct Case
    {
        const char* name;
        std::string url;
        const char* caption;
    };
    // An empty address has a caption of its own; a relative one and one with another scheme share
    // the second.
    const Case cases[] = {
        {"no script in the /scan", "", "Error: The web page gave no address to send the pages to"},
        {"relative address", "/upload",
         "Error: The address to send the pages to is not an http or https URL"},
        {"ftp address", "ftp://127.0.0.1/x",
         "Error: The address to send the pages to is not an http or https URL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pages = openPages(c.url, 2);
        runUpload();
        EXPECT_EQ(view.caption, c.caption);
        EXPECT_EQ(existing(pages), (std::vector<bool>{true, true}));
        EXPECT_TRUE(view.shown);
        EXPECT_EQ(session().pages, pages);
        EXPECT_TRUE(view.scanEnabled);
        EXPECT_TRUE(view.saveEnabled);
    }
}

TEST_F(UploadFlowTest, ASessionWithoutPagesClosesAtOnce)
{
    CapturingReceiver receiver([](int) { return answer(200, "OK"); });
    openPages(receiver.url(), 0);
    runUpload();
    // Connections are counted rather than requests, so even one that was opened and never used
    // would fail the test.
    EXPECT_EQ(receiver.connections(), 0);
    EXPECT_TRUE(closed());
    EXPECT_FALSE(fs::exists(folder("A17")));
}

TEST_F(UploadFlowTest, UnreachableServerFailsEveryPageAndKeepsThem)
{
    // Lives outside the block because the number is needed after the receiver that owned it is
    // gone.
    std::uint16_t port;
    {
        // Borrowing a port from a receiver and then destroying it yields one on which nothing
        // listens, so the connection is refused at once instead of timing out.
        CapturingReceiver gone([](int) { return answer(200, "OK"); });
        port = gone.port();
    }
    const auto pages = openPages("http://127.0.0.1:" + std::to_string(port) + "/u", 2);
    runUpload();
    EXPECT_EQ(existing(pages), (std::vector<bool>{true, true}));
    // Only the start of libcurl's message is compared, as the rest of its wording may vary.
    EXPECT_NE(
        view.caption.find("Error: Failed to connect to 127.0.0.1 port " + std::to_string(port)),
        std::string::npos)
        << view.caption;
    // rfind with position 0 tests for a prefix. Two captions, one per failed page, show that the
    // second page was still tried after the first had failed.
    EXPECT_EQ(std::count_if(view.log.begin(), view.log.end(),
                            [](const std::string& s) { return s.rfind("caption", 0) == 0; }),
              2);
    EXPECT_FALSE(closed());
}

TEST_F(UploadFlowTest, AFolderThatCannotBeReadSendsNothingAndEndsNothing)
{
    struct Case
    {
        const char* name;
        bool folderGone; // a file in the folder's place; else the page to show is damaged
        // A function, because the page paths are known only once the session is open.
        std::function<std::string(const std::vector<std::string>& pages)> captionStart;
    };
    const Case cases[] = {
        {"folder cannot be opened", true,
         [this](const auto&) {
             return "Error: Unable to read the folder " + folder("A17") + ": " +
                    testing_support::notAFolderText();
         }},
        {"the page to show is damaged", false,
         [](const auto& pages) { return "Error: " + pages[0] + ": "; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturingReceiver receiver([](int) { return answer(200, "OK"); });
        const auto pages = openPages(receiver.url(), 2);
        if (c.folderGone) {
            // Moving the folder away and putting a file at its path makes reading it as a folder
            // fail without relying on permissions, and keeps the pages intact for the check at the
            // end.
            fs::rename(folder("A17"), folder("moved"));
            testing_support::writeText(folder("A17"), "in the folder's place");
        } else {
            testing_support::writeText(pages[0], "not a picture");
        }

        runUpload();

        // Prefix test again: after the path comes the decoder's own text, which is not pinned down
        // here.
        EXPECT_EQ(view.caption.rfind(c.captionStart(pages), 0), 0u) << view.caption;
        // In the damaged case pages[1] is still sound, yet it is not sent either: the failure
        // comes before the first connection.
        EXPECT_EQ(receiver.connections(), 0);
        EXPECT_EQ(session().sessionId, "A17");
        EXPECT_TRUE(view.shown);
        EXPECT_TRUE(view.scanEnabled);
        EXPECT_TRUE(view.saveEnabled);
        if (c.folderGone) {
            EXPECT_EQ(testing_support::readText(folder("A17")), "in the folder's place");
            // The file must go before the folder comes back, as a folder cannot be renamed onto a
            // file on POSIX systems. The check below and the next case need the pages at their old
            // paths.
            fs::remove(folder("A17"));
            fs::rename(folder("moved"), folder("A17"));
        }
        EXPECT_EQ(existing(pages), (std::vector<bool>{true, true}));
    }
}

TEST_F(UploadFlowTest, WorkThatArrivesDuringTheUploadRunsAfterItsClose)
{
    std::promise<void> release;
    // Shared, because the handler waits on it once per page; after the release the second page's
    // wait returns immediately.
    std::shared_future<void> released = release.get_future().share();
    // Atomic because the handler, which blocks while the test goes on, counts on another thread
    // than the one that reads it.
    std::atomic<int> arrived{0};
    CapturingReceiver receiver([&](int) {
        ++arrived;
        released.wait();
        return answer(200, "OK");
    });
    openPages(receiver.url(), 2);
    station->Button1Click();
    // Waiting for the first request makes sure that what follows really falls in the middle of the
    // upload.
    ASSERT_TRUE(loop.runUntil([&] { return arrived == 1; }));

    // A /scan for another id, a close box and a second click meanwhile.
    EXPECT_EQ(station->busy(), app::Busy::Uploading);
    bool scanned = false;
    // The gate holds this work back while the station is busy; the check after runPending shows
    // that turning the loop does not let it through early.
    station->gate().runWhenFree([&] { scanned = station->SessionWork("B2", receiver.url()); });
    // This click must not start a second round: the receiver ends up with two requests for two
    // pages.
    station->Button1Click();
    station->GoAcquireClick();
    loop.runPending();
    EXPECT_FALSE(scanned);

    release.set_value();
    // Waits for the queued work rather than for Idle, since the upload's close and the next
    // session follow each other in the same loop.
    ASSERT_TRUE(loop.runUntil([&] { return scanned; }));
    // The upload's close came first: A17 is gone, B2 is open and on its way up.
    EXPECT_EQ(receiver.requests().size(), 2u);
    EXPECT_FALSE(fs::exists(folder("A17")));
    EXPECT_EQ(session().sessionId, "B2");
    EXPECT_EQ(view.caption, "Veltor Scanner (B2)");
    EXPECT_FALSE(view.shown);
    loop.advance(std::chrono::milliseconds(100));
    EXPECT_TRUE(view.shown);
}

TEST_F(UploadFlowTest, CancelarFailsThePageUnderWayAndTriesNoMore)
{
    // The server holds the n-th page without answering; "Cancelar" comes then.
    const struct
    {
        // Index of the page whose request is left without an answer.
        int held;
        std::vector<bool> kept;
    } cases[] = {{0, {true, true, true}}, {1, {false, true, true}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held);
        CapturingReceiver receiver([&](int index) {
            // Pages before the held one are accepted normally, so they are deleted before the
            // cancel comes.
            return index == c.held ? Reply{Reply::Act::Stall, {}} : answer(200, "OK");
        });
        const auto pages = openPages(receiver.url(), 3);
        // A cancel while idle must leave no mark behind, or the upload started on the next line
        // would stop at once.
        station->CancelClick(); // nothing to stop yet
        station->Button1Click();
        EXPECT_TRUE(view.cancelShown);
        // With held = 1 this waits for two requests: page 0 was answered, page 1 is hanging.
        // Cancelling earlier could hit the wrong page and change what is kept.
        ASSERT_TRUE(
            loop.runUntil([&] { return receiver.requests().size() == std::size_t(c.held) + 1; }));
        station->CancelClick();
        ASSERT_TRUE(loop.runUntil([&] { return station->busy() == app::Busy::Idle; }));

        EXPECT_EQ(receiver.requests().size(), std::size_t(c.held) + 1) << "a page after the cancel";
        EXPECT_EQ(existing(pages), c.kept);
        EXPECT_EQ(view.caption, app::upload::kUploadCancelled);
        EXPECT_FALSE(view.cancelShown);
        EXPECT_TRUE(view.shown);
        EXPECT_TRUE(view.scanEnabled);
        EXPECT_TRUE(view.saveEnabled);
        EXPECT_EQ(session().sessionId, "A17");
        // The session lists as many pages as kept has true entries: three when the first page is
        // held, two when the second is.
        EXPECT_EQ(session().pages.size(),
                  std::size_t(std::count(c.kept.begin(), c.kept.end(), true)));
    }
}

TEST_F(UploadFlowTest, ASentPageThatCannotBeDeletedIsReported)
{
    CapturingReceiver receiver([&](int) { return answer(200, "OK"); });
    const auto pages = openPages(receiver.url(), 2);
    // The pages go out, but the folder keeps their files.
    core_test::ReadOnlyFolder readOnly(folder("A17"));
    // If the folder could still change, the deletes would succeed and the checks below would fail
    // for a misleading reason.
    ASSERT_TRUE(readOnly.holds()) << "this file system cannot keep a folder from changing";
    runUpload();

    EXPECT_EQ(receiver.requests().size(), 2u);
    // Both deletes fail and the later caption replaces the earlier one, so the last page is named.
    EXPECT_EQ(view.caption, "Error: The page " + pages[1] + " was sent but could not be deleted (" +
                                core_test::ReadOnlyFolder::refusal() + "); it will be sent again");
    EXPECT_TRUE(view.shown);
    // Having been sent does not take a page off the list; only its deletion does, so both remain.
    EXPECT_EQ(session().pages, pages);
}

TEST_F(UploadFlowTest, CookiesLastAcrossUploadsOfTheRun)
{
    CapturingReceiver receiver([](int index) {
        // Only the first answer sets the cookie, so the second request can have it only from what
        // the client remembered.
        return index == 0 ? answer(200, "OK", "Set-Cookie: sid=s1; Path=/\r\n") : answer(200, "OK");
    });
    for (int upload = 0; upload < 2; ++upload) {
        // The session closes after each accepted upload and has to be opened again with a new
        // page.
        openPages(receiver.url(), 1);
        runUpload();
#ifndef _WIN32
        // Between uploads the station holds no libcurl; the cookie waits.
        EXPECT_FALSE(upload_test::curlLoaded());
#endif
    }
    const auto requests = receiver.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].raw.find("Cookie:"), std::string::npos);
    // The line breaks at both ends pin the whole header line: just the name and value go back,
    // without the Path attribute.
    EXPECT_NE(requests[1].raw.find("\r\nCookie: sid=s1\r\n"), std::string::npos);
}

TEST_F(UploadFlowTest, EndingTheProgramDuringAnUploadStopsIt)
{
    CapturingReceiver receiver([](int) { return Reply{Reply::Act::Stall, {}}; });
    const auto pages = openPages(receiver.url(), 2);
    // A local of this test, while station belongs to the fixture and outlives the test body; the
    // station built on it must be gone before the test returns.
    core_test::PlatformUploadClient patient; // the program's own 30 s of silence
    // The old station goes first, because make_unique builds the new one before assigning it and
    // two stations would otherwise share the view and the loop for a moment.
    station.reset();
    makeManager = {};
    station = std::make_unique<app::ScanStation>(
        view, loop, app::StationServices{jpeg, patient, profile, {}},
        app::StationSetup{.baseFolder = base,
                          .settingsPath = [this] { return settingsFile; },
                          .server = {},
                          .machineOrigins = {}});
    // The new station starts without a session and picks up A17 from the page files the old one
    // left.
    ASSERT_TRUE(station->SessionWork("A17", receiver.url()));
    station->Button1Click();
    ASSERT_TRUE(loop.runUntil([&] { return receiver.requests().size() == 1; }));
    station.reset(); // cancels the page under way; touches nothing afterwards
    // Runs whatever the upload had still queued, so that a callback reaching for the destroyed
    // station would show up here.
    loop.runPending();
    EXPECT_EQ(existing(pages), (std::vector<bool>{true, true}));
    // The second page was never tried after the first was broken off.
    EXPECT_EQ(receiver.requests().size(), 1u);
    EXPECT_TRUE(loop.errors.empty());
}

namespace {

app::ScanOptions withOptions(app::SendFormat format, bool batch)
{
    // Options not set here keep their defaults.
    app::ScanOptions options;
    options.format = format;
    options.batch = batch;
    return options;
}

} // namespace

TEST_F(UploadFlowTest, BatchFieldsNameEachPagesPlaceAndTheStatusCountsThem)
{
    CapturingReceiver receiver([](int) { return answer(200, "OK"); });
    open("A17", receiver.url(), 3);
    // The session is already open; naming it again with the same address only hands over the
    // options.
    ASSERT_TRUE(
        station->SessionWork("A17", receiver.url(), withOptions(app::SendFormat::Jpeg, true)));
    runUpload();

    const auto requests = receiver.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (std::size_t n = 0; n < 3; ++n) {
        const std::string& raw = requests[n].raw;
        const std::string boundary = upload_test::boundaryOf(raw);
        // The batch fields are expected after the file part and last in the body. The place counts
        // from 1, so n = 0 must send page 1 of pages 3.
        const std::string tail =
            "\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"page\"\r\n\r\n" +
            std::to_string(n + 1) + "\r\n--" + boundary +
            "\r\nContent-Disposition: form-data; name=\"pages\"\r\n\r\n3\r\n--" + boundary +
            "--\r\n";
        // Without this the subtraction below could wrap around for a short request, and substr
        // would throw.
        ASSERT_GE(raw.size(), tail.size());
        EXPECT_EQ(raw.substr(raw.size() - tail.size()), tail) << n;
    }
    EXPECT_TRUE(closed());
    // The board still answers for an id after its session has closed.
    const app::SessionStatus ended = station->statusBoard().lookup("A17");
    EXPECT_EQ(ended.state, app::SessionState::Ended);
    EXPECT_TRUE(ended.complete);
    EXPECT_EQ(ended.sent, 3);
}

TEST_F(UploadFlowTest, APdfOfEveryPageGoesInOnePostAndStaysWholeWhenRefused)
{
    // The order matters: the refused round must leave the session and its files whole for the
    // accepted one to send.
    for (const int status : {500, 200}) {
        SCOPED_TRACE(status);
        CapturingReceiver receiver([&](int) {
            return status == 200 ? answer(200, "OK") : answer(500, "Internal Server Error");
        });
        if (session().sessionId.empty())
            open("A17", receiver.url(), 3);
        // A copy, since the session's own list is empty once the upload has closed it.
        const std::vector<std::string> pages = session().pages;
        ASSERT_TRUE(
            station->SessionWork("A17", receiver.url(), withOptions(app::SendFormat::Pdf, false)));
        runUpload();

        const auto requests = receiver.requests();
        ASSERT_EQ(requests.size(), 1u);
        const std::string& raw = requests[0].raw;
        const std::string pdfPath = folder("A17") + sep + "A17.pdf";
        EXPECT_NE(raw.find("filename=\"" + pdfPath + "\"\r\nContent-Type: application/pdf\r\n"),
                  std::string::npos);
        EXPECT_NE(raw.find("%PDF-1.4"), std::string::npos);
        // The page count in the PDF's page tree: all three pages are in the one document.
        EXPECT_NE(raw.find("/Count 3"), std::string::npos);
        // Each page's file is in it as it was on disk.
        for (const std::string& page : pages) {
            std::ifstream in(page, std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            // After an accepted upload the files are gone and would read as empty text, which find
            // matches anywhere, so only the refused round can check this.
            if (status != 200) {
                EXPECT_NE(raw.find(bytes.str()), std::string::npos) << page;
            }
        }
        EXPECT_FALSE(fs::exists(pdfPath)) << "the PDF is made anew for each upload";
        const app::SessionStatus now = station->statusBoard().lookup("A17");
        if (status != 200) {
            EXPECT_EQ(existing(pages), (std::vector<bool>{true, true, true}));
            EXPECT_EQ(view.caption, "Error: HTTP/1.1 500 Internal Server Error");
            // Pages are counted, not requests: one refused POST makes three failed pages, and one
            // accepted POST three sent.
            EXPECT_EQ(now.failed, 3);
            // The board holds the bare message; the "Error: " prefix belongs to the caption.
            EXPECT_EQ(now.error, "HTTP/1.1 500 Internal Server Error");
            EXPECT_TRUE(now.open);
        } else {
            EXPECT_TRUE(closed());
            EXPECT_TRUE(now.complete);
            EXPECT_EQ(now.sent, 3);
        }
    }
}

TEST_F(UploadFlowTest, AnotherIdSetsTheSessionAsideAndItsStatusSaysSo)
{
    // No upload is started here, so the address is never contacted.
    open("A17", "http://127.0.0.1:1/up", 2);
    ASSERT_TRUE(station->SessionWork("B2", "http://127.0.0.1:1/up"));
    const app::SessionStatus aside = station->statusBoard().lookup("A17");
    EXPECT_EQ(aside.state, app::SessionState::Ended);
    // Being set aside also counts as Ended; setAside with complete false tells it from a session
    // whose pages were all sent.
    EXPECT_TRUE(aside.setAside);
    EXPECT_EQ(aside.pages, 2);
    EXPECT_FALSE(aside.complete);
    EXPECT_TRUE(station->statusBoard().lookup("B2").open);

    ASSERT_TRUE(station->SessionWork("A17", "http://127.0.0.1:1/up"));
    // Both pages are back on return to the id, so setting a session aside does not delete its
    // files.
    EXPECT_EQ(session().pages.size(), 2u);
    EXPECT_TRUE(station->statusBoard().lookup("A17").open);
}
