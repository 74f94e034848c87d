// Origins of URLs, and the list of origins whose pages may open a session.
#include "app/core/endpoint/web_origin.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

namespace {

using app::endpoint::OriginList;
using app::endpoint::parseOrigin;
using app::endpoint::serializeOrigin;

struct OriginCase
{
    const char* url;
    const char* origin; // nullptr: not a URL with an origin
    int port;
};

class ParseOrigin : public ::testing::TestWithParam<OriginCase>
{
};

TEST_P(ParseOrigin, SchemeHostAndPort)
{
    const OriginCase& c = GetParam();
    const auto origin = parseOrigin(c.url);
    if (!c.origin) {
        EXPECT_FALSE(origin) << serializeOrigin(*origin);
        return;
    }
    ASSERT_TRUE(origin);
    EXPECT_EQ(serializeOrigin(*origin), c.origin);
    EXPECT_EQ(origin->port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, ParseOrigin,
    ::testing::Values(
        OriginCase{"https://app.example.com", "https://app.example.com", 443},
        OriginCase{"HTTPS://App.Example.COM/up?k=1#x", "https://app.example.com", 443},
        OriginCase{"http://app.example.com:80/", "http://app.example.com", 80},
        OriginCase{"http://app.example.com:8080/up", "http://app.example.com:8080", 8080},
        OriginCase{"https://app.example.com:443", "https://app.example.com", 443},
        // Credentials are no part of it, an "@" in the path does not count.
        OriginCase{"https://user:secret@app.example.com/a@b", "https://app.example.com", 443},
        OriginCase{"http://[::1]:3000/up", "http://[::1]:3000", 3000},
        OriginCase{"http://127.0.0.1:3000?x", "http://127.0.0.1:3000", 3000},
        OriginCase{"ftp://files.example", "ftp://files.example", 0}, OriginCase{"null", nullptr, 0},
        OriginCase{"", nullptr, 0}, OriginCase{"app.example.com", nullptr, 0},
        OriginCase{"/up", nullptr, 0}, OriginCase{"https://", nullptr, 0},
        OriginCase{"https://:443/", nullptr, 0},
        OriginCase{"http://app.example.com:99999", nullptr, 0},
        OriginCase{"http://app.example.com:8x", nullptr, 0}, OriginCase{"http://[::1/", nullptr, 0},
        OriginCase{"1http://a", nullptr, 0}));

struct ListCase
{
    const char* what;
    const char* setting;
    std::optional<std::string> origin, referer;
    bool allowed;
};

class OriginListAllows : public ::testing::TestWithParam<ListCase>
{
};

TEST_P(OriginListAllows, TheRequestsOrigin)
{
    const ListCase& c = GetParam();
    EXPECT_EQ(OriginList(c.setting).allows(c.origin, c.referer), c.allowed) << c.what;
}

const std::string kApp = "https://app.example.com";
const std::string kOther = "https://other.example";

INSTANTIATE_TEST_SUITE_P(
    Requests, OriginListAllows,
    ::testing::Values(
        ListCase{"no setting: any page", "", kOther, std::nullopt, true},
        ListCase{"blank setting: any request", " , ", std::nullopt, std::nullopt, true},
        ListCase{"listed origin", "https://app.example.com", kApp, std::nullopt, true},
        ListCase{"second of a list", "http://intranet:8080, https://app.example.com;x", kApp,
                 std::nullopt, true},
        ListCase{"entry with a path and upper case", "HTTPS://APP.example.com:443/scan/", kApp,
                 std::nullopt, true},
        ListCase{"other origin", "https://app.example.com", kOther, std::nullopt, false},
        ListCase{"same host, other scheme", "https://app.example.com", "http://app.example.com",
                 std::nullopt, false},
        ListCase{"same host, other port", "https://app.example.com", "https://app.example.com:8443",
                 std::nullopt, false},
        ListCase{"Origin decides over a listed Referer", "https://app.example.com", kOther,
                 kApp + "/page", false},
        ListCase{"opaque origin", "https://app.example.com", "null", kApp + "/page", false},
        ListCase{"Referer without Origin", "https://app.example.com", std::nullopt,
                 kApp + "/cases/17?tab=2", true},
        ListCase{"other Referer without Origin", "https://app.example.com", std::nullopt,
                 kOther + "/", false},
        ListCase{"neither header", "https://app.example.com", std::nullopt, std::nullopt, false},
        ListCase{"a list of nothing usable lets nothing in", "app.example.com", kApp, std::nullopt,
                 false}),
    [](const auto& info) {
        std::string name;
        for (const char* c = info.param.what; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

struct NarrowCase
{
    const char* what;
    const char* policy;
    const char* user;
    const char* origin; // the page asking
    bool allowed;
};

class OriginListNarrowed : public ::testing::TestWithParam<NarrowCase>
{
};

TEST_P(OriginListNarrowed, ByAnotherListNeverWidened)
{
    const NarrowCase& c = GetParam();
    EXPECT_EQ(OriginList(c.policy).narrowedBy(OriginList(c.user)).allows(c.origin, std::nullopt),
              c.allowed)
        << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Lists, OriginListNarrowed,
    ::testing::Values(
        NarrowCase{"neither sets one: any page", "", "", "https://other.example", true},
        NarrowCase{"only the policy", "https://app.example.com", "", "https://other.example",
                   false},
        NarrowCase{"only the user's", "", "https://app.example.com", "https://app.example.com",
                   true},
        NarrowCase{"the user's cannot add an origin", "https://app.example.com",
                   "https://app.example.com https://other.example", "https://other.example", false},
        NarrowCase{"both name it", "https://app.example.com http://intranet:8080",
                   "http://INTRANET:8080/scan", "http://intranet:8080", true},
        NarrowCase{"the user's drops one of the policy's",
                   "https://app.example.com http://intranet", "http://intranet",
                   "https://app.example.com", false},
        NarrowCase{"nothing in common lets nothing in", "https://app.example.com",
                   "https://other.example", "https://app.example.com", false}),
    [](const auto& info) {
        std::string name;
        for (const char* c = info.param.what; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

TEST(OriginListNone, LetsNoPageInAndStaysShutWhenNarrowed)
{
    EXPECT_FALSE(OriginList::none().allowsAny());
    EXPECT_FALSE(OriginList::none().allows(kApp, std::nullopt));
    EXPECT_FALSE(OriginList::none().allows(std::nullopt, std::nullopt));
    EXPECT_FALSE(OriginList::none().narrowedBy(OriginList()).allows(kApp, std::nullopt));
    EXPECT_FALSE(OriginList().narrowedBy(OriginList::none()).allows(kApp, std::nullopt));
}

} // namespace
