#include "api.h"
#include "json_reader.h"
#include "services.h"

#include <QCoroNetworkReply>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <memory>

using namespace std::chrono_literals;

namespace {

const QString kServerUrlKey = QStringLiteral("serverUrl");
const QString kAuthTokenKey = QStringLiteral("authToken");
const QString kUserIdKey = QStringLiteral("userId");
const QString kUserNameKey = QStringLiteral("userName");

struct ReplyDeleter {
    void operator()(QNetworkReply* r) const {
        if (r)
            r->deleteLater();
    }
};

bool sameOrigin(const QUrl& a, const QUrl& b) {
    const auto defaultPort = [](const QUrl& u) {
        return u.scheme() == QLatin1String("https") ? 443 : 80;
    };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort(a)) == b.port(defaultPort(b));
}

// Drives one reply to its end under a whole-exchange limit and the same-origin
// redirect rule.
QCoro::Task<Api::RawReply> finish(QNetworkReply* raw, QUrl origin,
                                  std::optional<std::chrono::milliseconds> timeout) {
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(raw);
    // Shared with the handlers below, which may outlive this frame's locals only
    // as long as the reply does; the reply is deleted when this task ends.
    auto timedOut = std::make_shared<bool>(false);
    auto refused = std::make_shared<QUrl>();

    QObject::connect(raw, &QNetworkReply::redirected, raw, [raw, origin, refused](const QUrl& to) {
        if (sameOrigin(origin, to)) {
            emit raw->redirectAllowed();
        } else {
            *refused = to;
            raw->abort();
        }
    });
    // TLS errors are never ignored: without a handler calling ignoreSslErrors()
    // the reply fails with a transport error.

    QTimer timer;
    timer.setSingleShot(true);
    if (timeout) {
        QObject::connect(&timer, &QTimer::timeout, raw, [raw, timedOut] {
            *timedOut = true;
            raw->abort();
        });
        timer.start(*timeout);
    }

    if (!raw->isFinished())
        co_await qCoro(raw).waitForFinished();
    timer.stop();

    if (*timedOut)
        throw TimeoutError(QStringLiteral("No answer from %1 within %2 s")
                               .arg(origin.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery))
                               .arg(timeout->count() / 1000.0));
    if (!refused->isEmpty())
        throw TransportError(QStringLiteral("Redirect to another origin refused: %1")
                                 .arg(refused->toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)),
                             QNetworkReply::InsecureRedirectError);

    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || status.toInt() <= 0)
        throw TransportError(raw->errorString(), raw->error());

    Api::RawReply out;
    out.status = status.toInt();
    out.body = raw->readAll();
    co_return out;
}

} // namespace

const QString Api::defaultBaseUrl = QStringLiteral("http://127.0.0.1:5294/api");
QString Api::baseUrl = Api::defaultBaseUrl;
std::optional<QString> Api::token;
std::function<void()> Api::onSessionExpired;
std::chrono::milliseconds Api::requestTimeout = 150s;
std::chrono::milliseconds Api::healthTimeout = 8s;

void Api::reset() {
    baseUrl = defaultBaseUrl;
    token.reset();
    onSessionExpired = nullptr;
    requestTimeout = 150s;
    healthTimeout = 8s;
}

QNetworkAccessManager& Api::network() {
    static QPointer<QNetworkAccessManager> nam;
    if (!nam) {
        nam = new QNetworkAccessManager();
        // Our own redirect check runs per reply (see finish()).
        nam->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    }
    return *nam;
}

QString Api::normalizeAddress(const QString& address) {
    static const QRegularExpression trailingSlashes(QStringLiteral("/+$"));
    QString s = address.trimmed();
    s.remove(trailingSlashes);
    return s;
}

QCoro::Task<> Api::init() {
    const std::optional<QString> stored = Services::settings().getString(kServerUrlKey);
    if (stored) {
        const QString address = normalizeAddress(*stored);
        if (!address.isEmpty())
            baseUrl = address + QStringLiteral("/api");
    }
    token = co_await Services::credentials().read(kAuthTokenKey);
}

QCoro::Task<> Api::setServer(QString address) {
    const QString normalized = normalizeAddress(address);
    if (!normalized.isEmpty()) {
        Services::settings().setString(kServerUrlKey, normalized);
        baseUrl = normalized + QStringLiteral("/api");
    } else {
        Services::settings().remove(kServerUrlKey);
        baseUrl = defaultBaseUrl;
    }
    co_return;
}

