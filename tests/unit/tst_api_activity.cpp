// Activity endpoints against a scripted server: conversation turns, stories
// (with the photo upload), traps, the level check and the word bank.
#include "api_fixture.h"

#include <QTemporaryDir>

namespace {

// These overloads flatten each result into one line that a data row can spell out. Empty fields
// keep their separators, so a turn with only a reply reads "Hi||".
QString render(const ConversationReply& r) {
    return QStringList{r.reply, r.correction, r.upgrade}.join("|");
}
QString render(const StoryResult& r) {
    // The :: is needed: the overloads in this namespace hide the global render from an unqualified
    // call, and none of them takes a number.
    return QStringList{::render(r.score), r.feedback, r.improved, r.connectors.join(",")}.join("|");
}
// Traps are joined in list order, so the rendered text also checks that the order of the reply is
// kept.
QString render(const QList<Trap>& traps) {
    QStringList out;
    for (const Trap& t : traps)
        out << QStringList{t.key, t.title, t.rule, t.wrong, t.right}.join("|");
    return out.join(";");
}
QString render(const LevelCheck& c) {
    QStringList history;
    // Times are turned into UTC with milliseconds, so the expected text depends neither on the
    // machine's time zone nor on the offset in the reply.
    for (const LevelCheckEntry& e : c.history)
        history << e.at.toUTC().toString(Qt::ISODateWithMs) + "/" + e.level + "/" +
                       ::render(e.score);
    return QStringList{c.level, c.sentences.join(","), history.join(",")}.join("|");
}
QString render(const QList<WordEntry>& list) {
    QStringList out;
    for (const WordEntry& w : list)
        out << w.word + "=" + w.meaning + "(" + w.kind + ")";
    return out.join(",");
}
QString render(const WordBank& b) {
    // The two lists go in through one arg() call, which fills both places in a single pass. With
    // chained calls, a "%3" inside a word of the first list would be taken for a placeholder.
    return QStringLiteral("%1|%2|%3").arg(b.total).arg(render(b.due), render(b.starred));
}

// Path of the photo to upload. The lambdas in the call table capture nothing, so the path reaches
// them through this global, which initTestCase sets before a test runs.
QString g_photo;

// Gives the call for a name used in the data rows, which must match a key exactly; an unlisted
// name yields a default-constructed Call. The table is static and built on first use, and its
// lambdas send nothing until they are run.
Call activityCall(const QString& name) {
    static const QHash<QString, Call> calls{
        {"conversationTurn opening",
         []() -> QCoro::Task<QString> {
             // The opening turn has neither history nor user text. Both must still be sent, as []
             // and "", not left out.
             auto turn = Api::conversationTurn({}, "You are a barista.", "u1", "");
             co_return render(co_await std::move(turn));
         }},
        {"conversationTurn",
         []() -> QCoro::Task<QString> {
             // The quotes inside the second turn test escaping: they must arrive as \" in the JSON
             // body.
             const QList<ChatTurn> history{{"assistant", "Hi! What can I get you?"},
                                           {"user", "A coffee, \"please\"."}};
             auto turn = Api::conversationTurn(history, "You are a barista.", "u1", "Make it big");
             co_return render(co_await std::move(turn));
         }},
        {"storyTask", []() -> QCoro::Task<QString> { co_return co_await Api::storyTask("u1"); }},
        {"storyEvaluate",
         []() -> QCoro::Task<QString> {
             co_return render(co_await Api::storyEvaluate("Once upon a time", "Tell it", "u1"));
         }},
        {"storyTaskFromMedia",
         []() -> QCoro::Task<QString> {
             // g_photo is read when the call runs, not when the table is built.
             co_return co_await Api::storyTaskFromMedia(g_photo, "photo", "u1");
         }},
        {"traps", []() -> QCoro::Task<QString> { co_return render(co_await Api::traps()); }},
        {"levelCheck",
         []() -> QCoro::Task<QString> { co_return render(co_await Api::levelCheck("u1")); }},
        {"submitLevelCheck",
         []() -> QCoro::Task<QString> {
             // Both members are optional and rendered apart: no previous score with check id 9
             // gives "none #9", and a score of 64.5 without an id gives "64.5".
             const LevelCheckOutcome p = co_await Api::submitLevelCheck("u1", 72.5);
             co_return (p.previousScore ? ::render(*p.previousScore) : QString("none")) +
                 (p.checkId ? QStringLiteral(" #%1").arg(*p.checkId) : QString());
         }},
        {"submitLevelCheck whole",
         []() -> QCoro::Task<QString> {
             const LevelCheckOutcome p = co_await Api::submitLevelCheck("u1", 80.0);
             co_return p.previousScore ? ::render(*p.previousScore) : QString("none");
         }},
        {"wordBank",
         []() -> QCoro::Task<QString> { co_return render(co_await Api::wordBank("u1")); }},
    };
    return calls.value(name);
}

// Building blocks for larger replies: rows join them with more JSON text, so each must stay a
// complete object without a trailing comma.
const QByteArray kTrap =
    R"({"key":"since-for","title":"Since or for","rule":"R","wrong":"W","right":"X"})";
const QByteArray kEntry = R"({"level":"beginner","score":55,"createdAt":"2026-03-01T09:30:00Z"})";

} // namespace

