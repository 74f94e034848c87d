// The upload client of the platform (libcurl on Linux, WinHTTP on Windows)
// against the scripted receiver on loopback.
#include "tests/core/platform_parts.h"
#include "tests/endpoint/test_sockets.h"
#include "tests/upload/capturing_receiver.h"
#include "tests/upload/loopback_proxy.h"
#include "tests/upload/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <winhttp.h>
#else
#include "platform/posix/upload/curl_boundary.h"

#include <cstdlib>
#endif

using app::upload::UploadOptions;
using app::upload::UploadPage;
using testing_support::readText;
using testing_support::TempDir;
using testing_support::writeText;
using upload_test::answer;
using upload_test::bodyOf;
using upload_test::boundaryOf;
using upload_test::CapturingReceiver;
using upload_test::headOf;
using upload_test::Reply;
using UploadClient = core_test::PlatformUploadClient;

namespace {

UploadOptions quickOptions()
{
    UploadOptions options;
    options.connectTimeout = std::chrono::seconds(5);
    options.idleTimeout = std::chrono::seconds(10);
    return options;
}

struct PageFixture : ::testing::Test
{
    TempDir dir;
    std::string page(int n)
    {
        const std::string path = (dir.path() / ("im000" + std::to_string(n) + ".jpg")).string();
        writeText(path, upload_test::pageBytes(n));
        return path;
    }
    // The error text of a failed upload; fails the test when it went through.
    static std::string failure(UploadClient& client, const std::string& url,
                               const std::string& path)
    {
        try {
            UploadPage(client, "A17", url, path);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        ADD_FAILURE() << "the upload went through";
        return {};
    }
};

using UploadClientTest = PageFixture;

// A port on loopback where nothing listens.
std::uint16_t closedPort()
{
    const test_sockets::Socket fd = test_sockets::open(AF_INET);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    test_sockets::close(fd);
    return ntohs(address.sin_port);
}

std::string header(const std::string& request, const std::string& name)
{
    const std::string key = "\r\n" + name + ": ";
    const auto at = request.find(key);
    if (at == std::string::npos || at > request.find("\r\n\r\n"))
        return {};
    const auto start = at + key.size();
    return request.substr(start, request.find("\r\n", start) - start);
}

#ifndef _WIN32
std::string hexOf(const std::string& bytes)
{
    std::string hex;
    for (unsigned char c : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", c);
        hex += digits;
    }
    return hex;
}
#endif

} // namespace

TEST_F(UploadClientTest, RequestHeadIsExactAndOnlyOnePerConnection)
{
    CapturingReceiver receiver([](int) { return answer(200, "OK"); });
    UploadClient client(quickOptions());
    const std::string path = page(0);
    UploadPage(client, "A17", receiver.url("/recv/upload.php?a=1&b=%20x#frag"), path);

    const auto requests = receiver.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& raw = requests[0].raw;
    const std::string boundary = boundaryOf(raw);
    const std::string body = bodyOf(raw);
    EXPECT_EQ(headOf(raw), "POST /recv/upload.php?a=1&b=%20x HTTP/1.0\r\n"
                           "Host: 127.0.0.1:" +
                               std::to_string(receiver.port()) +
                               "\r\n"
                               "Content-Type: multipart/form-data; boundary=" +
                               boundary +
                               "\r\n"
                               "Content-Length: " +
                               std::to_string(body.size()) +
                               "\r\n"
                               "Accept: text/html, */*\r\n"
                               "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                               "Connection: keep-alive\r\n\r\n");
    EXPECT_NE(body.find(upload_test::pageBytes(0) + "\r\n--" + boundary + "--\r\n"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The body is the core's on every platform; Python reads it where it runs.
#ifndef _WIN32
TEST_F(UploadClientTest, IndependentMultipartParserReadsBothFields)
{
    CapturingReceiver receiver([](int) { return answer(200, "OK"); });
    UploadClient client(quickOptions());
    const std::string path = page(3);
    UploadPage(client, "A17-x_y", receiver.url(), path);
    ASSERT_EQ(receiver.requests().size(), 1u);

    const std::string captured = dir.str() + "/request.bin";
    writeText(captured, receiver.requests()[0].raw);
    const std::string command =
        std::string(VELTOR_PYTHON) + " " + VELTOR_PARSE_MULTIPART + " '" + captured + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    ASSERT_TRUE(pipe);
    std::string json;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get()))
        json.append(buffer, n);
    ASSERT_EQ(::pclose(pipe.release()), 0) << json;

    EXPECT_EQ(json, "[{\"name\": \"id\", \"filename\": null, \"content_type\": null, "
                    "\"payload\": \"" +
                        hexOf("A17-x_y") +
                        "\", \"defects\": []}, "
                        "{\"name\": \"file\", \"filename\": \"" +
                        path + "\", \"content_type\": \"image/jpeg\", \"payload\": \"" +
                        hexOf(upload_test::pageBytes(3)) + "\", \"defects\": []}]\n");
}
#endif

TEST_F(UploadClientTest, TransportFailuresKeepTheFileAndSayWhatHappened)
{
    struct Case
    {
        const char* name;
        Reply::Act act;
        const char* messagePart;
    };
    const Case cases[] = {
        {"stalled server", Reply::Act::Stall, "Timed out: nothing sent or received for 1 s"},
        {"reset in the body", Reply::Act::ResetMidBody, "reset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturingReceiver receiver([&](int) { return Reply{c.act, {}}; });
        UploadOptions impatient = quickOptions();
        impatient.idleTimeout = std::chrono::seconds(1);
        UploadClient client(impatient);
        const std::string path = page(1);
        // A body larger than the socket buffers, so the reset lands while sending.
        writeText(path, std::string(8 << 20, 'x'));
        const std::string message = failure(client, receiver.url(), path);
        EXPECT_NE(message.find(c.messagePart), std::string::npos) << message;
        EXPECT_TRUE(std::filesystem::exists(path));
    }

    // A listener whose accept queue is full drops further handshakes: the connect hangs.
    {
        // (Under Wine the host's sockets behave so too.)
        const test_sockets::Socket listener = test_sockets::open(AF_INET);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
        ASSERT_EQ(::listen(listener, 0), 0);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        std::vector<test_sockets::Socket> queued;
        for (int n = 0; n < 3; ++n) {
            queued.push_back(test_sockets::open(AF_INET));
            test_sockets::setNonBlocking(queued.back());
            ::connect(queued.back(), reinterpret_cast<sockaddr*>(&address), length);
        }
        // The queue is full once the first handshake is through.
        ASSERT_TRUE(test_sockets::waitWritable(queued.front(), 5000));
        UploadOptions hasty = quickOptions();
        hasty.connectTimeout = std::chrono::milliseconds(300);
        UploadClient client(hasty);
        const std::string path = page(3);
        const std::string message = failure(
            client, "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/u", path);
        // libcurl words a connect time-out either way.
        EXPECT_TRUE(std::regex_search(message, std::regex("Timeout was reached|Connection time")))
            << message;
        EXPECT_TRUE(std::filesystem::exists(path));
        for (test_sockets::Socket fd : queued)
            test_sockets::close(fd);
        test_sockets::close(listener);
    }

    UploadClient client(quickOptions());
    const std::string path = page(2);
    const std::string refused =
        failure(client, "http://127.0.0.1:" + std::to_string(closedPort()) + "/upload", path);
    EXPECT_NE(refused.find("Couldn't connect to server"), std::string::npos) << refused;
    EXPECT_TRUE(std::filesystem::exists(path));
}

// A server that says 200 before it has read the page has not taken it.
TEST_F(UploadClientTest, AnAnswerBeforeTheWholeBodyKeepsThePage)
{
    const struct
    {
        int status;
        Reply::Act act;
    } cases[] = {
        {200, Reply::Act::EarlyAnswer},
        {201, Reply::Act::EarlyAnswer},
        {204, Reply::Act::EarlyAnswer},
        {200, Reply::Act::EarlyAnswerHold},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        SCOPED_TRACE(c.act == Reply::Act::EarlyAnswer ? "hangs up" : "holds the line");
        CapturingReceiver receiver([&](int) {
            Reply reply = answer(c.status, "Early");
            reply.act = c.act;
            return reply;
        });
        UploadClient client(quickOptions());
        const std::string path = page(1);
        // Far more than the socket buffers hold while the receiver reads nothing.
        writeText(path, std::string(8 << 20, 'x'));
        const std::string message = failure(client, receiver.url(), path);
        // A server that hangs up may reset the connection before its answer is
        // read; either way the page failed and stays.
        const std::regex said(c.act == Reply::Act::EarlyAnswer
                                  ? "before the whole page was sent|Send failure|reset by peer"
                                  : "before the whole page was sent");
        EXPECT_TRUE(std::regex_search(message, said)) << message;
        EXPECT_TRUE(std::filesystem::exists(path));
    }
}

// A receiver with a small window that answers 200 after the request head and
// never reads the body: every byte of the page may have gone into the kernel's
// buffers before the answer came, yet the receiver has none of it. Ten pages of
// each size must all stay. (WinHTTP shows nothing of the connection below it:
// there the answer's timing is all the client has.)
#ifndef _WIN32
TEST_F(UploadClientTest, AReceiverThatNeverReadsThePageHasNotTakenIt)
{
    const struct
    {
        Reply::Act act;
        std::size_t pageBytes;
    } cases[] = {
        {Reply::Act::EarlyAnswer, 64 * 1024},       {Reply::Act::EarlyAnswer, 512 * 1024},
        {Reply::Act::EarlyAnswer, 3 * 1024 * 1024}, {Reply::Act::EarlyAnswerHold, 64 * 1024},
        {Reply::Act::EarlyAnswerHold, 512 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pageBytes);
        SCOPED_TRACE(c.act == Reply::Act::EarlyAnswer ? "hangs up" : "holds the line");
        CapturingReceiver receiver(
            [&](int) {
                Reply reply = answer(200, "OK");
                reply.act = c.act;
                return reply;
            },
            std::nullopt, 4096);
        UploadOptions options = quickOptions();
        options.idleTimeout = std::chrono::seconds(1); // a held line ends there
        UploadClient client(options);
        for (int n = 0; n < 10; ++n) {
            SCOPED_TRACE(n);
            const std::string path = page(n % 10);
            writeText(path, std::string(c.pageBytes, static_cast<char>('a' + n)));
            const std::string message = failure(client, receiver.url(), path);
            EXPECT_TRUE(std::regex_search(
                message, std::regex("did not take the whole page|before the whole page was "
                                    "sent|Send failure|reset by peer")))
                << message;
            EXPECT_TRUE(std::filesystem::exists(path));
        }
    }
}
#endif

// Bytes of the answer count as traffic even while no whole header line is in.
// (WinHTTP shows none of them before the whole head is in.)
#ifndef _WIN32
TEST_F(UploadClientTest, AnAnswerTricklingInIsNotSilence)
{
    CapturingReceiver receiver([](int) {
        Reply reply = answer(200, "OK");
        reply.byteGap = std::chrono::milliseconds(100);
        return reply;
    });
    UploadOptions impatient = quickOptions();
    impatient.idleTimeout = std::chrono::seconds(1);
    UploadClient client(impatient);
    const std::string path = page(2);
    UploadPage(client, "A17", receiver.url(), path);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(receiver.requests().size(), 1u);
}
#endif

TEST_F(UploadClientTest, MissingFileOrUnusableUrlSendsNothing)
{
    CapturingReceiver receiver([](int) { return answer(200, "OK"); });
    UploadClient client(quickOptions());
    const std::string gone = (dir.path() / "gone.jpg").string();
    EXPECT_EQ(failure(client, receiver.url(), gone),
              "Cannot open file \"" + gone + "\": " + upload_test::missingFileText());
    for (const std::string& url : {std::string("upload.php"), std::string("ftp://127.0.0.1/x"),
                                   std::string("file:///tmp/x")}) {
        SCOPED_TRACE(url);
        const std::string path = page(0);
        EXPECT_NE(failure(client, url, path).find("Invalid upload URL"), std::string::npos);
        EXPECT_TRUE(std::filesystem::exists(path));
    }
    EXPECT_EQ(receiver.connections(), 0);
}

TEST_F(UploadClientTest, InterimContinueIsSkipped)
{
#ifdef _WIN32
    if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version"))
        GTEST_SKIP() << "Wine's WinHTTP refuses an interim answer";
#endif
    CapturingReceiver receiver([](int) {
        Reply reply = answer(200, "OK");
        reply.bytes = "HTTP/1.1 100 Continue\r\n\r\n" + reply.bytes;
        return reply;
    });
    UploadClient client(quickOptions());
    const std::string path = page(0);
    UploadPage(client, "A17", receiver.url(), path);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(UploadClientTest, CredentialsAreNeverSent)
{
    CapturingReceiver receiver(
        [](int) { return answer(401, "Unauthorized", "WWW-Authenticate: Basic realm=\"x\"\r\n"); });
    UploadClient client(quickOptions());
    const std::string url =
        "http://user:secret@127.0.0.1:" + std::to_string(receiver.port()) + "/upload";
    EXPECT_EQ(failure(client, url, page(0)), "HTTP/1.1 401 Unauthorized");
    const auto requests = receiver.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(header(requests[0].raw, "Authorization"), "");
    EXPECT_EQ(requests[0].raw.find("secret"), std::string::npos);
}

TEST_F(UploadClientTest, CookiesGoBackToMatchingUploadsOnly)
{
    CapturingReceiver receiver([](int index) {
        if (index == 0)
            return answer(200, "OK",
                          "Set-Cookie: sid=abc123; Path=/\r\n"
                          "Set-Cookie: other=zzz; Path=/elsewhere\r\n");
        return answer(200, "OK");
    });
    UploadClient client(quickOptions());
    UploadPage(client, "A17", receiver.url(), page(0));
    UploadPage(client, "A17", receiver.url(), page(1));
    UploadClient laterRun(quickOptions());
    UploadPage(laterRun, "A17", receiver.url(), page(2));

    const auto requests = receiver.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(header(requests[0].raw, "Cookie"), "");
    EXPECT_EQ(header(requests[1].raw, "Cookie"), "sid=abc123");
    EXPECT_EQ(header(requests[2].raw, "Cookie"), "") << "cookies outlived their client";
}

#ifndef _WIN32
using upload_test::curlLoaded;

// An idle station holds no libcurl: it is loaded for the first post and let go
// by release(), and cookies the server set before a release go back after it.
TEST_F(UploadClientTest, LibcurlIsLoadedOnlyWhileUploadsNeedIt)
{
    CapturingReceiver receiver([](int index) {
        return index == 0 ? answer(200, "OK", "Set-Cookie: sid=abc123; Path=/\r\n")
                          : answer(200, "OK");
    });
    {
        UploadClient client(quickOptions());
        EXPECT_FALSE(curlLoaded()) << "loaded before any upload";
        UploadPage(client, "A17", receiver.url(), page(0));
        EXPECT_TRUE(curlLoaded());
        client.release();
        EXPECT_FALSE(curlLoaded()) << "still loaded after the release";
        client.release(); // twice changes nothing
        UploadPage(client, "A17", receiver.url(), page(1));
        EXPECT_TRUE(curlLoaded());
    }
    EXPECT_FALSE(curlLoaded()) << "the client's end leaves it loaded";

    const auto requests = receiver.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(header(requests[1].raw, "Cookie"), "sid=abc123");
}
#endif

// WinHTTP trusts the system's store only, and the receiver has no TLS side on
// Windows.
#ifndef _WIN32
TEST_F(UploadClientTest, HttpsChecksTheCertificate)
{
    const upload_test::TestCertificates certificates;
    CapturingReceiver receiver([](int) { return answer(200, "OK"); },
                               CapturingReceiver::Tls{certificates.certFile, certificates.keyFile});

    UploadClient untrusting(quickOptions());
    const std::string kept = page(0);
    const std::string refused = failure(untrusting, receiver.url(), kept);
    EXPECT_NE(refused.find("certificate"), std::string::npos) << refused;
    EXPECT_TRUE(std::filesystem::exists(kept));
    EXPECT_TRUE(receiver.requests().empty());

    UploadOptions trusting = quickOptions();
    trusting.caFile = certificates.caFile;
    UploadClient client(trusting);
    const std::string sent = page(1);
    UploadPage(client, "A17", receiver.url(), sent);
    EXPECT_FALSE(std::filesystem::exists(sent));
    const auto requests = receiver.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(header(requests[0].raw, "Host"), "localhost:" + std::to_string(receiver.port()));
    const std::string boundary = boundaryOf(requests[0].raw);
    EXPECT_NE(
        bodyOf(requests[0].raw).find(upload_test::pageBytes(1) + "\r\n--" + boundary + "--\r\n"),
        std::string::npos);

    // The name checked is the URL's: the certificate names localhost, not the address.
    const std::string other = page(2);
    const std::string misnamed =
        failure(client, "https://127.0.0.1:" + std::to_string(receiver.port()) + "/upload", other);
    EXPECT_NE(misnamed.find("127.0.0.1"), std::string::npos) << misnamed;
    EXPECT_TRUE(std::filesystem::exists(other));
}

TEST(CurlBoundary, AnExceptionBecomesTheFailureAnswerAndItsMessageIsKept)
{
    struct Case
    {
        const char* name;
        std::function<std::size_t()> work;
        std::size_t answer;
        const char* error;
    };
    const Case cases[] = {
        {"goes through", [] { return std::size_t{42}; }, 42, ""},
        {"throws", []() -> std::size_t { throw std::runtime_error("Cannot read file"); }, 0,
         "Cannot read file"},
        {"throws no exception class", []() -> std::size_t { throw 7; }, 0, "Unknown error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_EQ(platform::atCurlBoundary(error, std::size_t{0}, c.work), c.answer);
        EXPECT_EQ(error, c.error);
    }
}
#endif

namespace {

// The request with its boundary and the named host put in fixed words, so a
// direct upload and one through the proxy compare byte for byte.
std::string comparable(const std::string& raw, const std::string& host)
{
    std::string out = std::regex_replace(raw, std::regex(boundaryOf(raw)), "BOUNDARY");
    return std::regex_replace(out, std::regex("Host: " + host + "\r\n"), "Host: HOST\r\n");
}

constexpr const char* kProxyRefused =
    "The proxy asks for credentials it was not given or did not accept (407 Proxy "
    "Authentication Required)";

} // namespace

// The office proxy, as the environment names it to every program of the
// desktop.
#ifndef _WIN32
namespace {

// Sets (or, for nullptr, removes) an environment variable for one scope.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

struct ProxyEnvironment
{
    ScopedEnv http, upperNo, lowerNo;
    explicit ProxyEnvironment(const std::string& proxy, const char* noProxy = nullptr)
        : http("http_proxy", proxy.c_str()), upperNo("NO_PROXY", nullptr),
          lowerNo("no_proxy", noProxy)
    {
    }
};

} // namespace

TEST_F(UploadClientTest, ThroughTheProxyByteForByteAndNeverForThisMachine)
{
    CapturingReceiver receiver([](int) { return answer(200, "OK"); });
    upload_test::LoopbackProxy proxy(receiver.port());
    UploadClient client(quickOptions());
    const std::string port = std::to_string(receiver.port());
    const ProxyEnvironment environment("http://127.0.0.1:" + std::to_string(proxy.port()),
                                       "intranet.example");

    // A receiver on this machine is reached directly, proxy or not.
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        UploadPage(client, "A17", "http://" + host + ":" + port + "/up?k=1", page(0));
        EXPECT_TRUE(proxy.requests().empty()) << host;
    }
    // Only a host that is neither this machine's nor listed in no_proxy goes
    // through it. The proxy hands it to the receiver whatever host it names.
    const std::string far = "scans.example:" + port;
    UploadPage(client, "A17", "http://" + far + "/up?k=1", page(0));
    const auto seen = proxy.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].head.starts_with("POST http://" + far + "/up?k=1 HTTP/1.0\r\n"))
        << seen[0].head;
    EXPECT_TRUE(seen[0].forwarded);

    const auto requests = receiver.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(comparable(requests[2].raw, far), comparable(requests[0].raw, "127.0.0.1:" + port));
    EXPECT_EQ(requests[2].raw.find("Proxy-"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "im0000.jpg"));
}

TEST_F(UploadClientTest, AProxyThatRefusesTheCredentialsSaysSoAndKeepsThePage)
{
    CapturingReceiver receiver([](int) { return answer(200, "OK"); });
    upload_test::LoopbackProxy proxy(receiver.port(), "clerk:right");
    UploadClient client(quickOptions());
    const std::string url = "http://scans.example:" + std::to_string(receiver.port()) + "/up";
    const std::string at = "@127.0.0.1:" + std::to_string(proxy.port());

    for (const std::string& proxyUrl :
         {"http://127.0.0.1:" + std::to_string(proxy.port()), "http://clerk:wrong" + at}) {
        const ProxyEnvironment environment(proxyUrl);
        const std::string path = page(0);
        EXPECT_EQ(failure(client, url, path), kProxyRefused) << proxyUrl;
        EXPECT_EQ(readText(path), upload_test::pageBytes(0));
    }
    EXPECT_TRUE(receiver.requests().empty());

    // The right ones go to the proxy alone, never on to the receiver.
    const ProxyEnvironment environment("http://clerk:right" + at);
    UploadPage(client, "A17", url, page(0));
    const auto requests = receiver.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].raw.find("Proxy-Authorization"), std::string::npos);
    EXPECT_EQ(requests[0].raw.find("Authorization"), std::string::npos);
}
#endif

#ifdef _WIN32
// The office proxy, as the machine's WinHTTP settings name it.
namespace {

// Names a proxy in the machine's WinHTTP settings (what an administrator's
// "netsh winhttp set proxy" writes) for one scope; the old settings come back.
class MachineProxy
{
public:
    explicit MachineProxy(std::uint16_t port)
    {
        WinHttpGetDefaultProxyConfiguration(&m_old);
        std::wstring server = L"127.0.0.1:" + std::to_wstring(port);
        std::wstring bypass = L"<local>";
        WINHTTP_PROXY_INFO info{WINHTTP_ACCESS_TYPE_NAMED_PROXY, server.data(), bypass.data()};
        m_set = WinHttpSetDefaultProxyConfiguration(&info);
    }
    ~MachineProxy()
    {
        WinHttpSetDefaultProxyConfiguration(&m_old);
        if (m_old.lpszProxy)
            GlobalFree(m_old.lpszProxy);
        if (m_old.lpszProxyBypass)
            GlobalFree(m_old.lpszProxyBypass);
    }
    MachineProxy(const MachineProxy&) = delete;
    MachineProxy& operator=(const MachineProxy&) = delete;

