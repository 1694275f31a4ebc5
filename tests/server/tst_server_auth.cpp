// Accounts and sessions: registration, sign-in, recovery, password change,
// profile, throttling, token expiry and what the database keeps of secrets.
#include "server_fixture.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

// Drives the account endpoints of a live server over HTTP and checks status codes, replies and, in
// the last test, the stored data. Qt Test runs the slots without parameters one by one, and once
// per row where a slot of the same name ending in _data supplies rows. Each test body starts its
// own TestServer, so accounts, throttling counters and clock changes do not carry over. The usual
// path is to register, take the id and token from the reply, and use them in later calls. Time
// passes through advanceClock instead of waiting, and different loopback addresses stand for
// different clients.
class TestServerAuth : public QObject {
    Q_OBJECT

private slots:
    // Follows one account from registration through sign-in to a profile edit. The blanks around
    // name and email are there to be trimmed, those around the password to be kept, so the later
    // sign-ins depend on these exact strings.
    void registrationReplyAndProfile() {
        TestServer s;
        const Reply r = s.post("/auth/register", {{"name", "  Ana  "},
                                                  {"email", " ana@example.org "},
                                                  {"password", " pass word "},
                                                  {"level", "intermediate"},
                                                  {"existingUserId", QJsonValue::Null}});
        QCOMPARE(r.status, 200);
        const QJsonObject auth = r.obj();
        // At 6 bits per character, as in base64, 22 characters carry 132 bits, while 21 would
        // carry only 126.
        QVERIFY(tokenOf(auth).size() >= 22); // 128 bits or more
        const QJsonObject user = auth.value("user").toObject();
        QVERIFY(!idOf(auth).isEmpty());
        QCOMPARE(user.value("name").toString(), QString("Ana"));
        QCOMPARE(user.value("level").toString(), QString("intermediate"));
        // The request sent no dailyGoal, so 10 is the value the server fills in by itself.
        QCOMPARE(user.value("dailyGoal").toInt(), 10);
        QVERIFY(QRegularExpression("^[A-Z0-9]{4}-[A-Z0-9]{4}-[A-Z0-9]{4}$")
                    .match(auth.value("recoveryCode").toString())
                    .hasMatch());

        // The password is kept as typed, blanks included.
        QCOMPARE(
            s.post("/auth/login", {{"email", "ana@example.org"}, {"password", "pass word"}}).status,
            401);
        // The email is matched without regard to case, while the password needs its blanks back to
        // be accepted.
        const Reply login =
            s.post("/auth/login", {{"email", "ANA@example.org"}, {"password", " pass word "}});
        QCOMPARE(login.status, 200);
        // A sign-in must not hand out the recovery code again; the registration reply above
        // carried it.
        QVERIFY(!login.obj().contains("recoveryCode"));
        QCOMPARE(idOf(login.obj()), idOf(auth));

        // Reads with the token from the sign-in, while the update below uses the one from
        // registration. Both must work, which shows that a second sign-in leaves the first session
        // open.
        const Reply got = s.get("/users/" + idOf(auth).toStdString(), tokenOf(login.obj()));
        QCOMPARE(got.status, 200);
        QCOMPARE(got.obj().value("id").toString(), idOf(auth));

        const Reply put =
            s.put("/users/" + idOf(auth).toStdString(),
                  {{"name", "Ana B"}, {"level", "advanced"}, {"dailyGoal", 12}}, tokenOf(auth));
        QCOMPARE(put.status, 200);
        QCOMPARE(put.obj().value("dailyGoal").toInt(), 12);
        // Reads the profile again in a separate request, so the test proves that the update was
        // kept and not merely echoed in the PUT reply.
        QCOMPARE(s.get("/users/" + idOf(auth).toStdString(), tokenOf(auth))
                     .obj()
                     .value("level")
                     .toString(),
                 QString("advanced"));
    }

