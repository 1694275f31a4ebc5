#pragma once

#include "model_runtime.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QUrl>

class QNetworkReply;

// The on-device model runtime over a local model engine that speaks the
// Ollama HTTP API on this computer. The engine keeps the model files; this
// class keeps the conversation of the current chat on the client side.
class OllamaModelRuntime : public ModelRuntime {
public:
    static constexpr const char* kDefaultEngineUrl = "http://127.0.0.1:11434";

    explicit OllamaModelRuntime(QUrl engineUrl = QUrl(QString::fromLatin1(kDefaultEngineUrl)));

    // The engine's name for the model file at `modelUrl`; throws
    // ServiceUnavailable for a file it has no counterpart for.
    static QString engineModelFor(const QString& modelUrl);

    QCoro::Task<> initialize() override;
    QCoro::Task<> install(QString modelUrl, std::function<void(int)> progress) override;
    QCoro::Task<bool> isInstalled(QString modelUrl) override;
    QCoro::Task<> open(QString modelUrl) override;
    QCoro::Task<> createChat(double temperature) override;
    QCoro::Task<QString> chat(QString prompt) override;
    QCoro::Task<QString> generate(QString prompt) override;
    QCoro::Task<> clearHistory() override;
    QCoro::Task<> close() override;

private:
    QNetworkReply* post(const QString& path, const QJsonObject& body, int idleTimeoutMs);
    QNetworkReply* get(const QString& path, int idleTimeoutMs);
    // The reply's JSON object, or the failure as an exception with the
    // engine's own error text where it sent one.
    QCoro::Task<QJsonObject> finishJson(QNetworkReply* reply);
    QJsonObject options() const;

    QNetworkAccessManager m_net;
    QUrl m_engineUrl;
    QString m_model; // set by a successful open
    double m_temperature = 0.8;
    QJsonArray m_messages;
};
