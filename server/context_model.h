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

// A trigram language model, in ARPA text, of the given sentences (each a
// list of recognizer words), with absolute discounting. `background` words
// share `backgroundWeight` of the unigram mass in proportion to their
// weights, so that words outside the sentences can still be heard.
std::string contextArpa(const std::vector<QStringList>& sentences,
                        const std::vector<std::pair<std::string, double>>& background,
                        double backgroundWeight);

} // namespace velorin::server
