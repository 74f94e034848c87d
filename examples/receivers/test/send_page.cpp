// Sends one page file the way "Guardar >>" does (the same multipart body and
// HTTP client), so the receiver examples are tested against the real upload.
//
//   send_page <upload URL> <session id> <page file>
//
// Exits 0 when the receiver took the page; otherwise prints what the window's
// caption would show and exits 1.
#include "app/core/upload/multipart_body.h"
#include "platform/posix/upload/curl_upload_client.h"

#include <chrono>
#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <upload URL> <session id> <page file>\n", argv[0]);
        return 2;
    }
    try {
        app::upload::MultipartBody body(app::upload::makeBoundary(std::chrono::system_clock::now()),
                                        argv[2], argv[3]);
        platform::CurlUploadClient client;
        client.post(argv[1], body);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Error: %s\n", error.what());
        return 1;
    }
    return 0;
}
