// The practice session's state machine against fake devices, a fake model
// runtime and a scripted server.
#include "api.h"
#include "app_colors.h"
#include "await.h"
#include "contour_drill.h"
#include "fake_services.h"
#include "learner_data.h"
#include "local_ai.h"
#include "navigator.h"
#include "practice.h"
#include "screen_rig.h"
#include "session_topics.h"
#include "voice.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QtTest>

namespace {
const QByteArray kTwoSentences =
    R"({"sentences":[{"sentence":"I would like a coffee please."},{"sentence":"Where is the station?","grammar":"g"}]})";
const QByteArray kDeviceSentences =
    R"({"sentences":[{"sentence":"The weather is lovely today.","grammar":"","vocab":[],"boosters":[]}]})";

// "I think so." with "think" weak: the entry for "think" is the row's own.
const QString kThinkSo = QStringLiteral("I think so.");
const QByteArray kWeakThink =
    R"({"index":1,"word":"think","score":34,"weak":true,"sounds":[)"
    R"({"phone":"TH","score":8,"weak":true,"heard":"S"},{"phone":"IH","score":90},)"
    R"({"phone":"NG","score":87},{"phone":"K","score":93}]})";

QByteArray pronunciation(const QByteArray& thinkEntry) {
    return R"({"words":[{"index":0,"word":"I","score":96},)" + thinkEntry +
           R"(,{"index":2,"word":"so","score":91}]})";
}

// An attempt reply scored 67 with the given "pronunciation" value (none when empty).
QByteArray pronAttempt(const QByteArray& value) {
    return R"({"score":67,"feedback":"ok")" +
           (value.isEmpty() ? QByteArray() : R"(,"pronunciation":)" + value) + "}";
}

QStringList lettersOf(const QVariantList& sounds, bool weakOnly = false) {
    QStringList out;
    for (const QVariant& v : sounds)
        if (!weakOnly || v.toMap().value("weak").toBool())
            out.append(v.toMap().value("letters").toString());
    return out;
}

QByteArray attemptReply(double score, bool levelUp = false) {
    return QStringLiteral(
               R"({"score":%1,"fluencyScore":null,"feedback":"ok","levelUp":%2,"newLevel":"intermediate"})")
        .arg(score)
        .arg(levelUp ? "true" : "false")
        .toUtf8();
}
// How "I think so." was said, as a transcription carries it: `contour` is
// the verdict's JSON (none when empty).
QByteArray melody(const QByteArray& contour, bool judged = true) {
    return R"({"judged":)" + QByteArray(judged ? "true" : "false") +
           R"(,"reason":"Too short to judge how it was said.","durationMs":1500,)"
           R"("pitch":{"stepMs":100,"values":[null,1,2,3,null]},)"
           R"("words":[{"index":1,"word":"think","startMs":100,"endMs":400,"peakSt":3,)"
           R"("prominence":0.6,"sentenceStress":true,"syllables":1,"stressSyllable":0}])" +
           (contour.isEmpty() ? QByteArray() : R"(,"contour":)" + contour) + "}";
}

// A transcription of "I think so" with the given "prosody" value (none when empty).
QByteArray heardWith(const QByteArray& prosody) {
    return R"({"text":"I think so","durationMs":1500,"pauseCount":0)" +
           (prosody.isEmpty() ? QByteArray() : R"(,"prosody":)" + prosody) + "}";
}

} // namespace

class TestPractice : public QObject, ScreenRig {
    Q_OBJECT

private:
    std::unique_ptr<PracticeScreen>
    session(std::optional<QList<PracticeItem>> preset = std::nullopt) {
        auto s = std::make_unique<PracticeScreen>();
        s->setInputs("u1", Topic{3, "Travel", "Trips and places", ""}, "casual");
        s->setPresetItems(std::move(preset));
        return s;
    }

    // Says "I think so." once; the attempt is answered with `attempt`.
    std::unique_ptr<PracticeScreen> attempted(const QByteArray& attempt) {
        server->enqueue(200, R"({"text":"I sink so","durationMs":1500,"pauseCount":0})");
        server->route("/api/practice/attempt", 200, attempt);
        auto s = session(QList<PracticeItem>{{kThinkSo, 3, "friendly", "", {}, {}}});
        await(s->_init());
        await(s->_toggleListening());
        await(s->_toggleListening());
        return s;
    }

private slots:
    void init() { setUpScreen(); }
    void cleanup() { tearDownScreen(); }

    void presetNeverGenerates() {
        serverDown();
        auto s = session(QList<PracticeItem>{{"Sentence one.", 5, "formal", "", {}, {}}});
        await(s->_init());
        QCOMPARE(s->phase(), PracticeScreen::Ready);
        QCOMPARE(s->sentence(), QString("Sentence one."));
        QVERIFY(fakes.modelRuntime->prompts.isEmpty());
    }

    void emptySetNeverReachesReady_data() {
        QTest::addColumn<bool>("preset");
        QTest::newRow("generated") << false;
        QTest::newRow("preset") << true;
    }
    void emptySetNeverReachesReady() {
        QFETCH(bool, preset);
        server->route("/api/practice/generate", 200, R"({"sentences":[]})");
        auto s = preset ? session(QList<PracticeItem>{}) : session();
        await(s->_init());
        QCOMPARE(s->phase(), PracticeScreen::Error);
        QCOMPARE(
            s->errorMessage(),
            QString(
                "Could not generate sentences.\nCheck your internet connection, then try again."));
    }

