// The spoken take against the fake microphone and a scripted server that
// speaks the streaming protocol, or refuses it.
#include "await.h"
#include "conversation.h"
#include "levelcheck.h"
#include "mic_capture.h"
#include "practice.h"
#include "screen_rig.h"
#include "speaking_turn.h"
#include "take_findings.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

namespace {

const QString kTarget = QStringLiteral("I think so.");
const QString kResult = QStringLiteral(
    R"({"type":"result","text":"I think so","durationMs":1200,"pauseCount":0,"pronunciationPending":true})");
const QString kSounds = QStringLiteral(
    R"({"type":"pronunciation","pronunciation":{"target":"I think so.","words":[)"
    R"({"index":0,"word":"I","score":96},)"
    R"({"index":1,"word":"think","score":34,"weak":true,"sounds":[{"phone":"TH","score":8,"weak":true,"heard":"S"}]},)"
    R"({"index":2,"word":"so","score":91}]}})");

// A result that announces the verdict on its melody, and that verdict: a
// statement that fell, as it should.
const QString kResultThenMelody = QStringLiteral(
    R"({"type":"result","text":"I think so","durationMs":1200,"pauseCount":0,"prosodyPending":true})");
const QString kMelody = QStringLiteral(
    R"({"type":"prosody","prosody":{"judged":true,"durationMs":1200,)"
    R"("pitch":{"stepMs":100,"values":[null,2,1,0,-1,-2,null]},)"
    R"("words":[{"index":0,"word":"I","startMs":100,"endMs":250,"peakSt":2,"prominence":0.4,)"
    R"("sentenceStress":false,"syllables":1,"stressSyllable":0}],)"
    R"("contour":{"expected":"fall","heard":"fall","ok":true},"tip":""}})");

QByteArray pcm(int ms) {
    return QByteArray(ms * 32, '\x01');
}

QJsonObject json(const QString& text) {
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

} // namespace

class TestMicCapture : public QObject, ScreenRig {
    Q_OBJECT

private:
    // Starts a take of `target` and says 450 ms into it.
    void speak(MicCapture& take, const QString& target = kTarget) {
        QVERIFY(await(take.start(target)));
        QVERIFY(take.recording());
        fakes.recorder->feed(pcm(250));
        fakes.recorder->feed(pcm(200));
    }

    // A level check of two sentences with the first one said; its melody
    // comes 300 ms after its transcript.
    void sayFirstOfTwo(LevelCheckScreen& check) {
        server->route(
            "/api/levelcheck/", 200,
            R"({"level":"beginner","sentences":["I think so.","It is late."],"history":[]})");
        server->route("/api/levelcheck", 200, R"({"previousScore":null,"checkId":4})");
        check.setProperty("userId", "u1");
        await(check._load());
        check.start();
        server->streamReplies = QStringList{kResultThenMelody, kMelody};
        server->streamReplyGapMs = 300;
        await(check._toggleMic());
        fakes.recorder->feed(pcm(300));
        await(check._toggleMic());
        QCOMPARE(check.index(), 1);
    }

private slots:
    void init() { setUpScreen(); }
    void cleanup() { tearDownScreen(); }

