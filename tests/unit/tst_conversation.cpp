// The conversation's state against fake devices and a scripted server: what
// each turn sends as history, where the reply's correction lands, the custom
// scene, speech and typing as the two ways to answer, and the failures that
// lose nothing.
#include "api.h"
#include "await.h"
#include "conversation.h"
#include "screen_rig.h"

#include <QtTest>

namespace {

QByteArray reply(const QString& line, const QString& correction = {}, const QString& upgrade = {}) {
    QJsonObject o{{"reply", line}};
    if (!correction.isNull())
        o.insert("correction", correction);
    if (!upgrade.isNull())
        o.insert("upgrade", upgrade);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray heard(const QString& text) {
    return QJsonDocument(QJsonObject{{"text", text}, {"durationMs", 1800}, {"pauseCount", 0}})
        .toJson(QJsonDocument::Compact);
}

QJsonArray pairs(std::initializer_list<std::pair<const char*, const char*>> list) {
    QJsonArray out;
    for (const auto& [role, content] : list)
        out.append(QJsonObject{{"role", role}, {"content", content}});
    return out;
}

} // namespace

class TestConversation : public QObject, ScreenRig {
    Q_OBJECT

    std::unique_ptr<ConversationScreen> screen() {
        auto s = std::make_unique<ConversationScreen>();
        s->setProperty("userId", "u1");
        return s;
    }
    // Starts the first built-in scene and waits for the opening line.
    std::unique_ptr<ConversationScreen> opened(const QString& opening = "Hi! What can I get you?") {
        server->enqueue(200, reply(opening));
        auto s = screen();
        s->start(0);
        [&] { QVERIFY(waitUntil([&] { return !s->busy(); })); }();
        return s;
    }
    bool idle(ConversationScreen& s) {
        return waitUntil([&] { return !s.busy() && !s.recording(); });
    }
    static QStringList texts(const ConversationScreen& s) {
        QStringList out;
        for (const ConversationTurn& t : s.turns())
            out.append(t.role + ": " + t.text);
        return out;
    }

private slots:
    void init() { setUpScreen(); }
    void cleanup() { tearDownScreen(); }

    // The picker tells the scenes apart by who the learner is in each: the
    // two job interviews above all, where the learner sits on either side.
    void everySceneSaysWhoTheLearnerIs() {
        ConversationScreen s;
        QStringList roles;
        for (const QVariant& v : s.property("scenes").toList())
            roles << v.toMap().value("role").toString();
        QCOMPARE(roles.size(), ConversationScreen::builtInScenes().size());
        QVERIFY2(!roles.contains(QString()), qPrintable(roles.join(" | ")));
        QCOMPARE(QSet<QString>(roles.begin(), roles.end()).size(), roles.size());
        QCOMPARE(roles.at(1), QString("You answer the hiring manager's questions"));
        QCOMPARE(roles.at(6), QString("You are the hiring manager: you ask the questions"));
    }

    void historyOfEachTurn() {
        auto s = opened();
        QJsonObject body = lastBody("/api/conversation/turn");
        QCOMPARE(body.value("history").toArray(), QJsonArray());
        QCOMPARE(body.value("userText").toString(), QString());
        QCOMPARE(body.value("scenario").toString(),
                 ConversationScreen::builtInScenes().at(0).prompt);
        QCOMPARE(body.value("userId").toString(), QString("u1"));
        QCOMPARE(texts(*s), QStringList{"assistant: Hi! What can I get you?"});
        QCOMPARE(fakes.speech->spoken.last(), QString("Hi! What can I get you?"));

        server->enqueue(
            200, reply("Sure, what size?", "I'd like a latte, please.", "Could I get a latte?"));
        QVERIFY(s->send("  I want latte  "));
        QVERIFY(s->busy());
        QVERIFY(idle(*s));
        body = lastBody("/api/conversation/turn");
        QCOMPARE(body.value("history").toArray(),
                 pairs({{"assistant", "Hi! What can I get you?"}}));
        QCOMPARE(body.value("userText").toString(), QString("I want latte"));
        QCOMPARE(s->turns().size(), 3);
        const ConversationTurn mine = s->turns().at(1);
        QCOMPARE(mine.text, QString("I want latte"));
        QCOMPARE(mine.correction, QString("I'd like a latte, please."));
        QCOMPARE(mine.upgrade, QString("Could I get a latte?"));
        QCOMPARE(s->turns().at(2).text, QString("Sure, what size?"));

        // Corrections are shown, never sent back.
        server->enqueue(200, reply("Coming right up."));
        QVERIFY(s->send("Large"));
        QVERIFY(idle(*s));
        QCOMPARE(lastBody("/api/conversation/turn").value("history").toArray(),
                 pairs({{"assistant", "Hi! What can I get you?"},
                        {"user", "I want latte"},
                        {"assistant", "Sure, what size?"}}));
        QCOMPARE(s->turns().at(3).correction, QString());
        QCOMPARE(s->turns().at(3).upgrade, QString());
    }