class TestApiActivity : public QObject {
    Q_OBJECT

    ApiRig rig;
    // Lives as long as the test object and removes the photo with it. The rig is restarted for
    // every row, but the directory and its file are shared by all of them.
    QTemporaryDir dir;

private slots:
    // Runs once, before the first init(). The later tests only read the photo, so one copy is
    // enough.
    void initTestCase() {
        QVERIFY(dir.isValid());
        g_photo = dir.filePath("beach day.jpg");
        QFile f(g_photo);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Writes 3004 bytes: four given ones and 3000 of filler. The length is passed explicitly,
        // so it does not depend on a terminator. The file is closed when f goes out of scope,
        // before an upload reads it.
        f.write(QByteArray("\xff\xd8\xff\xe0", 4) + QByteArray(3000, '\x7f'));
    }
    void init() { rig.start(); }
    void cleanup() { rig.stop(); }

    // There is no row for storyTaskFromMedia, because request() expects a JSON content type and
    // that call sends a form. It has its own test at the end of the class.
    void request_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("opening turn: empty history and text")
            << "conversationTurn opening" << QByteArray("POST")
            << QByteArray("/api/conversation/turn")
            << QByteArray(
                   R"({"scenario":"You are a barista.","history":[],"userText":"","userId":"u1"})");
        // Earlier turns go into history, oldest first, and the new text only into userText, so it
        // must not appear in both.
        QTest::newRow("later turn: history in order, new text apart")
            << "conversationTurn" << QByteArray("POST")
            << QByteArray("/api/conversation/turn")
            // Members of the history entries come in Qt's (sorted) order.
            << QByteArray("{\"scenario\":\"You are a barista.\",\"history\":[{\"content\":"
                          "\"Hi! What can I get you?\",\"role\":\"assistant\"},{\"content\":"
                          "\"A coffee, \\\"please\\\".\",\"role\":\"user\"}],\"userText\":"
                          "\"Make it big\",\"userId\":\"u1\"}");
        QTest::newRow("story task")
            << "storyTask" << QByteArray("GET") << QByteArray("/api/story/task/u1") << QByteArray();
        QTest::newRow("story evaluation")
            << "storyEvaluate" << QByteArray("POST") << QByteArray("/api/story/evaluate")
            << QByteArray(R"({"userId":"u1","task":"Tell it","story":"Once upon a time"})");
        QTest::newRow("traps") << "traps" << QByteArray("GET") << QByteArray("/api/traps")
                               << QByteArray();
        QTest::newRow("level check") << "levelCheck" << QByteArray("GET")
                                     << QByteArray("/api/levelcheck/u1") << QByteArray();
        // Scores are real numbers, but a whole one is written without a fraction: 72.5 stays 72.5,
        // while the 80.0 of the next row is sent as 80.
        QTest::newRow("level check submission: a real score")
            << "submitLevelCheck" << QByteArray("POST") << QByteArray("/api/levelcheck")
            << QByteArray(R"({"userId":"u1","score":72.5})");
        QTest::newRow("level check submission: a whole score")
            << "submitLevelCheck whole" << QByteArray("POST") << QByteArray("/api/levelcheck")
            << QByteArray(R"({"userId":"u1","score":80})");
        QTest::newRow("word bank")
            << "wordBank" << QByteArray("GET") << QByteArray("/api/wordbank/u1") << QByteArray();
    }
    // Looks only at the outgoing request: no reply is scripted and the outcome is ignored. The
    // size check stops the test before first() could be called on an empty list.
    void request() {
        QFETCH(QString, call);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        outcome(activityCall(call));
        QCOMPARE(rig.server->requests.size(), 1);
        const ScriptedServer::Request& r = rig.server->requests.first();
        QCOMPARE(r.method, method);
        QCOMPARE(r.path, path);
        QCOMPARE(r.body, body);
        QCOMPARE(r.headers.value("content-type"), QByteArray("application/json"));
        QCOMPARE(r.headers.value("authorization"), QByteArray("Bearer tok"));
    }

    void reply_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("turn full")
            << "conversationTurn"
            << QByteArray(R"({"reply":"Sure!","correction":"a coffee","upgrade":"Could I get"})")
            << "ok: Sure!|a coffee|Could I get";
        // Only reply is required in a turn. A missing or null correction or upgrade becomes an
        // empty string, but a number there is a type error.
        QTest::newRow("turn with only reply")
            << "conversationTurn" << QByteArray(R"({"reply":"Hi"})") << "ok: Hi||";
        QTest::newRow("turn nulls")
            << "conversationTurn"
            << QByteArray(R"({"reply":"Hi","correction":null,"upgrade":null})") << "ok: Hi||";
        QTest::newRow("turn without reply")
            << "conversationTurn" << QByteArray(R"({"correction":"x"})") << "type";
        QTest::newRow("turn correction number")
            << "conversationTurn" << QByteArray(R"({"reply":"Hi","correction":1})") << "type";

        QTest::newRow("story task") << "storyTask" << QByteArray(R"({"task":"Tell about a trip"})")
                                    << "ok: Tell about a trip";
        QTest::newRow("story task missing") << "storyTask" << QByteArray(R"({})") << "type";
        QTest::newRow("story task a list") << "storyTask" << QByteArray(R"(["t"])") << "type";
        QTest::newRow("story result full")
            << "storyEvaluate"
            << QByteArray(
                   R"({"score":72.5,"feedback":"F","improved":"I","connectors":["then","so"]})")
            << "ok: 72.5|F|I|then,so";
        // The score is the one required member of a story result. Feedback and improved are absent
        // here and connectors is null, which gives three empty fields: "80|||".
        QTest::newRow("story integer score, null connectors")
            << "storyEvaluate" << QByteArray(R"({"score":80,"connectors":null})") << "ok: 80|||";
        QTest::newRow("story without score")
            << "storyEvaluate" << QByteArray(R"({"feedback":"F"})") << "type";
        // One element of the wrong type fails the whole result; the good connector before it is
        // not returned alone.
        QTest::newRow("story connector not text")
            << "storyEvaluate" << QByteArray(R"({"score":1,"connectors":["so",2]})") << "type";
        QTest::newRow("story improved number")
            << "storyEvaluate" << QByteArray(R"({"score":1,"improved":3})") << "type";
        QTest::newRow("media task")
            << "storyTaskFromMedia" << QByteArray(R"({"task":"Describe it"})") << "ok: Describe it";
        QTest::newRow("media task number")
            << "storyTaskFromMedia" << QByteArray(R"({"task":5})") << "type";

        // The order is that of the reply, not sorted: by key, "k2" would come before "since-for".
        QTest::newRow("traps in order")
            << "traps"
            << "[" + kTrap + R"(,{"key":"k2","title":"T","rule":"R","wrong":"W","right":"X"}])"
            << "ok: since-for|Since or for|R|W|X;k2|T|R|W|X";
        QTest::newRow("traps empty") << "traps" << QByteArray("[]") << "ok: ";
        QTest::newRow("trap without right")
            << "traps" << QByteArray(R"([{"key":"k","title":"T","rule":"R","wrong":"W"}])")
            << "type";
        QTest::newRow("one bad trap fails all") << "traps"
                                                << "[" + kTrap + ",null]"
                                                << "type";

        // The first entry has no milliseconds and is rendered with .000. The second is two hours
        // ahead of UTC, so 10:00:00.250+02:00 becomes 08:00:00.250Z.
        QTest::newRow("level check full")
            << "levelCheck"
            << R"({"level":"intermediate","sentences":["A","B"],"history":[)" + kEntry +
                   R"(,{"level":"intermediate","score":71.5,"createdAt":"2026-04-02T10:00:00.250+02:00"}]})"
            << "ok: intermediate|A,B|2026-03-01T09:30:00.000Z/beginner/55,"
               "2026-04-02T08:00:00.250Z/intermediate/71.5";
        // Empty lists are fine for a level check, but they must be present: the row below without
        // history is a type error.
        QTest::newRow("level check empty lists")
            << "levelCheck" << QByteArray(R"({"level":"beginner","sentences":[],"history":[]})")
            << "ok: beginner||";
        QTest::newRow("entry without createdAt")
            << "levelCheck"
            << QByteArray(R"({"level":"b","sentences":[],"history":[{"level":"b","score":1}]})")
            << "type";
        // The value is a string, so its JSON type is right, yet text that cannot be read as a date
        // is reported as a type error as well.
        QTest::newRow("createdAt not a date")
            << "levelCheck"
            << QByteArray(
                   R"({"level":"b","sentences":[],"history":[{"level":"b","score":1,"createdAt":"yesterday"}]})")
            << "type";
        QTest::newRow("entry score text")
            << "levelCheck"
            << QByteArray(
                   R"({"level":"b","sentences":[],"history":[{"level":"b","score":"1","createdAt":"2026-03-01T09:30:00Z"}]})")
            << "type";
        QTest::newRow("history missing")
            << "levelCheck" << QByteArray(R"({"level":"b","sentences":[]})") << "type";
        QTest::newRow("sentence not text")
            << "levelCheck" << QByteArray(R"({"level":"b","sentences":[1],"history":[]})")
            << "type";

        QTest::newRow("previous score")
            << "submitLevelCheck" << QByteArray(R"({"previousScore":64.5})") << "ok: 64.5";
        // A missing previousScore and a null one mean the same, no earlier check. The text "64" is
        // not converted and fails.
        QTest::newRow("first check: none")
            << "submitLevelCheck" << QByteArray(R"({})") << "ok: none";
        QTest::newRow("previous score null")
            << "submitLevelCheck" << QByteArray(R"({"previousScore":null})") << "ok: none";
        QTest::newRow("previous score text")
            << "submitLevelCheck" << QByteArray(R"({"previousScore":"64"})") << "type";
        QTest::newRow("the stored check's id")
            << "submitLevelCheck" << QByteArray(R"({"previousScore":null,"checkId":9})")
            << "ok: none #9";
        // An id must be a whole number: 9 is accepted, 9.5 is refused and not cut to 9. The word
        // bank total below is treated differently.
        QTest::newRow("a fractional check id")
            << "submitLevelCheck" << QByteArray(R"({"previousScore":50,"checkId":9.5})") << "type";

        // The total is cut to a whole number, 12.9 to 12. An entry needs only its word: "vivid"
        // gets an empty meaning and the kind vocab, hence "vivid=(vocab)".
        QTest::newRow("word bank full")
            << "wordBank"
            << QByteArray(
                   R"({"total":12.9,"due":[{"word":"brisk","meaning":"quick","kind":"booster"}],"starred":[{"word":"vivid"}]})")
            << "ok: 12|brisk=quick(booster)|vivid=(vocab)";
        // Unlike the lists of a level check, due and starred may be missing or null and then count
        // as empty. The total has no such default.
        QTest::newRow("word bank minimal")
            << "wordBank" << QByteArray(R"({"total":0})") << "ok: 0||";
        QTest::newRow("word bank nulls")
            << "wordBank" << QByteArray(R"({"total":3,"due":null,"starred":null})") << "ok: 3||";
        QTest::newRow("word bank without total")
            << "wordBank" << QByteArray(R"({"due":[]})") << "type";
        QTest::newRow("word entry without word")
            << "wordBank" << QByteArray(R"({"total":1,"starred":[{"meaning":"m"}]})") << "type";
        QTest::newRow("word entry kind number")
            << "wordBank" << QByteArray(R"({"total":1,"due":[{"word":"w","kind":1}]})") << "type";
    }
    // Queues the scripted reply before starting the call, then compares the rendered result or the
    // kind of failure.
    void reply() {
        QFETCH(QString, call);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        rig.server->enqueue(200, body);
        QCOMPARE(outcome(activityCall(call)), expected);
    }

    // None of the calls listed here is exempt from the 401 rule, so both 401 rows expect the
    // session to end. The other failures must leave it in place.
    void errors_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("status"); // 0: connection dropped
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("sessionEnds");
        QTest::newRow("400") << "storyEvaluate" << 400 << QByteArray("bad") << 0 << "api 400"
                             << false;
        QTest::newRow("401 ends the session")
            << "traps" << 401 << QByteArray() << 0 << "api 401" << true;
        QTest::newRow("404") << "levelCheck" << 404 << QByteArray() << 0 << "api 404" << false;
        QTest::newRow("500") << "conversationTurn" << 500 << QByteArray("x") << 0 << "api 500"
                             << false;
        // The body is a valid word bank, so only the 800 ms delay can make this row fail. It needs
        // the time limit used in the tests to be shorter than that.
        QTest::newRow("time-out") << "wordBank" << 200 << QByteArray(R"({"total":1})") << 800
                                  << "timeout" << false;
        QTest::newRow("dropped") << "submitLevelCheck" << 0 << QByteArray() << 0 << "transport"
                                 << false;
        QTest::newRow("not JSON") << "storyTask" << 200 << QByteArray("Tell a story") << 0
                                  << "format" << false;
        // The upload sends a form instead of JSON, so its failures get their own rows: it must
        // follow the same rules for 401, server errors, silence, bad JSON and a dropped
        // connection.
        QTest::newRow("media task 401 ends the session")
            << "storyTaskFromMedia" << 401 << QByteArray() << 0 << "api 401" << true;
        QTest::newRow("media task 500")
            << "storyTaskFromMedia" << 500 << QByteArray() << 0 << "api 500" << false;
        QTest::newRow("media task silent too long")
            << "storyTaskFromMedia" << 200 << QByteArray(R"({"task":"t"})") << 800 << "timeout"
            << false;
        QTest::newRow("media task not JSON")
            << "storyTaskFromMedia" << 200 << QByteArray("t") << 0 << "format" << false;
        QTest::newRow("media task dropped")
            << "storyTaskFromMedia" << 0 << QByteArray() << 0 << "transport" << false;
    }
    void errors() {
        QFETCH(QString, call);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, delayMs);
        QFETCH(QString, expected);
        QFETCH(bool, sessionEnds);
        // The body comes from the row, so a 200 can carry either a good reply that arrives too
        // late or text that does not parse.
        rig.checkFailure(activityCall(call), status, body, delayMs, expected, sessionEnds);
    }

    // Checks the upload as the server received it: the plain fields, the file part and its bytes.
    void mediaTaskUploadsTheForm() {
        rig.server->enqueue(200, R"({"task":"Describe the beach"})");
        QCOMPARE(outcome(activityCall("storyTaskFromMedia")), QString("ok: Describe the beach"));
        const ScriptedServer::Request& r = rig.server->requests.first();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path, QByteArray("/api/story/media-task"));
        QCOMPARE(r.headers.value("authorization"), QByteArray("Bearer tok"));
        // The boundary is generated by the sender, so only the start of the header can be
        // compared.
        QVERIFY(r.headers.value("content-type").startsWith("multipart/form-data; boundary="));
        // Parts are looked up by name, so their order in the form does not matter. A missing part
        // gives an empty FormPart, which the comparisons below then reject.
        QHash<QByteArray, ScriptedServer::FormPart> byName;
        for (const auto& part : ScriptedServer::formParts(r))
            byName.insert(part.name, part);
        QCOMPARE(byName.size(), 3);
        QCOMPARE(byName.value("userId").body, QByteArray("u1"));
        // A plain field must not carry a file name, since that is what marks a part as a file.
        QVERIFY(byName.value("userId").fileName.isEmpty());
        QCOMPARE(byName.value("source").body, QByteArray("photo"));
        const ScriptedServer::FormPart image = byName.value("image");
        QCOMPARE(image.fileName, QByteArray("beach day.jpg"));
        // The part is sent as generic binary data; the .jpg ending does not change its content
        // type.
        QCOMPARE(image.headers.value("content-type"), QByteArray("application/octet-stream"));
        // Reads the photo back from disk and compares all of it, so a change to any byte, or a cut
        // at some length, fails the test.
        QFile f(g_photo);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(image.body, f.readAll());
    }
};

QTEST_GUILESS_MAIN(TestApiActivity)
#include "tst_api_activity.moc"
