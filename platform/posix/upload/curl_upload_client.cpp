#include "platform/posix/upload/curl_upload_client.h"

#include "platform/posix/upload/curl_boundary.h"
#include "platform/posix/upload/curl_library.h"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <strings.h>
#include <thread>
#include <vector>

namespace platform {
namespace {

using app::upload::MultipartBody;

constexpr const char* kAccept = "Accept: text/html, */*";
constexpr const char* kUserAgent = "User-Agent: Mozilla/3.0 (compatible; Indy Library)";
const std::string kLoopbackHosts = "localhost,127.0.0.0/8,::1";
constexpr const char* kProxyRefused =
    "The proxy asks for credentials it was not given or did not accept (407 Proxy "
    "Authentication Required)";

// Frees what the library made with the library's own function.
template <class T> struct CurlDeleter
{
    void (*free)(T*) = nullptr;
    void operator()(T* p) const { free(p); }
};
using EasyHandle = std::unique_ptr<CURL, CurlDeleter<CURL>>;
using HeaderList = std::unique_ptr<curl_slist, CurlDeleter<curl_slist>>;
using UrlHandle = std::unique_ptr<CURLU, CurlDeleter<CURLU>>;

void appendHeader(const CurlApi& curl, HeaderList& list, const std::string& line)
{
    curl_slist* grown = curl.slist_append(list.get(), line.c_str());
    if (!grown)
        throw std::bad_alloc();
    list.release();
    list.reset(grown);
}

// An absolute http(s) URL with any user name and password taken out: nothing
// from the URL may turn into an Authorization header.
std::string checkedUrl(const CurlApi& curl, const std::string& url)
{
    UrlHandle parsed(curl.url(), {curl.url_cleanup});
    if (!parsed)
        throw std::bad_alloc();
    if (curl.url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK)
        throw std::runtime_error("Invalid upload URL");
    char* scheme = nullptr;
    curl.url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
    const bool supported =
        scheme && (strcasecmp(scheme, "http") == 0 || strcasecmp(scheme, "https") == 0);
    curl.free(scheme);
    if (!supported)
        throw std::runtime_error("Invalid upload URL: only http and https are supported");
    curl.url_set(parsed.get(), CURLUPART_USER, nullptr, 0);
    curl.url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);
    curl.url_set(parsed.get(), CURLUPART_OPTIONS, nullptr, 0);
    char* clean = nullptr;
    if (curl.url_get(parsed.get(), CURLUPART_URL, &clean, 0) != CURLUE_OK || !clean)
        throw std::runtime_error("Invalid upload URL");
    std::string result(clean);
    curl.free(clean);
    return result;
}

// State one transfer's callbacks share; no exception may cross into libcurl.
struct Exchange
{
    const CurlApi* curl = nullptr;
    CURL* easy = nullptr;
    bool secure = false;
    MultipartBody* body = nullptr;
    const std::atomic<bool>* cancelled = nullptr;
    std::chrono::steady_clock::duration idleLimit{};
    std::chrono::steady_clock::time_point lastMove = std::chrono::steady_clock::now();
    curl_off_t lastTotal = -1;
    bool idleTimedOut = false;
    std::string statusLine;
    bool location = false;
    bool answeredEarly = false;
    std::string readError;
    // Sockets libcurl opened for this transfer and has not closed yet.
    std::vector<curl_socket_t> sockets;
    // The connection the final answer came on and the bytes written to it by
    // then: the receiver has the page only once it acknowledged all of them.
    curl_socket_t answerSocket = CURL_SOCKET_BAD;
    std::uint64_t writtenAtAnswer = 0;
    bool acknowledgementChecked = false;
    // Of those, what the receiver had not acknowledged when the connection closed.
    std::optional<std::uint64_t> unacknowledged;
};

// TCP's closed state (TCP_CLOSE), where a reset leaves a connection.
constexpr std::uint8_t kTcpClosed = 7;

struct Acknowledgement
{
    std::uint64_t acknowledged = 0; // bytes the peer acknowledged
    std::uint64_t written = 0;      // bytes written to the socket so far
    bool closed = false;            // reset or fully closed: nothing more will come
};

std::optional<Acknowledgement> acknowledgementOf(curl_socket_t socket)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    int queued = 0; // written but not yet acknowledged
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked ||
        ::ioctl(socket, SIOCOUTQ, &queued) != 0 || queued < 0)
        return std::nullopt;
    return Acknowledgement{info.tcpi_bytes_acked,
                           info.tcpi_bytes_acked + static_cast<std::uint64_t>(queued),
                           info.tcpi_state == kTcpClosed};
}

