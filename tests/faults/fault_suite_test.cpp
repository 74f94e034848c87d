// No page lost, ever: the real program, SANE's test backend as the scanner and a
// scripted receiver on loopback, driven through faults of the upload server,
// the endpoint, the process and the disk. After every case: no page is lost,
// none was taken twice, every page file decodes, and the window shows what
// happened.
#include "platform/posix/imaging/jpeg.h"
#include "tests/faults/station.h"
#include "tests/session/temp_dir.h"
#include "tests/upload/capturing_receiver.h"
#include "tests/upload/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <set>

#include <csignal>
#include <cstring>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using faults::Station;
using upload_test::CapturingReceiver;
using upload_test::Reply;

namespace {

enum class Source { Flatbed, Feeder };

// How the upload server treats the request of one page.
enum class Server {
    Accepts,
    Refuses500,
    ResetsMidBody,
    Silent,
    AnswersSlowly,
    AnswersEarly,
    AnswersEarlyUnread, // a small window, 200 after the head, hangs up with the body unread
    Redirects,
    CreatedWithLocation,
    NotListening,
};

enum class Fault {
    None,
    CancelUpload,
    FailingScanRequest,
    OtherIdDuringScan,
    OtherIdDuringUpload,
    KillDuringScan,
    KillDuringRotation,
    KillDuringUpload,
    FullDiskWhileScanning,
    FullDiskWhileRotating,
    PagesOfAnEarlierVersion, // left in the cache folder an earlier version kept them in
};

struct FaultCase
{
    const char* name;
    Source source;
    int pages; // flatbed: one click each; feeder: the sheets it holds
    Server server;
    int faultyPage; // the request the server mistreats (0-based); -1 for every one
    Fault fault;
    // At the end: the window's caption (a pattern), or nullptr when it is in the tray.
    const char* caption;
    int pagesKept;         // in the session folder at the end
    int dotsPerInch = 300; // of the scanned pages
};

const char* const kId = "F1";
const char* const kOtherId = "F2";

// One table per family of faults; the steps of a family are one test below.
// clang-format off
// The upload server mistreats a page: scan, "Guardar >>", see what is kept.
const FaultCase kUploadServerCases[] = {
    // name                      source           pages server                        faulty fault                      caption                                           kept
    {"EveryPageAccepted",        Source::Flatbed, 3, Server::Accepts,             -1, Fault::None,                  nullptr,                                          0},
    {"ServerError500OnOnePage",  Source::Flatbed, 3, Server::Refuses500,           1, Fault::None,                  "^Error: HTTP/1\\.1 500 Internal Server Error$", 1},
    {"ResetMidBody",             Source::Flatbed, 3, Server::ResetsMidBody,        1, Fault::None,                  "^Error: .+",                                     1},
    {"NoAnswerTimesOut",         Source::Flatbed, 3, Server::Silent,               1, Fault::None,                  "^Error: Timed out: nothing sent or received",   1},
    {"SlowAnswerIsNotSilence",   Source::Flatbed, 2, Server::AnswersSlowly,        1, Fault::None,                  nullptr,                                          0},
    {"EarlyAnswerKeepsThePage",  Source::Flatbed, 3, Server::AnswersEarly,         1, Fault::None,                  "^Error: HTTP/1\\.1 200 OK came before the whole page was sent", 1},
    {"RedirectIsNotFollowed",    Source::Flatbed, 3, Server::Redirects,            1, Fault::None,                  "^Error: HTTP/1\\.1 302 Found$",                  1},
    {"CreatedWithLocationFails", Source::Flatbed, 3, Server::CreatedWithLocation,  1, Fault::None,                  "^Error: HTTP/1\\.1 201 Created$",                1},
    {"ConnectionRefused",        Source::Flatbed, 3, Server::NotListening,        -1, Fault::None,                  "^Error: .*[Cc]onnect",                           3},
    {"EarlyAnswerNeverReadKeepsEveryPage", Source::Feeder, 10, Server::AnswersEarlyUnread, -1, Fault::None, "^Error: HTTP/1\\.1 200 OK .*|^Error: .*(reset|Send failure)", 10, 75},
};
// The clerk or a web page acts while the session works.
const FaultCase kMidSessionCases[] = {
    {"CancelInTheMiddle",        Source::Flatbed, 3, Server::Silent,               1, Fault::CancelUpload,          "^Error: Upload cancelled$",                       2},
    {"FailingScanRequestChangesNothing", Source::Flatbed, 2, Server::Accepts,     -1, Fault::FailingScanRequest,    nullptr,                                          0},
    {"OtherIdDuringAScan",       Source::Feeder, 10, Server::Accepts,             -1, Fault::OtherIdDuringScan,     "^Veltor Scanner \\(F2\\)$",                      0},
    {"OtherIdDuringAnUpload",    Source::Flatbed, 3, Server::AnswersSlowly,        0, Fault::OtherIdDuringUpload,   "^Veltor Scanner \\(F2\\)$",                      0},
};
// The program is killed; a restart with the same id finds every page.
const FaultCase kKillCases[] = {
    {"KillDuringAFeederScan",    Source::Feeder, 10, Server::Accepts,             -1, Fault::KillDuringScan,        "^Veltor Scanner \\(F2\\)$",                      0},
    {"KillDuringARotation",      Source::Flatbed, 1, Server::Accepts,             -1, Fault::KillDuringRotation,    "^Veltor Scanner \\(F2\\)$",                      0},
    {"KillDuringAnUpload",       Source::Flatbed, 3, Server::AnswersSlowly,        1, Fault::KillDuringUpload,      "^Veltor Scanner \\(F2\\)$",                      0},
};
// The disk fills up.
const FaultCase kFullDiskCases[] = {
    {"FullDiskWhileScanning",    Source::Feeder, 10, Server::Accepts,             -1, Fault::FullDiskWhileScanning, nullptr,                                          0},
    {"FullDiskWhileRotating",    Source::Flatbed, 1, Server::Accepts,             -1, Fault::FullDiskWhileRotating, nullptr,                                          0},
};
// Pages an earlier version left behind.
const FaultCase kEarlierVersionCases[] = {
    {"PagesOfAnEarlierVersionAreResumed", Source::Flatbed, 3, Server::Accepts,     -1, Fault::PagesOfAnEarlierVersion, nullptr,                                      0},
};
// clang-format on

Reply replyFor(Server server)
{
    switch (server) {
    case Server::Accepts:
        return upload_test::answer(200, "OK");
    case Server::Refuses500:
        return upload_test::answer(500, "Internal Server Error");
    case Server::ResetsMidBody:
        return Reply{Reply::Act::ResetMidBody, {}};
    case Server::Silent:
        return Reply{Reply::Act::Stall, {}};
    case Server::AnswersSlowly: {
        // Each header line takes longer than the program's idle limit.
        Reply reply = upload_test::answer(200, "OK");
        reply.byteGap = 150ms;
        return reply;
    }
    case Server::AnswersEarly: {
        // It holds the line: a hang-up could reach the client first and tell
        // it less (the unit tests have that case).
        Reply reply = upload_test::answer(200, "OK");
        reply.act = Reply::Act::EarlyAnswerHold;
        return reply;
    }
    case Server::AnswersEarlyUnread: {
        Reply reply = upload_test::answer(200, "OK");
        reply.act = Reply::Act::EarlyAnswer;
        return reply;
    }
    case Server::Redirects:
        return upload_test::answer(302, "Found", "Location: /elsewhere\r\n");
    case Server::CreatedWithLocation:
        return upload_test::answer(201, "Created", "Location: /pages/1\r\n");
    case Server::NotListening:
        break;
    }
    return upload_test::answer(200, "OK");
}

// The page file named in a request's "file" part, without its folder.
std::string pageOf(const std::string& request)
{
    static const std::regex file(R"(name="file"; filename="[^"]*/([^"/]+)\")");
    std::smatch match;
    return std::regex_search(request, match, file) ? match[1].str() : std::string();
}

