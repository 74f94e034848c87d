#include "app/core/upload/upload_client.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <strings.h>

namespace app::upload {

void UploadPage(UploadClient& client, const std::string& sessionId, const std::string& uploadUrl,
                const std::string& path)
{
    {
        MultipartBody body(makeBoundary(std::chrono::system_clock::now()), sessionId, path);
        client.post(uploadUrl, body);
    }
    // The server has the page: a file that stays would be sent again next time.
    if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
        const int error = errno;
        throw std::runtime_error("The page " + path + " was sent but could not be deleted (" +
                                 std::strerror(error) + "); it will be sent again");
    }
}

bool isHttpUrl(const std::string& url)
{
    return strncasecmp(url.c_str(), "http://", 7) == 0 ||
           strncasecmp(url.c_str(), "https://", 8) == 0;
}

} // namespace app::upload