// Waits while the receiver still acknowledges bytes of the request (a server
// may answer first and read on), at most the idle limit without progress;
// notes what stayed unacknowledged.
void checkAcknowledged(Exchange& exchange, curl_socket_t socket)
{
    exchange.acknowledgementChecked = true;
    std::uint64_t last = 0;
    auto lastMove = std::chrono::steady_clock::now();
    for (;;) {
        const std::optional<Acknowledgement> now = acknowledgementOf(socket);
        if (!now) {
            exchange.unacknowledged = exchange.writtenAtAnswer; // nothing to show it arrived
            return;
        }
        if (now->acknowledged >= exchange.writtenAtAnswer)
            return;
        if (now->acknowledged != last) {
            last = now->acknowledged;
            lastMove = std::chrono::steady_clock::now();
        }
        if (now->closed || exchange.cancelled->load() ||
            std::chrono::steady_clock::now() - lastMove >= exchange.idleLimit) {
            exchange.unacknowledged = exchange.writtenAtAnswer - now->acknowledged;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Bytes that moved on the connection's sockets, either way, as the kernel
// counts them: an answer trickling in moves this long before libcurl has a
// whole header line to show for it.
curl_off_t socketTraffic(const Exchange& exchange)
{
    curl_off_t total = 0;
    for (const curl_socket_t socket : exchange.sockets) {
        tcp_info info{};
        socklen_t length = sizeof info;
        if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
            length >= offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
            total += static_cast<curl_off_t>(info.tcpi_bytes_acked + info.tcpi_bytes_received);
    }
    return total;
}

// The socket the answer comes on: of the ones libcurl opened (one per address
// it tried), the one with a peer, or the only one (a reset takes the peer).
curl_socket_t connectedSocket(const Exchange& exchange)
{
    for (const curl_socket_t socket : exchange.sockets) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0)
            return socket;
    }
    return exchange.sockets.size() == 1 ? exchange.sockets.front() : CURL_SOCKET_BAD;
}

// The hosts that never go through a proxy: this machine's own, then what the
// environment lists ("*" alone: none do).
std::string directHosts(const char* environment)
{
    const std::string listed = environment ? environment : "";
    if (listed == "*")
        return listed;
    return listed.empty() ? kLoopbackHosts : kLoopbackHosts + "," + listed;
}

curl_socket_t openSocket(void* user, curlsocktype, curl_sockaddr* address)
{
    auto* exchange = static_cast<Exchange*>(user);
    const curl_socket_t socket =
        ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (socket == CURL_SOCKET_BAD)
        return socket;
    try {
        exchange->sockets.push_back(socket);
    } catch (...) {
        ::close(socket);
        return CURL_SOCKET_BAD;
    }
    return socket;
}

int closeSocket(void* user, curl_socket_t socket)
{
    auto* exchange = static_cast<Exchange*>(user);
    if (socket == exchange->answerSocket && !exchange->acknowledgementChecked)
        checkAcknowledged(*exchange, socket);
    std::erase(exchange->sockets, socket);
    return ::close(socket);
}

size_t readBody(char* buffer, size_t size, size_t count, void* user) noexcept
{
    auto* exchange = static_cast<Exchange*>(user);
    return atCurlBoundary(exchange->readError, size_t{CURL_READFUNC_ABORT},
                          [&] { return exchange->body->read(buffer, size * count); });
}

// "HTTP/1.1 100 Continue" and the other 1xx replies that precede the real one.
bool isInterim(std::string_view statusLine)
{
    const auto space = statusLine.find(' ');
    return space != std::string_view::npos && space + 1 < statusLine.size() &&
           statusLine[space + 1] == '1';
}

// Each reply (an interim 100 first, then the final one) starts with its status
// line. False when the transfer must stop.
bool noteHeaderLine(Exchange& exchange, std::string_view line)
{
    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
        exchange.statusLine.assign(line);
        exchange.location = false;
        // A final answer before the last body byte went out: the server cannot
        // have the page, whatever it says. Stop sending.
        curl_off_t sent = 0;
        exchange.curl->easy_getinfo(exchange.easy, CURLINFO_SIZE_UPLOAD_T, &sent);
        if (!isInterim(line) && static_cast<std::uint64_t>(sent) < exchange.body->size()) {
            exchange.answeredEarly = true;
            return false;
        }
        if (!isInterim(line)) {
            // Handed to the kernel is not received: the whole request, head and
            // body, must be acknowledged by the time the connection closes.
            const curl_socket_t socket = connectedSocket(exchange);
            const std::optional<Acknowledgement> now =
                socket == CURL_SOCKET_BAD ? std::nullopt : acknowledgementOf(socket);
            exchange.answerSocket = now ? socket : CURL_SOCKET_BAD;
            exchange.writtenAtAnswer = now ? now->written : 0;
        }
    } else if (line.size() >= 9 && strncasecmp(line.data(), "location:", 9) == 0) {
        exchange.location = true;
    }
    return true;
}

