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

// A take without a verdict: only scraps of the line were voiced clearly.
void keepScraps(QJsonArray& values) {
    for (qsizetype i = 0; i < values.size(); ++i)
        if ((i / 6) % 3 != 0)
            values[i] = QJsonValue(QJsonValue::Null);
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

// How `text` asks the voice to end: a question that does not open with a
// question word rises, anything else falls.
QString expectedOf(const QString& text) {
    static const QStringList wh{"what", "where", "when", "who", "why", "how", "which"};
    const QString first = text.section(u' ', 0, 0).toLower();
    return text.trimmed().endsWith(u'?') && !wh.contains(first) ? "rise" : "fall";
}

// The tip the server gives, most important first: a wrong end, a stress
// slip, a flat voice, a broken phrase, the pace.
QString tipFor(const QString& expected, const QString& heard, bool ok, const QString& slipped,
               bool flat, const QString& pauseBetween, const QString& band = {}) {
    if (!ok && expected == "rise")
        return heard == "fall" ? "Your voice went down at the end — a yes/no question goes up."
                               : "Your voice stayed level at the end — a yes/no question goes up.";
    if (!ok)
        return "Your voice went up at the end — this sentence goes down.";
    if (!slipped.isEmpty())
        return QStringLiteral("Say \"%1\" with the stress on its first syllable.").arg(slipped);
    if (flat)
        return "Your voice stayed flat — let it rise and fall on the important words.";
    if (!pauseBetween.isEmpty())
        return QStringLiteral("Keep \"%1\" together — a pause there breaks the phrase.")
            .arg(pauseBetween);
    if (band == "slow")
        return "Try a little faster — a comfortable pace is 110–170 words a minute.";
    if (band == "fast")
        return "Slow down a little — a comfortable pace is 110–170 words a minute.";
    return {};
}

// `said` in `state` where the sentence asks for `expected`: Rising and
// Falling end so whatever was asked, Flat ends level, the others end as
// asked. A stress slip moves the stress of word `slipWord` to its second
// syllable, a pause sits after word `pauseAfter` (the timings already leave
// room for it).
QByteArray build(const QList<Word>& said, const QList<Word>& coach, int duration, int coachDuration,
                 const QString& expected, State state, int slipWord, int pauseAfter, int pauseMs) {
    const QString heard = state == State::Rising    ? "rise"
                          : state == State::Falling ? "fall"
                          : state == State::Flat    ? "level"
                                                    : expected;
    std::function<double(double)> end = heard == "fall" ? fall : rise;
    double scale = 1;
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
                  {"reference", reference(coach, coachDuration, expected == "rise" ? rise : fall)}};
    if (state == State::NoVerdict) {
        keepScraps(values);
        o.insert("reason", "Too noisy to judge how it was said.");
    }
    o.insert("pitch", QJsonObject{{"stepMs", kStep}, {"values", values}});
    if (state == State::NoVerdict)
        return text(o);

    // A statement that ends level is unfinished rather than wrong.
    const bool ok = heard == expected || (expected == "fall" && heard == "level");
    o.insert("contour", QJsonObject{{"expected", expected}, {"heard", heard}, {"ok", ok}});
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
    // The pace over the words' span, and without the pause; five words at
    // least.
    QString band;
    if (said.size() >= 5) {
        const double span = said.last().end - said.first().start;
        const int wpm = int(std::lround(double(said.size()) * 60000 / span));
        band = wpm < 110 ? "slow" : wpm > 170 ? "fast" : "ok";
        o.insert("pace",
                 QJsonObject{{"wpm", wpm},
                             {"articulationWpm", int(std::lround(double(said.size()) * 60000 /
                                                                 (span - (paused ? pauseMs : 0))))},
                             {"band", band}});
    }
    o.insert("tip",
             tipFor(expected, heard, ok, slip ? slipped : QString(), state == State::Flat,
                    paused ? said.value(pauseAfter).text + u' ' + said.value(pauseAfter + 1).text
                           : QString(),
                    band));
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
    const QList<Word> said{{"Is", 180, 400, 1, 0, false},
                           {"this", 400, 670, 1, 0, false},
                           {"the", 670, 820, 1, -1, false},
                           {"nearest", 820 + shift, 1340 + shift, 2, 0, true},
                           {"station", 1420 + shift, 2160 + shift, 2, 0, true}};
    const QList<Word> coach{{"Is", 100, 290, 1, 0, false},
                            {"this", 290, 540, 1, 0, false},
                            {"the", 540, 670, 1, -1, false},
                            {"nearest", 670, 1140, 2, 0, true},
                            {"station", 1200, 1860, 2, 0, true}};
    return build(said, coach, 2400 + shift, 2040, "rise", state, 3, 2, 450);
}

QByteArray sentence(const QString& text, State state, int slipWord, int pauseAfter) {
    int end = 0;
    int coachEnd = 0;
    const QList<Word> said = timed(text, 75, state == State::Pause ? pauseAfter : -1, 420, end);
    const QList<Word> coach = timed(text, 60, -1, 0, coachEnd);
    return build(said, coach, end, coachEnd, expectedOf(text), state, slipWord, pauseAfter, 420);
}

QByteArray tonight(const QString& expected, const QString& heard) {
    const QList<Word> said{{"You're", 120, 380, 1, 0, false},
                           {"coming", 380, 820, 2, 0, true},
                           {"tonight", 880, 1500, 2, 1, true}};
    const QList<Word> coach{{"You're", 60, 280, 1, 0, false},
                            {"coming", 280, 650, 2, 0, true},
                            {"tonight", 700, 1200, 2, 1, true}};
    const bool judged = !heard.isEmpty();
    QJsonArray values = line(said, 1700, 1, heard == "fall" ? fall : rise);
    if (!judged)
        keepScraps(values);
    QJsonObject o{{"judged", judged},
                  {"reason", judged ? "" : "No voice to judge how it was said — was it whispered?"},
                  {"durationMs", 1700},
                  {"pitch", QJsonObject{{"stepMs", kStep}, {"values", values}}},
                  {"words", wordList(said, true)},
                  {"reference", reference(coach, 1400, expected == "rise" ? rise : fall)}};
    if (judged) {
        o.insert("contour",
                 QJsonObject{{"expected", expected}, {"heard", heard}, {"ok", expected == heard}});
        // Three words give no steady pace.
        o.insert("flat", QJsonObject{{"flat", false}, {"rangeSt", 8.0}});
        o.insert("tip", tipFor(expected, heard, expected == heard, {}, false, {}));
    }
    return text(o);
}

QByteArray heardWith(const QString& said, const QByteArray& prosody) {
    // The take's length and pauses are those its melody shows.
    const QJsonObject p = QJsonDocument::fromJson(prosody).object();
    const QJsonObject reply{{"text", said},
                            {"durationMs", p.value("durationMs").toInt()},
                            {"pauseCount", p.value("pauses").toArray().size()},
                            {"prosody", p}};
    return text(reply);
}

} // namespace melody
