#include "records.h"
#include "json_reader.h"
#include "phones.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(lcReplies, "velorin.api.replies")

template <typename T, typename F>
QList<T> objects(const QJsonArray& a, const QString& what, F read) {
    QList<T> out;
    out.reserve(a.size());
    for (const QJsonValue& v : a)
        out.append(read(json::asObject(v, what)));
    return out;
}

// Whole numbers where the server may send a fraction: the fraction is dropped.
qint64 truncated(double d, const QString& key) {
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
        throw JsonTypeError(u"JSON key \"%1\": number out of range"_s.arg(key));
    return qint64(std::trunc(d));
}

QList<SentenceInfo> sentenceList(const QJsonObject& o) {
    return objects<SentenceInfo>(json::requireArray(o, u"sentences"_s), u"sentences"_s,
                                 SentenceInfo::fromJson);
}

WordEntry wordEntry(const QJsonObject& o) {
    return {json::optString(o, u"kind"_s, u"vocab"_s), json::optString(o, u"meaning"_s),
            json::requireString(o, u"word"_s)};
}

} // namespace

SentenceInfo SentenceInfo::fromJson(const QJsonObject& o) {
    SentenceInfo s;
    s.sentence = json::requireString(o, u"sentence"_s);
    s.grammar = json::optString(o, u"grammar"_s);
    s.vocab = _words(o, u"vocab"_s);
    s.boosters = _words(o, u"boosters"_s);
    return s;
}

QList<WordMeaning> SentenceInfo::_words(const QJsonObject& o, const QString& key) {
    QList<WordMeaning> out;
    for (const QJsonValue& v : json::optArray(o, key)) {
        const QJsonObject pair = json::asObject(v, key);
        out.append({json::requireString(pair, u"word"_s), json::optString(pair, u"meaning"_s)});
    }
    return out;
}

Topic Topic::fromJson(const QJsonObject& o) {
    Topic t;
    t.id = json::requireInteger(o, u"id"_s);
    t.title = json::requireString(o, u"title"_s);
    t.description = json::requireString(o, u"description"_s);
    t.grammarFocus = json::optString(o, u"grammarFocus"_s);
    json::requireString(o, u"icon"_s); // checked, not used: icons come from the topic id
    return t;
}

AttemptResult AttemptResult::fromJson(const QJsonObject& o) {
    AttemptResult r;
    r.score = json::requireNumber(o, u"score"_s);
    r.fluencyScore = json::optNumber(o, u"fluencyScore"_s, 0);
    r.wpm = json::optNumber(o, u"wpm"_s, 0);
    r.feedback = json::requireString(o, u"feedback"_s);
    r.tips = json::readStrings(json::optArray(o, u"tips"_s), u"tips"_s);
    r.levelUp = json::isTrue(o, u"levelUp"_s);
    r.newLevel = json::optString(o, u"newLevel"_s);
    const QJsonValue id = o.value(u"attemptId"_s);
    if (!id.isNull() && !id.isUndefined())
        r.attemptId = json::requireInteger(o, u"attemptId"_s);
    return r;
}

ReviewItem ReviewItem::fromJson(const QJsonObject& o) {
    ReviewItem r;
    r.sentence = json::requireString(o, u"sentence"_s);
    r.topicId = json::requireInteger(o, u"topicId"_s);
    r.style = json::optString(o, u"style"_s, u"friendly"_s);
    json::requireNumber(o, u"lastScore"_s); // checked, not kept
    return r;
}

namespace {

int percent(const QJsonObject& o) {
    const qint64 score = json::requireInteger(o, u"score"_s);
    if (score < 0 || score > 100)
        throw JsonTypeError(u"JSON key \"score\": %1 is not 0-100"_s.arg(score));
    return int(score);
}

QString phone(const QJsonObject& o, const QString& key, bool mayBeEmpty) {
    const QString code = json::requireString(o, key);
    if (!(mayBeEmpty && code.isEmpty()) && !phones::known(code))
        throw JsonTypeError(u"JSON key \"%1\": unknown phone \"%2\""_s.arg(key, code.left(8)));
    return code;
}

// Absent or null: not weak.
bool weakFlag(const QJsonObject& o) {
    const QJsonValue v = o.value(u"weak"_s);
    return !v.isUndefined() && !v.isNull() && json::requireBool(o, u"weak"_s);
}

SoundScore soundScore(const QJsonObject& o) {
    SoundScore s;
    s.phone = phone(o, u"phone"_s, false);
    s.score = percent(o);
    s.weak = weakFlag(o);
    if (s.weak)
        s.heard = phone(o, u"heard"_s, true);
    return s;
}

} // namespace

