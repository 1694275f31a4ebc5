#include "prosody.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace velorin::server {

namespace {

// Tuned on the prosody bench's tuning voices (bench/prosody_bench.py).
constexpr double kContourSt = 1.5;   // the end this far above/below the start of the last word
constexpr double kFlatRangeSt = 2.0; // p10..p90 of the voice line in a lively reading exceeds it
constexpr double kSlipMargin = 1.5;  // the heard syllable's lead over the expected one
constexpr int kShortestSpeechMs = 600;
constexpr int kFewestVoicedFrames = 20;
constexpr double kVoicedShare = 0.2;    // of the speech frames: less is a whisper
constexpr double kClearestNoiseDb = 12; // speech above the noise floor, at least
constexpr int kFewestPacedWords = 5;    // fewer give no steady pace

const QString kSilent = QStringLiteral("Nothing was heard to judge how it was said.");
const QString kTooShort = QStringLiteral("Too short to judge how it was said.");
const QString kClipped =
    QStringLiteral("The recording is too loud to judge how it was said — move back from the "
                   "microphone a little.");
const QString kNoisy = QStringLiteral("Too noisy to judge how it was said.");
const QString kWhispered = QStringLiteral("No voice to judge how it was said — was it whispered?");

double percentile(std::vector<double> v, double q) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const double at = q * double(v.size() - 1);
    const size_t lo = size_t(std::floor(at));
    const size_t hi = std::min(v.size() - 1, lo + 1);
    return v[lo] + (v[hi] - v[lo]) * (at - double(lo));
}

double mean(const std::vector<double>& v) {
    return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
}

bool isVowel(const QString& phone) {
    return phone.size() >= 2 && QStringLiteral("AEIOU").contains(phone[0]);
}

QString ordinal(int n) {
    static const char* names[] = {"first", "second", "third", "fourth", "fifth", "sixth"};
    return n >= 0 && n < 6 ? QString::fromLatin1(names[n]) : QString::number(n + 1);
}