    void streamedTakeNeedsNoUpload() {
        server->streamReplies = QStringList{kResult, kSounds};
        server->streamReplyGapMs = 50;
        MicCapture take(QStringLiteral("velorin-test"));
        speak(take);
        // Said right up to the tap: still in the device's buffer at stop.
        fakes.recorder->buffered = pcm(50);
        const TakeOutcome outcome = await(take.finish());
        QCOMPARE(outcome.kind, TakeOutcome::Heard);
        const Transcription& heard = outcome.findings->heard();
        QCOMPARE(heard.text, QString("I think so"));
        QCOMPARE(heard.durationMs, 1200);
        QVERIFY(!heard.pronunciation);
        QCOMPARE(requestsTo("/api/transcribe"), 0);

        QCOMPARE(server->streams.size(), 1);
        const ScriptedServer::Stream& stream = server->streams.first();
        QCOMPARE(stream.authorization, QByteArray("Bearer t"));
        // The format and the target come first, then every sample, then "end".
        const QJsonObject start = json(stream.texts.value(0));
        QCOMPARE(start.value("type").toString(), QString("start"));
        QCOMPARE(start.value("target").toString(), kTarget);
        QCOMPARE(start.value("sampleRate").toInt(), 16000);
        QCOMPARE(start.value("format").toString(), QString("s16le"));
        QCOMPARE(stream.audio, pcm(500));
        QCOMPARE(json(stream.texts.value(1)).value("type").toString(), QString("end"));

        // The assessment follows the result.
        QVERIFY(outcome.findings->soundsWaiting());
        QVERIFY(!outcome.findings->sounds());
        QSignalSpy sounds(outcome.findings.get(), &TakeFindings::soundsArrived);
        QVERIFY(waitUntil([&] { return sounds.count() == 1; }));
        QVERIFY(!outcome.findings->soundsWaiting());
        const std::optional<Pronunciation>& arrived = outcome.findings->sounds();
        QVERIFY(arrived);
        QCOMPARE(arrived->target, kTarget);
        QCOMPARE(arrived->words.size(), 3);
        QVERIFY(arrived->words.at(1).weak);
        QVERIFY(QFile::exists(take.recordingPath()));
        take.discard();
        QVERIFY(take.recordingPath().isEmpty());
    }

    // Whatever goes wrong with the stream, the recording is uploaded with
    // its target and the learner gets the same transcript.
    void brokenStreamFallsBackToUpload_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("server without streaming") << 0;
        QTest::newRow("dropped at the end") << 1;
        QTest::newRow("server error") << 2;
        QTest::newRow("not JSON") << 3;
    }
    void brokenStreamFallsBackToUpload() {
        QFETCH(int, mode);
        if (mode == 1) {
            server->streamReplies = QStringList{};
            server->streamDropOnEnd = true;
        } else if (mode == 2) {
            server->streamReplies =
                QStringList{R"({"type":"error","status":503,"error":"no decoder free"})"};
        } else if (mode == 3) {
            server->streamReplies = QStringList{"<html>"};
        }
        server->route("/api/transcribe", 200,
                      R"({"text":"I think so","durationMs":450,"pauseCount":0})");
        MicCapture take(QStringLiteral("velorin-test"));
        speak(take);
        // Said right up to the tap: still in the device's buffer at stop.
        fakes.recorder->buffered = pcm(50);
        const TakeOutcome outcome = await(take.finish());
        QCOMPARE(outcome.kind, TakeOutcome::Heard);
        QCOMPARE(outcome.findings->heard().text, QString("I think so"));
        QCOMPARE(requestsTo("/api/transcribe"), 1);
        const auto parts = ScriptedServer::formParts(server->requests.last());
        QStringList names;
        for (const auto& p : parts)
            names.append(QString::fromUtf8(p.name));
        QCOMPARE(names, (QStringList{"target", "audio"}));
        QCOMPARE(QString::fromUtf8(parts.first().body), kTarget);
        // What the microphone heard is what was uploaded.
        QVERIFY(parts.last().body.endsWith(pcm(450)));
        QVERIFY(QFile::exists(take.recordingPath()));
    }

    void failedUploadKeepsTheRecording() {
        server->route("/api/transcribe", 500, R"({"error":"boom"})");
        MicCapture take(QStringLiteral("velorin-test"));
        speak(take);
        const TakeOutcome outcome = await(take.finish());
        QCOMPARE(outcome.kind, TakeOutcome::Failed);
        QVERIFY(!outcome.findings);
        QVERIFY(outcome.failure.contains("500"));
        QVERIFY(!take.active());
        QVERIFY(QFile::exists(take.recordingPath()));
    }

