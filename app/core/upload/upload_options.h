// Settings of the upload client that tests change; the program uses the defaults.
#pragma once

#include <chrono>
#include <string>

namespace app::upload {

struct UploadOptions
{
    std::chrono::milliseconds connectTimeout{10'000};
    // The page fails when nothing moves either way for this long.
    std::chrono::seconds idleTimeout{30};
    // Extra certificate authorities (PEM file) to trust instead of the system
    // store; empty = the system store.
    std::string caFile;
};

// The defaults, with the time-outs taken from VELTOR_UPLOAD_CONNECT_TIMEOUT_MS
// and VELTOR_UPLOAD_IDLE_TIMEOUT_S where they hold a positive number, so tests
// of the whole program need not wait half a minute for a silent server.
UploadOptions optionsFromEnvironment();

} // namespace app::upload
