// What the clerk and the web page get from the station while a page is being
// turned or its deletion is asked about: each way in runs at once, waits until
// the session is idle again, or is ignored.
#include "tests/core/station_fixture.h"
#include "tests/endpoint/loopback_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>

namespace {

using namespace std::chrono_literals;

enum class Outcome { Runs, Waits, Ignored };

class BusyEntries : public core_test::StationFixture
{
public:
    using StationFixture::loop;
    using StationFixture::session;
    using StationFixture::station;
    using StationFixture::view;

    int managersMade = 0;
    int panelsShown = 0;
    std::future<endpoint_test::Reply> scanReply;
    // As they were when the way in was taken.
    int pageBefore = 0, panelsBefore = 0, questionsBefore = 0;

    void noteBaseline()
    {
        pageBefore = session().currentPage;
        panelsBefore = panelsShown;
        questionsBefore = view.questions;
    }

protected:
    void SetUp() override
    {
        makeManager = [this]() -> std::unique_ptr<twain::TCustomTwainManager> {
            ++managersMade;
            throw std::runtime_error("no scanner here");
        };
        StationFixture::SetUp();
        loop.advance(200ms); // Timer2: the endpoint listens
        open("A17", "http://127.0.0.1:1/up", 3);
        view.answerYes = false; // the question keeps the page
    }
};

struct Way
{
    const char* name;
    // The way in, taken while the session is busy.
    std::function<void(BusyEntries&)> take;
    // Whether its effect is there.
    std::function<bool(BusyEntries&)> done;
    // Lets work that waited run once the session is idle again.
    std::function<void(BusyEntries&)> settle = [](BusyEntries& t) { t.loop.runPending(); };
};

const Way kWays[] = {
    {"ScanRequest",
     [](BusyEntries& t) {
         t.scanReply = endpoint_test::exchangeAsync(t.station->controlServer().port(),
                                                    "GET /scan?id=B2&script=u HTTP/1.1\r\n\r\n");
         // Arrived on the main thread: either run or queued behind the busy handler.
         endpoint_test::spinUntil(t.loop, [&] {
             return t.station->gate().queuedCount() == 1 || t.session().sessionId == "B2";
         });
     },
     [](BusyEntries& t) { return t.session().sessionId == "B2"; },
     [](BusyEntries& t) { EXPECT_TRUE(endpoint_test::waitWithEvents(t.loop, t.scanReply)); }},
    {"CloseRequest", [](BusyEntries& t) { t.station->FormClose(); },
     [](BusyEntries& t) { return t.session().sessionId.empty(); }},
    {"Escanear", [](BusyEntries& t) { t.station->GoAcquireClick(); },
     [](BusyEntries& t) { return t.managersMade > 0; }},
    {"Guardar", [](BusyEntries& t) { t.station->Button1Click(); },
     [](BusyEntries& t) { return t.view.count("cancel shown") > 0; }},
    {"PageArrow",
     [](BusyEntries& t) {
         if (t.session().currentPage > 0)
             t.station->SpeedButton1Click();
         else
             t.station->SpeedButton2Click();
     },
     [](BusyEntries& t) { return t.session().currentPage != t.pageBefore; }},
    {"Turn", [](BusyEntries& t) { t.station->ImageHolderClick(); },
     [](BusyEntries& t) { return t.panelsShown > t.panelsBefore; }},
    {"Delete", [](BusyEntries& t) { t.station->Image1Click(); },
     [](BusyEntries& t) { return t.view.questions > t.questionsBefore; }},
    {"TrayDoubleClick", [](BusyEntries& t) { t.station->CoolTrayIcon1DblClick(); },
     [](BusyEntries& t) { return t.view.count("restore") > 0; }},
};

// The same for a turn and for the deletion's question.
Outcome expectedFor(const std::string& way)
{
    if (way == "ScanRequest" || way == "CloseRequest")
        return Outcome::Waits;
    if (way == "TrayDoubleClick")
        return Outcome::Runs;
    return Outcome::Ignored;
}

class WhileBusy : public BusyEntries,
                  public ::testing::WithParamInterface<std::tuple<app::Busy, std::size_t>>
{
};

TEST_P(WhileBusy, EachWayInRunsWaitsOrIsIgnored)
{
    const app::Busy busy = std::get<0>(GetParam());
    const Way& way = kWays[std::get<1>(GetParam())];
    std::optional<bool> doneAtOnce;
    int depth = 0;
    const auto takeTheWay = [&] {
        if (++depth == 1 && station->busy() == busy) {
            noteBaseline();
            way.take(*this);
            doneAtOnce = way.done(*this);
        }
        --depth;
    };
    view.whilePanelShown = [&] {
        ++panelsShown;
        takeTheWay();
    };
    view.whileAsked = takeTheWay;

    if (busy == app::Busy::Rotating)
        station->ImageHolderClick();
    else
        station->Image1Click();
    ASSERT_TRUE(doneAtOnce.has_value()) << "the session never became busy";
    EXPECT_EQ(station->busy(), app::Busy::Idle);
    way.settle(*this);
    const bool doneLater = way.done(*this);

    switch (expectedFor(way.name)) {
    case Outcome::Runs:
        EXPECT_TRUE(*doneAtOnce) << "did not run at once";
        break;
    case Outcome::Waits:
        EXPECT_FALSE(*doneAtOnce) << "ran while the session was busy";
        EXPECT_TRUE(doneLater) << "did not run once the session was idle";
        break;
    case Outcome::Ignored:
        EXPECT_FALSE(*doneAtOnce) << "ran while the session was busy";
        EXPECT_FALSE(doneLater) << "ran once the session was idle";
        break;
    }
    EXPECT_TRUE(loop.errors.empty()) << loop.errors.front();
}

INSTANTIATE_TEST_SUITE_P(TurnAndQuestion, WhileBusy,
                         ::testing::Combine(::testing::Values(app::Busy::Rotating,
                                                              app::Busy::Confirming),
                                            ::testing::Range<std::size_t>(0, std::size(kWays))),
                         [](const auto& info) {
                             return std::string(app::nameOf(std::get<0>(info.param))) + "_" +
                                    kWays[std::get<1>(info.param)].name;
                         });

} // namespace
