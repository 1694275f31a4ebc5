#include "melody_samples.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <functional>

namespace melody {

namespace {

struct Word {
    QString text;
    int start;
    int end;
    int syllables;
    int stress; // the syllable with the word's stress
    bool key;
};

constexpr int kStep = 20;

// The line over `words`: each word a small arch with a bump on its stressed
// syllable (`bumpOn` may move it), the last word shaped by `end`.
QJsonArray line(const QList<Word>& words, int duration, double scale,
                const std::function<double(double)>& end, int slipWord = -1, int bumpOn = -1) {
    QJsonArray values;
    for (int t = 0; t < duration; t += kStep) {
        QJsonValue v(QJsonValue::Null);
        for (qsizetype i = 0; i < words.size(); ++i) {
            const Word& w = words.at(i);
            if (t < w.start + kStep || t >= w.end - kStep)
                continue;
            const double frac = double(t - w.start) / (w.end - w.start);
            const double declination = -0.4 * double(i);
            if (i == words.size() - 1) {
                v = scale * end(frac);
                break;
            }
            const int stress = i == slipWord ? bumpOn : w.stress;
            double bump = 0;
            if (w.syllables >= 1 && stress >= 0) {
                const double centre = (stress + 0.5) / w.syllables;
                bump = (w.key ? 3.2 : 1.8) * std::exp(-std::pow((frac - centre) * 4.0, 2));
            }
            v = scale * (declination + 0.8 * std::sin(M_PI * frac) + bump);
            break;
        }
        values.append(v);
    }
    return values;
}

QJsonArray wordList(const QList<Word>& words, bool full) {
    QJsonArray out;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const Word& w = words.at(i);
        QJsonObject o{{"index", int(i)}, {"startMs", w.start}, {"endMs", w.end}};
        if (full) {
            o.insert("word", w.text);
            o.insert("peakSt", w.key ? 3.5 : 1.0);
            o.insert("prominence", w.key ? 0.8 : 0.3);
            o.insert("sentenceStress", w.key);
            o.insert("syllables", w.syllables);
            o.insert("stressSyllable", w.stress);
        }
        out.append(o);
    }
    return out;
}

QJsonObject reference(const QList<Word>& words, int duration,
                      const std::function<double(double)>& end) {
    return {{"durationMs", duration},
            {"pitch", QJsonObject{{"stepMs", kStep}, {"values", line(words, duration, 1.1, end)}}},
            {"words", wordList(words, false)}};
}

QByteArray text(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

double rise(double f) {
    return -1.0 + 8.0 * std::pow(f, 1.6);
}
double fall(double f) {
    return 2.5 - 7.0 * f;
}

} // namespace

namespace {

// `said` in `state`; a stress slip moves the stress of word `slipWord` to
// its second syllable, a pause sits after word `pauseAfter` (the timings
// already leave room for it).
QByteArray build(const QList<Word>& said, const QList<Word>& coach, int duration, int coachDuration,
                 State state, int slipWord, int pauseAfter, int pauseMs) {
    std::function<double(double)> end = rise;
    double scale = 1;
    if (state == State::Falling)
        end = fall;
    if (state == State::Flat) {
        scale = 0.22;
        end = [](double f) { return 0.6 * f; };
    }
    const bool slip = state == State::StressSlip;
    QJsonArray values = line(said, duration, scale, end, slip ? slipWord : -1, 1);
    QJsonObject o{{"judged", state != State::NoVerdict},
                  {"reason", ""},
                  {"durationMs", duration},
                  {"words", wordList(said, true)},
                  {"reference", reference(coach, coachDuration, rise)}};
    if (state == State::NoVerdict) {
        // A noisy take: only scraps of the line were voiced clearly.
        for (qsizetype i = 0; i < values.size(); ++i)
            if ((i / 6) % 3 != 0)
                values[i] = QJsonValue(QJsonValue::Null);
        o.insert("reason", "Too noisy to judge how it was said — try a quieter spot.");
    }
    o.insert("pitch", QJsonObject{{"stepMs", kStep}, {"values", values}});
    if (state == State::NoVerdict)
        return text(o);

    const bool rose = state != State::Falling && state != State::Flat;
    const QString heard = state == State::Falling ? "fall"
                          : state == State::Flat  ? "level"
                                                  : "rise";
    o.insert("contour", QJsonObject{{"expected", "rise"}, {"heard", heard}, {"ok", rose}});
    o.insert("flat", QJsonObject{{"flat", state == State::Flat},
                                 {"rangeSt", state == State::Flat ? 1.6 : 8.4}});
    const QString slipped = said.value(slipWord).text;
    o.insert("stressSlips", slip ? QJsonArray{QJsonObject{{"index", slipWord},
                                                          {"word", slipped},
                                                          {"expectedSyllable", 0},
                                                          {"heardSyllable", 1}}}
                                 : QJsonArray());
    const bool paused = state == State::Pause;
    o.insert("pauses", paused
                           ? QJsonArray{QJsonObject{
                                 {"afterIndex", pauseAfter}, {"ms", pauseMs}, {"inPhrase", true}}}
                           : QJsonArray());
    o.insert("pace",
             QJsonObject{{"wpm", paused ? 122 : 150}, {"articulationWpm", 165}, {"band", "ok"}});
    QString tip;
    switch (state) {
    case State::Falling:
        tip = "Your voice went down at the end — a yes/no question goes up.";
        break;
    case State::Flat:
        tip = "Let your voice move more — lift it on the key words and at the very end.";
        break;
    case State::StressSlip:
        tip = QStringLiteral("Say “%1” with the stress on its first syllable.").arg(slipped);
        break;
    case State::Pause:
        tip = QStringLiteral("Keep “%1 %2” together — no pause in between.")
                  .arg(said.value(pauseAfter).text, said.value(pauseAfter + 1).text);
        break;
    default:
        break;
    }
    o.insert("tip", tip);
    return text(o);
}

int syllablesOf(const QString& word) {
    int n = 0;
    bool inVowel = false;
    for (const QChar c : word.toLower()) {
        const bool vowel = QStringLiteral("aeiouy").contains(c);
        if (vowel && !inVowel)
            ++n;
        inVowel = vowel;
    }
    if (word.endsWith(u'e') && n > 1)
        --n;
    return std::max(1, n);
}

// Word timings for `sentence` at `msPerLetter`, with `gapAfter` ms after word `gapWord`.
QList<Word> timed(const QString& sentence, int msPerLetter, int gapWord, int gapMs, int& end) {
    QList<Word> out;
    int t = 120;
    int longest = 0;
    const QStringList tokens = sentence.split(u' ', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        QString w = tokens.at(i);
        while (!w.isEmpty() && !w.back().isLetter())
            w.chop(1);
        const int length = 60 + msPerLetter * int(w.size());
        const int syllables = syllablesOf(w);
        out.append({w, t, t + length, syllables, 0, false});
        if (w.size() > tokens.value(longest).size())
            longest = int(i);
        t += length + 20 + (i == gapWord ? gapMs : 0);
    }
    out[longest].key = true;
    out.last().key = true;
    end = t + 150;
    return out;
}

} // namespace

QByteArray station(State state) {
    const bool paused = state == State::Pause;
    const int shift = paused ? 450 : 0;
    const QList<Word> said{{"Is", 150, 330, 1, 0, false},
                           {"this", 330, 560, 1, 0, false},
                           {"the", 560, 680, 1, -1, false},
                           {"nearest", 680 + shift, 1120 + shift, 2, 0, true},
                           {"station", 1180 + shift, 1800 + shift, 2, 0, true}};
    const QList<Word> coach{{"Is", 80, 240, 1, 0, false},
                            {"this", 240, 450, 1, 0, false},
                            {"the", 450, 560, 1, -1, false},
                            {"nearest", 560, 950, 2, 0, true},
                            {"station", 1000, 1550, 2, 0, true}};
    return build(said, coach, 2000 + shift, 1700, state, 3, 2, 450);
}

QByteArray sentence(const QString& text, State state, int slipWord, int pauseAfter) {
    int end = 0;
    int coachEnd = 0;
    const QList<Word> said = timed(text, 62, state == State::Pause ? pauseAfter : -1, 420, end);
    const QList<Word> coach = timed(text, 50, -1, 0, coachEnd);
    return build(said, coach, end, coachEnd, state, slipWord, pauseAfter, 420);
}

QByteArray tonight(const QString& expected, const QString& heard) {
    const QList<Word> said{{"You're", 120, 380, 1, 0, false},
                           {"coming", 380, 820, 2, 0, true},
                           {"tonight", 880, 1500, 2, 1, true}};
    const QList<Word> coach{{"You're", 60, 280, 1, 0, false},
                            {"coming", 280, 650, 2, 0, true},
                            {"tonight", 700, 1200, 2, 1, true}};
    const bool judged = !heard.isEmpty();
    QJsonObject o{{"judged", judged},
                  {"reason", judged ? "" : "Too quiet to judge how it was said."},
                  {"durationMs", 1700},
                  {"pitch", QJsonObject{{"stepMs", kStep},
                                        {"values", line(said, 1700, judged ? 1 : 0.4,
                                                        heard == "fall" ? fall : rise)}}},
                  {"words", wordList(said, true)},
                  {"reference", reference(coach, 1400, expected == "rise" ? rise : fall)}};
    if (judged) {
        o.insert("contour",
                 QJsonObject{{"expected", expected}, {"heard", heard}, {"ok", expected == heard}});
        o.insert("flat", QJsonObject{{"flat", false}, {"rangeSt", 8.0}});
        o.insert("pace", QJsonObject{{"wpm", 118}, {"articulationWpm", 130}, {"band", "ok"}});
        o.insert("tip", expected == heard ? ""
                        : expected == "rise"
                            ? "Your voice went down at the end — to ask, let it go up."
                            : "Your voice went up at the end — to tell, let it come down.");
    }
    return text(o);
}

QByteArray heardWith(const QString& said, const QByteArray& prosody) {
    return R"({"text":")" + said.toUtf8() + R"(","durationMs":2000,"pauseCount":0,"prosody":)" +
           prosody + "}";
}

} // namespace melody
