// The decoding steps on arbitrary text: the first byte picks the step, the
// rest is its input. Checks the properties the handler builds on.
#include "app/core/endpoint/request_decoding.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace app::endpoint;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size > 16 * 1024)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    // Escapes only ever shrink the text, and text without "%" stays as it is.
    const std::string decoded = decodePercentEscapes(text);
    check(decoded.size() <= text.size());
    if (text.find('%') == std::string_view::npos)
        check(decoded == text);

    // One piece per "&", in order; a name looked up is found in its own piece.
    const auto pieces = decodeParameters(text);
    if (!text.empty())
        check(pieces.size() ==
              static_cast<std::size_t>(std::count(text.begin(), text.end(), '&')) + 1);
    // Without escapes no "+" survives: it always turns into a space.
    if (text.find('%') == std::string_view::npos)
        for (const std::string& piece : pieces)
            check(piece.find('+') == std::string::npos);
    const std::string name(text.substr(0, std::min<std::size_t>(text.size(), data[0] % 8)));
    const std::string value = lookupParameter(pieces, name);
    if (!value.empty())
        check(std::any_of(pieces.begin(), pieces.end(), [&](const std::string& piece) {
            return piece.size() >= value.size() &&
                   piece.compare(piece.size() - value.size(), value.size(), value) == 0;
        }));

    // A document never keeps a literal backslash, and a full URL is cut to its path.
    const std::string document = decodeDocument(text);
    if (text.find('%') == std::string_view::npos) {
        check(document.find('\\') == std::string::npos);
        if (text.find("://") != std::string_view::npos)
            check(!document.empty() && document.front() == '/');
    }

    const std::string joined = parameterText("application/x-www-form-urlencoded", text, text);
    check(joined.size() == (text.empty() ? 0 : 2 * text.size() + 1));
    return 0;
}