    void abandonedTakeLeavesNothing_data() {
        QTest::addColumn<bool>("whileTranscribing");
        QTest::newRow("while recording") << false;
        QTest::newRow("while transcribing") << true;
    }
    void abandonedTakeLeavesNothing() {
        QFETCH(bool, whileTranscribing);
        // The server answers late, so a take can be abandoned while it waits.
        server->streamReplies = QStringList{kResult};
        server->streamReplyGapMs = 400;
        MicCapture take(QStringLiteral("velorin-test"));
        speak(take);
        const QString path = fakes.recorder->currentPath;
        // The stream is open and carrying the audio (whole 100 ms pieces so far).
        QVERIFY(waitUntil([&] {
            return !server->streams.isEmpty() && server->streams.first().audio == pcm(400);
        }));
        std::optional<QCoro::Task<TakeOutcome>> finishing;
        TakeOutcome result{TakeOutcome::Heard, {}, {}};
        bool finished = false;
        if (whileTranscribing) {
            finishing.emplace(take.finish());
            QVERIFY(waitUntil([&] {
                return !server->streams.isEmpty() && server->streams.first().texts.size() == 2;
            }));
        }
        take.abandon();
        QVERIFY(!take.active());
        QVERIFY(!fakes.recorder->isRecording());
        QVERIFY(!QFile::exists(path));
        if (finishing) {
            QCoro::connect(std::move(*finishing), this, [&](TakeOutcome t) {
                result = std::move(t);
                finished = true;
            });
            QVERIFY(waitUntil([&] { return finished; }));
            QCOMPARE(result.kind, TakeOutcome::Nothing);
            QVERIFY(!result.findings);
        }
        QVERIFY(waitUntil([&] { return server->streams.first().closed; }));
        QCOMPARE(requestsTo("/api/transcribe"), 0);
        // The microphone is free for the next take.
        QVERIFY(await(take.start(kTarget)));
    }

    // The melody follows the result on the stream; practice waits for it,
    // keeps it with the attempt and shows it. A server with nothing to say
    // (null, or the stream ending) does not hold the attempt up.
    void lateMelodyReachesPractice_data() {
        QTest::addColumn<QStringList>("replies");
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<bool>("kept");
        QTest::newRow("melody follows") << QStringList{kResultThenMelody, kMelody} << 50 << true;
        QTest::newRow("after the sounds")
            << QStringList{kResultThenMelody.chopped(1) + R"(,"pronunciationPending":true})",
                           kSounds, kMelody}
            << 30 << true;
        QTest::newRow("nothing to say")
            << QStringList{kResultThenMelody, R"({"type":"prosody","prosody":null})"} << 50
            << false;
        QTest::newRow("malformed")
            << QStringList{kResultThenMelody, R"({"type":"prosody","prosody":{"judged":1}})"} << 50
            << false;
        QTest::newRow("stream ends first") << QStringList{kResultThenMelody} << 50 << false;
        QTest::newRow("too late to keep")
            << QStringList{kResultThenMelody, kMelody} << 700 << false;
        QTest::newRow("older server")
            << QStringList{R"({"type":"result","text":"I think so","durationMs":1200,"pauseCount":0})"}
            << 0 << false;
    }
    void lateMelodyReachesPractice() {
        QFETCH(QStringList, replies);
        QFETCH(int, gapMs);
        QFETCH(bool, kept);
        const auto wait =
            std::exchange(PracticeScreen::prosodyWait, std::chrono::milliseconds(400));
        auto restore = qScopeGuard([&] { PracticeScreen::prosodyWait = wait; });
        server->streamReplies = replies;
        server->streamReplyGapMs = gapMs;
        server->route("/api/practice/attempt", 200, R"({"score":100,"feedback":"ok"})");
        PracticeScreen practice;
        practice.setInputs("u1", Topic{3, "Travel", "", ""}, "friendly");
        practice.setPresetItems(QList<PracticeItem>{{kTarget, 3, "friendly", "", {}, {}}});
        await(practice._init());
        await(practice._toggleListening());
        fakes.recorder->feed(pcm(300));
        await(practice._toggleListening());
        QCOMPARE(practice.phase(), PracticeScreen::Result);
        QCOMPARE(requestsTo("/api/transcribe"), 0);
        const QJsonObject body = lastBody("/api/practice/attempt");
        QCOMPARE(body.value("contourExpected").toString(), QString(kept ? "fall" : ""));
        QCOMPARE(body.value("contourHeard").toString(), QString(kept ? "fall" : ""));
        QCOMPARE(body.contains("contourExpected"), kept);
        QCOMPARE(practice.prosodyView().value("summary").toString(),
                 kept ? QString("How you said it: Your voice went down at the end, as a statement "
                                "should.")
                      : QString());
        // A melody that comes after the attempt went is not shown either:
        // the view and the stored attempt tell the same.
        QTest::qWait(gapMs * 2 + 100);
        QCOMPARE(practice.prosodyView().isEmpty(), !kept);
        practice.retry();
        QVERIFY(practice.prosodyView().isEmpty());
    }