namespace {

// A whole number of at least `min`.
qint64 atLeast(const QJsonObject& o, const QString& key, qint64 min) {
    const qint64 n = json::requireInteger(o, key);
    if (n < min)
        throw JsonTypeError(u"JSON key \"%1\": %2 is below %3"_s.arg(key).arg(n).arg(min));
    return n;
}

// A number or null.
std::optional<double> numberOrNull(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    if (v.isNull())
        return std::nullopt;
    return json::requireNumber(o, key);
}

// One of `words`, or empty for null when `nullable`.
QString oneOf(const QJsonObject& o, const QString& key, const QStringList& words, bool nullable) {
    if (nullable && o.value(key).isNull())
        return {};
    const QString w = json::requireString(o, key);
    if (!words.contains(w))
        throw JsonTypeError(u"JSON key \"%1\": unknown value \"%2\""_s.arg(key, w.left(16)));
    return w;
}

PitchTrack pitchTrack(const QJsonObject& o) {
    PitchTrack t;
    t.stepMs = int(atLeast(o, u"stepMs"_s, 1));
    const QJsonArray values = json::requireArray(o, u"values"_s);
    t.values.reserve(values.size());
    for (const QJsonValue& v : values) {
        if (v.isNull())
            t.values.append(std::nullopt);
        else if (v.isDouble())
            t.values.append(v.toDouble());
        else
            throw JsonTypeError(u"JSON key \"values\": expected numbers or null"_s);
    }
    return t;
}

std::optional<PitchTrack> optPitch(const QJsonObject& o) {
    const QJsonValue v = o.value(u"pitch"_s);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    return pitchTrack(json::requireObject(o, u"pitch"_s));
}

// Start and end of a word, in order.
std::pair<qint64, qint64> span(const QJsonObject& o) {
    const qint64 start = atLeast(o, u"startMs"_s, 0);
    const qint64 end = atLeast(o, u"endMs"_s, start);
    return {start, end};
}

ProsodyWord prosodyWord(const QJsonObject& o) {
    ProsodyWord w;
    w.index = int(atLeast(o, u"index"_s, 0));
    w.word = json::requireString(o, u"word"_s);
    std::tie(w.startMs, w.endMs) = span(o);
    w.peakSt = numberOrNull(o, u"peakSt"_s);
    w.prominence = json::requireNumber(o, u"prominence"_s);
    w.sentenceStress = json::requireBool(o, u"sentenceStress"_s);
    w.syllables = int(atLeast(o, u"syllables"_s, 0));
    w.stressSyllable = int(atLeast(o, u"stressSyllable"_s, -1));
    if (w.stressSyllable >= w.syllables && w.syllables > 0)
        throw JsonTypeError(u"JSON key \"stressSyllable\": past the word's syllables"_s);
    return w;
}

StressSlip stressSlip(const QJsonObject& o) {
    return {int(atLeast(o, u"index"_s, 0)), json::requireString(o, u"word"_s),
            int(atLeast(o, u"expectedSyllable"_s, 0)), int(atLeast(o, u"heardSyllable"_s, 0))};
}

ProsodyPause prosodyPause(const QJsonObject& o) {
    return {int(atLeast(o, u"afterIndex"_s, 0)), atLeast(o, u"ms"_s, 0),
            json::requireBool(o, u"inPhrase"_s)};
}

ReferenceWord referenceWord(const QJsonObject& o) {
    ReferenceWord w;
    w.index = int(atLeast(o, u"index"_s, 0));
    std::tie(w.startMs, w.endMs) = span(o);
    return w;
}

// An optional object key read with `read`; absent or null gives nothing.
template <typename T, typename F>
std::optional<T> optObject(const QJsonObject& o, const QString& key, F read) {
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    return read(json::requireObject(o, key));
}

} // namespace