// The frames of a take, read once: semitones of voiced frames (NaN where
// unvoiced) and levels.
struct Frames {
    std::vector<double> st;
    std::vector<double> db;
    double quietDb = 0; // below it a frame is silence
    int first(int ms) const { return std::clamp(ms / kPitchStepMs, 0, int(st.size())); }
    std::vector<double> voiced(int fromMs, int toMs) const {
        std::vector<double> out;
        for (int f = first(fromMs); f < first(toMs); ++f)
            if (!std::isnan(st[size_t(f)]))
                out.push_back(st[size_t(f)]);
        return out;
    }
    double level(int fromMs, int toMs) const {
        std::vector<double> v(db.begin() + first(fromMs), db.begin() + first(toMs));
        return v.empty() ? quietDb : mean(v);
    }
    // The longest run of silent frames between two times, in ms.
    int silence(int fromMs, int toMs) const {
        int longest = 0, run = 0;
        for (int f = first(fromMs); f < first(toMs); ++f) {
            run = db[size_t(f)] < quietDb ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        return longest * kPitchStepMs;
    }
};

std::vector<std::optional<double>> reportLine(const std::vector<double>& st) {
    constexpr size_t every = size_t(kReportStepMs / kPitchStepMs);
    std::vector<std::optional<double>> out;
    for (size_t f = 0; f < st.size(); f += every) {
        // The voiced one of the pair, so that a short voiced stretch shows.
        double v = st[f];
        if (std::isnan(v) && f + 1 < st.size())
            v = st[f + 1];
        if (std::isnan(v))
            out.emplace_back();
        else
            out.emplace_back(std::round(v * 10) / 10);
    }
    return out;
}

std::vector<double> semitoneLine(const PitchTrack& t) {
    const std::optional<double> median = medianPitch(t);
    std::vector<double> st(t.size(), std::numeric_limits<double>::quiet_NaN());
    if (!median)
        return st;
    for (size_t f = 0; f < t.size(); ++f)
        if (t.hz[f] > 0)
            st[f] = semitones(t.hz[f], *median);
    return st;
}

// How the voice ends: over the last word (with the one before when the
// last is short of voice), the end (its last 50 ms of voice) against the
// lowest and highest points before it. A question's rise often starts
// from a dip (a fall-rise), so the end is measured from the bottom it rose
// from, and a fall from the top it fell from; whichever movement is larger
// wins.
std::optional<Contour> finalContour(const Frames& fr, const std::vector<TimedWord>& words) {
    int lastVoiced = -1;
    for (size_t f = 0; f < fr.st.size(); ++f)
        if (!std::isnan(fr.st[f]))
            lastVoiced = int(f);
    if (lastVoiced < 0)
        return std::nullopt;
    const int voiceEndMs = (lastVoiced + 1) * kPitchStepMs;
    std::vector<double> v;
    if (!words.empty()) {
        // The aligner may end the last word before its voice does.
        const int endMs = std::min(voiceEndMs, words.back().endMs + 300);
        for (size_t back = 1; back <= std::min<size_t>(2, words.size()); ++back) {
            v = fr.voiced(words[words.size() - back].startMs, endMs);
            if (v.size() >= 8)
                break;
        }
    } else {
        // Not aligned: the last 400 ms of voice.
        v = fr.voiced(voiceEndMs - 400, voiceEndMs);
    }
    if (v.size() < 6)
        return std::nullopt;
    const std::vector<double> tail(v.end() - 5, v.end());
    const double end = percentile(tail, 0.5);
    const std::vector<double> before(v.begin(), v.end() - 2);
    const double rise = end - percentile(before, 0.05);
    const double fall = percentile(before, 0.95) - end;
    if (rise >= kContourSt && rise > fall)
        return Contour::Rise;
    if (fall >= kContourSt && fall > rise)
        return Contour::Fall;
    return Contour::Level;
}

// Which syllable of an aligned word sounded stressed, and by how much more
// than `expected`: its vowel's pitch peak, loudness and length together.
std::optional<std::pair<int, double>> heardStress(const Frames& fr, const TimedWord& w,
                                                  int expected) {
    std::vector<const TimedPhone*> vowels;
    for (const TimedPhone& p : w.phones)
        if (isVowel(p.phone))
            vowels.push_back(&p);
    if (vowels.size() < 2 || expected < 0 || size_t(expected) >= vowels.size())
        return std::nullopt;
    std::vector<double> length;
    for (const TimedPhone* p : vowels)
        length.push_back(std::max(1, p->endMs - p->startMs));
    const double usual = mean(length);
    std::vector<double> score;
    for (size_t i = 0; i < vowels.size(); ++i) {
        const std::vector<double> v = fr.voiced(vowels[i]->startMs, vowels[i]->endMs);
        if (v.size() < 2)
            return std::nullopt; // an unvoiced vowel says nothing of its pitch
        const double peak = *std::max_element(v.begin(), v.end());
        score.push_back(peak + 0.3 * fr.level(vowels[i]->startMs, vowels[i]->endMs) +
                        4.0 * std::log2(length[i] / usual));
    }
    const int best = int(std::max_element(score.begin(), score.end()) - score.begin());
    return std::pair{best, score[size_t(best)] - score[size_t(expected)]};
}

// The aligner's decoder leaves out the silence before the voice (its
// voice activity detection), so its times start where the speech does:
// they are moved onto the recording's own, the first sound where the
// recording first sounds (held for 30 ms, not a click). Pauses within the
// speech are kept by the decoder, so one shift serves the whole take.
std::vector<TimedWord> onTheRecording(std::vector<TimedWord> words, const Frames& fr) {
    if (words.empty() || words.front().phones.empty())
        return words;
    int onset = -1;
    for (size_t f = 0; f + 2 < fr.db.size() && onset < 0; ++f)
        if (fr.db[f] >= fr.quietDb && fr.db[f + 1] >= fr.quietDb && fr.db[f + 2] >= fr.quietDb)
            onset = int(f);
    const int shift = onset * kPitchStepMs - words.front().startMs;
    if (onset < 0 || shift <= 0)
        return words;
    for (TimedWord& w : words) {
        w.startMs += shift;
        w.endMs += shift;
        for (TimedPhone& p : w.phones) {
            p.startMs += shift;
            p.endMs += shift;
        }
    }
    return words;
}

const WordPlan* planned(const SentencePlan& plan, int index) {
    for (const WordPlan& w : plan.words)
        if (w.index == index)
            return &w;
    return nullptr;
}

QString contourTip(Contour expected, Contour heard) {
    if (expected == Contour::Rise)
        return heard == Contour::Fall
                   ? QStringLiteral("Your voice went down at the end — a yes/no question goes up.")
                   : QStringLiteral(
                         "Your voice stayed level at the end — a yes/no question goes up.");
    return QStringLiteral("Your voice went up at the end — this sentence goes down.");
}

} // namespace

std::vector<std::optional<double>> voiceLine(const std::vector<int16_t>& samples) {
    return reportLine(semitoneLine(trackPitch(samples)));
}

