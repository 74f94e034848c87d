// The HTTP side of the upload on libcurl: the Linux side of the core's upload
// seam. One POST per page on a fresh connection, cookies kept in memory for the
// client's lifetime, no redirects, no credentials, no proxy, time-outs on
// connect and on silence. No Qt.
#pragma once

#include "app/core/upload/upload_client.h"
#include "app/core/upload/upload_options.h"

#include <atomic>
#include <memory>
#include <string>

namespace platform {

class CurlUploadClient : public app::upload::UploadClient
{
public:
    explicit CurlUploadClient(app::upload::UploadOptions options = {});
    ~CurlUploadClient() override;
    CurlUploadClient(const CurlUploadClient&) = delete;
    CurlUploadClient& operator=(const CurlUploadClient&) = delete;

    void post(const std::string& url, app::upload::MultipartBody& body) override;

    void cancel() override { m_cancelled = true; }
    void resume() override { m_cancelled = false; }
    bool cancelled() const override { return m_cancelled; }

private:
    struct Cookies;
    app::upload::UploadOptions m_options;
    std::unique_ptr<Cookies> m_cookies;
    std::atomic<bool> m_cancelled{false};
};

} // namespace platform