    void generationAndFallback_data() {
        QTest::addColumn<QString>("server"); // up, down, http500
        QTest::addColumn<bool>("modelInstalled");
        QTest::addColumn<int>("phase");
        QTest::addColumn<bool>("onDevice");
        QTest::newRow("server") << "up" << false << int(PracticeScreen::Ready) << false;
        QTest::newRow("down, model installed")
            << "down" << true << int(PracticeScreen::Ready) << true;
        QTest::newRow("down, no model") << "down" << false << int(PracticeScreen::Error) << false;
        QTest::newRow("HTTP error: no fallback")
            << "http500" << true << int(PracticeScreen::Error) << false;
    }
    void generationAndFallback() {
        QFETCH(QString, server);
        QFETCH(bool, modelInstalled);
        QFETCH(int, phase);
        QFETCH(bool, onDevice);
        fakes.modelRuntime->installed = modelInstalled;
        fakes.modelRuntime->replies = {QString::fromUtf8(kDeviceSentences)};
        if (server == "up")
            this->server->route("/api/practice/generate", 200, kTwoSentences);
        else if (server == "http500")
            this->server->route("/api/practice/generate", 500, "{}");
        else
            serverDown();
        auto s = session();
        await(s->_init());
        QCOMPARE(int(s->phase()), phase);
        QCOMPARE(s->onDevice(), onDevice);
        if (server == "up") {
            const QJsonObject body = lastBody("/api/practice/generate");
            QCOMPARE(body.value("topicId").toInt(), 3);
            QCOMPARE(body.value("style").toString(), QString("casual"));
            QCOMPARE(s->count(), 2);
            QCOMPARE(s->items().at(1).topicId, 3);
            QCOMPARE(s->items().at(1).grammar, QString("g"));
        }
        if (onDevice)
            QCOMPARE(s->sentence(), QString("The weather is lovely today."));
    }

    void recordTranscribeSubmit() {
        server->route("/api/practice/generate", 200, kTwoSentences);
        server->route(
            "/api/transcribe", 200,
            R"({"text":"I would like a coffee please","durationMs":2480.7,"pauseCount":1})");
        server->route("/api/practice/attempt", 200, attemptReply(100, true));
        auto s = session();
        await(s->_init());
        QSignalSpy confetti(s.get(), &PracticeScreen::confetti);
        await(s->_toggleListening());
        QCOMPARE(s->phase(), PracticeScreen::Listening);
        const QString path = fakes.recorder->currentPath;
        QVERIFY(QFileInfo(path).fileName().startsWith("velorin-"));
        QVERIFY(path.endsWith(".wav"));
        await(s->_toggleListening());
        QCOMPARE(s->phase(), PracticeScreen::Result);
        QCOMPARE(s->recordingPath().value_or(QString()), path);
        QCOMPARE(confetti.count(), 1);
        QVERIFY(notices->text().contains("promoted to intermediate"));
        const QJsonObject body = lastBody("/api/practice/attempt");
        QCOMPARE(body.value("durationMs").toInt(), 2480);
        QCOMPARE(body.value("pauseCount").toInt(), 1);
        QCOMPARE(body.value("spokenTranscript").toString(),
                 QString("I would like a coffee please"));
        QVERIFY(body.contains("confidence") && body.value("confidence").isNull());
        s->_next();
        QVERIFY(!QFile::exists(path)); // moving on deletes the recording
        QCOMPARE(s->index(), 1);
    }

    void closingWhileListeningStopsTheMicrophone() {
        server->route("/api/practice/generate", 200, kTwoSentences);
        auto s = session();
        await(s->_init());
        await(s->_toggleListening());
        QCOMPARE(s->phase(), PracticeScreen::Listening);
        const QString path = fakes.recorder->currentPath;
        s.reset(); // the page goes away mid-sentence
        QVERIFY(!fakes.recorder->isRecording());
        QVERIFY(!QFile::exists(path));
        QCOMPARE(requestsTo("/api/transcribe"), 0);
    }

    void blankTranscriptionDeletesTheFile() {
        server->route("/api/practice/generate", 200, kTwoSentences);
        server->route("/api/transcribe", 200, R"({"text":"   ","durationMs":900,"pauseCount":0})");
        auto s = session();
        await(s->_init());
        await(s->_toggleListening());
        const QString path = fakes.recorder->currentPath;
        await(s->_toggleListening());
        QCOMPARE(s->phase(), PracticeScreen::Ready);
        QVERIFY(!QFile::exists(path));
        QVERIFY(!s->recordingPath());
        QCOMPARE(notices->text(),
                 QString::fromUtf8("I couldn't hear any words — try speaking a bit louder."));
        QCOMPARE(requestsTo("/api/practice/attempt"), 0);
    }

    void failures_data() {
        QTest::addColumn<QByteArray>("failing");
        QTest::addColumn<QString>("message");
        QTest::newRow("transcription")
            << QByteArray("/api/transcribe")
            << "Could not transcribe your recording. Say it again, or type your answer instead.";
        QTest::newRow("submission")
            << QByteArray("/api/practice/attempt") << "Could not check your sentence. Try again.";
    }
    void failures() {
        QFETCH(QByteArray, failing);
        QFETCH(QString, message);
        server->route("/api/practice/generate", 200, kTwoSentences);
        server->route(failing, 500, "{}");
        server->route("/api/transcribe", 200,
                      R"({"text":"hello","durationMs":900,"pauseCount":0})");
        auto s = session();
        await(s->_init());
        await(s->_toggleListening());
        await(s->_toggleListening());
        QCOMPARE(s->phase(), PracticeScreen::Error);
        QCOMPARE(s->errorMessage(), message);
    }

    void typedAttemptWithoutMicrophone() {
        fakes.recorder->permission = false;
        server->route("/api/practice/generate", 200, kTwoSentences);
        server->route("/api/practice/attempt", 200, attemptReply(99));
        auto s = session();
        await(s->_init());
        QSignalSpy sheet(s.get(), &PracticeScreen::typeFallbackRequested);
        QSignalSpy confetti(s.get(), &PracticeScreen::confetti);
        await(s->_toggleListening());
        QCOMPARE(sheet.count(), 1);
        QCOMPARE(s->phase(), PracticeScreen::Ready);
        s->submitTyped("   "); // empty: nothing happens
        QCOMPARE(requestsTo("/api/practice/attempt"), 0);
        s->submitTyped(" I would like a coffee ");
        QTRY_COMPARE(s->phase(), PracticeScreen::Result);
        const QJsonObject body = lastBody("/api/practice/attempt");
        QVERIFY(body.contains("durationMs") && body.value("durationMs").isNull());
        QCOMPARE(body.value("pauseCount").toInt(), 0);
        QCOMPARE(body.value("spokenTranscript").toString(), QString("I would like a coffee"));
        QVERIFY(!body.contains("contourExpected"));
        QVERIFY(s->prosodyView().isEmpty());
        QCOMPARE(confetti.count(), 0); // 99 is not 100
    }