    bool set() const { return m_set; }

private:
    WINHTTP_PROXY_INFO m_old{};
    bool m_set = false;
};

} // namespace

// One test, since the machine's settings are shared by every process of the
// Wine prefix: tests run side by side must not see each other's proxy. Wine's
// WinHTTP takes no proxy from the clerk's settings (it goes direct), so the
// client is told to use the machine's, the path of Windows before 8.1; the
// clerk's settings and PAC scripts need a real Windows PC.
TEST_F(UploadClientTest, ThroughTheMachineProxyByteForByteAndTheLogonForItAlone)
{
    CapturingReceiver receiver([](int index) {
        // The third page meets a receiver that wants Windows logon itself.
        return index == 2 ? answer(401, "Unauthorized",
                                   "WWW-Authenticate: Negotiate\r\nWWW-Authenticate: NTLM\r\n")
                          : answer(200, "OK");
    });
    const std::string port = std::to_string(receiver.port());
    const std::string outside = "scans.example:" + port;
    {
        // Wine takes even a receiver on this machine through the machine's
        // proxy (Windows honours the request's own "no proxy"), so the direct
        // upload to compare with goes before the proxy is named.
        UploadClient direct(quickOptions(), platform::ProxySettings::Machine);
        UploadPage(direct, "A17", "http://127.0.0.1:" + port + "/up?k=1", page(0));
    }
    {
        upload_test::LoopbackProxy proxy(receiver.port());
        const MachineProxy machine(proxy.port());
        ASSERT_TRUE(machine.set());
        UploadClient client(quickOptions(), platform::ProxySettings::Machine);
        try {
            UploadPage(client, "A17", "http://" + outside + "/up?k=1", page(0));
        } catch (const std::runtime_error& e) {
            std::string heads;
            for (const auto& request : proxy.requests())
                heads += request.head;
            FAIL() << e.what() << "; the proxy saw:\n" << heads;
        }
        const auto seen = proxy.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_TRUE(seen[0].head.starts_with("POST http://" + outside + "/up?k=1 HTTP/1.0\r\n"))
            << seen[0].head;
        const auto requests = receiver.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(comparable(requests[1].raw, outside),
                  comparable(requests[0].raw, "127.0.0.1:" + port));
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "im0000.jpg"));

