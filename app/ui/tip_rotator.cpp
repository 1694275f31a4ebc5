#include "tip_rotator.h"

#include <QRandomGenerator>

const QStringList& TipRotator::tips() {
    static const QStringList list{
        QStringLiteral("💡 Natives say \"gonna\" instead of \"going to\" in casual speech."),
        QStringLiteral("💡 \"I'm\" sounds friendlier than \"I am\" — contractions = natural."),
        QStringLiteral("💡 Add \"actually\" to correct someone politely."),
        QStringLiteral("💡 \"Kind of\" softens an answer: \"It's kind of difficult.\""),
        QStringLiteral("💡 Stress the important word: \"I LOVE this idea.\""),
        QStringLiteral("💡 \"Wanna\" = want to. You'll hear it in every film."),
        QStringLiteral("💡 Buying time? Say \"Let me think… that's a good question.\""),
        QStringLiteral("💡 \"To be honest…\" is a great way to start an opinion."),
        QStringLiteral("💡 Link words: \"an apple\" sounds like \"a-napple\"."),
        QStringLiteral("💡 Past tense of \"go\" is \"went\" — never \"goed\"."),
        QStringLiteral("💡 \"How's it going?\" just means \"Hello\" — answer short!"),
        QStringLiteral("💡 \"Pretty good\" means quite good — not beautiful."),
        QStringLiteral("💡 Disagree softly: \"I see your point, but…\""),
        QStringLiteral("💡 \"Lemme\" = let me. \"Lemme check\" sounds natural."),
        QStringLiteral("💡 Questions flip the verb: \"Where DID you go?\""),
    };
    return list;
}

TipRotator::TipRotator(QObject* parent)
    : QObject(parent), m_index(int(QRandomGenerator::global()->bounded(tips().size()))) {
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &TipRotator::advance);
}

void TipRotator::setIndex(int index) {
    const int n = int(tips().size());
    index = ((index % n) + n) % n;
    if (index == m_index)
        return;
    m_index = index;
    emit indexChanged();
}

void TipRotator::advance() {
    setIndex(m_index + 1);
}

void TipRotator::setActive(bool active) {
    if (active == m_active)
        return;
    m_active = active;
    if (active)
        m_timer.start();
    else
        m_timer.stop();
    emit activeChanged();
}
