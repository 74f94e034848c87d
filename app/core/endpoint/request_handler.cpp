#include "app/core/endpoint/request_handler.h"

#include "app/core/session/session_store.h"

#ifndef VELTOR_VERSION
#define VELTOR_VERSION "0.0.0"
#endif

namespace app::endpoint {

bool isHandledMethod(std::string_view upperCaseMethod)
{
    return upperCaseMethod == "GET" || upperCaseMethod == "POST" || upperCaseMethod == "HEAD";
}

bool isPlainFolderName(std::string_view id)
{
    return !id.empty() && id != "." && id != ".." &&
           id.find_first_of("\\/:") == std::string_view::npos;
}

std::optional<SessionCall> sessionCallFor(const DecodedRequest& request, const OriginList& allowed)
{
    if (request.document != "/scan" || !allowed.allows(request.origin, request.referer))
        return std::nullopt;
    SessionCall call{lookupParameter(request.parameters, "id"),
                     lookupParameter(request.parameters, "script")};
    if (!isPlainFolderName(call.id))
        return std::nullopt;
    return call;
}

StationIdentity builtIdentity()
{
    return {"Veltor Scanner", VELTOR_VERSION, 2};
}

namespace {

Answer jsonAnswer(int status, std::string body)
{
    return {status, "application/json", std::move(body), "Cache-Control: no-store\r\n"};
}

Answer jsonError(int status, std::string_view code, std::string_view message)
{
    return jsonAnswer(status, "{\"error\":" + jsonString(code) +
                                  ",\"message\":" + jsonString(message) + "}");
}

} // namespace

Route routeOf(const DecodedRequest& request, const OriginList& allowed,
              const StationIdentity& identity)
{
    Route route;
    const std::string& document = request.document;
    if (document == "/scan") {
        auto call = sessionCallFor(request, allowed);
        if (!call) {
            route.answer = errAnswer();
            return route;
        }
        try {
            call->options = parseScanOptions(
                [&](std::string_view name) { return lookupParameter(request.parameters, name); });
        } catch (const BadScanOption& e) {
            route.answer = {400, "text/plain", e.what()};
            return route;
        }
        route.kind = Route::Session;
        route.call = std::move(*call);
        return route;
    }
    if (document != "/version" && document != "/status" && document != "/events") {
        route.answer = errAnswer();
        return route;
    }
    if (!allowed.allows(request.origin, request.referer)) {
        route.answer =
            jsonError(403, "origin-refused", "the station's settings do not allow this site");
        return route;
    }
    if (document == "/version") {
        route.answer =
            jsonAnswer(200, "{\"name\":" + jsonString(identity.name) +
                                ",\"version\":" + jsonString(identity.version) +
                                ",\"protocol\":" + std::to_string(identity.protocol) + "}");
        return route;
    }
    route.id = lookupParameter(request.parameters, "id");
    if (!isAcceptableSessionId(route.id)) {
        route.answer = jsonError(400, "id-refused", "id: expected a session id");
        return route;
    }
    route.kind = document == "/status" ? Route::Status : Route::Events;
    return route;
}

Answer answerFor(const SessionOutcome& outcome)
{
    if (outcome.error)
        return failureAnswer(*outcome.error);
    return outcome.accepted ? sessionOpenedAnswer() : errAnswer();
}

Answer statusAnswer(const SessionStatus& status)
{
    return jsonAnswer(200, statusJson(status));
}

} // namespace app::endpoint
