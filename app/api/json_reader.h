#pragma once

#include "api_errors.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <functional>
#include <optional>

// The one strict reader of server JSON. Required keys must be present with the
// right JSON type, else JsonTypeError; optional keys that are absent or null
// give the caller's default, but a present value of another type is still an
// error (a server that sends "score": "90" is broken, not absent).
namespace json {

// Parses a reply strictly (RFC 8259, UTF-8 without lone surrogates) or throws
// FormatError. Objects whose members were written with a fraction or an
// exponent but hold integral values ("3.0", "3e0") carry a hidden member under
// markKey() that lists them, so requireInteger()/optInteger() can refuse them;
// Qt itself cannot tell 3.0 from 3. Hand decoded trees to anything outside the
// reader only through plain().
QJsonValue decode(const QByteArray& text);
// The same tree without the hidden members.
QJsonValue plain(const QJsonValue& v);
QJsonObject plain(const QJsonObject& o);
const QString& markKey();

QJsonObject asObject(const QJsonValue& v, const QString& what = QStringLiteral("reply"));
QJsonArray asArray(const QJsonValue& v, const QString& what = QStringLiteral("reply"));

QString requireString(const QJsonObject& o, const QString& key);
double requireNumber(const QJsonObject& o, const QString& key);
// A JSON number written as an integer (no fraction, no exponent), below 2^53
// in magnitude. Trees not made by decode() carry no spelling: there any integral
// value passes.
qint64 requireInteger(const QJsonObject& o, const QString& key);
bool requireBool(const QJsonObject& o, const QString& key);
QJsonObject requireObject(const QJsonObject& o, const QString& key);
QJsonArray requireArray(const QJsonObject& o, const QString& key);

QString optString(const QJsonObject& o, const QString& key, const QString& fallback = {});
std::optional<QString> optStringOrNull(const QJsonObject& o, const QString& key);
double optNumber(const QJsonObject& o, const QString& key, double fallback);
qint64 optInteger(const QJsonObject& o, const QString& key, qint64 fallback);
// True only for JSON true; absent, null, false or any other value read as false.
bool isTrue(const QJsonObject& o, const QString& key);
QJsonArray optArray(const QJsonObject& o, const QString& key);

// True for a number with an integral value (the spelling is not known here).
bool isInteger(const QJsonValue& v);

// Reads every element with `read`; one bad element fails the whole list.
template <typename T>
QList<T> readList(const QJsonArray& a, const std::function<T(const QJsonValue&)>& read) {
    QList<T> out;
    out.reserve(a.size());
    for (const QJsonValue& v : a)
        out.append(read(v));
    return out;
}

QStringList readStrings(const QJsonArray& a, const QString& what);

} // namespace json