// The whole request came in and a 2xx without Location went back: the server has the page.
bool taken(const upload_test::Captured& request)
{
    const auto head = request.raw.find("\r\n\r\n");
    static const std::regex length(R"(\r\nContent-Length: (\d+)\r\n)");
    std::smatch match;
    const std::string headers = request.raw.substr(0, head + 2);
    const bool whole = head != std::string::npos && std::regex_search(headers, match, length) &&
                       request.raw.size() - head - 4 == std::stoul(match[1].str());
    return whole && request.answer.rfind("HTTP/1.1 2", 0) == 0 &&
           request.answer.find("\r\nLocation:") == std::string::npos;
}

std::string writeSettings(const std::string& root, Source source, int dotsPerInch)
{
    testing_support::writeText(root + "/home/Documents/VeltorScanner.ini",
                               "[config]\nshowui=0\nseldevice=0\n");
    // The scanner's own choices for the first device, as its window keeps them.
    testing_support::writeText(
        root + "/config/veltorscan/sources.ini",
        "[test%3A0]\nmode=Color\nresolution=" + std::to_string(dotsPerInch) + "\nsource=" +
            (source == Source::Feeder ? "Automatic Document Feeder" : "Flatbed") + "\n");
    return root;
}

// Waits for the first file whose name matches `pattern` to be created in
// `folder` (which must exist), then runs `act` at once.
class CreationWatch
{
public:
    CreationWatch(const std::string& folder, std::string pattern, std::function<void()> act)
        : m_fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), m_pattern(std::move(pattern)),
          m_act(std::move(act))
    {
        ::inotify_add_watch(m_fd, folder.c_str(), IN_CREATE | IN_MOVED_TO);
        m_thread = std::thread([this] { watch(); });
    }
    ~CreationWatch()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    bool fired() const { return m_fired; }

