// How a take was said, judged from generated voices: the pitch tracker on
// tones and glides, what a sentence asks for read from its text, and the
// verdicts on takes whose pitch, pauses and timing are known.
#include "g2p.h"
#include "pitch.h"
#include "prosody.h"
#include "prosody_text.h"

#include <QJsonArray>
#include <QTest>

#include <cmath>
#include <functional>
#include <random>

using namespace velorin::server;

namespace {

constexpr int kRate = 16000;

// A voice-like sound: harmonics falling off as 1/k, the pitch at each
// moment from `f0` (Hz; 0 is a silence), `weakFirst` scales the
// fundamental (a voice whose first harmonic is faint invites octave
// errors).
std::vector<int16_t> voice(int ms, const std::function<double(double)>& f0, double amplitude = 8000,
                           double weakFirst = 1.0) {
    std::vector<int16_t> out(size_t(ms) * kRate / 1000);
    double phase = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / kRate;
        const double f = f0(t);
        if (f <= 0) {
            out[i] = 0;
            continue;
        }
        phase += 2 * M_PI * f / kRate;
        double v = 0;
        for (int k = 1; k <= 8; ++k)
            v += (k == 1 ? weakFirst : 1.0) * std::sin(k * phase) / k;
        out[i] = int16_t(std::clamp(amplitude * v / 2, -32767.0, 32767.0));
    }
    return out;
}

std::vector<int16_t> noise(int ms, double amplitude, unsigned seed = 7) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> n(0, amplitude);
    std::vector<int16_t> out(size_t(ms) * kRate / 1000);
    for (int16_t& s : out)
        s = int16_t(std::clamp(n(gen), -32767.0, 32767.0));
    return out;
}

std::vector<int16_t> operator+(std::vector<int16_t> a, const std::vector<int16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<int16_t> silence(int ms) {
    return std::vector<int16_t>(size_t(ms) * kRate / 1000, 0);
}

// Adds `b` onto `a` sample by sample.
std::vector<int16_t> mixed(std::vector<int16_t> a, const std::vector<int16_t>& b) {
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        a[i] = int16_t(std::clamp(int(a[i]) + int(b[i]), -32767, 32767));
    return a;
}

// Words laid end to end from `fromMs`, each `ms` long with one vowel in
// its middle third, `gaps` (ms) after the words that have one.
std::vector<TimedWord> timed(const QStringList& words, int fromMs, int ms,
                             const QMap<int, int>& gaps = {}) {
    std::vector<TimedWord> out;
    int at = fromMs;
    for (int i = 0; i < words.size(); ++i) {
        TimedWord w{i, words[i], at, at + ms, {}};
        w.phones = {{"K", at, at + ms / 3},
                    {"AE", at + ms / 3, at + 2 * ms / 3},
                    {"T", at + 2 * ms / 3, at + ms}};
        out.push_back(w);
        at += ms + gaps.value(i, 0);
    }
    return out;
}

// A plan from fixed phoneme names, so the rules are tested apart from the
// voice engine's dictionary.
SentencePlan plan(const QString& text, const QMap<QString, QString>& names = {}) {
    return planSentence(text, [&](const QString& w) { return names.value(w, "k'at"); });
}

} // namespace

