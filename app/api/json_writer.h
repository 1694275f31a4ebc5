#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

// A JSON request body whose keys go on the wire in the order given. Values
// made from integers are written as integers, values made from doubles always
// carry a fraction ("85.0"), so the server sees the type the caller meant.
using JsonBody = QList<QPair<QString, QJsonValue>>;

namespace json {
QByteArray write(const JsonBody& body);
QByteArray writeValue(const QJsonValue& value);
} // namespace json
