// What the clerk sees of the upload address, and the optional list of web
// origins that may open a session, through the real endpoint on loopback.
#include "tests/core/station_fixture.h"
#include "tests/endpoint/loopback_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::writeText;

namespace {

using DestinationTest = core_test::StationFixture;

TEST_F(DestinationTest, SchemeHostAndPortWhileTheSessionIsOpen)
{
    struct Step
    {
        const char* id;
        const char* script;
        const char* shown;
        bool changed;
    };
    const Step steps[] = {
        // Never the path or the query, which may carry a token.
        {"A17", "https://app.example.com/up?token=s3cret", "Destino: https://app.example.com:443",
         false},
        {"A17", "https://app.example.com/other", "Destino: https://app.example.com:443", false},
        // A page changed where the open session's pages go.
        {"A17", "http://10.1.2.3:8080/up", "Destino cambiado: http://10.1.2.3:8080", true},
        {"A17", "http://10.1.2.3:8080/up", "Destino: http://10.1.2.3:8080", false},
        {"A17", "", "Sin destino: las páginas no se enviarán", true},
        {"A17", "/relative", "Destino cambiado: dirección no válida", true},
        // Another session starts afresh.
        {"B2", "http://localhost/up", "Destino: http://localhost:80", false},
    };
    for (const Step& step : steps) {
        ASSERT_TRUE(station->SessionWork(step.id, step.script));
        EXPECT_EQ(view.destination, step.shown) << step.script;
        EXPECT_EQ(view.destinationChanged, step.changed) << step.script;
    }

    // A refused id changes nothing; the close hides it.
    ASSERT_FALSE(station->SessionWork("a|b", "https://evil.example/"));
    EXPECT_EQ(view.destination, "Destino: http://localhost:80");
    station->FormClose();
    EXPECT_EQ(view.destination, "");
}

struct OriginCase
{
    const char* what;
    const char* setting; // nullptr: no "origins" key
    const char* headers;
    bool opens;
};

class OriginsTest : public core_test::StationFixture,
                    public ::testing::WithParamInterface<OriginCase>
{
};

TEST_P(OriginsTest, ScanFromAPageOfThatOrigin)
{
    const OriginCase& c = GetParam();
    // Set by an administrator before the program starts.
    station.reset();
    writeText(settingsFile, c.setting ? std::string("[config]\r\norigins=") + c.setting + "\r\n"
                                      : std::string("[config]\r\n"));
    start();
    loop.advance(200ms);
    ASSERT_TRUE(station->controlServer().active());
    ASSERT_TRUE(station->SessionWork("OPEN", "https://app.example.com/up"));

    auto reply = endpoint_test::exchangeAsync(
        station->controlServer().port(),
        std::string("GET /scan?id=A17&script=https%3A%2F%2Fevil.example%2F HTTP/1.1\r\nHost: "
                    "localhost:8090\r\n") +
            c.headers + "\r\n");
    ASSERT_TRUE(endpoint_test::waitWithEvents(loop, reply));
    const std::string bytes = reply.get().bytes;
    if (c.opens) {
        EXPECT_TRUE(bytes.ends_with("console.log(\"scan open ok\")")) << bytes;
        EXPECT_EQ(session().sessionId, "A17");
    } else {
        EXPECT_TRUE(bytes.ends_with("\r\n\r\nERR")) << bytes;
        // Nothing changed: the open session, its folder and its destination stay.
        EXPECT_EQ(session().sessionId, "OPEN");
        EXPECT_EQ(session().uploadUrl, "https://app.example.com/up");
        EXPECT_EQ(view.destination, "Destino: https://app.example.com:443");
        EXPECT_FALSE(fs::exists(folder("A17")));
    }
    // The program never writes the setting.
    if (c.setting) {
        EXPECT_NE(testing_support::readText(settingsFile).find(std::string("origins=") + c.setting),
                  std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, OriginsTest,
    ::testing::Values(
        OriginCase{"NoSettingAnyPage", nullptr, "Origin: https://evil.example\r\n", true},
        OriginCase{"EmptySettingAnyPage", "", "Origin: https://evil.example\r\n", true},
        OriginCase{"ListedOrigin", "https://app.example.com http://intranet:8080",
                   "Origin: https://app.example.com\r\n", true},
        OriginCase{"OtherOrigin", "https://app.example.com", "Origin: https://evil.example\r\n",
                   false},
        OriginCase{"ListedReferer", "https://app.example.com",
                   "Referer: https://app.example.com/cases/17\r\n", true},
        OriginCase{"OtherReferer", "https://app.example.com", "Referer: https://evil.example/\r\n",
                   false},
        OriginCase{"NeitherHeader", "https://app.example.com", "", false}),
    [](const auto& info) { return std::string(info.param.what); });

// The administrator's policy for the whole machine, and the user's own list,
// which may narrow it but never widen it. A place that exists but cannot be
// read lets no page in, and the window says why.
struct PolicyCase
{
    const char* what;
    app::settings::OriginSetting machine;
    const char* user; // the user's "origins" (nullptr: none; "/": unreadable file)
    const char* origin;
    bool opens;
    const char* problem; // the start of what the window says; nullptr: nothing
};

using State = app::settings::OriginSetting::State;

class PolicyTest : public core_test::StationFixture,
                   public ::testing::WithParamInterface<PolicyCase>
{
};

TEST_P(PolicyTest, WhoMayOpenASession)
{
    const PolicyCase& c = GetParam();
    station.reset();
    machineOrigins = [&c] { return c.machine; };
    fs::remove(settingsFile);
    if (c.user && std::string(c.user) == "/")
        fs::create_directories(settingsFile);
    else if (c.user)
        writeText(settingsFile, std::string("[config]\r\norigins=") + c.user + "\r\n");
    view.errors.clear();
    start();
    loop.advance(200ms);
    ASSERT_TRUE(station->controlServer().active());

    auto reply = endpoint_test::exchangeAsync(
        station->controlServer().port(),
        std::string("GET /scan?id=A17&script=http%3A%2F%2Flocalhost%2Fup HTTP/1.1\r\nHost: "
                    "localhost:8090\r\nOrigin: ") +
            c.origin + "\r\n\r\n");
    ASSERT_TRUE(endpoint_test::waitWithEvents(loop, reply));
    const std::string bytes = reply.get().bytes;
    if (c.opens) {
        EXPECT_TRUE(bytes.ends_with("console.log(\"scan open ok\")")) << bytes;
        EXPECT_EQ(session().sessionId, "A17");
    } else {
        EXPECT_TRUE(bytes.ends_with("\r\n\r\nERR")) << bytes;
        EXPECT_EQ(session().sessionId, "");
    }
    const auto said = std::find_if(view.errors.begin(), view.errors.end(), [](const auto& e) {
        return e.find("ninguna página web puede abrir una sesión") != std::string::npos;
    });
    if (!c.problem) {
        EXPECT_EQ(said, view.errors.end()) << *said;
        return;
    }
    ASSERT_NE(said, view.errors.end());
    EXPECT_TRUE(said->starts_with(c.problem)) << *said;
    const std::string where = c.machine.state == State::Unreadable ? c.machine.where : settingsFile;
    EXPECT_NE(said->find("(" + where + ")"), std::string::npos) << *said;
}

const app::settings::OriginSetting kNoPolicy{};
const app::settings::OriginSetting kAppPolicy{State::Set,
                                              "https://app.example.com http://intranet:8080",
                                              "/etc/xdg/veltorscan/VeltorScanner.ini"};
const app::settings::OriginSetting kBrokenPolicy{
    State::Unreadable, "", "HKLM\\SOFTWARE\\Policies\\VeltorScanner\\origins"};

INSTANTIATE_TEST_SUITE_P(
    Places, PolicyTest,
    ::testing::Values(
        PolicyCase{"NeitherAnyPage", kNoPolicy, nullptr, "https://evil.example", true, nullptr},
        PolicyCase{"PolicyListed", kAppPolicy, nullptr, "https://app.example.com", true, nullptr},
        PolicyCase{"PolicyOther", kAppPolicy, nullptr, "https://evil.example", false, nullptr},
        PolicyCase{"BlankUserListKeepsThePolicy", kAppPolicy, "", "https://evil.example", false,
                   nullptr},
        PolicyCase{"UserCannotWiden", kAppPolicy, "https://evil.example https://app.example.com",
                   "https://evil.example", false, nullptr},
        PolicyCase{"UserNarrows", kAppPolicy, "http://intranet:8080", "https://app.example.com",
                   false, nullptr},
        PolicyCase{"BothName", kAppPolicy, "https://app.example.com", "https://app.example.com",
                   true, nullptr},
        PolicyCase{"UnreadablePolicy", kBrokenPolicy, nullptr, "https://app.example.com", false,
                   "No se puede leer la directiva de orígenes web de este equipo"},
        PolicyCase{"UnreadableUserFile", kNoPolicy, "/", "https://app.example.com", false,
                   "No se puede leer el archivo de configuración"},
        PolicyCase{"UnreadableUserFileUnderAPolicy", kAppPolicy, "/", "https://app.example.com",
                   false, "No se puede leer el archivo de configuración"}),
    [](const auto& info) { return std::string(info.param.what); });

} // namespace
