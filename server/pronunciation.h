#pragma once

#include "word_timing.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace velorin::server {

// How one recording of a known sentence sounded, sound by sound. Built only
// from an alignment of the recording; a sound is called weak only when the
// evidence is clear.
struct SoundAssessment {
    QString phone; // as the dictionary writes it: "TH"
    int score = 0; // 0..100
    bool weak = false;
    QString heard; // for a weak sound: the phone heard instead
};

struct WordAssessment {
    int index = 0; // position in the sentence split on white space
    QString word;
    int score = 0;
    bool weak = false;
    std::vector<SoundAssessment> sounds; // all of the word's sounds, for a weak word
};

struct Assessment {
    QString target;
    std::vector<WordAssessment> words;
    // Where the aligner placed each word of the target, sound by sound.
    std::vector<TimedWord> timings;
};

// One word of the target as the aligner sees it.
struct TargetWord {
    int index = 0;
    QString word;
    QStringList phones;                // the pronunciation judged: the first, until aligned
    std::vector<QStringList> variants; // every pronunciation the dictionary lists
    bool common = false;               // a function word: said reduced, and not judged
};

// What the aligner found for one phone of the target, in order: its
// acoustic score per frame in a decode held to the target's phones; the
// phone that fitted better than it by most (empty: left out; itself when
// none did), and by how much the word's stretch of the recording fitted
// better with that one phone swapped, per frame of the sound.
struct AlignedPhone {
    double perFrame = 0;
    QString chosen;
    double margin = 0;
};

// Phones learners commonly say instead of the sound at `at` of
// `pronunciation` ("S" or "T" for "TH"); an empty phone is the sound left
// out. Never one of `right`, nor one that turns the word into another of
// the pronunciations in `listed` ("which" without its "h").
QStringList confusablePhones(const QStringList& pronunciation, int at, const QStringList& right,
                             const std::vector<QStringList>& listed = {});

// The phones that are as right as the dictionary's at `at` of
// `pronunciation`, itself first: the reductions of ordinary speech (an
// unstressed vowel toward "AH", a final unstressed "-y" as "IY" or "IH", a
// "T" between vowels said as a flap, which the model hears as "D").
// `stressed` has one entry per vowel of the pronunciation, or is empty when
// that is not known.
QStringList rightPhones(const QStringList& pronunciation, int at, const QList<bool>& stressed);

// How much better, per frame of the sound, a recording must fit with
// `heard` in place of `phone` before the sound is called weak.
double weakMargin(const QString& phone, const QString& heard);

// The target's words, each token stripped of the punctuation around it;
// tokens without letters or digits are left out. `pronunciationsOf` gives a
// token's pronunciations, or none when it cannot be pronounced; then there
// is no assessment and the list is empty.
std::vector<TargetWord>
targetWords(const QString& target,
            const std::function<std::vector<QStringList>(const QString&)>& pronunciationsOf);

// Scores every sound against the recording's typical sound and against the
// phone heard instead, and calls a sound weak only when another phone fitted
// it clearly better. `aligned` has one entry per phone of
// `words`, in order; otherwise there is no assessment.
std::optional<Assessment> judgeSounds(const QString& target, const std::vector<TargetWord>& words,
                                      const std::vector<AlignedPhone>& aligned);

// The optional "pronunciation" value of a reply; with "target" for a
// transcription.
QJsonObject assessmentJson(const Assessment& a, bool withTarget);

} // namespace velorin::server
