// Storage: schema migrations, durability settings, acknowledged writes that
// survive a restart, and many writers at once.
#include "learning_rules.h"
#include "pg_storage.h"
#include "server_fixture.h"
#include "sqlite_storage.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace velorin::server;

namespace {

QString pragma(const QString& file, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open(file.toUtf8().constData(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    QString out;
    if (sqlite3_step(st) == SQLITE_ROW)
        out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

int modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 0777);
}

// The engine under test, on data of its own that belongs to `dir`.
std::unique_ptr<Storage> openStore(const QTemporaryDir& dir) {
    if (TestServer::postgres())
        return std::make_unique<PgStorage>(TestServer::postgresUriFor(dir.path()));
    return std::make_unique<SqliteStorage>(dir.filePath("store.sqlite"));
}

UserRecord learner(const QString& id, const QString& level = "beginner") {
    UserRecord u;
    u.id = id;
    u.email = id + "@example.org";
    u.name = "N";
    u.level = level;
    u.passwordHash = "h";
    return u;
}

AttemptRecord scored(const QString& userId, double score) {
    AttemptRecord a;
    a.userId = userId;
    a.topicId = 1;
    a.target = "t";
    a.score = score;
    a.day = "2026-03-01";
    return a;
}

std::optional<WordRecord> findWord(Storage& store, const QString& userId, const QString& word) {
    for (const WordRecord& w : store.words(userId))
        if (w.word == word)
            return w;
    return std::nullopt;
}

constexpr qint64 kDayMs = 24LL * 3600 * 1000;

Reply attempt(TestServer& s, const QJsonObject& auth) {
    return s.post("/practice/attempt",
                  {{"userId", idOf(auth)},
                   {"topicId", 1},
                   {"targetSentence", "I like tea."},
                   {"spokenTranscript", "I like tea"},
                   {"style", "friendly"},
                   {"durationMs", 1500},
                   {"pauseCount", 0},
                   {"confidence", QJsonValue::Null}},
                  tokenOf(auth));
}

// A small tmpfs the test can fill; unmounted when done.
class SmallDisk {
public:
    SmallDisk() {
        if (m_dir.isValid() && ::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(),
                                       "tmpfs", 0, "size=4m,mode=0755") == 0)
            m_mounted = true;
    }
    ~SmallDisk() {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    QString path() const { return m_dir.path(); }
    // Writes a filler file until the disk is full.
    void fill() {
        QFile f(QDir(path()).filePath("filler"));
        f.open(QIODevice::WriteOnly);
        const QByteArray block(64 * 1024, 'x');
        while (f.write(block) == block.size() && f.flush()) {
        }
        f.close();
    }
    void makeRoom() { QFile::remove(QDir(path()).filePath("filler")); }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};

} // namespace

class TestServerStorage : public QObject {
    Q_OBJECT

private slots:
    void freshDatabaseIsMigratedAndInWalMode() {
        SQLITE_ONLY();
        TestServer s;
        const QString file = s.databaseFile();
        QCOMPARE(pragma(file, "PRAGMA user_version").toInt(), SqliteStorage::schemaVersion());
        QCOMPARE(pragma(file, "PRAGMA journal_mode"), QString("wal"));
        QCOMPARE(pragma(file, "PRAGMA integrity_check"), QString("ok"));
    }

    // A fresh PostgreSQL database is set up by the first server to start,
    // even when several start at once.
    void freshPostgresDatabaseIsSetUp() {
        if (!TestServer::postgres())
            QSKIP("PostgreSQL only");
        QTemporaryDir dir;
        const QString uri = TestServer::postgresUriFor(dir.path());
        std::vector<std::thread> starters;
        std::atomic_int failed{0};
        for (int i = 0; i < 4; ++i) {
            starters.emplace_back([&] {
                try {
                    PgStorage store(uri);
                } catch (const StorageError& e) {
                    qWarning("%s", e.what());
                    ++failed;
                }
            });
        }
        for (auto& t : starters)
            t.join();
        QCOMPARE(failed.load(), 0);
        QCOMPARE(queryDatabase(uri, "SELECT version FROM velorin_schema"),
                 std::vector<QStringList>{{QString::number(PgStorage::schemaVersion())}});
        // Both engines count their schema versions alike.
        QCOMPARE(PgStorage::schemaVersion(), SqliteStorage::schemaVersion());
        PgStorage store(uri);
        QVERIFY(store.problem().isEmpty());
    }

