#include "json_writer.h"
#include "json_reader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <cmath>

namespace json {

namespace {

void writeString(QByteArray& out, const QString& s) {
    // Reuse Qt's escaping: a one-element array is the cheapest container.
    const QByteArray a = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    out.append(a.mid(1, a.size() - 2));
}

void writeInto(QByteArray& out, const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out.append("null");
        break;
    case QJsonValue::Bool:
        out.append(v.toBool() ? "true" : "false");
        break;
    case QJsonValue::Double:
        if (isInteger(v)) {
            out.append(QByteArray::number(qint64(v.toDouble())));
        } else {
            const double d = v.toDouble();
            out.append(std::isfinite(d) ? QByteArray::number(d, 'g', QLocale::FloatingPointShortest)
                                        : QByteArray("null"));
        }
        break;
    case QJsonValue::String:
        writeString(out, v.toString());
        break;
    case QJsonValue::Array: {
        out.append('[');
        bool first = true;
        for (const QJsonValue& e : v.toArray()) {
            if (!first)
                out.append(',');
            first = false;
            writeInto(out, e);
        }
        out.append(']');
        break;
    }
    case QJsonValue::Object: {
        out.append('{');
        bool first = true;
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (!first)
                out.append(',');
            first = false;
            writeString(out, it.key());
            out.append(':');
            writeInto(out, it.value());
        }
        out.append('}');
        break;
    }
    }
}

} // namespace

QByteArray writeValue(const QJsonValue& value) {
    QByteArray out;
    writeInto(out, value);
    return out;
}

QByteArray write(const JsonBody& body) {
    QByteArray out;
    out.append('{');
    bool first = true;
    for (const auto& [key, value] : body) {
        if (!first)
            out.append(',');
        first = false;
        writeString(out, key);
        out.append(':');
        writeInto(out, value);
    }
    out.append('}');
    return out;
}

} // namespace json
