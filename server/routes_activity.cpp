// Activities: transcription, conversation turns, story tasks and their
// evaluation, grammar traps, the level check and the word bank.
#include "audio_frontend.h"
#include "content.h"
#include "context_model.h"
#include "input_rules.h"
#include "language_model.h"
#include "prosody_take.h"
#include "routes.h"
#include "scoring.h"
#include "spelling.h"
#include "transcriber.h"
#include "transcription_queue.h"
#include "transcription_reply.h"
#include "uploads.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <sodium.h>

#include <algorithm>
#include <cmath>

namespace velorin::server {

namespace {

ApiError noModel(const char* what) {
    return ApiError(503, QStringLiteral("%1 needs a language model; start the server with "
                                        "--llm-url and --llm-model")
                             .arg(QLatin1String(what)));
}

ApiError unusableModelAnswer() {
    return ApiError(502, QStringLiteral("the language model gave an unusable answer"));
}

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
    const TranscriptionQueue::Turn turn = app.transcriptions->enter(gone);
    const auto audio = parseWav(part->content);
    if (!audio)
        throw badRequest(QStringLiteral("audio must be uncompressed PCM WAV"));
    const auto* target = filePart(r, "target");
    const QStringList context = takeContext(
        app, user, target ? std::optional(QString::fromStdString(target->content)) : std::nullopt);
    ProsodyTake prosody(target ? QString::fromStdString(target->content) : QString());
    const Heard heard =
        app.asr->hear(*audio, part->content, context, gone, app.config.assessPronunciation);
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

// How many earlier turns of a conversation the model is given.
constexpr qsizetype kModelHistory = 40;

QJsonValue conversationTurn(Request& r) {
    const JsonBody b = r.json();
    const QString scenario = b.text("scenario").left(4000);
    const QJsonArray history = b.array("history");
    const QString userText = b.text("userText").left(4000);
    ownedUser(r, b.text("userId"));
    std::vector<ChatMessage> messages{
        {QStringLiteral("system"),
         scenario +
             QStringLiteral(
                 "\nStay in this role and keep every reply to one or two short sentences. "
                 "Answer only with JSON: {\"reply\": your next line, \"correction\": a "
                 "correction of the learner's last message or an empty text, \"upgrade\": "
                 "a more natural way to say the learner's last message or an empty text}.")}};
    // A conversation may go on for as long as the learner likes (the body
    // limit bounds the request); the model is shown its most recent turns.
    const qsizetype firstShown = std::max<qsizetype>(0, history.size() - kModelHistory);
    for (qsizetype i = 0; i < history.size(); ++i) {
        const QJsonObject turn = history.at(i).toObject();
        const QString role = turn.value(QStringLiteral("role")).toString();
        const QJsonValue content = turn.value(QStringLiteral("content"));
        if ((role != QLatin1String("user") && role != QLatin1String("assistant")) ||
            !content.isString())
            throw badRequest(QStringLiteral(
                "history entries need \"role\" user or assistant and text \"content\""));
        if (i >= firstShown)
            messages.push_back({role, content.toString().left(4000)});
    }
    messages.push_back({QStringLiteral("user"), userText.isEmpty()
                                                    ? QStringLiteral("(Start the conversation.)")
                                                    : userText});
    AppContext& app = r.app();
    if (!app.llm)
        throw noModel("conversation");
    const auto reply = app.llm->chat(messages, true);
    if (!reply)
        throw ApiError(503, QStringLiteral("the language model is not reachable"));
    const auto obj = jsonFromModel(*reply);
    const QJsonValue line = obj ? obj->value(QStringLiteral("reply")) : QJsonValue();
    if (!line.isString() || line.toString().trimmed().isEmpty())
        throw unusableModelAnswer();
    auto text = [&](const char* key) {
        const QJsonValue v = obj->value(QLatin1String(key));
        return v.isString() ? v.toString().trimmed() : QString();
    };
    return QJsonObject{{QStringLiteral("reply"), line.toString().trimmed()},
                       {QStringLiteral("correction"), text("correction")},
                       {QStringLiteral("upgrade"), text("upgrade")}};
}

QJsonValue storyTask(Request& r) {
    const UserRecord user = ownedUser(r, r.pathParam(1));
    AppContext& app = r.app();
    if (app.llm) {
        const auto reply = app.llm->chat(
            {{QStringLiteral("system"),
              QStringLiteral("Give one storytelling task for an English learner in one sentence. "
                             "Answer only with JSON: {\"task\": text}.")},
             {QStringLiteral("user"), QStringLiteral("Learner level: %1.").arg(user.level)}},
            true);
        const auto obj = reply ? jsonFromModel(*reply) : std::nullopt;
        const QJsonValue task = obj ? obj->value(QStringLiteral("task")) : QJsonValue();
        if (task.isString() && !task.toString().trimmed().isEmpty())
            return QJsonObject{{QStringLiteral("task"), task.toString().trimmed().left(500)}};
    }
    // Every level has tasks: the content does not load otherwise.
    const QStringList tasks = app.content->storyTasks(user.level);
    return QJsonObject{
        {QStringLiteral("task"), tasks.at(int(randombytes_uniform(uint32_t(tasks.size()))))}};
}

// Linking words a told story is expected to use, longest first so that
// "after that" is found before "after".
const QStringList& connectors() {
    static const QStringList list{"on the other hand",
                                  "as soon as",
                                  "in the end",
                                  "after that",
                                  "at first",
                                  "even though",
                                  "because of",
                                  "all of a sudden",
                                  "first of all",
                                  "meanwhile",
                                  "eventually",
                                  "afterwards",
                                  "therefore",
                                  "although",
                                  "however",
                                  "suddenly",
                                  "finally",
                                  "because",
                                  "before",
                                  "later",
                                  "while",
                                  "when",
                                  "then",
                                  "first",
                                  "after",
                                  "but",
                                  "so",
                                  "until",
                                  "since",
                                  "also"};
    return list;
}

QJsonObject evaluateByRules(const QString& task, const QString& story) {
    const QStringList words = wordsOf(story);
    const QString flat = QLatin1Char(' ') + words.join(QLatin1Char(' ')) + QLatin1Char(' ');
    QStringList found;
    QString rest = flat;
    for (const QString& c : connectors()) {
        const QString needle = QLatin1Char(' ') + c + QLatin1Char(' ');
        if (rest.contains(needle)) {
            found << c;
            rest.replace(needle, QStringLiteral(" | "));
        }
    }
    static const QRegularExpression sentenceEnd(QStringLiteral("[.!?]+"));
    int sentences = 0;
    for (const QString& s : story.split(sentenceEnd)) {
        if (!wordsOf(s).isEmpty())
            ++sentences;
    }
    // Speech transcripts often carry no punctuation: then roughly every
    // twelve words count as a sentence.
    if (sentences <= 1 && words.size() > 15)
        sentences = int(words.size() / 12) + 1;
    int relevant = 0, taskWords = 0;
    for (const QString& w : wordsOf(task)) {
        if (isCommonWord(w))
            continue;
        ++taskWords;
        if (words.contains(w))
            ++relevant;
    }
    const double length = std::min(40.0, double(words.size()) / 2.0);
    const double linking = std::min(35.0, double(found.size()) * 7.0);
    const double structure = std::min(15.0, double(sentences) * 3.0);
    const double onTask = taskWords ? 10.0 * std::min(1.0, relevant / (taskWords * 0.3)) : 10.0;
    const double score = std::round(std::clamp(length + linking + structure + onTask, 0.0, 100.0));

    QStringList feedback;
    if (words.size() < 40)
        feedback << QStringLiteral("Tell a little more: aim for at least a minute of speaking.");
    else
        feedback << QStringLiteral("Good length — you kept the story going.");
    if (found.size() < 3)
        feedback << QStringLiteral("Link your ideas with words like \"first\", \"then\", "
                                   "\"because\" and \"in the end\".");
    else
        feedback << QStringLiteral("Nice linking: %1.").arg(found.mid(0, 4).join(", "));
    if (taskWords && relevant == 0)
        feedback << QStringLiteral("Stay close to the task so the listener can follow.");
    return QJsonObject{{QStringLiteral("score"), score},
                       {QStringLiteral("feedback"), feedback.join(QLatin1Char(' '))},
                       {QStringLiteral("improved"), QString()},
                       {QStringLiteral("connectors"), QJsonArray::fromStringList(found)}};
}

QJsonValue storyEvaluate(Request& r) {
    const JsonBody b = r.json();
    ownedUser(r, b.text("userId"));
    const QString task = b.text("task").left(2000);
    const QString story = b.text("story").left(20000);
    const QJsonObject rules = evaluateByRules(task, story);
    AppContext& app = r.app();
    if (app.llm && !story.trimmed().isEmpty()) {
        const auto reply = app.llm->chat(
            {{QStringLiteral("system"),
              QStringLiteral("You are a speaking coach. Rate the learner's spoken story for "
                             "structure from 0 to 100. Answer only with JSON: {\"score\": number, "
                             "\"feedback\": two sentences, \"improved\": the story retold as a "
                             "native speaker would tell it, \"connectors\": [linking words the "
                             "learner used]}.")},
             {QStringLiteral("user"), QStringLiteral("Task: %1\nStory: %2").arg(task, story)}},
            true);
        const auto obj = reply ? jsonFromModel(*reply) : std::nullopt;
        const QJsonValue score = obj ? obj->value(QStringLiteral("score")) : QJsonValue();
        if (score.isDouble() && std::isfinite(score.toDouble())) {
            QJsonArray used;
            for (const QJsonValue& c : obj->value(QStringLiteral("connectors")).toArray()) {
                if (c.isString())
                    used.append(c.toString());
            }
            auto text = [&](const char* key, const QString& fallback) {
                const QJsonValue v = obj->value(QLatin1String(key));
                return v.isString() ? v.toString() : fallback;
            };
            return QJsonObject{
                {QStringLiteral("score"), std::clamp(score.toDouble(), 0.0, 100.0)},
                {QStringLiteral("feedback"),
                 text("feedback", rules.value(QStringLiteral("feedback")).toString())},
                {QStringLiteral("improved"), text("improved", QString())},
                {QStringLiteral("connectors"),
                 used.isEmpty() ? rules.value(QStringLiteral("connectors")) : QJsonValue(used)}};
        }
    }
    return rules;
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
    if (!app.llm)
        throw noModel("a task from a photo or video");
    const QByteArray b64 =
        QByteArray::fromRawData(image->content.data(), qsizetype(image->content.size())).toBase64();
    const auto reply = app.llm->chat(
        {{QStringLiteral("system"),
          QStringLiteral("Look at the picture (%1) and give the learner one storytelling task "
                         "about it in one or two sentences. Answer only with JSON: "
                         "{\"task\": text}.")
              .arg(source == QLatin1String("video") ? "a frame from their video" : "their photo")},
         {QStringLiteral("user"), QStringLiteral("Give me a storytelling task for this picture.")}},
        true, b64);
    if (!reply)
        throw ApiError(503, QStringLiteral("the language model is not reachable"));
    const auto obj = jsonFromModel(*reply);
    const QJsonValue task = obj ? obj->value(QStringLiteral("task")) : QJsonValue();
    if (!task.isString() || task.toString().trimmed().isEmpty())
        throw unusableModelAnswer();
    return QJsonObject{{QStringLiteral("task"), task.toString().trimmed().left(1000)}};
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
