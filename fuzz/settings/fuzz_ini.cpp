// The settings file is whatever the user (or another program) left in the
// documents folder: read it, convert the values, rewrite it, and check that
// what was written reads back and that rewriting settles: once the file has
// been written in our layout, a rewrite changes at most its blank lines.
#include "app/core/settings/settings.h"
#include "platform/posix/ini/private_profile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::string withoutBlankLines(const std::string& text)
{
    std::string out, line;
    for (const char c : text + "\n") {
        if (c != '\n' && c != '\r') {
            line.push_back(c);
            continue;
        }
        if (line.find_first_not_of(" \t") != std::string::npos)
            out.append(line).push_back('\n');
        line.clear();
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 65536)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    for (const char* key : {"showui", "seldevice"}) {
        const std::string value = platform::ini::profileStringFromBytes(bytes, "config", key, "0");
        if (value.size() > platform::ini::kMaxValueChars)
            std::abort();
        (void)app::settings::parseProfileInt(value);
    }

    std::string once;
    if (!platform::ini::setProfileStringInBytes(bytes, "config", "showui", "1", once))
        return 0;
    if (platform::ini::profileStringFromBytes(once, "config", "showui", "") != "1")
        std::abort();
    std::string twice, thrice;
    if (!platform::ini::setProfileStringInBytes(once, "config", "showui", "1", twice) ||
        !platform::ini::setProfileStringInBytes(twice, "config", "showui", "1", thrice) ||
        withoutBlankLines(thrice) != withoutBlankLines(twice))
        std::abort();
    if (platform::ini::profileStringFromBytes(twice, "config", "showui", "") != "1")
        std::abort();
    return 0;
}
