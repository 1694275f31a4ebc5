#include "language_model.h"

#include "request_log.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace velorin::server {

RemoteChatModel::RemoteChatModel(ChatApi api, EngineEndpoint endpoint, QString model,
                                 int timeoutSeconds)
    : m_api(api), m_client(std::move(endpoint), std::chrono::seconds(5)), m_model(std::move(model)),
      m_timeout(timeoutSeconds) {}

std::string RemoteChatModel::path() const {
    return m_api == ChatApi::Ollama ? std::string("/api/chat")
                                    : openAiPath(m_client.url(), "/chat/completions");
}

QByteArray RemoteChatModel::requestBody(const std::vector<ChatMessage>& messages, bool wantJson,
                                        const QByteArray& imageBase64) const {
    QJsonArray msgs;
    for (size_t i = 0; i < messages.size(); ++i) {
        QJsonObject m{{QStringLiteral("role"), messages[i].role},
                      {QStringLiteral("content"), messages[i].content}};
        if (i + 1 == messages.size() && !imageBase64.isEmpty()) {
            if (m_api == ChatApi::Ollama) {
                m.insert(QStringLiteral("images"), QJsonArray{QString::fromLatin1(imageBase64)});
            } else {
                // The OpenAI form: the text and the picture as parts of one
                // message, the picture as a data URL.
                m.insert(
                    QStringLiteral("content"),
                    QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                           {QStringLiteral("text"), messages[i].content}},
                               QJsonObject{{QStringLiteral("type"), QStringLiteral("image_url")},
                                           {QStringLiteral("image_url"),
                                            QJsonObject{{QStringLiteral("url"),
                                                         QStringLiteral("data:image/jpeg;base64,") +
                                                             QString::fromLatin1(imageBase64)}}}}});
            }
        }
        msgs.append(m);
    }
    QJsonObject body{{QStringLiteral("model"), m_model},
                     {QStringLiteral("messages"), msgs},
                     {QStringLiteral("stream"), false}};
    if (wantJson) {
        if (m_api == ChatApi::Ollama)
            body.insert(QStringLiteral("format"), QStringLiteral("json"));
        else
            body.insert(QStringLiteral("response_format"),
                        QJsonObject{{QStringLiteral("type"), QStringLiteral("json_object")}});
    }
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

std::optional<QString> RemoteChatModel::content(const QJsonObject& reply) const {
    QJsonValue message = reply.value(QStringLiteral("message"));
    if (m_api == ChatApi::OpenAi)
        message = reply.value(QStringLiteral("choices"))
                      .toArray()
                      .at(0)
                      .toObject()
                      .value(QStringLiteral("message"));
    const QJsonValue text = message.toObject().value(QStringLiteral("content"));
    if (!text.isString() || text.toString().trimmed().isEmpty())
        return std::nullopt;
    return text.toString();
}

std::optional<QString> RemoteChatModel::chat(const std::vector<ChatMessage>& messages,
                                             bool wantJson, const QByteArray& imageBase64) {
    const CallAnswer res = m_client.post(
        path(), "application/json", requestBody(messages, wantJson, imageBase64).toStdString(),
        EngineClient::Clock::now() + std::chrono::seconds(m_timeout), {});
    if (!res.ok()) {
        logMessage(QStringLiteral("model server failed: ") + res.describe());
        return std::nullopt;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(res.body));
    const std::optional<QString> text = content(doc.object());
    if (!text)
        logMessage(QStringLiteral("model server reply had no message content"));
    return text;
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
