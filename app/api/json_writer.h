#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

// A JSON request body whose keys go on the wire in the order given. Integral
// numbers are written without a fraction, others in shortest round-trip form.
using JsonBody = QList<QPair<QString, QJsonValue>>;

namespace json {
QByteArray write(const JsonBody& body);
QByteArray writeValue(const QJsonValue& value);
} // namespace json
