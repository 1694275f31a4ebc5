#pragma once

#include "practice_session.h"
#include "records.h"
#include "session_topics.h"

#include <QList>
#include <QString>

class RandomSource;

// "Question or statement?": sentences that differ only in their last mark,
// said once as a question (the voice goes up at the end) and once as a
// statement (it goes down). The content is built in, so the drill works
// without a language model; the judging rests on the melody the server heard.
namespace ContourDrill {

struct Pair {
    QString statement; // ends in "."; the question is the same words with "?"
};

const QList<Pair>& pairs();

// `pairCount` pairs chosen at random, each as its two sentences in random
// order, every item carrying the melody it asks for ("rise" or "fall").
QList<PracticeItem> items(RandomSource& random, int pairCount);

struct Judgement {
    bool known = false; // false: there was no melody to judge
    bool ok = false;
    QString text;
};

inline constexpr auto unheard = "Couldn't hear the melody — try again a little louder";

// The take's heard melody against `expected` ("rise" or "fall").
Judgement judge(const QString& expected, const std::optional<Prosody>& prosody);

constexpr qint64 kTopicId = SessionTopics::melodyDrill.id;

} // namespace ContourDrill
