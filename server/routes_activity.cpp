// Activities: transcription, conversation turns, story tasks and their
// evaluation, grammar traps, the level check and the word bank.
#include "audio_frontend.h"
#include "coach.h"
#include "content.h"
#include "context_model.h"
#include "input_rules.h"
#include "prosody_take.h"
#include "routes.h"
#include "scoring.h"
#include "spelling.h"
#include "transcriber.h"
#include "transcription_reply.h"
#include "uploads.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace velorin::server {

namespace {

const FormPart* filePart(const Request& r, const char* name) {
    return r.formPart(name);
}

QString formField(const Request& r, const char* name) {
    const auto* part = filePart(r, name);
    return part ? QString::fromStdString(part->content) : QString();
}

QJsonValue transcribe(Request& r) {
    const QString user = r.authUser();
    AppContext& app = r.app();
    const auto* part = filePart(r, "audio");
    if (!part)
        throw badRequest(QStringLiteral("the form needs a file part named \"audio\""));
    if (qint64(part->content.size()) > app.config.maxUploadBytes)
        throw ApiError(413, QStringLiteral("audio is larger than 10 MB"));
    if (!looksLikeWav(part->content))
        throw badRequest(QStringLiteral("audio must be a WAV file"));
    // Refused from the header alone: decoding costs memory and a core for
    // as long as the recording lasts, whatever the file's size.
    const auto format = wavFormat(part->content);
    if (!format)
        throw badRequest(QStringLiteral("audio must be uncompressed PCM WAV"));
    if (format->sampleRate < 8000)
        throw badRequest(QStringLiteral("audio must be sampled at 8 kHz or more"));
    if (format->frames == 0)
        throw badRequest(QStringLiteral("audio holds no samples"));
    if (format->durationMs() > qint64(app.config.maxRecordingSeconds) * 1000)
        throw ApiError(413, QStringLiteral("recordings longer than %1 s are not transcribed")
                                .arg(app.config.maxRecordingSeconds));
    const Transcriber::Cancelled gone = [&r] { return r.clientGone(); };
    Admission::Place place = app.asr->admission().enter(gone);
    const auto audio = parseWav(part->content);
    if (!audio)
        throw badRequest(QStringLiteral("audio must be uncompressed PCM WAV"));
    const auto* target = filePart(r, "target");
    const QStringList context = takeContext(
        app, user, target ? std::optional(QString::fromStdString(target->content)) : std::nullopt);
    ProsodyTake prosody(target ? QString::fromStdString(target->content) : QString());
    const Heard heard = app.asr->hear(*audio, part->content, context, gone,
                                      app.config.assessPronunciation, std::move(place));
    if (!heard.text)
        throw ApiError(503, unheardMessage(heard));
    QJsonObject out = transcriptReply(*heard.text, context, *audio, heard.fallback);
    if (heard.assessment)
        out.insert(QStringLiteral("pronunciation"), assessmentJson(*heard.assessment, true));
    if (const auto said = prosody.judge(resampleTo16k(audio->samples, audio->sampleRate),
                                        *heard.text, heard.assessment))
        out.insert(QStringLiteral("prosody"), *said);
    return out;
}

QJsonValue conversationTurn(Request& r) {
    const JsonBody b = r.json();
    const QString scenario = b.text("scenario").left(4000);
    const QJsonArray history = b.array("history");
    const QString userText = b.text("userText").left(4000);
    ownedUser(r, b.text("userId"));
    std::vector<ChatMessage> turns;
    for (const QJsonValue& entry : history) {
        const QJsonObject turn = entry.toObject();
        const QString role = turn.value(QStringLiteral("role")).toString();
        const QJsonValue content = turn.value(QStringLiteral("content"));
        if ((role != QLatin1String("user") && role != QLatin1String("assistant")) ||
            !content.isString())
            throw badRequest(QStringLiteral(
                "history entries need \"role\" user or assistant and text \"content\""));
        turns.push_back({role, content.toString().left(4000)});
    }
    const ConversationLine line = r.app().coach->converse(scenario, turns, userText);
    return QJsonObject{{QStringLiteral("reply"), line.reply},
                       {QStringLiteral("correction"), line.correction},
                       {QStringLiteral("upgrade"), line.upgrade}};
}

QJsonValue storyTask(Request& r) {
    const UserRecord user = ownedUser(r, r.pathParam(1));
    return QJsonObject{{QStringLiteral("task"), r.app().coach->storyTask(user.level)}};
}

QJsonValue storyEvaluate(Request& r) {
    const JsonBody b = r.json();
    ownedUser(r, b.text("userId"));
    const QString task = b.text("task").left(2000);
    const QString story = b.text("story").left(20000);
    const StoryScore said = r.app().coach->evaluateStory(task, story);
    return QJsonObject{{QStringLiteral("score"), said.score},
                       {QStringLiteral("feedback"), said.feedback},
                       {QStringLiteral("improved"), said.improved},
                       {QStringLiteral("connectors"), QJsonArray::fromStringList(said.connectors)}};
}

QJsonValue storyMediaTask(Request& r) {
    AppContext& app = r.app();
    const QString userId = formField(r, "userId");
    const QString source = formField(r, "source");
    ownedUser(r, userId);
    if (source != QLatin1String("photo") && source != QLatin1String("video"))
        throw badRequest(QStringLiteral("source must be photo or video"));
    const auto* image = filePart(r, "image");
    if (!image)
        throw badRequest(QStringLiteral("the form needs a file part named \"image\""));
    if (qint64(image->content.size()) > app.config.maxUploadBytes)
        throw ApiError(413, QStringLiteral("image is larger than 10 MB"));
    if (imageType(image->content).isEmpty())
        throw badRequest(QStringLiteral("image must be JPEG, PNG, GIF, WebP or HEIC"));
    const QString task = app.coach->pictureTask(source == QLatin1String("video"), image->content);
    return QJsonObject{{QStringLiteral("task"), task}};
}

QJsonValue traps(Request& r) {
    r.authUser();
    QJsonArray out;
    for (const Trap& t : r.app().content->traps())
        out.append(QJsonObject{{QStringLiteral("key"), t.key},
                               {QStringLiteral("title"), t.title},
                               {QStringLiteral("rule"), t.rule},
                               {QStringLiteral("wrong"), t.wrong},
                               {QStringLiteral("right"), t.right}});
    return out;
}

QString isoTime(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()).toString(Qt::ISODateWithMs);
}

