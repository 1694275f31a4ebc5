#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace velorin::server {

// The final movement of a voice: up, down, or neither.
enum class Contour { Rise, Fall, Level };
QString contourName(Contour c);
// Whether `name` names a contour a target can ask for ("rise", "fall"), or
// with `heard` one a voice can make ("level" too).
bool isContourName(const QString& name, bool heard);

// How a sentence asks to be said, read from its text alone.
struct WordPlan {
    int index = 0; // position in the text split on white space
    QString word;  // stripped of the punctuation around it
    bool sentenceStress = false;
    int syllables = 0;
    int stressSyllable = -1; // 0-based; -1 unknown
    // A pause after this word is natural: punctuation, a clause starting,
    // the end. False between an article or preposition and its noun and
    // inside a short phrase.
    bool pauseNatural = false;
};

struct SentencePlan {
    std::optional<Contour> contour; // none: a tag question, or nothing to go by
    std::vector<WordPlan> words;
};

// The final contour a sentence asks for: a yes/no question rises; a
// statement, a command, a wh-question and a choice question fall; a tag
// question may go either way (none).
std::optional<Contour> expectedContour(const QString& text);

// A word's syllables and which carries the primary stress, from its
// espeak-ng phoneme names ("f'oUt@gr,af"): one syllable per vowel, the
// stressed one the first after a primary mark ('). -1 when none is marked.
struct LexicalStress {
    int syllables = 0;
    int primary = -1;
};
LexicalStress stressFromEspeak(const QString& names);

// The plan of `text`. `namesOf` gives a word's espeak-ng phoneme names
// (empty when unknown). Content words carry sentence stress unless a word
// is marked as the focus: written in capitals (in a sentence that is not
// all capitals) or between asterisks; then only the focus does.
SentencePlan planSentence(const QString& text,
                          const std::function<QString(const QString&)>& namesOf);

// A word that carries little meaning on its own ("the", "of", "is").
bool isFunctionWord(const QString& word);

} // namespace velorin::server