private:
    void watch()
    {
        const std::regex pattern(m_pattern);
        alignas(inotify_event) char buffer[4096];
        while (!m_stop && !m_fired) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && std::regex_match(std::string(event->name), pattern)) {
                    m_act();
                    m_fired = true;
                    break;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    int m_fd;
    std::string m_pattern;
    std::function<void()> m_act;
    std::atomic<bool> m_stop{false}, m_fired{false};
    std::thread m_thread;
};

faults::Display& display()
{
    static faults::Display shared;
    return shared;
}

class FaultSuite : public ::testing::TestWithParam<FaultCase>
{
protected:
    void SetUp() override
    {
        const FaultCase& c = GetParam();
        root = writeSettings(dir.str(), c.source, c.dotsPerInch);
        if (c.fault == Fault::FullDiskWhileScanning || c.fault == Fault::FullDiskWhileRotating) {
            // Room for two and a half pages: the third does not fit.
            const std::string options = "size=9m,mode=0755";
            fs::create_directories(root + "/state");
            ASSERT_EQ(
                ::mount("veltor-faults", (root + "/state").c_str(), "tmpfs", 0, options.c_str()), 0)
                << "a small tmpfs needs root (or a user namespace): " << std::strerror(errno);
            mounted = true;
        }
        if (c.server != Server::NotListening)
            receiver = std::make_unique<CapturingReceiver>(
                [this, c](int index) {
                    onRequest(index);
                    return c.faultyPage < 0 || c.faultyPage == index ? replyFor(c.server)
                                                                     : replyFor(Server::Accepts);
                },
                // A window of 4 KiB: a page fits in the buffers only on the client's side.
                std::nullopt, c.server == Server::AnswersEarlyUnread ? 4 * 1024 : 16 * 1024);
        uploadUrl = receiver ? receiver->url("/upload?ticket=7")
                             : "http://127.0.0.1:" + std::to_string(closedPort()) + "/upload";
        if (c.fault == Fault::PagesOfAnEarlierVersion) {
            // Pages in the cache folder of a version before the state folder.
            for (int n = 0; n < c.pages; ++n) {
                app::RgbImage page;
                page.width = 64 + n;
                page.height = 48;
                page.rgb.assign(static_cast<std::size_t>(page.width) * page.height * 3,
                                static_cast<unsigned char>(40 * n));
                const std::vector<unsigned char> bytes = platform::jpeg::encode(page);
                formerPages.emplace_back(bytes.begin(), bytes.end());
                testing_support::writeText(root + "/cache/veltorscan/" + kId + "/" + "im000" +
                                               std::to_string(n) + ".jpg",
                                           formerPages.back());
            }
        }
        station = std::make_unique<Station>(
            VELTOR_PROGRAM, root, display().name(),
            std::map<std::string, std::string>{
                {"SANE_CONFIG_DIR", VELTOR_VIRTUAL_SCANNER},
                {"VELTOR_UPLOAD_CONNECT_TIMEOUT_MS", "2000"},
                {"VELTOR_DIAGNOSTICS", "1"},
                // The clerk's "Cancelar" must come before the silence ends the page.
                {"VELTOR_UPLOAD_IDLE_TIMEOUT_S", c.fault == Fault::CancelUpload ? "60" : "1"},
            });
        station->start();
    }