class TestProsody : public QObject {
    Q_OBJECT

private slots:
    // The tracker follows a steady voice, a glide and a voice with a faint
    // fundamental; a short jump to the octave is taken back onto the line;
    // silence and noise are unvoiced.
    void pitchTracker_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("steady 120 Hz") << 0;
        QTest::newRow("steady 310 Hz") << 1;
        QTest::newRow("glide 100 to 260 Hz") << 2;
        QTest::newRow("faint fundamental, 140 Hz") << 3;
        QTest::newRow("80 ms jump to the octave") << 4;
        QTest::newRow("silent and noisy gaps") << 5;
    }
    void pitchTracker() {
        QFETCH(int, kind);
        std::function<double(double)> f0;
        std::vector<int16_t> pcm;
        switch (kind) {
        case 0:
            f0 = [](double) { return 120.0; };
            pcm = voice(800, f0);
            break;
        case 1:
            f0 = [](double) { return 310.0; };
            pcm = voice(800, f0);
            break;
        case 2:
            f0 = [](double t) { return 100.0 + 160.0 * t; };
            pcm = voice(1000, f0);
            break;
        case 3:
            f0 = [](double) { return 140.0; };
            pcm = voice(800, f0, 8000, 0.15);
            break;
        case 4:
            // The sound itself jumps; a voice does not, the line holds.
            pcm = voice(400, [](double) { return 110.0; }) +
                  voice(80, [](double) { return 220.0; }) +
                  voice(400, [](double) { return 110.0; });
            f0 = [](double) { return 110.0; };
            break;
        case 5:
            pcm = voice(300, [](double) { return 150.0; }) + silence(200) + noise(200, 800) +
                  voice(300, [](double) { return 150.0; });
            f0 = [](double t) { return t < 0.3 || t >= 0.7 ? 150.0 : 0.0; };
            break;
        }
        const PitchTrack t = trackPitch(pcm);
        QCOMPARE(int(t.size()), int(pcm.size() / 160));
        int voicedWanted = 0, voicedFound = 0, wrongVoicing = 0;
        for (size_t f = 0; f < t.size(); ++f) {
            const double time = double(f) * kPitchStepMs / 1000;
            // Frames within 30 ms of a change of sound see both sides.
            const double end = double(pcm.size()) / kRate;
            bool edge = time < 0.03 || time > end - 0.03;
            if (kind == 4)
                edge = edge || std::abs(time - 0.4) < 0.025 || std::abs(time - 0.48) < 0.025;
            if (kind == 5)
                edge = edge || std::abs(time - 0.3) < 0.03 || std::abs(time - 0.7) < 0.03;
            if (edge)
                continue;
            const double want = f0(time);
            if (want <= 0) {
                wrongVoicing += t.hz[f] > 0;
                continue;
            }
            ++voicedWanted;
            if (t.hz[f] <= 0)
                continue;
            ++voicedFound;
            QVERIFY2(
                std::abs(semitones(t.hz[f], want)) < 0.5,
                qPrintable(QString("frame %1: %2 Hz for %3 Hz").arg(f).arg(t.hz[f]).arg(want)));
        }
        QCOMPARE(wrongVoicing, 0);
        QVERIFY2(voicedFound >= voicedWanted * 95 / 100,
                 qPrintable(QString("%1 of %2 voiced").arg(voicedFound).arg(voicedWanted)));
    }

    void expectedContour_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("contour"); // empty: either way
        QTest::newRow("yes/no question") << "Is it raining?"
                                         << "rise";
        QTest::newRow("question in capitals") << "DO YOU LIKE TEA?"
                                              << "rise";
        QTest::newRow("said as a question") << "You're coming tomorrow?"
                                            << "rise";
        QTest::newRow("unpunctuated, opened by a verb") << "Can you help me"
                                                        << "rise";
        QTest::newRow("two sentences, the last asks") << "Hello. Are you ready?"
                                                      << "rise";
        QTest::newRow("wh-question") << "Where do you live?"
                                     << "fall";
        QTest::newRow("how question") << "How are you?"
                                      << "fall";
        QTest::newRow("statement with numbers") << "I have 3 cats and 2 dogs."
                                                << "fall";
        QTest::newRow("command") << "Close the door!"
                                 << "fall";
        QTest::newRow("unpunctuated statement") << "I like green tea"
                                                << "fall";
        QTest::newRow("quoted statement") << "\"I like tea.\""
                                          << "fall";
        QTest::newRow("tag question") << "It's cold today, isn't it?"
                                      << "";
        QTest::newRow("word tag") << "You're coming, right?"
                                  << "";
        QTest::newRow("choice") << "Would you like tea or coffee?"
                                << "";
        QTest::newRow("blank") << "  "
                               << "";
    }
    void expectedContour() {
        QFETCH(QString, text);
        QFETCH(QString, contour);
        const std::optional<Contour> c = velorin::server::expectedContour(text);
        QCOMPARE(c ? contourName(*c) : QString(), contour);
    }

    // Syllables and the primary stress from espeak-ng's phoneme names, and
    // from the names the voice engine itself gives.
    void lexicalStress_data() {
        QTest::addColumn<QString>("names");
        QTest::addColumn<QString>("word"); // looked up when names is empty
        QTest::addColumn<int>("syllables");
        QTest::addColumn<int>("primary");
        QTest::newRow("first of three") << "f'oUt#@gr,aaf"
                                        << "" << 3 << 0;
        QTest::newRow("r-coloured ending") << "k@mpj'u:t#3r-"
                                           << "" << 3 << 1;
        QTest::newRow("second of four") << "f@t'0gr@fi"
                                        << "" << 4 << 1;
        QTest::newRow("secondary before primary") << ",Ekspl@n'eIS@n"
                                                  << "" << 4 << 2;
        QTest::newRow("verb, second") << "rI2k'o@d"
                                      << "" << 2 << 1;
        QTest::newRow("syllabic l") << "l'It@L"
                                    << "" << 2 << 0;
        QTest::newRow("unstressed") << "D@"
                                    << "" << 1 << -1;
        QTest::newRow("nothing") << ""
                                 << "" << 0 << -1;
        QTest::newRow("photograph") << ""
                                    << "photograph" << 3 << 0;
        QTest::newRow("photography") << ""
                                     << "photography" << 4 << 1;
        QTest::newRow("banana") << ""
                                << "banana" << 3 << 1;
        QTest::newRow("hotel") << ""
                               << "hotel" << 2 << 1;
        QTest::newRow("computer") << ""
                                  << "computer" << 3 << 1;
        QTest::newRow("a number") << ""
                                  << "7" << 2 << 0;
    }
    void lexicalStress() {
        QFETCH(QString, names);
        QFETCH(QString, word);
        QFETCH(int, syllables);
        QFETCH(int, primary);
        const LexicalStress s = stressFromEspeak(word.isEmpty() ? names : espeakNames(word));
        QCOMPARE(s.syllables, syllables);
        QCOMPARE(s.primary, primary);
    }

    // Which words carry sentence stress and where a pause breaks a phrase.
    void sentencePlan_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stressed");
        QTest::addColumn<QString>("natural"); // indexes a pause may follow
        QTest::newRow("content words") << "I would like a cup of tea."
                                       << "2 4 6"
                                       << "6";
        QTest::newRow("focus in capitals") << "I bought APPLES, not pears."
                                           << "2"
                                           << "2 4";
        QTest::newRow("focus between asterisks") << "*She* said it."
                                                 << "0"
                                                 << "2";
        QTest::newRow("all capitals is no focus") << "I LIKE GREEN TEA."
                                                  << "1 2 3"
                                                  << "3";
        QTest::newRow("clause and long phrase")
            << "My brother works nights at the hospital because he is tired."
            << "1 2 3 6 10"
            << "3 6 10";
        QTest::newRow("dash and a lone symbol") << "Wait — I forgot my keys!"
                                                << "0 3 5"
                                                << "0 5";
    }
    void sentencePlan() {
        QFETCH(QString, text);
        QFETCH(QString, stressed);
        QFETCH(QString, natural);
        const SentencePlan p = plan(text);
        QStringList s, n;
        for (const WordPlan& w : p.words) {
            if (w.sentenceStress)
                s << QString::number(w.index);
            if (w.pauseNatural)
                n << QString::number(w.index);
        }
        QCOMPARE(s.join(' '), stressed);
        QCOMPARE(n.join(' '), natural);
    }

    // The final contour against what the sentence asks for, flatness, and
    // the tip: only the most important finding gets one.
    void contourAndFlatness_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("shape"); // 0 rise at the end, 1 fall, 2 flat, 3 lively statement
        QTest::addColumn<QString>("heard");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("flat");
        QTest::addColumn<QString>("tip");
        QTest::newRow("question rising")
            << "Is it green now?" << 0 << "rise" << true << false << "";
        QTest::newRow("question falling")
            << "Is it green now?" << 1 << "fall" << false << false
            << "Your voice went down at the end — a yes/no question goes up.";
        QTest::newRow("statement rising")
            << "It is green now." << 0 << "rise" << false << false
            << "Your voice went up at the end — this sentence goes down.";
        QTest::newRow("statement falling")
            << "It is green now." << 1 << "fall" << true << false << "";
        QTest::newRow("statement flat")
            << "It is green now." << 2 << "level" << true << true
            << "Your voice stayed flat — let it rise and fall on the important words.";
        QTest::newRow("question flat")
            << "Is it green now?" << 2 << "level" << false << true
            << "Your voice stayed level at the end — a yes/no question goes up.";
    }
    void contourAndFlatness() {
        QFETCH(QString, target);
        QFETCH(int, shape);
        QFETCH(QString, heard);
        QFETCH(bool, ok);
        QFETCH(bool, flat);
        QFETCH(QString, tip);
        // Four words of 400 ms from 200 ms (150 words a minute); the last
        // one carries the end.
        const auto f0 = [shape](double t) -> double {
            if (t < 0.2 || t >= 1.8)
                return 0;
            if (shape == 2)
                return 150 * std::pow(2.0, 0.5 * std::sin(t * 9) / 12);
            const double body = 150 * std::pow(2.0, 3 * std::sin(t * 7) / 12);
            if (t < 1.4)
                return body;
            const double end = 150 * std::pow(2.0, 3 * std::sin(1.4 * 7) / 12);
            return end * std::pow(2.0, (shape == 0 ? 6 : -6) * (t - 1.4) / 0.4 / 12);
        };
        ProsodyInput in;
        in.samples =
            silence(200) + voice(1600, [&](double t) { return f0(t + 0.2); }) + silence(300);
        in.target = target;
        in.plan = plan(target);
        in.words = timed(target.split(' '), 200, 400);
        const Prosody p = judgeProsody(in, nullptr);
        QVERIFY2(p.judged, qPrintable(p.reason));
        QCOMPARE(p.heard ? contourName(*p.heard) : QString(), heard);
        QCOMPARE(p.contourOk(), std::optional(ok));
        QCOMPARE(p.flat, flat);
        QCOMPARE(p.tip, tip);
        const QJsonObject j = prosodyJson(p);
        QCOMPARE(j.value("contour").toObject().value("ok").toBool(), ok);
        QCOMPARE(j.value("words").toArray().size(), 4);
        QCOMPARE(j.value("pitch").toObject().value("values").toArray().size(),
                 (in.samples.size() / 16 + 19) / 20);
        QVERIFY(j.value("pitch").toObject().value("values").toArray().first().isNull());
    }

    // A stress slip is flagged on its word when another syllable is
    // clearly higher, louder and longer; a word stressed as the dictionary
    // says it is not.
    void stressSlips_data() {
        QTest::addColumn<int>("loudSyllable");
        QTest::addColumn<bool>("slip");
        QTest::newRow("as the dictionary says") << 0 << false;
        QTest::newRow("moved to the second") << 1 << true;
        QTest::newRow("moved to the third") << 2 << true;
    }
    void stressSlips() {
        QFETCH(int, loudSyllable);
        QFETCH(bool, slip);
        const QString target = "Look at this photograph now.";
        // "photograph": three vowels of 120 ms from 900 ms.
        const int from = 900;
        auto f0 = [&](double t) -> double {
            if (t < 0.2 || t > 1.8)
                return 0;
            const int ms = int(t * 1000);
            const int syllable = ms >= from && ms < from + 360 ? (ms - from) / 120 : -1;
            if (syllable == loudSyllable)
                return 210;
            // "now." falls, as a statement ends.
            if (ms >= from + 360)
                return 150 * std::pow(2.0, -4 * (t - 1.26) / 0.2 / 12);
            return 150 * std::pow(2.0, 2 * std::sin(t * 5) / 12);
        };
        ProsodyInput in;
        in.samples = voice(2000, f0);
        in.target = target;
        in.plan = plan(target, {{"photograph", "f'oUt@gr,af"}});
        in.words = timed(target.split(' '), 200, 200);
        TimedWord& photo = in.words[3];
        photo.startMs = from;
        photo.endMs = from + 360;
        photo.phones = {{"OW", from, from + 120},
                        {"AH", from + 120, from + 240},
                        {"AE", from + 240, from + 360}};
        in.words[4].startMs = from + 360;
        in.words[4].endMs = from + 560;
        in.words[4].phones = {{"N", from + 360, from + 460}, {"AW", from + 460, from + 560}};
        const Prosody p = judgeProsody(in, nullptr);
        QVERIFY2(p.judged, qPrintable(p.reason));
        QCOMPARE(p.slips.size(), size_t(slip ? 1 : 0));
        if (slip) {
            QCOMPARE(p.slips[0].index, 3);
            QCOMPARE(p.slips[0].expectedSyllable, 0);
            QCOMPARE(p.slips[0].heardSyllable, loudSyllable);
            QCOMPARE(p.tip, "Say \"photograph\" with the stress on its first syllable.");
        }
        QCOMPARE(p.words[3].syllables, 3);
        QCOMPARE(p.words[3].stressSyllable, 0);
    }

    // A pause between an article and its noun breaks the phrase; one after
    // a comma does not; without a target nothing is said about phrases.
    void pauses_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("after");
        QTest::addColumn<bool>("inPhrase");
        QTest::newRow("inside a phrase") << "I would like a cup of tea." << 3 << true;
        QTest::newRow("after a comma") << "Yes, I would like some tea." << 0 << false;
        QTest::newRow("no target") << "" << 3 << false;
    }
    void pauses() {
        QFETCH(QString, target);
        QFETCH(int, after);
        QFETCH(bool, inPhrase);
        const QStringList words =
            (target.isEmpty() ? "I would like a cup of tea." : target).split(' ');
        ProsodyInput in;
        const int start = 200, ms = 250, gap = 400;
        in.samples = silence(start) +
                     voice((after + 1) * ms,
                           [](double t) { return 150 * std::pow(2.0, 3 * std::sin(t * 6) / 12); }) +
                     silence(gap) +
                     voice(int(words.size() - after - 1) * ms,
                           [](double t) { return 140 * std::pow(2.0, 3 * std::sin(t * 6) / 12); }) +
                     silence(200);
        in.transcript = words.join(' ');
        in.target = target;
        if (!target.isEmpty()) {
            in.plan = plan(target);
            in.words = timed(words, start, ms, {{after, gap}});
        }
        const Prosody p = judgeProsody(in, nullptr);
        QVERIFY2(p.judged, qPrintable(p.reason));
        QCOMPARE(p.pauses.size(), size_t(1));
        QCOMPARE(p.pauses[0].afterIndex, after);
        QVERIFY2(std::abs(p.pauses[0].ms - gap) <= 40, qPrintable(QString::number(p.pauses[0].ms)));
        QCOMPARE(p.pauses[0].inPhrase, inPhrase);
        // The pace leaves the pause out of the articulation rate.
        QVERIFY(p.wpm && p.articulationWpm);
        // Without an alignment the span is the sound's, a little wider.
        const double spoken = words.size() * 60000.0 / (words.size() * ms);
        QVERIFY2(std::abs(*p.articulationWpm - spoken) < spoken * 0.05,
                 qPrintable(QString::number(*p.articulationWpm)));
        QVERIFY(*p.wpm < *p.articulationWpm);
        const QJsonObject j = prosodyJson(p);
        QCOMPARE(j.contains("stressSlips"), !target.isEmpty());
        QCOMPARE(j.value("pace").toObject().value("band").toString(), "fast");
        if (inPhrase)
            QCOMPARE(p.tip, "Keep \"a cup\" together — a pause there breaks the phrase.");
    }

    // Nothing is judged where nothing can be: no verdict key is sent then.
    void noVerdict_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("silence") << 0 << "Nothing was heard to judge how it was said.";
        QTest::newRow("too short") << 1 << "Too short to judge how it was said.";
        QTest::newRow("clipped") << 2
                                 << "The recording is too loud to judge how it was said — move "
                                    "back from the microphone a little.";
        QTest::newRow("whispered") << 3 << "No voice to judge how it was said — was it whispered?";
        QTest::newRow("noisy") << 4 << "Too noisy to judge how it was said.";
    }
    void noVerdict() {
        QFETCH(int, kind);
        QFETCH(QString, reason);
        const auto steady = [](double t) { return 150 * std::pow(2.0, 3 * std::sin(t * 6) / 12); };
        ProsodyInput in;
        in.target = "Is it raining?";
        in.plan = plan(in.target);
        switch (kind) {
        case 0:
            in.samples = silence(1500) + noise(100, 20);
            break;
        case 1:
            in.samples = silence(500) + voice(300, steady) + silence(500);
            break;
        case 2:
            in.samples = silence(200) + voice(1200, steady, 90000) + silence(200);
            break;
        case 3:
            // Breath without a voice: noise shaped into syllables.
            for (int i = 0; i < 6; ++i)
                in.samples = in.samples + noise(200, 2000, unsigned(i)) + silence(100);
            break;
        case 4:
            in.samples =
                mixed(silence(200) + voice(1200, steady, 3000) + silence(200), noise(1600, 2500));
            break;
        }
        in.words = timed({"Is", "it", "raining?"}, 200, 300);
        const Prosody p = judgeProsody(in, nullptr);
        QVERIFY(!p.judged);
        QCOMPARE(p.reason, reason);
        const QJsonObject j = prosodyJson(p);
        QCOMPARE(j.value("judged").toBool(true), false);
        for (const char* key : {"contour", "flat", "stressSlips", "pauses", "pace", "tip"})
            QVERIFY2(!j.contains(key), key);
    }
};

QTEST_GUILESS_MAIN(TestProsody)
#include "tst_prosody_judging.moc"