Prosody Prosody::fromJson(const QJsonObject& o) {
    Prosody p;
    p.judged = json::requireBool(o, u"judged"_s);
    p.reason = json::optString(o, u"reason"_s);
    p.durationMs = atLeast(o, u"durationMs"_s, 0);
    p.pitch = optPitch(o).value_or(PitchTrack{});
    p.words = objects<ProsodyWord>(json::optArray(o, u"words"_s), u"words"_s, prosodyWord);
    p.reference = optObject<ProsodyReference>(o, u"reference"_s, [](const QJsonObject& r) {
        ProsodyReference ref;
        ref.durationMs = atLeast(r, u"durationMs"_s, 0);
        ref.pitch = pitchTrack(json::requireObject(r, u"pitch"_s));
        ref.words =
            objects<ReferenceWord>(json::requireArray(r, u"words"_s), u"words"_s, referenceWord);
        return ref;
    });
    // Without a judgement nothing else is a verdict, whatever was sent.
    if (!p.judged)
        return p;
    p.contour = optObject<ContourVerdict>(o, u"contour"_s, [](const QJsonObject& c) {
        ContourVerdict v;
        v.expected = oneOf(c, u"expected"_s, {u"rise"_s, u"fall"_s}, true);
        v.heard = oneOf(c, u"heard"_s, {u"rise"_s, u"fall"_s, u"level"_s}, true);
        if (!c.value(u"ok"_s).isNull())
            v.ok = json::requireBool(c, u"ok"_s);
        // A verdict needs both sides.
        if (v.ok && (v.expected.isEmpty() || v.heard.isEmpty()))
            throw JsonTypeError(u"JSON key \"ok\": a verdict without both sides"_s);
        return v;
    });
    p.flat = optObject<Flatness>(o, u"flat"_s, [](const QJsonObject& f) {
        return Flatness{json::requireBool(f, u"flat"_s), json::requireNumber(f, u"rangeSt"_s)};
    });
    p.stressSlips =
        objects<StressSlip>(json::optArray(o, u"stressSlips"_s), u"stressSlips"_s, stressSlip);
    p.pauses = objects<ProsodyPause>(json::optArray(o, u"pauses"_s), u"pauses"_s, prosodyPause);
    p.pace = optObject<Pace>(o, u"pace"_s, [](const QJsonObject& c) {
        return Pace{json::requireNumber(c, u"wpm"_s), json::requireNumber(c, u"articulationWpm"_s),
                    oneOf(c, u"band"_s, {u"slow"_s, u"ok"_s, u"fast"_s}, false)};
    });
    p.tip = json::optString(o, u"tip"_s);
    return p;
}

std::optional<Prosody> Prosody::fromReply(const QJsonObject& reply) {
    const QJsonValue value = reply.value(u"prosody"_s);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    try {
        return fromJson(json::asObject(value, u"prosody"_s));
    } catch (const JsonTypeError& e) {
        qCWarning(lcReplies).noquote() << "prosody ignored:" << e.message();
        return std::nullopt;
    }
}

QString Pronunciation::wordKey(const QString& word) {
    QString key;
    for (const QChar c : word)
        if (c.isLetterOrNumber())
            key.append(c);
    return key.toCaseFolded();
}

std::optional<Pronunciation> Pronunciation::fromReply(const QJsonObject& reply,
                                                      const std::optional<QString>& target) {
    const QJsonValue value = reply.value(u"pronunciation"_s);
    if (value.isUndefined())
        return std::nullopt;
    try {
        const QJsonObject o = json::asObject(value, u"pronunciation"_s);
        Pronunciation p;
        p.target = target ? *target : json::requireString(o, u"target"_s);
        const QStringList tokens =
            p.target.split(QRegularExpression(u"\\s+"_s), Qt::SkipEmptyParts);
        for (const QJsonValue& v : json::requireArray(o, u"words"_s)) {
            const QJsonObject w = json::asObject(v, u"words"_s);
            WordScore word;
            const qint64 index = json::requireInteger(w, u"index"_s);
            if (index < 0 || index >= tokens.size())
                throw JsonTypeError(u"JSON key \"index\": %1 is outside the target"_s.arg(index));
            word.index = int(index);
            word.word = json::requireString(w, u"word"_s);
            word.score = percent(w);
            word.weak = weakFlag(w);
            if (word.weak)
                word.sounds = objects<SoundScore>(json::requireArray(w, u"sounds"_s), u"sounds"_s,
                                                  soundScore);
            if (wordKey(word.word) != wordKey(tokens.at(word.index)) ||
                wordKey(word.word).isEmpty()) {
                qCWarning(lcReplies).noquote()
                    << u"pronunciation: word %1 \"%2\" is not \"%3\" of the target; entry ignored"_s
                           .arg(index)
                           .arg(word.word.left(40), tokens.at(word.index).left(40));
                continue;
            }
            p.words.append(word);
        }
        return p;
    } catch (const JsonTypeError& e) {
        qCWarning(lcReplies).noquote() << "pronunciation ignored:" << e.message();
        return std::nullopt;
    }
}

