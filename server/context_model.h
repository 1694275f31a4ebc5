#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <utility>
#include <vector>

namespace velorin::server {

// Word edits between what was heard and a sentence, per word of the
// sentence, both compared as the recognizer writes words.
double wordDistance(const QStringList& heardWords, const QStringList& sentenceWords);

// Index of the sentence closest to `heard` when it is within `limit`,
// otherwise -1.
int closestSentence(const QString& heard, const QStringList& sentences, double limit);

// The word of one of `sentences` that `heard` is, when it is a single word
// (a learner saying one word of a sentence again), as the sentence writes
// it without punctuation; otherwise empty.
QString contextWord(const QString& heard, const QStringList& sentences);

// A trigram language model, in ARPA text, of the given sentences (each a
// list of recognizer words), with absolute discounting. `background` words
// share `backgroundWeight` of the unigram mass in proportion to their
// weights, so that words outside the sentences can still be heard.
std::string contextArpa(const std::vector<QStringList>& sentences,
                        const std::vector<std::pair<std::string, double>>& background,
                        double backgroundWeight);

} // namespace velorin::server
