#include "app/core/endpoint/request_decoding.h"
#include "app/core/endpoint/request_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app::endpoint {
namespace {

struct TextCase
{
    const char* input;
    std::string expected;
};

TEST(PercentEscapes, DecodeOrDropAsWritten)
{
    const TextCase cases[] = {
        {"A%41B", "AAB"}, {"%2B%20%2f", "+ /"}, {"%7e%7E", "~~"}, {"%00x", std::string("\0x", 2)},
        {"%ff", "\xff"},  {"100%", "100"}, // lone "%" at the end
        {"%4", "\x04"},                    // one character left: still a hex number
        {"%zz-", "-"},                     // "%" and both characters dropped
        {"%4g-", "-"},                     // half a hex number is not one
        {"%%41", "1"},                     // "%%4" dropped, then "1" stays
        {"%-1x", "x"},                     // a sign is not a hex digit
        {"a+b", "a+b"},                    // "+" is not touched here
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodePercentEscapes(c.input), c.expected) << c.input;
}

TEST(ParameterPieces, PlusBecomesSpaceBeforeEscapes)
{
    const TextCase cases[] = {
        {"id=a+b", "id=a b"},
        {"id=a%2Bb", "id=a+b"},
        {"id=%2B+", "id=+ "},
        {"id=%+41", "id=1"}, // the "+" turned space first, so "% 4" is dropped
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeParameterPiece(c.input), c.expected) << c.input;
}

TEST(ParameterList, SplitsAtEveryAmpersandKeepingEmptyPiecesInOrder)
{
    using List = std::vector<std::string>;
    EXPECT_EQ(decodeParameters("id=A&script=u"), (List{"id=A", "script=u"}));
    EXPECT_EQ(decodeParameters("&id=A&&"), (List{"", "id=A", "", ""}));
    EXPECT_EQ(decodeParameters("id=A%26B"), (List{"id=A&B"})); // an escaped "&" does not split
    EXPECT_EQ(decodeParameters("x"), (List{"x"}));
    EXPECT_EQ(decodeParameters(""), List{});
}

TEST(ParameterText, FormBodyJoinsQueryOnlyForTheExactContentType)
{
    struct Case
    {
        const char* contentType;
        const char* body;
        const char* query;
        const char* expected;
    };
    const Case cases[] = {
        {"application/x-www-form-urlencoded", "id=B1", "", "id=B1"},
        {"Application/X-WWW-Form-UrlEncoded", "id=B1", "script=u", "id=B1&script=u"},
        {"application/x-www-form-urlencoded", "", "id=Q", "id=Q"},
        {"application/x-www-form-urlencoded; charset=UTF-8", "id=B1", "id=Q", "id=Q"},
        {"text/plain", "id=B1", "id=Q", "id=Q"},
        {"", "id=B1", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parameterText(c.contentType, c.body, c.query), c.expected)
            << c.contentType << " | " << c.body << " | " << c.query;
}

TEST(Document, BackslashesFullUrlsAndEscapes)
{
    const TextCase cases[] = {
        {"/scan", "/scan"},
        {"/sc%61n", "/scan"},
        {"\\scan", "/scan"},
        {"/a\\b%5Cc", "/a/b\\c"}, // only literal backslashes turn; an escaped one stays
        {"http://localhost:8090/scan", "/scan"},
        {"http:\\\\localhost\\scan", "/scan"},
        {"HTTP://host/sc%61n", "/scan"},
        {"http://host", "/"},
        {"*", "*"},
        {"/Scan", "/Scan"},
        {"/scan/", "/scan/"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeDocument(c.input), c.expected) << c.input;
}

TEST(ParameterLookup, FirstMatchingNameWithoutRegardToCase)
{
    struct Case
    {
        std::vector<std::string> parameters;
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {{"id=A", "id=B"}, "id", "A"},
        {{"ID=A17", "Script=u"}, "script", "u"},
        {{"id", "id=B"}, "id", "B"}, // a piece without "=" never matches
        {{"idx=A", "id=B"}, "id", "B"},
        {{"id=a=b=c"}, "id", "a=b=c"}, // further "=" belong to the value
        {{"id="}, "id", ""},
        {{"script=u"}, "id", ""},
        {{"=x"}, "", "x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lookupParameter(c.parameters, c.name), c.expected) << c.name;
}

TEST(DecodeRequest, SplitsTargetAtFirstQuestionMark)
{
    const DecodedRequest r = decodeRequest("head", "/sc%61n?id=A%3Fb?c&script=x", "", "");
    EXPECT_EQ(r.method, "HEAD");
    EXPECT_EQ(r.document, "/scan");
    EXPECT_EQ(r.parameters, (std::vector<std::string>{"id=A?b?c", "script=x"}));
}

TEST(SessionCall, OnlyScanWithAPlainFolderNameCarriesWork)
{
    struct Case
    {
        const char* document;
        std::vector<std::string> parameters;
        bool carriesWork;
        const char* id;
        const char* script;
    };
    const Case cases[] = {
        {"/scan", {"id=A17", "script=/up?k=1"}, true, "A17", "/up?k=1"},
        {"/scan", {"id=A17"}, true, "A17", ""},
        {"/scan", {"id=a b"}, true, "a b", ""},
        {"/scan", {"id=<x>"}, true, "<x>", ""}, // left for the session store to refuse
        {"/Scan", {"id=A17"}, false, "", ""},
        {"/scan/", {"id=A17"}, false, "", ""},
        {"/", {"id=A17"}, false, "", ""},
        {"/scan", {}, false, "", ""},
        {"/scan", {"id="}, false, "", ""},
        {"/scan", {"id=."}, false, "", ""},
        {"/scan", {"id=.."}, false, "", ""},
        {"/scan", {"id=..\\Windows"}, false, "", ""},
        {"/scan", {"id=a/b"}, false, "", ""},
        {"/scan", {"id=c:"}, false, "", ""},
    };
    for (const auto& c : cases) {
        const auto call = sessionCallFor({"GET", c.document, c.parameters});
        ASSERT_EQ(call.has_value(), c.carriesWork)
            << c.document << " " << ::testing::PrintToString(c.parameters);
        if (call) {
            EXPECT_EQ(call->id, c.id);
            EXPECT_EQ(call->script, c.script);
        }
    }
}

} // namespace
} // namespace app::endpoint