    void TearDown() override
    {
        if (HasFailure() && station)
            std::cerr << station->log();
        station.reset();
        receiver.reset();
        if (mounted)
            ::umount2((root + "/state").c_str(), MNT_DETACH);
    }

    static std::uint16_t closedPort()
    {
        CapturingReceiver probe([](int) { return Reply{}; });
        return probe.port(); // nothing listens there once the probe is gone
    }

    // Called on the receiver's thread as each request's head comes in.
    void onRequest(int index)
    {
        ++heads;
        if (requestHook)
            requestHook(index);
    }

    // Every page name seen in the session folder so far.
    void observe()
    {
        for (const std::string& page : station->pages(kId))
            seen.insert(page);
    }

    bool waitObserving(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s)
    {
        return faults::waitFor(
            [&] {
                observe();
                return done();
            },
            limit);
    }

    void openSession(const std::string& id)
    {
        const faults::Answer answer = faults::get("/scan?id=" + id + "&script=" + uploadUrl);
        ASSERT_EQ(answer.status, 200);
        ASSERT_EQ(answer.body, "console.log(\"scan open ok\")");
        const std::string caption = "Veltor Scanner (" + id + ")";
        ASSERT_TRUE(faults::waitFor([&] { return station->caption() == caption; }, 30s))
            << "the window did not come up for " << id;
    }

    // Lines of the program's diagnostics that hold `text`.
    std::size_t logLines(const std::string& text) const
    {
        const std::string log = station->log();
        std::size_t count = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++count;
        return count;
    }

    // The source was enabled and disabled as often: no acquisition is running.
    std::size_t acquisitionsStarted() const { return logLines(" DAT 0x0009 MSG 0x0502 -> rc 0\n"); }
    bool noAcquisitionRunning() const
    {
        return acquisitionsStarted() == logLines(" DAT 0x0009 MSG 0x0501 -> rc 0\n");
    }

    // Clicks until `started` shows the click was taken (a click on a button that
    // is still disabled is lost, as it would be for a person), then waits for
    // `done` without clicking again: a click queued behind slow work would be
    // taken as a second one once the button is on again.
    void clickUntil(Station::Control control, const std::function<bool()>& started,
                    const std::function<bool()>& done)
    {
        for (int attempt = 0; attempt < 30; ++attempt) {
            // A box in front of the window takes the click; some cases expect them.
            if (dismissBoxes && station->boxShown())
                station->dismissBox();
            station->click(control);
            if (waitObserving([&] { return started() || done(); }, 10s)) {
                ASSERT_TRUE(waitObserving(done)) << "the work a click started did not end";
                return;
            }
        }
        FAIL() << "the click never took";
    }

