// Practice: topics, sentence generation, scored attempts, Smart Review, the
// word-bank star and the three ready-made drills.
#include "content.h"
#include "routes.h"
#include "scoring.h"
#include "spelling.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <sodium.h>

#include <algorithm>
#include <tuple>

namespace velorin::server {

namespace {

// Topic ids of the ready-made sessions this server builds.
constexpr int kTargetedDrillTopic = 91;
constexpr int kTrapDrillTopic = 92;
constexpr int kWordBankDrillTopic = 93;

template <typename T> void shuffle(std::vector<T>& v) {
    for (size_t i = v.size(); i > 1; --i)
        std::swap(v[i - 1], v[randombytes_uniform(uint32_t(i))]);
}

QString checkStyle(const std::optional<QString>& style) {
    const QString s = style.value_or(QStringLiteral("friendly"));
    if (!Content::isStyle(s))
        throw badRequest(
            QStringLiteral("style must be friendly, business, casual, travel or formal"));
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

// Sentences the learner has already said well recently go to the back.
QSet<QString> masteredTargets(AppContext& app, const QString& userId) {
    QSet<QString> out;
    for (const AttemptRecord& a : app.storage->recentAttempts(userId, 300)) {
        if (a.score >= 85)
            out.insert(a.target);
    }
    return out;
}

QJsonValue generate(Request& r) {
    const JsonBody b = r.json();
    const UserRecord user = ownedUser(r, b.text("userId"));
    const qint64 topicId = b.integer("topicId");
    const qint64 count = b.optInteger("count").value_or(5);
    const QString style = checkStyle(b.optText("style"));
    if (count < 1 || count > 20)
        throw badRequest(QStringLiteral("count must be between 1 and 20"));
    AppContext& app = r.app();
    const TopicInfo* topic = app.content->topic(int(topicId));
    if (!topic)
        throw ApiError(404, QStringLiteral("no such topic"));

    QJsonArray fromModel = modelSentences(
        app,
        QStringLiteral("Topic: %1 (%2). Grammar focus: %3. Learner level: %4. Speaking style: %5.")
            .arg(topic->title, topic->description, topic->grammarFocus, user.level, style),
        int(count));
    if (!fromModel.isEmpty()) {
        noteTargets(app, user.id, fromModel);
        return QJsonObject{{QStringLiteral("sentences"), fromModel}};
    }

    // The least recently handed sentences of the topic and level come first,
    // so none returns before all the others have had their turn; among
    // equals those written for the style lead, then those not yet mastered.
    const QSet<QString> mastered = masteredTargets(app, user.id);
    std::vector<const BankSentence*> bank = app.content->pick(int(topicId), user.level, style);
    QHash<QString, const BankSentence*> byText;
    for (const BankSentence* s : bank)
        byText.insert(s->sentence, s);
    const QStringList handed = app.storage->handOut(
        user.id, topicId, user.level, [&](const QHash<QString, qint64>& lastHanded) {
            shuffle(bank);
            auto rank = [&](const BankSentence* s) {
                return std::make_tuple(lastHanded.value(s->sentence, 0), s->style != style,
                                       mastered.contains(s->sentence));
            };
            std::stable_sort(bank.begin(), bank.end(),
                             [&](const auto* a, const auto* b) { return rank(a) < rank(b); });
            QStringList chosen;
            for (const BankSentence* s : bank) {
                if (chosen.size() >= count)
                    break;
                chosen << s->sentence;
            }
            return chosen;
        });
    QJsonArray out;
    for (const QString& text : handed)
        out.append(sentenceJson(*byText.value(text)));
    noteTargets(app, user.id, handed);
    return QJsonObject{{QStringLiteral("sentences"), out}};
}

QJsonValue attempt(Request& r) {
    const JsonBody b = r.json();
    const UserRecord user = ownedUser(r, b.text("userId"));
    AttemptRecord a;
    a.userId = user.id;
    a.topicId = b.integer("topicId");
    a.target = b.text("targetSentence").trimmed();
    a.spoken = b.text("spokenTranscript").trimmed();
    checkLine("targetSentence", a.target);
    checkLine("spokenTranscript", a.spoken);
    a.style = checkStyle(b.optText("style"));
    a.durationMs = b.optInteger("durationMs");
    const qint64 pauses = b.optInteger("pauseCount").value_or(0);
    (void)b.optNumber("confidence");
    if (a.target.isEmpty() || a.target.size() > 1000)
        throw badRequest(QStringLiteral("targetSentence must be 1 to 1000 characters"));
    if (a.spoken.size() > 4000)
        throw badRequest(QStringLiteral("spokenTranscript is too long"));
    if (a.topicId < 0 || (a.durationMs && (*a.durationMs < 0 || *a.durationMs > 3600000)) ||
        pauses < 0 || pauses > 10000)
        throw badRequest(QStringLiteral("topicId, durationMs or pauseCount is out of range"));
    a.pauseCount = int(pauses);

    AppContext& app = r.app();
    // "color" said for "colour", "seven" for "7": the same word, written
    // another way.
    a.spoken = respellLike(a.spoken, a.target);
    const Verdict v =
        judgeAttempt(a.target, a.spoken, a.durationMs, a.pauseCount, app.content->find(a.target));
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
    // How the recording behind a spoken attempt sounded; a typed one has
    // no recording.
    if (a.durationMs) {
        const QString kept =
            app.storage->takeAssessment(user.id, a.target, a.createdAt - kAssessmentKeptMs);
        const QJsonDocument doc = QJsonDocument::fromJson(kept.toUtf8());
        if (doc.isObject())
            out.insert(QStringLiteral("pronunciation"), doc.object());
    }
    return out;
}

QJsonValue review(Request& r) {
    const UserRecord user = ownedUser(r, r.pathParam(1));
    QJsonArray out;
    for (const ReviewRow& row : r.app().storage->reviewItems(user.id, 85, 50))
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
    const QString word = b.text("word").simplified().toLower();
    const std::optional<QString> meaning = b.optText("meaning");
    checkLine("word", word);
    if (meaning)
        checkLine("meaning", *meaning);
    const bool starred = b.boolean("starred");
    if (word.isEmpty() || word.size() > 60)
        throw badRequest(QStringLiteral("word must be 1 to 60 characters"));
    if (meaning && meaning->size() > 300)
        throw badRequest(QStringLiteral("meaning is too long"));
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
    QJsonArray sentences =
        modelSentences(app,
                       QStringLiteral("Learner level: %1. Build a drill for this weakness: %2.")
                           .arg(user.level, focus),
                       5);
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
        for (const ReviewRow& row : app.storage->reviewItems(user.id, 85, 20)) {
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
            const QString t = w.simplified().toLower();
            if (!t.isEmpty() && !words.contains(t))
                words << t.left(60);
        }
        if (words.size() > 12)
            throw badRequest(QStringLiteral("at most 12 words"));
    } else {
        // The server's choice: words due now, then starred ones.
        const qint64 now = app.config.now();
        const std::vector<WordRecord> bank = app.storage->words(user.id);
        for (const WordRecord& w : bank) {
            if (w.dueAt <= now && words.size() < 6)
                words << w.word;
        }
        for (const WordRecord& w : bank) {
            if (w.starred && words.size() < 6 && !words.contains(w.word))
                words << w.word;
        }
    }
    QJsonArray sentences;
    if (!words.isEmpty()) {
        sentences = modelSentences(
            app,
            QStringLiteral("Learner level: %1. Every sentence must use at least one of these "
                           "words: %2.")
                .arg(user.level, words.join(QStringLiteral(", "))),
            std::min<int>(int(words.size()), 6));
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
    r.post("/practice/drill", drill);
    r.get(R"(/review/([^/]+))", review);
    r.post("/wordbank/star", star);
    r.post("/traps/drill", trapDrill);
    r.post("/wordbank/drill", wordBankDrill);
}

} // namespace velorin::server