    // The level check's detail shows each sentence's melody, even when it
    // comes after the sentence was scored; nothing is sent for it.
    void lateMelodyReachesTheLevelCheck() {
        LevelCheckScreen check;
        sayFirstOfTwo(check);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(check.prosodies().size(), 1);
        QVERIFY(!check.prosodies().first());
        QVERIFY(waitUntil([&] { return check.prosodies().first().has_value(); }));
        QVERIFY(!QFile::exists(fakes.recorder->currentPath));
        // The second: a server that has nothing to say about it.
        server->streamReplies =
            QStringList{kResultThenMelody, R"({"type":"prosody","prosody":null})"};
        server->streamReplyGapMs = 0;
        await(check._toggleMic());
        await(check._toggleMic());
        QCOMPARE(check.phase(), LevelCheckScreen::Done);
        const QVariantList results = check.results();
        QCOMPARE(results.size(), 2);
        QCOMPARE(results.at(0).toMap().value("prosody").toMap().value("summary").toString(),
                 QString("How you said it: Your voice went down at the end, as a statement "
                         "should."));
        QVERIFY(results.at(1).toMap().value("prosody").toMap().isEmpty());
        const QJsonObject submitted = lastBody("/api/levelcheck");
        QVERIFY(!submitted.contains("contourExpected"));
    }

    // What a screen's turn hands back, and what it keeps of the take.
    void turnTellsWhatBecameOfTheTake_data() {
        QTest::addColumn<QStringList>("replies");
        QTest::addColumn<int>("uploadStatus");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("recordingKept");
        QTest::newRow("heard") << QStringList{kResult} << 0 << int(TakeOutcome::Heard)
                               << "I think so" << true;
        QTest::newRow("silent")
            << QStringList{R"({"type":"result","text":" ","durationMs":900,"pauseCount":0})"} << 0
            << int(TakeOutcome::Silent) << " " << false;
        QTest::newRow("heard on the upload")
            << QStringList{R"({"type":"error","status":503,"error":"busy"})"} << 200
            << int(TakeOutcome::Heard) << "I think so" << true;
        QTest::newRow("failed") << QStringList{"<html>"} << 500 << int(TakeOutcome::Failed)
                                << QString() << true;
    }
    void turnTellsWhatBecameOfTheTake() {
        QFETCH(QStringList, replies);
        QFETCH(int, uploadStatus);
        QFETCH(int, outcome);
        QFETCH(QString, text);
        QFETCH(bool, recordingKept);
        server->streamReplies = replies;
        if (uploadStatus)
            server->route("/api/transcribe", uploadStatus,
                          uploadStatus == 200
                              ? R"({"text":"I think so","durationMs":450,"pauseCount":0})"
                              : R"({"error":"boom"})");
        SpeakingTurn turn(QStringLiteral("velorin-test"));
        QVERIFY(await(turn.start(kTarget)));
        QVERIFY(turn.recording());
        // A second start while this take runs starts nothing.
        QVERIFY(!await(turn.start(kTarget)));
        QVERIFY(turn.startError().isEmpty());
        QVERIFY(turn.recordingPath().isEmpty());
        fakes.recorder->feed(pcm(300));
        const QString path = fakes.recorder->currentPath;
        QCOMPARE(int(await(turn.finish())), outcome);
        QVERIFY(!turn.active());
        QCOMPARE(bool(turn.findings()), outcome != TakeOutcome::Failed);
        if (turn.findings())
            QCOMPARE(turn.findings()->heard().text, text);
        QCOMPARE(QFile::exists(path), recordingKept);
        QCOMPARE(turn.recordingPath(), recordingKept ? path : QString());
        turn.discard();
        QVERIFY(!QFile::exists(path));
        QVERIFY(!turn.findings());
    }