UserProfile UserProfile::fromJson(const QJsonObject& o) {
    UserProfile u;
    u.id = json::optString(o, u"id"_s);
    u.name = json::optString(o, u"name"_s);
    u.level = json::optString(o, u"level"_s, u"beginner"_s);
    const QJsonValue goal = o.value(u"dailyGoal"_s);
    if (!goal.isUndefined() && !goal.isNull())
        u.dailyGoal = truncated(json::requireNumber(o, u"dailyGoal"_s), u"dailyGoal"_s);
    return u;
}

namespace replies {

QList<Topic> topics(const QJsonValue& v) {
    return objects<Topic>(json::asArray(v), u"topics"_s, Topic::fromJson);
}

QList<SentenceInfo> sentences(const QJsonValue& v) {
    return sentenceList(json::asObject(v));
}

AttemptResult attempt(const QJsonValue& v) {
    return AttemptResult::fromJson(json::asObject(v));
}

AttemptResult attemptFor(const QJsonValue& v, const QString& targetSentence) {
    AttemptResult r = attempt(v);
    r.pronunciation = Pronunciation::fromReply(v.toObject(), targetSentence);
    return r;
}

QList<ReviewItem> review(const QJsonValue& v) {
    return objects<ReviewItem>(json::asArray(v), u"review"_s, ReviewItem::fromJson);
}

Transcription transcription(const QJsonValue& v) {
    const QJsonObject o = json::asObject(v);
    Transcription t;
    t.text = json::requireString(o, u"text"_s);
    t.durationMs = truncated(json::requireNumber(o, u"durationMs"_s), u"durationMs"_s);
    t.pauseCount = truncated(json::requireNumber(o, u"pauseCount"_s), u"pauseCount"_s);
    t.pronunciation = Pronunciation::fromReply(o, std::nullopt);
    t.prosody = Prosody::fromReply(o);
    return t;
}

Drill drill(const QJsonValue& v) {
    const QJsonObject o = json::asObject(v);
    Drill d;
    d.topicId = json::requireInteger(o, u"topicId"_s);
    d.sentences = sentenceList(o);
    return d;
}

Drill trapDrill(const QJsonValue& v) {
    Drill d = drill(v);
    d.rule = json::optString(v.toObject(), u"rule"_s);
    return d;
}

QJsonObject authUser(const QJsonValue& v, bool withRecoveryCode) {
    const QJsonObject reply = json::asObject(v);
    json::requireString(reply, u"token"_s);
    QJsonObject user = json::plain(json::requireObject(reply, u"user"_s));
    json::requireString(user, u"id"_s);
    if (withRecoveryCode) {
        const std::optional<QString> code = json::optStringOrNull(reply, u"recoveryCode"_s);
        user.insert(u"recoveryCode"_s, code ? QJsonValue(*code) : QJsonValue(QJsonValue::Null));
    }
    return user;
}

QString recoveryCode(const QJsonValue& v) {
    return json::requireString(json::asObject(v), u"recoveryCode"_s);
}

QJsonObject userObject(const QJsonValue& v) {
    return json::plain(json::asObject(v));
}

ConversationReply conversation(const QJsonValue& v) {
    const QJsonObject o = json::asObject(v);
    ConversationReply r;
    r.reply = json::requireString(o, u"reply"_s);
    r.correction = json::optString(o, u"correction"_s);
    r.upgrade = json::optString(o, u"upgrade"_s);
    return r;
}

QString storyTask(const QJsonValue& v) {
    return json::requireString(json::asObject(v), u"task"_s);
}

StoryResult story(const QJsonValue& v) {
    const QJsonObject o = json::asObject(v);
    StoryResult r;
    r.score = json::requireNumber(o, u"score"_s);
    r.feedback = json::optString(o, u"feedback"_s);
    r.improved = json::optString(o, u"improved"_s);
    r.connectors = json::readStrings(json::optArray(o, u"connectors"_s), u"connectors"_s);
    return r;
}

QList<Trap> traps(const QJsonValue& v) {
    return objects<Trap>(json::asArray(v), u"traps"_s, [](const QJsonObject& o) {
        Trap t;
        t.key = json::requireString(o, u"key"_s);
        t.title = json::requireString(o, u"title"_s);
        t.rule = json::requireString(o, u"rule"_s);
        t.wrong = json::requireString(o, u"wrong"_s);
        t.right = json::requireString(o, u"right"_s);
        return t;
    });
}

LevelCheck levelCheck(const QJsonValue& v) {
    const QJsonObject o = json::asObject(v);
    LevelCheck c;
    c.level = json::requireString(o, u"level"_s);
    c.sentences = json::readStrings(json::requireArray(o, u"sentences"_s), u"sentences"_s);
    c.history = objects<LevelCheckEntry>(
        json::requireArray(o, u"history"_s), u"history"_s, [](const QJsonObject& e) {
            LevelCheckEntry entry;
            entry.level = json::requireString(e, u"level"_s);
            entry.score = json::requireNumber(e, u"score"_s);
            const QString created = json::requireString(e, u"createdAt"_s);
            entry.at = QDateTime::fromString(created, Qt::ISODateWithMs);
            if (!entry.at.isValid())
                throw JsonTypeError(
                    u"JSON key \"createdAt\": expected an ISO 8601 date and time, got \"%1\""_s.arg(
                        created.left(40)));
            return entry;
        });
    return c;
}

LevelCheckOutcome levelCheckOutcome(const QJsonValue& v) {
    const QJsonObject o = json::asObject(v);
    LevelCheckOutcome out;
    const QJsonValue p = o.value(u"previousScore"_s);
    if (!p.isUndefined() && !p.isNull())
        out.previousScore = json::requireNumber(o, u"previousScore"_s);
    const QJsonValue id = o.value(u"checkId"_s);
    if (!id.isUndefined() && !id.isNull())
        out.checkId = json::requireInteger(o, u"checkId"_s);
    return out;
}

WordBank wordBank(const QJsonValue& v) {
    const QJsonObject o = json::asObject(v);
    WordBank b;
    b.total = truncated(json::requireNumber(o, u"total"_s), u"total"_s);
    b.due = objects<WordEntry>(json::optArray(o, u"due"_s), u"due"_s, wordEntry);
    b.starred = objects<WordEntry>(json::optArray(o, u"starred"_s), u"starred"_s, wordEntry);
    b.words = objects<WordEntry>(json::optArray(o, u"words"_s), u"words"_s, wordEntry);
    return b;
}

QJsonObject progress(const QJsonValue& v) {
    return json::plain(json::asObject(v));
}

QList<QJsonObject> comebacks(const QJsonValue& v) {
    return objects<QJsonObject>(json::asArray(v), u"comebacks"_s,
                                [](const QJsonObject& o) { return json::plain(o); });
}

Insights insights(const QJsonValue& v) {
    const QJsonObject o = json::asObject(v);
    Insights i;
    i.ready = json::isTrue(o, u"ready"_s);
    i.weaknesses = objects<
        Weakness>(json::optArray(o, u"weaknesses"_s), u"weaknesses"_s, [](const QJsonObject& w) {
        return Weakness{json::requireString(w, u"title"_s), json::requireString(w, u"detail"_s)};
    });
    i.drillFocus = json::optString(o, u"drillFocus"_s);
    return i;
}

WeeklyReport weeklyReport(const QJsonValue& v) {
    const QJsonObject o = json::asObject(v);
    return {json::isTrue(o, u"ready"_s), json::optString(o, u"report"_s)};
}

} // namespace replies
