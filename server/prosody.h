#pragma once

#include "pitch.h"
#include "prosody_text.h"
#include "word_timing.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace velorin::server {

// The step of the voice line in a reply.
inline constexpr int kReportStepMs = 20;

// The voice line of a recording (16 kHz): semitones about its own median
// pitch, one value per kReportStepMs, nothing where unvoiced.
std::vector<std::optional<double>> voiceLine(const std::vector<int16_t>& samples);

// The coach voice's reading of a sentence: its audio (16 kHz mono), where
// each of its words lies, and its voice line.
struct ReferenceReading {
    std::vector<int16_t> samples;
    std::vector<TimedWord> words;
    std::vector<std::optional<double>> line;
};

// What is known of a take when it is judged.
struct ProsodyInput {
    std::vector<int16_t> samples; // 16 kHz mono, as recorded
    QString transcript;           // the words heard
    QString target;               // what the learner was asked to say; empty: none
    SentencePlan plan;            // of the target
    std::vector<TimedWord> words; // the target's words as aligned; empty: not aligned
};

struct WordProsody {
    int index = 0;
    QString word;
    int startMs = 0;
    int endMs = 0;
    std::optional<double> peakSt;
    double prominence = 0;
    bool sentenceStress = false;
    int syllables = 0;
    int stressSyllable = -1;
};

struct StressSlip {
    int index = 0;
    QString word;
    int expectedSyllable = 0;
    int heardSyllable = 0;
};

struct Pause {
    int afterIndex = 0;
    int ms = 0;
    bool inPhrase = false;
};

struct Prosody {
    bool judged = false;
    QString reason;
    int durationMs = 0;
    std::vector<std::optional<double>> pitch; // semitones, one per kReportStepMs
    std::vector<WordProsody> words;
    std::optional<Contour> expected;
    std::optional<Contour> heard;
    bool flat = false;
    double rangeSt = 0;
    std::vector<StressSlip> slips;
    std::vector<Pause> pauses;
    std::optional<int> wpm;
    std::optional<int> articulationWpm;
    QString tip;
    bool withTarget = false;
    // The coach's reading, only with a target.
    std::optional<std::vector<std::optional<double>>> referencePitch;
    std::vector<TimedWord> referenceWords;
    int referenceMs = 0;

    // Whether the final contour was as asked; nothing when either side is
    // unknown.
    std::optional<bool> contourOk() const;
    QString band() const; // "slow", "ok", "fast"; empty when not measured
};

// Pauses at least this long are reported.
inline constexpr int kShortestPauseMs = 250;
// The comfortable pace, as the progress pane shows it.
inline constexpr int kSlowestWpm = 110;
inline constexpr int kFastestWpm = 170;

// Judges how a take was said: a pitch track in semitones about the
// speaker's own median, each word's peak and prominence, the final contour
// against the one the target asks for, flatness, stress slips, pauses and
// pace, and a tip for the most important finding. A take too short, silent,
// clipped, noisy or without voice is not judged (with a reason).
Prosody judgeProsody(const ProsodyInput& in, const ReferenceReading* reference);

// The "prosody" value of a transcription reply.
QJsonObject prosodyJson(const Prosody& p);

} // namespace velorin::server
