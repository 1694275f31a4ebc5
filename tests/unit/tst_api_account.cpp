// Account endpoints against a scripted server: request bodies, the session
// kept from auth replies, the user objects handed back, and the 401 rule with
// its exemptions.
#include "api_fixture.h"

namespace {

// Returns a named call for the tests to run. Data rows carry only the name, so it must match a key
// here exactly; an unlisted name yields a default-constructed Call. The lambdas capture nothing,
// so their coroutines depend on no closure object, and no request is made until a test runs the
// returned Call.
Call accountCall(const QString& name) {
    static const QHash<QString, Call> calls{
        {"register",
         []() -> QCoro::Task<QString> {
             // The spaces around the password must reach the server untrimmed, and std::nullopt
             // must show up as "existingUserId":null in the body, not as a missing member.
             co_return render(co_await Api::registerUser("Ann", "ann@example.com", "  pw  ",
                                                         "beginner", std::nullopt));
         }},
        {"register on a used device",
         []() -> QCoro::Task<QString> {
             // Here the task is a named local, so the temporaries made for the arguments are
             // destroyed before it is awaited. In the one-expression form above they live until
             // the co_await has finished.
             auto registering =
                 Api::registerUser("Ann", "ann@example.com", "pw", "advanced", QString("old-id"));
             co_return render(co_await std::move(registering));
         }},
        {"login",
         []() -> QCoro::Task<QString> {
             co_return render(co_await Api::login("ann@example.com", " pw "));
         }},
        {"resetPassword",
         []() -> QCoro::Task<QString> {
             co_return render(
                 co_await Api::resetPassword("ann@example.com", "ABCD-EFGH-IJKL", "new pw"));
         }},
        {"issueRecoveryCode",
         []() -> QCoro::Task<QString> { co_return co_await Api::issueRecoveryCode("u1", "pw"); }},
        {"changePassword",
         []() -> QCoro::Task<QString> {
             // There is no value to render, so a successful change yields an empty string, which
             // the reply rows see as "ok: " with nothing after it.
             co_await Api::changePassword("u1", "old", "new");
             co_return QString();
         }},
        {"getUser",
         []() -> QCoro::Task<QString> { co_return render(co_await Api::getUser("u1")); }},
        {"getUser odd id",
         []() -> QCoro::Task<QString> { co_return render(co_await Api::getUser("../x?y")); }},
        {"updateUser",
         []() -> QCoro::Task<QString> {
             // The goal is passed as 12 and must be written as 12 in the JSON, without a decimal
             // point.
             co_return render(co_await Api::updateUser("u1", "Ann B", "advanced", 12));
         }},
    };
    return calls.value(name);
}

// A full auth reply. Its token t2 and user u2 differ from the tok and u1 that the tests find after
// rig.start(), so a replaced session can be told from a kept one. The "extra" member stands for
// keys the client has no field for, and recoveryCode sits beside the user, not inside it.
const QByteArray kAuth =
    R"({"token":"t2","user":{"id":"u2","name":"Bo","level":"beginner","dailyGoal":10,"extra":[1]},"recoveryCode":"AAAA-BBBB-CCCC"})";

} // namespace

// Qt Test pairs each slot with the _data slot of the same name and runs it once per row. The data
// slots hold the call name and the expectations, and the test slots script the server, run the
// call and compare.
class TestApiAccount : public QObject {
    Q_OBJECT

    ApiRig rig;

private slots:
    // Qt Test calls init and cleanup around every row, so each row starts with a new session and
    // request list. The check for exactly one request in request() relies on this.
    void init() { rig.start(); }
    void cleanup() { rig.stop(); }

