#include "request.h"

#include "api_error.h"
#include "routes.h"

namespace velorin::server {

QString Request::pathParam(int n) const {
    if (n < 0 || size_t(n) >= m_http.matches.size())
        return QString();
    return QString::fromStdString(m_http.matches[size_t(n)]);
}

QString Request::clientAddress() const {
    const QString peer = QString::fromStdString(m_http.remoteAddress);
    if (!m_app.config.trustedProxies.contains(peer))
        return peer;
    // The proxy appends the address it saw; anything before it came from
    // the client and proves nothing.
    const QString forwarded = QString::fromStdString(m_http.header("x-forwarded-for"));
    const QString last = forwarded.split(QLatin1Char(',')).last().trimmed();
    return last.isEmpty() ? peer : last;
}

JsonBody Request::json() const {
    if (qint64(m_http.body.size()) > m_app.config.maxJsonBytes)
        throw ApiError(413, QStringLiteral("request body too large"));
    return JsonBody::parse(m_http.body);
}

const FormPart* Request::formPart(const char* name) const {
    if (!m_form) {
        auto parts = parseMultipart(m_http.body, m_http.header("content-type"));
        if (!parts)
            throw badRequest(QStringLiteral("the body is not a valid multipart form"));
        m_form = std::move(*parts);
    }
    for (const FormPart& p : *m_form)
        if (p.name == name)
            return &p;
    return nullptr;
}

QString Request::bearerToken() const {
    return QString::fromStdString(velorin::server::bearerToken(m_http.header("authorization")));
}

QString Request::authUser() const {
    if (m_user.isEmpty())
        throw ApiError(401, QStringLiteral("missing bearer token"));
    return m_user;
}

QString Request::requireOwner(const QString& userId) const {
    const QString me = authUser();
    if (userId != me)
        throw ApiError(403, QStringLiteral("this belongs to another user"));
    return me;
}

} // namespace velorin::server
