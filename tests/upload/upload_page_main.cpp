// upload_page URL ID FILE: posts one page file as the scan station does, then
// deletes it. For scripts that check the upload against other programs.
#include "platform/posix/upload/curl_upload_client.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s URL ID FILE\n", argv[0]);
        return 2;
    }
    try {
        platform::CurlUploadClient client;
        app::upload::UploadPage(client, argv[2], argv[1], argv[3]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
        return 1;
    }
    return 0;
}
