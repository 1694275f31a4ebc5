#include "ollama_model_runtime.h"

#include "service_unavailable.h"

#include <QCoroNetworkReply>
#include <QHash>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Generation on a CPU can take a minute before the first byte of a
// non-streamed answer; downloads stream steadily. These bound silence, not
// the whole exchange.
constexpr int kListTimeoutMs = 10'000;
constexpr int kPullIdleTimeoutMs = 120'000;
constexpr int kLoadTimeoutMs = 180'000;
constexpr int kAnswerTimeoutMs = 300'000;

// Sampling budget of the runtime: prompt and answer together.
constexpr int kContextTokens = 1024;

struct ReplyDeleter {
    void operator()(QNetworkReply* r) const {
        if (r)
            r->deleteLater();
    }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

bool engineUnreachable(QNetworkReply::NetworkError e) {
    return e == QNetworkReply::ConnectionRefusedError || e == QNetworkReply::HostNotFoundError ||
           e == QNetworkReply::TimeoutError;
}

[[noreturn]] void throwEngineMissing(const QUrl& engineUrl) {
    throw ServiceUnavailable(
        u"A local model engine is needed for the on-device coach: none answers at %1. "
        "Install Ollama and start it, then try again."_s.arg(engineUrl.toString()));
}

// The engine reports failures as {"error": "..."}.
QString engineError(const QByteArray& body) {
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (doc.isObject() && doc.object().value(u"error"_s).isString())
        return doc.object().value(u"error"_s).toString();
    return QString::fromUtf8(body.left(300)).trimmed();
}

// Model names without a tag mean the "latest" tag.
QString withTag(const QString& name) {
    return name.contains(u':') ? name : name + u":latest"_s;
}

} // namespace

// Requests are made in statements of their own before being awaited: GCC 12
// mishandles some temporaries (braced aggregates, capturing lambdas) inside a
// co_await expression.

OllamaModelRuntime::OllamaModelRuntime(QUrl engineUrl) : m_engineUrl(std::move(engineUrl)) {
    // The engine is on this computer; a system proxy must not carry these.
    m_net.setProxy(QNetworkProxy::NoProxy);
}

QString OllamaModelRuntime::engineModelFor(const QString& modelUrl) {
    // The engine downloads from its own library, so each model file the app
    // knows maps to the engine's build of the same weights.
    const QString file = QUrl(modelUrl).fileName();
    if (file == u"gemma3-1b-it-int4.litertlm"_s)
        return u"gemma3:1b-it-qat"_s;
    throw ServiceUnavailable(u"The local model engine offers no model for %1"_s.arg(modelUrl));
}

QCoro::Task<> OllamaModelRuntime::initialize() {
    // Nothing to prepare: the engine is reached on demand, and a missing one
    // must not hold up the application's start.
    co_return;
}

QNetworkReply* OllamaModelRuntime::post(const QString& path, const QJsonObject& body,
                                        int idleTimeoutMs) {
    QUrl url = m_engineUrl;
    url.setPath(path);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    request.setTransferTimeout(idleTimeoutMs);
    return m_net.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

QNetworkReply* OllamaModelRuntime::get(const QString& path, int idleTimeoutMs) {
    QUrl url = m_engineUrl;
    url.setPath(path);
    QNetworkRequest request(url);
    request.setTransferTimeout(idleTimeoutMs);
    return m_net.get(request);
}

QCoro::Task<QJsonObject> OllamaModelRuntime::finishJson(QNetworkReply* raw) {
    ReplyPtr reply(raw);
    co_await reply.get();
    const QByteArray body = reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0 && engineUnreachable(reply->error()))
        throwEngineMissing(m_engineUrl);
    if (status >= 400)
        throw ServiceUnavailable(u"Local model engine: %1"_s.arg(engineError(body)));
    // The only cancel here is the transfer time-out ending a silent exchange.
    if (reply->error() == QNetworkReply::OperationCanceledError)
        throw ServiceUnavailable(u"Local model engine did not answer in time"_s);
    if (reply->error() != QNetworkReply::NoError)
        throw ServiceUnavailable(u"Local model engine: %1"_s.arg(reply->errorString()));
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (!doc.isObject())
        throw ServiceUnavailable(u"Local model engine sent a malformed answer: %1"_s.arg(
            parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                         : u"not an object"_s));
    co_return doc.object();
}

