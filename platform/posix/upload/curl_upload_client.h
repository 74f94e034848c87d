// The HTTP side of the upload on libcurl: the Linux side of the core's upload
// seam. One POST per page on a fresh connection, cookies kept in memory for the
// client's lifetime, no redirects, no credentials, no proxy, time-outs on
// connect and on silence. libcurl is loaded at the first post and unloaded by
// release(). No Qt.
#pragma once

#include "app/core/upload/upload_client.h"
#include "app/core/upload/upload_options.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct CurlApi;
class CurlLibrary;

class CurlUploadClient : public app::upload::UploadClient
{
public:
    explicit CurlUploadClient(app::upload::UploadOptions options = {});
    ~CurlUploadClient() override;
    CurlUploadClient(const CurlUploadClient&) = delete;
    CurlUploadClient& operator=(const CurlUploadClient&) = delete;

    // Throws std::runtime_error also when libcurl cannot be loaded.
    void post(const std::string& url, app::upload::MultipartBody& body) override;
    // Unloads libcurl, keeping the cookies for the next post.
    void release() noexcept override;

    void cancel() override { m_cancelled = true; }
    void resume() override { m_cancelled = false; }
    bool cancelled() const override { return m_cancelled; }

private:
    struct Cookies;
    // The library, loaded now if it was not.
    const CurlApi& loaded();

    app::upload::UploadOptions m_options;
    std::unique_ptr<CurlLibrary> m_library;
    std::unique_ptr<Cookies> m_cookies;      // while the library is loaded
    std::vector<std::string> m_savedCookies; // while it is not
    std::atomic<bool> m_cancelled{false};
};

} // namespace platform