    void registrationRejects_data() {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<int>("status");
        // The accepted body that most rows vary in one field, so that a refusal can be traced to
        // that field. It is also the last row itself and must stay valid.
        const QJsonObject ok{{"name", "B"},
                             {"email", "b@example.org"},
                             {"password", "123456"},
                             {"level", "beginner"},
                             {"existingUserId", QJsonValue::Null}};
        // Copies the valid body and replaces one value. QJsonObject::insert overwrites an existing
        // key, and the change to the copy leaves the shared original as it was.
        auto with = [&](const char* k, QJsonValue v) {
            QJsonObject o = ok;
            o.insert(k, v);
            return o;
        };
        QTest::newRow("taken email, other case") << with("email", "TAKEN@example.org") << 409;
        QTest::newRow("email without @") << with("email", "nobody") << 400;
        // With the six-character row at the end this fixes the limit from both sides: 12345 is
        // refused and 123456 is accepted.
        QTest::newRow("password of 5") << with("password", "12345") << 400;
        QTest::newRow("unknown level") << with("level", "expert") << 400;
        QTest::newRow("numeric name") << with("name", 3) << 400;
        QTest::newRow("password missing") << QJsonObject{{"email", "c@example.org"}} << 400;
        QTest::newRow("six characters pass") << ok << 200;
    }
    void registrationRejects() {
        QFETCH(QJsonObject, body);
        QFETCH(int, status);
        // A new server for each row keeps the rows independent: an account created by one row
        // cannot turn the next into a 409.
        TestServer s;
        s.registerUser("taken@example.org");
        const Reply r = s.post("/auth/register", body);
        QCOMPARE(r.status, status);
        if (status != 200)
            QVERIFY(!r.obj().value("error").toString().isEmpty());
    }

    // Registration with somebody else's id still succeeds, but it has to create a separate
    // account. The 403 at the end shows that the new token gives no access to the account whose id
    // was sent.
    void existingUserIdNeverTakesOverAnAccount() {
        TestServer s;
        const QJsonObject victim = s.registerUser("victim@example.org");
        const Reply r = s.post("/auth/register", {{"name", "Eve"},
                                                  {"email", "eve@example.org"},
                                                  {"password", "eve-password"},
                                                  {"level", "beginner"},
                                                  {"existingUserId", idOf(victim)}});
        QCOMPARE(r.status, 200);
        QVERIFY(idOf(r.obj()) != idOf(victim));
        QCOMPARE(s.get("/users/" + idOf(victim).toStdString(), tokenOf(r.obj())).status, 403);
    }

    void wrongCredentialsAre401() {
        TestServer s;
        s.registerUser("c@example.org", "right-password");
        QCOMPARE(s.post("/auth/login", {{"email", "c@example.org"}, {"password", "wrong"}}).status,
                 401);
        // An unknown email gets the same status as a wrong password, so the status of a failed
        // sign-in does not tell whether the account exists.
        QCOMPARE(s.post("/auth/login", {{"email", "nobody@example.org"}, {"password", "x"}}).status,
                 401);
        QCOMPARE(s.post("/auth/reset", {{"email", "c@example.org"},
                                        {"recoveryCode", "AAAA-AAAA-AAAA"},
                                        {"newPassword", "new-password"}})
                     .status,
                 401);
    }

