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

} // namespace app::upload
