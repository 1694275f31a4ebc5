// The wire contract: for each endpoint, the keys the app reads strictly and
// the JSON type each must have, checked on a learner with some history.
#include "server_fixture.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTest>

#include <cmath>

namespace {

// "a.b" walks objects; "a[]" checks every element of an array (and that
// there is at least one); "" is the reply itself.
bool typeIs(const QJsonValue& v, const QString& type) {
    // A value that is undefined matches none of the types, null included. check() reports a
    // missing key before it gets here, so "string|null" accepts a null but not an absent key.
    if (type == "string")
        return v.isString();
    // JSON has a single number type, which Qt reads as a double, so an integer is a number without
    // a fraction: 12.0 passes and 81.5 does not.
    if (type == "integer")
        return v.isDouble() && std::floor(v.toDouble()) == v.toDouble();
    if (type == "number")
        return v.isDouble();
    if (type == "bool")
        return v.isBool();
    if (type == "array")
        return v.isArray();
    if (type == "object")
        return v.isObject();
    if (type == "string|null")
        return v.isString() || v.isNull();
    if (type == "number|null")
        return v.isDouble() || v.isNull();
    // A misspelled type name in a row ends here and fails the row, where returning true would hide
    // it.
    return false;
}

// Follows the path from the reply one part at a time, keeping every value reached so far, and
// returns an empty string or a description of the first mismatch. For "sentences[].vocab[].word"
// the list grows from the reply to all sentences, then to the vocabulary of all of them, then to
// each word, and the type is tested on every one.
QString check(const QJsonValue& root, const QString& path, const QString& type) {
    QList<QJsonValue> current{root};
    // Skipping empty parts means the path "" runs no step, so the type is tested on the reply
    // itself.
    for (const QString& part : path.split('.', Qt::SkipEmptyParts)) {
        const bool each = part.endsWith("[]");
        // The part "[]" alone leaves an empty key, which stands for the current value. "[].id"
        // therefore works on a reply that is an array at its top level.
        const QString key = each ? part.chopped(2) : part;
        QList<QJsonValue> next;
        for (const QJsonValue& v : current) {
            // toObject() gives an empty object for a value that is not one, so a path through a
            // string or number ends as "missing" as well.
            const QJsonValue child = key.isEmpty() ? v : v.toObject().value(key);
            if (child.isUndefined())
                return path + ": missing";
            // An empty array is refused because the parts after it would then have nothing to
            // check and would pass unseen. With nested arrays this holds for each one: a single
            // sentence with an empty vocab fails "sentences[].vocab[].word". A plain "array" type
            // without brackets accepts an empty one.
            if (each) {
                if (!child.isArray() || child.toArray().isEmpty())
                    return path + ": not a non-empty array";
                for (const QJsonValue& e : child.toArray())
                    next << e;
            } else {
                next << child;
            }
        }
        current = next;
    }
    for (const QJsonValue& v : current) {
        if (!typeIs(v, type))
            return path + ": not " + type;
    }
    return {};
}

} // namespace

