#include "prosody_picture.h"

#include <QPointF>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace ProsodyPicture {

namespace {

// More points than this per line add nothing at the widths the view has.
constexpr qsizetype kMaxPoints = 400;
// The vertical scale always spans at least this many semitones either side,
// so that a nearly flat voice looks nearly flat.
constexpr double kMinSpanSt = 6;

struct Verdict {
    QString text;
    bool good = false;
};

QStringList targetWords(const QString& target) {
    return target.split(QRegularExpression(u"\\s+"_s), Qt::SkipEmptyParts);
}

QString bare(QString token) {
    while (!token.isEmpty() && !token.front().isLetterOrNumber())
        token.remove(0, 1);
    while (!token.isEmpty() && !token.back().isLetterOrNumber())
        token.chop(1);
    return token;
}

// The word at `index` as the learner reads it: the target's own spelling
// when there is a target.
QString wordText(const QStringList& tokens, int index, const QString& fallback) {
    const QString t = index >= 0 && index < tokens.size() ? bare(tokens.at(index)) : QString();
    return t.isEmpty() ? fallback : t;
}

QString ordinal(int n) {
    const int tens = n % 100;
    if (tens >= 11 && tens <= 13)
        return u"%1th"_s.arg(n);
    switch (n % 10) {
    case 1:
        return u"%1st"_s.arg(n);
    case 2:
        return u"%1nd"_s.arg(n);
    case 3:
        return u"%1rd"_s.arg(n);
    default:
        return u"%1th"_s.arg(n);
    }
}

QString seconds(qint64 ms) {
    return u"%1 s"_s.arg(double(ms) / 1000.0, 0, 'f', 1);
}

QString movement(const QString& heard) {
    if (heard == "rise"_L1)
        return u"went up"_s;
    if (heard == "fall"_L1)
        return u"went down"_s;
    return u"stayed level"_s;
}

std::optional<Verdict> contourVerdict(const Prosody& p) {
    if (!p.contour)
        return std::nullopt;
    const ContourVerdict& c = *p.contour;
    if (c.heard.isEmpty())
        return Verdict{u"The end of the sentence was too unclear to judge its melody."_s, false};
    const QString went = u"Your voice %1 at the end"_s.arg(movement(c.heard));
    if (c.expected.isEmpty())
        return Verdict{went + u"."_s, true};
    const QString kind = c.expected == "rise"_L1 ? u"a question"_s : u"a statement"_s;
    if (c.ok.value_or(false))
        return Verdict{went + u", as %1 should."_s.arg(kind), true};
    return Verdict{
        went + u" — %1 should go %2."_s.arg(kind, c.expected == "rise"_L1 ? u"up"_s : u"down"_s),
        false};
}

QList<Verdict> allVerdicts(const Prosody& p, const QStringList& tokens) {
    QList<Verdict> out;
    if (!p.judged)
        return out;
    if (auto c = contourVerdict(p))
        out.append(*c);
    if (p.flat) {
        const QString range = u"%1 semitones"_s.arg(p.flat->rangeSt, 0, 'f', 1);
        out.append(
            p.flat->flat
                ? Verdict{u"Your voice sounded flat (a range of %1) — let it move more."_s.arg(
                              range),
                          false}
                : Verdict{u"Your voice moved well (a range of %1)."_s.arg(range), true});
    }
    for (const StressSlip& s : p.stressSlips)
        out.append({u"“%1”: stress the %2 syllable, not the %3."_s.arg(
                        wordText(tokens, s.index, s.word), ordinal(s.expectedSyllable + 1),
                        ordinal(s.heardSyllable + 1)),
                    false});
    for (const ProsodyPause& pause : p.pauses) {
        QString after;
        for (const ProsodyWord& w : p.words)
            if (w.index == pause.afterIndex)
                after = wordText(tokens, w.index, w.word);
        if (after.isEmpty())
            after = wordText(tokens, pause.afterIndex, QString());
        const QString where = after.isEmpty() ? QString() : u" after “%1”"_s.arg(after);
        out.append(
            pause.inPhrase
                ? Verdict{u"A %1 pause%2 breaks up a phrase."_s.arg(seconds(pause.ms), where),
                          false}
                : Verdict{u"A %1 pause%2, in a natural place."_s.arg(seconds(pause.ms), where),
                          true});
    }
    if (p.pace) {
        const QString wpm = u"%1 words a minute"_s.arg(qRound(p.pace->wpm));
        if (p.pace->band == "slow"_L1)
            out.append({u"Pace: %1 — a little slow."_s.arg(wpm), false});
        else if (p.pace->band == "fast"_L1)
            out.append({u"Pace: %1 — a little fast."_s.arg(wpm), false});
        else
            out.append({u"Pace: %1 — good."_s.arg(wpm), true});
    }
    return out;
}

// Maps the coach's time onto the learner's through the words both said:
// piecewise linear between matching word edges, shifted outside them; a
// plain stretch when no word matches.
class TimeWarp {
public:
    TimeWarp(const Prosody& p, qint64 total) {
        if (p.reference)
            for (const ReferenceWord& r : p.reference->words)
                for (const ProsodyWord& w : p.words)
                    if (w.index == r.index) {
                        add(r.startMs, w.startMs);
                        add(r.endMs, w.endMs);
                    }
        m_scale = p.reference && p.reference->durationMs > 0
                      ? double(total) / double(p.reference->durationMs)
                      : 1.0;
    }