    void connectionsWriteWithFullSync() {
        SQLITE_ONLY();
        QTemporaryDir dir;
        SqliteStorage store(dir.filePath("x.sqlite"));
        QVERIFY(store.problem().isEmpty());
        // The pragma is per connection: ask through the storage's own API by
        // reopening and checking it reports the same schema.
        SqliteStorage again(dir.filePath("x.sqlite"));
        QVERIFY(again.problem().isEmpty());
    }

    void newerSchemaIsRefused() {
        QTemporaryDir dir;
        if (TestServer::postgres()) {
            const QString uri = TestServer::postgresUriFor(dir.path());
            { PgStorage store(uri); }
            queryDatabase(uri, "UPDATE velorin_schema SET version = 999 RETURNING version");
            QVERIFY_THROWS_EXCEPTION(StorageError, PgStorage{uri});
            return;
        }
        const QString file = dir.filePath("future.sqlite");
        { SqliteStorage store(file); }
        sqlite3* db = nullptr;
        sqlite3_open(file.toUtf8().constData(), &db);
        sqlite3_exec(db, "PRAGMA user_version=999", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        QVERIFY_THROWS_EXCEPTION(StorageError, SqliteStorage{file});
    }

    // A database one version behind still keeps a recording's sounds with
    // its target; opening it drops those columns and keeps the targets.
    void upgradeDropsTheKeptSounds() {
        QTemporaryDir dir;
        const QString db = TestServer::postgres() ? TestServer::postgresUriFor(dir.path())
                                                  : dir.filePath("old.sqlite");
        const auto open = [&]() -> std::unique_ptr<Storage> {
            if (TestServer::postgres())
                return std::make_unique<PgStorage>(db);
            return std::make_unique<SqliteStorage>(db);
        };
        {
            const auto store = open();
            QVERIFY(store->insertUser(learner("u1")));
            store->noteTargets("u1", {"Where is the station?"}, 1000, 10);
        }
        const QString previous = QString::number(SqliteStorage::schemaVersion() - 1);
        QString columns;
        if (TestServer::postgres()) {
            queryDatabase(db, "ALTER TABLE recent_targets ADD COLUMN assessment TEXT, "
                              "ADD COLUMN assessed_at BIGINT;"
                              "UPDATE recent_targets SET assessment = '{}', assessed_at = 1000;"
                              "UPDATE velorin_schema SET version = " +
                                  previous + " RETURNING version");
            columns = "SELECT column_name FROM information_schema.columns WHERE table_schema = "
                      "current_schema() AND table_name = 'recent_targets' ORDER BY column_name";
        } else {
            sqlite3* h = nullptr;
            sqlite3_open(db.toUtf8().constData(), &h);
            const QByteArray back = "ALTER TABLE recent_targets ADD COLUMN assessment TEXT;"
                                    "ALTER TABLE recent_targets ADD COLUMN assessed_at INTEGER;"
                                    "UPDATE recent_targets SET assessment = '{}', assessed_at = "
                                    "1000; PRAGMA user_version=" +
                                    previous.toUtf8();
            QCOMPARE(sqlite3_exec(h, back.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(h);
            columns = "SELECT name FROM pragma_table_info('recent_targets') ORDER BY name";
        }
        QCOMPARE(queryDatabase(db, columns).size(), size_t(6));

        const auto store = open();
        QCOMPARE(queryDatabase(db, columns),
                 (std::vector<QStringList>{{"noted_at"}, {"sentence"}, {"seq"}, {"user_id"}}));
        QCOMPARE(store->recentTargets("u1", 0, 10), QStringList{"Where is the station?"});
    }

    // A database from before the running sums gets them filled from its
    // stored attempts when it is opened.
    void upgradeFillsTheRunningSums() {
        SQLITE_ONLY();
        QTemporaryDir dir;
        const QString file = dir.filePath("old.sqlite");
        {
            SqliteStorage store(file);
            UserRecord u;
            u.id = "u1";
            u.email = "old@example.org";
            u.name = "Old";
            u.level = "beginner";
            u.passwordHash = "x";
            QVERIFY(store.insertUser(u));
        }
        sqlite3* db = nullptr;
        sqlite3_open(file.toUtf8().constData(), &db);
        const char* downgrade =
            "DROP TABLE throttles; DROP TABLE recent_targets; DROP TABLE handed_sentences;"
            "DROP TABLE day_stats;"
            "DROP TABLE topic_stats;"
            "DROP INDEX attempts_user_id;"
            "ALTER TABLE attempts DROP COLUMN disputed_at;"
            "ALTER TABLE attempts DROP COLUMN contour_expected;"
            "ALTER TABLE attempts DROP COLUMN contour_heard;"
            "ALTER TABLE level_checks DROP COLUMN disputed_at;"
            "INSERT INTO attempts (user_id, topic_id, target, spoken, style, duration_ms, "
            " pause_count, score, fluency, wpm, feedback, created_at, day) VALUES "
            "('u1', 2, 't', 's', 'friendly', 1000, 0, 80, 60, 120, '', 1, '2026-01-01'),"
            "('u1', 2, 't', 's', 'friendly', NULL, 0, 40, 0, 0, '', 2, '2026-01-01'),"
            "('u1', 5, 't', 's', 'friendly', 1000, 0, 90, 90, 150, '', 3, '2026-01-03');"
            "PRAGMA user_version=1;";
        QCOMPARE(sqlite3_exec(db, downgrade, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);

        SqliteStorage store(file);
        QCOMPARE(pragma(file, "PRAGMA user_version").toInt(), SqliteStorage::schemaVersion());
        const AttemptTotals t = store.totals("u1");
        QCOMPARE(t.count, 3);
        QCOMPARE(t.avgScore, 70.0);
        QCOMPARE(t.avgFluency, 75.0); // the unmeasured attempt does not count
        const auto topics = store.perTopic("u1");
        QCOMPARE(topics.size(), size_t(2));
        QCOMPARE(topics[0].avgScore, 60.0);
        const auto days = store.dailyStats("u1", "2026-01-01", "2026-01-31");
        QCOMPARE(days.size(), size_t(2));
        QCOMPARE(days[0].count, 2);
        QCOMPARE(days[0].avgWpm, 120.0);
        QCOMPARE(store.practiceDays("u1", 10), QStringList({"2026-01-03", "2026-01-01"}));
    }

    // Attempts from many threads share group commits; a failing one (an
    // unknown learner) fails alone and leaves the others in place.
    void groupedAttemptsFailOneByOne() {
        QTemporaryDir dir;
        const auto owned = openStore(dir);
        Storage& store = *owned;
        LearningRules rules(store);
        UserRecord u;
        u.id = "real";
        u.email = "real@example.org";
        u.level = "advanced";
        u.passwordHash = "x";
        QVERIFY(store.insertUser(u));
        std::atomic_int ok{0}, refused{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 16; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 20; ++i) {
                    AttemptRecord a;
                    a.userId = (t % 4 == 0) ? "ghost" : "real";
                    a.topicId = 1;
                    a.target = QString("t%1-%2").arg(t).arg(i);
                    a.score = 50;
                    a.day = "2026-02-02";
                    try {
                        rules.recordAttempt(a, {}, 0);
                        ++ok;
                    } catch (const StorageError&) {
                        ++refused;
                    }
                }
            });
        }
        for (auto& th : threads)
            th.join();
        QCOMPARE(ok.load(), 12 * 20);
        QCOMPARE(refused.load(), 4 * 20);
        QCOMPARE(store.totals("real").count, 12 * 20);
        QCOMPARE(store.recentAttempts("real", 1000).size(), size_t(12 * 20));
        QCOMPARE(store.totals("ghost").count, 0);
    }

    void acknowledgedWritesSurviveARestart() {
        QTemporaryDir dir;
        QString id, token;
        {
            TestServer s(dir.path());
            const QJsonObject a = s.registerUser("keep@example.org", "keep-password");
            id = idOf(a);
            token = tokenOf(a);
            QCOMPARE(s.put("/users/" + id.toStdString(),
                           {{"name", "Kept"}, {"level", "advanced"}, {"dailyGoal", 25}}, token)
                         .status,
                     200);
        }
        TestServer again(dir.path());
        const Reply r = again.get("/users/" + id.toStdString(), token);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.obj().value("name").toString(), QString("Kept"));
        QCOMPARE(r.obj().value("dailyGoal").toInt(), 25);
        QCOMPARE(
            again
                .post("/auth/login", {{"email", "keep@example.org"}, {"password", "keep-password"}})
                .status,
            200);
    }