    void scanPages(int wanted)
    {
        const FaultCase& c = GetParam();
        for (int page = 1; page <= (c.source == Source::Feeder ? 1 : wanted); ++page) {
            // The previous acquisition has ended, so "Escanear" is on for this click.
            ASSERT_TRUE(waitObserving([&] { return noAcquisitionRunning(); }))
                << "the scan did not end";
            const std::size_t before = acquisitionsStarted();
            clickUntil(
                Station::Control::Escanear, [&] { return acquisitionsStarted() > before; },
                [&] { return seen.size() >= std::size_t(page); });
        }
        if (c.source == Source::Feeder) {
            ASSERT_TRUE(waitObserving([&] { return seen.size() >= std::size_t(wanted); }))
                << "the feeder stopped after " << seen.size() << " pages";
        }
    }

    // The session holds its pages and "Guardar >>" is on again: the scan has ended.
    void upload()
    {
        ASSERT_TRUE(waitObserving([&] { return noAcquisitionRunning(); }))
            << "the scan did not end";
        const int before = heads;
        clickUntil(
            Station::Control::Guardar, [&] { return heads > before; },
            [&] {
                return (receiver && !receiver->requests().empty()) ||
                       station->caption() != caption();
            });
    }

    std::optional<std::string> caption() const
    {
        return "Veltor Scanner (" + std::string(kId) + ")";
    }

    std::vector<upload_test::Captured> requests() const
    {
        return receiver ? receiver->requests() : std::vector<upload_test::Captured>{};
    }

    std::multiset<std::string> takenPages() const
    {
        std::multiset<std::string> pages;
        for (const auto& request : requests())
            if (taken(request))
                pages.insert(pageOf(request.raw));
        return pages;
    }

    // A taken page is deleted right after its answer; wait for that before judging.
    void settle()
    {
        waitObserving(
            [&] {
                const auto onDisk = station->pages(kId);
                const auto sent = takenPages();
                return std::none_of(onDisk.begin(), onDisk.end(),
                                    [&](const std::string& page) { return sent.count(page) > 0; });
            },
            10s);
    }