    // The melody's verdict goes with the attempt only when there is one;
    // the view shows whatever was heard, and nothing when nothing was.
    void melodyGoesWithTheAttempt_data() {
        QTest::addColumn<QByteArray>("transcription");
        QTest::addColumn<QString>("sent"); // "expected/heard", empty: no keys
        QTest::addColumn<bool>("shown");
        QTest::newRow("fell where it should rise")
            << heardWith(melody(R"({"expected":"rise","heard":"fall","ok":false})")) << "rise/fall"
            << true;
        QTest::newRow("rose as it should")
            << heardWith(melody(R"({"expected":"rise","heard":"rise","ok":true})")) << "rise/rise"
            << true;
        QTest::newRow("statement stayed level")
            << heardWith(melody(R"({"expected":"fall","heard":"level","ok":false})"))
            << "fall/level" << true;
        QTest::newRow("nothing expected")
            << heardWith(melody(R"({"expected":null,"heard":"rise","ok":null})")) << "" << true;
        QTest::newRow("end not heard")
            << heardWith(melody(R"({"expected":"rise","heard":null,"ok":null})")) << "" << true;
        QTest::newRow("no contour verdict") << heardWith(melody("")) << "" << true;
        QTest::newRow("not judged")
            << heardWith(melody(R"({"expected":"rise","heard":"rise","ok":true})", false)) << ""
            << true;
        QTest::newRow("no prosody") << heardWith("") << "" << false;
        QTest::newRow("null prosody") << heardWith("null") << "" << false;
        QTest::newRow("malformed prosody")
            << heardWith(melody(R"({"expected":"rise","heard":"up","ok":false})")) << "" << false;
    }
    void melodyGoesWithTheAttempt() {
        QFETCH(QByteArray, transcription);
        QFETCH(QString, sent);
        QFETCH(bool, shown);
        server->route("/api/transcribe", 200, transcription);
        server->route("/api/practice/attempt", 200, attemptReply(80));
        auto s = session(QList<PracticeItem>{{kThinkSo, 3, "friendly", "", {}, {}}});
        await(s->_init());
        await(s->_toggleListening());
        await(s->_toggleListening());
        QCOMPARE(s->phase(), PracticeScreen::Result);
        QCOMPARE(s->result()->score, 80.0);
        const QJsonObject body = lastBody("/api/practice/attempt");
        QCOMPARE(body.contains("contourExpected"), !sent.isEmpty());
        QCOMPARE(body.contains("contourHeard"), !sent.isEmpty());
        if (!sent.isEmpty())
            QCOMPARE(body.value("contourExpected").toString() + "/" +
                         body.value("contourHeard").toString(),
                     sent);
        const QVariantMap view = s->prosodyView();
        QCOMPARE(view.contains("summary"), shown);
        if (shown)
            QVERIFY(view.value("summary").toString().startsWith("How you said it:"));
        // Not a drill item: no drill verdict.
        QCOMPARE(s->drillVerdict().value("shown").toBool(), false);
        s->_next();
        QVERIFY(s->prosodyView().isEmpty());
    }

    // "Question or statement?": the result says whether the voice did what
    // the item asked, from the melody the server heard, and owns up when
    // there was none.
    void melodyDrillJudgesTheTake_data() {
        QTest::addColumn<QString>("asks");
        QTest::addColumn<QByteArray>("transcription");
        QTest::addColumn<bool>("known");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("text");
        QTest::newRow("question rose")
            << "rise" << heardWith(melody(R"({"expected":"rise","heard":"rise","ok":true})"))
            << true << true << "Your voice went up — that's a question.";
        QTest::newRow("statement rose")
            << "fall" << heardWith(melody(R"({"expected":"fall","heard":"rise","ok":false})"))
            << true << false
            << "Your voice went up — that sounds like a question. Let it go down at the end.";
        QTest::newRow("no melody heard")
            << "rise" << heardWith(melody(R"({"expected":"rise","heard":null,"ok":null})")) << false
            << false << QString::fromUtf8(ContourDrill::unheard);
        QTest::newRow("not judged") << "fall" << heardWith(melody("", false)) << false << false
                                    << QString::fromUtf8(ContourDrill::unheard);
        QTest::newRow("older server") << "rise" << heardWith("") << false << false
                                      << QString::fromUtf8(ContourDrill::unheard);
        QTest::newRow("typed") << "rise" << QByteArray() << false << false
                               << QString::fromUtf8(PracticeScreen::typedDrillNote);
    }
    void melodyDrillJudgesTheTake() {
        QFETCH(QString, asks);
        QFETCH(QByteArray, transcription);
        QFETCH(bool, known);
        QFETCH(bool, ok);
        QFETCH(QString, text);
        server->route("/api/practice/attempt", 200, attemptReply(100));
        PracticeItem item{kThinkSo, ContourDrill::kTopicId, "friendly", "", {}, {}, asks};
        // Through the page's own input, as home opens it.
        auto s = std::make_unique<PracticeScreen>();
        s->setPresetItems(PracticeItem::toVariantList({item}));
        await(s->_init());
        if (transcription.isEmpty()) {
            s->submitTyped("I think so");
        } else {
            server->route("/api/transcribe", 200, transcription);
            await(s->_toggleListening());
            await(s->_toggleListening());
        }
        QTRY_COMPARE(s->phase(), PracticeScreen::Result);
        const QVariantMap verdict = s->drillVerdict();
        QVERIFY(verdict.value("shown").toBool());
        QCOMPARE(verdict.value("known").toBool(), known);
        QCOMPARE(verdict.value("ok").toBool(), ok);
        QCOMPARE(verdict.value("text").toString(), text);
        QCOMPARE(lastBody("/api/practice/attempt").value("topicId").toInt(),
                 int(SessionTopics::melodyDrill.id));
    }

