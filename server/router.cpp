#include "router.h"

#include "request_log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace velorin::server {

std::string jsonText(const QJsonValue& value) {
    QByteArray text;
    if (value.isArray())
        text = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else if (value.isObject())
        text = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    else
        text = "{}";
    return text.toStdString();
}

Reply errorReply(int status, const QString& message, int retryAfter) {
    return Reply{status, jsonText(errorBody(message)), retryAfter, {}, {}};
}

QJsonObject errorBody(const QString& message) {
    return QJsonObject{{QStringLiteral("error"), message}};
}

void RouteTable::get(const char* pattern, Handler h, Access access) {
    add("GET", pattern, std::move(h), false, access);
}

void RouteTable::post(const char* pattern, Handler h, Access access) {
    add("POST", pattern, std::move(h), false, access);
}

void RouteTable::put(const char* pattern, Handler h, Access access) {
    add("PUT", pattern, std::move(h), false, access);
}

void RouteTable::postForm(const char* pattern, Handler h, Access access) {
    add("POST", pattern, std::move(h), true, access);
}

void RouteTable::getFile(const char* pattern, FileHandler h, Access access) {
    add("GET", pattern, {}, false, access);
    m_routes.back().fileHandler = std::move(h);
}

void RouteTable::postFile(const char* pattern, FileHandler h, Access access) {
    add("POST", pattern, {}, false, access);
    m_routes.back().fileHandler = std::move(h);
}

void RouteTable::add(const char* method, const char* pattern, Handler h, bool form, Access access) {
    Route r;
    r.method = method;
    r.prefix = std::string("/api") + pattern;
    r.pattern = std::regex(r.prefix);
    const size_t paren = r.prefix.find('(');
    r.literal = paren == std::string::npos;
    if (!r.literal)
        r.prefix.resize(paren);
    r.handler = std::move(h);
    r.form = form;
    r.access = access;
    m_routes.push_back(std::move(r));
}

Reply RouteTable::dispatch(HttpRequest& req, AppContext& app) const {
    bool pathKnown = false;
    for (const Route& route : m_routes) {
        if (route.literal ? req.path != route.prefix : req.path.rfind(route.prefix, 0) != 0)
            continue;
        std::smatch m;
        if (!route.literal && !std::regex_match(req.path, m, route.pattern))
            continue;
        pathKnown = true;
        if (route.method != req.method)
            continue;
        req.matches.clear();
        if (route.literal)
            req.matches.push_back(req.path);
        for (const auto& sub : m)
            req.matches.push_back(sub.str());
        if (req.method != "GET") {
            const std::string type = mediaType(req.header("content-type"));
            if (route.form && type != "multipart/form-data")
                return errorReply(415, QStringLiteral("the body must be multipart/form-data"));
            if (!route.form && type != "application/json")
                return errorReply(415, QStringLiteral("the body must be application/json"));
        }
        return run(route, req, app);
    }
    return pathKnown ? errorReply(405, QStringLiteral("method not allowed"))
                     : errorReply(404, QStringLiteral("not found"));
}

Reply RouteTable::run(const Route& route, HttpRequest& req, AppContext& app) const {
    try {
        // One authentication step in front of every route that needs it.
        const QString user = route.access == Access::SignedIn
                                 ? authenticate(app, req.header("authorization"))
                                 : QString();
        Request r(req, app, user);
        if (route.fileHandler)
            return Reply{200, {}, 0, {}, route.fileHandler(r)};
        return Reply{200, jsonText(route.handler(r)), 0, {}, {}};
    } catch (const ApiError& e) {
        return errorReply(e.status(), e.message(), e.retryAfterSeconds());
    } catch (const StorageError& e) {
        logMessage(QStringLiteral("storage error: ") + QString::fromUtf8(e.what()));
        return errorReply(503, QStringLiteral("storage unavailable"));
    } catch (const std::exception& e) {
        logMessage(QStringLiteral("handler error: ") + QString::fromUtf8(e.what()));
        return errorReply(500, QStringLiteral("internal error"));
    }
}

} // namespace velorin::server
