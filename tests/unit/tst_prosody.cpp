// How a take was said: the strict reading of the server's verdict, what the
// "How you said it" view makes of it, the coach's melody and the
// "Question or statement?" drill's judging.
#include "api.h"
#include "await.h"
#include "coach_melody.h"
#include "contour_drill.h"
#include "json_reader.h"
#include "prosody_picture.h"
#include "screen_rig.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointF>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

const QString kTarget = QStringLiteral("Is this your photograph?");

// "Is this your photograph?" said in two seconds, rising at the end; the
// coach read it in one second. Pitch every 100 ms, silent between words.
const QByteArray kRising = R"({
  "judged": true, "reason": "", "durationMs": 2000,
  "pitch": {"stepMs": 100, "values": [null, -2, -1, 0, null, -1, -1, 0, -1, null,
                                      null, null, -2, 0, 2, 4, 6, 8, 9, null]},
  "words": [
    {"index": 0, "word": "Is", "startMs": 100, "endMs": 400, "peakSt": 0, "prominence": 0.2,
     "sentenceStress": false, "syllables": 1, "stressSyllable": 0},
    {"index": 1, "word": "this", "startMs": 500, "endMs": 900, "peakSt": 0, "prominence": 0.3,
     "sentenceStress": false, "syllables": 1, "stressSyllable": 0},
    {"index": 2, "word": "your", "startMs": 900, "endMs": 1100, "peakSt": null, "prominence": 0.1,
     "sentenceStress": false, "syllables": 1, "stressSyllable": 0},
    {"index": 3, "word": "photograph", "startMs": 1200, "endMs": 1800, "peakSt": 9,
     "prominence": 0.9, "sentenceStress": true, "syllables": 3, "stressSyllable": 0}
  ],
  "contour": {"expected": "rise", "heard": "rise", "ok": true},
  "flat": {"flat": false, "rangeSt": 7.5},
  "stressSlips": [],
  "pauses": [],
  "pace": {"wpm": 120, "articulationWpm": 140, "band": "ok"},
  "tip": "",
  "reference": {"durationMs": 1000,
                "pitch": {"stepMs": 50, "values": [null, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, null,
                                                   2, 3, 4, 5, 6, 7, 8, null]},
                "words": [{"index": 0, "startMs": 50, "endMs": 200},
                          {"index": 1, "startMs": 250, "endMs": 400},
                          {"index": 2, "startMs": 400, "endMs": 550},
                          {"index": 3, "startMs": 600, "endMs": 950}]}
})";

QJsonValue parse(const QByteArray& text) {
    return QJsonDocument::fromJson("[" + text + "]").array().first();
}

// Sets (or with an empty value removes) the member at a dotted path such as
// "contour.ok" or "words.0.startMs"; the value is JSON text.
QJsonValue patch(QJsonValue at, QStringList path, const QByteArray& value) {
    const QString key = path.takeFirst();
    bool isIndex = false;
    const int index = key.toInt(&isIndex);
    if (isIndex) {
        QJsonArray a = at.toArray();
        if (path.isEmpty() && value.isEmpty())
            a.removeAt(index);
        else if (path.isEmpty())
            a.replace(index, parse(value));
        else
            a.replace(index, patch(a.at(index), path, value));
        return a;
    }
    QJsonObject o = at.toObject();
    if (path.isEmpty() && value.isEmpty())
        o.remove(key);
    else if (path.isEmpty())
        o.insert(key, parse(value));
    else
        o.insert(key, patch(o.value(key), path, value));
    return o;
}

// kRising with "path=value" patches applied.
QJsonObject rising(const QStringList& patches = {}) {
    QJsonValue v = QJsonDocument::fromJson(kRising).object();
    for (const QString& p : patches) {
        const qsizetype eq = p.indexOf(u'=');
        v = patch(v, p.left(eq).split(u'.'), p.mid(eq + 1).toUtf8());
    }
    return v.toObject();
}

Prosody prosodyOf(const QStringList& patches = {}) {
    return Prosody::fromJson(rising(patches));
}