    void failedTurnsKeepTheMessage_data() {
        QTest::addColumn<int>("status"); // 0: nothing listens
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("needsModel");
        QTest::newRow("server down") << 0 << QByteArray() << false;
        QTest::newRow("server error") << 500 << QByteArray(R"({"error":"boom"})") << false;
        QTest::newRow("no reply key") << 200 << QByteArray(R"({"correction":"x"})") << false;
        QTest::newRow("unusable model answer")
            << 502 << QByteArray(R"({"error":"unusable"})") << false;
        QTest::newRow("no language model")
            << 503 << QByteArray(R"({"error":"conversation needs a language model"})") << true;
    }
    void failedTurnsKeepTheMessage() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, needsModel);
        auto s = opened();
        if (status == 0)
            serverDown();
        else
            server->enqueue(status, body);
        QVERIFY(s->send("Can I have a tea?"));
        QVERIFY(idle(*s));
        QCOMPARE(texts(*s),
                 (QStringList{"assistant: Hi! What can I get you?", "user: Can I have a tea?"}));
        QCOMPARE(s->turns().last().correction, QString());
        QCOMPARE(s->partnerUnavailable(), needsModel);
        QCOMPARE(notices->shown(), !needsModel);
        if (!needsModel) {
            QCOMPARE(notices->text(), QString("Could not reach your AI partner. Check your "
                                              "internet connection and send your message again."));
            QCOMPARE(s->caption(), QString("Click and answer"));
            return;
        }
        // While the partner is missing nothing else can be sent.
        QVERIFY(!s->send("Hello?"));
        await(s->_toggleMic());
        QVERIFY(fakes.recorder->started.isEmpty());