    // Walks through three codes in turn: the one from registration, the one the reset returns, and
    // the one issued on request. At each step the previous code must stop working.
    void recoveryCodeIsSingleUseAndReplaceable() {
        TestServer s;
        const QJsonObject auth = s.registerUser("d@example.org", "first-password");
        const QString code = auth.value("recoveryCode").toString();
        const QString oldToken = tokenOf(auth);

        // Typed loosely: lower case, blanks around.
        const Reply reset = s.post("/auth/reset", {{"email", "d@example.org"},
                                                   {"recoveryCode", " " + code.toLower() + " "},
                                                   {"newPassword", "second-password"}});
        QCOMPARE(reset.status, 200);
        const QString fresh = reset.obj().value("recoveryCode").toString();
        QVERIFY(!fresh.isEmpty() && fresh != code);
        QCOMPARE(idOf(reset.obj()), idOf(auth));
        // The reset ended the old session and the old password.
        QCOMPARE(s.get("/users/" + idOf(auth).toStdString(), oldToken).status, 401);
        QCOMPARE(s.post("/auth/login", {{"email", "d@example.org"}, {"password", "first-password"}})
                     .status,
                 401);
        // The spent code does not work twice.
        QCOMPARE(s.post("/auth/reset", {{"email", "d@example.org"},
                                        {"recoveryCode", code},
                                        {"newPassword", "third-password"}})
                     .status,
                 401);

        // Issuing a new code invalidates the one from the reset.
        const QString token = tokenOf(reset.obj());
        // A valid token alone is not enough to get a new code; the password is needed too. The
        // next call succeeds with the same token, so a wrong password here does not end the
        // session.
        QCOMPARE(s.post("/auth/recovery-code",
                        {{"userId", idOf(auth)}, {"password", "wrong-password"}}, token)
                     .status,
                 401);
        const Reply issued =
            s.post("/auth/recovery-code", {{"userId", idOf(auth)}, {"password", "second-password"}},
                   token);
        QCOMPARE(issued.status, 200);
        const QString newest = issued.obj().value("recoveryCode").toString();
        QVERIFY(!newest.isEmpty() && newest != fresh);
        QCOMPARE(s.post("/auth/reset", {{"email", "d@example.org"},
                                        {"recoveryCode", fresh},
                                        {"newPassword", "third-password"}})
                     .status,
                 401);
        // Only four wrong secrets have been sent for this account so far, fewer than the five free
        // attempts that strangerCannotLockTheOwnerOut expects. Further wrong guesses added above
        // could turn this 200 into a 429.
        QCOMPARE(s.post("/auth/reset", {{"email", "d@example.org"},
                                        {"recoveryCode", newest},
                                        {"newPassword", "third-password"}})
                     .status,
                 200);
    }

    // Opens two sessions for one account and changes the password through the first. That session
    // must survive and the other must end; a refused change comes first and must leave the first
    // session usable.
    void passwordChangeEndsOtherSessions() {
        TestServer s;
        const QJsonObject a = s.registerUser("e@example.org", "old-password");
        const QString keep = tokenOf(a);
        const QString other = tokenOf(
            s.post("/auth/login", {{"email", "e@example.org"}, {"password", "old-password"}})
                .obj());
        const std::string me = "/users/" + idOf(a).toStdString();
        QCOMPARE(s.post("/auth/change-password",
                        {{"userId", idOf(a)},
                         {"currentPassword", "not-it"},
                         {"newPassword", "new-password"}},
                        keep)
                     .status,
                 401);
        const Reply ok = s.post("/auth/change-password",
                                {{"userId", idOf(a)},
                                 {"currentPassword", "old-password"},
                                 {"newPassword", "new-password"}},
                                keep);
        QCOMPARE(ok.status, 200);
        // Only the form of the reply is checked: a client that parses it as a JSON object must not
        // meet an empty body.
        QVERIFY(ok.json.isObject());
        QCOMPARE(s.get(me, keep).status, 200);
        QCOMPARE(s.get(me, other).status, 401);
        QCOMPARE(s.post("/auth/login", {{"email", "e@example.org"}, {"password", "new-password"}})
                     .status,
                 200);
    }