QString render(const std::optional<Prosody>& p) {
    if (!p)
        return QStringLiteral("none");
    QStringList out{QStringLiteral("judged=%1").arg(p->judged)};
    if (!p->reason.isEmpty())
        out << QStringLiteral("reason=%1").arg(p->reason);
    out << QStringLiteral("pitch=%1@%2").arg(p->pitch.values.size()).arg(p->pitch.stepMs);
    out << QStringLiteral("words=%1").arg(p->words.size());
    if (p->contour)
        out << QStringLiteral("contour=%1/%2/%3")
                   .arg(p->contour->expected, p->contour->heard,
                        p->contour->ok ? QString::number(*p->contour->ok) : QStringLiteral("-"));
    if (p->flat)
        out << QStringLiteral("flat=%1/%2").arg(p->flat->flat).arg(p->flat->rangeSt);
    out << QStringLiteral("slips=%1 pauses=%2").arg(p->stressSlips.size()).arg(p->pauses.size());
    if (p->pace)
        out << QStringLiteral("pace=%1/%2").arg(p->pace->wpm).arg(p->pace->band);
    if (!p->tip.isEmpty())
        out << QStringLiteral("tip=%1").arg(p->tip);
    if (p->reference)
        out << QStringLiteral("ref=%1").arg(p->reference->words.size());
    return out.join(u' ');
}

QByteArray transcriptionWith(const QJsonValue& prosody) {
    QJsonObject o{{"text", "is this your photograph"}, {"durationMs", 2000}, {"pauseCount", 0}};
    if (!prosody.isUndefined())
        o.insert("prosody", prosody);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QList<QPointF> pointsOf(const QVariant& run) {
    QList<QPointF> out;
    for (const QVariant& p : run.toList())
        out.append(p.toPointF());
    return out;
}

const QByteArray kWav = QByteArray("RIFF\x24\x00\x00\x00WAVEfmt ", 16) + QByteArray(40, '\x02');

} // namespace

class TestProsody : public QObject, ScreenRig {
    Q_OBJECT

private slots:
    void init() { setUpScreen(); }
    void cleanup() { tearDownScreen(); }

