#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velorin::server {

// One part of a multipart/form-data body.
struct FormPart {
    std::string name;
    std::string fileName; // the last component of the name the client gave
    std::string contentType;
    std::string content;
};

// A request as the HTTP front hands it to the routes, independent of the
// library that read it off the wire.
struct HttpRequest {
    std::string method;
    std::string path; // percent-decoded, without the query
    std::string remoteAddress;
    std::vector<std::pair<std::string, std::string>> headers; // names in lower case
    std::string body;
    std::vector<std::string> matches; // the route pattern's captures; [0] is the whole path
    // True once the client has closed its side of the connection; long work
    // polls it to stop what nobody waits for any more.
    std::function<bool()> clientGone;

    // The first value of a header, empty when absent; `name` in lower case.
    std::string header(std::string_view name) const;
};

// `s` with ASCII letters in lower case.
std::string lowerAscii(std::string_view s);

// The token of an Authorization value "Bearer <token>", without surrounding
// blanks; empty for any other value.
std::string bearerToken(std::string_view authorization);

// The media type of a Content-Type value, lower case, without parameters.
std::string mediaType(std::string_view contentType);

// Splits a multipart/form-data body; nothing when it is malformed or the
// Content-Type carries no boundary.
std::optional<std::vector<FormPart>> parseMultipart(std::string_view body,
                                                    std::string_view contentType);

// "%41" -> "A"; nothing for a broken escape or an encoded NUL.
std::optional<std::string> percentDecode(std::string_view text);

} // namespace velorin::server
