#pragma once

#include "content.h"

#include <QSet>
#include <QString>
#include <QStringList>

namespace velorin::server {

// What a careful teacher checks in the built-in content beyond what loading
// refuses: every spoken word is in the recognizer's dictionary, sentence
// lengths fit their level, spelling is American throughout, and the word
// notes name words that are really in their sentence.

struct LengthRange {
    int minWords = 0;
    int maxWords = 0;
};
LengthRange sentenceLength(const QString& level);

// The words of a pronouncing dictionary in the CMU format ("word(2)" counts
// as "word"); empty when the file cannot be read.
QSet<QString> readPronouncingDictionary(const QString& file);

// The American spelling of `word` when it is a British one, else empty.
// `word` is lower case.
QString americanSpelling(const QString& word);
// True when lower-case `word` is the American form of a British spelling.
bool isAmericanForm(const QString& word);

// One line per problem, each naming the file and line of the entry.
QStringList contentProblems(const Content& content, const QSet<QString>& dictionary);

} // namespace velorin::server
