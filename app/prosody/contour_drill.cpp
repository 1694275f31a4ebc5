#include "contour_drill.h"
#include "random_source.h"

using namespace Qt::StringLiterals;

namespace ContourDrill {

const QList<Pair>& pairs() {
    static const QList<Pair> all{
        {u"You're coming tonight."_s},
        {u"She lives near the station."_s},
        {u"The meeting starts at nine."_s},
        {u"You've finished the report."_s},
        {u"He speaks French."_s},
        {u"It's raining again."_s},
        {u"The shop is closed on Sundays."_s},
        {u"You want the window seat."_s},
        {u"They sold their house."_s},
        {u"We're meeting at the park."_s},
        {u"The train was late."_s},
        {u"You can drive."_s},
        {u"She called you yesterday."_s},
        {u"That's your final answer."_s},
    };
    return all;
}

QList<PracticeItem> items(RandomSource& random, int pairCount) {
    QList<Pair> pool = pairs();
    QList<PracticeItem> out;
    for (int i = 0; i < pairCount && !pool.isEmpty(); ++i) {
        const Pair pair = pool.takeAt(random.nextInt(int(pool.size())));
        QString question = pair.statement;
        question.chop(1);
        question += u'?';
        PracticeItem asked{question, kTopicId, u"friendly"_s, {}, {}, {}, u"rise"_s};
        PracticeItem told{pair.statement, kTopicId, u"friendly"_s, {}, {}, {}, u"fall"_s};
        if (random.nextInt(2) == 0)
            out << asked << told;
        else
            out << told << asked;
    }
    return out;
}

Judgement judge(const QString& expected, const std::optional<Prosody>& prosody) {
    if (!prosody || !prosody->judged || !prosody->contour || prosody->contour->heard.isEmpty())
        return {false, false, QString::fromUtf8(unheard)};
    const QString heard = prosody->contour->heard;
    const bool question = expected == "rise"_L1;
    if (heard == expected)
        return {true, true,
                question ? u"Your voice went up — that's a question."_s
                         : u"Your voice went down — that's a statement."_s};
    const QString went = heard == "rise"_L1   ? u"went up"_s
                         : heard == "fall"_L1 ? u"went down"_s
                                              : u"stayed level"_s;
    if (question)
        return {
            true, false,
            u"Your voice %1 — that sounds like a statement. Let it go up at the end."_s.arg(went)};
    return {true, false,
            u"Your voice %1 — that sounds like %2. Let it go down at the end."_s.arg(
                went, heard == "rise"_L1 ? u"a question"_s : u"an unfinished thought"_s)};
}

} // namespace ContourDrill
