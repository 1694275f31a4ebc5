#pragma once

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
};

// One word of the target as the aligner sees it.
struct TargetWord {
    int index = 0;
    QString word;
    QStringList phones;
};

// What the aligner found for one phone of the target, in order: its
// acoustic score per frame in a decode held to the target's phones; the
// phone a decode free to swap it for a commonly confused one chose, and by
// how much the whole recording fitted better with that one phone swapped,
// per frame of the sound (0 when none was swapped).
struct AlignedPhone {
    double perFrame = 0;
    QString chosen;
    double margin = 0;
};

// Phones learners commonly say instead of `phone` ("S" or "T" for "TH").
QStringList confusablePhones(const QString& phone);

// The target's words, each token stripped of the punctuation around it;
// tokens without letters or digits are left out. `phonesOf` gives a
// token's phones, or an empty list when it cannot be pronounced; then there
// is no assessment and the list is empty.
std::vector<TargetWord> targetWords(const QString& target,
                                    const std::function<QStringList(const QString&)>& phonesOf);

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
