// The handler's steps that need no session: which requests get "ERR" at once,
// which carry session work to the main thread, which ask for a session's
// status, and the answer to each outcome.
#pragma once

#include "app/core/endpoint/answer.h"
#include "app/core/endpoint/request_decoding.h"
#include "app/core/endpoint/web_origin.h"
#include "app/core/session/scan_options.h"
#include "app/core/session/session_status.h"

#include <optional>
#include <string>
#include <string_view>

namespace app::endpoint {

// GET, POST and HEAD reach the handler; every other method gets no answer at all.
bool isHandledMethod(std::string_view upperCaseMethod);

// Not empty, not "." or "..", and free of "\", "/" and ":". The session store
// refuses more on its own.
bool isPlainFolderName(std::string_view id);

struct SessionCall
{
    std::string id;
    std::string script;
    ScanOptions options{};
};

// The session work a request asks for, or nothing when it is answered "ERR" at
// once: another document, an id that is not a plain folder name, or a page of
// an origin the list does not allow. Scan options are not read here.
std::optional<SessionCall> sessionCallFor(const DecodedRequest& request,
                                          const OriginList& allowed = OriginList());

// What the endpoint says of itself at /version.
struct StationIdentity
{
    std::string name = "Veltor Scanner";
    std::string version;
    int protocol = 2;
};

// The version this program was built as.
StationIdentity builtIdentity();

// What a request asks of the endpoint.
struct Route
{
    enum Kind {
        Answer,  // `answer` at once
        Session, // `call` on the main thread, then answerFor
        Status,  // the status of `id`, at once
        Events,  // the status of `id` as an event stream
    };
    Kind kind = Answer;
    endpoint::Answer answer{};
    SessionCall call{};
    std::string id{};
};

// /scan as sessionCallFor says, with its scan options (a value it cannot take
// answers 400 naming it); /version, /status and /events for origins the list
// allows (others get 403), /status and /events only with a usable id (400).
// Everything else: "ERR".
Route routeOf(const DecodedRequest& request, const OriginList& allowed,
              const StationIdentity& identity);

struct SessionOutcome
{
    bool accepted = false;
    std::optional<std::string> error; // the message of an exception thrown by the work
};

Answer answerFor(const SessionOutcome& outcome);

// 200 application/json with the session's status.
Answer statusAnswer(const SessionStatus& status);

} // namespace app::endpoint
