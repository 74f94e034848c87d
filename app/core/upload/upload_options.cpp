#include "app/core/upload/upload_options.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace app::upload {
namespace {

// A positive whole number, or 0 when the variable is unset or holds anything else.
long long positiveNumber(const char* name)
{
    const char* text = std::getenv(name);
    if (!text)
        return 0;
    long long value = 0;
    const char* end = text + std::strlen(text);
    const auto [at, error] = std::from_chars(text, end, value);
    return error == std::errc() && at == end && value > 0 && value <= 86'400'000 ? value : 0;
}

} // namespace

UploadOptions optionsFromEnvironment()
{
    UploadOptions options;
    if (const long long ms = positiveNumber("VELTOR_UPLOAD_CONNECT_TIMEOUT_MS"))
        options.connectTimeout = std::chrono::milliseconds(ms);
    if (const long long s = positiveNumber("VELTOR_UPLOAD_IDLE_TIMEOUT_S"))
        options.idleTimeout = std::chrono::seconds(s);
    return options;
}

} // namespace app::upload
