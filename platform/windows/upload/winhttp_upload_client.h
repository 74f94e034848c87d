// The HTTP side of the upload on WinHTTP: the Windows side of the core's
// upload seam. One POST per page on a connection of its own, the body written
// from the core's multipart body as it is read from disk, cookies kept by the
// WinHTTP session for the client's lifetime (in memory only), no redirects,
// no credentials for the receiver, the system's proxy (answering its challenge
// with the clerk's logon), the system's certificate store for https, and
// time-outs on connect and on silence.
#pragma once

#include "app/core/upload/upload_client.h"
#include "app/core/upload/upload_options.h"

#include <atomic>
#include <mutex>
#include <string>

namespace platform {

// Where the proxy comes from.
enum class ProxySettings {
    // The clerk's settings as the browser has them, PAC scripts and automatic
    // detection included (Windows 8.1 on); the machine's before that.
    Clerk,
    // The machine's WinHTTP proxy only, as "netsh winhttp set proxy" names it.
    Machine,
};

class WinHttpUploadClient : public app::upload::UploadClient
{
public:
    // Throws std::runtime_error when WinHTTP cannot be opened, or for a CA
    // file: on Windows the system's certificate store is the only one.
    explicit WinHttpUploadClient(app::upload::UploadOptions options = {},
                                 ProxySettings proxy = ProxySettings::Clerk);
    ~WinHttpUploadClient() override;
    WinHttpUploadClient(const WinHttpUploadClient&) = delete;
    WinHttpUploadClient& operator=(const WinHttpUploadClient&) = delete;

    void post(const std::string& url, app::upload::MultipartBody& body) override;

    // Makes the post under way give up at once; its request is closed.
    void cancel() override;
    void resume() override { m_cancelled = false; }
    bool cancelled() const override { return m_cancelled; }

    struct Exchange;

private:
    app::upload::UploadOptions m_options;
    void* m_session = nullptr; // HINTERNET
    std::atomic<bool> m_cancelled{false};
    std::mutex m_mutex;
    Exchange* m_current = nullptr; // the post under way, under m_mutex
};

} // namespace platform
