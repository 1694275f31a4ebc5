#pragma once

#include <QString>
#include <QStringList>

#include <mutex>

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

// espeak-ng's phoneme names for `word` in American English ("f'oUt@gr,af"),
// stress marks included; empty when it cannot tell.
QString espeakNames(const QString& word);

// espeak-ng keeps one global state: every use of it holds this lock. The
// library is set up (American English, synchronous output) when `ready`.
struct EspeakLock {
    std::unique_lock<std::mutex> lock;
    bool ready = false;
    int sampleRate = 0;
};
EspeakLock lockEspeak();

} // namespace velorin::server
