#include "json_reader.h"

#include <cmath>

namespace json {

namespace {

const char* typeName(const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::Null:
        return "null";
    case QJsonValue::Bool:
        return "bool";
    case QJsonValue::Double:
        return "number";
    case QJsonValue::String:
        return "string";
    case QJsonValue::Array:
        return "array";
    case QJsonValue::Object:
        return "object";
    case QJsonValue::Undefined:
        return "missing";
    }
    return "unknown";
}

[[noreturn]] void fail(const QString& key, const char* expected, const QJsonValue& got) {
    throw JsonTypeError(QStringLiteral("JSON key \"%1\": expected %2, got %3")
                            .arg(key, QLatin1String(expected), QLatin1String(typeName(got))));
}

QJsonValue need(const QJsonObject& o, const QString& key, QJsonValue::Type type,
                const char* expected) {
    const QJsonValue v = o.value(key);
    if (v.type() != type)
        fail(key, expected, v);
    return v;
}

bool absent(const QJsonValue& v) {
    return v.isUndefined() || v.isNull();
}

// Whether decode() saw `key` of `o` written with a fraction or an exponent.
bool spelledFractional(const QJsonObject& o, const QString& key) {
    const QJsonValue marks = o.value(markKey());
    return marks.isArray() && marks.toArray().contains(key);
}

} // namespace

QJsonObject asObject(const QJsonValue& v, const QString& what) {
    if (!v.isObject())
        fail(what, "object", v);
    return v.toObject();
}

QJsonArray asArray(const QJsonValue& v, const QString& what) {
    if (!v.isArray())
        fail(what, "array", v);
    return v.toArray();
}

bool isInteger(const QJsonValue& v) {
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    return std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9007199254740992.0;
}

QString requireString(const QJsonObject& o, const QString& key) {
    return need(o, key, QJsonValue::String, "string").toString();
}

double requireNumber(const QJsonObject& o, const QString& key) {
    return need(o, key, QJsonValue::Double, "number").toDouble();
}

qint64 requireInteger(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    if (!isInteger(v) || spelledFractional(o, key))
        fail(key, "integer", v);
    return v.toInteger();
}

bool requireBool(const QJsonObject& o, const QString& key) {
    return need(o, key, QJsonValue::Bool, "bool").toBool();
}

QJsonObject requireObject(const QJsonObject& o, const QString& key) {
    return need(o, key, QJsonValue::Object, "object").toObject();
}

QJsonArray requireArray(const QJsonObject& o, const QString& key) {
    return need(o, key, QJsonValue::Array, "array").toArray();
}

QString optString(const QJsonObject& o, const QString& key, const QString& fallback) {
    const QJsonValue v = o.value(key);
    if (absent(v))
        return fallback;
    if (!v.isString())
        fail(key, "string", v);
    return v.toString();
}

std::optional<QString> optStringOrNull(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    if (absent(v))
        return std::nullopt;
    if (!v.isString())
        fail(key, "string", v);
    return v.toString();
}

double optNumber(const QJsonObject& o, const QString& key, double fallback) {
    const QJsonValue v = o.value(key);
    if (absent(v))
        return fallback;
    if (!v.isDouble())
        fail(key, "number", v);
    return v.toDouble();
}

qint64 optInteger(const QJsonObject& o, const QString& key, qint64 fallback) {
    const QJsonValue v = o.value(key);
    if (absent(v))
        return fallback;
    if (!isInteger(v) || spelledFractional(o, key))
        fail(key, "integer", v);
    return v.toInteger();
}

bool isTrue(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    return v.isBool() && v.toBool();
}

QJsonArray optArray(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    if (absent(v))
        return {};
    if (!v.isArray())
        fail(key, "array", v);
    return v.toArray();
}

QStringList readStrings(const QJsonArray& a, const QString& what) {
    QStringList out;
    out.reserve(a.size());
    for (const QJsonValue& v : a) {
        if (!v.isString())
            fail(what, "list of strings", v);
        out.append(v.toString());
    }
    return out;
}

} // namespace json
