#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

// One word-level difference between the sentence to be said (target) and
// what was said (spoken). Which of `spoken` and `target` is present tells the
// kind: both for a substitution, only `target` for a missing word, only
// `spoken` for an extra word. All texts are normalized words.
struct WordDiff {
    Q_GADGET
    Q_PROPERTY(QString spoken READ spokenText CONSTANT)
    Q_PROPERTY(QString target READ targetText CONSTANT)
    Q_PROPERTY(bool hasSpoken READ hasSpoken CONSTANT)
    Q_PROPERTY(bool hasTarget READ hasTarget CONSTANT)
    Q_PROPERTY(bool isSubstitution READ isSubstitution CONSTANT)
    Q_PROPERTY(QString spokenPhrase MEMBER spokenPhrase CONSTANT)
    Q_PROPERTY(QString targetPhrase MEMBER targetPhrase CONSTANT)

public:
    std::optional<QString> spoken;
    std::optional<QString> target;
    // The word preceded by its neighbour on the same side ("like the"), or
    // empty when the word is absent.
    QString spokenPhrase;
    QString targetPhrase;

    QString spokenText() const { return spoken.value_or(QString()); }
    QString targetText() const { return target.value_or(QString()); }
    bool hasSpoken() const { return spoken.has_value(); }
    bool hasTarget() const { return target.has_value(); }
    bool isSubstitution() const { return spoken && target; }

    bool operator==(const WordDiff&) const = default;
};

// The edit script turning `target` into `spoken`, first difference first.
// Matching words produce no entry, so its length is the word edit distance.
QList<WordDiff> diffWords(QStringView target, QStringView spoken);

// 0.0 to 100.0 with one decimal (halves away from zero); 0 for an empty target.
double wordAccuracy(QStringView target, QStringView spoken);

// The same measure as a whole percent, 0 to 100 (halves away from zero), as
// practice sessions score on the device.
int wordAccuracyPercent(QStringView target, QStringView spoken);

namespace word_diff_detail {
// Lower-cased words made of a-z, 0-9 and the straight apostrophe; everything
// else separates words.
QStringList _normalize(QStringView text);
} // namespace word_diff_detail