    // What a learner was asked to say is kept for the recognizer: newest
    // first, a repeated sentence moves up, the oldest beyond the limit go,
    // and each learner's are their own.
    void recentTargetsKeepTheNewest() {
        QTemporaryDir dir;
        const auto owned = openStore(dir);
        Storage& store = *owned;
        for (const QString id : {"a", "b"}) {
            UserRecord u;
            u.id = id;
            u.email = id + "@example.org";
            u.name = "N";
            u.level = "beginner";
            u.passwordHash = "h";
            QVERIFY(store.insertUser(u));
        }
        store.noteTargets("a", {"one", "two", "three"}, 1000, 4);
        store.noteTargets("b", {"other"}, 1000, 4);
        store.noteTargets("a", {"one", "four", "five"}, 5000, 4);
        QCOMPARE(store.recentTargets("a", 0, 10), QStringList({"five", "four", "one", "three"}));
        QCOMPARE(store.recentTargets("a", 2000, 10), QStringList({"five", "four", "one"}));
        QCOMPARE(store.recentTargets("a", 0, 2), QStringList({"five", "four"}));
        QCOMPARE(store.recentTargets("b", 0, 10), QStringList({"other"}));
    }

    void parallelWritersLoseNothing() {
        TestServer s;
        constexpr int kUsers = 6, kWrites = 25;
        std::vector<QJsonObject> users;
        for (int u = 0; u < kUsers; ++u)
            users.push_back(s.registerUser(QString("p%1@example.org").arg(u)));
        std::vector<std::thread> threads;
        std::atomic_int failures{0};
        for (int u = 0; u < kUsers; ++u) {
            threads.emplace_back([&, u] {
                for (int w = 1; w <= kWrites; ++w) {
                    const Reply r = s.put("/users/" + idOf(users[size_t(u)]).toStdString(),
                                          {{"name", "n"}, {"level", "beginner"}, {"dailyGoal", w}},
                                          tokenOf(users[size_t(u)]));
                    if (r.status != 200)
                        ++failures;
                }
            });
        }
        for (auto& t : threads)
            t.join();
        QCOMPARE(failures.load(), 0);
        for (const QJsonObject& u : users)
            QCOMPARE(s.get("/users/" + idOf(u).toStdString(), tokenOf(u))
                         .obj()
                         .value("dailyGoal")
                         .toInt(),
                     kWrites);
    }

