// What a learner owns: disputing a score, taking every row along in an
// export that another server imports, and deleting the account for good.
#include "account_export.h"
#include "routes.h"
#include "server_fixture.h"

#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace velorin::server;

namespace {

const QString kTarget = QStringLiteral("The receipt is here.");

Reply attempt(TestServer& s, const QJsonObject& auth, const QString& spoken,
              const QString& target = kTarget) {
    return s.post("/practice/attempt",
                  {{"userId", idOf(auth)},
                   {"topicId", 5},
                   {"targetSentence", target},
                   {"spokenTranscript", spoken},
                   {"style", "friendly"},
                   {"durationMs", QJsonValue::Null},
                   {"pauseCount", 0},
                   {"confidence", QJsonValue::Null}},
                  tokenOf(auth));
}

Reply dispute(TestServer& s, const QJsonObject& auth, const QString& kind, qint64 id,
              bool disputed) {
    const std::string path = kind == "check" ? "/levelcheck/" : "/practice/attempt/";
    return s.post(path + std::to_string(id) + "/dispute",
                  {{"userId", idOf(auth)}, {"disputed", disputed}}, tokenOf(auth));
}

// One thing the learner did: an attempt (its transcript) or a level check
// (its score); returns the id to dispute it by.
qint64 act(TestServer& s, const QJsonObject& auth, const QString& kind, const QString& what) {
    if (kind == "check") {
        const Reply r = s.post("/levelcheck", {{"userId", idOf(auth)}, {"score", what.toDouble()}},
                               tokenOf(auth));
        return qint64(r.obj().value("checkId").toDouble());
    }
    return qint64(attempt(s, auth, what).obj().value("attemptId").toDouble());
}

// What a dispute is meant to leave as it is: the day's practice, for the
// goal and the streak, and the count of disputes itself.
QJsonValue withoutDisputeCounts(QJsonValue v) {
    if (!v.isObject())
        return v;
    QJsonObject o = v.toObject();
    o.remove("disputedAttempts");
    o.remove("todayCount");
    QJsonArray daily;
    for (const QJsonValue& d : o.value("daily").toArray()) {
        QJsonObject day = d.toObject();
        day.remove("disputed");
        daily.append(day);
    }
    if (o.contains("daily"))
        o.insert("daily", daily);
    return o;
}

QJsonValue withoutIds(QJsonValue v) {
    QJsonObject o = v.toObject();
    QJsonArray history;
    for (const QJsonValue& h : o.value("history").toArray()) {
        QJsonObject entry = h.toObject();
        entry.remove("id");
        history.append(entry);
    }
    o.insert("history", history);
    return o;
}

// Every cell of every table, as text, read from the schema so that a table
// added later is searched too.
QStringList everyCell(const QString& db) {
    const QString tables =
        TestServer::postgres()
            ? "SELECT table_name FROM information_schema.tables WHERE table_schema = "
              "current_schema() AND table_type = 'BASE TABLE'"
            : "SELECT name FROM sqlite_master WHERE type = 'table'";
    QStringList cells;
    for (const QStringList& t : queryDatabase(db, tables)) {
        for (const QStringList& row : queryDatabase(db, "SELECT * FROM " + t.first()))
            for (const QString& cell : row)
                cells << t.first() + ": " + cell;
    }
    return cells;
}

QString importWithBinary(const QString& db, const QString& file, QString* output = nullptr) {
    QProcess p;
    p.start(VELORIN_SERVER_BINARY, {"--db", db, "--import", file});
    if (!p.waitForFinished(60000))
        return QString();
    const QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    if (output)
        *output = out;
    static const QRegularExpression code("recovery code (\\S+)");
    const auto m = code.match(out);
    return p.exitCode() == 0 && m.hasMatch() ? m.captured(1) : QString();
}

QByteArray zipOf(const std::vector<std::pair<QString, QByteArray>>& entries, QTemporaryDir& dir,
                 const QString& name) {
    const QString path = dir.filePath(name);
    writeZip(path, entries);
    return path.toUtf8();
}

} // namespace

