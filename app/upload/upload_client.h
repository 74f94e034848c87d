// The HTTP side of the upload, on libcurl: one POST per page on a fresh
// connection, cookies kept in memory for the client's lifetime, no redirects,
// no credentials, no proxy, time-outs on connect and on silence.
#pragma once

#include "app/upload/multipart_body.h"
#include "app/upload/upload_options.h"

#include <atomic>
#include <memory>
#include <string>

namespace app::upload {

class UploadClient
{
public:
    explicit UploadClient(UploadOptions options = {});
    ~UploadClient();
    UploadClient(const UploadClient&) = delete;
    UploadClient& operator=(const UploadClient&) = delete;

    // Sends `body` to `url` and reads the whole reply. Succeeds on a 2xx reply
    // without a Location header; throws std::runtime_error otherwise, carrying
    // the status line as received or the transport's error text. Posts from one
    // thread at a time.
    void post(const std::string& url, MultipartBody& body);

    // Makes the post under way fail at its next step, and every later one until
    // resume(). Safe from any thread.
    void cancel() { m_cancelled = true; }
    void resume() { m_cancelled = false; }
    bool cancelled() const { return m_cancelled; }

private:
    struct Cookies;
    UploadOptions m_options;
    std::unique_ptr<Cookies> m_cookies;
    std::atomic<bool> m_cancelled{false};
};

// Posts the page file `path` of session `sessionId` to `uploadUrl`, then deletes
// the file. On failure the file stays and the error goes to the caller.
void UploadPage(UploadClient& client, const std::string& sessionId, const std::string& uploadUrl,
                const std::string& path);

} // namespace app::upload
