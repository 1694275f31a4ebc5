#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

namespace velorin::server {

struct ChatMessage {
    QString role; // "system", "user" or "assistant"
    QString content;
};

// A chat model. Every call may fail (not configured, unreachable, slow,
// nonsense); callers get nothing then and fall back or answer 503.
class LanguageModel {
public:
    virtual ~LanguageModel() = default;
    // The reply text, or nothing on any failure. `imageBase64` is attached to
    // the last message for vision-capable models.
    virtual std::optional<QString> chat(const std::vector<ChatMessage>& messages, bool wantJson,
                                        const QByteArray& imageBase64 = {}) = 0;
};

// Talks to an Ollama-compatible server: POST {url}/api/chat without streaming.
class OllamaModel : public LanguageModel {
public:
    OllamaModel(QString url, QString model, int timeoutSeconds = 120);
    std::optional<QString> chat(const std::vector<ChatMessage>& messages, bool wantJson,
                                const QByteArray& imageBase64 = {}) override;

private:
    QString m_url;
    QString m_model;
    int m_timeout;
};

// The first JSON object in a model's reply, tolerating code fences and chatter
// around it; nothing when there is none.
std::optional<QJsonObject> jsonFromModel(const QString& text);

} // namespace velorin::server