    // What the result card is built from: the combined score picks the band.
    void resultView_data() {
        QTest::addColumn<double>("score");
        QTest::addColumn<QString>("fluency"); // "null" when not measured
        QTest::addColumn<double>("wpm");
        QTest::addColumn<double>("combined");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("wpmText");
        QTest::newRow("fluency pulls a good score into the mid band")
            << 90.0 << "70" << 118.4 << 80.0 << "Almost there!"
            << "118 wpm";
        QTest::newRow("no fluency: the score alone")
            << 90.0 << "null" << 0.0 << 90.0 << "Excellent!"
            << "";
        QTest::newRow("84.6 is not yet good") << 84.6 << "null" << 0.0 << 84.6 << "Almost there!"
                                              << "";
        QTest::newRow("85 is good") << 85.0 << "85" << 117.5 << 85.0 << "Excellent!"
                                    << "118 wpm";
        QTest::newRow("59.9 is low") << 59.9 << "null" << 0.0 << 59.9 << "Keep practicing!"
                                     << "";
        QTest::newRow("fluency lifts a low score")
            << 40.0 << "80" << 90.0 << 60.0 << "Almost there!"
            << "90 wpm";
    }
    void resultView() {
        QFETCH(double, score);
        QFETCH(QString, fluency);
        QFETCH(double, wpm);
        QFETCH(double, combined);
        QFETCH(QString, verdict);
        QFETCH(QString, wpmText);
        fakes.recorder->permission = false;
        server->route("/api/practice/attempt", 200,
                      QStringLiteral(R"({"score":%1,"fluencyScore":%2,"wpm":%3,"feedback":"f",)"
                                     R"("tips":["t1"],"levelUp":false,"newLevel":""})")
                          .arg(score)
                          .arg(fluency)
                          .arg(wpm)
                          .toUtf8());
        auto s = session(QList<PracticeItem>{{"One two three.", 3, "casual", "", {}, {}},
                                             {"Four five.", 3, "casual", "", {}, {}}});
        await(s->_init());
        s->submitTyped("one two three");
        QTRY_COMPARE(s->phase(), PracticeScreen::Result);
        const QVariantMap view = s->resultView();
        QCOMPARE(view.value("combined").toDouble(), combined);
        QCOMPARE(view.value("verdict").toString(), verdict);
        QCOMPARE(view.value("wpm").toString(), wpmText);
        QCOMPARE(view.value("fluency").toDouble(), fluency == "null" ? 0.0 : fluency.toDouble());
        QCOMPARE(view.value("last").toBool(), false);
        s->_next();
        s->submitTyped("four five");
        QTRY_COMPARE(s->phase(), PracticeScreen::Result);
        QCOMPARE(s->resultView().value("last").toBool(), true); // "Finish" on the last one
    }

    // Hear the difference: substituted phrases only, the first three in order.
    void differences_data() {
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<QString>("said");
        QTest::addColumn<QStringList>("pairs"); // "spoken > target"
        QTest::newRow("only missing and extra words")
            << "I would like a coffee please."
            << "I like a coffee please now" << QStringList{};
        QTest::newRow("first three of five substitutions")
            << "one two three four five six seven eight nine"
            << "one too three fore five sicks seven ate nein"
            << QStringList{"one too > one two", "three fore > three four", "five sicks > five six"};
        QTest::newRow("worked example") << "I would like a cup of coffee, please."
                                        << "I like the cup of tea please"
                                        << QStringList{"like the > like a", "of tea > of coffee"};
    }
    void differences() {
        QFETCH(QString, sentence);
        QFETCH(QString, said);
        QFETCH(QStringList, pairs);
        fakes.recorder->permission = false;
        server->route("/api/practice/attempt", 200, attemptReply(50));
        auto s = session(QList<PracticeItem>{{sentence, 3, "casual", "", {}, {}}});
        await(s->_init());
        s->submitTyped(said);
        QTRY_COMPARE(s->phase(), PracticeScreen::Result);
        QStringList got;
        for (const QVariant& d : s->differences())
            got << d.toMap().value("spoken").toString() + " > " +
                       d.toMap().value("target").toString();
        QCOMPARE(got, pairs);
    }

    // Dictation speaks each new sentence at once; with the accent mix on, one
    // call in three speaks it in a British or Australian voice and then the
    // coach voice comes back.
    void dictationAndAccentMix_data() {
        QTest::addColumn<bool>("accentMix");
        QTest::addColumn<QList<int>>("random");
        QTest::addColumn<QStringList>("languages"); // at each sentence spoken
        QTest::newRow("mix off: always the coach")
            << false << QList<int>{0, 0, 0, 0} << QStringList{"en-US", "en-US"};
        QTest::newRow("mix on, British then coach")
            << true << QList<int>{0, 0, 2} << QStringList{"en-GB", "en-US"};
        QTest::newRow("mix on, coach then Australian")
            << true << QList<int>{1, 0, 1} << QStringList{"en-US", "en-AU"};
    }
    void dictationAndAccentMix() {
        QFETCH(bool, accentMix);
        QFETCH(QList<int>, random);
        QFETCH(QStringList, languages);
        fakes.settings->setBool("accentMix", accentMix);
        fakes.random->queue = random;
        fakes.recorder->permission = false;
        server->route("/api/practice/attempt", 200, attemptReply(80));
        auto s = session(QList<PracticeItem>{{"First sentence.", 3, "casual", "g", {}, {}},
                                             {"Second sentence.", 3, "casual", "", {}, {}}});
        await(s->_init());
        s->toggleDictation(); // in the ready phase: speaks at once
        QTRY_COMPARE(fakes.speech->spoken.size(), 1);
        QVERIFY(!s->hasLearnNotes()); // the notes would give the sentence away
        s->submitTyped("first sentence");
        QTRY_COMPARE(s->phase(), PracticeScreen::Result);
        QVERIFY(s->hasLearnNotes());
        s->_next();
        QTRY_COMPARE(fakes.speech->spoken.size(), 2);
        QCOMPARE(fakes.speech->spoken, QStringList({"First sentence.", "Second sentence."}));
        QCOMPARE(fakes.speech->spokenLanguages, languages);
        QCOMPARE(fakes.speech->language, QString("en-US")); // the coach voice is back
    }

