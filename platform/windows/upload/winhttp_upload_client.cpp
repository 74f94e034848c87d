#include "platform/windows/upload/winhttp_upload_client.h"

#include "platform/windows/error_text.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cwctype>
#include <memory>
#include <stdexcept>
#include <vector>

namespace platform {
namespace {

using app::upload::MultipartBody;

constexpr wchar_t kUserAgent[] = L"Mozilla/3.0 (compatible; Indy Library)";
constexpr const char* kProxyRefused =
    "The proxy asks for credentials it was not given or did not accept (407 Proxy "
    "Authentication Required)";
constexpr std::size_t kChunk = 64 * 1024;
// What one write hands WinHTTP: small, so that the idle time-out can be
// judged per piece.
constexpr std::size_t kWritePiece = 16 * 1024;

[[noreturn]] void fail(const std::string& text)
{
    throw std::runtime_error(text);
}

std::wstring wide(const std::string& text)
{
    if (text.empty())
        return {};
    // Addresses come from web pages: UTF-8, or the system's code page failing that.
    for (const UINT codePage : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_ACP)}) {
        const DWORD flags = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
        const int length = MultiByteToWideChar(codePage, flags, text.data(),
                                               static_cast<int>(text.size()), nullptr, 0);
        if (length <= 0)
            continue;
        std::wstring out(static_cast<std::size_t>(length), L'\0');
        MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), out.data(),
                            length);
        return out;
    }
    return {};
}

std::string narrow(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(std::max(length, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length,
                        nullptr, nullptr);
    return out;
}

// Closes a WinHTTP handle when it goes.
struct Handle
{
    HINTERNET value = nullptr;
    explicit Handle(HINTERNET handle) : value(handle) {}
    ~Handle()
    {
        if (value)
            WinHttpCloseHandle(value);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

// Where a page goes. Whatever user name or password the address holds is
// dropped here: nothing of it may ever reach the server.
bool isThisMachine(const std::wstring& host)
{
    std::wstring lower = host;
    for (wchar_t& c : lower)
        c = static_cast<wchar_t>(towlower(c));
    return lower == L"localhost" || lower.starts_with(L"127.") || lower == L"::1" ||
           lower == L"[::1]";
}

struct Target
{
    bool secure = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring hostHeader;   // as the URL writes it, with a port that is not the scheme's own
    std::wstring pathAndQuery; // without the fragment
};

Target parseUrl(const std::string& url)
{
    const std::wstring text = wide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength =
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (text.empty() || !WinHttpCrackUrl(text.c_str(), static_cast<DWORD>(text.size()), 0, &parts))
        fail("Invalid upload URL");
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        fail("Invalid upload URL: only http and https are supported");
    Target target;
    target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    target.hostHeader = target.host;
    // An IPv6 address stands in brackets in the URL only.
    if (target.host.size() > 2 && target.host.front() == L'[' && target.host.back() == L']')
        target.host = target.host.substr(1, target.host.size() - 2);
    if (target.host.empty())
        fail("Invalid upload URL");
    target.port = parts.nPort;
    if (parts.nPort != (target.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT))
        target.hostHeader += L":" + std::to_wstring(parts.nPort);
    target.pathAndQuery.assign(parts.lpszUrlPath ? parts.lpszUrlPath : L"", parts.dwUrlPathLength);
    if (parts.lpszExtraInfo)
        target.pathAndQuery.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    target.pathAndQuery = target.pathAndQuery.substr(0, target.pathAndQuery.find(L'#'));
    if (target.pathAndQuery.empty() || target.pathAndQuery.front() != L'/')
        target.pathAndQuery.insert(0, L"/");
    return target;
}

bool isCertificateError(DWORD code)
{
    switch (code) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        return true;
    default:
        return false;
    }
}

void setOption(HINTERNET handle, DWORD option, DWORD value)
{
    WinHttpSetOption(handle, option, &value, sizeof value);
}

// The status line exactly as the server sent it.
std::string statusLineOf(HINTERNET request)
{
    DWORD size = 0;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        nullptr, &size, WINHTTP_NO_HEADER_INDEX);
    std::wstring headers(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                             headers.data(), &size, WINHTTP_NO_HEADER_INDEX))
        return {};
    headers.resize(size / sizeof(wchar_t));
    return narrow(headers.substr(0, headers.find(L"\r\n")));
}

