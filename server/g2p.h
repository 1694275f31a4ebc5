#pragma once

#include <QString>
#include <QStringList>

namespace velorin::server {

// The dictionary's phones ("TH IH NG K") for a word the recognizer's
// dictionary lacks, from espeak-ng's letter-to-sound rules for American
// English; empty when they cannot be told.
QStringList guessPhones(const QString& word);

// espeak-ng's phoneme names, as `espeak-ng -x` writes them ("T'INk"), in
// the dictionary's phones; empty when one has no counterpart there.
QStringList phonesFromEspeak(const QString& names);

// For each vowel of the word as the letter-to-sound rules say it, whether it
// is stressed; empty when they cannot tell.
QList<bool> stressedVowels(const QString& word);

} // namespace velorin::server