size_t readHeader(char* buffer, size_t size, size_t count, void* user) noexcept
{
    auto* exchange = static_cast<Exchange*>(user);
    const size_t length = size * count;
    std::string_view line(buffer, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    // Any answer but the length ends the transfer with CURLE_WRITE_ERROR.
    return atCurlBoundary(exchange->readError, size_t{0},
                          [&] { return noteHeaderLine(*exchange, line) ? length : 0; });
}

size_t discardReply(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// Called often while bytes move and about once a second while none do.
int checkProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent)
{
    auto* exchange = static_cast<Exchange*>(user);
    if (exchange->cancelled->load())
        return 1;
    const auto now = std::chrono::steady_clock::now();
    // Until the connection (with its TLS handshake) stands, the connect time-out rules.
    curl_off_t connected = 0, handshaken = 0;
    exchange->curl->easy_getinfo(exchange->easy, CURLINFO_CONNECT_TIME_T, &connected);
    exchange->curl->easy_getinfo(exchange->easy, CURLINFO_APPCONNECT_TIME_T, &handshaken);
    if (connected == 0 || (exchange->secure && handshaken == 0)) {
        exchange->lastMove = now;
        return 0;
    }
    const curl_off_t total = received + sent + socketTraffic(*exchange);
    if (total != exchange->lastTotal) {
        exchange->lastTotal = total;
        exchange->lastMove = now;
    } else if (now - exchange->lastMove >= exchange->idleLimit) {
        exchange->idleTimedOut = true;
        return 1;
    }
    return 0;
}

bool isSuccess(long status)
{
    return status >= 200 && status < 300;
}

} // namespace