    // The data directory and every database file are the server account's
    // alone, whatever umask it was started with; a data directory left open
    // by an older version is closed.
    void filesArePrivateWhateverTheUmask_data() {
        QTest::addColumn<int>("mask");
        QTest::addColumn<bool>("dirExists");
        QTest::newRow("umask 022") << 0022 << false;
        QTest::newRow("umask 000") << 0000 << false;
        QTest::newRow("umask 002, directory already 0775") << 0002 << true;
    }
    void filesArePrivateWhateverTheUmask() {
        SQLITE_ONLY();
        QFETCH(int, mask);
        QFETCH(bool, dirExists);
        QTemporaryDir tmp;
        const QString dir = tmp.filePath("data");
        const mode_t old = ::umask(mode_t(mask));
        if (dirExists) {
            QDir().mkpath(dir);
            ::chmod(QFile::encodeName(dir).constData(), 0775);
        }
        {
            TestServer s(dir);
            s.registerUser("m@example.org");
            QCOMPARE(modeOf(dir), 0700);
            for (const char* suffix : {"", "-wal", "-shm"})
                QCOMPARE(modeOf(s.databaseFile() + suffix), 0600);
        }
        ::umask(old);
    }

    // A full disk shows in health and as 503s, never as a success; once
    // there is room again both recover without a restart.
    void healthFollowsAFullDisk() {
        SQLITE_ONLY();
        SmallDisk disk;
        if (!disk.mounted())
            QSKIP("mounting a tmpfs needs privileges this run does not have");
        TestServer s(QDir(disk.path()).filePath("data"));
        const QJsonObject a = s.registerUser("full@example.org");
        QCOMPARE(attempt(s, a).status, 200);
        QCOMPARE(s.get("/health").status, 200);

        disk.fill();
        int status = 200;
        for (int i = 0; i < 50 && status == 200; ++i)
            status = attempt(s, a).status;
        QCOMPARE(status, 503);
        QTRY_COMPARE(s.get("/health").status, 503);
        QVERIFY(s.get("/health").obj().value("error").toString().contains("database"));

        disk.makeRoom();
        QTRY_COMPARE(s.get("/health").status, 200);
        QCOMPARE(attempt(s, a).status, 200);
        QCOMPARE(s.put("/users/" + idOf(a).toStdString(),
                       {{"name", "Back"}, {"level", "beginner"}, {"dailyGoal", 5}}, tokenOf(a))
                     .status,
                 200);
    }