        // "Try again" sends the same turn; the message gets its correction.
        server->enqueue(200, reply("One tea, coming up.", "Could I have a tea?"));
        const int before = requestsTo("/api/conversation/turn");
        s->tryAgain();
        QVERIFY(!s->partnerUnavailable());
        QVERIFY(idle(*s));
        QCOMPARE(requestsTo("/api/conversation/turn"), before + 1);
        const QJsonObject sent = lastBody("/api/conversation/turn");
        QCOMPARE(sent.value("userText").toString(), QString("Can I have a tea?"));
        QCOMPARE(sent.value("history").toArray(),
                 pairs({{"assistant", "Hi! What can I get you?"}}));
        QCOMPARE(s->turns().size(), 3);
        QCOMPARE(s->turns().at(1).correction, QString("Could I have a tea?"));
    }

    void openingWithoutModelCanBeRetried() {
        server->enqueue(503, R"({"error":"conversation needs a language model"})");
        auto s = screen();
        s->start(2);
        QVERIFY(waitUntil([&] { return s->partnerUnavailable(); }));
        QVERIFY(!s->busy());
        QVERIFY(s->turns().isEmpty());
        QCOMPARE(s->sceneTitle(), QString("Restaurant"));
        server->enqueue(200, reply("Good evening! A table for one?"));
        s->tryAgain();
        QVERIFY(idle(*s));
        QCOMPARE(lastBody("/api/conversation/turn").value("userText").toString(), QString());
        QCOMPARE(texts(*s), QStringList{"assistant: Good evening! A table for one?"});
    }

    void customScene_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("title");
        QTest::newRow("short, trimmed, capitalised") << "  planning a team picnic!  "
                                                     << "Planning a team picnic!";
        QTest::newRow("long: whole, on one line")
            << "asking my landlord to fix\nthe heating   before winter"
            << "Asking my landlord to fix the heating before winter";
        QTest::newRow("already capitalised") << "Job interview at a bank"
                                             << "Job interview at a bank";
    }
    void customScene() {
        QFETCH(QString, typed);
        QFETCH(QString, title);
        server->enqueue(200, reply("Let's begin."));
        auto s = screen();
        s->setProperty("customText", typed);
        s->startCustom();
        QVERIFY(idle(*s));
        QCOMPARE(s->sceneTitle(), title);
        QCOMPARE(s->sceneIcon(), ConversationScreen::customIcon());
        QCOMPARE(lastBody("/api/conversation/turn").value("scenario").toString(),
                 QString("The learner chose this scene, play your role and discuss their topic: "
                         "%1. Ask concrete questions about it so they keep talking.")
                     .arg(typed.trimmed()));
        QCOMPARE(s->property("customText").toString(), typed); // the field keeps its text
    }

    void emptyCustomSceneStartsNothing() {
        auto s = screen();
        s->setProperty("customText", " \n\t ");
        s->startCustom();
        QVERIFY(!s->hasScene());
        QVERIFY(!s->busy());
        QCOMPARE(requestsTo("/api/conversation/turn"), 0);
        QCOMPARE(notices->text(),
                 QString::fromUtf8("First describe your scene — for example: \"you are my "
                                   "project manager, let's discuss my app project\""));
        QCOMPARE(notices->durationMs(), 4000);
    }

    void spokenAnswer() {
        auto s = opened();
        const int stopsBefore = fakes.speech->stops;
        await(s->_toggleMic());
        QVERIFY(s->recording());
        QCOMPARE(s->caption(), QString::fromUtf8("Speak — click to stop"));
        QVERIFY(fakes.speech->stops > stopsBefore); // the partner is interrupted
        const QString file = fakes.recorder->started.last();
        QVERIFY(QFileInfo(file).fileName().startsWith("velorin-conv-"));
        QVERIFY(file.endsWith(".wav"));
        server->route("/api/transcribe", 200, heard("I'd like a cappuccino"));
        server->enqueue(200, reply("Great choice.", "", "A cappuccino, please."));
        await(s->_toggleMic());
        QVERIFY(idle(*s));
        QCOMPARE(lastBody("/api/conversation/turn").value("userText").toString(),
                 QString("I'd like a cappuccino"));
        QCOMPARE(s->turns().at(1).upgrade, QString("A cappuccino, please."));
        QCOMPARE(s->turns().at(1).correction, QString());
        QVERIFY(!QFile::exists(file));
    }

    void answersThatSendNothing_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("transcript");
        QTest::addColumn<bool>("fileKept");
        QTest::addColumn<QString>("notice");
        QTest::newRow("empty transcript")
            << 200 << heard("   ") << false
            << QString("No words were heard. Say it again, or type your message.");
        QTest::newRow("transcription failed")
            << 502 << QByteArray("{}") << true
            << QString("Your recording could not be transcribed. Say it again, or type your "
                       "message.");
    }
    void answersThatSendNothing() {
        QFETCH(int, status);
        QFETCH(QByteArray, transcript);
        QFETCH(bool, fileKept);
        QFETCH(QString, notice);
        auto s = opened();
        server->route("/api/transcribe", status, transcript);
        await(s->_toggleMic());
        const QString file = fakes.recorder->started.last();
        await(s->_toggleMic());
        QVERIFY(idle(*s));
        QCOMPARE(requestsTo("/api/conversation/turn"), 1);
        QCOMPARE(s->turns().size(), 1);
        QCOMPARE(s->caption(), QString("Click and answer"));
        // Said, and nothing came of it: the learner is told how to go on.
        QVERIFY(notices->shown());
        QCOMPARE(notices->text(), notice);
        QCOMPARE(QFile::exists(file), fileKept);
    }

    void refusedMicrophoneAndBusyTaps() {
        auto s = opened();
        fakes.recorder->permission = false;
        await(s->_toggleMic());
        QVERIFY(!s->recording());
        QVERIFY(fakes.recorder->started.isEmpty());
        QVERIFY(!notices->shown());

        // While a turn is pending, neither the microphone nor typing starts another.
        fakes.recorder->permission = true;
        server->enqueue(ScriptedServer::Reply{200, reply("Sure."), {}, 400, false});
        QVERIFY(s->send("One tea"));
        QVERIFY(!s->send("And a cookie"));
        await(s->_toggleMic());
        QVERIFY(fakes.recorder->started.isEmpty());
        QVERIFY(idle(*s));
        QCOMPARE(requestsTo("/api/conversation/turn"), 2);
        QVERIFY(!s->send("   "));
    }

    void changingSceneDropsThePendingTurn() {
        auto s = opened();
        server->enqueue(ScriptedServer::Reply{200, reply("Too late."), {}, 300, false});
        QVERIFY(s->send("Hello"));
        s->changeScene();
        QVERIFY(!s->hasScene());
        QVERIFY(!s->busy());
        QVERIFY(waitUntil([&] { return requestsTo("/api/conversation/turn") == 2; }));
        QTest::qWait(500);
        QCOMPARE(s->turns().size(), 2); // kept until the next scene, without the late reply
        QVERIFY(!fakes.speech->spoken.contains("Too late."));

        server->enqueue(200, reply("Your passport, please."));
        s->start(3);
        QVERIFY(s->turns().isEmpty());
        QVERIFY(idle(*s));
        QCOMPARE(texts(*s), QStringList{"assistant: Your passport, please."});
        QCOMPARE(lastBody("/api/conversation/turn").value("history").toArray(), QJsonArray());
    }
};

QTEST_MAIN(TestConversation)
#include "tst_conversation.moc"