        // The receiver's own challenge is never answered with the clerk's logon.
        EXPECT_EQ(failure(client, "http://" + outside + "/up", page(0)),
                  "HTTP/1.1 401 Unauthorized");
        ASSERT_EQ(receiver.requests().size(), 3u);
        EXPECT_EQ(header(receiver.requests()[2].raw, "Authorization"), "");
    }

    // A proxy that refuses: one that wants a user and password is not offered
    // any; one that wants Windows logon gets the clerk's, once.
    struct Case
    {
        const char* name;
        std::string challenge;
        bool logonOffered;
    };
    const Case cases[] = {
        {"Basic", "Proxy-Authenticate: Basic realm=\"office\"\r\n", false},
        {"Negotiate and NTLM", "Proxy-Authenticate: Negotiate\r\nProxy-Authenticate: NTLM\r\n",
         true},
    };
    const bool underWine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        upload_test::LoopbackProxy proxy(receiver.port(), "clerk:right", c.challenge);
        const MachineProxy machine(proxy.port());
        ASSERT_TRUE(machine.set());
        UploadClient client(quickOptions(), platform::ProxySettings::Machine);
        const std::string path = page(0);
        EXPECT_EQ(failure(client, "http://" + outside + "/up", path), kProxyRefused);
        EXPECT_EQ(readText(path), upload_test::pageBytes(0));
        const auto seen = proxy.requests();
        ASSERT_FALSE(seen.empty());
        for (const auto& request : seen)
            EXPECT_FALSE(request.forwarded);
        // The page went once more with the logon, or not at all. Wine has no
        // logon to give (the second request carries no Proxy-Authorization
        // there); Windows sends its Negotiate or NTLM token.
        ASSERT_EQ(seen.size(), c.logonOffered ? 2u : 1u);
        if (c.logonOffered && !underWine) {
            EXPECT_NE(header(seen[1].head, "Proxy-Authorization"), "") << seen[1].head;
        }
    }
    EXPECT_EQ(receiver.requests().size(), 3u);
}
#endif