std::optional<bool> Prosody::contourOk() const {
    if (!expected || !heard)
        return std::nullopt;
    // A statement that ends level is unfinished rather than wrong.
    return *heard == *expected || (*expected == Contour::Fall && *heard == Contour::Level);
}

QString Prosody::band() const {
    if (!wpm)
        return {};
    if (*wpm < kSlowestWpm)
        return QStringLiteral("slow");
    if (*wpm > kFastestWpm)
        return QStringLiteral("fast");
    return QStringLiteral("ok");
}

Prosody judgeProsody(const ProsodyInput& in, const ReferenceReading* reference) {
    Prosody p;
    const std::vector<int16_t>& s = in.samples;
    p.durationMs = int(s.size() / 16);
    const bool hasTarget = !in.target.trimmed().isEmpty();
    p.withTarget = hasTarget;
    p.expected = hasTarget ? in.plan.contour : std::nullopt;
    if (hasTarget && reference) {
        p.referencePitch = reference->line;
        p.referenceWords = reference->words;
        p.referenceMs = int(reference->samples.size() / 16);
    }

    int loudest = 0;
    size_t clipped = 0, strong = 0;
    for (const int16_t x : s) {
        const int a = std::abs(int(x));
        loudest = std::max(loudest, a);
        clipped += a >= 32700;
        strong += a >= 3000;
    }
    if (loudest < 300) {
        p.reason = kSilent;
        return p;
    }

    const PitchTrack t = trackPitch(s);
    Frames fr;
    fr.st = semitoneLine(t);
    fr.db = t.db;
    const double floorDb = percentile(t.db, 0.1);
    const double loudDb = percentile(t.db, 0.95);
    fr.quietDb = std::max(floorDb + 0.3 * (loudDb - floorDb), loudDb - 35);
    p.pitch = reportLine(fr.st);

    // The words, where the aligner placed them.
    const std::vector<TimedWord> timedWords = onTheRecording(in.words, fr);
    const bool aligned = !timedWords.empty();
    std::vector<double> peaks, levels, perPhone;
    for (const TimedWord& w : timedWords) {
        WordProsody o;
        o.index = w.index;
        o.word = w.word;
        o.startMs = w.startMs;
        o.endMs = w.endMs;
        const std::vector<double> v = fr.voiced(w.startMs, w.endMs);
        if (!v.empty()) {
            o.peakSt = std::round(*std::max_element(v.begin(), v.end()) * 10) / 10;
            peaks.push_back(*o.peakSt);
        }
        levels.push_back(fr.level(w.startMs, w.endMs));
        perPhone.push_back(double(w.endMs - w.startMs) /
                           double(std::max<size_t>(1, w.phones.size())));
        if (const WordPlan* plan = planned(in.plan, w.index)) {
            o.sentenceStress = plan->sentenceStress;
            o.syllables = plan->syllables;
            o.stressSyllable = plan->stressSyllable;
        }
        p.words.push_back(o);
    }
    const double usualPeak = mean(peaks), usualLevel = mean(levels), usualLength = mean(perPhone);
    for (size_t i = 0; i < p.words.size(); ++i) {
        WordProsody& o = p.words[i];
        const double raw = 0.25 * (o.peakSt.value_or(usualPeak) - usualPeak) +
                           0.1 * (levels[i] - usualLevel) +
                           (usualLength > 0 ? perPhone[i] / usualLength - 1 : 0);
        o.prominence = std::round(100 / (1 + std::exp(-1.5 * raw))) / 100;
    }

    // Whether there is enough of a voice to judge.
    int speechFrames = 0, voicedFrames = 0;
    for (size_t f = 0; f < t.size(); ++f) {
        speechFrames += t.db[f] >= fr.quietDb;
        voicedFrames += t.hz[f] > 0;
    }
    if (strong > 0 && double(clipped) > 0.005 * double(strong) && clipped >= 20)
        p.reason = kClipped;
    else if (speechFrames * kPitchStepMs < kShortestSpeechMs)
        p.reason = kTooShort;
    else if (loudDb - floorDb < kClearestNoiseDb)
        p.reason = kNoisy;
    else if (voicedFrames < kFewestVoicedFrames || voicedFrames < kVoicedShare * speechFrames)
        p.reason = kWhispered;
    if (!p.reason.isEmpty())
        return p;
    p.judged = true;

    // Flat: the spread of the voice line, robust to a stray frame.
    std::vector<double> voiced;
    for (double v : fr.st)
        if (!std::isnan(v))
            voiced.push_back(v);
    p.rangeSt = std::round((percentile(voiced, 0.9) - percentile(voiced, 0.1)) * 10) / 10;
    p.flat = p.rangeSt < kFlatRangeSt;

    p.heard = finalContour(fr, timedWords);

    // Stress slips: only on aligned words of the target, only when clear.
    if (hasTarget) {
        for (const TimedWord& w : timedWords) {
            const WordPlan* plan = planned(in.plan, w.index);
            if (!plan || plan->syllables < 2)
                continue;
            const auto heard = heardStress(fr, w, plan->stressSyllable);
            if (heard && heard->first != plan->stressSyllable && heard->second >= kSlipMargin)
                p.slips.push_back({w.index, w.word, plan->stressSyllable, heard->first});
        }
    }

    // Pauses, and the time spoken.
    int spanMs = 0, pausedMs = 0, words = 0;
    if (aligned) {
        for (size_t i = 0; i + 1 < timedWords.size(); ++i) {
            const TimedWord& a = timedWords[i];
            const TimedWord& b = timedWords[i + 1];
            // A pause may hide in a stop's closure at the words' edge.
            const int from = a.phones.empty() ? a.endMs : a.phones.back().startMs;
            const int to = b.phones.empty() ? b.startMs : b.phones.front().endMs;
            const int ms = std::max(b.startMs - a.endMs, fr.silence(from, to));
            if (ms < kShortestPauseMs)
                continue;
            const WordPlan* plan = planned(in.plan, a.index);
            p.pauses.push_back({a.index, ms, hasTarget && plan && !plan->pauseNatural});
            pausedMs += ms;
        }
        spanMs = timedWords.back().endMs - timedWords.front().startMs;
        words = int(timedWords.size());
    } else {
        // Without an alignment the pauses are the silences between the
        // first and last sounds, each put after the word that time says.
        int first = -1, last = -1;
        for (size_t f = 0; f < t.size(); ++f) {
            if (t.db[f] >= fr.quietDb) {
                last = int(f);
                if (first < 0)
                    first = int(f);
            }
        }
        words = int(in.transcript.split(QLatin1Char(' '), Qt::SkipEmptyParts).size());
        spanMs = (last - first + 1) * kPitchStepMs;
        // Two passes: a silence is placed by the share of the speaking
        // time before it, so all of them are known first.
        std::vector<std::pair<int, int>> silences; // first frame, frames
        int run = 0;
        for (int f = first; f <= last; ++f) {
            if (t.db[size_t(f)] < fr.quietDb) {
                ++run;
                continue;
            }
            if (run * kPitchStepMs >= kShortestPauseMs)
                silences.emplace_back(f - run, run);
            run = 0;
        }
        for (const auto& [from, frames] : silences)
            pausedMs += frames * kPitchStepMs;
        const int speakingMs = std::max(1, spanMs - pausedMs);
        int pausedBefore = 0;
        for (const auto& [from, frames] : silences) {
            const int spokenBefore = (from - first) * kPitchStepMs - pausedBefore;
            pausedBefore += frames * kPitchStepMs;
            if (words == 0)
                continue;
            const int after = std::clamp(
                int(std::lround(double(words) * spokenBefore / speakingMs)) - 1, 0, words - 1);
            p.pauses.push_back({after, frames * kPitchStepMs, false});
        }
    }
    if (words >= kFewestPacedWords && spanMs > 0) {
        p.wpm = int(std::lround(words * 60000.0 / spanMs));
        p.articulationWpm = int(std::lround(words * 60000.0 / std::max(1, spanMs - pausedMs)));
    }

    // One tip: the contour first, then stress, flatness, a broken phrase,
    // the pace.
    const std::optional<bool> ok = p.contourOk();
    const auto brokenPhrase =
        std::find_if(p.pauses.begin(), p.pauses.end(), [](const Pause& x) { return x.inPhrase; });
    if (ok == false) {
        p.tip = contourTip(*p.expected, *p.heard);
    } else if (!p.slips.empty()) {
        p.tip = QStringLiteral("Say \"%1\" with the stress on its %2 syllable.")
                    .arg(p.slips.front().word, ordinal(p.slips.front().expectedSyllable));
    } else if (p.flat) {
        p.tip =
            QStringLiteral("Your voice stayed flat — let it rise and fall on the important words.");
    } else if (brokenPhrase != p.pauses.end()) {
        const WordPlan* a = planned(in.plan, brokenPhrase->afterIndex);
        const auto next =
            std::find_if(in.plan.words.begin(), in.plan.words.end(),
                         [&](const WordPlan& w) { return w.index > brokenPhrase->afterIndex; });
        if (a && next != in.plan.words.end())
            p.tip = QStringLiteral("Keep \"%1 %2\" together — a pause there breaks the phrase.")
                        .arg(a->word, next->word);
    } else if (p.band() == QLatin1String("slow")) {
        p.tip =
            QStringLiteral("Try a little faster — a comfortable pace is 110–170 words a minute.");
    } else if (p.band() == QLatin1String("fast")) {
        p.tip =
            QStringLiteral("Slow down a little — a comfortable pace is 110–170 words a minute.");
    }
    return p;
}