    void otherUsersDataIsForbidden() {
        TestServer s;
        const QJsonObject a = s.registerUser("a@example.org");
        const QJsonObject b = s.registerUser("b@example.org", "b-password");
        const std::string bPath = "/users/" + idOf(b).toStdString();
        const Reply get = s.get(bPath, tokenOf(a));
        QCOMPARE(get.status, 403);
        QVERIFY(!get.body.contains("b@example.org"));
        QCOMPARE(s.put(bPath, {{"name", "x"}, {"level", "beginner"}, {"dailyGoal", 5}}, tokenOf(a))
                     .status,
                 403);
        // The password sent is the right one for the other account, so the 403 can only come from
        // the token belonging to someone else. The same holds for the password change below.
        QCOMPARE(s.post("/auth/recovery-code", {{"userId", idOf(b)}, {"password", "b-password"}},
                        tokenOf(a))
                     .status,
                 403);
        QCOMPARE(s.post("/auth/change-password",
                        {{"userId", idOf(b)},
                         {"currentPassword", "b-password"},
                         {"newPassword", "hijacked"}},
                        tokenOf(a))
                     .status,
                 403);
        // Reads the profile as its owner: the name is not the x from the refused PUT, and the
        // owner's session still works after the refused password change.
        QCOMPARE(s.get(bPath, tokenOf(b)).obj().value("name").toString(), QString("Learner"));
    }

    // The two calls a stranger can make with nothing but an email: a wrong
    // password and a wrong recovery code.
    static QJsonObject guess(const QString& kind, const QString& email, const QString& secret) {
        // Qt Test runs only slots that return void and take no parameters, so this function and
        // pathOf act as plain helpers although they stand among the slots. Any kind other than
        // login is treated as a reset, and a reset with the right code really changes the password
        // to new-password-1.
        if (kind == "login")
            return {{"email", email}, {"password", secret}};
        return {{"email", email}, {"recoveryCode", secret}, {"newPassword", "new-password-1"}};
    }
    static std::string pathOf(const QString& kind) {
        return kind == "login" ? "/auth/login" : "/auth/reset";
    }

