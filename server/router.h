#pragma once

#include "routes.h"

#include <QJsonValue>
#include <QString>

#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace velorin::server {

inline constexpr const char* kJsonType = "application/json; charset=utf-8";

// The answer to one request, whatever the HTTP library that sends it.
struct Reply {
    int status = 200;
    std::string body;
    int retryAfter = 0;
    std::string serverTiming;
    // A file sent instead of the body, read from disk as it goes out.
    std::optional<FileReply> file;
};

// Compact JSON text of an object or array; "{}" for anything else.
std::string jsonText(const QJsonValue& value);
Reply errorReply(int status, const QString& message, int retryAfter = 0);

// The routes under /api, and the way from a request to its handler: the
// path picks the route (404 when none, 405 when only the method is wrong),
// a body of the wrong type is refused (415), a signed-in route
// authenticates first (401), and whatever the handler throws becomes its
// status and a JSON error body.
class RouteTable : public Router {
public:
    void get(const char* pattern, Handler h, Access access) override;
    void post(const char* pattern, Handler h, Access access) override;
    void put(const char* pattern, Handler h, Access access) override;
    void postForm(const char* pattern, Handler h, Access access) override;
    void getFile(const char* pattern, FileHandler h, Access access) override;
    void postFile(const char* pattern, FileHandler h, Access access) override;

    Reply dispatch(HttpRequest& req, AppContext& app) const;

private:
    struct Route {
        std::string method;
        std::string prefix; // the literal start of the pattern, to skip most regexes
        bool literal = false;
        std::regex pattern;
        Handler handler;
        FileHandler fileHandler;
        bool form = false;
        Access access = Access::SignedIn;
    };

    void add(const char* method, const char* pattern, Handler h, bool form, Access access);
    Reply run(const Route& route, HttpRequest& req, AppContext& app) const;

    std::vector<Route> m_routes;
};

} // namespace velorin::server
