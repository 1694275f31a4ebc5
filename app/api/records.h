#pragma once

// What the server's replies become. Every reader goes through the strict
// reader of json_reader.h: a required key missing or of another type throws
// JsonTypeError for the whole reply, and one bad element fails a whole list.

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// A word with its meaning, as practice sentences teach them.
struct WordMeaning {
    QString word;
    QString meaning;
    bool operator==(const WordMeaning&) const = default;
};

// One practice sentence with its teaching notes, as the server sends it and
// as the on-device coach produces it.
struct SentenceInfo {
    QString sentence;
    QString grammar;
    QList<WordMeaning> vocab;
    QList<WordMeaning> boosters;

    // "sentence" is required text; "grammar", "vocab" and "boosters" may be
    // missing or null. A wrong type fails with JsonTypeError.
    static SentenceInfo fromJson(const QJsonObject& o);
    static QList<WordMeaning> _words(const QJsonObject& o, const QString& key);

    bool operator==(const SentenceInfo&) const = default;
};

struct Topic {
    qint64 id = 0;
    QString title;
    QString description;
    QString grammarFocus;

    static Topic fromJson(const QJsonObject& o);
    bool operator==(const Topic&) const = default;
};

// How one sound of a weak word came out. `heard` is what the recogniser heard
// instead (a phone code), empty when nothing was heard there.
struct SoundScore {
    QString phone;
    int score = 0;
    bool weak = false;
    QString heard;
    bool operator==(const SoundScore&) const = default;
};

struct WordScore {
    int index = 0; // position in the target split on whitespace
    QString word;
    int score = 0;
    bool weak = false;
    QList<SoundScore> sounds; // weak words only
    bool operator==(const WordScore&) const = default;
};

// The optional "pronunciation" of an attempt or a transcription. It is an
// extra: a malformed one is logged and dropped, never failing the reply.
struct Pronunciation {
    QString target; // what the audio was assessed against
    QList<WordScore> words;

    // Reads reply["pronunciation"]. `target` is the sentence of the attempt;
    // without it the key must name its own "target" (transcriptions). Entries
    // whose word is not the target's word at their index are dropped alone.
    static std::optional<Pronunciation> fromReply(const QJsonObject& reply,
                                                  const std::optional<QString>& target);
    // A word as entries are matched to the target: case and punctuation
    // ignored.
    static QString wordKey(const QString& word);
    bool operator==(const Pronunciation&) const = default;
};

// A voice line: semitones against the speaker's own median, one value per
// `stepMs` from the start of the recording; none where nothing was voiced.
struct PitchTrack {
    int stepMs = 0;
    QList<std::optional<double>> values;
    bool operator==(const PitchTrack&) const = default;
};

// One word of a take as its melody was heard. `index` is the word's position
// in the target split on white space (in the transcript without a target).
struct ProsodyWord {
    int index = 0;
    QString word;
    qint64 startMs = 0;
    qint64 endMs = 0;
    std::optional<double> peakSt;
    double prominence = 0;       // 0..1
    bool sentenceStress = false; // the word should carry the sentence's stress
    int syllables = 0;
    int stressSyllable = -1; // 0-based; -1 unknown
    bool operator==(const ProsodyWord&) const = default;
};

struct StressSlip {
    int index = 0;
    QString word;
    int expectedSyllable = 0;
    int heardSyllable = 0;
    bool operator==(const StressSlip&) const = default;
};

struct ProsodyPause {
    int afterIndex = 0;
    qint64 ms = 0;
    bool inPhrase = false; // where a pause is not natural
    bool operator==(const ProsodyPause&) const = default;
};

// How the end of the sentence went. Empty texts and no `ok` are the wire's
// nulls: unknown.
struct ContourVerdict {
    QString expected; // "rise", "fall" or empty
    QString heard;    // "rise", "fall", "level" or empty
    std::optional<bool> ok;
    bool operator==(const ContourVerdict&) const = default;
};

struct Flatness {
    bool flat = false;
    double rangeSt = 0;
    bool operator==(const Flatness&) const = default;
};

struct Pace {
    double wpm = 0;
    double articulationWpm = 0;
    QString band; // "slow", "ok" or "fast"
    bool operator==(const Pace&) const = default;
};

struct ReferenceWord {
    int index = 0;
    qint64 startMs = 0;
    qint64 endMs = 0;
    bool operator==(const ReferenceWord&) const = default;
};

// The coach voice's reading of the target, to be drawn beside the learner's.
struct ProsodyReference {
    qint64 durationMs = 0;
    PitchTrack pitch;
    QList<ReferenceWord> words;
    bool operator==(const ProsodyReference&) const = default;
};

// How a take was said: its melody, stress, pauses and pace. When `judged` is
// false there is no verdict at all (only `reason`), whatever else was sent.
struct Prosody {
    bool judged = false;
    QString reason;
    qint64 durationMs = 0;
    PitchTrack pitch;
    QList<ProsodyWord> words;
    std::optional<ContourVerdict> contour;
    std::optional<Flatness> flat;
    QList<StressSlip> stressSlips;
    QList<ProsodyPause> pauses;
    std::optional<Pace> pace;
    QString tip;
    std::optional<ProsodyReference> reference;

    // The object itself; a missing or mistyped key or an unknown verdict
    // word throws JsonTypeError.
    static Prosody fromJson(const QJsonObject& o);
    // reply["prosody"]: absent or null gives nothing, and so does a malformed
    // one (logged): it is an extra and never fails the reply around it.
    static std::optional<Prosody> fromReply(const QJsonObject& reply);
    bool operator==(const Prosody&) const = default;
};