    // No page lost, none taken twice, every page file on disk decodes.
    void checkPages(bool sessionStillOpen)
    {
        const auto sent = takenPages();
        const auto onDisk = station->pages(kId);
        for (const std::string& page : seen) {
            SCOPED_TRACE(page);
            EXPECT_LE(sent.count(page), 1u) << "taken twice";
            const bool kept = std::count(onDisk.begin(), onDisk.end(), page) > 0;
            if (sessionStillOpen) {
                EXPECT_NE(kept, sent.count(page) == 1) << (kept ? "sent and kept" : "lost");
            }
        }
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(station->baseFolder(), ec)) {
            if (entry.path().extension() != ".jpg" || !entry.is_regular_file())
                continue;
            SCOPED_TRACE(entry.path().string());
            EXPECT_NO_THROW(platform::jpeg::decodeFile(entry.path().string()));
        }
    }

    void checkWindow()
    {
        const FaultCase& c = GetParam();
        // The window comes up about 100 ms after a /scan: wait for the state.
        faults::waitFor(
            [&] {
                const auto now = station->caption();
                return c.caption ? now && std::regex_search(*now, std::regex(c.caption)) : !now;
            },
            10s);
        const auto shown = station->caption();
        if (!c.caption) {
            EXPECT_FALSE(shown) << "the window stays up: " << shown.value_or("");
            return;
        }
        ASSERT_TRUE(shown) << "the window went to the tray";
        EXPECT_TRUE(std::regex_search(*shown, std::regex(c.caption))) << *shown;
    }

    // The trace a clerk's PC would keep: what happened, never a query value
    // (the upload address carries a ticket) and never page contents.
    void checkDiagnostics()
    {
        const std::string log = station->log();
        EXPECT_NE(log.find(" endpoint: GET /scan (id, script) -> 200 text/javascript\n"),
                  std::string::npos);
        if (GetParam().fault == Fault::PagesOfAnEarlierVersion) {
            EXPECT_NE(log.find(" session: F1 opened, 3 pages\n"), std::string::npos);
            return; // nothing was scanned
        }
        EXPECT_NE(log.find(" session: F1 opened, 0 pages\n"), std::string::npos);
        EXPECT_TRUE(
            std::regex_search(log, std::regex(" dsm: DG 0x1 DAT 0x0004 MSG 0x0301 -> rc 0\n")))
            << "no DSM triplet";
        EXPECT_NE(log.find(" sane: sane_start -> "), std::string::npos);
        if (receiver && !requests().empty()) {
            // A receiver that answers at the head may have none of the body,
            // and so no page name, in what it recorded: the pages go in order.
            const std::string first = pageOf(requests().front().raw);
            EXPECT_NE(log.find(" upload: " + (first.empty() ? "im0000.jpg" : first) + " to " +
                               receiver->url("/upload: ")),
                      std::string::npos);
        }
        EXPECT_EQ(log.find("ticket"), std::string::npos);
        EXPECT_EQ(log.find("\xFF\xD8"), std::string::npos);
    }

    // The checks every case ends with: the pages, the window, the trace, the program.
    void checkTheEnd(bool sessionStillOpen)
    {
        checkPages(sessionStillOpen);
        if (sessionStillOpen) {
            EXPECT_EQ(station->pages(kId).size(), std::size_t(GetParam().pagesKept));
        }
        checkWindow();
        checkDiagnostics();
        EXPECT_FALSE(station->boxShown());
        EXPECT_TRUE(station->running()) << "the program ended";
    }

    testing_support::TempDir dir;
    std::string root, uploadUrl;
    bool mounted = false;
    std::unique_ptr<CapturingReceiver> receiver;
    std::unique_ptr<Station> station;
    std::function<void(int)> requestHook;
    std::atomic<int> heads{0}; // request heads the receiver has seen
    bool dismissBoxes = false; // the case expects error boxes: clicks clear them first
    std::set<std::string> seen;
    std::vector<std::string> formerPages; // written before the start, by page number
};

class UploadServerFaults : public FaultSuite
{
};
class MidSessionFaults : public FaultSuite
{
};
class KillFaults : public FaultSuite
{
};
class FullDiskFaults : public FaultSuite
{
};
class EarlierVersionFaults : public FaultSuite
{
};

TEST_P(UploadServerFaults, NoPageLost)
{
    const FaultCase& c = GetParam();
    ASSERT_EQ(c.fault, Fault::None) << "a row of another family";
    openSession(kId);
    scanPages(c.pages);
    upload();
    ASSERT_TRUE(waitObserving([&] {
        return !station->caption() ||
               (station->caption()->rfind("Error: ", 0) == 0 &&
                (c.server == Server::NotListening || requests().size() >= std::size_t(c.pages)));
    })) << "the upload did not end";
    settle();
    checkTheEnd(true);
}