    double operator()(double t) const {
        if (m_anchors.isEmpty())
            return t * m_scale;
        if (t <= m_anchors.first().x())
            return t + m_anchors.first().y() - m_anchors.first().x();
        if (t >= m_anchors.last().x())
            return t + m_anchors.last().y() - m_anchors.last().x();
        for (qsizetype i = 1; i < m_anchors.size(); ++i) {
            const QPointF& a = m_anchors.at(i - 1);
            const QPointF& b = m_anchors.at(i);
            if (t <= b.x())
                return b.x() > a.x() ? a.y() + (t - a.x()) * (b.y() - a.y()) / (b.x() - a.x())
                                     : b.y();
        }
        return t;
    }

private:
    // Anchors stay in order on both axes; one that would fold time back is left out.
    void add(qint64 from, qint64 to) {
        const QPointF a{double(from), double(to)};
        if (!m_anchors.isEmpty() && (a.x() < m_anchors.last().x() || a.y() < m_anchors.last().y()))
            return;
        m_anchors.append(a);
    }

    QList<QPointF> m_anchors;
    double m_scale = 1;
};

struct Scale {
    double total = 1;
    double hi = kMinSpanSt;
    double lo = -kMinSpanSt;
    double x(double ms) const { return std::clamp(ms / total, 0.0, 1.0); }
    double y(double st) const { return std::clamp((hi - st) / (hi - lo), 0.0, 1.0); }
};

void widen(Scale& s, const PitchTrack& t) {
    for (const auto& v : t.values)
        if (v) {
            s.hi = std::max(s.hi, *v);
            s.lo = std::min(s.lo, *v);
        }
}

// The voiced runs of a line as point lists; a lone voiced frame is no line.
template <typename ToTime> QVariantList runs(const PitchTrack& t, const Scale& s, ToTime toTime) {
    QVariantList out;
    if (t.stepMs <= 0)
        return out;
    const qsizetype stride =
        std::max<qsizetype>(1, (t.values.size() + kMaxPoints - 1) / kMaxPoints);
    QVariantList run;
    auto close = [&] {
        if (run.size() >= 2)
            out.append(QVariant(run));
        run.clear();
    };
    for (qsizetype i = 0; i < t.values.size(); i += stride) {
        const auto& v = t.values.at(i);
        const double ms = toTime(double(i) * t.stepMs);
        if (!v || ms < 0 || ms > s.total) {
            close();
            continue;
        }
        run.append(QPointF(s.x(ms), s.y(*v)));
    }
    close();
    return out;
}

} // namespace

QStringList verdicts(const Prosody& prosody, const QString& target) {
    QStringList out;
    for (const Verdict& v : allVerdicts(prosody, targetWords(target)))
        out.append(v.text);
    return out;
}

