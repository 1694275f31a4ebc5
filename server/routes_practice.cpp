// Practice: topics, sentence generation, scored attempts, Smart Review, the
// word-bank star and the three ready-made drills.
#include "coach.h"
#include "content.h"
#include "input_rules.h"
#include "progress_rules.h"
#include "prosody_text.h"
#include "routes.h"
#include "scoring.h"
#include "spelling.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <limits>

namespace velorin::server {

namespace {

QString checkStyle(const std::optional<QString>& style) {
    const QString s = style.value_or(QStringLiteral("friendly"));
    if (!Content::isStyle(s))
        failField("style", QStringLiteral("friendly, business, casual, travel or formal"));
    return s;
}

QJsonValue topics(Request& r) {
    r.authUser();
    QJsonArray out;
    for (const TopicInfo& t : r.app().content->topics())
        out.append(QJsonObject{{QStringLiteral("id"), t.id},
                               {QStringLiteral("title"), t.title},
                               {QStringLiteral("description"), t.description},
                               {QStringLiteral("grammarFocus"), t.grammarFocus},
                               {QStringLiteral("icon"), t.icon}});
    return out;
}

QJsonValue generate(Request& r) {
    const JsonBody b = r.json();
    const UserRecord user = ownedUser(r, b.text("userId"));
    const qint64 topicId = b.integer("topicId");
    const qint64 count = checkedRange("count", b.optInteger("count").value_or(5), kMinSentenceCount,
                                      kMaxSentenceCount);
    const QString style = checkStyle(b.optText("style"));
    AppContext& app = r.app();
    const TopicInfo* topic = topicId >= 1 && topicId <= std::numeric_limits<int>::max()
                                 ? app.content->topic(int(topicId))
                                 : nullptr;
    if (!topic)
        throw ApiError(404, QStringLiteral("no such topic"));

    const QJsonArray fromModel = app.coach->topicSentences(*topic, user.level, style, int(count));
    if (!fromModel.isEmpty()) {
        noteTargets(app, user.id, fromModel);
        return QJsonObject{{QStringLiteral("sentences"), fromModel}};
    }

    const std::vector<const BankSentence*> handed =
        app.progress->handOut(user.id, topicId, user.level, style, int(count));
    QJsonArray out;
    QStringList texts;
    for (const BankSentence* s : handed) {
        out.append(sentenceJson(*s));
        texts << s->sentence;
    }
    noteTargets(app, user.id, texts);
    return QJsonObject{{QStringLiteral("sentences"), out}};
}

QJsonValue attempt(Request& r) {
    const JsonBody b = r.json();
    const UserRecord user = ownedUser(r, b.text("userId"));
    AppContext& app = r.app();
    const int maxSeconds = app.config.maxRecordingSeconds;
    AttemptRecord a;
    a.userId = user.id;
    a.topicId = checkedAttemptTopic(*app.content, b.integer("topicId"));
    a.target = checkedLine("targetSentence", b.text("targetSentence"), kMaxTargetLength);
    // Silence transcribes as nothing, so the transcript may be blank.
    a.spoken = checkedLine("spokenTranscript", b.text("spokenTranscript"), kMaxSpokenLength,
                           Blank::Allowed);
    a.style = checkStyle(b.optText("style"));
    a.durationMs = checkedDuration(b.optInteger("durationMs"), maxSeconds);
    a.pauseCount = checkedPauses(b.optInteger("pauseCount").value_or(0), a.durationMs, maxSeconds);
    checkedConfidence(b.optNumber("confidence"));
    // How the voice ended, when the take's prosody had a contour verdict.
    const std::optional<QString> expected = b.optText("contourExpected");
    const std::optional<QString> heard = b.optText("contourHeard");
    if (expected && !isContourName(*expected, false))
        throw badRequest(QStringLiteral("contourExpected must be \"rise\" or \"fall\""));
    if (heard && !isContourName(*heard, true))
        throw badRequest(QStringLiteral("contourHeard must be \"rise\", \"fall\" or \"level\""));
    if (expected.has_value() != heard.has_value())
        throw badRequest(QStringLiteral("contourExpected and contourHeard go together"));
    a.contourExpected = expected.value_or(QString());
    a.contourHeard = heard.value_or(QString());

    // "color" said for "colour", "seven" for "7": the same word, written
    // another way.
    a.spoken = respellLike(a.spoken, a.target);
    const Verdict v = judgeAttempt(a.target, a.spoken,
                                   plausibleDuration(int(wordsOf(a.spoken).size()), a.durationMs),
                                   a.pauseCount, app.content->find(a.target));
    a.score = v.score;
    a.fluency = v.fluency.score;
    a.wpm = v.fluency.wpm;
    a.feedback = v.feedback;
    a.createdAt = app.config.now();
    a.day = localDay(app, a.createdAt);
    const AttemptOutcome outcome = app.rules->recordAttempt(a, v.words, a.createdAt);

    QJsonObject out{{QStringLiteral("score"), v.score},
                    {QStringLiteral("fluencyScore"), v.fluency.score},
                    {QStringLiteral("wpm"), v.fluency.wpm},
                    {QStringLiteral("feedback"), v.feedback},
                    {QStringLiteral("tips"), QJsonArray::fromStringList(v.tips)},
                    {QStringLiteral("levelUp"), outcome.newLevel.has_value()}};
    out.insert(QStringLiteral("newLevel"),
               outcome.newLevel ? QJsonValue(*outcome.newLevel) : QJsonValue(QJsonValue::Null));
    // Lets the learner dispute this score later.
    out.insert(QStringLiteral("attemptId"), outcome.attemptId);
    return out;
}

// "That's not what I said": the attempt stays stored but leaves every
// average until the learner takes the dispute back.
QJsonValue dispute(Request& r) {
    return disputeResult(r, QStringLiteral("attemptId"), QStringLiteral("attempt"),
                         &LearningRules::disputeAttempt);
}

QJsonValue review(Request& r) {
    const UserRecord user = ownedUser(r, r.pathParam(1));
    QJsonArray out;
    for (const ReviewRow& row : r.app().progress->review(user.id, 50))
        out.append(QJsonObject{{QStringLiteral("sentence"), row.sentence},
                               {QStringLiteral("topicId"), row.topicId},
                               {QStringLiteral("style"), row.style},
                               {QStringLiteral("lastScore"), row.lastScore}});
    noteTargets(r.app(), user.id, out);
    return out;
}

QJsonValue star(Request& r) {
    const JsonBody b = r.json();
    const UserRecord user = ownedUser(r, b.text("userId"));
    const QString word = checkedLine("word", b.text("word"), kMaxWordLength).simplified().toLower();
    std::optional<QString> meaning = b.optText("meaning");
    if (meaning)
        meaning = checkedLine("meaning", *meaning, kMaxMeaningLength, Blank::Allowed);
    const bool starred = b.boolean("starred");
    AppContext& app = r.app();
    app.rules->starWord(user.id, word, meaning, starred, app.config.now());
    return QJsonObject{{QStringLiteral("word"), word}, {QStringLiteral("starred"), starred}};
}

// Bank sentences ranked by how many of `words` they contain, the learner's
// level first; ties keep the bank's order.
std::vector<const BankSentence*> sentencesUsing(const Content& content, const QStringList& words,
                                                const QString& level) {
    std::vector<std::pair<int, const BankSentence*>> scored;
    for (const BankSentence& s : content.sentences()) {
        const QStringList sw = wordsOf(s.sentence + QLatin1Char(' ') + s.grammar);
        int hits = 0;
        for (const QString& w : words) {
            if (sw.contains(w))
                hits += 2;
        }
        if (hits == 0)
            continue;
        if (s.level == level)
            hits += 1;
        scored.emplace_back(hits, &s);
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<const BankSentence*> out;
    for (const auto& [hits, s] : scored)
        out.push_back(s);
    return out;
}

QJsonObject plainSentence(const QString& sentence, const QString& grammar = QString()) {
    return QJsonObject{{QStringLiteral("sentence"), sentence},
                       {QStringLiteral("grammar"), grammar},
                       {QStringLiteral("vocab"), QJsonArray()},
                       {QStringLiteral("boosters"), QJsonArray()}};
}

QJsonValue drill(Request& r) {
    const JsonBody b = r.json();
    const UserRecord user = ownedUser(r, b.text("userId"));
    const QString focus = b.text("focus").trimmed().left(500);
    if (focus.isEmpty())
        throw badRequest(QStringLiteral("focus must not be empty"));
    AppContext& app = r.app();
    QJsonArray sentences = app.coach->drillSentences(user.level, focus);
    if (sentences.isEmpty()) {
        QStringList words;
        for (const QString& w : wordsOf(focus)) {
            if (!isCommonWord(w))
                words << w;
        }
        QSet<QString> used;
        for (const BankSentence* s : sentencesUsing(*app.content, words, user.level)) {
            if (sentences.size() >= 5)
                break;
            used.insert(s->sentence);
            sentences.append(sentenceJson(*s));
        }
        // Without a match in the bank the learner's own weak sentences are
        // the best drill material.
        for (const ReviewRow& row : app.progress->review(user.id, 20)) {
            if (sentences.size() >= 5)
                break;
            if (used.contains(row.sentence))
                continue;
            used.insert(row.sentence);
            const BankSentence* known = app.content->find(row.sentence);
            sentences.append(known ? sentenceJson(*known) : plainSentence(row.sentence));
        }
    }
    noteTargets(app, user.id, sentences);
    return QJsonObject{{QStringLiteral("topicId"), kTargetedDrillTopic},
                       {QStringLiteral("sentences"), sentences}};
}

QJsonValue trapDrill(Request& r) {
    const JsonBody b = r.json();
    const UserRecord user = ownedUser(r, b.text("userId"));
    const QString key = b.text("trap");
    const Trap* trap = r.app().content->trap(key);
    if (!trap)
        throw ApiError(404, QStringLiteral("no such trap"));
    QJsonArray sentences;
    for (const QString& s : trap->sentences)
        sentences.append(
            plainSentence(s, QStringLiteral("Right: %1 — not: %2").arg(trap->right, trap->wrong)));
    noteTargets(r.app(), user.id, trap->sentences);
    return QJsonObject{{QStringLiteral("topicId"), kTrapDrillTopic},
                       {QStringLiteral("rule"), trap->rule},
                       {QStringLiteral("sentences"), sentences}};
}

QJsonValue wordBankDrill(Request& r) {
    const JsonBody b = r.json();
    const UserRecord user = ownedUser(r, b.text("userId"));
    std::optional<QStringList> asked = b.optTextList("words");
    AppContext& app = r.app();
    QStringList words;
    if (asked) {
        for (const QString& w : *asked) {
            const QString t =
                checkedLine("words", w, kMaxWordLength, Blank::Allowed).simplified().toLower();
            if (!t.isEmpty() && !words.contains(t))
                words << t;
        }
        if (words.size() > 12)
            throw badRequest(QStringLiteral("at most 12 words"));
    } else {
        words = app.progress->wordsToDrill(user.id, app.config.now());
    }
    QJsonArray sentences;
    if (!words.isEmpty()) {
        sentences =
            app.coach->wordSentences(user.level, words, std::min<int>(int(words.size()), 6));
    }
    if (sentences.isEmpty()) {
        QSet<QString> used;
        for (const QString& w : words) {
            const QStringList parts = wordsOf(w);
            if (parts.isEmpty())
                continue;
            // A phrase counts only where its words stand together, in order.
            const QString needle =
                QLatin1Char(' ') + parts.join(QLatin1Char(' ')) + QLatin1Char(' ');
            const BankSentence* found = nullptr;
            for (const BankSentence* s : sentencesUsing(*app.content, parts, user.level)) {
                const QString text = QLatin1Char(' ') +
                                     wordsOf(s->sentence).join(QLatin1Char(' ')) + QLatin1Char(' ');
                if (!used.contains(s->sentence) && text.contains(needle)) {
                    found = s;
                    break;
                }
            }
            if (found) {
                used.insert(found->sentence);
                sentences.append(sentenceJson(*found));
            } else {
                sentences.append(plainSentence(
                    QStringLiteral("Let me practice the %1 %2 until it feels natural.")
                        .arg(parts.size() > 1 ? QStringLiteral("phrase") : QStringLiteral("word"),
                             parts.join(QLatin1Char(' ')))));
            }
        }
    }
    noteTargets(app, user.id, sentences);
    return QJsonObject{{QStringLiteral("topicId"), kWordBankDrillTopic},
                       {QStringLiteral("sentences"), sentences}};
}

} // namespace

void registerPracticeRoutes(Router& r) {
    r.get("/topics", topics);
    r.post("/practice/generate", generate);
    r.post("/practice/attempt", attempt);
    r.post(R"(/practice/attempt/([0-9]{1,18})/dispute)", dispute);
    r.post("/practice/drill", drill);
    r.get(R"(/review/([^/]+))", review);
    r.post("/wordbank/star", star);
    r.post("/traps/drill", trapDrill);
    r.post("/wordbank/drill", wordBankDrill);
}

} // namespace velorin::server