TEST_P(MidSessionFaults, NoPageLost)
{
    const FaultCase& c = GetParam();
    openSession(kId);
    bool sessionStillOpen = true;
    if (c.fault == Fault::CancelUpload) {
        scanPages(c.pages);
        std::atomic<bool> held{false};
        requestHook = [&](int index) { held = held || index == c.faultyPage; };
        upload();
        ASSERT_TRUE(faults::waitFor([&] { return held.load(); }));
        station->click(Station::Control::Cancelar);
        ASSERT_TRUE(waitObserving([&] { return station->caption() != caption(); }))
            << "the upload did not stop";
        settle();
        EXPECT_EQ(requests().size(), std::size_t(c.faultyPage) + 1) << "a page after the cancel";
        requestHook = nullptr;
    } else if (c.fault == Fault::FailingScanRequest) {
        scanPages(c.pages);
        // A file where the new session's folder would go: it cannot be made.
        std::ofstream(station->sessionFolder("F9")) << "a file in its place";
        EXPECT_EQ(faults::get("/scan?id=F9&script=" + uploadUrl).status, 500);
        EXPECT_EQ(station->caption(), caption());
        EXPECT_EQ(station->pages(kId).size(), std::size_t(c.pages));
        upload();
        ASSERT_TRUE(waitObserving([&] { return !station->caption(); })) << "the upload did not end";
        settle();
        EXPECT_EQ(takenPages().size(), std::size_t(c.pages));
    } else if (c.fault == Fault::OtherIdDuringScan || c.fault == Fault::OtherIdDuringUpload) {
        std::future<faults::Answer> other;
        const auto askForTheOther = [&] {
            other = std::async(std::launch::async, [&] {
                return faults::get("/scan?id=" + std::string(kOtherId) + "&script=" + uploadUrl);
            });
        };
        if (c.fault == Fault::OtherIdDuringScan) {
            scanPages(1);
            askForTheOther();
        } else {
            scanPages(c.pages);
            requestHook = [&](int index) {
                if (index == 0)
                    askForTheOther();
            };
            upload();
            ASSERT_TRUE(faults::waitFor([&] { return other.valid(); }, 10s));
        }
        EXPECT_EQ(other.get().status, 200);
        ASSERT_TRUE(faults::waitFor([&] { return station->caption() == "Veltor Scanner (F2)"; }));
        if (c.fault == Fault::OtherIdDuringUpload) {
            settle();
            // Every page went before the other session opened.
            EXPECT_EQ(takenPages().size(), std::size_t(c.pages));
        }
        // Pages scanned for F1 never land in F2's folder.
        EXPECT_TRUE(station->pages(kOtherId).empty());
        sessionStillOpen = false;
    } else {
        FAIL() << "a row of another family";
    }
    checkTheEnd(sessionStillOpen);
}

TEST_P(KillFaults, NoPageLostAndTheSessionComesBack)
{
    const FaultCase& c = GetParam();
    openSession(kId);
    const pid_t pid = station->pid();
    const auto killNow = [pid] { ::kill(pid, SIGKILL); };
    if (c.fault == Fault::KillDuringScan) {
        const CreationWatch watch(station->sessionFolder(kId), R"(im0002\.jpg)", killNow);
        scanPages(1);
        ASSERT_TRUE(waitObserving([&] { return !station->running(); }));
    } else if (c.fault == Fault::KillDuringRotation) {
        scanPages(c.pages);
        const CreationWatch watch(station->sessionFolder(kId), R"(\..*\.part)", killNow);
        station->click(Station::Control::Preview);
        ASSERT_TRUE(waitObserving([&] { return !station->running(); }));
    } else if (c.fault == Fault::KillDuringUpload) {
        scanPages(c.pages);
        requestHook = [&](int index) {
            if (index == c.faultyPage)
                killNow();
        };
        upload();
    } else {
        FAIL() << "a row of another family";
    }
    ASSERT_TRUE(waitObserving([&] { return !station->running(); }));
    requestHook = nullptr;
    const auto survivors = station->pages(kId);
    ASSERT_FALSE(survivors.empty());
    checkPages(true);
    // A restart and the same id: the session comes back with every page.
    station->start();
    openSession(kId);
    EXPECT_EQ(station->pages(kId), survivors);
    for (const auto& entry : fs::directory_iterator(station->sessionFolder(kId)))
        EXPECT_EQ(entry.path().extension(), ".jpg") << "left over: " << entry.path();
    // Then another id: that session ends as the web page asked.
    openSession(kOtherId);
    EXPECT_FALSE(fs::exists(station->sessionFolder(kId)));
    checkTheEnd(false);
}