QString summary(const Prosody& prosody, const QString& target) {
    if (!prosody.judged) {
        const QString reason =
            prosody.reason.isEmpty() ? u"It could not be judged this time."_s : prosody.reason;
        return u"How you said it: no verdict. %1"_s.arg(reason);
    }
    QStringList parts = verdicts(prosody, target);
    if (!prosody.tip.isEmpty())
        parts.append(u"Tip: %1"_s.arg(prosody.tip));
    if (parts.isEmpty())
        parts.append(u"Nothing to change."_s);
    return u"How you said it: %1"_s.arg(parts.join(u' '));
}

QVariantMap build(const Prosody& p, const QString& target) {
    const QStringList tokens = targetWords(target);
    Scale s;
    qint64 total = std::max<qint64>(p.durationMs, qint64(p.pitch.values.size()) * p.pitch.stepMs);
    for (const ProsodyWord& w : p.words)
        total = std::max(total, w.endMs);
    s.total = double(std::max<qint64>(total, 1));
    widen(s, p.pitch);
    if (p.reference)
        widen(s, p.reference->pitch);

    QVariantList words;
    for (const ProsodyWord& w : p.words) {
        const double x = s.x(double(w.startMs));
        const double width = s.x(double(w.endMs)) - x;
        const QString text = wordText(tokens, w.index, w.word);
        const StressSlip* slip = nullptr;
        for (const StressSlip& sl : p.stressSlips)
            if (sl.index == w.index)
                slip = &sl;
        // Where in the word the stressed syllable sits, as a share of its time.
        auto at = [&](int syllable) {
            return w.syllables >= 2 && syllable >= 0 && syllable < w.syllables
                       ? x + width * (syllable + 0.5) / w.syllables
                       : -1.0;
        };
        const int expected = slip ? slip->expectedSyllable : w.stressSyllable;
        QString name = text;
        if (w.syllables >= 2 && expected >= 0)
            name +=
                u", stress on the %1 of %2 syllables"_s.arg(ordinal(expected + 1)).arg(w.syllables);
        if (slip && p.judged)
            name += u", you stressed the %1"_s.arg(ordinal(slip->heardSyllable + 1));
        if (w.sentenceStress)
            name += u", a key word"_s;
        words.append(QVariantMap{{u"text"_s, text},
                                 {u"x"_s, x},
                                 {u"width"_s, width},
                                 {u"stressed"_s, w.sentenceStress},
                                 {u"slip"_s, slip != nullptr && p.judged},
                                 {u"stressAt"_s, at(expected)},
                                 {u"slipAt"_s, slip && p.judged ? at(slip->heardSyllable) : -1.0},
                                 {u"name"_s, name}});
    }

    QVariantList pauses;
    if (p.judged)
        for (const ProsodyPause& pause : p.pauses) {
            double from = -1;
            double to = -1;
            for (const ProsodyWord& w : p.words) {
                if (w.index == pause.afterIndex)
                    from = s.x(double(w.endMs));
                else if (w.index > pause.afterIndex && to < 0)
                    to = s.x(double(w.startMs));
            }
            if (from < 0)
                continue; // no word to place it after
            if (to <= from)
                to = std::min(1.0, from + s.x(double(pause.ms)));
            pauses.append(QVariantMap{{u"x"_s, from},
                                      {u"width"_s, to - from},
                                      {u"inPhrase"_s, pause.inPhrase},
                                      {u"label"_s, seconds(pause.ms)}});
        }

    QVariantList verdictList;
    for (const Verdict& v : allVerdicts(p, tokens))
        verdictList.append(QVariantMap{{u"text"_s, v.text}, {u"good"_s, v.good}});

    const QVariantList learner = runs(p.pitch, s, [](double ms) { return ms; });
    QVariantList coach;
    if (p.reference) {
        const TimeWarp warp(p, total);
        coach = runs(p.reference->pitch, s, warp);
    }
    return {{u"judged"_s, p.judged},
            {u"reason"_s, p.judged ? QString() : p.reason},
            {u"learner"_s, learner},
            {u"coach"_s, coach},
            {u"words"_s, words},
            {u"pauses"_s, pauses},
            {u"verdicts"_s, verdictList},
            {u"tip"_s, p.judged ? p.tip : QString()},
            {u"summary"_s, summary(p, target)}};
}

} // namespace ProsodyPicture
