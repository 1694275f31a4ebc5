#pragma once

#include <QString>
#include <QStringList>

namespace velorin::server {

// Words the way the recognizer's dictionary writes them: lower case, American
// spelling, numbers as words ("25" becomes "twenty five").
QStringList recognizerWords(const QString& text);

// The American form of a lower-case word, or the word itself.
QString americanSpelling(const QString& word);

// `spoken` with every word that is a spelling variant of a word of `target`
// ("color" for "colour", "twenty five" for "25") written as the target
// writes it, so that a variant never counts as a different word.
QString respellLike(const QString& spoken, const QString& target);

// "twenty five" for 25; empty outside 0..9999.
QStringList numberWords(int n);

} // namespace velorin::server
