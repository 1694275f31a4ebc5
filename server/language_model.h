#pragma once

#include "outbound_http.h"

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

// The two chat dialects the coach speaks: Ollama's own API (POST
// {url}/api/chat) and the OpenAI-compatible one most servers share (POST
// {url}/v1/chat/completions).
enum class ChatApi { Ollama, OpenAi };

// A chat model on a server of its own, over http or https, with the key and
// CA of `endpoint`; no streaming.
class RemoteChatModel : public LanguageModel {
public:
    // Throws std::runtime_error for a URL that is not http(s).
    RemoteChatModel(ChatApi api, EngineEndpoint endpoint, QString model, int timeoutSeconds = 120);
    std::optional<QString> chat(const std::vector<ChatMessage>& messages, bool wantJson,
                                const QByteArray& imageBase64 = {}) override;

private:
    std::string path() const;
    QByteArray requestBody(const std::vector<ChatMessage>& messages, bool wantJson,
                           const QByteArray& imageBase64) const;
    std::optional<QString> content(const QJsonObject& reply) const;

    ChatApi m_api;
    EngineClient m_client;
    QString m_model;
    int m_timeout;
};

// The first JSON object in a model's reply, tolerating code fences and chatter
// around it; nothing when there is none.
std::optional<QJsonObject> jsonFromModel(const QString& text);

} // namespace velorin::server