struct AttemptResult {
    double score = 0;
    double fluencyScore = 0; // 0: no fluency measured
    double wpm = 0;
    QString feedback;
    QStringList tips;
    bool levelUp = false;
    QString newLevel;
    std::optional<Pronunciation> pronunciation;
    // The stored attempt, so its score can be disputed; servers that do not
    // send one leave it absent.
    std::optional<qint64> attemptId;

    static AttemptResult fromJson(const QJsonObject& o);
    bool operator==(const AttemptResult&) const = default;
};

struct ReviewItem {
    QString sentence;
    qint64 topicId = 0;
    QString style;

    static ReviewItem fromJson(const QJsonObject& o);
    bool operator==(const ReviewItem&) const = default;
};

// The answer to a submitted level check.
struct LevelCheckOutcome {
    // The score of the check before; none for a first check.
    std::optional<double> previousScore;
    // The stored check, so it can be disputed; older servers send none.
    std::optional<qint64> checkId;
};

// What Api::submitAttempt sends.
struct AttemptSubmission {
    QString userId;
    qint64 topicId = 0;
    QString targetSentence;
    QString spokenTranscript;
    QString style;
    std::optional<qint64> durationMs; // absent for a typed attempt
    qint64 pauseCount = 0;
    std::optional<double> confidence; // this client never knows one
    // The melody's verdict of the take: both or neither, and only when the
    // take's prosody judged the contour.
    std::optional<QString> contourExpected; // "rise" | "fall"
    std::optional<QString> contourHeard;    // "rise" | "fall" | "level"
};

struct Transcription {
    QString text;
    qint64 durationMs = 0;
    qint64 pauseCount = 0;
    std::optional<Pronunciation> pronunciation;
    std::optional<Prosody> prosody;
    bool operator==(const Transcription&) const = default;
};

// A ready-made session from one of the drills.
struct Drill {
    QList<SentenceInfo> sentences;
    qint64 topicId = 0;
    QString rule; // grammar-trap drills only
    bool operator==(const Drill&) const = default;
};

// The learner's profile as the settings screen reads a user object.
struct UserProfile {
    QString id; // empty when the object has none
    QString name;
    QString level;
    qint64 dailyGoal = 10;

    static UserProfile fromJson(const QJsonObject& o);
    bool operator==(const UserProfile&) const = default;
};

struct ChatTurn {
    QString role; // "user" or "assistant"
    QString content;
};

struct ConversationReply {
    QString correction;
    QString reply;
    QString upgrade;
    bool operator==(const ConversationReply&) const = default;
};

struct StoryResult {
    double score = 0;
    QString feedback;
    QString improved;
    QStringList connectors;
    bool operator==(const StoryResult&) const = default;
};

struct Trap {
    QString key;
    QString right;
    QString rule;
    QString title;
    QString wrong;
    bool operator==(const Trap&) const = default;
};

struct LevelCheckEntry {
    QDateTime at;
    QString level;
    double score = 0;
    bool operator==(const LevelCheckEntry&) const = default;
};

struct LevelCheck {
    QList<LevelCheckEntry> history;
    QString level;
    QStringList sentences;
    bool operator==(const LevelCheck&) const = default;
};

struct WordEntry {
    QString kind;
    QString meaning;
    QString word;
    bool operator==(const WordEntry&) const = default;
};

struct WordBank {
    QList<WordEntry> due;
    QList<WordEntry> starred;
    // Every collected word; empty from a server that does not list them.
    QList<WordEntry> words;
    qint64 total = 0;
    bool operator==(const WordBank&) const = default;
};

struct Weakness {
    QString title;
    QString detail;
    bool operator==(const Weakness&) const = default;
};

struct Insights {
    bool ready = false;
    QList<Weakness> weaknesses;
    QString drillFocus;
    bool operator==(const Insights&) const = default;
};

struct WeeklyReport {
    bool ready = false;
    QString report;
    bool operator==(const WeeklyReport&) const = default;
};

// One reader per endpoint reply, free of the network so that they can be fed
// arbitrary input. Each takes the decoded reply as Api::_decode returns it.
namespace replies {
QList<Topic> topics(const QJsonValue& v);
QList<SentenceInfo> sentences(const QJsonValue& v);
AttemptResult attempt(const QJsonValue& v);
// The same with the optional "pronunciation" checked against the sentence.
AttemptResult attemptFor(const QJsonValue& v, const QString& targetSentence);
QList<ReviewItem> review(const QJsonValue& v);
Transcription transcription(const QJsonValue& v);
Drill drill(const QJsonValue& v);
Drill trapDrill(const QJsonValue& v);
QJsonObject authUser(const QJsonValue& v, bool withRecoveryCode);
QString recoveryCode(const QJsonValue& v);
QJsonObject userObject(const QJsonValue& v);
ConversationReply conversation(const QJsonValue& v);
QString storyTask(const QJsonValue& v);
StoryResult story(const QJsonValue& v);
QList<Trap> traps(const QJsonValue& v);
LevelCheck levelCheck(const QJsonValue& v);
LevelCheckOutcome levelCheckOutcome(const QJsonValue& v);
WordBank wordBank(const QJsonValue& v);
QJsonObject progress(const QJsonValue& v);
QList<QJsonObject> comebacks(const QJsonValue& v);
Insights insights(const QJsonValue& v);
WeeklyReport weeklyReport(const QJsonValue& v);
} // namespace replies
