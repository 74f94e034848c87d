// How a request's target and body become the document and the parameter list
// the handler sees. Plain functions of bytes: no I/O, no Qt.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::endpoint {

// "%" + up to two characters becomes the byte they spell in hexadecimal; when
// they do not spell one, the "%" and those characters are dropped.
std::string decodePercentEscapes(std::string_view text);

// One piece of a parameter text: "+" becomes a space first, then escapes are decoded.
std::string decodeParameterPiece(std::string_view piece);

// Splits at every "&" and decodes each piece; empty pieces are kept, in order.
std::vector<std::string> decodeParameters(std::string_view text);

// A form body joins the query only when the content type is exactly
// application/x-www-form-urlencoded (any case, no parameters such as a charset).
std::string parameterText(std::string_view contentType, std::string_view body,
                          std::string_view query);

// The path part of a target (before its "?"): "\" becomes "/", a full URL keeps
// only its path, escapes are decoded. "*" stays "*".
std::string decodeDocument(std::string_view path);

// The value after the first "=" of the first piece whose name matches without
// regard to case; empty when none does. A piece without "=" never matches.
std::string lookupParameter(const std::vector<std::string>& parameters, std::string_view name);

struct DecodedRequest
{
    std::string method; // upper-cased
    std::string document;
    std::vector<std::string> parameters;
    // The Origin and Referer headers, when the request has them.
    std::optional<std::string> origin{}, referer{};
};

// Method, target, Content-Type and body as read off the wire.
DecodedRequest decodeRequest(std::string_view method, std::string_view target,
                             std::string_view contentType, std::string_view body);

} // namespace app::endpoint