    // A transcription reads its prosody strictly; a bad one is dropped
    // alone and the transcript stands.
    void decoding_data() {
        QTest::addColumn<QStringList>("patches");
        QTest::addColumn<QString>("expected");
        const QString full = "judged=1 pitch=20@100 words=4 contour=rise/rise/1 flat=0/7.5 "
                             "slips=0 pauses=0 pace=120/ok ref=4";
        QTest::newRow("whole") << QStringList{} << full;
        QTest::newRow("unknown contour sides are nulls")
            << QStringList{"contour={\"expected\":null,\"heard\":null,\"ok\":null}"}
            << "judged=1 pitch=20@100 words=4 contour=//- flat=0/7.5 slips=0 pauses=0 "
               "pace=120/ok ref=4";
        QTest::newRow("heard but nothing expected")
            << QStringList{"contour={\"expected\":null,\"heard\":\"level\",\"ok\":null}",
                           "reference="}
            << "judged=1 pitch=20@100 words=4 contour=/level/- flat=0/7.5 slips=0 pauses=0 "
               "pace=120/ok";
        QTest::newRow("slip, pause, tip")
            << QStringList{"stressSlips=[{\"index\":3,\"word\":\"photograph\",\"expectedSyllable\":"
                           "0,"
                           "\"heardSyllable\":1}]",
                           "pauses=[{\"afterIndex\":2,\"ms\":420,\"inPhrase\":true}]",
                           "tip=\"Stress PHO.\""}
            << "judged=1 pitch=20@100 words=4 contour=rise/rise/1 flat=0/7.5 slips=1 pauses=1 "
               "pace=120/ok tip=Stress PHO. ref=4";
        // Whatever a server sends beside "judged": false is no verdict.
        QTest::newRow("not judged: verdicts dropped")
            << QStringList{"judged=false", "reason=\"Too short to judge how it was said.\"",
                           "tip=\"Go up.\""}
            << "judged=0 reason=Too short to judge how it was said. pitch=20@100 words=4 slips=0 "
               "pauses=0 ref=4";
        QTest::newRow("not judged, nothing else")
            << QStringList{"judged=false", "pitch=",       "words=",  "contour=",
                           "flat=",        "stressSlips=", "pauses=", "pace=",
                           "tip=",         "reference=",   "reason="}
            << "judged=0 pitch=0@0 words=0 slips=0 pauses=0";
        QTest::newRow("optional verdicts absent")
            << QStringList{"contour=", "flat=", "pace=", "stressSlips=", "pauses=", "tip="}
            << "judged=1 pitch=20@100 words=4 slips=0 pauses=0 ref=4";
        QTest::newRow("no prosody key") << QStringList{"!absent"} << "none";
        QTest::newRow("null prosody") << QStringList{"!null"} << "none";
        QTest::newRow("prosody is a list") << QStringList{"!list"} << "none";
        QTest::newRow("judged missing") << QStringList{"judged="} << "none";
        QTest::newRow("judged a string") << QStringList{"judged=\"yes\""} << "none";
        QTest::newRow("durationMs fractional") << QStringList{"durationMs=2000.5"} << "none";
        QTest::newRow("pitch value a string") << QStringList{"pitch.values.3=\"0\""} << "none";
        QTest::newRow("pitch step zero") << QStringList{"pitch.stepMs=0"} << "none";
        QTest::newRow("word without start") << QStringList{"words.1.startMs="} << "none";
        QTest::newRow("word ends before it starts") << QStringList{"words.1.endMs=300"} << "none";
        QTest::newRow("negative word index") << QStringList{"words.0.index=-1"} << "none";
        QTest::newRow("stress past the syllables")
            << QStringList{"words.3.stressSyllable=3"} << "none";
        QTest::newRow("unknown heard contour") << QStringList{"contour.heard=\"up\""} << "none";
        QTest::newRow("a verdict without what was heard")
            << QStringList{"contour.heard=null"} << "none";
        QTest::newRow("ok a string") << QStringList{"contour.ok=\"true\""} << "none";
        QTest::newRow("unknown pace band") << QStringList{"pace.band=\"medium\""} << "none";
        QTest::newRow("flat without range") << QStringList{"flat.rangeSt="} << "none";
        QTest::newRow("pause without inPhrase")
            << QStringList{"pauses=[{\"afterIndex\":1,\"ms\":300}]"} << "none";
        QTest::newRow("slip a string") << QStringList{"stressSlips=[\"photograph\"]"} << "none";
        QTest::newRow("reference without pitch") << QStringList{"reference.pitch="} << "none";
    }
    void decoding() {
        QFETCH(QStringList, patches);
        QFETCH(QString, expected);
        QJsonValue prosody = rising();
        if (patches.value(0) == "!absent")
            prosody = QJsonValue(QJsonValue::Undefined);
        else if (patches.value(0) == "!null")
            prosody = QJsonValue(QJsonValue::Null);
        else if (patches.value(0) == "!list")
            prosody = QJsonArray{rising()};
        else
            prosody = rising(patches);
        // Through the strict decoder, as a reply is read.
        const Transcription t = replies::transcription(json::decode(transcriptionWith(prosody)));
        QCOMPARE(t.text, QString("is this your photograph"));
        QCOMPARE(t.durationMs, 2000);
        QCOMPARE(render(t.prosody), expected);
    }

