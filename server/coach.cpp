#include "coach.h"

#include "api_error.h"
#include "content.h"
#include "progress_rules.h"
#include "scoring.h"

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

ApiError unreachableModel() {
    return ApiError(503, QStringLiteral("the language model is not reachable"));
}

ApiError unusableModelAnswer() {
    return ApiError(502, QStringLiteral("the language model gave an unusable answer"));
}

// A text the model gave under `key`, trimmed; empty when it gave none.
QString trimmedText(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString().trimmed() : QString();
}

QJsonArray checkedNotes(const QJsonValue& v) {
    QJsonArray out;
    for (const QJsonValue& item : v.toArray()) {
        const QJsonObject o = item.toObject();
        const QJsonValue word = o.value(QStringLiteral("word"));
        if (!word.isString() || word.toString().trimmed().isEmpty())
            continue;
        const QJsonValue meaning = o.value(QStringLiteral("meaning"));
        out.append(QJsonObject{{QStringLiteral("word"), word.toString().trimmed().left(60)},
                               {QStringLiteral("meaning"),
                                meaning.isString() ? meaning.toString().left(200) : QString()}});
    }
    return out;
}

// How many earlier turns of a conversation the model is given.
constexpr qsizetype kModelHistory = 40;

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

QString quoted(const QStringList& words) {
    QStringList q;
    for (const QString& w : words)
        q << QLatin1Char('"') + w + QLatin1Char('"');
    return q.join(QStringLiteral(", "));
}

QString summaryForModel(const Analysis& a) {
    return QStringLiteral("Attempts analyzed: %1. Most missed words: %2. Weakest topic: %3 "
                          "(average %4%). Average speed: %5 words per minute. Last 10 attempts "
                          "average %6%, the 10 before %7%.")
        .arg(a.total)
        .arg(a.missedWords.isEmpty() ? QStringLiteral("none") : a.missedWords.join(", "))
        .arg(a.weakestTopic ? a.weakestTopic->title : QStringLiteral("none"))
        .arg(whole(a.weakestAvg))
        .arg(whole(a.avgWpm))
        .arg(whole(a.recentAvg))
        .arg(a.previousCount ? QString::number(whole(a.previousAvg)) : QStringLiteral("n/a"));
}

} // namespace

Coach::Coach(std::unique_ptr<LanguageModel> model, const Content& content, ProgressRules& progress)
    : m_model(std::move(model)), m_content(content), m_progress(progress) {}

Coach::~Coach() = default;

std::optional<QJsonObject> Coach::askJson(const QString& system, const QString& user) {
    if (!m_model)
        return std::nullopt;
    const auto reply =
        m_model->chat({{QStringLiteral("system"), system}, {QStringLiteral("user"), user}}, true);
    return reply ? jsonFromModel(*reply) : std::nullopt;
}

QJsonArray Coach::sentences(const QString& instruction, int count) {
    const auto obj = askJson(
        QStringLiteral("You write short English practice sentences for adult learners who "
                       "practice speaking. Answer only with JSON of the form {\"sentences\": "
                       "[{\"sentence\": text, \"grammar\": one short grammar note, \"vocab\": "
                       "[{\"word\": text, \"meaning\": text}], \"boosters\": [{\"word\": text, "
                       "\"meaning\": text}]}]}. Boosters are small natural-sounding words used "
                       "in the sentence."),
        instruction + QStringLiteral(" Write %1 sentences.").arg(count));
    if (!obj)
        return {};
    QJsonArray out;
    for (const QJsonValue& item : obj->value(QStringLiteral("sentences")).toArray()) {
        const QJsonObject o = item.toObject();
        const QJsonValue sentence = o.value(QStringLiteral("sentence"));
        if (!sentence.isString())
            continue;
        const QString text = sentence.toString().simplified();
        if (text.isEmpty() || text.size() > 300)
            continue;
        const QJsonValue grammar = o.value(QStringLiteral("grammar"));
        out.append(QJsonObject{
            {QStringLiteral("sentence"), text},
            {QStringLiteral("grammar"),
             grammar.isString() ? grammar.toString().left(300) : QString()},
            {QStringLiteral("vocab"), checkedNotes(o.value(QStringLiteral("vocab")))},
            {QStringLiteral("boosters"), checkedNotes(o.value(QStringLiteral("boosters")))}});
        if (out.size() >= count)
            break;
    }
    return out;
}

QJsonArray Coach::topicSentences(const TopicInfo& topic, const QString& level, const QString& style,
                                 int count) {
    return sentences(
        QStringLiteral("Topic: %1 (%2). Grammar focus: %3. Learner level: %4. Speaking style: %5.")
            .arg(topic.title, topic.description, topic.grammarFocus, level, style),
        count);
}

QJsonArray Coach::drillSentences(const QString& level, const QString& focus) {
    return sentences(
        QStringLiteral("Learner level: %1. Build a drill for this weakness: %2.").arg(level, focus),
        5);
}