namespace {

QJsonValue orNull(const std::optional<double>& v) {
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

QJsonObject line(const std::vector<std::optional<double>>& values) {
    QJsonArray a;
    for (const auto& v : values)
        a.append(orNull(v));
    return {{QStringLiteral("stepMs"), kReportStepMs}, {QStringLiteral("values"), a}};
}

QJsonValue contourValue(const std::optional<Contour>& c) {
    return c ? QJsonValue(contourName(*c)) : QJsonValue(QJsonValue::Null);
}

} // namespace

QJsonObject prosodyJson(const Prosody& p) {
    QJsonObject o{{QStringLiteral("judged"), p.judged},
                  {QStringLiteral("reason"), p.reason},
                  {QStringLiteral("durationMs"), p.durationMs},
                  {QStringLiteral("pitch"), line(p.pitch)}};
    QJsonArray words;
    for (const WordProsody& w : p.words)
        words.append(QJsonObject{{QStringLiteral("index"), w.index},
                                 {QStringLiteral("word"), w.word},
                                 {QStringLiteral("startMs"), w.startMs},
                                 {QStringLiteral("endMs"), w.endMs},
                                 {QStringLiteral("peakSt"), orNull(w.peakSt)},
                                 {QStringLiteral("prominence"), w.prominence},
                                 {QStringLiteral("sentenceStress"), w.sentenceStress},
                                 {QStringLiteral("syllables"), w.syllables},
                                 {QStringLiteral("stressSyllable"), w.stressSyllable}});
    o.insert(QStringLiteral("words"), words);
    if (p.referencePitch) {
        QJsonArray ref;
        for (const TimedWord& w : p.referenceWords)
            ref.append(QJsonObject{{QStringLiteral("index"), w.index},
                                   {QStringLiteral("startMs"), w.startMs},
                                   {QStringLiteral("endMs"), w.endMs}});
        o.insert(QStringLiteral("reference"),
                 QJsonObject{{QStringLiteral("durationMs"), p.referenceMs},
                             {QStringLiteral("pitch"), line(*p.referencePitch)},
                             {QStringLiteral("words"), ref}});
    }
    if (!p.judged)
        return o;
    const std::optional<bool> ok = p.contourOk();
    o.insert(
        QStringLiteral("contour"),
        QJsonObject{{QStringLiteral("expected"), contourValue(p.expected)},
                    {QStringLiteral("heard"), contourValue(p.heard)},
                    {QStringLiteral("ok"), ok ? QJsonValue(*ok) : QJsonValue(QJsonValue::Null)}});
    o.insert(QStringLiteral("flat"),
             QJsonObject{{QStringLiteral("flat"), p.flat}, {QStringLiteral("rangeSt"), p.rangeSt}});
    QJsonArray slips;
    for (const StressSlip& s : p.slips)
        slips.append(QJsonObject{{QStringLiteral("index"), s.index},
                                 {QStringLiteral("word"), s.word},
                                 {QStringLiteral("expectedSyllable"), s.expectedSyllable},
                                 {QStringLiteral("heardSyllable"), s.heardSyllable}});
    if (p.withTarget)
        o.insert(QStringLiteral("stressSlips"), slips);
    QJsonArray pauses;
    for (const Pause& x : p.pauses)
        pauses.append(QJsonObject{{QStringLiteral("afterIndex"), x.afterIndex},
                                  {QStringLiteral("ms"), x.ms},
                                  {QStringLiteral("inPhrase"), x.inPhrase}});
    o.insert(QStringLiteral("pauses"), pauses);
    if (p.wpm)
        o.insert(QStringLiteral("pace"),
                 QJsonObject{{QStringLiteral("wpm"), *p.wpm},
                             {QStringLiteral("articulationWpm"), *p.articulationWpm},
                             {QStringLiteral("band"), p.band()}});
    o.insert(QStringLiteral("tip"), p.tip);
    return o;
}

} // namespace velorin::server
