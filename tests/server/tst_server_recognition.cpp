// Recognition of real (synthetic) speech: the server leans towards what the
// learner was asked to say without hiding a different word, hears a quiet
// microphone, and writes spelling variants the way the target does.
#include "fake_services.h"
#include "routes.h"
#include "server_fixture.h"
#include "spelling.h"
#include "transcriber.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace velorin::server;

namespace {

const QStringList kSentences = {
    "My brother works nights at the hospital, so he sleeps during the day.",
    "We usually spend Sunday evenings planning the week ahead.",
    "That colour really suits you.",
    "Thanks so much for dinner; the chicken was absolutely perfect.",
    "My uncle has owned a small bakery in our town for years.",
};

// A model that hands out exactly kSentences.
std::pair<int, std::string> handOut(const std::string&, const std::string&) {
    QJsonArray list;
    for (const QString& s : kSentences)
        list.append(QJsonObject{{"sentence", s}, {"grammar", ""}});
    return chatReply(QString::fromUtf8(QJsonDocument(QJsonObject{{"sentences", list}}).toJson()));
}

// `text` read by a synthetic voice ("flite:kal16", "espeak:en-us"), as a
// 16 kHz mono WAV, `gainDb` louder.
std::string speak(const QString& text, const QString& voice, double gainDb = 0) {
    QTemporaryDir dir;
    const QString raw = dir.filePath("raw.wav"), out = dir.filePath("out.wav");
    const QString engine = voice.section(':', 0, 0), name = voice.section(':', 1);
    if (engine == "flite")
        QProcess::execute("flite", {"-voice", name, "-t", text, "-o", raw});
    else
        QProcess::execute("espeak-ng", {"-v", name, "-s", "150", "-w", raw, text});
    QProcess::execute("sox", {raw, "-r", "16000", "-c", "1", "-b", "16", out, "vol",
                              QString::number(gainDb) + "dB"});
    QFile f(out);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll().toStdString();
}

// Word edits between two texts, as the recognizer writes words.
int wordsOff(const QString& a, const QString& b) {
    const QStringList x = recognizerWords(a), y = recognizerWords(b);
    std::vector<int> prev(size_t(y.size()) + 1), cur(prev.size());
    for (size_t j = 0; j < prev.size(); ++j)
        prev[j] = int(j);
    for (qsizetype i = 1; i <= x.size(); ++i) {
        cur[0] = int(i);
        for (qsizetype j = 1; j <= y.size(); ++j)
            cur[size_t(j)] = std::min({prev[size_t(j)] + 1, cur[size_t(j - 1)] + 1,
                                       prev[size_t(j - 1)] + (x[i - 1] != y[j - 1] ? 1 : 0)});
        std::swap(prev, cur);
    }
    return prev.back();
}

QString heard(TestServer& s, const QJsonObject& auth, const std::string& wav) {
    const Reply r = s.upload("/transcribe", "audio", "a.wav", wav, tokenOf(auth));
    if (r.status != 200)
        return QStringLiteral("<status %1>").arg(r.status);
    return r.obj().value("text").toString();
}

double score(TestServer& s, const QJsonObject& auth, const QString& target, const QString& spoken) {
    return s
        .post("/practice/attempt",
              {{"userId", idOf(auth)},
               {"topicId", 1},
               {"targetSentence", target},
               {"spokenTranscript", spoken},
               {"durationMs", 2000},
               {"pauseCount", 0}},
              tokenOf(auth))
        .obj()
        .value("score")
        .toDouble(-1);
}

bool canSpeak() {
    return !QStandardPaths::findExecutable("flite").isEmpty() &&
           !QStandardPaths::findExecutable("espeak-ng").isEmpty() &&
           !QStandardPaths::findExecutable("sox").isEmpty();
}

} // namespace