    // Words sit where they were said, the stressed syllable within its
    // word, and the lines break where nothing was voiced.
    void pictureGeometry() {
        const QVariantMap picture = ProsodyPicture::build(prosodyOf(), kTarget);
        const QVariantList words = picture.value("words").toList();
        QCOMPARE(words.size(), 4);
        const QVariantMap photo = words.at(3).toMap();
        QCOMPARE(photo.value("text").toString(), QString("photograph")); // the target's spelling
        QCOMPARE(photo.value("x").toDouble(), 0.6);
        QCOMPARE(photo.value("width").toDouble(), 0.3);
        QCOMPARE(photo.value("stressAt").toDouble(), 0.6 + 0.3 * 0.5 / 3);
        QCOMPARE(photo.value("slipAt").toDouble(), -1.0);
        QVERIFY(photo.value("stressed").toBool());
        QCOMPARE(photo.value("name").toString(),
                 QString("photograph, stress on the 1st of 3 syllables, a key word"));
        // One syllable: no syllable to point at.
        QCOMPARE(words.at(0).toMap().value("stressAt").toDouble(), -1.0);
        QCOMPARE(words.at(0).toMap().value("text").toString(), QString("Is"));

        const QVariantList learner = picture.value("learner").toList();
        QCOMPARE(learner.size(), 3); // three voiced stretches
        const QList<QPointF> last = pointsOf(learner.last());
        QCOMPARE(last.size(), 7);
        QCOMPARE(last.first().x(), 0.6);
        // The line rises: later points are higher up (smaller y).
        for (qsizetype i = 1; i < last.size(); ++i)
            QVERIFY2(last.at(i).y() < last.at(i - 1).y(), qPrintable(QString::number(i)));
        // The scale spans at least six semitones either side of the median.
        QCOMPARE(pointsOf(learner.first()).at(2).y(), (9.0 - 0.0) / (9.0 + 6.0));

        // The coach's line is laid onto the learner's words: the point read
        // at the start of the coach's "photograph" sits where the learner
        // began it, and its end where the learner ended it.
        const QVariantList coach = picture.value("coach").toList();
        QCOMPARE(coach.size(), 2);
        const QList<QPointF> coachLast = pointsOf(coach.last());
        QCOMPARE(coachLast.first().x(), 0.6);
        QCOMPARE(coachLast.size(), 7);
        QVERIFY(qAbs(coachLast.last().x() - (1200 + 300.0 / 350 * 600) / 2000) < 1e-9);
        // Before the first shared word it is shifted, not stretched.
        QCOMPARE(pointsOf(coach.first()).first().x(), (50 - 50 + 100) / 2000.0);
    }

    void pictureWithoutReference() {
        const QVariantMap picture = ProsodyPicture::build(
            prosodyOf({"reference=", "contour.expected=null", "contour.ok=null"}), QString());
        QVERIFY(picture.value("coach").toList().isEmpty());
        // No target: the words as the server spelled them.
        QCOMPARE(picture.value("words").toList().at(3).toMap().value("text").toString(),
                 QString("photograph"));
        QCOMPARE(picture.value("summary").toString(),
                 QString("How you said it: Your voice went up at the end. Your voice moved well (a "
                         "range of 7.5 semitones). Pace: 120 words a minute — good."));
    }

    // Each state the view shows, as the screen reader hears it.
    void pictureStates_data() {
        QTest::addColumn<QStringList>("patches");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QList<bool>>("good");
        QTest::newRow("rising")
            << QStringList{}
            << "How you said it: Your voice went up at the end, as a question should. Your voice "
               "moved well (a range of 7.5 semitones). Pace: 120 words a minute — good."
            << QList<bool>{true, true, true};
        QTest::newRow("falling where it should rise")
            << QStringList{"contour.heard=\"fall\"", "contour.ok=false",
                           "tip=\"Your voice went down at the end — a yes/no question goes up.\""}
            << "How you said it: Your voice went down at the end — a question should go up. Your "
               "voice moved well (a range of 7.5 semitones). Pace: 120 words a minute — good. Tip: "
               "Your voice went down at the end — a yes/no question goes up."
            << QList<bool>{false, true, true};
        QTest::newRow("falling statement")
            << QStringList{"contour={\"expected\":\"fall\",\"heard\":\"fall\",\"ok\":true}"}
            << "How you said it: Your voice went down at the end, as a statement should. Your "
               "voice "
               "moved well (a range of 7.5 semitones). Pace: 120 words a minute — good."
            << QList<bool>{true, true, true};
        QTest::newRow("flat and fast")
            << QStringList{"contour={\"expected\":\"rise\",\"heard\":\"level\",\"ok\":false}",
                           "flat={\"flat\":true,\"rangeSt\":2.04}",
                           "pace={\"wpm\":188.6,\"articulationWpm\":200,\"band\":\"fast\"}"}
            << "How you said it: Your voice stayed level at the end — a question should go up. "
               "Your voice sounded flat (a range of 2.0 semitones) — let it move more. Pace: 189 "
               "words a minute — a little fast."
            << QList<bool>{false, false, false};
        QTest::newRow("stress slip")
            << QStringList{"stressSlips=[{\"index\":3,\"word\":\"photograph\",\"expectedSyllable\":"
                           "0,\"heardSyllable\":1}]",
                           "pace="}
            << "How you said it: Your voice went up at the end, as a question should. Your voice "
               "moved well (a range of 7.5 semitones). “photograph”: stress the 1st syllable, not "
               "the 2nd."
            << QList<bool>{true, true, false};
        QTest::newRow("pauses")
            << QStringList{"pauses=[{\"afterIndex\":2,\"ms\":420,\"inPhrase\":true},"
                           "{\"afterIndex\":0,\"ms\":260,\"inPhrase\":false}]",
                           "flat=", "pace=", "contour="}
            << "How you said it: A 0.4 s pause after “your” breaks up a phrase. A 0.3 s pause "
               "after “Is”, in a natural place."
            << QList<bool>{false, true};
        QTest::newRow("unclear end")
            << QStringList{"contour={\"expected\":\"rise\",\"heard\":null,\"ok\":null}",
                           "flat=", "pace="}
            << "How you said it: The end of the sentence was too unclear to judge its melody."
            << QList<bool>{false};
        QTest::newRow("all well, nothing listed")
            << QStringList{"contour=", "flat=", "pace="} << "How you said it: Nothing to change."
            << QList<bool>{};
        QTest::newRow("no verdict")
            << QStringList{"judged=false", "reason=\"Too noisy to judge how it was said.\""}
            << "How you said it: no verdict. Too noisy to judge how it was said." << QList<bool>{};
        QTest::newRow("no verdict, no reason")
            << QStringList{"judged=false"}
            << "How you said it: no verdict. It could not be judged this time." << QList<bool>{};
    }
    void pictureStates() {
        QFETCH(QStringList, patches);
        QFETCH(QString, summary);
        QFETCH(QList<bool>, good);
        const Prosody p = prosodyOf(patches);
        const QVariantMap picture = ProsodyPicture::build(p, kTarget);
        QCOMPARE(picture.value("summary").toString(), summary);
        QList<bool> flags;
        for (const QVariant& v : picture.value("verdicts").toList())
            flags.append(v.toMap().value("good").toBool());
        QCOMPARE(flags, good);
        QCOMPARE(picture.value("judged").toBool(), p.judged);
        // Without a judgement nothing is marked as a fault.
        if (!p.judged) {
            QVERIFY(picture.value("pauses").toList().isEmpty());
            QVERIFY(picture.value("tip").toString().isEmpty());
        }
    }

