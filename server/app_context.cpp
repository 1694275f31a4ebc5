// The composition root: configuration → storage → rules → content →
// recognizer → model client, and the routes that use them. Everything a
// server is made of is built here and nowhere else.
#include "account_rules.h"
#include "coach.h"
#include "content.h"
#include "http_transcriber.h"
#include "language_model.h"
#include "pg_storage.h"
#include "progress_rules.h"
#include "routes.h"
#include "security.h"
#include "spelling.h"
#include "sqlite_storage.h"
#include "transcriber.h"

#include <QJsonObject>

namespace velorin::server {

std::unique_ptr<Storage> openStorage(const Config& config) {
    if (config.usesPostgres())
        return std::make_unique<PgStorage>(config.dbPath);
    return std::make_unique<SqliteStorage>(config.databaseFile(), config.dbPath.isEmpty());
}

AppContext::AppContext(Config c) : config(std::move(c)) {
    storage = openStorage(config);
    rules = std::make_unique<LearningRules>(*storage);
    addressGuesses = std::make_unique<Backoff>(*storage, QStringLiteral("guess-address"), 20, 1000,
                                               15 * 60 * 1000, 60 * 60 * 1000);
    accountGuesses = std::make_unique<Backoff>(*storage, QStringLiteral("guess-account"), 5, 1000,
                                               15 * 60 * 1000, 60 * 60 * 1000);
    registrations =
        std::make_unique<RateLimit>(*storage, QStringLiteral("register"), config.registrationBurst,
                                    qint64(config.registrationIntervalSeconds) * 1000);
    accounts = std::make_unique<AccountRules>(
        *storage, *addressGuesses, *accountGuesses, *registrations, [this] { return config.now(); },
        config.tokenLifetimeSeconds * 1000);
    content = std::make_unique<Content>();
    progress = std::make_unique<ProgressRules>(*storage, *content);
    std::unique_ptr<LanguageModel> model;
    if (!config.llmUrl.isEmpty() && !config.llmModel.isEmpty())
        model = std::make_unique<RemoteChatModel>(
            config.llmApi == QLatin1String("openai") ? ChatApi::OpenAi : ChatApi::Ollama,
            EngineEndpoint{config.llmUrl, config.llmCaFile, config.llmKey}, config.llmModel);
    coach = std::make_unique<Coach>(std::move(model), *content, *progress);
    // The built-in recognizer: alone, or beside a transcription server as
    // its stand-in and to assess the sounds of what that server heard.
    std::unique_ptr<PocketSphinxTranscriber> sphinx;
    if (config.asrUrl.isEmpty() || config.asrFallback) {
        sphinx = std::make_unique<PocketSphinxTranscriber>();
        QStringList words;
        auto add = [&words](const QString& sentence) { words << recognizerWords(sentence); };
        for (const BankSentence& s : content->sentences())
            add(s.sentence);
        for (const Trap& t : content->traps()) {
            for (const QString& s : t.sentences)
                add(s);
        }
        for (const QString& level : Content::levels()) {
            for (const QString& s : content->benchmark(level))
                add(s);
        }
        sphinx->setVocabulary(words);
    }
    if (sphinx)
        sphinx->admission().limit(config.transcriptionQueue, config.liveTakes);
    if (config.asrUrl.isEmpty()) {
        asr = std::move(sphinx);
    } else {
        RemoteAsrOptions remote;
        remote.api = config.asrApi == QLatin1String("plain") ? AsrApi::Plain : AsrApi::OpenAi;
        remote.endpoint = EngineEndpoint{config.asrUrl, config.asrCaFile, config.asrKey};
        remote.model = config.asrModel;
        remote.connectTimeout = std::chrono::milliseconds(config.asrConnectMs);
        remote.timeout = std::chrono::milliseconds(config.asrTimeoutMs);
        asr = std::make_unique<HttpTranscriber>(std::move(remote), std::move(sphinx));
    }
    asr->admission().limit(config.transcriptionQueue, config.liveTakes);
}

AppContext::~AppContext() = default;

QString authenticate(AppContext& app, const std::string& authorization) {
    const QString token = QString::fromStdString(bearerToken(authorization));
    if (token.isEmpty())
        throw ApiError(401, QStringLiteral("missing bearer token"));
    const auto user = app.storage->sessionUser(security::tokenHash(token), app.config.now());
    if (!user)
        throw ApiError(401, QStringLiteral("invalid or expired token"));
    return *user;
}

void registerRoutes(Router& r) {
    r.get(
        "/health",
        [](Request& q) -> QJsonValue {
            const QString problem = q.app().storage->problem();
            if (!problem.isEmpty())
                throw ApiError(503, problem);
            return QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")},
                               {QStringLiteral("model"), q.app().coach->hasModel()},
                               {QStringLiteral("transcription"), q.app().asr->engine()}};
        },
        Access::Public);
    registerAuthRoutes(r);
    registerPracticeRoutes(r);
    registerProgressRoutes(r);
    registerActivityRoutes(r);
    registerExportRoutes(r);
    registerProsodyRoutes(r);
}

} // namespace velorin::server