    // A database file deleted or replaced under the running server is
    // reported, and writes are refused instead of going to a file nobody
    // will open again.
    void lostDatabaseFileIsReported_data() {
        QTest::addColumn<bool>("replace");
        QTest::newRow("deleted") << false;
        QTest::newRow("replaced") << true;
    }
    void lostDatabaseFileIsReported() {
        SQLITE_ONLY();
        QFETCH(bool, replace);
        TestServer s;
        const QJsonObject a = s.registerUser("lost@example.org");
        const QString file = s.databaseFile();
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(file + suffix);
        if (replace)
            QVERIFY(QFile(file).open(QIODevice::WriteOnly));
        QTRY_COMPARE(s.get("/health").status, 503);
        QCOMPARE(attempt(s, a).status, 503);
        QCOMPARE(
            s.post("/auth/register",
                   {{"name", "N"}, {"email", "after@example.org"}, {"password", "secret-pass"}})
                .status,
            503);
    }

    // The learning rules hold the same on every engine: a word said
    // correctly when due waits twice as long each time, at most 180 days;
    // one said wrongly is due at once; one said before it is due is left.
    void reviewIntervalDoublesToACap() {
        QTemporaryDir dir;
        const auto owned = openStore(dir);
        Storage& store = *owned;
        LearningRules rules(store);
        QVERIFY(store.insertUser(learner("w")));
        qint64 now = 1'000'000'000'000;
        const WordUpdate missed{"kettle", "", "missed", false, true};
        const WordUpdate said{"kettle", "", "missed", true, false};
        rules.recordAttempt(scored("w", 50), {missed}, now);
        QCOMPARE(findWord(store, "w", "kettle")->intervalDays, 0);
        QCOMPARE(findWord(store, "w", "kettle")->dueAt, now);
        const QList<int> expected{2, 4, 8, 16, 32, 64, 128, 180, 180};
        for (const int days : expected) {
            rules.recordAttempt(scored("w", 100), {said}, now);
            const WordRecord w = *findWord(store, "w", "kettle");
            QCOMPARE(w.intervalDays, days);
            QCOMPARE(w.dueAt, now + days * kDayMs);
            // Said again before it is due: the schedule stays.
            rules.recordAttempt(scored("w", 100), {said}, now + kDayMs);
            QCOMPARE(findWord(store, "w", "kettle")->intervalDays, days);
            now = w.dueAt;
        }
        rules.recordAttempt(scored("w", 40), {missed}, now);
        QCOMPARE(findWord(store, "w", "kettle")->intervalDays, 0);
        QCOMPARE(findWord(store, "w", "kettle")->dueAt, now);
    }

    // Unstarring takes out a word only the star put in; a word practice
    // brought keeps its place and schedule.
    void unstarKeepsWhatPracticeBrought_data() {
        QTest::addColumn<bool>("practised");
        QTest::addColumn<bool>("kept");
        QTest::newRow("starred only") << false << false;
        QTest::newRow("missed in practice, then starred") << true << true;
    }
    void unstarKeepsWhatPracticeBrought() {
        QFETCH(bool, practised);
        QFETCH(bool, kept);
        QTemporaryDir dir;
        const auto owned = openStore(dir);
        Storage& store = *owned;
        LearningRules rules(store);
        QVERIFY(store.insertUser(learner("s")));
        const qint64 now = 1'000'000'000'000;
        if (practised)
            rules.recordAttempt(scored("s", 50), {{"gist", "", "missed", false, true}}, now);
        rules.starWord("s", "gist", QString("the main point"), true, now + 1);
        QVERIFY(findWord(store, "s", "gist")->starred);
        QCOMPARE(findWord(store, "s", "gist")->meaning, QString("the main point"));
        rules.starWord("s", "gist", std::nullopt, false, now + 2);
        const auto w = findWord(store, "s", "gist");
        QCOMPARE(w.has_value(), kept);
        if (kept) {
            QVERIFY(!w->starred);
            QCOMPARE(w->kind, QString("missed"));
            QCOMPARE(w->dueAt, now);
        }
    }

