#pragma once

#include "storage.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace velorin::server {

struct BankSentence;

struct Fluency {
    double score = 0; // 0 when not measured
    double wpm = 0;
};

struct Verdict {
    double score = 0;
    Fluency fluency;
    QString feedback;
    QStringList tips;
    std::vector<WordUpdate> words;
};

// Words per minute and a fluency score from the recording's duration and
// pauses; both 0 without a duration (a typed attempt) or without words.
Fluency measureFluency(int spokenWords, std::optional<qint64> durationMs, int pauseCount);

// Accuracy from the app's word diff, fluency, coaching lines, and what the
// attempt teaches the word bank. `bank` is the built-in entry for the target
// sentence, when there is one.
Verdict judgeAttempt(const QString& target, const QString& spoken, std::optional<qint64> durationMs,
                     int pauseCount, const BankSentence* bank);

// Lower-cased words of a text, split as the word diff splits them.
QStringList wordsOf(const QString& text);
// Short function words that make poor word-bank entries.
bool isCommonWord(const QString& word);

} // namespace velorin::server