    // "That's not what I said": the attempt's id goes to the server, the
    // score leaves the session's average, and taking the dispute back
    // restores both; the take stays on this computer only with consent.
    void disputeAndUndo_data() {
        QTest::addColumn<bool>("consent");
        QTest::newRow("the learner consented to keeping it") << true;
        QTest::newRow("no consent") << false;
    }
    void disputeAndUndo() {
        QFETCH(bool, consent);
        QStandardPaths::setTestModeEnabled(true);
        const QString kept = LearnerData::disputedDirectory("u1") + "/41";
        LearnerData::forget("u1");
        fakes.settings->setBool(LearnerData::keepDisputedKey, consent);
        server->route("/api/practice/attempt/41/dispute", 200, "{}");
        auto s = attempted(R"({"score":67,"feedback":"ok","attemptId":41})");
        QCOMPARE(s->phase(), PracticeScreen::Result);
        QVERIFY(s->canDispute());
        QVERIFY(!s->disputed());

        await(s->_toggleDispute());
        QCOMPARE(lastBody("/api/practice/attempt/41/dispute"),
                 (QJsonObject{{"userId", "u1"}, {"disputed", true}}));
        QVERIFY(s->disputed());
        QCOMPARE(s->average(), 0.0);
        QCOMPARE(notices->text(), QString::fromUtf8(PracticeScreen::disputedNotice));
        QCOMPARE(QFile::exists(kept + ".wav"), consent);
        if (consent) {
            QFile meta(kept + ".json");
            QVERIFY(meta.open(QIODevice::ReadOnly));
            const QJsonObject o = QJsonDocument::fromJson(meta.readAll()).object();
            QCOMPARE(o.value("targetSentence").toString(), kThinkSo);
            QCOMPARE(o.value("spokenTranscript").toString(), QString("I sink so"));
        } else {
            QVERIFY(!QFile::exists(kept + ".json"));
        }

        await(s->_toggleDispute());
        QCOMPARE(lastBody("/api/practice/attempt/41/dispute").value("disputed"), QJsonValue(false));
        QVERIFY(!s->disputed());
        QCOMPARE(s->average(), 67.0);
        QVERIFY(!QFile::exists(kept + ".json"));
        QVERIFY(!QFile::exists(kept + ".wav"));
        LearnerData::forget("u1");
    }