QCoro::Task<> Api::health() {
    QNetworkRequest request(QUrl(baseUrl + QStringLiteral("/health")));
    const RawReply reply = co_await _send(request, "GET", {}, healthTimeout);
    if (reply.status != 200)
        throw ApiException(reply.status, QString::fromUtf8(reply.body));
}

QList<QPair<QByteArray, QByteArray>> Api::_headers() {
    QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"}};
    if (token)
        headers.append({"Authorization", "Bearer " + token->toUtf8()});
    return headers;
}

QNetworkRequest Api::_request(const QString& path) {
    QNetworkRequest request(QUrl(baseUrl + path));
    for (const auto& [name, value] : _headers())
        request.setRawHeader(name, value);
    return request;
}

QJsonValue Api::_decode(const QByteArray& body) {
    // json::decode rather than QJsonDocument: only it keeps "3.0" apart from "3".
    const QJsonValue v = json::decode(body);
    if (v.isArray() || v.isObject())
        return v;
    throw FormatError(QStringLiteral("Reply is neither a JSON object nor a list"));
}

QCoro::Task<QJsonValue> Api::_get(QString path) {
    const std::optional<QString> sent = token;
    const RawReply reply = co_await _send(_request(path), "GET", {}, requestTimeout);
    if (reply.status >= 400)
        _handleError(reply.status, QString::fromUtf8(reply.body), path, sent);
    co_return _decode(reply.body);
}

QCoro::Task<QJsonValue> Api::_post(QString path, JsonBody body) {
    const std::optional<QString> sent = token;
    const RawReply reply =
        co_await _send(_request(path), "POST", json::write(body), requestTimeout);
    if (reply.status >= 400)
        _handleError(reply.status, QString::fromUtf8(reply.body), path, sent);
    co_return _decode(reply.body);
}

void Api::_handleError(int status, const QString& body, const QString& path) {
    _handleError(status, body, path, token);
}

void Api::_handleError(int status, const QString& body, const QString& path,
                       const std::optional<QString>& sentToken) {
    // The session ends only if the rejected token is still the current one:
    // several requests failing together end it once, and a late 401 for an
    // old token cannot sign out a newer session.
    if (status == 401 && !path.startsWith(QLatin1String("/auth")) && sentToken &&
        sentToken == token) {
        clearAuth(); // not awaited: the in-memory token is gone at once
        if (onSessionExpired)
            onSessionExpired();
    }
    throw ApiException(status, body);
}

QCoro::Task<> Api::clearAuth() {
    token.reset();
    co_await Services::credentials().remove(kAuthTokenKey);
    Services::settings().remove(kUserIdKey);
    Services::settings().remove(kUserNameKey);
}

QCoro::Task<> Api::_storeAuth(QJsonObject reply) {
    const QString newToken = json::requireString(reply, QStringLiteral("token"));
    token = newToken;
    const QJsonObject user = json::requireObject(reply, QStringLiteral("user"));
    co_await Services::credentials().write(kAuthTokenKey, newToken);
    const QString userId = json::requireString(user, QStringLiteral("id"));
    Services::settings().setString(kUserIdKey, userId);
    const QJsonValue name = user.value(QStringLiteral("name"));
    Services::settings().setString(kUserNameKey, name.isString() ? name.toString() : QString());
}

QCoro::Task<Api::RawReply> Api::_send(QNetworkRequest request, QByteArray verb, QByteArray body,
                                      std::optional<std::chrono::milliseconds> timeout) {
    const QUrl origin = request.url();
    QNetworkReply* reply = nullptr;
    if (verb == "GET")
        reply = network().get(request);
    else if (verb == "POST")
        reply = network().post(request, body);
    else if (verb == "PUT")
        reply = network().put(request, body);
    else
        reply = network().sendCustomRequest(request, verb, body);
    co_return co_await finish(reply, origin, timeout);
}

QCoro::Task<Api::RawReply> Api::_sendMultipart(QNetworkRequest request, QHttpMultiPart* parts,
                                               std::optional<std::chrono::milliseconds> timeout) {
    const QUrl origin = request.url();
    QNetworkReply* reply = network().post(request, parts);
    parts->setParent(reply);
    co_return co_await finish(reply, origin, timeout);
}
