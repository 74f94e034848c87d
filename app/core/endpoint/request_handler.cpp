#include "app/core/endpoint/request_handler.h"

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

Answer answerFor(const SessionOutcome& outcome)
{
    if (outcome.error)
        return failureAnswer(*outcome.error);
    return outcome.accepted ? sessionOpenedAnswer() : errAnswer();
}

} // namespace app::endpoint
