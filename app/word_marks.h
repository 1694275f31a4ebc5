#pragma once

#include <QList>
#include <QString>
#include <QVariantList>

// The sentence as it was meant, word by word, with what the word diff found
// at each place: a word left out, a word said instead, a word added. Words
// keep the spelling and punctuation of the texts they come from.
struct WordMark {
    enum Kind { Same, Missing, Different, Extra };

    QString text; // the target's word; for Extra, the spoken word
    Kind kind = Same;
    QString said; // for Different: what was said in its place

    bool operator==(const WordMark&) const = default;
};

// Empty when the target has no words; every target word appears once, in
// order, with the extra spoken words where they were said.
QList<WordMark> markWords(const QString& target, const QString& spoken);

// What a screen reader says for one mark: "station", "is, missing", ...
QString markReading(const WordMark& mark);

// [{text, kind ("same", "missing", "different", "extra"), said, reading}]
QVariantList marksToVariant(const QList<WordMark>& marks);