    void slipAndPauseMarks() {
        const QVariantMap picture = ProsodyPicture::build(
            prosodyOf({"stressSlips=[{\"index\":3,\"word\":\"photograph\",\"expectedSyllable\":0,"
                       "\"heardSyllable\":2}]",
                       "pauses=[{\"afterIndex\":1,\"ms\":300,\"inPhrase\":true}]"}),
            kTarget);
        const QVariantMap photo = picture.value("words").toList().at(3).toMap();
        QVERIFY(photo.value("slip").toBool());
        QCOMPARE(photo.value("stressAt").toDouble(), 0.6 + 0.3 * 0.5 / 3);
        QCOMPARE(photo.value("slipAt").toDouble(), 0.6 + 0.3 * 2.5 / 3);
        QCOMPARE(photo.value("name").toString(),
                 QString("photograph, stress on the 1st of 3 syllables, you stressed the 3rd, a "
                         "key word"));
        // Between "this" (ends 900 ms) and the next word: "your" starts at
        // once, so the pause takes its own length.
        const QVariantList pauses = picture.value("pauses").toList();
        QCOMPARE(pauses.size(), 1);
        QCOMPARE(pauses.first().toMap().value("x").toDouble(), 0.45);
        QCOMPARE(pauses.first().toMap().value("width").toDouble(), 0.15);
        QCOMPARE(pauses.first().toMap().value("label").toString(), QString("0.3 s"));
    }

    // A pause after a word the server did not place is told, not drawn.
    void pauseWithoutItsWord() {
        const QVariantMap picture = ProsodyPicture::build(
            prosodyOf({"pauses=[{\"afterIndex\":7,\"ms\":500,\"inPhrase\":false}]",
                       "contour=", "flat=", "pace="}),
            kTarget);
        QVERIFY(picture.value("pauses").toList().isEmpty());
        QCOMPARE(picture.value("summary").toString(),
                 QString("How you said it: A 0.5 s pause, in a natural place."));
    }