// One server and one learner serve all the rows, which run in the order listed and see what
// earlier rows have changed. The rows therefore check keys and types and not values, and a row
// that needs data in a list gets it from initTestCase or from a row before it.
class TestServerContract : public QObject {
    Q_OBJECT

private slots:
    // Gives the learner the history the rows need: a path with "[]" fails on an empty list, so the
    // review, comeback, insight, progress and word bank replies must each have something to show.
    void initTestCase() {
        m_server = std::make_unique<TestServer>();
        TestServer& s = *m_server;
        m_auth = s.registerUser("contract@example.org");
        const QString id = idOf(m_auth), token = tokenOf(m_auth);
        // Only the sentence and the transcript vary between attempts. The captures are by
        // reference, which is fine while the lambda is used inside this function alone.
        auto attempt = [&](const QString& target, const QString& spoken) {
            return s.post("/practice/attempt",
                          {{"userId", id},
                           {"topicId", 2},
                           {"targetSentence", target},
                           {"spokenTranscript", spoken},
                           {"style", "travel"},
                           {"durationMs", 2480},
                           {"pauseCount", 1},
                           {"confidence", QJsonValue::Null}},
                          token);
        };
        // The same sentence is said first with most words missing and then in full. This gives it
        // a poor first attempt and a better later one, as the comebacks row needs at least one
        // sentence with a first and a best score.
        attempt("Could I have the menu, please?", "could please");
        attempt("Could I have the menu, please?", "could I have the menu please");
        // Five attempts that each leave out "two" repeat one mistake, so the learner has a
        // sentence that never went well, and a pattern, for the rows on review and insights.
        for (int i = 0; i < 5; ++i)
            attempt("A table for two, please.", "a table for please");
        // Starred without a meaning, while the word bank row wants a string as the meaning of
        // every word that is due.
        s.post("/wordbank/star",
               {{"userId", id}, {"word", "menu"}, {"meaning", QJsonValue::Null}, {"starred", true}},
               token);
        // The "level check" row expects a non-empty history and comes before the row that submits
        // a score, so the entry has to be made here.
        s.post("/levelcheck", {{"userId", id}, {"score", 70}}, token);
    }
    // Takes the server down at the end of the run, while the application object still exists. If
    // initTestCase failed before creating it, reset() on the empty pointer does nothing.
    void cleanupTestCase() { m_server.reset(); }

