#pragma once

#include "api_error.h"
#include "config.h"
#include "json_body.h"
#include "storage.h"
#include "throttle.h"

#include <QJsonArray>
#include <QJsonValue>

#include <functional>
#include <memory>

namespace httplib {
struct Request;
}

namespace velorin::server {

class Content;
class LanguageModel;
class Transcriber;

// Everything a handler may use; one per server, shared by all threads.
struct AppContext {
    explicit AppContext(Config c);
    ~AppContext();

    Config config;
    std::unique_ptr<Storage> storage;
    std::unique_ptr<Content> content;
    // Null when no model server is configured.
    std::unique_ptr<LanguageModel> llm;
    std::unique_ptr<Transcriber> asr;
    // Failed logins and recovery attempts: per account, and per address so
    // one client cannot walk through many accounts.
    Throttle accountThrottle{5, 10 * 60 * 1000};
    Throttle addressThrottle{30, 10 * 60 * 1000};
};

// What a handler sees of one request.
class Request {
public:
    Request(const httplib::Request& http, AppContext& app) : m_http(http), m_app(app) {}

    AppContext& app() const { return m_app; }
    const httplib::Request& http() const { return m_http; }
    // The n-th capture of the route pattern, starting at 1.
    QString pathParam(int n) const;
    QString clientAddress() const;
    JsonBody json() const;

    // The token after "Bearer ", or empty.
    QString bearerToken() const;
    // The user behind the bearer token; 401 when there is no valid one.
    QString authUser() const;
    // 401 without a valid token, 403 when `userId` is someone else.
    QString requireOwner(const QString& userId) const;

private:
    const httplib::Request& m_http;
    AppContext& m_app;
    mutable QString m_user;
};

using Handler = std::function<QJsonValue(Request&)>;

class Router {
public:
    virtual ~Router() = default;
    virtual void get(const char* pattern, Handler h) = 0;
    virtual void post(const char* pattern, Handler h) = 0;
    virtual void put(const char* pattern, Handler h) = 0;
};

void registerAuthRoutes(Router& r);
void registerPracticeRoutes(Router& r);
void registerProgressRoutes(Router& r);
void registerActivityRoutes(Router& r);

QJsonObject errorBody(const QString& message);

// The token's user, who must be `userId` (401/403), read from storage (404).
UserRecord ownedUser(Request& r, const QString& userId);
// The calendar day (yyyy-MM-dd) of a moment in the server's time zone.
QString localDay(const AppContext& app, qint64 ms);
// Sentence objects a model wrote, checked one by one; malformed ones are
// dropped. Empty when there is no model or nothing usable came back.
QJsonArray modelSentences(AppContext& app, const QString& instruction, int count);

} // namespace velorin::server