QCoro::Task<> OllamaModelRuntime::install(QString modelUrl, std::function<void(int)> progress) {
    const QString model = engineModelFor(modelUrl);
    // "name" is what older engines read, "model" what newer ones do.
    const QJsonObject body{{u"model"_s, model}, {u"name"_s, model}, {u"stream"_s, true}};
    ReplyPtr reply(post(u"/api/pull"_s, body, kPullIdleTimeoutMs));

    // The engine streams one JSON object per line: statuses, per-layer byte
    // counts, an {"error"} or the final {"status": "success"}.
    QByteArray pending;
    QHash<QString, QPair<qint64, qint64>> layers; // digest -> (completed, total)
    int reported = -1;
    bool succeeded = false;
    QString failure;
    auto report = [&](int percent) {
        if (percent > reported && progress) {
            reported = percent;
            progress(percent);
        }
    };
    auto handleLine = [&](const QByteArray& line) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.isEmpty())
            return;
        if (o.value(u"error"_s).isString()) {
            failure = o.value(u"error"_s).toString();
            return;
        }
        const QString status = o.value(u"status"_s).toString();
        if (status == u"success"_s) {
            succeeded = true;
            report(100);
            return;
        }
        const QString digest = o.value(u"digest"_s).toString();
        const qint64 total = o.value(u"total"_s).toInteger();
        if (!digest.isEmpty() && total > 0)
            layers[digest] = {o.value(u"completed"_s).toInteger(), total};
        qint64 done = 0, all = 0;
        for (const auto& [completed, size] : std::as_const(layers)) {
            done += qMin(completed, size);
            all += size;
        }
        // 100 only once the engine has verified and stored the model.
        report(all > 0 ? qMin(99, int(done * 100 / all)) : 0);
    };
    auto consume = [&] {
        pending += reply->readAll();
        qsizetype newline;
        while ((newline = pending.indexOf('\n')) >= 0) {
            handleLine(pending.left(newline));
            pending.remove(0, newline + 1);
        }
    };
    // Tied to this frame so that nothing reaches the handlers once it is gone.
    QObject receiver;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &receiver, consume);

    co_await reply.get();
    consume();
    if (!pending.trimmed().isEmpty())
        handleLine(pending);

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0 && engineUnreachable(reply->error()))
        throwEngineMissing(m_engineUrl);
    if (!failure.isEmpty())
        throw ServiceUnavailable(u"Model download failed: %1"_s.arg(failure));
    if (status >= 400)
        throw ServiceUnavailable(u"Model download failed: %1"_s.arg(engineError(pending)));
    if (!succeeded)
        throw ServiceUnavailable(
            u"Model download was interrupted (%1); try again to resume it."_s.arg(
                reply->error() != QNetworkReply::NoError ? reply->errorString()
                                                         : u"the engine stopped answering"_s));
}

QCoro::Task<bool> OllamaModelRuntime::isInstalled(QString modelUrl) {
    const QString model = withTag(engineModelFor(modelUrl));
    QNetworkReply* listing = get(u"/api/tags"_s, kListTimeoutMs);
    const QJsonObject tags = co_await finishJson(listing);
    for (const QJsonValue& v : tags.value(u"models"_s).toArray()) {
        const QJsonObject entry = v.toObject();
        if (withTag(entry.value(u"name"_s).toString()) == model ||
            withTag(entry.value(u"model"_s).toString()) == model)
            co_return true;
    }
    co_return false;
}

QCoro::Task<> OllamaModelRuntime::open(QString modelUrl) {
    const QString model = engineModelFor(modelUrl);
    // An empty prompt makes the engine load the model and answer without
    // generating; a model that was never pulled answers 404.
    const QJsonObject body{{u"model"_s, model}, {u"prompt"_s, u""_s}, {u"stream"_s, false}};
    QNetworkReply* loading = post(u"/api/generate"_s, body, kLoadTimeoutMs);
    co_await finishJson(loading);
    m_model = model;
}

QCoro::Task<> OllamaModelRuntime::createChat(double temperature) {
    m_temperature = temperature;
    m_messages = QJsonArray();
    co_return;
}

QJsonObject OllamaModelRuntime::options() const {
    return QJsonObject{{u"temperature"_s, m_temperature}, {u"num_ctx"_s, kContextTokens}};
}

QCoro::Task<QString> OllamaModelRuntime::chat(QString prompt) {
    if (m_model.isEmpty())
        throw ServiceUnavailable(u"No on-device model is open"_s);
    QJsonArray messages = m_messages;
    messages.append(QJsonObject{{u"role"_s, u"user"_s}, {u"content"_s, prompt}});
    const QJsonObject body{{u"model"_s, m_model},
                           {u"messages"_s, messages},
                           {u"stream"_s, false},
                           {u"options"_s, options()}};
    QNetworkReply* answering = post(u"/api/chat"_s, body, kAnswerTimeoutMs);
    const QJsonObject answer = co_await finishJson(answering);
    const QJsonValue content = answer.value(u"message"_s).toObject().value(u"content"_s);
    if (!content.isString())
        throw ServiceUnavailable(u"Local model engine sent a chat answer without text"_s);
    // The conversation grows only by complete exchanges.
    messages.append(QJsonObject{{u"role"_s, u"assistant"_s}, {u"content"_s, content}});
    m_messages = messages;
    co_return content.toString();
}

QCoro::Task<QString> OllamaModelRuntime::generate(QString prompt) {
    if (m_model.isEmpty())
        throw ServiceUnavailable(u"No on-device model is open"_s);
    const QJsonObject body{{u"model"_s, m_model},
                           {u"prompt"_s, prompt},
                           {u"stream"_s, false},
                           {u"options"_s, options()}};
    QNetworkReply* answering = post(u"/api/generate"_s, body, kAnswerTimeoutMs);
    const QJsonObject answer = co_await finishJson(answering);
    const QJsonValue text = answer.value(u"response"_s);
    if (!text.isString())
        throw ServiceUnavailable(u"Local model engine sent an answer without text"_s);
    co_return text.toString();
}

QCoro::Task<> OllamaModelRuntime::clearHistory() {
    m_messages = QJsonArray();
    co_return;
}

QCoro::Task<> OllamaModelRuntime::close() {
    m_model.clear();
    m_messages = QJsonArray();
    co_return;
}