// Cookies live in a share object while the library is loaded and never touch
// disk; in between they are kept here as the library writes them out.
struct CurlUploadClient::Cookies
{
    const CurlApi& curl;
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    explicit Cookies(const CurlApi& api) : curl(api)
    {
        share = curl.share_init();
        if (!share)
            throw std::bad_alloc();
        curl.share_setopt(share, CURLSHOPT_LOCKFUNC, &Cookies::lock);
        curl.share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Cookies::unlock);
        curl.share_setopt(share, CURLSHOPT_USERDATA, this);
        curl.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    }
    ~Cookies() { curl.share_cleanup(share); }
    Cookies(const Cookies&) = delete;
    Cookies& operator=(const Cookies&) = delete;

    // The cookies as lines of the Netscape cookie file format.
    std::vector<std::string> save() const
    {
        std::vector<std::string> lines;
        const EasyHandle easy(curl.easy_init(), {curl.easy_cleanup});
        if (!easy)
            return lines;
        curl.easy_setopt(easy.get(), CURLOPT_SHARE, share);
        curl_slist* list = nullptr;
        if (curl.easy_getinfo(easy.get(), CURLINFO_COOKIELIST, &list) != CURLE_OK)
            return lines;
        for (const curl_slist* item = list; item; item = item->next)
            lines.emplace_back(item->data);
        curl.slist_free_all(list);
        return lines;
    }
    void restore(const std::vector<std::string>& lines)
    {
        if (lines.empty())
            return;
        const EasyHandle easy(curl.easy_init(), {curl.easy_cleanup});
        if (!easy)
            throw std::bad_alloc();
        curl.easy_setopt(easy.get(), CURLOPT_SHARE, share);
        for (const std::string& line : lines)
            curl.easy_setopt(easy.get(), CURLOPT_COOKIELIST, line.c_str());
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user)
    {
        static_cast<Cookies*>(user)->locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user)
    {
        static_cast<Cookies*>(user)->locks[static_cast<std::size_t>(data)].unlock();
    }
};

CurlUploadClient::CurlUploadClient(app::upload::UploadOptions options)
    : m_options(std::move(options))
{
}

CurlUploadClient::~CurlUploadClient()
{
    release();
}

const CurlApi& CurlUploadClient::loaded()
{
    if (!m_library) {
        auto library = std::make_unique<CurlLibrary>();
        auto cookies = std::make_unique<Cookies>(library->api());
        cookies->restore(m_savedCookies);
        m_library = std::move(library);
        m_cookies = std::move(cookies);
        m_savedCookies.clear();
    }
    return m_library->api();
}

void CurlUploadClient::release() noexcept
{
    if (!m_library)
        return;
    try {
        m_savedCookies = m_cookies->save();
    } catch (...) {
        // The cookies go; the next upload starts without them, as a new run would.
        m_savedCookies.clear();
    }
    m_cookies.reset();
    m_library.reset();
}

