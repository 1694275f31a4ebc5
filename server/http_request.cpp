#include "http_request.h"

#include <algorithm>
#include <cctype>

namespace velorin::server {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The value of `key` among the ;-separated parameters of a header value,
// with surrounding quotes removed.
std::string parameter(std::string_view value, std::string_view key) {
    size_t pos = value.find(';');
    while (pos != std::string_view::npos) {
        const size_t next = value.find(';', pos + 1);
        std::string_view item =
            trim(value.substr(pos + 1, next == std::string_view::npos ? next : next - pos - 1));
        const size_t eq = item.find('=');
        if (eq != std::string_view::npos && lowerAscii(trim(item.substr(0, eq))) == key) {
            std::string_view v = trim(item.substr(eq + 1));
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
                v = v.substr(1, v.size() - 2);
            return std::string(v);
        }
        pos = next;
    }
    return {};
}

// The longest file name common file systems keep.
constexpr size_t kMaxFileName = 255;

// A part's file name is the client's word: only its last component is kept,
// so nothing downstream can take it for a path, and a name no file system
// would hold (too long, with NUL or control characters) spoils the form.
std::optional<std::string> baseFileName(std::string_view name) {
    if (name.size() > kMaxFileName)
        return std::nullopt;
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return std::nullopt;
    }
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    if (name == "." || name == "..")
        return std::string();
    return std::string(name);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

std::string bearerToken(std::string_view authorization) {
    constexpr std::string_view prefix = "Bearer ";
    if (authorization.size() <= prefix.size() || authorization.substr(0, prefix.size()) != prefix)
        return {};
    return std::string(trim(authorization.substr(prefix.size())));
}

std::string HttpRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (k == name)
            return v;
    return {};
}

std::string mediaType(std::string_view contentType) {
    return lowerAscii(trim(contentType.substr(0, contentType.find(';'))));
}

std::optional<std::vector<FormPart>> parseMultipart(std::string_view body,
                                                    std::string_view contentType) {
    if (mediaType(contentType) != "multipart/form-data")
        return std::nullopt;
    const std::string boundary = parameter(contentType, "boundary");
    if (boundary.empty() || boundary.size() > 200)
        return std::nullopt;
    const std::string dash = "--" + boundary;
    const std::string delimiter = "\r\n" + dash;
    size_t pos = body.find(dash);
    if (pos == std::string_view::npos)
        return std::nullopt;
    pos += dash.size();
    std::vector<FormPart> parts;
    for (;;) {
        if (body.substr(pos, 2) == "--")
            return parts; // the closing delimiter
        if (body.substr(pos, 2) != "\r\n")
            return std::nullopt;
        pos += 2;
        const size_t headEnd = body.find("\r\n\r\n", pos);
        if (headEnd == std::string_view::npos)
            return std::nullopt;
        FormPart part;
        std::string_view head = body.substr(pos, headEnd - pos);
        while (!head.empty()) {
            const size_t eol = head.find("\r\n");
            const std::string_view line = head.substr(0, eol);
            head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
            const size_t colon = line.find(':');
            if (colon == std::string_view::npos)
                return std::nullopt;
            const std::string name = lowerAscii(trim(line.substr(0, colon)));
            const std::string_view value = trim(line.substr(colon + 1));
            if (name == "content-disposition") {
                part.name = parameter(value, "name");
                const auto fileName = baseFileName(parameter(value, "filename"));
                if (!fileName)
                    return std::nullopt;
                part.fileName = *fileName;
            } else if (name == "content-type") {
                part.contentType = std::string(value);
            }
        }
        const size_t start = headEnd + 4;
        const size_t end = body.find(delimiter, start);
        if (end == std::string_view::npos)
            return std::nullopt;
        part.content = std::string(body.substr(start, end - start));
        parts.push_back(std::move(part));
        pos = end + delimiter.size();
    }
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0))
            return std::nullopt;
        out += char(hi * 16 + lo);
        i += 2;
    }
    return out;
}

} // namespace velorin::server
