#include "json_body.h"

#include "api_error.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace velorin::server {

namespace {

[[noreturn]] void fail(const char* key, const char* what) {
    throw badRequest(
        QStringLiteral("\"%1\" must be %2").arg(QLatin1String(key), QLatin1String(what)));
}

bool isIntegral(const QJsonValue& v) {
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    return std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.0e15;
}

void checkText(const char* key, const QString& v) {
    if (!v.isValidUtf16() || v.contains(QChar(u'\0')))
        fail(key, "valid Unicode text without NUL");
}

} // namespace

JsonBody JsonBody::parse(const std::string& body) {
    QJsonParseError err;
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromRawData(body.data(), qsizetype(body.size())), &err);
    if (err.error != QJsonParseError::NoError)
        throw badRequest(QStringLiteral("body is not valid JSON"));
    if (!doc.isObject())
        throw badRequest(QStringLiteral("body must be a JSON object"));
    return JsonBody(doc.object());
}

QString JsonBody::text(const char* key) const {
    const QJsonValue v = m_obj.value(QLatin1String(key));
    if (!v.isString())
        fail(key, "text");
    checkText(key, v.toString());
    return v.toString();
}

std::optional<QString> JsonBody::optText(const char* key) const {
    const QJsonValue v = m_obj.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isString())
        fail(key, "text or null");
    checkText(key, v.toString());
    return v.toString();
}

qint64 JsonBody::integer(const char* key) const {
    const QJsonValue v = m_obj.value(QLatin1String(key));
    if (!isIntegral(v))
        fail(key, "an integer");
    return qint64(v.toDouble());
}

std::optional<qint64> JsonBody::optInteger(const char* key) const {
    const QJsonValue v = m_obj.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!isIntegral(v))
        fail(key, "an integer or null");
    return qint64(v.toDouble());
}

double JsonBody::number(const char* key) const {
    const QJsonValue v = m_obj.value(QLatin1String(key));
    if (!v.isDouble() || !std::isfinite(v.toDouble()))
        fail(key, "a number");
    return v.toDouble();
}

std::optional<double> JsonBody::optNumber(const char* key) const {
    const QJsonValue v = m_obj.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isDouble() || !std::isfinite(v.toDouble()))
        fail(key, "a number or null");
    return v.toDouble();
}

bool JsonBody::boolean(const char* key) const {
    const QJsonValue v = m_obj.value(QLatin1String(key));
    if (!v.isBool())
        fail(key, "true or false");
    return v.toBool();
}

QJsonArray JsonBody::array(const char* key) const {
    const QJsonValue v = m_obj.value(QLatin1String(key));
    if (!v.isArray())
        fail(key, "an array");
    return v.toArray();
}

std::optional<QJsonArray> JsonBody::optArray(const char* key) const {
    const QJsonValue v = m_obj.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isArray())
        fail(key, "an array or null");
    return v.toArray();
}

std::optional<QStringList> JsonBody::optTextList(const char* key) const {
    const auto arr = optArray(key);
    if (!arr)
        return std::nullopt;
    QStringList out;
    for (const QJsonValue& v : *arr) {
        if (!v.isString())
            fail(key, "an array of texts");
        checkText(key, v.toString());
        out << v.toString();
    }
    return out;
}

} // namespace velorin::server