void CurlUploadClient::post(const std::string& url, MultipartBody& body)
{
    const CurlApi& curl = loaded();
    const std::string target = checkedUrl(curl, url);
    // Outlive the handle: its clean-up may still close a socket through them.
    Exchange exchange;
    char errorText[CURL_ERROR_SIZE] = {};
    EasyHandle easy(curl.easy_init(), {curl.easy_cleanup});
    if (!easy)
        throw std::bad_alloc();

    HeaderList headers(nullptr, {curl.slist_free_all});
    appendHeader(curl, headers, "Content-Type: multipart/form-data; boundary=" + body.boundary());
    appendHeader(curl, headers, "Content-Length: " + std::to_string(body.size()));
    appendHeader(curl, headers, kAccept);
    appendHeader(curl, headers, kUserAgent);
    appendHeader(curl, headers, "Connection: keep-alive");
    appendHeader(curl, headers, "Expect:");

    exchange.curl = &curl;
    exchange.body = &body;
    exchange.cancelled = &m_cancelled;
    exchange.idleLimit = m_options.idleTimeout;
    exchange.easy = easy.get();
    exchange.secure = strncasecmp(target.c_str(), "https:", 6) == 0;

    CURL* h = easy.get();
    curl.easy_setopt(h, CURLOPT_URL, target.c_str());
    curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl.easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    curl.easy_setopt(h, CURLOPT_POST, 1L);
    curl.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl.easy_setopt(h, CURLOPT_READFUNCTION, &readBody);
    curl.easy_setopt(h, CURLOPT_READDATA, &exchange);
    // Larger reads from the file mean fewer trips through the callback.
    curl.easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 256L * 1024);
    curl.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl.easy_setopt(h, CURLOPT_HEADERFUNCTION, &readHeader);
    curl.easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
    curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, &discardReply);
    curl.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &checkProgress);
    curl.easy_setopt(h, CURLOPT_XFERINFODATA, &exchange);
    curl.easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &openSocket);
    curl.easy_setopt(h, CURLOPT_OPENSOCKETDATA, &exchange);
    curl.easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &closeSocket);
    curl.easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &exchange);
    // Every page on a connection of its own.
    curl.easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl.easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // The proxy the environment names (http_proxy, https_proxy, no_proxy), as
    // for the browser; a receiver on this machine is always reached directly.
    const std::string noProxy =
        directHosts(std::getenv("no_proxy") ? std::getenv("no_proxy") : std::getenv("NO_PROXY"));
    curl.easy_setopt(h, CURLOPT_NOPROXY, noProxy.c_str());
    // A tunnel's own answer ("200 Connection established") is not the receiver's.
    curl.easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(m_options.connectTimeout.count()));
    curl.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_options.caFile.empty())
        curl.easy_setopt(h, CURLOPT_CAINFO, m_options.caFile.c_str());
    curl.easy_setopt(h, CURLOPT_SHARE, m_cookies->share);
    curl.easy_setopt(h, CURLOPT_COOKIEFILE, ""); // cookie engine on, no file read

    const CURLcode result = curl.easy_perform(h);
    // libcurl closes a connection it may not reuse before it returns; should
    // it ever keep this one, the answer's connection is judged now.
    if (exchange.answerSocket != CURL_SOCKET_BAD && !exchange.acknowledgementChecked &&
        std::find(exchange.sockets.begin(), exchange.sockets.end(), exchange.answerSocket) !=
            exchange.sockets.end())
        checkAcknowledged(exchange, exchange.answerSocket);
    long status = 0;
    curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t sent = 0;
    curl.easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &sent);
    const std::string sentText = std::to_string(sent) + " of " + std::to_string(body.size());

    long tunnelStatus = 0;
    curl.easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &tunnelStatus);
    if (status == 407 || tunnelStatus == 407)
        throw std::runtime_error(kProxyRefused);
    // A refusal that arrived is reported as the server said it, even when the
    // connection broke afterwards.
    if (status != 0 && !isSuccess(status))
        throw std::runtime_error(exchange.statusLine);
    if (exchange.answeredEarly)
        throw std::runtime_error(exchange.statusLine + " came before the whole page was sent (" +
                                 sentText + " bytes)");
    if (result != CURLE_OK) {
        if (!exchange.readError.empty())
            throw std::runtime_error(exchange.readError);
        if (exchange.idleTimedOut)
            throw std::runtime_error("Timed out: nothing sent or received for " +
                                     std::to_string(m_options.idleTimeout.count()) + " s");
        if (result == CURLE_ABORTED_BY_CALLBACK)
            throw std::runtime_error("Upload cancelled");
        throw std::runtime_error(errorText[0] ? errorText : curl.easy_strerror(result));
    }
    if (exchange.location)
        throw std::runtime_error(exchange.statusLine);
    if (exchange.answerSocket == CURL_SOCKET_BAD)
        throw std::runtime_error("Unable to tell whether the receiver took the whole page");
    if (exchange.unacknowledged)
        throw std::runtime_error(exchange.statusLine +
                                 " came, but the receiver did not take the "
                                 "whole page (" +
                                 std::to_string(*exchange.unacknowledged) +
                                 " bytes never acknowledged)");
    // A page counts as taken only when all of it went out before the 2xx.
    if (static_cast<std::uint64_t>(sent) != body.size())
        throw std::runtime_error("The connection ended before the whole page was sent (" +
                                 sentText + " bytes)");
}

} // namespace platform