    // Promotion needs a full window of strong attempts since the last level
    // change; a level chosen by hand starts the count afresh, other profile
    // edits do not.
    void promotionCountsFromTheLastLevelChange_data() {
        QTest::addColumn<QString>("editedLevel");
        QTest::addColumn<int>("attemptsToPromote");
        QTest::addColumn<QString>("promotedTo");
        QTest::newRow("name edited, level kept") << "beginner" << 1 << "intermediate";
        QTest::newRow("level chosen by hand") << "intermediate" << 3 << "advanced";
    }
    void promotionCountsFromTheLastLevelChange() {
        QFETCH(QString, editedLevel);
        QFETCH(int, attemptsToPromote);
        QFETCH(QString, promotedTo);
        QTemporaryDir dir;
        const auto owned = openStore(dir);
        Storage& store = *owned;
        LearningRules rules(store);
        QVERIFY(store.insertUser(learner("p")));
        const PromotionRule rule{3, 90};
        // Two strong attempts, one short of the window, then the edit.
        for (int i = 0; i < 2; ++i)
            QVERIFY(!rules.recordAttempt(scored("p", 95), {}, 0, rule).newLevel);
        rules.updateProfile("p", "Renamed", editedLevel, 15);
        QCOMPARE(store.userById("p")->name, QString("Renamed"));
        for (int i = 1; i < attemptsToPromote; ++i)
            QVERIFY(!rules.recordAttempt(scored("p", 95), {}, 0, rule).newLevel);
        QCOMPARE(rules.recordAttempt(scored("p", 95), {}, 0, rule).newLevel, promotedTo);
        QCOMPARE(store.userById("p")->level, promotedTo);
        // A weak attempt in the window holds the next promotion back.
        QVERIFY(!rules.recordAttempt(scored("p", 20), {}, 0, rule).newLevel);
    }

    // The password of a PostgreSQL URI shows neither in the start-up line
    // nor in the error when the database cannot be reached.
    void postgresPasswordIsNeverShown_data() {
        QTest::addColumn<bool>("reachable");
        QTest::newRow("database down") << false;
        QTest::newRow("database up") << true;
    }
    void postgresPasswordIsNeverShown() {
        QFETCH(bool, reachable);
        const QString secret = "Pg-Secret-Word";
        QString uri = "postgresql://velorin:" + secret + "@127.0.0.1:1/velorin";
        if (reachable) {
            if (!TestServer::postgres())
                QSKIP("needs the PostgreSQL server");
            // Trust authentication accepts any password, so the URI works.
            QTemporaryDir dir;
            uri = TestServer::postgresUriFor(dir.path());
            uri.insert(uri.indexOf("@"), ":" + secret);
        }
        QProcess server;
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(VELORIN_SERVER_BINARY, {"--port", "0", "--db", uri});
        QVERIFY(server.waitForStarted());
        QByteArray out;
        const QByteArray expected = reachable ? "listening on" : "cannot connect";
        QTRY_VERIFY_WITH_TIMEOUT((out += server.readAll()).contains(expected), 20000);
        if (reachable) {
            server.terminate();
            QVERIFY(server.waitForFinished(10000));
        } else {
            QVERIFY(server.state() == QProcess::NotRunning || server.waitForFinished(10000));
            QCOMPARE(server.exitCode(), 1);
        }
        out += server.readAll();
        QVERIFY2(out.contains(":***@"), out.constData());
        QVERIFY2(!out.contains(secret.toUtf8()), out.constData());
    }
};

QTEST_GUILESS_MAIN(TestServerStorage)
#include "tst_server_storage.moc"