TEST_P(FullDiskFaults, NoPageLostAndTheClerkIsTold)
{
    const FaultCase& c = GetParam();
    openSession(kId);
    if (c.fault == Fault::FullDiskWhileScanning) {
        scanPages(1);
        ASSERT_TRUE(waitObserving([&] { return station->boxShown(); }))
            << "a full disk went unreported";
        // Each refused page brings its box, maybe after the scan has ended.
        dismissBoxes = true;
        ASSERT_TRUE(waitObserving([&] {
            if (station->boxShown())
                station->dismissBox();
            return noAcquisitionRunning() && !station->boxShown();
        })) << "the scan did not end";
        ASSERT_TRUE(station->running()) << "the program ended";
        EXPECT_GE(seen.size(), 2u);
        EXPECT_LT(seen.size(), 10u);
    } else if (c.fault == Fault::FullDiskWhileRotating) {
        scanPages(1);
        const std::string page = station->sessionFolder(kId) + "/" + *seen.begin();
        const auto before = platform::jpeg::decodeFile(page);
        // Fill what is left, so the turned copy cannot be written.
        struct statvfs space
        {
        };
        ::statvfs(page.c_str(), &space);
        std::ofstream filler(root + "/state/filler", std::ios::binary);
        filler << std::string(space.f_bavail * space.f_frsize, 'x');
        filler.close();
        station->click(Station::Control::Preview);
        ASSERT_TRUE(faults::waitFor([&] { return station->boxShown(); }))
            << "a full disk went unreported";
        station->dismissBox();
        const auto after = platform::jpeg::decodeFile(page);
        EXPECT_EQ(after.width, before.width);
        EXPECT_EQ(after.rgb, before.rgb) << "the page changed although its rotation failed";
        fs::remove(root + "/state/filler");
    } else {
        FAIL() << "a row of another family";
    }
    upload();
    ASSERT_TRUE(waitObserving([&] { return !station->caption(); })) << "the upload did not end";
    settle();
    checkTheEnd(true);
}

TEST_P(EarlierVersionFaults, EveryPageReachesTheReceiverUnchanged)
{
    ASSERT_EQ(GetParam().fault, Fault::PagesOfAnEarlierVersion) << "a row of another family";
    openSession(kId);
    // Moved at the start: the first /scan for the id resumes them, and they
    // reach the receiver byte for byte.
    EXPECT_EQ(station->pages(kId).size(), formerPages.size());
    EXPECT_FALSE(fs::exists(root + "/cache/veltorscan"));
    upload();
    ASSERT_TRUE(waitObserving([&] { return !station->caption(); })) << "the upload did not end";
    settle();
    std::vector<std::string> received;
    for (const auto& request : requests())
        if (taken(request))
            received.push_back(upload_test::bodyOf(request.raw));
    ASSERT_EQ(received.size(), formerPages.size());
    for (std::size_t n = 0; n < formerPages.size(); ++n)
        EXPECT_NE(received[n].find(formerPages[n] + "\r\n--"), std::string::npos)
            << "page " << n << " changed on its way";
    checkTheEnd(false);
}

void PrintTo(const FaultCase& c, std::ostream* out)
{
    *out << c.name;
}

const auto kCaseName = [](const ::testing::TestParamInfo<FaultCase>& info) {
    return std::string(info.param.name);
};
INSTANTIATE_TEST_SUITE_P(Faults, UploadServerFaults, ::testing::ValuesIn(kUploadServerCases),
                         kCaseName);
INSTANTIATE_TEST_SUITE_P(Faults, MidSessionFaults, ::testing::ValuesIn(kMidSessionCases),
                         kCaseName);
INSTANTIATE_TEST_SUITE_P(Faults, KillFaults, ::testing::ValuesIn(kKillCases), kCaseName);
INSTANTIATE_TEST_SUITE_P(Faults, FullDiskFaults, ::testing::ValuesIn(kFullDiskCases), kCaseName);
INSTANTIATE_TEST_SUITE_P(Faults, EarlierVersionFaults, ::testing::ValuesIn(kEarlierVersionCases),
                         kCaseName);

} // namespace
