#pragma once

#include "http_request.h"
#include "json_body.h"

#include <QString>

#include <optional>
#include <vector>

namespace velorin::server {

struct AppContext;

// What a handler sees of one request.
class Request {
public:
    // `user`: who authenticated, empty on a public route.
    Request(const HttpRequest& http, AppContext& app, QString user = {})
        : m_http(http), m_app(app), m_user(std::move(user)) {}

    AppContext& app() const { return m_app; }
    const HttpRequest& http() const { return m_http; }
    // The n-th capture of the route pattern, starting at 1.
    QString pathParam(int n) const;
    QString clientAddress() const;
    JsonBody json() const;
    // A part of a multipart/form-data body, or null; 400 when the body is
    // not a well-formed form.
    const FormPart* formPart(const char* name) const;
    // True once the client has hung up.
    bool clientGone() const { return m_http.clientGone && m_http.clientGone(); }

    // The session token the Authorization header carries, or empty.
    QString bearerToken() const;
    // The authenticated user; 401 on a public route.
    QString authUser() const;
    // 401 without a valid token, 403 when `userId` is someone else.
    QString requireOwner(const QString& userId) const;

private:
    const HttpRequest& m_http;
    AppContext& m_app;
    QString m_user;
    mutable std::optional<std::vector<FormPart>> m_form;
};

} // namespace velorin::server