    void request_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        // Adjacent raw literals join into one body with nothing between them. The comparison is
        // byte for byte, so the order of the members is part of what is expected.
        QTest::newRow("register: no stored id is null, password as typed")
            << "register" << QByteArray("POST") << QByteArray("/api/auth/register")
            << QByteArray(R"({"name":"Ann","email":"ann@example.com","password":"  pw  ",)"
                          R"("level":"beginner","existingUserId":null})");
        QTest::newRow("register with a stored id")
            << "register on a used device" << QByteArray("POST") << QByteArray("/api/auth/register")
            << QByteArray(R"({"name":"Ann","email":"ann@example.com","password":"pw",)"
                          R"("level":"advanced","existingUserId":"old-id"})");
        QTest::newRow("login") << "login" << QByteArray("POST") << QByteArray("/api/auth/login")
                               << QByteArray(R"({"email":"ann@example.com","password":" pw "})");
        QTest::newRow("reset") << "resetPassword" << QByteArray("POST")
                               << QByteArray("/api/auth/reset")
                               << QByteArray(
                                      R"({"email":"ann@example.com",)"
                                      R"("recoveryCode":"ABCD-EFGH-IJKL","newPassword":"new pw"})");
        QTest::newRow("recovery code")
            << "issueRecoveryCode" << QByteArray("POST") << QByteArray("/api/auth/recovery-code")
            << QByteArray(R"({"userId":"u1","password":"pw"})");
        QTest::newRow("change password")
            << "changePassword" << QByteArray("POST") << QByteArray("/api/auth/change-password")
            << QByteArray(R"({"userId":"u1","currentPassword":"old","newPassword":"new"})");
        // A GET carries its argument in the path, so the expected body is empty.
        QTest::newRow("get user") << "getUser" << QByteArray("GET") << QByteArray("/api/users/u1")
                                  << QByteArray();
        // The id "../x?y" must stay one path segment: "/" becomes %2F and "?" becomes %3F, while
        // the dots stay as they are. Unescaped, the slash would start a new segment and the
        // question mark a query.
        QTest::newRow("get user: id is one escaped segment")
            << "getUser odd id" << QByteArray("GET") << QByteArray("/api/users/..%2Fx%3Fy")
            << QByteArray();
        QTest::newRow("update user: PUT, dailyGoal an integer")
            << "updateUser" << QByteArray("PUT") << QByteArray("/api/users/u1")
            << QByteArray(R"({"name":"Ann B","level":"advanced","dailyGoal":12})");
    }
    // Checks only what was sent. No reply is scripted and the result of outcome() is ignored, so a
    // row here says nothing about how the call ends.
    void request() {
        QFETCH(QString, call);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        outcome(accountCall(call));
        // QCOMPARE leaves the function on failure, so first() below is not reached with an empty
        // list.
        QCOMPARE(rig.server->requests.size(), 1);
        const ScriptedServer::Request& r = rig.server->requests.first();
        QCOMPARE(r.method, method);
        QCOMPARE(r.path, path);
        QCOMPARE(r.body, body);
        // Both headers are expected on every row: the content type even on GETs without a body,
        // and the bearer token even on register and login.
        QCOMPARE(r.headers.value("content-type"), QByteArray("application/json"));
        QCOMPARE(r.headers.value("authorization"), QByteArray("Bearer tok"));
    }

    // The expected text is "ok: " plus the rendered result, "type" for JSON of the wrong shape, or
    // "format" for a body that is not JSON. Objects are rendered with sorted keys, which is why
    // dailyGoal leads although kAuth starts its user with id.
    void reply_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        // The code is moved from the top level of the reply into the returned user object.
        QTest::newRow("register adds the code to the user")
            << "register" << kAuth
            << R"(ok: {"dailyGoal":10,"extra":[1],"id":"u2","level":"beginner","name":"Bo","recoveryCode":"AAAA-BBBB-CCCC"})";
        // A missing code is still added as an explicit null, so a caller finds the key either way.
        // A code of another type, as in the next row, fails the call.
        QTest::newRow("register without a code: null")
            << "register" << QByteArray(R"({"token":"t2","user":{"id":"u2"}})")
            << R"(ok: {"id":"u2","recoveryCode":null})";
        QTest::newRow("register code not text")
            << "register" << QByteArray(R"({"token":"t2","user":{"id":"u2"},"recoveryCode":7})")
            << "type";
        QTest::newRow("reset adds the code")
            << "resetPassword"
            << QByteArray(R"({"token":"t2","user":{"id":"u2","name":null},"recoveryCode":"NEW"})")
            << R"(ok: {"id":"u2","name":null,"recoveryCode":"NEW"})";
        // The same reply as in the register row, but login leaves the recoveryCode out of its
        // result.
        QTest::newRow("login returns the user as received, no code")
            << "login" << kAuth
            << R"(ok: {"dailyGoal":10,"extra":[1],"id":"u2","level":"beginner","name":"Bo"})";
        // Whole numbers written as fractions are normalised at every depth: 12.0 becomes 12 and
        // the nested 1e0 becomes 1. A true fraction such as the 12.5 in the get user row is kept.
        QTest::newRow("user object with fractional numbers comes back clean")
            << "login"
            << QByteArray(R"({"token":"t2","user":{"id":"u2","dailyGoal":12.0,"x":{"y":1e0}}})")
            << R"(ok: {"dailyGoal":12,"id":"u2","x":{"y":1}})";
        QTest::newRow("login without token")
            << "login" << QByteArray(R"({"user":{"id":"u2"}})") << "type";
        QTest::newRow("login token number")
            << "login" << QByteArray(R"({"token":1,"user":{"id":"u2"}})") << "type";
        QTest::newRow("login user not an object")
            << "login" << QByteArray(R"({"token":"t2","user":"u2"})") << "type";
        QTest::newRow("login user id number")
            << "login" << QByteArray(R"({"token":"t2","user":{"id":2}})") << "type";
        QTest::newRow("login reply a list") << "login" << QByteArray("[]") << "type";
        QTest::newRow("recovery code")
            << "issueRecoveryCode" << QByteArray(R"({"recoveryCode":"WXYZ-1234-ABCD"})")
            << "ok: WXYZ-1234-ABCD";
        QTest::newRow("recovery code missing")
            << "issueRecoveryCode" << QByteArray(R"({})") << "type";
        QTest::newRow("recovery code null")
            << "issueRecoveryCode" << QByteArray(R"({"recoveryCode":null})") << "type";
        // The content of this reply does not matter, but it must parse: "[]" succeeds, while an
        // empty body in the next row is a format error.
        QTest::newRow("change password: any JSON")
            << "changePassword" << QByteArray("[]") << "ok: ";
        QTest::newRow("change password: empty body")
            << "changePassword" << QByteArray("") << "format";
        QTest::newRow("get user passes keys through")
            << "getUser"
            << QByteArray(R"({"id":"u1","name":"Ann","theme":"dark","dailyGoal":12.5})")
            << R"(ok: {"dailyGoal":12.5,"id":"u1","name":"Ann","theme":"dark"})";
        QTest::newRow("get user not an object") << "getUser" << QByteArray("[]") << "type";
        QTest::newRow("update user reply")
            << "updateUser" << QByteArray(R"({"id":"u1","dailyGoal":12.0})")
            << R"(ok: {"dailyGoal":12,"id":"u1"})";
        QTest::newRow("update user reply a list") << "updateUser" << QByteArray("[1]") << "type";
        QTest::newRow("update user reply not JSON")
            << "updateUser" << QByteArray("saved") << "format";
    }
    // The reply is queued before the call starts, so it is waiting when the request arrives.
    void reply() {
        QFETCH(QString, call);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        rig.server->enqueue(200, body);
        QCOMPARE(outcome(accountCall(call)), expected);
    }

    // The session is kept before the call returns, so the next request
    // already carries the new token.
    void authKeepsTheSession_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("userName");
        QTest::newRow("register") << "register" << kAuth << "Bo";
        QTest::newRow("login without name")
            << "login" << QByteArray(R"({"token":"t2","user":{"id":"u2"}})") << "";
        QTest::newRow("reset") << "resetPassword" << kAuth << "Bo";
    }
    // The new session must be in three places: the token in memory, the token in the credential
    // store, and the user's id and name in the settings.
    void authKeepsTheSession() {
        QFETCH(QString, call);
        QFETCH(QByteArray, body);
        QFETCH(QString, userName);
        rig.server->enqueue(200, body);
        // Stops the row here if the call failed, so the checks below speak only about a successful
        // sign-in.
        QVERIFY(outcome(accountCall(call)).startsWith("ok: "));
        QCOMPARE(Api::token.value_or(QString()), QString("t2"));
        QCOMPARE(rig.fakes.credentials->values.value("authToken"), QString("t2"));
        QCOMPARE(rig.fakes.settings->getString("userId").value_or(QString()), QString("u2"));
        // The fallback "-" tells a missing key from an empty one. For the row without a name the
        // expected value is "", so userName must have been written as empty; if it were absent,
        // "-" would fail the comparison.
        QCOMPARE(rig.fakes.settings->getString("userName").value_or("-"), userName);
        // A second request shows which token is really used. Its own result is ignored, and last()
        // picks it because the auth request comes first in the list.
        rig.server->enqueue(200, R"({"id":"u2"})");
        outcome(accountCall("getUser"));
        QCOMPARE(rig.server->requests.last().headers.value("authorization"),
                 QByteArray("Bearer t2"));
    }

    // The reply is valid JSON with a user but no token. The call must fail before it stores
    // anything, so neither the old token nor the old user id may change, even though u2 was
    // readable in the reply.
    void failedLoginKeepsTheOldSession() {
        rig.server->enqueue(200, R"({"user":{"id":"u2"}})");
        QCOMPARE(outcome(accountCall("login")), QString("type"));
        QCOMPARE(Api::token.value_or(QString()), QString("tok"));
        QCOMPARE(rig.fakes.settings->getString("userId").value_or(QString()), QString("u1"));
    }

    // sessionEnds tells checkFailure whether the session should be gone afterwards. Of these calls
    // only getUser ends it on a 401; in the auth calls a 401 can simply mean a wrong password or
    // code, and updateUser is exempt too.
    void errors_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("status"); // 0: connection dropped
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("sessionEnds");
        QTest::newRow("wrong password: 401 only fails")
            << "login" << 401 << 0 << "api 401" << false;
        QTest::newRow("email taken: 409") << "register" << 409 << 0 << "api 409" << false;
        QTest::newRow("invalid input: 400") << "register" << 400 << 0 << "api 400" << false;
        QTest::newRow("wrong recovery code: 401")
            << "resetPassword" << 401 << 0 << "api 401" << false;
        QTest::newRow("recovery code, wrong password: 401")
            << "issueRecoveryCode" << 401 << 0 << "api 401" << false;
        QTest::newRow("change password, wrong password: 401")
            << "changePassword" << 401 << 0 << "api 401" << false;
        QTest::newRow("get user 401 signs out") << "getUser" << 401 << 0 << "api 401" << true;
        QTest::newRow("get user 404") << "getUser" << 404 << 0 << "api 404" << false;
        QTest::newRow("update user 401 keeps the session")
            << "updateUser" << 401 << 0 << "api 401" << false;
        QTest::newRow("update user 500") << "updateUser" << 500 << 0 << "api 500" << false;
        // The 800 ms rows depend on the time limit in force during the tests being shorter than
        // that. Raising the limit past the delay would let the reply arrive and change the
        // outcome.
        QTest::newRow("login time-out") << "login" << 200 << 800 << "timeout" << false;
        QTest::newRow("get user time-out") << "getUser" << 200 << 800 << "timeout" << false;
        // The same delay that makes getUser time out must not stop updateUser, which waits and
        // returns the user.
        QTest::newRow("update user has no time-out")
            << "updateUser" << 200 << 800 << R"(ok: {"id":"u1"})" << false;
        QTest::newRow("login dropped") << "login" << 0 << 0 << "transport" << false;
        QTest::newRow("update user dropped") << "updateUser" << 0 << 0 << "transport" << false;
    }
    void errors() {
        QFETCH(QString, call);
        QFETCH(int, status);
        QFETCH(int, delayMs);
        QFETCH(QString, expected);
        QFETCH(bool, sessionEnds);
        // An error status comes with "nope", which is not JSON, so "api 401" can only come from
        // the status being looked at before the body is parsed. A 200 gets a user object that
        // updateUser can return after its delay.
        const QByteArray body = status == 200 ? R"({"id":"u1"})" : "nope";
        rig.checkFailure(accountCall(call), status, body, delayMs, expected, sessionEnds);
    }

    // Tests the conversion alone, with no request. A missing or null member takes its default
    // (empty name, level beginner, goal 10), whereas a member of the wrong type throws.
    void profileFromUserObject_data() {
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QString>("expected"); // id|name|level|dailyGoal, or "type"
        QTest::newRow("full") << QByteArray(
                                     R"({"id":"u","name":"Ann","level":"advanced","dailyGoal":15})")
                              << "u|Ann|advanced|15";
        QTest::newRow("defaults") << QByteArray(R"({"id":"u"})") << "u||beginner|10";
        QTest::newRow("nulls") << QByteArray(
                                      R"({"id":"u","name":null,"level":null,"dailyGoal":null})")
                               << "u||beginner|10";
        // A fractional goal is cut, not rounded: 12.7 gives 12. The text "12" in the next row is
        // not converted at all.
        QTest::newRow("goal truncated")
            << QByteArray(R"({"id":"u","dailyGoal":12.7})") << "u||beginner|12";
        QTest::newRow("goal as text") << QByteArray(R"({"id":"u","dailyGoal":"12"})") << "type";
        QTest::newRow("level as number") << QByteArray(R"({"id":"u","level":2})") << "type";
    }
    void profileFromUserObject() {
        QFETCH(QByteArray, user);
        QFETCH(QString, expected);
        QString got;
        // Only JsonTypeError becomes "type"; another exception would escape and fail the test. An
        // absent name leaves an empty slot, as in "u||beginner|10".
        try {
            const UserProfile p = UserProfile::fromJson(json::decode(user).toObject());
            got = QStringList{p.id, p.name, p.level, QString::number(p.dailyGoal)}.join("|");
        } catch (const JsonTypeError&) {
            got = "type";
        }
        QCOMPARE(got, expected);
    }
};

// Runs the tests under a QCoreApplication, which gives the network code an event loop without
// needing a display. The .moc include has to follow because the Q_OBJECT class is defined in a
// .cpp file.
QTEST_GUILESS_MAIN(TestApiAccount)
#include "tst_api_account.moc"
