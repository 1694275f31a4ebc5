#pragma once

#include <QString>

#include <optional>

namespace velorin::server {

class Content;

// What a learner can send, in one place: every range below is one a real
// client produces, and a value outside it is a 400 that names the field.

constexpr int kMaxEmailLength = 254;  // the longest address mail can carry
constexpr int kMinPasswordLength = 6; // the app lets learners choose 6 characters
constexpr int kMaxPasswordLength = 1024;
constexpr int kMaxNameLength = 100;
constexpr int kMaxWordLength = 60;
constexpr int kMaxMeaningLength = 300;
constexpr int kMaxTargetLength = 1000;
constexpr int kMaxSpokenLength = 4000;
constexpr int kMinDailyGoal = 1;
constexpr int kMaxDailyGoal = 200;
constexpr int kMinSentenceCount = 1;
constexpr int kMaxSentenceCount = 20;
// A recognizer's confidence is a probability.
constexpr double kMinConfidence = 0;
constexpr double kMaxConfidence = 1;
// The shortest silence the transcription counts as a pause.
constexpr int kMinPauseMs = 300;
// Faster than any speaker: a shorter duration cannot be the recording of
// the words it came with, so no speed is derived from it.
constexpr double kMaxPlausibleWpm = 400;

// Topic ids of the ready-made sessions: the app's Smart Review, the drills
// this server builds, and the app's own question-or-statement drill. An id
// is never given to another session: attempts are stored under it.
constexpr int kSmartReviewTopic = 90;
constexpr int kTargetedDrillTopic = 91;
constexpr int kTrapDrillTopic = 92;
constexpr int kWordBankDrillTopic = 93;
constexpr int kMelodyDrillTopic = 94;

// 400 "\"key\" must be what".
[[noreturn]] void failField(const char* key, const QString& what);

// Trimmed; at most kMaxEmailLength characters. `full` also asks for the
// shape of an address (registration); sign-in and reset only bound it, so
// an unknown address still answers as a wrong one.
QString checkedEmail(const QString& raw, bool full);
void checkPassword(const char* key, const QString& password);

// What a text that shows nothing after trimming means for a field.
enum class Blank {
    Refused,   // a word, a sentence
    EmptyOnly, // a name may be left empty, but not filled with invisible characters
    Allowed,   // a transcript of silence
};

// Text shown on one line (names, words, meanings, sentences): trimmed of
// white space and invisible characters (zero-width space, word joiner, byte
// order mark, fillers) at both ends; control, text-direction and
// non-characters refused; at most `maxLength` characters.
QString checkedLine(const char* key, const QString& raw, int maxLength,
                    Blank blank = Blank::Refused);

// An integer within [min, max].
qint64 checkedRange(const char* key, qint64 value, qint64 min, qint64 max);

// A percentage, 0 to 100.
double checkedPercent(const char* key, double value);

// A topic of the built-in content or one of the ready-made sessions' ids.
qint64 checkedAttemptTopic(const Content& content, qint64 topicId);
// Null (a typed attempt) or 0 to the longest recording transcribed.
std::optional<qint64> checkedDuration(std::optional<qint64> durationMs, int maxRecordingSeconds);
std::optional<double> checkedConfidence(std::optional<double> confidence);
// No more pauses than the recording has room for; a typed attempt has
// none to speak of but may say 0.
int checkedPauses(qint64 pauses, std::optional<qint64> durationMs, int maxRecordingSeconds);

// The duration to measure speaking speed from: none when the words could
// not have been said in it.
std::optional<qint64> plausibleDuration(int spokenWords, std::optional<qint64> durationMs);

} // namespace velorin::server