QJsonArray Coach::wordSentences(const QString& level, const QStringList& words, int count) {
    return sentences(QStringLiteral("Learner level: %1. Every sentence must use at least one of "
                                    "these words: %2.")
                         .arg(level, words.join(QStringLiteral(", "))),
                     count);
}

ConversationLine Coach::converse(const QString& scenario, const std::vector<ChatMessage>& history,
                                 const QString& userText) {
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
    const size_t firstShown =
        history.size() > size_t(kModelHistory) ? history.size() - size_t(kModelHistory) : 0;
    messages.insert(messages.end(), history.begin() + qsizetype(firstShown), history.end());
    messages.push_back({QStringLiteral("user"), userText.isEmpty()
                                                    ? QStringLiteral("(Start the conversation.)")
                                                    : userText});
    const QJsonObject obj = demand(messages, "reply", "conversation");
    return ConversationLine{trimmedText(obj, "reply"), trimmedText(obj, "correction"),
                            trimmedText(obj, "upgrade")};
}

QString Coach::storyTask(const QString& level) {
    const auto obj =
        askJson(QStringLiteral("Give one storytelling task for an English learner in one sentence. "
                               "Answer only with JSON: {\"task\": text}."),
                QStringLiteral("Learner level: %1.").arg(level));
    const QString task = obj ? trimmedText(*obj, "task") : QString();
    if (!task.isEmpty())
        return task.left(500);
    // Every level has tasks: the content does not load otherwise.
    const QStringList tasks = m_content.storyTasks(level);
    return tasks.at(int(randombytes_uniform(uint32_t(tasks.size()))));
}

QString Coach::pictureTask(bool fromVideo, const std::string& image) {
    const QJsonObject obj = demand(
        {{QStringLiteral("system"),
          QStringLiteral("Look at the picture (%1) and give the learner one storytelling task "
                         "about it in one or two sentences. Answer only with JSON: "
                         "{\"task\": text}.")
              .arg(fromVideo ? "a frame from their video" : "their photo")},
         {QStringLiteral("user"), QStringLiteral("Give me a storytelling task for this picture.")}},
        "task", "a task from a photo or video",
        QByteArray::fromRawData(image.data(), qsizetype(image.size())).toBase64());
    return trimmedText(obj, "task").left(1000);
}

QJsonObject Coach::demand(const std::vector<ChatMessage>& messages, const char* key,
                          const char* what, const QByteArray& imageBase64) {
    if (!m_model)
        throw noModel(what);
    const auto reply = m_model->chat(messages, true, imageBase64);
    if (!reply)
        throw unreachableModel();
    const auto obj = jsonFromModel(*reply);
    if (!obj || trimmedText(*obj, key).isEmpty())
        throw unusableModelAnswer();
    return *obj;
}

StoryScore Coach::storyByRules(const QString& task, const QString& story) {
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
    return StoryScore{score, feedback.join(QLatin1Char(' ')), QString(), found};
}

StoryScore Coach::evaluateStory(const QString& task, const QString& story) {
    StoryScore rules = storyByRules(task, story);
    if (story.trimmed().isEmpty())
        return rules;
    const auto obj = askJson(
        QStringLiteral("You are a speaking coach. Rate the learner's spoken story for "
                       "structure from 0 to 100. Answer only with JSON: {\"score\": number, "
                       "\"feedback\": two sentences, \"improved\": the story retold as a "
                       "native speaker would tell it, \"connectors\": [linking words the "
                       "learner used]}."),
        QStringLiteral("Task: %1\nStory: %2").arg(task, story));
    const QJsonValue score = obj ? obj->value(QStringLiteral("score")) : QJsonValue();
    if (!score.isDouble() || !std::isfinite(score.toDouble()))
        return rules;
    QStringList used;
    for (const QJsonValue& c : obj->value(QStringLiteral("connectors")).toArray()) {
        if (c.isString())
            used << c.toString();
    }
    const QJsonValue feedback = obj->value(QStringLiteral("feedback"));
    const QJsonValue improved = obj->value(QStringLiteral("improved"));
    return StoryScore{std::clamp(score.toDouble(), 0.0, 100.0),
                      feedback.isString() ? feedback.toString() : rules.feedback,
                      improved.isString() ? improved.toString() : QString(),
                      used.isEmpty() ? rules.connectors : used};
}

