#include "language_model.h"

#include "request_log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <httplib.h>

namespace velorin::server {

OllamaModel::OllamaModel(QString url, QString model, int timeoutSeconds)
    : m_url(std::move(url)), m_model(std::move(model)), m_timeout(timeoutSeconds) {
    while (m_url.endsWith(QLatin1Char('/')))
        m_url.chop(1);
}

std::optional<QString> OllamaModel::chat(const std::vector<ChatMessage>& messages, bool wantJson,
                                         const QByteArray& imageBase64) {
    const QUrl url(m_url);
    if (!url.isValid() || url.host().isEmpty() || url.scheme() != QLatin1String("http"))
        return std::nullopt;
    QJsonArray msgs;
    for (size_t i = 0; i < messages.size(); ++i) {
        QJsonObject m{{QStringLiteral("role"), messages[i].role},
                      {QStringLiteral("content"), messages[i].content}};
        if (i + 1 == messages.size() && !imageBase64.isEmpty())
            m.insert(QStringLiteral("images"), QJsonArray{QString::fromLatin1(imageBase64)});
        msgs.append(m);
    }
    QJsonObject body{{QStringLiteral("model"), m_model},
                     {QStringLiteral("messages"), msgs},
                     {QStringLiteral("stream"), false}};
    if (wantJson)
        body.insert(QStringLiteral("format"), QStringLiteral("json"));

    httplib::Client cli(url.host().toStdString(), url.port(80));
    cli.set_connection_timeout(5, 0);
    cli.set_read_timeout(m_timeout, 0);
    cli.set_write_timeout(30, 0);
    const std::string path = url.path().toStdString() + "/api/chat";
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    const auto res = cli.Post(path, payload.toStdString(), "application/json");
    if (!res) {
        logMessage(QStringLiteral("model server unreachable: %1")
                       .arg(QString::fromStdString(httplib::to_string(res.error()))));
        return std::nullopt;
    }
    if (res->status != 200) {
        logMessage(QStringLiteral("model server answered %1").arg(res->status));
        return std::nullopt;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(res->body));
    const QJsonValue content =
        doc.object().value(QStringLiteral("message")).toObject().value(QStringLiteral("content"));
    if (!content.isString() || content.toString().trimmed().isEmpty()) {
        logMessage(QStringLiteral("model server reply had no message content"));
        return std::nullopt;
    }
    return content.toString();
}

std::optional<QJsonObject> jsonFromModel(const QString& text) {
    const qsizetype start = text.indexOf(QLatin1Char('{'));
    const qsizetype end = text.lastIndexOf(QLatin1Char('}'));
    if (start < 0 || end <= start)
        return std::nullopt;
    QJsonParseError err;
    const QJsonDocument doc =
        QJsonDocument::fromJson(text.mid(start, end - start + 1).toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

} // namespace velorin::server
