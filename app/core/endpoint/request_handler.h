// The handler's steps that need no session: which requests get "ERR" at once,
// which carry session work to the main thread, and the answer to its outcome.
#pragma once

#include "app/core/endpoint/answer.h"
#include "app/core/endpoint/request_decoding.h"
#include "app/core/endpoint/web_origin.h"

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
};

// The session work a request asks for, or nothing when it is answered "ERR" at
// once: another document, an id that is not a plain folder name, or a page of
// an origin the list does not allow.
std::optional<SessionCall> sessionCallFor(const DecodedRequest& request,
                                          const OriginList& allowed = OriginList());

struct SessionOutcome
{
    bool accepted = false;
    std::optional<std::string> error; // the message of an exception thrown by the work
};

Answer answerFor(const SessionOutcome& outcome);

} // namespace app::endpoint