DWORD statusCodeOf(HINTERNET request)
{
    DWORD status = 0, size = sizeof status;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    return status;
}

// Answers a proxy's challenge with the clerk's logon (the system's default
// credentials), for the schemes that carry one: Negotiate and NTLM. False when
// the challenge is not a proxy's or wants a user and password (Basic, Digest)
// that nobody gave the program.
bool offerLogonToProxy(HINTERNET request)
{
    DWORD supported = 0, first = 0, target = 0;
    if (!WinHttpQueryAuthSchemes(request, &supported, &first, &target) ||
        target != WINHTTP_AUTH_TARGET_PROXY)
        return false;
    for (const DWORD scheme : {WINHTTP_AUTH_SCHEME_NEGOTIATE, WINHTTP_AUTH_SCHEME_NTLM})
        if (supported & scheme)
            return WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_PROXY, scheme, nullptr,
                                         nullptr, nullptr);
    return false;
}

bool hasLocation(HINTERNET request)
{
    DWORD size = 0;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, nullptr,
                        &size, WINHTTP_NO_HEADER_INDEX);
    return GetLastError() == ERROR_INSUFFICIENT_BUFFER;
}

} // namespace

// One asynchronous exchange: what the status callback reports, and the
// buffers WinHTTP may still use after a cancelled post has returned. The
// callback keeps it alive until the request handle is gone.
struct WinHttpUploadClient::Exchange
{
    Exchange()
    {
        if (!done || !cancel || !moved)
            fail("WinHTTP: " + errorText(GetLastError()));
    }
    ~Exchange()
    {
        if (done)
            CloseHandle(done);
        if (cancel)
            CloseHandle(cancel);
        if (moved)
            CloseHandle(moved);
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr); // set by cancel()
    HANDLE moved = CreateEventW(nullptr, FALSE, FALSE, nullptr); // bytes of the answer came in
    DWORD error = ERROR_SUCCESS;
    DWORD bytes = 0;
    // The system is still finding the proxy (a PAC script, WPAD): no
    // connection has been tried yet.
    std::atomic<bool> findingProxy{false};
    std::vector<char> buffer = std::vector<char>(kChunk);
};

namespace {

using ExchangeRef = std::shared_ptr<WinHttpUploadClient::Exchange>;

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length)
{
    auto* ref = reinterpret_cast<ExchangeRef*>(context);
    if (!ref)
        return;
    WinHttpUploadClient::Exchange& exchange = **ref;
    switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        SetEvent(exchange.done);
        break;
    case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
        exchange.bytes = *static_cast<DWORD*>(info);
        SetEvent(exchange.done);
        break;
    case WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED:
        SetEvent(exchange.moved);
        break;
    case WINHTTP_CALLBACK_STATUS_DETECTING_PROXY:
        exchange.findingProxy = true;
        SetEvent(exchange.moved);
        break;
    case WINHTTP_CALLBACK_STATUS_RESOLVING_NAME:
    case WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER:
        // The connect time-out counts from here, not from the proxy lookup.
        if (exchange.findingProxy.exchange(false))
            SetEvent(exchange.moved);
        break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        exchange.bytes = length;
        SetEvent(exchange.done);
        break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        exchange.error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
        SetEvent(exchange.done);
        break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
        delete ref;
        break;
    default:
        break;
    }
}

} // namespace

WinHttpUploadClient::WinHttpUploadClient(app::upload::UploadOptions options, ProxySettings proxy)
    : m_options(std::move(options))
{
    if (!m_options.caFile.empty())
        fail("WinHTTP checks certificates against the system's store only");
    // The proxy the clerk's system settings name, PAC scripts included, as for
    // the browser; Windows before 8.1 knows only the machine's WinHTTP proxy.
    // No agent here: the request names it in its place among the headers.
    if (proxy == ProxySettings::Clerk)
        m_session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (!m_session &&
        (proxy == ProxySettings::Machine || GetLastError() == ERROR_INVALID_PARAMETER))
        m_session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (!m_session)
        fail("WinHTTP: " + errorText(GetLastError()));
    setOption(m_session, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER);
}

WinHttpUploadClient::~WinHttpUploadClient()
{
    WinHttpCloseHandle(m_session);
}

void WinHttpUploadClient::cancel()
{
    m_cancelled = true;
    const std::lock_guard lock(m_mutex);
    if (m_current)
        SetEvent(m_current->cancel);
}