class TestServerOwnership : public QObject {
    Q_OBJECT

private slots:
    // Before the act, after it, disputed, undone: the dispute takes the act
    // out of what the path reports, and the undo puts it back exactly.
    void disputeLeavesEveryAggregate_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("disputed");
        QTest::newRow("progress: a poor attempt")
            << "/progress/"
            << "attempt" << QStringList{"the receipt is here"} << "the is here";
        QTest::newRow("progress: a perfect attempt")
            << "/progress/"
            << "attempt" << QStringList{"the is here"} << "the receipt is here";
        QTest::newRow("review: a poor attempt")
            << "/review/"
            << "attempt" << QStringList{"the receipt is here"} << "the is here";
        QTest::newRow("review: the good retry of a poor one")
            << "/review/"
            << "attempt" << QStringList{"the is here"} << "the receipt is here";
        QTest::newRow("comebacks: the good retry of a poor one")
            << "/comebacks/"
            << "attempt" << QStringList{"here"} << "the receipt is here";
        QTest::newRow("level-check history") << "/levelcheck/"
                                             << "check" << QStringList{"60", "70"} << "95";
    }
    void disputeLeavesEveryAggregate() {
        QFETCH(QString, path);
        QFETCH(QString, kind);
        QFETCH(QStringList, before);
        QFETCH(QString, disputed);
        TestServer s;
        const QJsonObject a = s.registerUser("d@example.org");
        const std::string url = path.toStdString() + idOf(a).toStdString();
        for (const QString& what : before)
            act(s, a, kind, what);
        const QJsonValue atFirst = s.get(url, tokenOf(a)).json;
        const qint64 id = act(s, a, kind, disputed);
        QVERIFY(id > 0);
        const QJsonValue afterAct = s.get(url, tokenOf(a)).json;
        QVERIFY2(withoutDisputeCounts(afterAct) != withoutDisputeCounts(atFirst),
                 "the case must change what the path reports");

        QCOMPARE(dispute(s, a, kind, id, true).status, 200);
        const QJsonValue whileDisputed = s.get(url, tokenOf(a)).json;
        QCOMPARE(withoutDisputeCounts(whileDisputed), withoutDisputeCounts(atFirst));
        if (path == "/progress/") {
            QCOMPARE(whileDisputed["disputedAttempts"].toInt(), 1);
            QCOMPARE(whileDisputed["todayCount"], afterAct["todayCount"]);
            QCOMPARE(whileDisputed["streakDays"], afterAct["streakDays"]);
        }
        // Disputing twice changes nothing more.
        QCOMPARE(dispute(s, a, kind, id, true).status, 200);
        QCOMPARE(s.get(url, tokenOf(a)).json, whileDisputed);

        QCOMPARE(dispute(s, a, kind, id, false).status, 200);
        QCOMPARE(s.get(url, tokenOf(a)).json, afterAct);
    }

    // The score before a check is the last undisputed one.
    void disputedCheckIsNotThePreviousScore() {
        TestServer s;
        const QJsonObject a = s.registerUser("c@example.org");
        act(s, a, "check", "50");
        dispute(s, a, "check", act(s, a, "check", "10"), true);
        const Reply next = s.post("/levelcheck", {{"userId", idOf(a)}, {"score", 70}}, tokenOf(a));
        QCOMPARE(next.obj().value("previousScore").toDouble(), 50.0);
    }

    // Thirty perfect attempts promote; one of them disputed holds the
    // promotion back until the dispute is taken back.
    void disputedAttemptsDoNotPromote() {
        TestServer s;
        const QJsonObject a = s.registerUser("p@example.org");
        const qint64 first = act(s, a, "attempt", "the receipt is here");
        for (int i = 0; i < 28; ++i)
            QVERIFY(!attempt(s, a, "the receipt is here").obj().value("levelUp").toBool());
        QCOMPARE(dispute(s, a, "attempt", first, true).status, 200);
        QVERIFY(!attempt(s, a, "the receipt is here").obj().value("levelUp").toBool());
        QCOMPARE(dispute(s, a, "attempt", first, false).status, 200);
        const QJsonObject promoted = attempt(s, a, "the receipt is here").obj();
        QVERIFY(promoted.value("levelUp").toBool());
        QCOMPARE(promoted.value("newLevel").toString(), "intermediate");
    }

    // Another learner can dispute no attempt and no check of someone else,
    // whichever id they name, and learns nothing from trying.
    void onlyTheOwnerDisputes_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("ownUserId");
        QTest::newRow("attempt, the intruder's own user id") << "attempt" << true;
        QTest::newRow("attempt, the owner's user id") << "attempt" << false;
        QTest::newRow("check, the intruder's own user id") << "check" << true;
        QTest::newRow("check, the owner's user id") << "check" << false;
    }
    void onlyTheOwnerDisputes() {
        QFETCH(QString, kind);
        QFETCH(bool, ownUserId);
        TestServer s;
        const QJsonObject owner = s.registerUser("o@example.org");
        const QJsonObject intruder = s.registerUser("i@example.org");
        const qint64 id = act(s, owner, kind, kind == "check" ? "80" : "the is here");
        const std::string path =
            (kind == "check" ? "/levelcheck/" : "/practice/attempt/") + std::to_string(id);
        const Reply r = s.post(path + "/dispute",
                               {{"userId", idOf(ownUserId ? intruder : owner)}, {"disputed", true}},
                               tokenOf(intruder));
        QCOMPARE(r.status, ownUserId ? 404 : 403);
        const std::string ownerId = idOf(owner).toStdString();
        QCOMPARE(s.get("/progress/" + ownerId, tokenOf(owner)).obj()["disputedAttempts"].toInt(),
                 0);
        QCOMPARE(s.get("/levelcheck/" + ownerId, tokenOf(owner)).obj()["history"].toArray().size(),
                 kind == "check" ? 1 : 0);
    }

    // A learner moves: the export of one server, imported by the program on
    // a fresh one, answers with the same progress, review, word bank and
    // level checks once the learner is back in with the recovery code.
    void exportThenImportGivesTheSameProgress() {
        TestServer from;
        const QJsonObject a = from.registerUser("mover@example.org");
        const std::string id = idOf(a).toStdString();
        attempt(from, a, "the is here");
        attempt(from, a, "the receipt is here");
        attempt(from, a, "I am fine", "I am fine, thank you.");
        dispute(from, a, "attempt", act(from, a, "attempt", "the here"), true);
        // How the voice ended comes along, for the figure over time.
        for (const char* heard : {"rise", "fall"})
            QCOMPARE(from.post("/practice/attempt",
                               {{"userId", idOf(a)},
                                {"topicId", 5},
                                {"targetSentence", "Is the receipt here?"},
                                {"spokenTranscript", "is the receipt here"},
                                {"durationMs", 1500},
                                {"contourExpected", "rise"},
                                {"contourHeard", heard}},
                               tokenOf(a))
                         .status,
                     200);
        QCOMPARE(
            from.get("/progress/" + id, tokenOf(a)).obj()["risingQuestions"].toObject()["thisWeek"],
            QJsonValue(QJsonObject{{"rose", 1}, {"asked", 2}}));
        from.post(
            "/wordbank/star",
            {{"userId", idOf(a)}, {"word", "receipt"}, {"meaning", "a paper"}, {"starred", true}},
            tokenOf(a));
        act(from, a, "check", "72.5");
        dispute(from, a, "check", act(from, a, "check", "20"), true);
        QCOMPARE(from.put("/users/" + id,
                          {{"name", "Mover"}, {"level", "intermediate"}, {"dailyGoal", 12}},
                          tokenOf(a))
                     .status,
                 200);

        const Reply zip = from.get("/export/" + id, tokenOf(a));
        QCOMPARE(zip.status, 200);
        QCOMPARE(zip.header("Content-Type"), "application/zip");
        QTemporaryDir dir;
        QFile file(dir.filePath("export.zip"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(zip.body);
        file.close();

        QTemporaryDir target;
        const QString code =
            importWithBinary(TestServer::databaseArgFor(target.path()), file.fileName());
        QVERIFY(!code.isEmpty());
        TestServer to(target.path());
        const Reply back = to.post("/auth/reset", {{"email", "mover@example.org"},
                                                   {"recoveryCode", code},
                                                   {"newPassword", "new-secret"}});
        QCOMPARE(back.status, 200);
        QCOMPARE(idOf(back.obj()), idOf(a));
        const QString token = tokenOf(back.obj());
        for (const char* path : {"/progress/", "/review/", "/comebacks/", "/wordbank/"})
            QCOMPARE(to.get(path + id, token).json, from.get(path + id, tokenOf(a)).json);
        QCOMPARE(withoutIds(to.get("/levelcheck/" + id, token).json),
                 withoutIds(from.get("/levelcheck/" + id, tokenOf(a)).json));
        // The disputed attempt came along disputed, and can be taken back.
        QCOMPARE(to.get("/progress/" + id, token).obj()["disputedAttempts"].toInt(), 1);
    }

    // The export names the account but holds no secret of it.
    void exportHoldsNoSecrets() {
        TestServer s;
        const QJsonObject a = s.registerUser("secret@example.org", "my-own-password");
        attempt(s, a, "the is here");
        const Reply zip = s.get("/export/" + idOf(a).toStdString(), tokenOf(a));
        QTemporaryDir dir;
        QFile file(dir.filePath("export.zip"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(zip.body);
        file.close();
        const QByteArray json = readZipEntry(file.fileName(), "account.json");
        QVERIFY(json.contains("secret@example.org"));
        QVERIFY(json.contains("the is here"));
        QVERIFY(!json.contains("argon2"));
        QVERIFY(!json.contains(tokenOf(a).toUtf8()));
        QVERIFY(!json.contains(a.value("recoveryCode").toString().toUtf8()));
        QVERIFY(!json.contains("my-own-password"));
    }

    // An import takes only a whole, well-formed file of an account the
    // server does not have yet.
    void importRefusesWhatItCannotTake_data() {
        QTest::addColumn<QByteArray>("account");
        QTest::addColumn<QString>("why");
        const QByteArray good = R"({"format":"velorin-export","version":1,
            "account":{"id":"u1","email":"new@example.org","name":"N","level":"beginner",
                       "dailyGoal":10,"createdAt":1,"levelSinceAttempt":0},
            "attempts":[],"wordBank":[],"levelChecks":[]})";
        QTest::newRow("not JSON") << QByteArray("{") << "not JSON";
        QTest::newRow("another format")
            << QByteArray(good).replace("velorin-export", "other") << "not a Velorin export";
        QTest::newRow("a later version")
            << QByteArray(good).replace("\"version\":1", "\"version\":3") << "version 3";
        const QByteArray withContour =
            QByteArray(good)
                .replace("\"version\":1", "\"version\":2")
                .replace(
                    "\"attempts\":[]",
                    R"("attempts":[{"id":1,"topicId":1,"targetSentence":"a?","spokenTranscript":"a",
               "style":"friendly","durationMs":null,"pauseCount":0,"score":50,
               "fluencyScore":0,"wpm":0,"feedback":"","createdAt":1,"day":"2026-01-01",
               "disputedAt":null,"contourExpected":"rise","contourHeard":"fall"}])");
        QTest::newRow("a contour no voice makes")
            << QByteArray(withContour).replace("\"fall\"", "\"up\"") << "attempts[0].contourHeard";
        QTest::newRow("a contour no sentence asks for")
            << QByteArray(withContour).replace("\"rise\"", "\"level\"")
            << "attempts[0].contourExpected";
        QTest::newRow("half a contour")
            << QByteArray(withContour).replace("\"fall\"", "null") << "needs both";
        QTest::newRow("an attempt without a score")
            << QByteArray(good).replace(
                   "\"attempts\":[]",
                   R"("attempts":[{"id":1,"topicId":1,"targetSentence":"a","spokenTranscript":"a",
                      "style":"friendly","durationMs":null,"pauseCount":0,"fluencyScore":0,
                      "wpm":0,"feedback":"","createdAt":1,"day":"2026-01-01",
                      "disputedAt":null}])")
            << "attempts[0].score";
        QTest::newRow("an email the server has")
            << QByteArray(good).replace("new@example.org", "taken@example.org") << "exists";
        QTest::newRow("no zip at all") << QByteArray() << "not a zip";
    }
    void importRefusesWhatItCannotTake() {
        QFETCH(QByteArray, account);
        QFETCH(QString, why);
        TestServer s;
        s.registerUser("taken@example.org");
        QTemporaryDir dir;
        QString path = dir.filePath("plain.txt");
        if (account.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("plain text");
        } else {
            path = zipOf({{"account.json", account}}, dir, "export.zip");
        }
        try {
            importAccountFile(*s.context().storage, path);
            QFAIL("the import was taken");
        } catch (const ExportError& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(why), e.what());
        }
        QVERIFY(!s.context().storage->userById("u1"));
    }

    // After the account is deleted not one cell of any table names the
    // learner, by id or by email; the other learner keeps everything.
    void deletingLeavesNoRowOfTheLearner() {
        TestServer s;
        const QJsonObject a = s.registerUser("Leaving_Learner@example.org", "leave-pass");
        const QJsonObject b = s.registerUser("stays@example.org");
        const std::string id = idOf(a).toStdString();
        // Rows in every kind of table: attempts and sums, words, checks,
        // sentences handed out and noted, throttles of failed guesses.
        attempt(s, a, "the is here");
        dispute(s, a, "attempt", act(s, a, "attempt", "the here"), true);
        attempt(s, b, "the is here");
        s.post("/wordbank/star",
               {{"userId", idOf(a)}, {"word", "receipt"}, {"meaning", ""}, {"starred", true}},
               tokenOf(a));
        act(s, a, "check", "50");
        s.post("/practice/generate",
               {{"userId", idOf(a)}, {"topicId", 1}, {"count", 5}, {"style", "friendly"}},
               tokenOf(a));
        s.get("/review/" + id, tokenOf(a));
        s.post("/auth/login", {{"email", "leaving_learner@example.org"}, {"password", "wrong"}});
        s.post("/auth/recovery-code", {{"userId", idOf(a)}, {"password", "wrong"}}, tokenOf(a));
        const QString email = "leaving_learner@example.org";
        const auto mentions = [&](const QStringList& cells) {
            QStringList out;
            for (const QString& c : cells)
                if (c.contains(idOf(a)) || c.toLower().contains(email))
                    out << c;
            return out;
        };
        QVERIFY(mentions(everyCell(s.databaseArg())).size() > 5);

        const Reply gone = s.post("/auth/delete-account",
                                  {{"userId", idOf(a)}, {"password", "leave-pass"}}, tokenOf(a));
        QCOMPARE(gone.status, 200);
        const QStringList left = mentions(everyCell(s.databaseArg()));
        QVERIFY2(left.isEmpty(), qPrintable(left.join('\n')));

        QCOMPARE(s.get("/progress/" + id, tokenOf(a)).status, 401);
        QCOMPARE(s.post("/auth/login", {{"email", email}, {"password", "leave-pass"}}).status, 401);
        QCOMPARE(s.get("/progress/" + idOf(b).toStdString(), tokenOf(b)).obj()["totalAttempts"],
                 QJsonValue(1));
    }

    // Deleting takes the password again: a wrong one deletes nothing, and
    // guessing slows down as it does for signing in.
    void deletingNeedsThePassword() {
        TestServer s;
        const QJsonObject a = s.registerUser("keep@example.org", "right-pass");
        const std::string id = idOf(a).toStdString();
        QList<int> statuses;
        for (int i = 0; i < 8; ++i)
            statuses << s.post("/auth/delete-account",
                               {{"userId", idOf(a)}, {"password", "wrong-pass"}}, tokenOf(a))
                            .status;
        QCOMPARE(statuses.first(), 401);
        QVERIFY(statuses.contains(429));
        QCOMPARE(s.get("/progress/" + id, tokenOf(a)).status, 200);
        QVERIFY(s.context().storage->userById(idOf(a)).has_value());
    }
};

QTEST_GUILESS_MAIN(TestServerOwnership)
#include "tst_server_ownership.moc"
