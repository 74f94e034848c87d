// Whatever a local program sends to the control port: read it as the server
// does, route it, decide the answer, write its bytes. Checks what the peer
// relies on: a well-formed head, a Content-Length that matches, work only for
// a plain id, the scan settings inside their bounds, /status and /events only
// for an acceptable id, and JSON that names the id it was asked for.
#include "app/core/endpoint/answer.h"
#include "app/core/endpoint/request_handler.h"
#include "app/core/endpoint/request_reader.h"
#include "app/core/session/session_store.h"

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

void checkAnswer(const Answer& answer, bool withBody)
{
    const std::string bytes = answerBytes(answer, withBody);
    const std::size_t headEnd = bytes.find("\r\n\r\n");
    check(headEnd != std::string::npos);
    check(bytes.rfind("HTTP/1.1 ", 0) == 0);
    const std::string head = bytes.substr(0, headEnd + 2);
    check(head.find("\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\n") !=
          std::string::npos);
    check(bytes.size() - headEnd - 4 == (withBody ? answer.body.size() : 0));
}

// The routes beyond /scan, with an origin list that takes the request's own
// Origin (when it is one) and one that takes nothing.
int routeInput(const DecodedRequest& request)
{
    const bool withBody = request.method != "HEAD";
    for (const OriginList& allowed : {OriginList(), OriginList(request.origin.value_or("")),
                                      OriginList("https://nowhere.example")}) {
        const Route route = routeOf(request, allowed, builtIdentity());
        switch (route.kind) {
        case Route::Answer:
            checkAnswer(route.answer, withBody);
            break;
        case Route::Session: {
            check(request.document == "/scan");
            check(isPlainFolderName(route.call.id));
            const app::ScanOptions& o = route.call.options;
            check(!o.resolution ||
                  (*o.resolution >= app::kMinResolution && *o.resolution <= app::kMaxResolution));
            check(o.jpegQuality() >= app::kMinQuality && o.jpegQuality() <= app::kMaxQuality);
            break;
        }
        case Route::Status:
        case Route::Events: {
            check(request.document == "/status" || request.document == "/events");
            check(app::isAcceptableSessionId(route.id));
            app::SessionStatus status;
            status.id = route.id;
            const Answer answer = statusAnswer(status);
            checkAnswer(answer, withBody);
            check(answer.body.rfind("{\"id\":" + app::jsonString(route.id) + ",", 0) == 0);
            // No raw control character reaches the JSON text.
            for (const char c : answer.body)
                check(static_cast<unsigned char>(c) >= 0x20);
            break;
        }
        }
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 96 * 1024)
        return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto request = readRequestBytes(bytes, RequestLimits{});
    if (!request)
        return 0;
    check(isHandledMethod(request->method));
    routeInput(*request);
    const bool withBody = request->method != "HEAD";
    const auto call = sessionCallFor(*request);
    if (!call) {
        checkAnswer(errAnswer(), withBody);
        return 0;
    }
    check(request->document == "/scan");
    check(isPlainFolderName(call->id));
    check(call->id.find_first_of("/\\:") == std::string::npos);
    // The three outcomes the work can have, the error message taken from the request.
    checkAnswer(answerFor({true, std::nullopt}), withBody);
    checkAnswer(answerFor({false, std::nullopt}), withBody);
    checkAnswer(answerFor({false, call->script}), withBody);
    return 0;
}
