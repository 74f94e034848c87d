// The upload seam: the HTTP side of one page's POST (libcurl on Linux, WinHTTP
// on Windows). Every page on a connection of its own, HTTP/1.0, cookies kept
// in memory for the client's lifetime, no redirects, no credentials, no proxy,
// time-outs on connect and on silence.
#pragma once

#include "app/core/upload/multipart_body.h"

#include <string>

namespace app::upload {

class UploadClient
{
public:
    virtual ~UploadClient() = default;

    // Sends `body` to `url` and reads the whole reply. Succeeds on a 2xx reply
    // without a Location header; throws std::runtime_error otherwise, carrying
    // the status line as received or the transport's error text. Posts from one
    // thread at a time.
    virtual void post(const std::string& url, MultipartBody& body) = 0;

    // Makes the post under way fail at its next step, and every later one until
    // resume(). Safe from any thread.
    virtual void cancel() = 0;
    virtual void resume() = 0;
    virtual bool cancelled() const = 0;
};

// Posts the page file `path` of session `sessionId` to `uploadUrl`, then deletes
// the file. On failure the file stays and the error goes to the caller. A page
// that went through but whose file cannot be deleted is an error too (it would
// be sent again by the next upload), with a message that says so.
// `contentType` and `after` as MultipartBody takes them.
void UploadPage(UploadClient& client, const std::string& sessionId, const std::string& uploadUrl,
                const std::string& path, const std::string& contentType = "image/jpeg",
                const std::vector<FormField>& after = {});

// Whether `url` names an http or https address (scheme compared without regard
// to case). Nothing is sent to any other.
bool isHttpUrl(const std::string& url);

} // namespace app::upload