    // Nothing to dispute without a stored attempt: an older server sends no
    // id; a refused dispute leaves the score counted and says so.
    void disputeOnlyWhatTheServerStored_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("disputeStatus");
        QTest::addColumn<bool>("canDispute");
        QTest::newRow("no attempt id")
            << QByteArray(R"({"score":67,"feedback":"ok"})") << 200 << false;
        QTest::newRow("the server refuses")
            << QByteArray(R"({"score":67,"feedback":"ok","attemptId":41})") << 404 << true;
    }
    void disputeOnlyWhatTheServerStored() {
        QFETCH(QByteArray, reply);
        QFETCH(int, disputeStatus);
        QFETCH(bool, canDispute);
        server->route("/api/practice/attempt/41/dispute", disputeStatus, R"({"error":"x"})");
        auto s = attempted(reply);
        QCOMPARE(s->canDispute(), canDispute);
        await(s->_toggleDispute());
        QCOMPARE(requestsTo("/api/practice/attempt/41/dispute"), canDispute ? 1 : 0);
        QVERIFY(!s->disputed());
        QVERIFY(!s->disputing());
        QCOMPARE(s->average(), 67.0);
        if (canDispute)
            QCOMPARE(notices->text(), QString::fromUtf8(PracticeScreen::disputeFailedNotice));
    }

    void retriesCountInTheAverage() {
        fakes.recorder->permission = false;
        server->route("/api/practice/generate", 200, kTwoSentences);
        auto s = session();
        await(s->_init());
        for (double score : {40.0, 70.0, 100.0}) {
            server->enqueue(200, attemptReply(score));
            s->submitTyped("something");
            QTRY_COMPARE(s->phase(), PracticeScreen::Result);
            if (score < 100)
                s->_retry();
        }
        s->_next();
        server->enqueue(200, attemptReply(84.6));
        s->submitTyped("something");
        QTRY_COMPARE(s->phase(), PracticeScreen::Result);
        s->_next();
        QCOMPARE(s->phase(), PracticeScreen::Finished);
        QCOMPARE(s->scores(), (QList<double>{40, 70, 100, 84.6}));
        QCOMPARE(s->average(), 73.65);
        // The recap has each sentence once, with its last try; the one
        // below the good band is the one to say again.
        QStringList recap;
        for (const QVariant& v : s->recap())
            recap << v.toMap().value("sentence").toString() + "=" +
                         v.toMap().value("scoreText").toString();
        QCOMPARE(recap, (QStringList{s->items().at(0).sentence + "=100%",
                                     s->items().at(1).sentence + "=84%"}));
        QCOMPARE(s->toReview(), 1);
    }

    // "Shadow with me" records while the coach says the sentence slowly, from
    // the ready phase and from a result; on the device it only offers typing.
    void shadowing_data() {
        QTest::addColumn<bool>("fromResult");
        QTest::addColumn<bool>("onDevice");
        QTest::newRow("ready") << false << false;
        QTest::newRow("after a result") << true << false;
        QTest::newRow("on the device") << false << true;
    }
    void shadowing() {
        QFETCH(bool, fromResult);
        QFETCH(bool, onDevice);
        const QString sentence =
            onDevice ? "The weather is lovely today." : "I would like a coffee please.";
        if (onDevice) {
            fakes.settings->setString("aiEngine", "device");
            fakes.modelRuntime->installed = true;
            fakes.modelRuntime->replies = {QString::fromUtf8(kDeviceSentences)};
        }
        server->route("/api/practice/generate", 200, kTwoSentences);
        server->route("/api/transcribe", 200,
                      R"({"text":"I would like coffee","durationMs":1500,"pauseCount":0})");
        server->route("/api/practice/attempt", 200, attemptReply(80));
        auto s = session();
        await(s->_init());
        if (fromResult) {
            await(s->_toggleListening());
            await(s->_toggleListening());
            QCOMPARE(s->phase(), PracticeScreen::Result);
        }
        QSignalSpy sheet(s.get(), &PracticeScreen::typeFallbackRequested);
        const int recordingsBefore = int(fakes.recorder->started.size());
        await(s->_shadow());
        if (onDevice) {
            QCOMPARE(sheet.count(), 1);
            QCOMPARE(s->phase(), PracticeScreen::Ready);
            QVERIFY(fakes.speech->spoken.isEmpty());
            return;
        }
        QCOMPARE(s->phase(), PracticeScreen::Listening);
        QCOMPARE(int(fakes.recorder->started.size()), recordingsBefore + 1);
        QTRY_COMPARE(fakes.speech->spoken, QStringList{sentence});
        QCOMPARE(fakes.speech->rate, 0.45); // back to the normal pace afterwards
    }

    void onDeviceScoresLocally_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("score");
        QTest::addColumn<int>("confetti");
        QTest::newRow("exact") << "The weather is lovely today" << 100.0 << 1;
        QTest::newRow("one word off") << "The weather is lovely now" << 80.0 << 0;
    }
    void onDeviceScoresLocally() {
        QFETCH(QString, typed);
        QFETCH(double, score);
        QFETCH(int, confetti);
        fakes.settings->setString("aiEngine", "device");
        fakes.modelRuntime->installed = true;
        fakes.modelRuntime->replies = {QString::fromUtf8(kDeviceSentences), "Nice work!"};
        auto s = session();
        await(s->_init());
        QVERIFY(s->onDevice());
        QSignalSpy sheet(s.get(), &PracticeScreen::typeFallbackRequested);
        QSignalSpy burst(s.get(), &PracticeScreen::confetti);
        await(s->_toggleListening());
        QCOMPARE(sheet.count(), 1);
        s->submitTyped(typed);
        QTRY_COMPARE(s->phase(), PracticeScreen::Result);
        QCOMPARE(s->result()->score, score);
        QCOMPARE(burst.count(), confetti);
        QVERIFY(server->requests.isEmpty()); // nothing reaches the server
    }

    void weakWordOpensItsSounds_data() {
        QTest::addColumn<QByteArray>("sounds");
        QTest::addColumn<QStringList>("letters");
        QTest::addColumn<QStringList>("weak");
        QTest::addColumn<QStringList>("heardLines");
        const QStringList think{"th", "i", "ng", "k"};
        QTest::newRow("heard as another sound")
            << QByteArray(R"([{"phone":"TH","score":8,"weak":true,"heard":"S"},{"phone":"IH",)"
                          R"("score":90},{"phone":"NG","score":87},{"phone":"K","score":93}])")
            << think << QStringList{"th"}
            << QStringList{"You said something like “s” as in “see” for “th” as in “think”."};
        QTest::newRow("left out")
            << QByteArray(
                   R"([{"phone":"TH","score":80},{"phone":"IH","score":90},)"
                   R"({"phone":"NG","score":5,"weak":true,"heard":""},{"phone":"K","score":93}])")
            << think << QStringList{"ng"}
            << QStringList{"“ng” as in “sing”: that sound was left out."};
        QTest::newRow("two weak sounds")
            << QByteArray(R"([{"phone":"TH","score":8,"weak":true,"heard":"S"},)"
                          R"({"phone":"IH","score":20,"weak":true,"heard":"IY"},)"
                          R"({"phone":"NG","score":87},{"phone":"K","score":93}])")
            << think << QStringList{"th", "i"}
            << QStringList{"You said something like “s” as in “see” for “th” as in “think”.",
                           "You said something like “ee” as in “see” for “i” as in “sit”."};
        QTest::newRow("l for r, a dropped h")
            << QByteArray(R"([{"phone":"HH","score":9,"weak":true,"heard":""},)"
                          R"({"phone":"R","score":15,"weak":true,"heard":"L"},)"
                          R"({"phone":"IY","score":90}])")
            << QStringList{"h", "r", "ee"} << QStringList{"h", "r"}
            << QStringList{"“h” as in “hat”: that sound was left out.",
                           "You said something like “l” as in “leg” for “r” as in “red”."};
        QTest::newRow("r for l, v for w, d for th")
            << QByteArray(R"([{"phone":"L","score":15,"weak":true,"heard":"R"},)"
                          R"({"phone":"W","score":15,"weak":true,"heard":"V"},)"
                          R"({"phone":"DH","score":15,"weak":true,"heard":"D"}])")
            << QStringList{"l", "w", "th"} << QStringList{"l", "w", "th"}
            << QStringList{"You said something like “r” as in “red” for “l” as in “leg”.",
                           "You said something like “v” as in “van” for “w” as in “wet”.",
                           "You said something like “d” as in “day” for “th” as in “this”."};
    }
    void weakWordOpensItsSounds() {
        QFETCH(QByteArray, sounds);
        QFETCH(QStringList, letters);
        QFETCH(QStringList, weak);
        QFETCH(QStringList, heardLines);
        auto s = attempted(pronAttempt(pronunciation(
            R"({"index":1,"word":"think","score":34,"weak":true,"sounds":)" + sounds + "}")));
        QCOMPARE(s->phase(), PracticeScreen::Result);
        QCOMPARE(s->result()->score, 67.0); // the accuracy is the server's, untouched

        const QVariantList words = s->spokenWords();
        QCOMPARE(words.size(), 3);
        QStringList texts;
        for (const QVariant& w : words)
            texts.append(w.toMap().value("text").toString());
        QCOMPARE(texts, (QStringList{"I", "think", "so"}));
        const QVariantMap think = words.at(1).toMap();
        QVERIFY(think.value("weak").toBool());
        QCOMPARE(think.value("score").toInt(), 34);
        QCOMPARE(think.value("band").toInt(), int(ScoreBand::Low));
        QCOMPARE(think.value("name").toString(),
                 QString("think, pronunciation 34 out of 100, click for the sounds"));
        QVERIFY(!words.at(0).toMap().value("weak").toBool());
        QCOMPARE(words.at(2).toMap().value("name").toString(), QString("so"));

        WordSounds* panel = s->sounds();
        QVERIFY(!s->openSounds(0)); // assessed, but not weak
        QVERIFY(!s->openSounds(2));
        QVERIFY(!panel->shown());
        QVERIFY(s->openSounds(1));
        QVERIFY(panel->shown());
        QCOMPARE(panel->word(), QString("think"));
        QCOMPARE(panel->score(), 34);
        QCOMPARE(lettersOf(panel->sounds()), letters);
        QCOMPARE(lettersOf(panel->sounds(), true), weak);
        for (const QVariant& v : panel->sounds()) {
            const QVariantMap m = v.toMap();
            QVERIFY(!m.value("example").toString().isEmpty());
            // The mark reaches a screen reader too, not only the eye.
            QCOMPARE(m.value("name").toString().endsWith(", needs work"), m.value("weak").toBool());
        }
        QCOMPARE(panel->heardLines(), heardLines);
        s->_next();
        QVERIFY(!panel->shown());
    }

    void pronunciationKeyChecked_data() {
        QTest::addColumn<QByteArray>("value"); // empty: no key at all
        QTest::addColumn<int>("keptWords");    // -1: the whole key ignored
        QTest::addColumn<bool>("logged");
        const QByteArray w = kWeakThink;
        auto with = [&](const char* from, const char* to) {
            return pronunciation(QByteArray(w).replace(from, to));
        };
        QTest::newRow("absent") << QByteArray() << -1 << false;
        QTest::newRow("well formed") << pronunciation(w) << 3 << false;
        QTest::newRow("case and punctuation ignored")
            << pronunciation(w).replace(R"("word":"so")", R"("word":"SO")") << 3 << false;
        QTest::newRow("wrong type") << QByteArray(R"("yes")") << -1 << true;
        QTest::newRow("words not a list") << QByteArray(R"({"words":{}})") << -1 << true;
        QTest::newRow("score 150") << with(R"("score":34)", R"("score":150)") << -1 << true;
        QTest::newRow("score as text") << with(R"("score":34)", R"("score":"34")") << -1 << true;
        QTest::newRow("fractional score") << with(R"("score":34)", R"("score":34.5)") << -1 << true;
        QTest::newRow("sound score -1") << with(R"("score":8)", R"("score":-1)") << -1 << true;
        QTest::newRow("unknown phone") << with(R"("phone":"IH")", R"("phone":"IH1")") << -1 << true;
        QTest::newRow("unknown heard phone")
            << with(R"("heard":"S")", R"("heard":"Q")") << -1 << true;
        QTest::newRow("weak as text") << with(R"("weak":true)", R"("weak":"yes")") << -1 << true;
        QTest::newRow("weak without sounds")
            << with(R"(,"sounds":[)", R"(,"noise":[)") << -1 << true;
        QTest::newRow("index out of range") << with(R"("index":1)", R"("index":3)") << -1 << true;
        QTest::newRow("negative index") << with(R"("index":1)", R"("index":-1)") << -1 << true;
        QTest::newRow("word not the target's")
            << with(R"("word":"think")", R"("word":"sink")") << 2 << true;
    }
    void pronunciationKeyChecked() {
        QFETCH(QByteArray, value);
        QFETCH(int, keptWords);
        QFETCH(bool, logged);
        const QRegularExpression warning("^pronunciation");
        if (logged)
            QTest::ignoreMessage(QtWarningMsg, warning);
        else
            QTest::failOnWarning(warning);
        auto s = attempted(pronAttempt(value));
        // A bad extra never costs the learner the attempt.
        QCOMPARE(s->phase(), PracticeScreen::Result);
        QCOMPARE(s->result()->score, 67.0);
        QCOMPARE(s->result()->feedback, QString("ok"));
        QCOMPARE(s->result()->pronunciation.has_value(), keptWords >= 0);
        if (keptWords >= 0)
            QCOMPARE(s->result()->pronunciation->words.size(), keptWords);
        // Only a weak word that survived the checks shows or opens anything.
        const bool thinkKept = keptWords == 3;
        QCOMPARE(s->spokenWords().isEmpty(), !thinkKept);
        QCOMPARE(s->openSounds(1), thinkKept);
    }

    void sayingTheWordAgain_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("retake");
        QTest::addColumn<QString>("heard");
        QTest::addColumn<int>("score");
        QTest::addColumn<QString>("verdict");
        const int heardState = WordSounds::Heard;
        QTest::newRow("assessed, still weak")
            << 200
            << QByteArray(
                   R"({"text":"sink","durationMs":700,"pauseCount":0,"pronunciation":)"
                   R"({"target":"think","words":[{"index":0,"word":"think","score":40,)"
                   R"("weak":true,"sounds":[{"phone":"TH","score":9,"weak":true,"heard":"S"},)"
                   R"({"phone":"IH","score":90},{"phone":"NG","score":87},)"
                   R"({"phone":"K","score":93}]}]}})")
            << heardState << "sink" << 40
            << "Pronunciation 40 out of 100. Still unclear: “th” as in “think”.";
        QTest::newRow("assessed in the sentence, clear")
            << 200
            << QByteArray(R"({"text":"I think so","durationMs":900,"pauseCount":0,)"
                          R"("pronunciation":{"target":"I think so.","words":[)"
                          R"({"index":1,"word":"think","score":88}]}})")
            << heardState << "I think so" << 88
            << "Pronunciation 88 out of 100. No unclear sounds this time.";
        QTest::newRow("no key, heard as the word")
            << 200 << QByteArray(R"({"text":" Think. ","durationMs":700,"pauseCount":0})")
            << heardState << "Think." << -1 << "Heard as “think”.";
        QTest::newRow("no key, another word")
            << 200 << QByteArray(R"({"text":"sink","durationMs":700,"pauseCount":0})") << heardState
            << "sink" << -1 << "Not heard as “think” yet — try once more.";
        QTest::newRow("key without its target is ignored")
            << 200
            << QByteArray(R"({"text":"think","durationMs":700,"pauseCount":0,"pronunciation":)"
                          R"({"words":[{"index":0,"word":"think","score":88}]}})")
            << heardState << "think" << -1 << "Heard as “think”.";
        QTest::newRow("nothing heard")
            << 200 << QByteArray(R"({"text":"","durationMs":700,"pauseCount":0})") << heardState
            << "" << -1 << "No words were heard — try again a little louder.";
        QTest::newRow("transcription fails")
            << 500 << QByteArray("{}") << int(WordSounds::Failed) << "" << -1
            << "Could not transcribe your recording. Say it again, or type your answer instead.";
    }
    void sayingTheWordAgain() {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(int, retake);
        QFETCH(QString, heard);
        QFETCH(int, score);
        QFETCH(QString, verdict);
        if (QByteArray(QTest::currentDataTag()).startsWith("key without"))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^pronunciation ignored"));
        auto s = attempted(pronAttempt(pronunciation(kWeakThink)));
        server->enqueue(status, reply);
        QVERIFY(s->openSounds(1));
        WordSounds* panel = s->sounds();
        await(panel->_toggleRecording());
        QCOMPARE(panel->retake(), WordSounds::Listening);
        const QString path = fakes.recorder->currentPath;
        QVERIFY(QFileInfo(path).fileName().startsWith("velorin-word-"));
        await(panel->_toggleRecording());
        QCOMPARE(int(panel->retake()), retake);
        QCOMPARE(panel->retakeHeard(), heard);
        QCOMPARE(panel->retakeScore(), score);
        QCOMPARE(panel->retakeVerdict(), verdict);
        QCOMPARE(lettersOf(panel->retakeSounds(), true),
                 score == 40 ? QStringList{"th"} : QStringList{});
        QCOMPARE(requestsTo("/api/transcribe"), 2);
        QCOMPARE(requestsTo("/api/practice/attempt"), 1); // a word alone is no attempt
        QVERIFY(!QFile::exists(path));
        // The sentence's own result stays as it was.
        QCOMPARE(s->phase(), PracticeScreen::Result);
        QCOMPARE(s->result()->pronunciation->words.at(1).score, 34);
    }

    // Streamed, the score of the word comes a moment after its words.
    void sayingTheWordAgainStreamed() {
        auto s = attempted(pronAttempt(pronunciation(kWeakThink)));
        server->streamReplies =
            QStringList{R"({"type":"result","text":"think","durationMs":700,"pauseCount":0,)"
                        R"("pronunciationPending":true})",
                        R"({"type":"pronunciation","pronunciation":{"target":"think","words":[)"
                        R"({"index":0,"word":"think","score":88}]}})"};
        server->streamReplyGapMs = 50;
        QVERIFY(s->openSounds(1));
        WordSounds* panel = s->sounds();
        await(panel->_toggleRecording());
        const QString path = fakes.recorder->currentPath;
        fakes.recorder->feed(QByteArray(3200, '\x01'));
        await(panel->_toggleRecording());
        QVERIFY(waitUntil([&] { return panel->retake() == WordSounds::Heard; }));
        QCOMPARE(panel->retakeScore(), 88);
        QCOMPARE(panel->retakeVerdict(),
                 QString("Pronunciation 88 out of 100. No unclear sounds this time."));
        QCOMPARE(requestsTo("/api/transcribe"), 1); // only the sentence was uploaded
        QVERIFY(!QFile::exists(path));
    }

    void closingThePanelMidTakeStopsTheMicrophone() {
        auto s = attempted(pronAttempt(pronunciation(kWeakThink)));
        QVERIFY(s->openSounds(1));
        await(s->sounds()->_toggleRecording());
        const QString path = fakes.recorder->currentPath;
        QVERIFY(fakes.recorder->isRecording());
        s->sounds()->close();
        QVERIFY(waitUntil([&] { return !fakes.recorder->isRecording(); }));
        QVERIFY(waitUntil([&] { return !QFile::exists(path); }));
        QCOMPARE(requestsTo("/api/transcribe"), 1);
        QVERIFY(!s->sounds()->shown());
    }

    // The word in the sounds panel, or the whole sentence ("Hear the
    // difference"), said slowly; the coach's rate is back afterwards even
    // when speaking failed.
    void hearingSlowly_data() {
        QTest::addColumn<bool>("word");
        QTest::addColumn<bool>("speechFails");
        QTest::newRow("word, spoken") << true << false;
        QTest::newRow("word, speech fails") << true << true;
        QTest::newRow("sentence, spoken") << false << false;
        QTest::newRow("sentence, speech fails") << false << true;
    }
    void hearingSlowly() {
        QFETCH(bool, word);
        QFETCH(bool, speechFails);
        auto s = attempted(pronAttempt(pronunciation(kWeakThink)));
        QVERIFY(s->openSounds(1));
        QCOMPARE(fakes.speech->rate, kCoachSpeechRate);
        fakes.speech->failSpeak = speechFails;
        if (word)
            await(s->sounds()->_hearSlowly());
        else
            await(s->_speakSlow("I think so."));
        if (!speechFails) {
            QCOMPARE(fakes.speech->spoken.last(), word ? QString("think") : QString("I think so."));
            QCOMPARE(fakes.speech->spokenRates.last(),
                     word ? WordSounds::kSlowRate : PracticeScreen::kSlowRate);
        }
        QCOMPARE(fakes.speech->rate, kCoachSpeechRate);
    }

    void starRevertsOnFailure_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("starred");
        QTest::newRow("saved") << 200 << true;
        QTest::newRow("server error reverts") << 500 << false;
    }
    void starRevertsOnFailure() {
        QFETCH(int, status);
        QFETCH(bool, starred);
        server->route("/api/wordbank/star", status, "{}");
        auto s = session(QList<PracticeItem>{{"A sentence.", 3, "casual", "", {}, {}}});
        await(s->_init());
        auto task = s->_toggleStar("lovely", "");
        QVERIFY(s->starred().contains("lovely")); // at once, before the answer
        await(std::move(task));
        QCOMPARE(s->starred().contains("lovely"), starred);
        QCOMPARE(notices->shown(), starred);
        const QJsonObject body = lastBody("/api/wordbank/star");
        QVERIFY(body.contains("meaning") && body.value("meaning").isNull());
    }
};

QTEST_GUILESS_MAIN(TestPractice)
#include "tst_practice.moc"