void WinHttpUploadClient::post(const std::string& url, MultipartBody& body)
{
    const Target target = parseUrl(url);
    if (m_cancelled)
        fail("Upload cancelled");

    const Handle connection(WinHttpConnect(m_session, target.host.c_str(), target.port, 0));
    if (!connection.value)
        fail("Invalid upload URL: " + errorText(GetLastError(), GetModuleHandleA("winhttp.dll")));
    // The path and query go out as the page gave them: no escaping of ours.
    const Handle request(
        WinHttpOpenRequest(connection.value, L"POST", target.pathAndQuery.c_str(), L"HTTP/1.0",
                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                           WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                               (target.secure ? WINHTTP_FLAG_SECURE : 0)));
    if (!request.value)
        fail("Invalid upload URL: " + errorText(GetLastError(), GetModuleHandleA("winhttp.dll")));
    const HINTERNET h = request.value;

    const ExchangeRef exchange = std::make_shared<Exchange>();
    // The callback's own reference, dropped when the request handle closes.
    auto* callbackRef = new ExchangeRef(exchange);
    if (WinHttpSetStatusCallback(
            h, onStatus,
            WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                WINHTTP_CALLBACK_FLAG_DETECTING_PROXY | WINHTTP_CALLBACK_FLAG_RESOLVE_NAME |
                WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER,
            0) == WINHTTP_INVALID_STATUS_CALLBACK) {
        delete callbackRef;
        fail("WinHTTP: " + errorText(GetLastError()));
    }
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(callbackRef);
    WinHttpSetOption(h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);

    {
        const std::lock_guard lock(m_mutex);
        m_current = exchange.get();
    }
    struct Forget
    {
        WinHttpUploadClient& client;
        ~Forget()
        {
            const std::lock_guard lock(client.m_mutex);
            client.m_current = nullptr;
        }
    } forget{*this};
    if (m_cancelled)
        fail("Upload cancelled");

    // No redirect followed. The receiver is never offered credentials: the
    // system never sends the clerk's logon on its own (high policy), and only a
    // proxy's challenge is answered, below. Every page goes on a connection of
    // its own, except through a proxy, where NTLM needs its challenge and the
    // answer on one connection.
    const bool thisMachine = isThisMachine(target.host);
    setOption(h, WINHTTP_OPTION_DISABLE_FEATURE,
              WINHTTP_DISABLE_REDIRECTS |
                  (thisMachine ? WINHTTP_DISABLE_KEEP_ALIVE | WINHTTP_DISABLE_AUTHENTICATION : 0));
    setOption(h, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER);
    setOption(h, WINHTTP_OPTION_AUTOLOGON_POLICY, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH);
    if (thisMachine) {
        // A receiver on this machine is reached directly, whatever the proxy settings say.
        WINHTTP_PROXY_INFO direct{WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr};
        WinHttpSetOption(h, WINHTTP_OPTION_PROXY, &direct, sizeof direct);
    }
    const int connectMs = static_cast<int>(m_options.connectTimeout.count());
    const int idleMs = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(m_options.idleTimeout).count());
    WinHttpSetTimeouts(h, connectMs, connectMs, idleMs, idleMs);

    const std::uint64_t total = body.size();
    // The head in the Linux client's order, byte for byte.
    const std::wstring headers =
        L"Host: " + target.hostHeader + L"\r\nContent-Type: multipart/form-data; boundary=" +
        wide(body.boundary()) + L"\r\nContent-Length: " + std::to_wstring(total) +
        L"\r\nAccept: text/html, */*\r\nUser-Agent: " + kUserAgent +
        L"\r\nConnection: keep-alive\r\n";
    if (!WinHttpAddRequestHeaders(h, headers.c_str(), static_cast<DWORD>(headers.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
        fail("WinHTTP: " + errorText(GetLastError(), GetModuleHandleA("winhttp.dll")));

    std::uint64_t sent = 0;
    bool connected = false;
    const auto sentText = [&] { return std::to_string(sent) + " of " + std::to_string(total); };
    const auto failure = [&](DWORD code, bool writing) -> std::string {
        if (m_cancelled || code == ERROR_WINHTTP_OPERATION_CANCELLED)
            return "Upload cancelled";
        const std::string during =
            writing ? " before the whole page was sent (" + sentText() + " bytes)" : std::string();
        switch (code) {
        case ERROR_WINHTTP_TIMEOUT:
            if (!connected)
                return "Connection timed out after " + std::to_string(connectMs) + " ms";
            return "Timed out: nothing sent or received for " +
                   std::to_string(m_options.idleTimeout.count()) + " s" + during;
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return "Failed to connect to " + narrow(target.host) + " port " +
                   std::to_string(target.port) + ": Couldn't connect to server";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return "Couldn't resolve host name";
        case ERROR_WINHTTP_CONNECTION_ERROR:
        case WSAECONNRESET:
        case WSAECONNABORTED:
            return "The connection was reset" + during;
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
            return "The server's certificate does not name " + narrow(target.host);
        default:
            break;
        }
        const std::string text = errorText(code, GetModuleHandleA("winhttp.dll"));
        if (isCertificateError(code))
            return "The server's certificate was refused: " + text;
        return text + " (WinHTTP error " + std::to_string(code) + ")" + during;
    };
    // Waits for the step just started: its completion, an error, a cancel, or
    // the step's time limit (WinHTTP's own time-outs do not hold in every
    // asynchronous step). Connecting, with the TLS handshake, has the connect
    // time-out, counted from the moment the system has found the proxy (a PAC
    // lookup has the idle time-out of its own); every later step the idle one,
    // counted again whenever WinHTTP says bytes of the answer came in. Pieces are written small
    // enough that a piece taking that long means the line stood still. An answer head that trickles
    // in slower than that is cut: WinHTTP shows no bytes of it before the whole head is in.
    const auto await = [&](BOOL started, bool writing, int limitMs) {
        if (!started)
            fail(failure(GetLastError(), writing));
        const HANDLE events[] = {exchange->done, exchange->cancel, exchange->moved};
        for (;;) {
            const bool findingProxy = exchange->findingProxy;
            const int waitMs = findingProxy ? std::max(limitMs, idleMs) : limitMs;
            const DWORD woke =
                WaitForMultipleObjects(3, events, FALSE, static_cast<DWORD>(std::max(waitMs, 1)));
            if (woke == WAIT_OBJECT_0 + 2)
                continue;
            if (woke == WAIT_TIMEOUT && findingProxy)
                fail("Timed out finding the proxy after " +
                     std::to_string(std::max(limitMs, idleMs) / 1000) +
                     " s (the system's proxy settings or script)");
            if (woke == WAIT_TIMEOUT)
                fail(failure(ERROR_WINHTTP_TIMEOUT, writing));
            if (woke != WAIT_OBJECT_0)
                fail("Upload cancelled");
            break;
        }
        if (exchange->error != ERROR_SUCCESS)
            fail(failure(exchange->error, writing));
    };

    const auto sendWhole = [&] {
        connected = false;
        sent = 0;
        await(WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                                 static_cast<DWORD>(total), 0),
              false, connectMs);
        connected = true;
        for (;;) {
            const std::size_t n = body.read(exchange->buffer.data(), kWritePiece);
            if (n == 0)
                break;
            exchange->bytes = 0;
            await(WinHttpWriteData(h, exchange->buffer.data(), static_cast<DWORD>(n), nullptr),
                  true, idleMs);
            sent += exchange->bytes;
        }
        await(WinHttpReceiveResponse(h, nullptr), false, idleMs);
        return statusCodeOf(h);
    };

    DWORD status = sendWhole();
    // A proxy that asks gets the clerk's logon once, with the whole page again.
    if (status == HTTP_STATUS_PROXY_AUTH_REQ && !thisMachine && offerLogonToProxy(h)) {
        body.rewind();
        status = sendWhole();
    }
    const std::string statusLine = statusLineOf(h);
    if (status == HTTP_STATUS_PROXY_AUTH_REQ)
        fail(kProxyRefused);
    if (status < 200 || status >= 300 || hasLocation(h))
        fail(statusLine);
    // The whole answer is read, as the page's server sent it.
    for (;;) {
        exchange->bytes = 0;
        await(WinHttpReadData(h, exchange->buffer.data(),
                              static_cast<DWORD>(exchange->buffer.size()), nullptr),
              false, idleMs);
        if (exchange->bytes == 0)
            break;
    }
    // A page counts as taken only when all of it went out before the 2xx.
    if (sent != total)
        fail("The connection ended before the whole page was sent (" + sentText() + " bytes)");
}

} // namespace platform
