#include "app/core/upload/upload_client.h"

#include "app/core/files/file_system.h"

#include <chrono>
#include <stdexcept>
#include <string_view>

namespace app::upload {

void UploadPage(UploadClient& client, const std::string& sessionId, const std::string& uploadUrl,
                const std::string& path, const std::string& contentType,
                const std::vector<FormField>& after)
{
    {
        MultipartBody body(makeBoundary(std::chrono::system_clock::now()), sessionId, path,
                           contentType, after);
        client.post(uploadUrl, body);
    }
    // The server has the page: a file that stays would be sent again next time.
    std::string reason;
    if (!deleteFile(path, &reason))
        throw std::runtime_error("The page " + path + " was sent but could not be deleted (" +
                                 reason + "); it will be sent again");
}

namespace {

bool startsWithNoCase(const std::string& text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != prefix[i])
            return false;
    }
    return true;
}

} // namespace

bool isHttpUrl(const std::string& url)
{
    return startsWithNoCase(url, "http://") || startsWithNoCase(url, "https://");
}

} // namespace app::upload
