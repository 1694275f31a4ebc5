// Recognition of real (synthetic) speech: the server leans towards what the
// learner was asked to say without hiding a different word, hears a quiet
// microphone, and writes spelling variants the way the target does.
#include "fake_engine.h"
#include "fake_services.h"
#include "g2p.h"
#include "pronunciation.h"
#include "routes.h"
#include "server_fixture.h"
#include "spelling.h"
#include "transcriber.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <optional>
#include <thread>

using namespace velorin::server;

namespace {

const QStringList kSentences = {
    "My brother works nights at the hospital, so he sleeps during the day.",
    "We usually spend Sunday evenings planning the week ahead.",
    "That colour really suits you.",
    "Thanks so much for dinner; the chicken was absolutely perfect.",
    "My uncle has owned a small bakery in our town for years.",
    "I think so.",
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

// The reply to a spoken (or, without `durationMs`, typed) attempt.
QJsonObject attempt(TestServer& s, const QJsonObject& auth, const QString& target,
                    const QString& spoken, std::optional<int> durationMs) {
    QJsonObject body{{"userId", idOf(auth)},
                     {"topicId", 1},
                     {"targetSentence", target},
                     {"spokenTranscript", spoken}};
    if (durationMs)
        body.insert("durationMs", *durationMs);
    return s.post("/practice/attempt", body, tokenOf(auth)).obj();
}

// Indexes of the words an assessment calls weak.
QList<int> weakWords(const QJsonObject& pronunciation) {
    QList<int> out;
    for (const QJsonValue& w : pronunciation.value("words").toArray())
        if (w.toObject().value("weak").toBool())
            out << w.toObject().value("index").toInt();
    return out;
}

namespace ws = boost::beast::websocket;

// What came back over a streamed take.
struct Streamed {
    int upgradeStatus = 0; // 101 when the socket was opened, else 0
    std::vector<QJsonObject> messages;
    int closeCode = 0;
    const QJsonObject* last(const char* type) const {
        for (auto it = messages.rbegin(); it != messages.rend(); ++it)
            if (it->value("type") == QLatin1String(type))
                return &*it;
        return nullptr;
    }
};

// The samples of a 16 kHz WAV, `times` over (a long story).
std::string pcmOf(const std::string& wav, int times = 1) {
    const auto format = wavFormat(wav);
    std::string out;
    for (int i = 0; format && i < times; ++i)
        out += wav.substr(format->dataOffset);
    return out;
}

// A take on /api/transcribe/stream, sent in 100 ms messages as fast as the
// socket takes them: "start" (with `target` when given), then 16 kHz
// samples as the test says.
class OpenTake {
public:
    OpenTake(int port, const QString& token, std::string pcm, const std::optional<QString>& target)
        : m_socket(m_ioc), m_pcm(std::move(pcm)) {
        namespace net = boost::asio;
        net::ip::tcp::resolver resolver(m_ioc);
        net::connect(m_socket.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
        m_socket.set_option(ws::stream_base::decorator([&](ws::request_type& req) {
            if (!token.isEmpty())
                req.set(boost::beast::http::field::authorization, "Bearer " + token.toStdString());
        }));
        m_socket.handshake("127.0.0.1", "/api/transcribe/stream", m_ec);
        if (m_ec)
            return;
        out.upgradeStatus = 101;
        QJsonObject start{
            {"type", "start"}, {"format", "s16le"}, {"sampleRate", 16000}, {"channels", 1}};
        if (target)
            start.insert("target", *target);
        sendText(start);
    }

    bool open() const { return out.upgradeStatus == 101; }

    // Sends up to `seconds` more audio (all of what is left by default).
    void send(double seconds = 1e9) {
        constexpr size_t kChunk = 3200;
        size_t budget = seconds >= 1e8 ? m_pcm.size() : size_t(seconds * 32000);
        while (m_at < m_pcm.size() && budget > 0 && !m_ec) {
            const size_t n = std::min({kChunk, m_pcm.size() - m_at, budget});
            m_socket.binary(true);
            m_socket.write(boost::asio::buffer(m_pcm.data() + m_at, n), m_ec);
            m_at += n;
            budget -= n;
        }
    }

    void sendText(const QJsonObject& o) {
        m_socket.text(true);
        m_socket.write(
            boost::asio::buffer(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString()),
            m_ec);
    }

    // Gone without a word: the connection drops, no close frame.
    void hangUp() {
        boost::beast::error_code ec;
        m_socket.next_layer().close(ec);
    }

    // "end" (or "abandon"), then whatever the server says until it closes.
    Streamed finish(bool abandon = false) {
        sendText({{"type", abandon ? "abandon" : "end"}});
        for (;;) {
            boost::beast::flat_buffer buffer;
            m_socket.read(buffer, m_ec);
            if (m_ec)
                break;
            out.messages.push_back(
                QJsonDocument::fromJson(
                    QByteArray::fromStdString(boost::beast::buffers_to_string(buffer.data())))
                    .object());
        }
        out.closeCode = int(m_socket.reason().code);
        return out;
    }

    Streamed out;

private:
    boost::asio::io_context m_ioc;
    ws::stream<boost::asio::ip::tcp::socket> m_socket;
    std::string m_pcm;
    size_t m_at = 0;
    boost::beast::error_code m_ec;
};

// A whole take; with `abandon`, "abandon" after its first second.
Streamed streamTake(int port, const QString& token, const std::string& wav,
                    const std::optional<QString>& target, bool abandon = false) {
    OpenTake take(port, token, pcmOf(wav), target);
    if (!take.open())
        return take.out;
    take.send(abandon ? 1.0 : 1e9);
    return take.finish(abandon);
}

PocketSphinxTranscriber& sphinx(TestServer& s) {
    return dynamic_cast<PocketSphinxTranscriber&>(*s.context().asr);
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

    // A recording of a handed sentence is assessed sound by sound, in the
    // transcription's reply. A clear reading flags nothing; "s" said for the
    // "th" of "think" (the voice reads "sink") is flagged on that sound of
    // that word. Nothing waits for the attempt that follows.
    void soundsAreAssessed_data() {
        QTest::addColumn<QString>("said");
        QTest::addColumn<QString>("voice");
        QTest::addColumn<bool>("thWeak");
        QTest::newRow("correct, male voice") << "I think so."
                                             << "flite:kal16" << false;
        QTest::newRow("correct, female voice") << "I think so."
                                               << "flite:slt" << false;
        QTest::newRow("s for th, male voice") << "I sink so."
                                              << "flite:kal16" << true;
    }
    void soundsAreAssessed() {
        QFETCH(QString, said);
        QFETCH(QString, voice);
        QFETCH(bool, thWeak);
        FakeService model(handOut);
        TestServer s([&](Config& c) {
            c.llmUrl = model.url();
            c.llmModel = "tiny-model";
        });
        const QJsonObject a = s.registerUser("sounds@example.org");
        s.post("/practice/generate", {{"userId", idOf(a)}, {"topicId", 1}, {"count", 6}},
               tokenOf(a));
        const Reply r = s.upload("/transcribe", "audio", "a.wav", speak(said, voice), tokenOf(a));
        QCOMPARE(r.status, 200);
        const QJsonObject p = r.obj().value("pronunciation").toObject();
        QCOMPARE(p.value("target").toString(), kSentences[5]);
        const QJsonArray words = p.value("words").toArray();
        QCOMPARE(words.size(), 3);
        QCOMPARE(words[1].toObject().value("word").toString(), "think");
        QCOMPARE(words[1].toObject().value("index").toInt(), 1);
        for (const QJsonValue& w : words)
            QVERIFY(w.toObject().value("score").toInt() > 0);
        QCOMPARE(weakWords(p), thWeak ? QList<int>{1} : QList<int>{});
        if (thWeak) {
            const QJsonObject th = words[1].toObject().value("sounds").toArray()[0].toObject();
            QCOMPARE(th.value("phone").toString(), "TH");
            QVERIFY(th.value("weak").toBool());
            QVERIFY2(QStringList({"S", "T", "F"}).contains(th.value("heard").toString()),
                     qPrintable(th.value("heard").toString()));
        }
        QVERIFY(!attempt(s, a, kSentences[5], r.obj().value("text").toString(),
                         r.obj().value("durationMs").toInt())
                     .contains("pronunciation"));
    }

    // Readings of one sentence, sent with it as the target: a sound said the
    // way learners often say it is flagged on its word, with what was heard
    // ("l" for the "r" of "river", the "h" of "Henry" left out); the ways
    // English speakers say it (the dictionary's second pronunciation of
    // "really", a final "-y" of "happy" as "ee" or as "i") flag nothing.
    void learnersSubstitutionsAreHeard_data() {
        QTest::addColumn<QString>("said");
        QTest::addColumn<QString>("voice");
        QTest::addColumn<int>("weakWord"); // -1: none
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("heard");
        const QString target = "Henry has a happy dog that really loves the river.";
        QTest::newRow("correct") << target << "flite:kal16" << -1 << QString() << QString();
        QTest::newRow("really as \"reely\"") << QString(target).replace("really", "[[r'i:li]]")
                                             << "espeak:en-us" << -1 << QString() << QString();
        QTest::newRow("happy ending in ee") << QString(target).replace("happy", "[[h'api:]]")
                                            << "espeak:en-us" << -1 << QString() << QString();
        QTest::newRow("happy ending in i") << QString(target).replace("happy", "[[h'apI]]")
                                           << "espeak:en-us" << -1 << QString() << QString();
        // r and l are not looked for: no bar kept correct readings by other
        // voices quiet about them, so a learner hears nothing rather than a
        // wrong flag.
        QTest::newRow("l for r, not looked for")
            << QString(target).replace("river", "liver") << "flite:kal16" << -1 << ""
            << "";
        QTest::newRow("h left out")
            << QString(target).replace("Henry", "Enry") << "flite:kal16" << 0 << "HH"
            << "";
    }
    void learnersSubstitutionsAreHeard() {
        QFETCH(QString, said);
        QFETCH(QString, voice);
        QFETCH(int, weakWord);
        QFETCH(QString, phone);
        QFETCH(QString, heard);
        const QString target = "Henry has a happy dog that really loves the river.";
        TestServer s;
        const QJsonObject a = s.registerUser("learner@example.org");
        const Reply r = s.upload("/transcribe", "audio", "a.wav", speak(said, voice), tokenOf(a),
                                 {{"target", target.toStdString()}});
        QCOMPARE(r.status, 200);
        const QJsonObject p = r.obj().value("pronunciation").toObject();
        QCOMPARE(p.value("target").toString(), target);
        QCOMPARE(p.value("words").toArray().size(), 10);
        QVERIFY2(weakWords(p) == (weakWord < 0 ? QList<int>{} : QList<int>{weakWord}),
                 QJsonDocument(p).toJson(QJsonDocument::Compact).constData());
        if (weakWord < 0)
            return;
        QStringList weak;
        for (const QJsonValue& v :
             p.value("words").toArray()[weakWord].toObject().value("sounds").toArray()) {
            const QJsonObject o = v.toObject();
            if (o.value("weak").toBool())
                weak << o.value("phone").toString() + ">" + o.value("heard").toString("?");
        }
        QCOMPARE(weak, QStringList{phone + ">" + heard});
    }

    // A name outside the recognizer's dictionary in a handed sentence is
    // heard, and its sounds come from letter-to-sound rules.
    void namesOutsideTheDictionaryAreHeard() {
        const QString sentence = "I think Velorin helps.";
        FakeService model([&](const std::string&, const std::string&) {
            const QJsonArray list{QJsonObject{{"sentence", sentence}, {"grammar", ""}}};
            return chatReply(
                QString::fromUtf8(QJsonDocument(QJsonObject{{"sentences", list}}).toJson()));
        });
        TestServer s([&](Config& c) {
            c.llmUrl = model.url();
            c.llmModel = "tiny-model";
        });
        const QJsonObject a = s.registerUser("name@example.org");
        s.post("/practice/generate", {{"userId", idOf(a)}, {"topicId", 1}, {"count", 1}},
               tokenOf(a));
        const Reply r =
            s.upload("/transcribe", "audio", "a.wav", speak(sentence, "flite:kal16"), tokenOf(a));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.obj().value("text").toString(), "i think velorin helps");
        const QJsonObject p = r.obj().value("pronunciation").toObject();
        QCOMPARE(p.value("target").toString(), sentence);
        QCOMPARE(p.value("words").toArray()[2].toObject().value("word").toString(), "Velorin");
    }

    // One word of a handed sentence said again on its own is assessed as
    // that word, in the transcription's reply; it is no attempt's recording.
    void aWordSaidAgainIsAssessedAlone() {
        FakeService model(handOut);
        TestServer s([&](Config& c) {
            c.llmUrl = model.url();
            c.llmModel = "tiny-model";
        });
        const QJsonObject a = s.registerUser("word@example.org");
        s.post("/practice/generate", {{"userId", idOf(a)}, {"topicId", 1}, {"count", 6}},
               tokenOf(a));
        const Reply r =
            s.upload("/transcribe", "audio", "a.wav", speak("hospital", "flite:kal16"), tokenOf(a));
        QCOMPARE(r.status, 200);
        const QJsonObject p = r.obj().value("pronunciation").toObject();
        QCOMPARE(p.value("target").toString(), "hospital");
        QCOMPARE(p.value("words").toArray().size(), 1);
        QVERIFY(!attempt(s, a, kSentences[0], kSentences[0], 3000).contains("pronunciation"));
    }

    // The judgement itself, from an alignment of "I think so." (AY | TH IH
    // NG K | S OW): a swap is a weak sound only when the other phone fitted
    // clearly better, and an alignment that lost sounds says nothing.
    void soundsAreJudged_data() {
        QTest::addColumn<QString>("chosen"); // what the swapping decode chose for TH
        QTest::addColumn<double>("margin");
        QTest::addColumn<int>("phones");
        QTest::addColumn<bool>("assessed");
        QTest::addColumn<bool>("weak");
        QTest::newRow("nothing swapped") << "TH" << 0.0 << 7 << true << false;
        QTest::newRow("a swap by a hair") << "S" << 5.0 << 7 << true << false;
        QTest::newRow("a clear swap") << "S" << 120.0 << 7 << true << true;
        QTest::newRow("a sound lost") << "TH" << 0.0 << 6 << false << false;
    }
    void soundsAreJudged() {
        QFETCH(QString, chosen);
        QFETCH(double, margin);
        QFETCH(int, phones);
        QFETCH(bool, assessed);
        QFETCH(bool, weak);
        const QHash<QString, QStringList> dict{
            {"I", {"AY"}}, {"think", {"TH", "IH", "NG", "K"}}, {"so", {"S", "OW"}}};
        const std::vector<TargetWord> words = targetWords("I think so.", [&](const QString& w) {
            return std::vector<QStringList>{dict.value(w)};
        });
        QCOMPARE(words.size(), size_t(3));
        QCOMPARE(words[2].word, "so");
        std::vector<AlignedPhone> aligned;
        for (const char* p : {"AY", "TH", "IH", "NG", "K", "S", "OW"})
            aligned.push_back({-30, QString::fromLatin1(p), 0});
        aligned[1] = {-40, chosen, margin};
        aligned.resize(size_t(phones));
        const auto a = judgeSounds("I think so.", words, aligned);
        QCOMPARE(a.has_value(), assessed);
        if (!a)
            return;
        const QJsonObject json = assessmentJson(*a, false);
        QCOMPARE(weakWords(json), weak ? QList<int>{1} : QList<int>{});
        const QJsonObject think = json.value("words").toArray()[1].toObject();
        QCOMPARE(think.value("word").toString(), "think");
        QVERIFY(think.value("score").toInt() < 100); // scored below the typical sound
        if (weak) {
            const QJsonObject th = think.value("sounds").toArray()[0].toObject();
            QCOMPARE(th.value("heard").toString(), chosen);
            QVERIFY(th.value("score").toInt() < 50);
        } else {
            QVERIFY(!think.contains("sounds"));
        }
        QCOMPARE(json.value("words").toArray()[0].toObject().value("score").toInt(), 100);
    }

    // Which vowels of a word are stressed comes from the letter-to-sound
    // rules; a weak vowel may be reduced, a stressed one not.
    void stressFromLetterToSound_data() {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QList<bool>>("stressed");
        QTest::newRow("happy") << "happy" << QList<bool>{true, false};
        QTest::newRow("about") << "about" << QList<bool>{false, true};
        QTest::newRow("hospital") << "hospital" << QList<bool>{true, false, false};
        QTest::newRow("think") << "think" << QList<bool>{true};
        QTest::newRow("nothing") << " " << QList<bool>{};
    }
    void stressFromLetterToSound() {
        QFETCH(QString, word);
        QFETCH(QList<bool>, stressed);
        QCOMPARE(stressedVowels(word), stressed);
    }

    // The ordinary reductions of English are as right as the dictionary's
    // phone, and a swap is never looked for towards one of them: a final
    // unstressed "-y" said "ee" or "i", a flapped "t", a weak vowel as "uh".
    // Stressed sounds and consonants elsewhere stay held to the dictionary;
    // "i" and "ee" are not looked for at all (correct readings reach as far
    // as wrong ones).
    void reductionsAreRight_data() {
        QTest::addColumn<QString>("pronunciation");
        QTest::addColumn<int>("at");
        QTest::addColumn<QList<bool>>("stressed");
        QTest::addColumn<QString>("right");
        QTest::addColumn<QString>("instead"); // "-" for the sound left out
        const QList<bool> unknown;
        QTest::newRow("happy: final -y") << "HH AE P IY" << 3 << QList<bool>{true, false} << "IY IH"
                                         << "";
        QTest::newRow("happy: its h") << "HH AE P IY" << 0 << QList<bool>{true, false} << "HH"
                                      << "-";
        QTest::newRow("see: a stressed final ee") << "S IY" << 1 << QList<bool>{true} << "IY"
                                                  << "";
        QTest::newRow("city: flapped t") << "S IH T IY" << 2 << QList<bool>{true, false} << "T D"
                                         << "";
        QTest::newRow("stop: t after a consonant") << "S T AA P" << 1 << QList<bool>{true} << "T"
                                                   << "";
        QTest::newRow("think: stressed i") << "TH IH NG K" << 1 << QList<bool>{true} << "IH"
                                           << "";
        QTest::newRow("visit: weak i") << "V IH Z IH T" << 3 << QList<bool>{true, false} << "IH AH"
                                       << "";
        QTest::newRow("stress unknown, one vowel") << "K IH T" << 1 << unknown << "IH"
                                                   << "";
        QTest::newRow("stress unknown, two vowels") << "S IH T IY" << 1 << unknown << "IH AH"
                                                    << "";
        QTest::newRow("three: th") << "TH R IY" << 0 << QList<bool>{true} << "TH"
                                   << "S T";
    }
    void reductionsAreRight() {
        QFETCH(QString, pronunciation);
        QFETCH(int, at);
        QFETCH(QList<bool>, stressed);
        QFETCH(QString, right);
        QFETCH(QString, instead);
        const QStringList phones = pronunciation.split(' ');
        const QStringList r = rightPhones(phones, at, stressed);
        QCOMPARE(r.join(' '), right);
        QStringList other = confusablePhones(phones, at, r);
        other.replaceInStrings(QRegularExpression("^$"), "-");
        QCOMPARE(other.join(' '), instead);
    }

    // A swap that gives another pronunciation the dictionary lists is a
    // right way of saying the word, never looked for as a slip.
    void otherListedPronunciationIsRight_data() {
        QTest::addColumn<QString>("pronunciation");
        QTest::addColumn<int>("at");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("instead"); // "-" for the sound left out
        QTest::newRow("which: h or none")
            << "HH W IH CH" << 0 << QStringList{"W IH CH", "HH W IH CH"} << "";
        QTest::newRow("which: h only") << "HH W IH CH" << 0 << QStringList{"HH W IH CH"} << "-";
        QTest::newRow("with: t listed")
            << "W IH TH" << 2 << QStringList{"W IH TH", "W IH T"} << "S";
    }
    void otherListedPronunciationIsRight() {
        QFETCH(QString, pronunciation);
        QFETCH(int, at);
        QFETCH(QStringList, listed);
        QFETCH(QString, instead);
        const QStringList phones = pronunciation.split(' ');
        std::vector<QStringList> variants;
        for (const QString& l : listed)
            variants.push_back(l.split(' '));
        QStringList other = confusablePhones(phones, at, {phones[at]}, variants);
        other.replaceInStrings(QRegularExpression("^$"), "-");
        QCOMPARE(other.join(' '), instead);
    }

    // Words outside the recognizer's dictionary get their phones from
    // letter-to-sound rules; on words the dictionary has, the rules must
    // agree with it, or the guesses would be judged against wrong sounds.
    void lettersToSounds_data() {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("phones"); // as the dictionary has them
        QTest::newRow("think") << "think"
                               << "TH IH NG K";
        QTest::newRow("hospital") << "hospital"
                                  << "HH AA S P IH T AH L";
        QTest::newRow("measure") << "measure"
                                 << "M EH ZH ER";
        QTest::newRow("button") << "button"
                                << "B AH T AH N";
        QTest::newRow("church") << "church"
                                << "CH ER CH";
        QTest::newRow("four") << "four"
                              << "F AO R";
        QTest::newRow("neighbor") << "neighbor"
                                  << "N EY B ER";
        QTest::newRow("nothing") << "  "
                                 << "";
    }
    void lettersToSounds() {
        QFETCH(QString, word);
        QFETCH(QString, phones);
        QCOMPARE(guessPhones(word).join(' '), phones);
    }
    void espeakNamesAreMapped_data() {
        QTest::addColumn<QString>("names");
        QTest::addColumn<QString>("phones");
        QTest::newRow("stress marks") << "T'INk"
                                      << "TH IH NG K";
        QTest::newRow("longest name first") << "f'aI3"
                                            << "F AY ER";
        QTest::newRow("syllabic n") << "b'V?n-"
                                    << "B AH T AH N";
        QTest::newRow("a name without a phone") << "k'aX"
                                                << "";
    }
    void espeakNamesAreMapped() {
        QFETCH(QString, names);
        QFETCH(QString, phones);
        QCOMPARE(phonesFromEspeak(names).join(' '), phones);
    }

    // No assessment without a recording of that sentence: a typed attempt,
    // another sentence, or free speech get no "pronunciation" key.
    void withoutARecordingNothingIsAssessed() {
        FakeService model(handOut);
        TestServer s([&](Config& c) {
            c.llmUrl = model.url();
            c.llmModel = "tiny-model";
        });
        const QJsonObject a = s.registerUser("typed@example.org");
        s.post("/practice/generate", {{"userId", idOf(a)}, {"topicId", 1}, {"count", 6}},
               tokenOf(a));
        const Reply r = s.upload("/transcribe", "audio", "a.wav",
                                 speak(kSentences[5], "flite:kal16"), tokenOf(a));
        QCOMPARE(r.status, 200);
        QVERIFY(r.obj().contains("pronunciation"));
        QVERIFY(
            !attempt(s, a, kSentences[5], "i think so", std::nullopt).contains("pronunciation"));
        QVERIFY(!attempt(s, a, kSentences[2], "that colour really suits you", 1500)
                     .contains("pronunciation"));
        const Reply free = s.upload("/transcribe", "audio", "a.wav",
                                    speak("The museum opens at ten.", "flite:kal16"), tokenOf(a));
        QVERIFY(!free.obj().contains("pronunciation"));
        QVERIFY(!attempt(s, a, kSentences[5], free.obj().value("text").toString(), 1500)
                     .contains("pronunciation"));
    }

    // A take streamed while it is spoken is heard and assessed like the
    // same recording uploaded with the same target, and scores the same.
    void aStreamedTakeMatchesTheUpload() {
        TestServer s;
        const QJsonObject a = s.registerUser("stream@example.org");
        const QString target = kSentences[5];
        const std::string wav = speak(target, "espeak:en-us");
        const Reply up = s.upload("/transcribe", "audio", "a.wav", wav, tokenOf(a),
                                  {{"target", target.toStdString()}});
        QCOMPARE(up.status, 200);
        QVERIFY2(up.obj().contains("pronunciation"), qPrintable(up.obj().value("text").toString()));
        const Streamed st = streamTake(s.port(), tokenOf(a), wav, target);
        QCOMPARE(st.upgradeStatus, 101);
        const QJsonObject* result = st.last("result");
        QVERIFY(result);
        const QString text = result->value("text").toString();
        QCOMPARE(text, up.obj().value("text").toString());
        QCOMPARE(result->value("durationMs"), up.obj().value("durationMs"));
        QCOMPARE(result->value("pauseCount"), up.obj().value("pauseCount"));
        QVERIFY(result->value("pronunciationPending").toBool());
        const QJsonObject* sounds = st.last("pronunciation");
        QVERIFY(sounds);
        QCOMPARE(sounds->value("pronunciation").toObject(),
                 up.obj().value("pronunciation").toObject());
        QCOMPARE(st.closeCode, 1000);
        QCOMPARE(score(s, a, target, text), score(s, a, target, up.obj().value("text").toString()));
    }

    // A transcription server's transcript gets the card the built-in
    // recognizer gives: the same duration and pauses from the recording and
    // the same sound-by-sound assessment against the same target. A take
    // streamed to a server with such an engine is heard whole at its end
    // (no live caption, and the result says so) and gets the same card.
    void aRemoteTranscriptGetsTheSameCard() {
        const QString target = kSentences[5];
        const std::string wav = speak(target, "espeak:en-us");
        TestServer local;
        const QJsonObject la = local.registerUser("local@example.org");
        const Reply built = local.upload("/transcribe", "audio", "a.wav", wav, tokenOf(la),
                                         {{"target", target.toStdString()}});
        QCOMPARE(built.status, 200);
        QVERIFY(built.obj().contains("pronunciation"));

        FakeEngine engine;
        engine.setTranscript(target);
        TestServer s([&](Config& c) { c.asrUrl = engine.url(); });
        const QJsonObject a = s.registerUser("remote@example.org");
        const Reply up = s.upload("/transcribe", "audio", "a.wav", wav, tokenOf(a),
                                  {{"target", target.toStdString()}});
        QCOMPARE(up.status, 200);
        QCOMPARE(up.obj().keys(), built.obj().keys());
        QCOMPARE(up.obj().value("text").toString(), target);
        QCOMPARE(up.obj().value("durationMs"), built.obj().value("durationMs"));
        QCOMPARE(up.obj().value("pauseCount"), built.obj().value("pauseCount"));
        QCOMPARE(up.obj().value("pronunciation").toObject(),
                 built.obj().value("pronunciation").toObject());

        const Streamed st = streamTake(s.port(), tokenOf(a), wav, target);
        QCOMPARE(st.upgradeStatus, 101);
        QVERIFY(!st.last("partial"));
        const QJsonObject* result = st.last("result");
        QVERIFY(result);
        QCOMPARE(result->value("liveCaption").toBool(true), false);
        QCOMPARE(result->value("text").toString(), target);
        QCOMPARE(result->value("durationMs"), up.obj().value("durationMs"));
        QCOMPARE(result->value("pauseCount"), up.obj().value("pauseCount"));
        const QJsonObject* sounds = st.last("pronunciation");
        QVERIFY(sounds);
        QCOMPARE(sounds->value("pronunciation").toObject(),
                 up.obj().value("pronunciation").toObject());
        QCOMPARE(st.closeCode, 1000);
        // The engine heard the streamed take whole, as a WAV, with the
        // target as its prompt.
        const FakeEngine::Seen streamed = engine.requests().last();
        const auto samples = wavFormat(wav)->frames;
        QCOMPARE(qint64(streamed.file.size()), qint64(44 + 2 * samples));
        QCOMPARE(streamed.fields.find("prompt")->second, target.toStdString());
    }

    // No audio is read from a client that is not signed in: the upgrade
    // itself is answered 401.
    void aStreamWithoutAValidTokenIsRefused_data() {
        QTest::addColumn<QString>("token");
        QTest::newRow("no token") << QString();
        QTest::newRow("a made-up token") << "not-a-token";
    }
    void aStreamWithoutAValidTokenIsRefused() {
        QFETCH(QString, token);
        TestServer s;
        std::string request = "GET /api/transcribe/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Connection: Upgrade\r\nUpgrade: websocket\r\n"
                              "Sec-WebSocket-Version: 13\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
        if (!token.isEmpty())
            request += "Authorization: Bearer " + token.toStdString() + "\r\n";
        const Reply r = s.rawFrom("127.0.0.1", request + "\r\n");
        QCOMPARE(r.status, 401);
        QVERIFY(r.obj().value("error").isString());
        QVERIFY(r.header("Upgrade").isEmpty());
        QCOMPARE(s.context().asr->admission().live(), 0);
    }

    // A take longer than uploads may be is cut off with 413.
    void aStreamPastTheLengthLimitIsRefused() {
        TestServer s([](Config& c) { c.maxRecordingSeconds = 1; });
        const QJsonObject a = s.registerUser("long@example.org");
        const Streamed st =
            streamTake(s.port(), tokenOf(a), speak(kSentences[0], "espeak:en-us"), kSentences[0]);
        QCOMPARE(st.upgradeStatus, 101);
        const QJsonObject* error = st.last("error");
        QVERIFY(error);
        QCOMPARE(error->value("status").toInt(), 413);
        QVERIFY(!st.last("result"));
        QCOMPARE(st.closeCode, 1008);
    }

    // The target sent with the voice is all the recognizer leans on and
    // assesses against: the sentences handed to the learner (or to anyone)
    // do not bias it.
    void theTargetSentWithTheVoiceIsWhatCounts() {
        FakeService model(handOut);
        TestServer s([&](Config& c) {
            c.llmUrl = model.url();
            c.llmModel = "tiny-model";
        });
        const QJsonObject handed = s.registerUser("handed@example.org");
        const QJsonObject plain = s.registerUser("plain@example.org");
        QCOMPARE(s.post("/practice/generate",
                        {{"userId", idOf(handed)}, {"topicId", 1}, {"count", 6}}, tokenOf(handed))
                     .status,
                 200);
        const std::string wav = speak(kSentences[2], "flite:kal16");
        const Reply other = s.upload("/transcribe", "audio", "a.wav", wav, tokenOf(handed),
                                     {{"target", "I think so."}});
        QCOMPARE(other.status, 200);
        QVERIFY2(!other.obj().value("text").toString().contains("colour"),
                 qPrintable(other.obj().value("text").toString()));
        QVERIFY(!other.obj().contains("pronunciation"));
        const Reply mine = s.upload("/transcribe", "audio", "a.wav", wav, tokenOf(plain),
                                    {{"target", kSentences[2].toStdString()}});
        QCOMPARE(mine.status, 200);
        QVERIFY2(mine.obj().value("text").toString().contains("colour"),
                 qPrintable(mine.obj().value("text").toString()));
        QCOMPARE(mine.obj().value("pronunciation").toObject().value("target").toString(),
                 kSentences[2]);
        QCOMPARE(s.upload("/transcribe", "audio", "a.wav", wav, tokenOf(plain),
                          {{"target", std::string(501, 'a')}})
                     .status,
                 400);
    }

    // A learner who leaves gives the decoder back at once, however far the
    // take had got: a story of 150 s costs tens of seconds of decoding, and
    // an idle client is cut after 10 s, so a decoder still in use after the
    // default wait of QTRY (5 s) means the work went on without anyone.
    void leavingFreesTheDecoderAtOnce_data() {
        QTest::addColumn<int>("times");      // the sentence said this many times over
        QTest::addColumn<double>("seconds"); // sent before leaving
        QTest::addColumn<QString>("leaving");
        QTest::newRow("abandoned mid-take") << 1 << 1.0 << "abandon";
        QTest::newRow("hung up mid-take") << 1 << 1.0 << "hang up";
        QTest::newRow("hung up mid-story") << 40 << 1e9 << "hang up";
        QTest::newRow("hung up waiting for the story's result") << 40 << 1e9 << "end, hang up";
    }
    void leavingFreesTheDecoderAtOnce() {
        QFETCH(int, times);
        QFETCH(double, seconds);
        QFETCH(QString, leaving);
        TestServer s;
        s.context().asr->warmUp(); // as the server does at start
        const QJsonObject a = s.registerUser("leave@example.org");
        const std::string wav = speak(kSentences[0], "espeak:en-us");
        // Every decoder is taken by a take that leaves.
        std::vector<std::unique_ptr<OpenTake>> takes;
        for (int i = 0; i < s.context().asr->parallelism(); ++i) {
            takes.push_back(
                std::make_unique<OpenTake>(s.port(), tokenOf(a), pcmOf(wav, times), kSentences[0]));
            QVERIFY(takes.back()->open());
            takes.back()->send(seconds);
        }
        for (auto& take : takes) {
            if (leaving == "abandon") {
                const Streamed st = take->finish(true);
                QVERIFY(!st.last("result"));
                QVERIFY(!st.last("error"));
                QCOMPARE(st.closeCode, 1000);
                continue;
            }
            if (leaving == "end, hang up")
                take->sendText({{"type", "end"}});
            take->hangUp();
        }
        QTRY_COMPARE(sphinx(s).decodersInUse(), 0);
        QTRY_COMPARE(s.context().asr->admission().live(), 0);
        const Reply r = s.upload("/transcribe", "audio", "a.wav", wav, tokenOf(a),
                                 {{"target", kSentences[0].toStdString()}});
        QCOMPARE(r.status, 200);
    }

    // A class speaking at once: more takes than decoders are let in, wait
    // for a decoder without a thread, and each gets the transcript it gets
    // when streamed alone (different sentences, so a take given another's
    // words, or decoded on a decoder left in another take's state, shows).
    void moreTakesThanDecodersAllFinish() {
        TestServer s;
        const QJsonObject a = s.registerUser("class@example.org");
        const int count = 2 * s.context().asr->parallelism() + 1;
        std::vector<std::string> wavs;
        std::vector<QString> alone;
        for (int i = 0; i < count; ++i) {
            const QString said = kSentences[i % kSentences.size()];
            wavs.push_back(speak(said, "espeak:en-us"));
            const Streamed st = streamTake(s.port(), tokenOf(a), wavs.back(), said);
            const QJsonObject* result = st.last("result");
            QVERIFY(result);
            alone.push_back(result->value("text").toString());
        }
        std::vector<Streamed> results(size_t(count), Streamed{});
        std::vector<std::thread> learners;
        for (int i = 0; i < count; ++i)
            learners.emplace_back([&, i] {
                results[size_t(i)] = streamTake(s.port(), tokenOf(a), wavs[size_t(i)],
                                                kSentences[i % kSentences.size()]);
            });
        for (std::thread& t : learners)
            t.join();
        for (int i = 0; i < count; ++i) {
            const Streamed& st = results[size_t(i)];
            QCOMPARE(st.upgradeStatus, 101);
            const QJsonObject* result = st.last("result");
            QVERIFY2(result, qPrintable(alone[size_t(i)]));
            QCOMPARE(result->value("text").toString(), alone[size_t(i)]);
            QVERIFY(st.last("pronunciation"));
            QCOMPARE(st.closeCode, 1000);
        }
        QTRY_COMPARE(s.context().asr->admission().live(), 0);
        QTRY_COMPARE(sphinx(s).decodersInUse(), 0);
    }

    // Past the live takes allowed, the upgrade is answered 503 with a time
    // to retry, before any audio is read (the app then uploads), and the
    // takes already in are not disturbed.
    void aTakeRefusedForLoadReadsNoAudio() {
        TestServer s([](Config& c) { c.liveTakes = 1; });
        const QJsonObject a = s.registerUser("full@example.org");
        const std::string wav = speak(kSentences[5], "espeak:en-us");
        OpenTake first(s.port(), tokenOf(a), pcmOf(wav), kSentences[5]);
        QVERIFY(first.open());
        first.send(0.5);
        const Reply refused =
            s.rawFrom("127.0.0.1", "GET /api/transcribe/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                   "Connection: Upgrade\r\nUpgrade: websocket\r\n"
                                   "Sec-WebSocket-Version: 13\r\n"
                                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                   "Authorization: Bearer " +
                                       tokenOf(a).toStdString() + "\r\n\r\n");
        QCOMPARE(refused.status, 503);
        QCOMPARE(refused.header("Retry-After"), QString("5"));
        QVERIFY(refused.header("Upgrade").isEmpty());
        QVERIFY(refused.obj().value("error").isString());
        first.send();
        const Streamed st = first.finish();
        QVERIFY(st.last("result"));
        QCOMPARE(st.closeCode, 1000);
        // The place is given back with the take.
        QTRY_COMPARE(s.context().asr->admission().live(), 0);
        QVERIFY(streamTake(s.port(), tokenOf(a), wav, kSentences[5]).last("result"));
    }

    // Takes whose clients stall (send nothing more, read nothing) hold no
    // thread: with more of them than workers, plain requests are still
    // answered while they stay open.
    void stalledTakesHoldNoThread() {
        TestServer s([](Config& c) { c.threads = 2; });
        s.context().asr->warmUp();
        const QJsonObject a = s.registerUser("stall@example.org");
        const std::string pcm = pcmOf(speak(kSentences[0], "espeak:en-us"));
        std::vector<std::unique_ptr<OpenTake>> stalled;
        for (int i = 0; i < 4; ++i) {
            stalled.push_back(std::make_unique<OpenTake>(s.port(), tokenOf(a), pcm, kSentences[0]));
            QVERIFY(stalled.back()->open());
            stalled.back()->send(0.5);
        }
        QCOMPARE(s.context().asr->admission().live(), 4);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(s.get("/health").status, 200);
        QCOMPARE(s.get("/users/" + idOf(a).toStdString(), tokenOf(a)).status, 200);
        // Still open: the answers did not wait for the stalled takes to go.
        QCOMPARE(s.context().asr->admission().live(), 4);
        for (auto& take : stalled)
            take->hangUp();
        QTRY_COMPARE(s.context().asr->admission().live(), 0);
        QTRY_COMPARE(sphinx(s).decodersInUse(), 0);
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

    // How it was said, end to end: a yes/no question read with a falling
    // voice is flagged with its tip, read rising it is not, uploaded and
    // streamed alike; a take without a target is judged only on what needs
    // none.
    void aQuestionSaidFallingIsFlagged_data() {
        QTest::addColumn<QString>("said");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("heard");
        QTest::addColumn<QJsonValue>("ok");
        QTest::newRow("rising") << "Is it raining outside?"
                                << "Is it raining outside?"
                                << "rise" << QJsonValue(true);
        QTest::newRow("falling") << "Is it raining outside."
                                 << "Is it raining outside?"
                                 << "fall" << QJsonValue(false);
        QTest::newRow("no target") << "Is it raining outside?"
                                   << ""
                                   << "rise" << QJsonValue(QJsonValue::Null);
    }
    void aQuestionSaidFallingIsFlagged() {
        QFETCH(QString, said);
        QFETCH(QString, target);
        QFETCH(QString, heard);
        QFETCH(QJsonValue, ok);
        TestServer s;
        const QJsonObject a = s.registerUser("contour@example.org");
        const std::string wav = speak(said, "espeak:en-us");
        std::map<std::string, std::string> fields;
        if (!target.isEmpty())
            fields["target"] = target.toStdString();
        const Reply up = s.upload("/transcribe", "audio", "a.wav", wav, tokenOf(a), fields);
        QCOMPARE(up.status, 200);
        const QJsonObject p = up.obj().value("prosody").toObject();
        QVERIFY2(p.value("judged").toBool(), qPrintable(p.value("reason").toString()));
        const QJsonObject contour = p.value("contour").toObject();
        QCOMPARE(contour.value("heard").toString(), heard);
        QCOMPARE(contour.value("ok"), ok);
        QVERIFY(!p.value("flat").toObject().value("flat").toBool());
        if (target.isEmpty()) {
            QVERIFY(contour.value("expected").isNull());
            QVERIFY(!p.contains("stressSlips"));
            QVERIFY(!p.contains("reference"));
            return;
        }
        QCOMPARE(contour.value("expected").toString(), "rise");
        const QString contourTip = "Your voice went down at the end — a yes/no question goes up.";
        QCOMPARE(p.value("tip").toString() == contourTip, !ok.toBool());
        // The words where the voice said them, in order (when the take was
        // aligned to the target: the rising one always is), and the coach's
        // reading of the same sentence beside them.
        const QJsonArray words = p.value("words").toArray();
        QVERIFY(!words.isEmpty() || !ok.toBool());
        QVERIFY(words.isEmpty() || words.size() == 4);
        for (qsizetype i = 0; i < words.size(); ++i) {
            const QJsonObject w = words[i].toObject();
            QCOMPARE(w.value("index").toInt(), int(i));
            QVERIFY(w.value("startMs").toInt() < w.value("endMs").toInt());
            if (i > 0)
                QVERIFY(w.value("startMs").toInt() >=
                        words[i - 1].toObject().value("endMs").toInt());
        }
        if (!words.isEmpty()) {
            QCOMPARE(words[2].toObject().value("syllables").toInt(), 2);
            QCOMPARE(words[2].toObject().value("stressSyllable").toInt(), 0);
        }
        const QJsonObject reference = p.value("reference").toObject();
        QCOMPARE(reference.value("words").toArray().size(), 4);
        QVERIFY(reference.value("pitch").toObject().value("values").toArray().size() > 20);

        const Streamed st = streamTake(s.port(), tokenOf(a), wav, target);
        const QJsonObject* result = st.last("result");
        QVERIFY(result);
        QVERIFY(result->value("prosodyPending").toBool());
        const QJsonObject* streamed = st.last("prosody");
        QVERIFY(streamed);
        QVERIFY(streamed > result && streamed > st.last("pronunciation"));
        QCOMPARE(streamed->value("prosody").toObject(), p);
    }
};

QTEST_GUILESS_MAIN(TestServerRecognition)
#include "tst_server_recognition.moc"
