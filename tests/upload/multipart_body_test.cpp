#include "app/core/upload/multipart_body.h"

#include "tests/upload/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

using app::upload::makeBoundary;
using app::upload::MultipartBody;
using testing_support::TempDir;
using testing_support::writeText;

namespace {

std::string readAll(MultipartBody& body, std::size_t chunk)
{
    std::string out, buffer(chunk, '\0');
    while (std::size_t n = body.read(buffer.data(), chunk))
        out.append(buffer, 0, n);
    return out;
}

// Sets TZ (or unsets it for null) and has the C library read it again.
void setTimeZone(const char* value)
{
#ifdef _WIN32
    _putenv_s("TZ", value ? value : "");
    _tzset();
#else
    if (value)
        ::setenv("TZ", value, 1);
    else
        ::unsetenv("TZ");
    ::tzset();
#endif
}

std::string expectedBody(const std::string& boundary, const std::string& id,
                         const std::string& filename, const std::string& bytes)
{
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\n" + id +
           "\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
           filename +
           "\"\r\nContent-Type: image/jpeg\r\nContent-Transfer-Encoding: binary\r\n\r\n" + bytes +
           "\r\n--" + boundary + "--\r\n";
}

} // namespace

TEST(Boundary, IsEightHyphensAndTheLocalTimeToTheMillisecond)
{
    const char* oldTz = std::getenv("TZ");
    const std::string saved = oldTz ? oldTz : "";
    setTimeZone("UTC");
    struct Case
    {
        std::time_t seconds;
        int millis;
        const char* expected;
    };
    const Case cases[] = {
        {1797392811, 123, "--------121626034651123"}, // 2026-12-16 03:46:51
        {978393600, 7, "--------010201000000007"},    // 2001-01-02 00:00:00
        {946684799, 999, "--------123199235959999"},  // 1999-12-31 23:59:59
    };
    for (const Case& c : cases) {
        const auto at =
            std::chrono::system_clock::from_time_t(c.seconds) + std::chrono::milliseconds(c.millis);
        EXPECT_EQ(makeBoundary(at), c.expected);
    }
    setTimeZone(oldTz ? saved.c_str() : nullptr);
}

TEST(MultipartBody, SameBytesWhateverTheChunkSize)
{
    TempDir dir;
    const std::string path = (dir.path() / "im0000.jpg").string();
    const std::string bytes = upload_test::pageBytes(0) + std::string(70000, '\x5A');
    writeText(path, bytes);
    const std::string expected = expectedBody("--------121626034651123", "A17", path, bytes);
    for (std::size_t chunk :
         {std::size_t{1}, std::size_t{7}, std::size_t{16384}, expected.size()}) {
        SCOPED_TRACE(chunk);
        MultipartBody body("--------121626034651123", "A17", path);
        EXPECT_EQ(body.size(), expected.size());
        EXPECT_EQ(readAll(body, chunk), expected);
    }
    // Sent again from the start, after a whole or a partial first send.
    MultipartBody body("--------121626034651123", "A17", path);
    for (std::size_t first : {expected.size(), std::size_t{100}, std::size_t{0}}) {
        SCOPED_TRACE(first);
        std::string part(first, '\0');
        EXPECT_EQ(body.read(part.data(), part.size()), first);
        body.rewind();
        EXPECT_EQ(readAll(body, 16384), expected);
        body.rewind();
    }
}

// Windows file names cannot hold a quote or a line break.
#ifndef _WIN32
TEST(MultipartBody, QuoteAndLineBreaksInThePathCannotBreakTheHeader)
{
    TempDir dir;
    const std::string path = dir.str() + "/a\"b\r\nX: y/im0000.jpg";
    writeText(path, "x");
    MultipartBody body("--------b", "A17", path);
    const std::string text = readAll(body, 4096);
    EXPECT_NE(text.find("filename=\"" + dir.str() + "/a%22b%0D%0AX: y/im0000.jpg\"\r\n"),
              std::string::npos);
    EXPECT_EQ(body.size(), text.size());
}
#endif

TEST(MultipartBody, FileErrorsAreReportedWhenOpening)
{
    TempDir dir;
    const std::string missing = (dir.path() / "missing.jpg").string();
    try {
        MultipartBody body("--------b", "A17", missing);
        FAIL() << "a missing file was opened";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open file \"" + missing + "\": " + upload_test::missingFileText());
    }
    EXPECT_THROW(MultipartBody("--------b", "A17", dir.str()), std::runtime_error);
}

#ifdef _WIN32
// The page is shared for reading only while it is sent: no writer gets in.
TEST(MultipartBody, NoWriterGetsInWhileThePageIsSent)
{
    TempDir dir;
    const std::string path = (dir.path() / "im0000.jpg").string();
    writeText(path, std::string(1000, 'a'));
    {
        MultipartBody body("--------b", "A17", path);
        EXPECT_FALSE(std::ofstream(path, std::ios::app));
        std::error_code error;
        std::filesystem::resize_file(path, 10, error);
        EXPECT_TRUE(error);
        EXPECT_EQ(readAll(body, 64).size(), body.size());
        MultipartBody reader("--------b", "A17", path); // another reader may
    }
    std::ofstream(path, std::ios::app) << "b";
    EXPECT_EQ(std::filesystem::file_size(path), 1001u);
}
#else
TEST(MultipartBody, AnnouncedLengthHoldsWhenTheFileChangesWhileSent)
{
    TempDir dir;
    const std::string path = dir.str() + "/im0000.jpg";
    writeText(path, std::string(1000, 'a'));
    {
        // Growing: only the bytes counted when the file was opened go out.
        MultipartBody body("--------b", "A17", path);
        std::ofstream(path, std::ios::app) << std::string(500, 'b');
        EXPECT_EQ(readAll(body, 64).size(), body.size());
    }
    {
        // Shrinking: the body cannot be completed and says so, instead of
        // sending fewer bytes than announced.
        MultipartBody body("--------b", "A17", path);
        std::filesystem::resize_file(path, 10);
        EXPECT_THROW(readAll(body, 64), std::runtime_error);
    }
}
#endif

TEST(MultipartBody, BatchFieldsFollowTheFileAndAPdfNamesItsType)
{
    TempDir dir;
    const std::string path = (dir.path() / "A17.pdf").string();
    writeText(path, "%PDF-1.4 x");
    MultipartBody body("--------B", "A17", path, "application/pdf",
                       {{"page", "2"}, {"pages", "10"}});
    const std::string expected =
        "----------B\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\nA17\r\n"
        "----------B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
        path +
        "\"\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: binary\r\n\r\n"
        "%PDF-1.4 x\r\n"
        "----------B\r\nContent-Disposition: form-data; name=\"page\"\r\n\r\n2\r\n"
        "----------B\r\nContent-Disposition: form-data; name=\"pages\"\r\n\r\n10\r\n"
        "----------B--\r\n";
    EXPECT_EQ(body.size(), expected.size());
    EXPECT_EQ(readAll(body, 7), expected);
}
