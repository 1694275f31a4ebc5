#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>

namespace velorin::server {

// Strict reader of a JSON request body: a required key must be present with
// the right type, an optional one may be absent or null. Every violation is a
// 400 with a message that names the key. Texts must be valid Unicode without
// NUL: a lone surrogate cannot be stored or shown faithfully.
class JsonBody {
public:
    static JsonBody parse(const std::string& body);
    explicit JsonBody(QJsonObject object) : m_obj(std::move(object)) {}

    QString text(const char* key) const;
    std::optional<QString> optText(const char* key) const;
    qint64 integer(const char* key) const;
    std::optional<qint64> optInteger(const char* key) const;
    double number(const char* key) const;
    std::optional<double> optNumber(const char* key) const;
    bool boolean(const char* key) const;
    QJsonArray array(const char* key) const;
    std::optional<QJsonArray> optArray(const char* key) const;
    std::optional<QStringList> optTextList(const char* key) const;
    const QJsonObject& object() const { return m_obj; }

private:
    QJsonObject m_obj;
};

} // namespace velorin::server