class TestServerRecognition : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (!canSpeak())
            QSKIP("flite, espeak-ng or sox is missing (scripts/install-deps.sh installs them)");
        TestServer probe;
        if (probe.context().asr->engine() != "pocketsphinx")
            QSKIP("the PocketSphinx model is not installed");
    }

    // `spoken` is read to the server of a learner who was handed kSentences:
    // what comes back is `expected`, at most one word off, and never the
    // target's word where another was said.
    void handedSentencesAreHeardAsSaid_data() {
        QTest::addColumn<QString>("voice");
        QTest::addColumn<QString>("spoken");
        QTest::addColumn<double>("gainDb");
        QTest::addColumn<QString>("mustNotHear");

        QTest::newRow("read correctly") << "flite:kal16" << kSentences[0] << 0.0 << QString();
        QTest::newRow("read correctly, another voice")
            << "flite:slt" << kSentences[1] << 0.0 << QString();
        QTest::newRow("a quiet microphone (-20 dB)")
            << "flite:kal16" << kSentences[3] << -20.0 << QString();
        QTest::newRow("one content word swapped")
            << "flite:kal16"
            << "My brother works nights at the garden, so he sleeps during the day." << 0.0
            << "hospital";
        QTest::newRow("another swapped")
            << "flite:kal16"
            << "My uncle has owned a small doctor in our town for years." << 0.0 << "bakery";
    }
    void handedSentencesAreHeardAsSaid() {
        QFETCH(QString, voice);
        QFETCH(QString, spoken);
        QFETCH(double, gainDb);
        QFETCH(QString, mustNotHear);
        FakeService model(handOut);
        TestServer s([&](Config& c) {
            c.llmUrl = model.url();
            c.llmModel = "tiny-model";
        });
        const QJsonObject a = s.registerUser("lean@example.org");
        QCOMPARE(s.post("/practice/generate", {{"userId", idOf(a)}, {"topicId", 1}, {"count", 5}},
                        tokenOf(a))
                     .status,
                 200);
        const QString text = heard(s, a, speak(spoken, voice, gainDb));
        QVERIFY2(wordsOff(text, spoken) <= 1, qPrintable(text));
        if (!mustNotHear.isEmpty())
            QVERIFY2(!recognizerWords(text).contains(mustNotHear), qPrintable(text));
    }

    // What a learner was handed is theirs alone: another learner's reading
    // of the same recording does not use it, and it outlives a restart.
    void handedSentencesAreTheLearnersOwn() {
        FakeService model(handOut);
        const std::string wav = speak(kSentences[2], "flite:kal16");
        TestServer s([&](Config& c) {
            c.llmUrl = model.url();
            c.llmModel = "tiny-model";
        });
        const QJsonObject a = s.registerUser("handed@example.org");
        const QJsonObject b = s.registerUser("other@example.org");
        QCOMPARE(s.post("/practice/generate", {{"userId", idOf(a)}, {"topicId", 1}, {"count", 5}},
                        tokenOf(a))
                     .status,
                 200);
        const QString mine = heard(s, a, wav);
        const QString theirs = heard(s, b, wav);
        QVERIFY2(mine.contains("colour"), qPrintable(mine));
        QVERIFY2(!theirs.contains("colour"), qPrintable(theirs));
        s.stop();
        TestServer again(s.dataDir());
        const QString afterRestart = heard(again, a, wav);
        QVERIFY2(afterRestart.contains("colour"), qPrintable(afterRestart));
    }

    // A target written the British way, said correctly, is heard in its
    // spelling and scores full marks.
    void aBritishSpelledTargetScoresFull() {
        FakeService model(handOut);
        TestServer s([&](Config& c) {
            c.llmUrl = model.url();
            c.llmModel = "tiny-model";
        });
        const QJsonObject a = s.registerUser("gb@example.org");
        s.post("/practice/generate", {{"userId", idOf(a)}, {"topicId", 1}, {"count", 5}},
               tokenOf(a));
        const QString text = heard(s, a, speak(kSentences[2], "flite:kal16"));
        QVERIFY2(recognizerWords(text) == recognizerWords(kSentences[2]), qPrintable(text));
        QVERIFY2(text.contains("colour"), qPrintable(text));
        QCOMPARE(score(s, a, kSentences[2], text), 100.0);
    }

    // The server's own scoring: a spelling variant or a number said as
    // words is the same word; a different word is not.
    void variantsAreNotMistakes_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("spoken");
        QTest::addColumn<bool>("full");
        QTest::newRow("colour") << "That colour really suits you."
                                << "that color really suits you" << true;
        QTest::newRow("centre, travelled") << "We travelled to the city centre."
                                           << "we traveled to the city center" << true;
        QTest::newRow("American target, British transcript")
            << "My favorite neighbor realized it."
            << "my favourite neighbour realised it" << true;
        QTest::newRow("a digit said as a word") << "I'll meet you at 7."
                                                << "i'll meet you at seven" << true;
        QTest::newRow("two words for one number") << "She turns 25 today."
                                                  << "she turns twenty five today" << true;
        QTest::newRow("a different word") << "That colour really suits you."
                                          << "that collar really suits you" << false;
        QTest::newRow("a different number") << "I'll meet you at 7."
                                            << "i'll meet you at eight" << false;
    }
    void variantsAreNotMistakes() {
        QFETCH(QString, target);
        QFETCH(QString, spoken);
        QFETCH(bool, full);
        TestServer s;
        const QJsonObject a = s.registerUser("v@example.org");
        const double got = score(s, a, target, spoken);
        if (full)
            QCOMPARE(got, 100.0);
        else
            QVERIFY2(got >= 0 && got < 100, qPrintable(QString::number(got)));
    }
};

QTEST_GUILESS_MAIN(TestServerRecognition)
#include "tst_server_recognition.moc"