    void drillJudging_data() {
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("patches");
        QTest::addColumn<bool>("known");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("text");
        const QString unheard = QString::fromUtf8(ContourDrill::unheard);
        QTest::newRow("question rose")
            << "rise" << QStringList{} << true << true << "Your voice went up — that's a question.";
        QTest::newRow("question fell")
            << "rise" << QStringList{"contour.heard=\"fall\"", "contour.ok=false"} << true << false
            << "Your voice went down — that sounds like a statement. Let it go up at the end.";
        QTest::newRow("statement fell")
            << "fall" << QStringList{"contour.heard=\"fall\"", "contour.ok=false"} << true << true
            << "Your voice went down — that's a statement.";
        QTest::newRow("statement rose")
            << "fall" << QStringList{} << true << false
            << "Your voice went up — that sounds like a question. Let it go down at the end.";
        QTest::newRow("statement level")
            << "fall" << QStringList{"contour.heard=\"level\"", "contour.ok=false"} << true << false
            << "Your voice stayed level — that sounds like an unfinished thought. Let it go down "
               "at the end.";
        // The drill knows what it asked for even when the server expected nothing.
        QTest::newRow("server expected nothing")
            << "rise" << QStringList{"contour.expected=null", "contour.ok=null"} << true << true
            << "Your voice went up — that's a question.";
        QTest::newRow("end not heard")
            << "rise" << QStringList{"contour.heard=null", "contour.ok=null"} << false << false
            << unheard;
        QTest::newRow("not judged")
            << "rise" << QStringList{"judged=false"} << false << false << unheard;
        QTest::newRow("no contour")
            << "fall" << QStringList{"contour="} << false << false << unheard;
        QTest::newRow("no prosody") << "rise" << QStringList{"!none"} << false << false << unheard;
    }
    void drillJudging() {
        QFETCH(QString, expected);
        QFETCH(QStringList, patches);
        QFETCH(bool, known);
        QFETCH(bool, ok);
        QFETCH(QString, text);
        const std::optional<Prosody> p =
            patches.value(0) == "!none" ? std::nullopt : std::optional<Prosody>(prosodyOf(patches));
        const ContourDrill::Judgement j = ContourDrill::judge(expected, p);
        QCOMPARE(j.known, known);
        QCOMPARE(j.ok, ok);
        QCOMPARE(j.text, text);
    }

    // The built-in content: pairs that differ only in their last mark, each
    // item asking for the melody its mark calls for.
    void drillContent() {
        QVERIFY(ContourDrill::pairs().size() >= 12);
        QSet<QString> seen;
        for (const ContourDrill::Pair& p : ContourDrill::pairs()) {
            QVERIFY2(p.statement.endsWith(u'.'), qPrintable(p.statement));
            QVERIFY2(!seen.contains(p.statement), qPrintable(p.statement));
            seen.insert(p.statement);
        }
        for (int round = 0; round < 5; ++round) {
            fakes.random->queue = {round, round % 2, 0, 1, 3, 0};
            const QList<PracticeItem> items = ContourDrill::items(*fakes.random, 3);
            QCOMPARE(items.size(), 6);
            QSet<QString> pairsUsed;
            for (qsizetype i = 0; i < items.size(); i += 2) {
                const PracticeItem& a = items.at(i);
                const PracticeItem& b = items.at(i + 1);
                QCOMPARE(a.sentence.chopped(1), b.sentence.chopped(1));
                QCOMPARE(QSet<QString>({a.contour, b.contour}), QSet<QString>({"rise", "fall"}));
                for (const PracticeItem& item : {a, b}) {
                    QCOMPARE(item.contour, QString(item.sentence.endsWith(u'?') ? "rise" : "fall"));
                    QCOMPARE(item.topicId, ContourDrill::kTopicId);
                }
                pairsUsed.insert(a.sentence.chopped(1));
            }
            QCOMPARE(pairsUsed.size(), 3);
        }
    }