    // Rows write the learner's id as "ME", in the path or as the body's userId, and replyShapes()
    // puts the real one in. Each expected entry is a path for check(), a space and a type for
    // typeIs().
    void replyShapes_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QStringList>("expect"); // "path type" pairs
        // For the GET rows, whose request is sent without a body.
        const QJsonObject none;
        QTest::newRow("health") << "GET"
                                << "/health" << none
                                << QStringList{"status string", "model bool",
                                               "transcription string"};
        // The reply is an array at its top level. "[] object" tests each element itself, and the
        // entries after it test the element's keys.
        QTest::newRow("topics") << "GET"
                                << "/topics" << none
                                << QStringList{"[] object",
                                               "[].id integer",
                                               "[].title string",
                                               "[].description string",
                                               "[].grammarFocus string",
                                               "[].icon string"};
        // Every sentence must have at least one vocabulary entry because of "vocab[]", while
        // boosters only has to be an array and may be empty.
        QTest::newRow("generate") << "POST"
                                  << "/practice/generate"
                                  << QJsonObject{{"userId", "ME"},
                                                 {"topicId", 2},
                                                 {"count", 5},
                                                 {"style", "travel"}}
                                  << QStringList{"sentences[].sentence string",
                                                 "sentences[].grammar string",
                                                 "sentences[].vocab array",
                                                 "sentences[].vocab[].word string",
                                                 "sentences[].vocab[].meaning string",
                                                 "sentences[].boosters array"};
        // The duration is null here, unlike in the attempts of initTestCase, and wpm must still
        // come back as a number.
        QTest::newRow("attempt") << "POST"
                                 << "/practice/attempt"
                                 << QJsonObject{{"userId", "ME"},
                                                {"topicId", 1},
                                                {"targetSentence", "Hello there."},
                                                {"spokenTranscript", "hello"},
                                                {"style", "friendly"},
                                                {"durationMs", QJsonValue::Null},
                                                {"pauseCount", 0},
                                                {"confidence", QJsonValue::Null}}
                                 << QStringList{"score number",        "fluencyScore number",
                                                "wpm number",          "feedback string",
                                                "tips array",          "levelUp bool",
                                                "newLevel string|null"};
        // Needs a sentence due for review, which the attempts made in initTestCase have to supply.
        QTest::newRow("review") << "GET"
                                << "/review/ME" << none
                                << QStringList{"[].sentence string", "[].topicId integer",
                                               "[].style string", "[].lastScore number"};
        // The entry starts with the space, so its path is empty and the reply as a whole must be
        // an object.
        QTest::newRow("star") << "POST"
                              << "/wordbank/star"
                              << QJsonObject{{"userId", "ME"},
                                             {"word", "gist"},
                                             {"meaning", "main idea"},
                                             {"starred", true}}
                              << QStringList{" object"};
        QTest::newRow("drill") << "POST"
                               << "/practice/drill"
                               << QJsonObject{{"userId", "ME"}, {"focus", "menu"}}
                               << QStringList{"topicId integer", "sentences[].sentence string"};
        QTest::newRow("trap drill")
            << "POST"
            << "/traps/drill" << QJsonObject{{"userId", "ME"}, {"trap", "make-do"}}
            << QStringList{"topicId integer", "rule string", "sentences[].sentence string"};
        // The words are null, yet the drill must have at least one sentence. By now "menu" and
        // "gist" have been starred.
        QTest::newRow("word bank drill")
            << "POST"
            << "/wordbank/drill" << QJsonObject{{"userId", "ME"}, {"words", QJsonValue::Null}}
            << QStringList{"topicId integer", "sentences[].sentence string"};
        QTest::newRow("user get") << "GET"
                                  << "/users/ME" << none
                                  << QStringList{"id string", "name string", "level string",
                                                 "dailyGoal integer"};
        // The body has no userId, so only the path gets the real id.
        QTest::newRow("user put") << "PUT"
                                  << "/users/ME"
                                  << QJsonObject{{"name", "C"},
                                                 {"level", "beginner"},
                                                 {"dailyGoal", 12}}
                                  << QStringList{"id string", "dailyGoal integer"};
        // The password here and in the login row has to be the one registerUser() in the fixture
        // signs up with.
        QTest::newRow("recovery code")
            << "POST"
            << "/auth/recovery-code" << QJsonObject{{"userId", "ME"}, {"password", "secret-pass"}}
            << QStringList{"recoveryCode string"};
        // The learner is identified by the e-mail address given to registerUser(), so there is no
        // id to fill in. Later rows go on sending the token from the registration, which must
        // therefore still work after this second login.
        QTest::newRow("login") << "POST"
                               << "/auth/login"
                               << QJsonObject{{"email", "contract@example.org"},
                                              {"password", "secret-pass"}}
                               << QStringList{"token string", "user.id string", "user.name string"};
        QTest::newRow("story task") << "GET"
                                    << "/story/task/ME" << none << QStringList{"task string"};
        // "connectors[]" asks for at least one connector in the reply, so the story is one that
        // uses "First" and "then".
        QTest::newRow("story evaluate") << "POST"
                                        << "/story/evaluate"
                                        << QJsonObject{{"userId", "ME"},
                                                       {"task", "t"},
                                                       {"story", "First we met, then we talked."}}
                                        << QStringList{"score number", "feedback string",
                                                       "improved string", "connectors[] string"};
        QTest::newRow("traps") << "GET"
                               << "/traps" << none
                               << QStringList{"[].key string", "[].title string", "[].rule string",
                                              "[].wrong string", "[].right string"};
        QTest::newRow("level check")
            << "GET"
            << "/levelcheck/ME" << none
            << QStringList{"level string", "sentences[] string", "history[].level string",
                           "history[].score number", "history[].createdAt string"};
        // The score has a fraction, so the endpoint has to take more than whole numbers. The
        // previous score may be null, but the key must be there.
        QTest::newRow("level check submit")
            << "POST"
            << "/levelcheck" << QJsonObject{{"userId", "ME"}, {"score", 81.5}}
            << QStringList{"previousScore number|null"};
        // Both lists must have an entry: a word that is due and one that is starred.
        QTest::newRow("word bank")
            << "GET"
            << "/wordbank/ME" << none
            << QStringList{"total integer", "due[].word string", "due[].meaning string",
                           "due[].kind string", "starred[].word string"};
        // The averages at the top level must be whole numbers, while those inside perTopic and
        // daily may have a fraction. All three lists, recent included, need at least one attempt
        // on record.
        QTest::newRow("progress") << "GET"
                                  << "/progress/ME" << none
                                  << QStringList{"streakDays integer",
                                                 "practicedToday bool",
                                                 "totalAttempts integer",
                                                 "avgScore integer",
                                                 "avgFluency integer",
                                                 "todayCount integer",
                                                 "dailyGoal integer",
                                                 "userName string",
                                                 "level string",
                                                 "perTopic[].topicId integer",
                                                 "perTopic[].avgScore number",
                                                 "recent[].targetSentence string",
                                                 "recent[].score number",
                                                 "recent[].feedback string",
                                                 "daily[].date string",
                                                 "daily[].count integer",
                                                 "daily[].avgScore number",
                                                 "daily[].avgWpm number"};
        QTest::newRow("comebacks") << "GET"
                                   << "/comebacks/ME" << none
                                   << QStringList{"[].sentence string", "[].firstSpoken string",
                                                  "[].firstScore number", "[].bestScore number"};
        // The value of "ready" is not checked, but the list of weaknesses must not be empty, which
        // rules out a reply for a learner with too little history.
        QTest::newRow("insights") << "GET"
                                  << "/insights/ME" << none
                                  << QStringList{"ready bool", "weaknesses[].title string",
                                                 "weaknesses[].detail string", "drillFocus string"};
        QTest::newRow("report") << "GET"
                                << "/report/ME" << none
                                << QStringList{"ready bool", "report string"};
    }
    // Sends the row's request as the shared learner, then checks the status, the headers and each
    // expected path in turn.
    void replyShapes() {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QJsonObject, body);
        QFETCH(QStringList, expect);
        TestServer& s = *m_server;
        const QString id = idOf(m_auth);
        // The slash in "/ME" limits the replacement to the start of a path segment: "/review/ME"
        // becomes "/review/" and the id. A copy is changed because replace() works in place.
        const std::string p = QString(path).replace("/ME", "/" + id).toStdString();
        // A body without a userId gives an undefined value here, which is not equal to "ME", so
        // nothing is added to it.
        if (body.value("userId") == QJsonValue("ME"))
            body.insert("userId", id);
        // Any method other than GET and PUT is sent as a POST, so a new kind of request needs a
        // branch of its own. The token goes along even where the row is not about the learner, as
        // with /health.
        const Reply r = method == "GET"   ? s.get(p, tokenOf(m_auth))
                        : method == "PUT" ? s.put(p, body, tokenOf(m_auth))
                                          : s.post(p, body, tokenOf(m_auth));
        // Checked before the shape, so that an error reply is reported by its status and not as a
        // missing key.
        QCOMPARE(r.status, 200);
        QVERIFY2(r.header("Content-Type").startsWith("application/json"), r.body.constData());
        QVERIFY2(!r.json.isUndefined(), r.body.constData());
        // The handling time in milliseconds, which clients subtract from
        // their round trip.
        static const QRegularExpression timing(QStringLiteral("^app;dur=[0-9]+\\.[0-9]+$"));
        // The pattern covers the whole header and wants digits on both sides of the point:
        // "app;dur=3.25" passes and "app;dur=3" does not.
        QVERIFY2(timing.match(r.header("Server-Timing")).hasMatch(),
                 qPrintable(r.header("Server-Timing")));
        for (const QString& e : expect) {
            // The entry is split at its last space, so a type must not contain one:
            // "perTopic[].avgScore number" gives the path "perTopic[].avgScore" and the type
            // "number".
            const qsizetype space = e.lastIndexOf(' ');
            const QString problem = check(r.json, e.left(space), e.mid(space + 1));
            // The message quotes at most the first 400 bytes of the reply, enough to see its shape
            // without flooding the log.
            QVERIFY2(problem.isEmpty(),
                     qPrintable(problem + " in " + QString::fromUtf8(r.body.left(400))));
        }
    }

private:
    // Made in initTestCase and released in cleanupTestCase; the rows in between borrow it by
    // reference.
    std::unique_ptr<TestServer> m_server;
    // The reply to the registration, from which idOf() and tokenOf() take the learner's id and
    // token for every request.
    QJsonObject m_auth;
};

// Runs without a display, as the test needs only an event loop and the server.
QTEST_GUILESS_MAIN(TestServerContract)
#include "tst_server_contract.moc"
