#include "scoring.h"

#include "content.h"
#include "word_diff.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace velorin::server {

namespace {

double oneDecimal(double v) {
    return std::round(v * 10.0) / 10.0;
}

QString bandFeedback(double score) {
    if (score >= 95)
        return QStringLiteral("Excellent — every word was there.");
    if (score >= 85)
        return QStringLiteral("Great job — that was very close.");
    if (score >= 60)
        return QStringLiteral("Good effort — a few words need attention.");
    return QStringLiteral("Keep going — listen to it once more and try again slowly.");
}

} // namespace

QStringList wordsOf(const QString& text) {
    return word_diff_detail::_normalize(text);
}

bool isCommonWord(const QString& w) {
    static const QSet<QString> common{
        "a",     "an",   "the",  "to",   "of",   "and", "or",    "but",   "in",   "on",
        "at",    "by",   "for",  "with", "from", "is",  "am",    "are",   "was",  "were",
        "be",    "been", "it",   "it's", "i",    "i'm", "i've",  "i'd",   "i'll", "you",
        "he",    "she",  "we",   "they", "me",   "my",  "your",  "his",   "her",  "our",
        "their", "this", "that", "do",   "does", "did", "don't", "not",   "so",   "if",
        "as",    "up",   "out",  "have", "has",  "had", "will",  "would", "can",  "could"};
    return w.size() < 3 || common.contains(w);
}

Fluency measureFluency(int spokenWords, std::optional<qint64> durationMs, int pauseCount) {
    if (!durationMs || *durationMs <= 0 || spokenWords <= 0)
        return {};
    const double minutes = double(*durationMs) / 60000.0;
    const double wpm = spokenWords / minutes;
    // Relaxed conversational English runs at roughly 110–170 words a minute.
    double speed = 100;
    if (wpm < 110)
        speed = std::max(0.0, 100 - (110 - wpm));
    else if (wpm > 170)
        speed = std::max(0.0, 100 - (wpm - 170) * 0.8);
    // One breath pause per eight words is natural; more break the flow.
    const int extraPauses = std::max(0, pauseCount - spokenWords / 8);
    const double score = std::clamp(speed - 8.0 * extraPauses, 0.0, 100.0);
    return Fluency{oneDecimal(score), oneDecimal(wpm)};
}

Verdict judgeAttempt(const QString& target, const QString& spoken, std::optional<qint64> durationMs,
                     int pauseCount, const BankSentence* bank) {
    Verdict v;
    v.score = wordAccuracy(target, spoken);
    const QStringList spokenWords = wordsOf(spoken);
    v.fluency = measureFluency(int(spokenWords.size()), durationMs, pauseCount);

    const QList<WordDiff> diff = diffWords(target, spoken);
    QSet<QString> missed;
    for (const WordDiff& d : diff) {
        if (v.tips.size() >= 3)
            break;
        if (d.isSubstitution())
            v.tips << QStringLiteral("Say \"%1\" — you said \"%2\".")
                          .arg(d.targetPhrase, d.spokenPhrase);
        else if (d.target)
            v.tips << QStringLiteral("Don't drop \"%1\" in \"%2\".").arg(*d.target, d.targetPhrase);
        else
            v.tips << QStringLiteral("Leave out \"%1\".").arg(*d.spoken);
    }
    for (const WordDiff& d : diff) {
        if (d.target)
            missed.insert(*d.target);
    }
    if (v.fluency.wpm > 0) {
        if (v.fluency.wpm < 90)
            v.tips << QStringLiteral("Try to say it in longer chunks, a little faster.");
        else if (v.fluency.wpm > 190)
            v.tips << QStringLiteral("Slow down slightly so every word lands.");
        if (pauseCount > int(spokenWords.size()) / 8 + 1)
            v.tips << QStringLiteral("Aim for fewer pauses — link the words together.");
    }

    v.feedback = bandFeedback(v.score);
    if (!diff.isEmpty() && v.score < 95) {
        const WordDiff& first = diff.first();
        if (first.isSubstitution())
            v.feedback += QStringLiteral(" Watch \"%1\".").arg(first.targetPhrase);
        else if (first.target)
            v.feedback += QStringLiteral(" You left out \"%1\".").arg(*first.target);
    }

    QHash<QString, QString> meanings;
    QSet<QString> vocab;
    if (bank) {
        for (const WordNote& n : bank->vocab) {
            const QString key = n.word.toLower();
            meanings.insert(key, n.meaning);
            // Multi-word vocabulary ("keep in touch") is tracked as a phrase
            // only through starring; single words are tracked from practice.
            if (!key.contains(QLatin1Char(' ')))
                vocab.insert(key);
        }
    }
    QSet<QString> seen;
    for (const QString& w : wordsOf(target)) {
        if (seen.contains(w) || v.words.size() >= 40)
            continue;
        seen.insert(w);
        const bool isVocab = vocab.contains(w);
        if (!isVocab && isCommonWord(w))
            continue;
        WordUpdate u;
        u.word = w;
        u.meaning = meanings.value(w);
        u.kind = isVocab ? QStringLiteral("vocab") : QStringLiteral("missed");
        u.success = !missed.contains(w);
        u.addIfMissing = isVocab;
        v.words.push_back(u);
    }
    return v;
}

} // namespace velorin::server