    // A turn whose take is let go wants nothing more of it: the stream
    // closes before its late parts, and nothing reaches the turn.
    void discardedTurnClosesItsStream() {
        server->streamReplies = QStringList{kResult, kSounds};
        server->streamReplyGapMs = 400;
        SpeakingTurn turn(QStringLiteral("velorin-test"));
        QSignalSpy sounds(&turn, &SpeakingTurn::soundsArrived);
        QVERIFY(await(turn.start(kTarget)));
        fakes.recorder->feed(pcm(300));
        QCOMPARE(await(turn.finish()), TakeOutcome::Heard);
        QVERIFY(turn.findings()->soundsWaiting());
        QVERIFY(!server->streams.first().closed);
        turn.discard();
        QVERIFY(waitUntil([&] { return server->streams.first().closed; }));
        QTest::qWait(500);
        QCOMPARE(sounds.count(), 0);
        QVERIFY(!turn.sounds());
    }

    // The next sentence may be started before the last one's melody came:
    // the melody still joins the sentence it belongs to.
    void levelCheckMelodyOutlivesTheNextTake() {
        LevelCheckScreen check;
        sayFirstOfTwo(check);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!check.prosodies().first());
        // The second sentence is under way before the first one's melody.
        await(check._toggleMic());
        QCOMPARE(check.phase(), LevelCheckScreen::Recording);
        QSignalSpy changed(&check, &LevelCheckScreen::changed);
        QVERIFY(waitUntil([&] { return check.prosodies().first().has_value(); }));
        QVERIFY(changed.count() >= 1);
        QCOMPARE(check.prosodies().first()->contour->heard, QString("fall"));
        fakes.recorder->feed(pcm(300));
        await(check._toggleMic());
        QCOMPARE(check.phase(), LevelCheckScreen::Done);
        QCOMPARE(check.results().at(0).toMap().value("prosody").toMap().value("summary").toString(),
                 QString("How you said it: Your voice went down at the end, as a statement "
                         "should."));
    }

    // A take left running on a pane that the learner leaves does not keep
    // the microphone from the next screen.
    void hiddenPaneGivesTheMicrophoneBack() {
        server->route("/api/conversation/turn", 200, R"({"reply":"Hi! What can I get you?"})");
        ConversationScreen conversation;
        conversation.setProperty("userId", "u1");
        conversation.start(0);
        QVERIFY(waitUntil([&] { return !conversation.busy(); }));
        await(conversation._toggleMic());
        QVERIFY(conversation.recording());
        const QString path = fakes.recorder->currentPath;
        fakes.recorder->feed(pcm(300));

        conversation.setShown(false);
        QVERIFY(!conversation.recording());
        QVERIFY(!fakes.recorder->isRecording());
        QVERIFY(!QFile::exists(path));

        PracticeScreen practice;
        practice.setInputs("u1", Topic{3, "Travel", "", ""}, "friendly");
        practice.setPresetItems(QList<PracticeItem>{{kTarget, 3, "friendly", "", {}, {}}});
        await(practice._init());
        await(practice._toggleListening());
        QCOMPARE(practice.phase(), PracticeScreen::Listening);
        QCOMPARE(requestsTo("/api/transcribe"), 0);
    }
};

QTEST_MAIN(TestMicCapture)
#include "tst_mic_capture.moc"