    // Rows shared by two tests, whose own _data slots call this one. The ending _data keeps Qt
    // Test from running it as a test, and the value login must match the text that guess and
    // pathOf compare with.
    void guessKinds_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("login") << "login";
        QTest::newRow("recovery code") << "reset";
    }

    // A stranger's failures slow the stranger down: the owner, from their
    // own address, signs in at once, and from the stranger's address after
    // the delay, which grows with every further failure.
    void strangerCannotLockTheOwnerOut_data() { guessKinds_data(); }
    void strangerCannotLockTheOwnerOut() {
        QFETCH(QString, kind);
        TestServer s;
        const QJsonObject owner = s.registerUser("f@example.org", "right-password");
        const QString secret =
            kind == "login" ? "right-password" : owner.value("recoveryCode").toString();
        QList<int> waits;
        // The count of 19 is 5 free guesses plus 7 pairs of a refusal and an admitted guess.
        // Guesses 0 to 4 get 401, guess 5 gets 429 with a wait of 1 s, guess 6 gets 401, guess 7
        // gets 429 with 2 s, and so on until guess 17 reports 64 s and guess 18 is admitted.
        for (int i = 0; i < 19; ++i) {
            const Reply r = s.postFrom("127.0.0.2", pathOf(kind),
                                       guess(kind, "f@example.org", "WRONG-WRONG-1"));
            QVERIFY2(r.status == 401 || r.status == 429, r.body.constData());
            if (r.status == 429) {
                waits << r.header("Retry-After").toInt();
                // Moves the clock by exactly the wait announced, in milliseconds, so the next
                // guess also proves that Retry-After is long enough.
                s.advanceClock(qint64(waits.last()) * 1000);
            }
        }
        // Five free attempts, then a wait before each further one, doubling;
        // the last guess was admitted, so a wait of 128 s is running.
        QCOMPARE(waits, (QList<int>{1, 2, 4, 8, 16, 32, 64}));

        // The right secret from another address must pass at once, although the stranger's delay
        // for the same account is still running.
        const Reply owners =
            s.postFrom("127.0.0.1", pathOf(kind), guess(kind, "f@example.org", secret));
        QCOMPARE(owners.status, 200);

        // From the stranger's own address the right secret works once the
        // current delay has passed.
        const QString now =
            kind == "login" ? "right-password" : owners.obj().value("recoveryCode").toString();
        // Even the right secret is refused while the delay runs, and the owner's success elsewhere
        // does not lift it. The last call passes after just the announced wait, so this refusal
        // neither lengthens the delay nor spends the code.
        const Reply early =
            s.postFrom("127.0.0.2", pathOf(kind), guess(kind, "f@example.org", now));
        QCOMPARE(early.status, 429);
        s.advanceClock(qint64(early.header("Retry-After").toInt()) * 1000);
        QCOMPARE(s.postFrom("127.0.0.2", pathOf(kind), guess(kind, "f@example.org", now)).status,
                 200);
    }

    // Forty guesses at once from one address: only the five free ones are
    // checked against the secret, the rest are refused before.
    void parallelGuessesAreCounted_data() { guessKinds_data(); }
    void parallelGuessesAreCounted() {
        QFETCH(QString, kind);
        // More server threads than the 40 clients, so that the guesses can be handled side by side
        // instead of queueing, which is what puts the counting under strain.
        TestServer s([](velorin::server::Config& c) { c.threads = 48; });
        s.registerUser("p@example.org", "right-password");
        std::vector<std::thread> threads;
        std::atomic_int unauthorized{0}, throttled{0}, other{0};
        for (int i = 0; i < 40; ++i) {
            // The threads only add to atomic counters, because a failing QCOMPARE in here would
            // return from the lambda and not from the test. The conditional picks one of three
            // counters and increments that one.
            threads.emplace_back([&] {
                const int status = s.postFrom("127.0.0.3", pathOf(kind),
                                              guess(kind, "p@example.org", "WRONG-WRONG-2"))
                                       .status;
                (status == 401 ? unauthorized : status == 429 ? throttled : other)++;
            });
        }
        // Joins before the first check: a failing QCOMPARE leaves the function, and destroying a
        // thread that can still be joined ends the program.
        for (auto& t : threads)
            t.join();
        QCOMPARE(other.load(), 0);
        // The split must be exact, 5 + 35 = 40. If a guess were counted only after its secret had
        // been checked, more than five could get through together.
        QCOMPARE(unauthorized.load(), 5);
        QCOMPARE(throttled.load(), 35);
    }

    // Six resets racing with one code: one wins, and the code is spent for
    // the others.
    void recoveryCodeIsSpentOnce() {
        TestServer s([](velorin::server::Config& c) { c.threads = 16; });
        const QJsonObject a = s.registerUser("once@example.org");
        const QString code = a.value("recoveryCode").toString();
        std::vector<std::thread> threads;
        std::atomic_int ok{0}, refused{0}, other{0};
        for (int i = 0; i < 6; ++i) {
            threads.emplace_back([&, i] {
                const int status =
                    s.postFrom(QString("127.0.1.%1").arg(i + 1).toStdString(), "/auth/reset",
                               guess("reset", "once@example.org", code))
                        .status;
                (status == 200 ? ok : status == 401 ? refused : other)++;
            });
        }
        for (auto& t : threads)
            t.join();
        QCOMPARE(other.load(), 0);
        QCOMPARE(ok.load(), 1);
        QCOMPARE(refused.load(), 5);
    }

    // Registrations from one address: a burst, then one per interval; the
    // attempts that only ask whether an email exists count as well.
    void registrationIsRateLimitedPerAddress() {
        // Takes the limits from a default Config and sets them explicitly, so that the loop and
        // the expected wait follow the defaults if those change.
        const velorin::server::Config defaults;
        TestServer s([&](velorin::server::Config& c) {
            c.registrationBurst = defaults.registrationBurst;
            c.registrationIntervalSeconds = defaults.registrationIntervalSeconds;
        });
        const auto reg = [&](const std::string& from, const QString& email) {
            return s.postFrom(from, "/auth/register",
                              {{"name", "N"}, {"email", email}, {"password", "secret-pass"}});
        };
        QCOMPARE(reg("127.0.0.4", "taken@example.org").status, 200);
        // Starts at 1 because the successful registration above used the first place in the burst.
        // With a burst of n, n - 1 refusals for the taken email use up the rest.
        for (int i = 1; i < defaults.registrationBurst; ++i)
            QCOMPARE(reg("127.0.0.4", "taken@example.org").status, 409);
        const Reply refused = reg("127.0.0.4", "new@example.org");
        QCOMPARE(refused.status, 429);
        QCOMPARE(refused.header("Retry-After").toInt(), defaults.registrationIntervalSeconds);
        QCOMPARE(reg("127.0.0.5", "other@example.org").status, 200);
        s.advanceClock(qint64(defaults.registrationIntervalSeconds) * 1000);
        // One interval gives back a single attempt, not the whole burst, so the next registration
        // is refused again. The 200 also shows that the earlier 429 created no account, or this
        // email would now give 409.
        QCOMPARE(reg("127.0.0.4", "new@example.org").status, 200);
        QCOMPARE(reg("127.0.0.4", "newer@example.org").status, 429);
    }

    // Behind a trusted reverse proxy each learner's address (the last one
    // the proxy appended) has its own allowance; from anywhere else the
    // header is ignored, so it cannot buy a fresh allowance.
    void registrationLimitBehindAProxy_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("firstForwarded");
        QTest::addColumn<QString>("secondForwarded");
        QTest::addColumn<int>("secondStatus");
        QTest::newRow("proxy, two learners") << "127.0.0.7"
                                             << "10.0.0.1"
                                             << "10.0.0.2" << 200;
        QTest::newRow("proxy, one learner") << "127.0.0.7"
                                            << "10.0.0.1"
                                            << "10.0.0.1" << 429;
        QTest::newRow("proxy, made-up earlier entries") << "127.0.0.7"
                                                        << "6.6.6.6, 10.0.0.1"
                                                        << "7.7.7.7, 10.0.0.1" << 429;
        QTest::newRow("not the proxy") << "127.0.0.8"
                                       << "10.0.0.1"
                                       << "10.0.0.2" << 429;
    }
    void registrationLimitBehindAProxy() {
        QFETCH(QString, from);
        QFETCH(QString, firstForwarded);
        QFETCH(QString, secondForwarded);
        QFETCH(int, secondStatus);
        TestServer s([](velorin::server::Config& c) {
            c.registrationBurst = 1;
            c.registrationIntervalSeconds = 3600;
            c.trustedProxies = {"127.0.0.7"};
        });
        // Writes the request by hand to control X-Forwarded-For. The path therefore needs the /api
        // prefix that calls through s.post leave out, and Content-Length must be the size of the
        // body in bytes. Each call uses another email, so a 409 cannot hide the result.
        const auto reg = [&](const QString& forwarded, const std::string& email) {
            const std::string body =
                QJsonDocument(QJsonObject{{"name", "N"},
                                          {"email", QString::fromStdString(email)},
                                          {"password", "secret-pass"}})
                    .toJson(QJsonDocument::Compact)
                    .toStdString();
            return s.rawFrom(from.toStdString(),
                             "POST /api/auth/register HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Content-Type: application/json\r\nX-Forwarded-For: " +
                                 forwarded.toStdString() +
                                 "\r\nConnection: close\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body);
        };
        QCOMPARE(reg(firstForwarded, "one@example.org").status, 200);
        QCOMPARE(reg(secondForwarded, "two@example.org").status, secondStatus);
    }

    void failedRecoveryIsThrottledPerAddress() {
        TestServer s;
        // Many accounts tried from one address: the address limit stops it.
        int status = 0;
        // A new email each time keeps any one account at a single failure, so only a count per
        // address can produce the 429. The loop stops at the first one; 40 is just an upper bound,
        // and without a refusal the status stays 401 and the last check fails.
        for (int i = 0; i < 40 && status != 429; ++i) {
            status = s.post("/auth/reset", {{"email", QString("u%1@example.org").arg(i)},
                                            {"recoveryCode", "AAAA-BBBB-CCCC"},
                                            {"newPassword", "whatever1"}})
                         .status;
            QVERIFY(status == 401 || status == 429);
        }
        QCOMPARE(status, 429);
    }

    void tokensExpire() {
        TestServer s;
        const QJsonObject a = s.registerUser("h@example.org");
        const std::string me = "/users/" + idOf(a).toStdString();
        // The LL suffix is needed: 29 days are 2,505,600,000 ms, more than a 32-bit int can hold.
        s.advanceClock(29LL * 24 * 3600 * 1000);
        QCOMPARE(s.get(me, tokenOf(a)).status, 200);
        // Now 31 days after registration, so the lifetime lies between 29 and 31 days. The
        // successful read on day 29 must not have renewed the token.
        s.advanceClock(2LL * 24 * 3600 * 1000);
        QCOMPARE(s.get(me, tokenOf(a)).status, 401);
    }

    // The database holds argon2id hashes and no password, token or recovery
    // code in a readable form.
    void databaseHoldsNoPlainSecrets() {
        TestServer s;
        const QJsonObject a = s.registerUser("i@example.org", "Plain-Text-Password");
        const QString db = s.databaseArg();
        // Stops the server before the database is read, so that the checks do not run against data
        // it is still writing.
        s.stop();
        const auto hashes = queryDatabase(db, "SELECT password_hash, recovery_hash FROM users");
        QCOMPARE(hashes.size(), size_t(1));
        const QString pw = hashes.at(0).at(0);
        const QString rc = hashes.at(0).at(1);
        // Pins the cost settings as well as the algorithm: 19456 KiB of memory, 2 passes and 1
        // lane. Changing them in the server means changing this prefix too.
        QVERIFY2(pw.startsWith("$argon2id$v=19$m=19456,t=2,p=1$"), qPrintable(pw));
        QVERIFY2(rc.startsWith("$argon2id$"), qPrintable(rc));

        // Everything stored: the files as they lie on disk, or every row.
        QByteArray all;
        // PostgreSQL has no single file to read, so the tables of the current schema are listed
        // and each row is cast to text as a whole, which takes in new tables and columns without a
        // change here.
        if (TestServer::postgres()) {
            const auto tables =
                queryDatabase(db, "SELECT table_name FROM information_schema.tables "
                                  "WHERE table_schema = current_schema()");
            for (const QStringList& t : tables)
                for (const QStringList& row :
                     queryDatabase(db, "SELECT t::text FROM " + t.at(0) + " t"))
                    all += row.at(0).toUtf8();
        } else {
            // SQLite may keep recent changes only in the -wal file, so both are read; one that
            // does not exist is skipped. Raw bytes also show remains of deleted rows, which a
            // query would not return.
            for (const QString& f : {s.databaseFile(), s.databaseFile() + "-wal"}) {
                QFile in(f);
                if (in.open(QIODevice::ReadOnly))
                    all += in.readAll();
            }
        }
        // Without this check the three below would pass on an empty array, for example if no file
        // could be opened.
        QVERIFY(!all.isEmpty());
        QVERIFY(!all.contains("Plain-Text-Password"));
        QVERIFY(!all.contains(tokenOf(a).toUtf8()));
        QVERIFY(!all.contains(a.value("recoveryCode").toString().toUtf8()));
    }
};

// Supplies a main with a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestServerAuth)
#include "tst_server_auth.moc"