Insights Coach::insights(const QString& userId) {
    const Analysis a = m_progress.analyse(userId);
    if (a.total < 5)
        return {};

    if (const auto obj = askJson(
            QStringLiteral("You are a speaking coach. From the learner's statistics name up to "
                           "three weaknesses. Answer only with JSON: {\"weaknesses\": "
                           "[{\"title\": text, \"detail\": text}], \"drillFocus\": text}."),
            summaryForModel(a))) {
        Insights fromModel{true, {}, {}};
        for (const QJsonValue& v : obj->value(QStringLiteral("weaknesses")).toArray()) {
            const QJsonObject w = v.toObject();
            const QJsonValue title = w.value(QStringLiteral("title"));
            const QJsonValue detail = w.value(QStringLiteral("detail"));
            if (title.isString() && detail.isString())
                fromModel.weaknesses.push_back({title.toString(), detail.toString()});
        }
        const QJsonValue focus = obj->value(QStringLiteral("drillFocus"));
        if (!fromModel.weaknesses.empty() && focus.isString()) {
            fromModel.drillFocus = focus.toString();
            return fromModel;
        }
    }

    Insights out{true, {}, {}};
    auto add = [&](const QString& title, const QString& detail) {
        out.weaknesses.push_back({title, detail});
    };
    if (!a.missedWords.isEmpty()) {
        const QStringList top = a.missedWords.mid(0, 3);
        add(QStringLiteral("Words that slip"),
            QStringLiteral("You often miss %1. Say them slowly first, then at full speed.")
                .arg(quoted(top)));
        out.drillFocus = top.join(QStringLiteral(", "));
    }
    if (a.weakestTopic) {
        add(QStringLiteral("Weakest topic: %1").arg(a.weakestTopic->title),
            QStringLiteral("Your average there is %1% — %2 is worth a drill.")
                .arg(whole(a.weakestAvg))
                .arg(a.weakestTopic->grammarFocus.toLower()));
        if (out.drillFocus.isEmpty())
            out.drillFocus = a.weakestTopic->grammarFocus;
    }
    if (a.avgWpm > 0 && a.avgWpm < 100) {
        add(QStringLiteral("Speaking pace"),
            QStringLiteral("You average %1 words a minute; aim for 110–150 by saying each "
                           "sentence in two or three chunks.")
                .arg(whole(a.avgWpm)));
    }
    if (a.previousCount >= 5 && a.previousAvg - a.recentAvg >= 5) {
        add(QStringLiteral("Recent dip"),
            QStringLiteral("Your last ten attempts averaged %1%, down from %2%. Shorter, "
                           "focused sessions help.")
                .arg(whole(a.recentAvg))
                .arg(whole(a.previousAvg)));
    }
    return out;
}

std::optional<QString> Coach::weeklyReport(const QString& userId, qint64 now) {
    const auto [thisWeek, lastWeek] = m_progress.weeks(userId, now);
    if (thisWeek.count == 0)
        return std::nullopt;
    const Analysis analysis = m_progress.analyse(userId);

    if (m_model) {
        const auto reply = m_model->chat(
            {{QStringLiteral("system"),
              QStringLiteral("You are a warm, concise speaking coach. Write a weekly report of at "
                             "most 120 words in plain text: what went well, what to work on, one "
                             "goal for next week.")},
             {QStringLiteral("user"),
              QStringLiteral("This week: %1 sentences on %2 days, average %3%. Last week: %4 "
                             "sentences, average %5%. %6")
                  .arg(thisWeek.count)
                  .arg(thisWeek.days)
                  .arg(whole(thisWeek.avgScore))
                  .arg(lastWeek.count)
                  .arg(whole(lastWeek.avgScore))
                  .arg(summaryForModel(analysis))}},
            false);
        if (reply && !reply->trimmed().isEmpty() && reply->size() < 4000)
            return reply->trimmed();
    }

    QStringList parts;
    parts << QStringLiteral("This week you practiced %1 sentence%2 on %3 day%4, with an average "
                            "accuracy of %5%.")
                 .arg(thisWeek.count)
                 .arg(thisWeek.count == 1 ? "" : "s")
                 .arg(thisWeek.days)
                 .arg(thisWeek.days == 1 ? "" : "s")
                 .arg(whole(thisWeek.avgScore));
    if (lastWeek.count > 0) {
        const int delta = whole(thisWeek.avgScore - lastWeek.avgScore);
        parts << (delta > 0 ? QStringLiteral("That is %1 points better than last week.").arg(delta)
                  : delta < 0 ? QStringLiteral("That is %1 points below last week.").arg(-delta)
                              : QStringLiteral("That matches last week."));
    }
    if (analysis.weakestTopic)
        parts << QStringLiteral("%1 needs the most work (%2%).")
                     .arg(analysis.weakestTopic->title)
                     .arg(whole(analysis.weakestAvg));
    if (!analysis.missedWords.isEmpty())
        parts << QStringLiteral("Words to review: %1.").arg(quoted(analysis.missedWords.mid(0, 3)));
    parts << (thisWeek.days >= 5
                  ? QStringLiteral("Next week: keep the rhythm and add one harder topic.")
                  : QStringLiteral("Next week: aim for a short session on at least five days."));
    return parts.join(QLatin1Char(' '));
}

} // namespace velorin::server