QJsonValue levelCheck(Request& r) {
    const UserRecord user = ownedUser(r, r.pathParam(1));
    AppContext& app = r.app();
    QJsonArray history;
    for (const LevelCheckRecord& c : app.storage->levelChecks(user.id))
        history.append(QJsonObject{{QStringLiteral("id"), c.id},
                                   {QStringLiteral("level"), c.level},
                                   {QStringLiteral("score"), c.score},
                                   {QStringLiteral("createdAt"), isoTime(c.createdAt)}});
    const QStringList benchmark = app.content->benchmark(user.level);
    noteTargets(app, user.id, benchmark);
    return QJsonObject{{QStringLiteral("level"), user.level},
                       {QStringLiteral("sentences"), QJsonArray::fromStringList(benchmark)},
                       {QStringLiteral("history"), history}};
}

QJsonValue submitLevelCheck(Request& r) {
    const JsonBody b = r.json();
    const UserRecord user = ownedUser(r, b.text("userId"));
    const double score = checkedPercent("score", b.number("score"));
    const LevelCheckOutcome stored =
        r.app().rules->recordLevelCheck(user, score, r.app().config.now());
    return QJsonObject{{QStringLiteral("previousScore"), stored.previous
                                                             ? QJsonValue(*stored.previous)
                                                             : QJsonValue(QJsonValue::Null)},
                       {QStringLiteral("checkId"), stored.id}};
}

QJsonValue disputeLevelCheck(Request& r) {
    return disputeResult(r, QStringLiteral("checkId"), QStringLiteral("level check"),
                         &LearningRules::disputeLevelCheck);
}

QJsonValue wordBank(Request& r) {
    const UserRecord user = ownedUser(r, r.pathParam(1));
    AppContext& app = r.app();
    const qint64 now = app.config.now();
    const std::vector<WordRecord> words = app.storage->words(user.id);
    QJsonArray due, starred, all;
    auto entry = [](const WordRecord& w) {
        return QJsonObject{{QStringLiteral("word"), w.word},
                           {QStringLiteral("meaning"), w.meaning},
                           {QStringLiteral("kind"), w.kind}};
    };
    for (const WordRecord& w : words) {
        if (w.dueAt <= now && due.size() < 30)
            due.append(entry(w));
        if (w.starred)
            starred.append(entry(w));
        all.append(entry(w));
    }
    // "words": every collected word, so the learner can see what "total" counts.
    return QJsonObject{{QStringLiteral("total"), qint64(words.size())},
                       {QStringLiteral("due"), due},
                       {QStringLiteral("starred"), starred},
                       {QStringLiteral("words"), all}};
}

} // namespace

void registerActivityRoutes(Router& r) {
    r.postForm("/transcribe", transcribe);
    r.post("/conversation/turn", conversationTurn);
    r.get(R"(/story/task/([^/]+))", storyTask);
    r.post("/story/evaluate", storyEvaluate);
    r.postForm("/story/media-task", storyMediaTask);
    r.get("/traps", traps);
    r.get(R"(/levelcheck/([^/]+))", levelCheck);
    r.post("/levelcheck", submitLevelCheck);
    r.post(R"(/levelcheck/([0-9]{1,18})/dispute)", disputeLevelCheck);
    r.get(R"(/wordbank/([^/]+))", wordBank);
}

} // namespace velorin::server