    // "Hear the coach's melody": the reading is fetched, kept privately,
    // played, and gone afterwards.
    void coachMelodyPlays() {
        server->route("/api/prosody/reference",
                      ScriptedServer::Reply{200, kWav, {{"Content-Type", "audio/wav"}}, 0, false});
        fakes.player->playFor = 300ms;
        CoachMelody melody;
        QSignalSpy states(&melody, &CoachMelody::stateChanged);
        melody.toggle(kTarget + "  ");
        QCOMPARE(melody.state(), CoachMelody::Loading);
        QCOMPARE(melody.label(), QString("Loading the coach's melody…"));
        QCOMPARE(melody.text(), kTarget + "  ");
        QVERIFY(waitUntil([&] { return melody.state() == CoachMelody::Playing; }));
        QCOMPARE(melody.label(), QString("Stop the coach's melody"));
        QCOMPARE(lastBody("/api/prosody/reference"), QJsonObject({{"text", kTarget}}));
        QCOMPARE(fakes.player->played.size(), 1);
        const QString path = fakes.player->played.first();
        QCOMPARE(QFileInfo(path).absolutePath(), QDir(fakes.tempFiles->directory()).absolutePath());
        QCOMPARE(fakes.player->lastBytes, kWav);
        QVERIFY(QFile::exists(path));
        QVERIFY(waitUntil([&] { return melody.state() == CoachMelody::Idle; }));
        QVERIFY(!QFile::exists(path));
        QCOMPARE(melody.label(), QString("Hear the coach's melody"));
        QVERIFY(melody.text().isEmpty());
        QVERIFY(notices->text().isEmpty());
    }

    // A second press, or another sentence's button, stops it.
    void coachMelodyStops() {
        server->route("/api/prosody/reference",
                      ScriptedServer::Reply{200, kWav, {{"Content-Type", "audio/wav"}}, 0, false});
        fakes.player->playFor = 5000ms;
        CoachMelody melody;
        melody.toggle(kTarget);
        QVERIFY(waitUntil([&] { return melody.state() == CoachMelody::Playing; }));
        const QString first = fakes.player->played.first();
        melody.toggle("Is it raining?");
        QVERIFY(!QFile::exists(first));
        QVERIFY(fakes.player->stops >= 1);
        QCOMPARE(melody.text(), QString("Is it raining?"));
        QVERIFY(waitUntil([&] { return melody.state() == CoachMelody::Playing; }));
        QCOMPARE(fakes.player->played.size(), 2);
        melody.toggle("Is it raining?");
        QCOMPARE(melody.state(), CoachMelody::Idle);
        QVERIFY(!QFile::exists(fakes.player->played.last()));
        // Stopped while loading: nothing plays when the reading comes.
        melody.toggle(kTarget);
        QCOMPARE(melody.state(), CoachMelody::Loading);
        melody.stop();
        QVERIFY(waitUntil([&] { return requestsTo("/api/prosody/reference") == 3; }));
        QTest::qWait(200);
        QCOMPARE(fakes.player->played.size(), 2);
        QCOMPARE(melody.state(), CoachMelody::Idle);
        QVERIFY(QDir(fakes.tempFiles->directory()).entryList(QDir::Files).isEmpty());
    }

    void coachMelodyFailures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("playerFails");
        QTest::newRow("server error") << 500 << QByteArray(R"({"error":"no voice"})") << false;
        QTest::newRow("text too long") << 400 << QByteArray(R"({"error":"text"})") << false;
        QTest::newRow("not a WAV") << 200 << QByteArray(R"({"wav":"later"})") << false;
        QTest::newRow("empty") << 200 << QByteArray() << false;
        QTest::newRow("player refuses it") << 200 << kWav << true;
    }
    void coachMelodyFailures() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, playerFails);
        server->route("/api/prosody/reference", status, body);
        fakes.player->fails = playerFails;
        CoachMelody melody;
        await(melody._play(kTarget));
        QCOMPARE(melody.state(), CoachMelody::Idle);
        QCOMPARE(notices->text(), QString::fromUtf8(CoachMelody::failedNotice));
        QCOMPARE(fakes.player->played.size(), playerFails ? 1 : 0);
        QVERIFY(QDir(fakes.tempFiles->directory()).entryList(QDir::Files).isEmpty());
        // Ready for another try.
        QCOMPARE(melody.label(), QString("Hear the coach's melody"));
    }

    void coachMelodyUnreachable() {
        serverDown();
        CoachMelody melody;
        await(melody._play(kTarget));
        QCOMPARE(melody.state(), CoachMelody::Idle);
        QCOMPARE(notices->text(), QString::fromUtf8(CoachMelody::failedNotice));
    }
};

QTEST_MAIN(TestProsody)
#include "tst_prosody.moc"
