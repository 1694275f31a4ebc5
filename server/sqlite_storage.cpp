#include "sqlite_storage.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <exception>
#include <future>
#include <string>
#include <unordered_map>

namespace velorin::server {

namespace {

// Schema history: entry i brings the database from user_version i to i+1.
// Never edit an entry once released; append a new one.
const std::array kMigrations = {
    R"sql(
CREATE TABLE users (
    id TEXT PRIMARY KEY,
    email TEXT NOT NULL UNIQUE COLLATE NOCASE,
    name TEXT NOT NULL,
    level TEXT NOT NULL,
    daily_goal INTEGER NOT NULL,
    password_hash TEXT NOT NULL,
    recovery_hash TEXT NOT NULL DEFAULT '',
    level_since_attempt INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL
);
CREATE TABLE sessions (
    token_hash BLOB PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL
);
CREATE INDEX sessions_user ON sessions(user_id);
CREATE TABLE attempts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    topic_id INTEGER NOT NULL,
    target TEXT NOT NULL,
    spoken TEXT NOT NULL,
    style TEXT NOT NULL,
    duration_ms INTEGER,
    pause_count INTEGER NOT NULL,
    score REAL NOT NULL,
    fluency REAL NOT NULL,
    wpm REAL NOT NULL,
    feedback TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    day TEXT NOT NULL
);
CREATE INDEX attempts_user_day ON attempts(user_id, day);
CREATE INDEX attempts_user_target ON attempts(user_id, target, id);
CREATE INDEX attempts_user_topic ON attempts(user_id, topic_id);
CREATE TABLE level_checks (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    score REAL NOT NULL,
    level TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE INDEX level_checks_user ON level_checks(user_id, id);
CREATE TABLE words (
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    word TEXT NOT NULL,
    meaning TEXT NOT NULL,
    kind TEXT NOT NULL,
    starred INTEGER NOT NULL,
    from_practice INTEGER NOT NULL,
    interval_days INTEGER NOT NULL,
    due_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (user_id, word)
);
)sql",
    // Running sums per day and per topic keep the progress summary independent
    // of how many attempts a learner has stored.
    R"sql(
CREATE INDEX attempts_user_id ON attempts(user_id, id);
CREATE TABLE day_stats (
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    day TEXT NOT NULL,
    count INTEGER NOT NULL,
    score_sum REAL NOT NULL,
    fluency_sum REAL NOT NULL,
    fluency_count INTEGER NOT NULL,
    wpm_sum REAL NOT NULL,
    wpm_count INTEGER NOT NULL,
    PRIMARY KEY (user_id, day)
) WITHOUT ROWID;
CREATE TABLE topic_stats (
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    topic_id INTEGER NOT NULL,
    count INTEGER NOT NULL,
    score_sum REAL NOT NULL,
    PRIMARY KEY (user_id, topic_id)
) WITHOUT ROWID;
INSERT INTO day_stats
    SELECT user_id, day, COUNT(*), SUM(score), SUM(CASE WHEN fluency > 0 THEN fluency ELSE 0 END),
           SUM(fluency > 0), SUM(CASE WHEN wpm > 0 THEN wpm ELSE 0 END), SUM(wpm > 0)
    FROM attempts GROUP BY user_id, day;
INSERT INTO topic_stats
    SELECT user_id, topic_id, COUNT(*), SUM(score) FROM attempts GROUP BY user_id, topic_id;
)sql",
    // Which built-in sentences each learner was handed, and in what order, so
    // that none comes back before the rest of its topic and level.
    R"sql(
CREATE TABLE handed_sentences (
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    topic_id INTEGER NOT NULL,
    level TEXT NOT NULL,
    sentence TEXT NOT NULL,
    seq INTEGER NOT NULL,
    PRIMARY KEY (user_id, topic_id, level, sentence)
) WITHOUT ROWID;
)sql",
    // What each learner was recently asked to say, for the recognizer.
    R"sql(
CREATE TABLE recent_targets (
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    sentence TEXT NOT NULL,
    noted_at INTEGER NOT NULL,
    seq INTEGER NOT NULL,
    PRIMARY KEY (user_id, sentence)
) WITHOUT ROWID;
CREATE INDEX recent_targets_user_seq ON recent_targets(user_id, seq);
)sql",
    // Throttles, shared by every server process on this database.
    R"sql(
CREATE TABLE throttles (
    key TEXT PRIMARY KEY,
    count INTEGER NOT NULL,
    last INTEGER NOT NULL,
    next_allowed INTEGER NOT NULL,
    tokens REAL NOT NULL,
    expires_at INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX throttles_expiry ON throttles(expires_at);
)sql",
    // How the last recording of a target sounded.
    R"sql(
ALTER TABLE recent_targets ADD COLUMN assessment TEXT;
ALTER TABLE recent_targets ADD COLUMN assessed_at INTEGER;
)sql",
};

} // namespace

class SqliteStorage::Connection {
public:
    explicit Connection(const QString& file) {
        const QByteArray path = QFile::encodeName(file);
        const int rc = sqlite3_open_v2(
            path.constData(), &m_db,
            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            const std::string msg = m_db ? sqlite3_errmsg(m_db) : "out of memory";
            sqlite3_close(m_db);
            m_db = nullptr;
            throw StorageError("cannot open database " + file.toStdString() + ": " + msg);
        }
        // A file it may not write is opened read-only without a word; such a
        // connection must never join the pool, or writes would keep failing
        // after the file is writable again.
        if (sqlite3_db_readonly(m_db, "main") == 1) {
            sqlite3_close(m_db);
            m_db = nullptr;
            throw StorageError("the database file is read-only");
        }
        sqlite3_busy_timeout(m_db, 10000);
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=FULL");
        exec("PRAGMA foreign_keys=ON");
    }
    ~Connection() {
        for (auto& [sql, stmt] : m_cache)
            sqlite3_finalize(stmt);
        sqlite3_close_v2(m_db);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void exec(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            const std::string msg = err ? err : "unknown error";
            sqlite3_free(err);
            throw StorageError(msg);
        }
    }
    sqlite3* handle() const { return m_db; }

    // Statements are compiled once per connection and reused: the SQL texts
    // are fixed, and parsing them costs more than running most of them.
    sqlite3_stmt* prepared(const char* sql) {
        auto it = m_cache.find(sql);
        if (it != m_cache.end())
            return it->second;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
            SQLITE_OK)
            throw StorageError(std::string("prepare failed: ") + sqlite3_errmsg(m_db));
        m_cache.emplace(sql, stmt);
        return stmt;
    }

private:
    sqlite3* m_db = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> m_cache;
};

namespace {

// One use of a connection's cached statement; binds by position starting at
// 1 and leaves the statement reset for its next use.
class Stmt {
public:
    Stmt(SqliteStorage::Connection& c, const char* sql)
        : m_db(c.handle()), m_stmt(c.prepared(sql)) {}
    ~Stmt() {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& bind(int i, const QString& v) {
        const QByteArray u = v.toUtf8();
        check(sqlite3_bind_text(m_stmt, i, u.constData(), int(u.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Stmt& bind(int i, const QByteArray& blob) {
        check(sqlite3_bind_blob(m_stmt, i, blob.constData(), int(blob.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Stmt& bind(int i, qint64 v) {
        check(sqlite3_bind_int64(m_stmt, i, v));
        return *this;
    }
    Stmt& bind(int i, int v) { return bind(i, qint64(v)); }
    Stmt& bind(int i, double v) {
        check(sqlite3_bind_double(m_stmt, i, v));
        return *this;
    }
    Stmt& bind(int i, const std::optional<qint64>& v) {
        if (v)
            return bind(i, *v);
        check(sqlite3_bind_null(m_stmt, i));
        return *this;
    }

    // True while a row is available.
    bool step() {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw StorageError(std::string("step failed: ") + sqlite3_errmsg(m_db));
    }
    // For writes whose constraint failure the caller wants to see.
    int stepCode() { return sqlite3_step(m_stmt); }

    QString text(int col) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
        return p ? QString::fromUtf8(p, sqlite3_column_bytes(m_stmt, col)) : QString();
    }
    qint64 int64(int col) const { return sqlite3_column_int64(m_stmt, col); }
    double real(int col) const { return sqlite3_column_double(m_stmt, col); }
    bool isNull(int col) const { return sqlite3_column_type(m_stmt, col) == SQLITE_NULL; }

private:
    void check(int rc) {
        if (rc != SQLITE_OK)
            throw StorageError(std::string("bind failed: ") + sqlite3_errmsg(m_db));
    }
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

// Write transaction that takes the write lock at once, so two writers never
// deadlock upgrading a read lock; rolls back unless committed.
class WriteTx {
public:
    explicit WriteTx(SqliteStorage::Connection& c) : m_c(c) { m_c.exec("BEGIN IMMEDIATE"); }
    ~WriteTx() {
        if (!m_done) {
            try {
                m_c.exec("ROLLBACK");
            } catch (...) {
            }
        }
    }
    void commit() {
        m_c.exec("COMMIT");
        m_done = true;
    }

private:
    SqliteStorage::Connection& m_c;
    bool m_done = false;
};

UserRecord readUser(Stmt& s) {
    UserRecord u;
    u.id = s.text(0);
    u.email = s.text(1);
    u.name = s.text(2);
    u.level = s.text(3);
    u.dailyGoal = int(s.int64(4));
    u.passwordHash = s.text(5);
    u.recoveryHash = s.text(6);
    u.levelSinceAttempt = s.int64(7);
    u.createdAt = s.int64(8);
    return u;
}

constexpr const char* kUserColumns = "SELECT id, email, name, level, daily_goal, password_hash, "
                                     "recovery_hash, level_since_attempt, created_at FROM users ";

AttemptRecord readAttempt(Stmt& s) {
    AttemptRecord a;
    a.id = s.int64(0);
    a.userId = s.text(1);
    a.topicId = s.int64(2);
    a.target = s.text(3);
    a.spoken = s.text(4);
    a.style = s.text(5);
    if (!s.isNull(6))
        a.durationMs = s.int64(6);
    a.pauseCount = int(s.int64(7));
    a.score = s.real(8);
    a.fluency = s.real(9);
    a.wpm = s.real(10);
    a.feedback = s.text(11);
    a.createdAt = s.int64(12);
    a.day = s.text(13);
    return a;
}

constexpr const char* kAttemptColumns =
    "SELECT id, user_id, topic_id, target, spoken, style, duration_ms, pause_count, score, "
    "fluency, wpm, feedback, created_at, day FROM attempts ";

// The rules' view of one write transaction on a connection.
class SqliteTransaction : public Transaction {
public:
    explicit SqliteTransaction(SqliteStorage::Connection& c) : m_c(c) {}

    std::optional<UserRecord> lockUser(const QString& id) override {
        // The write lock is already held for the whole transaction.
        Stmt s(m_c, (std::string(kUserColumns) + "WHERE id = ?").c_str());
        s.bind(1, id);
        if (!s.step())
            return std::nullopt;
        return readUser(s);
    }
    void setProfile(const QString& id, const QString& name, const QString& level, int dailyGoal,
                    qint64 levelSinceAttempt) override {
        Stmt s(m_c, "UPDATE users SET name = ?, level = ?, daily_goal = ?, "
                    "level_since_attempt = ? WHERE id = ?");
        s.bind(1, name).bind(2, level).bind(3, dailyGoal).bind(4, levelSinceAttempt).bind(5, id);
        s.step();
    }
    qint64 lastAttemptId(const QString& userId) override {
        Stmt s(m_c, "SELECT COALESCE(MAX(id), 0) FROM attempts WHERE user_id = ?");
        s.bind(1, userId);
        s.step();
        return s.int64(0);
    }
    qint64 insertAttempt(const AttemptRecord& a) override {
        qint64 id = 0;
        {
            Stmt s(m_c, "INSERT INTO attempts (user_id, topic_id, target, spoken, style, "
                        "duration_ms, pause_count, score, fluency, wpm, feedback, created_at, "
                        "day) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)");
            s.bind(1, a.userId).bind(2, a.topicId).bind(3, a.target).bind(4, a.spoken);
            s.bind(5, a.style).bind(6, a.durationMs).bind(7, a.pauseCount).bind(8, a.score);
            s.bind(9, a.fluency).bind(10, a.wpm).bind(11, a.feedback).bind(12, a.createdAt);
            s.bind(13, a.day);
            s.step();
            id = sqlite3_last_insert_rowid(m_c.handle());
        }
        Stmt d(m_c, "INSERT INTO day_stats VALUES (?1, ?2, 1, ?3, ?4, ?5, ?6, ?7) "
                    "ON CONFLICT(user_id, day) DO UPDATE SET count = count + 1, "
                    "score_sum = score_sum + ?3, fluency_sum = fluency_sum + ?4, "
                    "fluency_count = fluency_count + ?5, wpm_sum = wpm_sum + ?6, "
                    "wpm_count = wpm_count + ?7");
        d.bind(1, a.userId).bind(2, a.day).bind(3, a.score);
        d.bind(4, a.fluency > 0 ? a.fluency : 0.0).bind(5, a.fluency > 0 ? 1 : 0);
        d.bind(6, a.wpm > 0 ? a.wpm : 0.0).bind(7, a.wpm > 0 ? 1 : 0);
        d.step();
        Stmt t(m_c, "INSERT INTO topic_stats VALUES (?1, ?2, 1, ?3) "
                    "ON CONFLICT(user_id, topic_id) DO UPDATE SET count = count + 1, "
                    "score_sum = score_sum + ?3");
        t.bind(1, a.userId).bind(2, a.topicId).bind(3, a.score);
        t.step();
        return id;
    }
    std::pair<qint64, double> latestScores(const QString& userId, qint64 afterId,
                                           int limit) override {
        Stmt s(m_c, "SELECT COUNT(*), COALESCE(AVG(score), 0) FROM (SELECT score FROM attempts "
                    "WHERE user_id = ? AND id > ? ORDER BY id DESC LIMIT ?)");
        s.bind(1, userId).bind(2, afterId).bind(3, limit);
        s.step();
        return {s.int64(0), s.real(1)};
    }
    std::optional<WordState> word(const QString& userId, const QString& word) override {
        Stmt s(m_c, "SELECT word, meaning, kind, starred, from_practice, interval_days, due_at "
                    "FROM words WHERE user_id = ? AND word = ?");
        s.bind(1, userId).bind(2, word);
        if (!s.step())
            return std::nullopt;
        return WordState{s.text(0),       s.text(1),       s.text(2), s.int64(3) != 0,
                         s.int64(4) != 0, int(s.int64(5)), s.int64(6)};
    }
    void putWord(const QString& userId, const WordState& w, qint64 now) override {
        Stmt s(m_c, "INSERT INTO words (user_id, word, meaning, kind, starred, from_practice, "
                    "interval_days, due_at, updated_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9) "
                    "ON CONFLICT(user_id, word) DO UPDATE SET meaning = ?3, kind = ?4, "
                    "starred = ?5, from_practice = ?6, interval_days = ?7, due_at = ?8, "
                    "updated_at = ?9");
        s.bind(1, userId).bind(2, w.word).bind(3, w.meaning).bind(4, w.kind);
        s.bind(5, w.starred ? 1 : 0).bind(6, w.fromPractice ? 1 : 0).bind(7, w.intervalDays);
        s.bind(8, w.dueAt).bind(9, now);
        s.step();
    }
    void deleteWord(const QString& userId, const QString& word) override {
        Stmt s(m_c, "DELETE FROM words WHERE user_id = ? AND word = ?");
        s.bind(1, userId).bind(2, word);
        s.step();
    }
    std::optional<ThrottleState> throttle(const QString& key) override {
        Stmt s(m_c, "SELECT count, last, next_allowed, tokens FROM throttles WHERE key = ?");
        s.bind(1, key);
        if (!s.step())
            return std::nullopt;
        return ThrottleState{int(s.int64(0)), s.int64(1), s.int64(2), s.real(3)};
    }
    void putThrottle(const QString& key, const ThrottleState& t, qint64 expiresAt) override {
        Stmt s(m_c, "INSERT INTO throttles VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
                    "ON CONFLICT(key) DO UPDATE SET count = ?2, last = ?3, next_allowed = ?4, "
                    "tokens = ?5, expires_at = ?6");
        s.bind(1, key).bind(2, t.count).bind(3, t.last).bind(4, t.nextAllowed).bind(5, t.tokens);
        s.bind(6, expiresAt);
        s.step();
    }
    void deleteThrottle(const QString& key) override {
        Stmt s(m_c, "DELETE FROM throttles WHERE key = ?");
        s.bind(1, key);
        s.step();
    }
    void pruneThrottles(qint64 now) override {
        Stmt s(m_c, "DELETE FROM throttles WHERE expires_at < ?");
        s.bind(1, now);
        s.step();
    }

private:
    SqliteStorage::Connection& m_c;
};

} // namespace

class SqliteStorage::Lease {
public:
    Lease(SqliteStorage& owner, std::unique_ptr<Connection> c)
        : m_owner(owner), m_c(std::move(c)), m_exceptions(std::uncaught_exceptions()) {}
    // A connection that failed (disk full, I/O error) is dropped, not
    // pooled: the next request opens a fresh one, so service comes back by
    // itself once the cause is gone.
    ~Lease() {
        if (m_c && std::uncaught_exceptions() == m_exceptions)
            m_owner.giveBack(std::move(m_c));
    }
    Lease(Lease&& other) noexcept : m_owner(other.m_owner), m_c(std::move(other.m_c)) {}
    Connection& operator*() { return *m_c; }
    Connection* operator->() { return m_c.get(); }

private:
    SqliteStorage& m_owner;
    std::unique_ptr<Connection> m_c;
    int m_exceptions;
};

namespace {

// Only the server's account may read the learners' data, whatever the umask.
void restrictFile(const QString& file) {
    const QByteArray path = QFile::encodeName(file);
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw StorageError("cannot create database " + file.toStdString());
    const int rc = ::fchmod(fd, 0600);
    ::close(fd);
    if (rc != 0)
        throw StorageError("cannot restrict the permissions of " + file.toStdString());
    // SQLite gives its -wal and -shm files the database file's mode; ones
    // left by an older version are tightened too.
    for (const char* suffix : {"-wal", "-shm"})
        ::chmod((path + suffix).constData(), 0600);
}

} // namespace

SqliteStorage::SqliteStorage(const QString& file, bool ownDirectory) : m_file(file) {
    const QFileInfo info(file);
    const QString dir = info.absolutePath();
    const bool existed = QFileInfo::exists(dir);
    if (!QDir().mkpath(dir))
        throw StorageError("cannot create directory " + dir.toStdString());
    // A directory made here, or one given as the server's own, is closed to
    // other accounts; the directory of an explicit database file may be
    // shared (/tmp) and is left as it is.
    if ((!existed || ownDirectory) && ::chmod(QFile::encodeName(dir).constData(), 0700) != 0)
        throw StorageError("cannot restrict the permissions of " + dir.toStdString());
    restrictFile(file);
    auto c = open();
    Stmt v(*c, "PRAGMA user_version");
    v.step();
    int version = int(v.int64(0));
    if (version > int(kMigrations.size()))
        throw StorageError("database schema is newer than this server");
    for (; version < int(kMigrations.size()); ++version) {
        WriteTx tx(*c);
        c->exec(kMigrations[std::size_t(version)]);
        c->exec(("PRAGMA user_version=" + std::to_string(version + 1)).c_str());
        tx.commit();
    }
    giveBack(std::move(c));
    struct stat st {};
    if (::stat(QFile::encodeName(file).constData(), &st) != 0)
        throw StorageError("cannot read the database file " + file.toStdString());
    m_device = st.st_dev;
    m_inode = st.st_ino;
    m_writer = std::thread([this] { writerLoop(); });
}

void SqliteStorage::checkSameFile() const {
    struct stat st {};
    if (::stat(QFile::encodeName(m_file).constData(), &st) != 0)
        throw StorageError("the database file was deleted while the server ran");
    if (st.st_dev != m_device || st.st_ino != m_inode)
        throw StorageError("the database file was replaced while the server ran");
}

SqliteStorage::~SqliteStorage() {
    {
        std::lock_guard lock(m_queueMutex);
        m_stopping = true;
    }
    m_queueCv.notify_all();
    m_writer.join();
}

struct SqliteStorage::WriteJob {
    const std::function<void(Connection&)>* run;
    std::promise<void> done;
};

void SqliteStorage::groupWrite(const std::function<void(Connection&)>& job) {
    WriteJob w{&job, {}};
    auto done = w.done.get_future();
    {
        std::lock_guard lock(m_queueMutex);
        if (m_stopping)
            throw StorageError("storage is shutting down");
        m_queue.push_back(&w);
    }
    m_queueCv.notify_one();
    done.get(); // rethrows the job's or the commit's failure
}

void SqliteStorage::writerLoop() {
    std::unique_ptr<Connection> c;
    for (;;) {
        std::vector<WriteJob*> batch;
        {
            std::unique_lock lock(m_queueMutex);
            m_queueCv.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            while (!m_queue.empty() && batch.size() < 256) {
                batch.push_back(m_queue.front());
                m_queue.pop_front();
            }
        }
        std::vector<std::exception_ptr> failed(batch.size());
        std::exception_ptr commitFailure;
        try {
            checkSameFile();
            if (!c)
                c = open();
            WriteTx tx(*c);
            // A savepoint per job: one bad job rolls back alone.
            for (size_t i = 0; i < batch.size(); ++i) {
                c->exec("SAVEPOINT job");
                try {
                    (*batch[i]->run)(*c);
                    c->exec("RELEASE job");
                } catch (...) {
                    failed[i] = std::current_exception();
                    c->exec("ROLLBACK TO job");
                    c->exec("RELEASE job");
                }
            }
            tx.commit();
        } catch (...) {
            commitFailure = std::current_exception();
            c.reset(); // a fresh connection for the next batch
        }
        for (size_t i = 0; i < batch.size(); ++i) {
            if (commitFailure)
                batch[i]->done.set_exception(commitFailure);
            else if (failed[i])
                batch[i]->done.set_exception(failed[i]);
            else
                batch[i]->done.set_value();
        }
    }
}

int SqliteStorage::schemaVersion() {
    return int(kMigrations.size());
}

std::unique_ptr<SqliteStorage::Connection> SqliteStorage::open() {
    return std::make_unique<Connection>(m_file);
}

SqliteStorage::Lease SqliteStorage::lease() {
    checkSameFile();
    {
        std::lock_guard lock(m_mutex);
        if (!m_free.empty()) {
            auto c = std::move(m_free.back());
            m_free.pop_back();
            return Lease(*this, std::move(c));
        }
    }
    return Lease(*this, open());
}

void SqliteStorage::giveBack(std::unique_ptr<Connection> c) {
    std::lock_guard lock(m_mutex);
    m_free.push_back(std::move(c));
}

bool SqliteStorage::insertUser(const UserRecord& u) {
    auto c = lease();
    Stmt s(*c, "INSERT INTO users (id, email, name, level, daily_goal, password_hash, "
               "recovery_hash, level_since_attempt, created_at) VALUES (?,?,?,?,?,?,?,?,?)");
    s.bind(1, u.id).bind(2, u.email).bind(3, u.name).bind(4, u.level).bind(5, u.dailyGoal);
    s.bind(6, u.passwordHash).bind(7, u.recoveryHash).bind(8, u.levelSinceAttempt);
    s.bind(9, u.createdAt);
    const int rc = s.stepCode();
    if (rc == SQLITE_DONE)
        return true;
    if (rc == SQLITE_CONSTRAINT)
        return false;
    throw StorageError(std::string("insert user failed: ") + sqlite3_errmsg(c->handle()));
}

std::optional<UserRecord> SqliteStorage::userById(const QString& id) {
    auto c = lease();
    Stmt s(*c, (std::string(kUserColumns) + "WHERE id = ?").c_str());
    s.bind(1, id);
    if (!s.step())
        return std::nullopt;
    return readUser(s);
}

std::optional<UserRecord> SqliteStorage::userByEmail(const QString& email) {
    auto c = lease();
    Stmt s(*c, (std::string(kUserColumns) + "WHERE email = ?").c_str());
    s.bind(1, email);
    if (!s.step())
        return std::nullopt;
    return readUser(s);
}

void SqliteStorage::setPasswordHash(const QString& id, const QString& hash) {
    auto c = lease();
    Stmt s(*c, "UPDATE users SET password_hash = ? WHERE id = ?");
    s.bind(1, hash).bind(2, id);
    s.step();
}

void SqliteStorage::setRecoveryHash(const QString& id, const QString& hash) {
    auto c = lease();
    Stmt s(*c, "UPDATE users SET recovery_hash = ? WHERE id = ?");
    s.bind(1, hash).bind(2, id);
    s.step();
}

bool SqliteStorage::swapRecoveryHash(const QString& id, const QString& expected,
                                     const QString& hash) {
    auto c = lease();
    Stmt s(*c, "UPDATE users SET recovery_hash = ? WHERE id = ? AND recovery_hash = ?");
    s.bind(1, hash).bind(2, id).bind(3, expected);
    s.step();
    return sqlite3_changes(c->handle()) == 1;
}

void SqliteStorage::insertSession(const QByteArray& tokenHash, const QString& userId,
                                  qint64 createdAt, qint64 expiresAt) {
    auto c = lease();
    WriteTx tx(*c);
    // Expired sessions are dropped here so the table does not grow forever.
    Stmt purge(*c, "DELETE FROM sessions WHERE expires_at <= ?");
    purge.bind(1, createdAt);
    purge.step();
    Stmt s(*c,
           "INSERT INTO sessions (token_hash, user_id, created_at, expires_at) VALUES (?,?,?,?)");
    s.bind(1, tokenHash).bind(2, userId).bind(3, createdAt).bind(4, expiresAt);
    s.step();
    tx.commit();
}

std::optional<QString> SqliteStorage::sessionUser(const QByteArray& tokenHash, qint64 now) {
    auto c = lease();
    Stmt s(*c, "SELECT user_id FROM sessions WHERE token_hash = ? AND expires_at > ?");
    s.bind(1, tokenHash).bind(2, now);
    if (!s.step())
        return std::nullopt;
    return s.text(0);
}

void SqliteStorage::deleteSessions(const QString& userId, const QByteArray& keepTokenHash) {
    auto c = lease();
    Stmt s(*c, "DELETE FROM sessions WHERE user_id = ? AND token_hash != ?");
    s.bind(1, userId).bind(2, keepTokenHash);
    s.step();
}

std::vector<AttemptRecord> SqliteStorage::recentAttempts(const QString& userId, int limit) {
    auto c = lease();
    Stmt s(*c,
           (std::string(kAttemptColumns) + "WHERE user_id = ? ORDER BY id DESC LIMIT ?").c_str());
    s.bind(1, userId).bind(2, limit);
    std::vector<AttemptRecord> out;
    while (s.step())
        out.push_back(readAttempt(s));
    return out;
}

std::vector<AttemptRecord> SqliteStorage::attemptsSince(const QString& userId, qint64 sinceMs,
                                                        int limit) {
    auto c = lease();
    Stmt s(*c, (std::string(kAttemptColumns) +
                "WHERE user_id = ? AND created_at >= ? ORDER BY id DESC LIMIT ?")
                   .c_str());
    s.bind(1, userId).bind(2, sinceMs).bind(3, limit);
    std::vector<AttemptRecord> out;
    while (s.step())
        out.push_back(readAttempt(s));
    return out;
}

AttemptTotals SqliteStorage::totals(const QString& userId) {
    auto c = lease();
    Stmt s(*c, "SELECT COALESCE(SUM(count), 0), COALESCE(SUM(score_sum), 0), "
               "COALESCE(SUM(fluency_sum), 0), COALESCE(SUM(fluency_count), 0) "
               "FROM day_stats WHERE user_id = ?");
    s.bind(1, userId);
    s.step();
    const qint64 n = s.int64(0);
    const qint64 fluencyN = s.int64(3);
    return AttemptTotals{n, n ? s.real(1) / double(n) : 0.0,
                         fluencyN ? s.real(2) / double(fluencyN) : 0.0};
}

std::vector<TopicStat> SqliteStorage::perTopic(const QString& userId) {
    auto c = lease();
    Stmt s(*c, "SELECT topic_id, score_sum / count, count FROM topic_stats WHERE user_id = ? "
               "ORDER BY topic_id");
    s.bind(1, userId);
    std::vector<TopicStat> out;
    while (s.step())
        out.push_back(TopicStat{s.int64(0), s.real(1), s.int64(2)});
    return out;
}

std::vector<DayStat> SqliteStorage::dailyStats(const QString& userId, const QString& fromDay,
                                               const QString& toDay) {
    auto c = lease();
    Stmt s(*c, "SELECT day, count, score_sum / count, "
               "CASE WHEN wpm_count > 0 THEN wpm_sum / wpm_count ELSE 0 END FROM day_stats "
               "WHERE user_id = ? AND day >= ? AND day <= ? ORDER BY day");
    s.bind(1, userId).bind(2, fromDay).bind(3, toDay);
    std::vector<DayStat> out;
    while (s.step())
        out.push_back(DayStat{s.text(0), s.int64(1), s.real(2), s.real(3)});
    return out;
}

QStringList SqliteStorage::practiceDays(const QString& userId, int limit) {
    auto c = lease();
    Stmt s(*c, "SELECT day FROM day_stats WHERE user_id = ? ORDER BY day DESC LIMIT ?");
    s.bind(1, userId).bind(2, limit);
    QStringList out;
    while (s.step())
        out << s.text(0);
    return out;
}

std::vector<ReviewRow> SqliteStorage::reviewItems(const QString& userId, double below, int limit) {
    auto c = lease();
    Stmt s(*c,
           "SELECT a.target, a.topic_id, a.style, a.score FROM attempts a "
           "JOIN (SELECT MAX(id) AS last_id FROM attempts WHERE user_id = ?1 GROUP BY target) l "
           "ON a.id = l.last_id WHERE a.score < ?2 ORDER BY a.id DESC LIMIT ?3");
    s.bind(1, userId).bind(2, below).bind(3, limit);
    std::vector<ReviewRow> out;
    while (s.step())
        out.push_back(ReviewRow{s.text(0), s.int64(1), s.text(2), s.real(3)});
    return out;
}

std::vector<ComebackRow> SqliteStorage::comebacks(const QString& userId, double firstBelow,
                                                  double bestAtLeast, int limit) {
    auto c = lease();
    Stmt s(*c, "SELECT f.target, f.spoken, f.score, g.best FROM "
               "(SELECT target, MIN(id) AS first_id, MAX(score) AS best, MAX(id) AS last_id "
               " FROM attempts WHERE user_id = ?1 GROUP BY target) g "
               "JOIN attempts f ON f.id = g.first_id "
               "WHERE f.score < ?2 AND g.best >= ?3 ORDER BY g.last_id DESC LIMIT ?4");
    s.bind(1, userId).bind(2, firstBelow).bind(3, bestAtLeast).bind(4, limit);
    std::vector<ComebackRow> out;
    while (s.step())
        out.push_back(ComebackRow{s.text(0), s.text(1), s.real(2), s.real(3)});
    return out;
}

std::optional<double> SqliteStorage::insertLevelCheck(const QString& userId,
                                                      const LevelCheckRecord& check) {
    auto c = lease();
    WriteTx tx(*c);
    std::optional<double> previous;
    {
        Stmt p(*c, "SELECT score FROM level_checks WHERE user_id = ? ORDER BY id DESC LIMIT 1");
        p.bind(1, userId);
        if (p.step())
            previous = p.real(0);
    }
    Stmt s(*c, "INSERT INTO level_checks (user_id, score, level, created_at) VALUES (?,?,?,?)");
    s.bind(1, userId).bind(2, check.score).bind(3, check.level).bind(4, check.createdAt);
    s.step();
    tx.commit();
    return previous;
}

std::vector<LevelCheckRecord> SqliteStorage::levelChecks(const QString& userId) {
    auto c = lease();
    Stmt s(*c, "SELECT score, level, created_at FROM level_checks WHERE user_id = ? ORDER BY id");
    s.bind(1, userId);
    std::vector<LevelCheckRecord> out;
    while (s.step())
        out.push_back(LevelCheckRecord{s.real(0), s.text(1), s.int64(2)});
    return out;
}

std::vector<WordRecord> SqliteStorage::words(const QString& userId) {
    auto c = lease();
    Stmt s(*c, "SELECT word, meaning, kind, starred, interval_days, due_at FROM words "
               "WHERE user_id = ? ORDER BY updated_at DESC, word");
    s.bind(1, userId);
    std::vector<WordRecord> out;
    while (s.step())
        out.push_back(WordRecord{s.text(0), s.text(1), s.text(2), s.int64(3) != 0, int(s.int64(4)),
                                 s.int64(5)});
    return out;
}

QStringList SqliteStorage::handOut(const QString& userId, qint64 topicId, const QString& level,
                                   const HandOutChooser& choose) {
    auto c = lease();
    WriteTx tx(*c);
    QHash<QString, qint64> last;
    qint64 newest = 0;
    {
        Stmt s(*c, "SELECT sentence, seq FROM handed_sentences "
                   "WHERE user_id = ? AND topic_id = ? AND level = ?");
        s.bind(1, userId).bind(2, topicId).bind(3, level);
        while (s.step()) {
            last.insert(s.text(0), s.int64(1));
            newest = std::max(newest, s.int64(1));
        }
    }
    const QStringList chosen = choose(last);
    for (const QString& sentence : chosen) {
        Stmt s(*c, "INSERT INTO handed_sentences (user_id, topic_id, level, sentence, seq) "
                   "VALUES (?1, ?2, ?3, ?4, ?5) "
                   "ON CONFLICT(user_id, topic_id, level, sentence) DO UPDATE SET seq = ?5");
        s.bind(1, userId).bind(2, topicId).bind(3, level).bind(4, sentence).bind(5, newest + 1);
        s.step();
    }
    tx.commit();
    return chosen;
}

void SqliteStorage::noteTargets(const QString& userId, const QStringList& sentences, qint64 now,
                                int keep) {
    if (sentences.isEmpty())
        return;
    auto c = lease();
    WriteTx tx(*c);
    qint64 seq = 0;
    {
        Stmt s(*c, "SELECT COALESCE(MAX(seq), 0) FROM recent_targets WHERE user_id = ?");
        s.bind(1, userId);
        if (s.step())
            seq = s.int64(0);
    }
    for (const QString& sentence : sentences) {
        Stmt s(*c, "INSERT INTO recent_targets (user_id, sentence, noted_at, seq) "
                   "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(user_id, sentence) "
                   "DO UPDATE SET noted_at = ?3, seq = ?4");
        s.bind(1, userId).bind(2, sentence).bind(3, now).bind(4, ++seq);
        s.step();
    }
    {
        Stmt s(*c, "DELETE FROM recent_targets WHERE user_id = ?1 AND seq <= ?2");
        s.bind(1, userId).bind(2, seq - keep);
        s.step();
    }
    tx.commit();
}

QStringList SqliteStorage::recentTargets(const QString& userId, qint64 sinceMs, int limit) {
    auto c = lease();
    Stmt s(*c, "SELECT sentence FROM recent_targets WHERE user_id = ? AND noted_at >= ? "
               "ORDER BY seq DESC LIMIT ?");
    s.bind(1, userId).bind(2, sinceMs).bind(3, qint64(limit));
    QStringList out;
    while (s.step())
        out << s.text(0);
    return out;
}

void SqliteStorage::noteAssessment(const QString& userId, const QString& sentence,
                                   const QString& json, qint64 now) {
    auto c = lease();
    WriteTx tx(*c);
    {
        Stmt s(*c, "UPDATE recent_targets SET assessment = NULL, assessed_at = NULL "
                   "WHERE user_id = ? AND assessment IS NOT NULL");
        s.bind(1, userId);
        s.step();
    }
    if (!sentence.isEmpty()) {
        Stmt s(*c, "UPDATE recent_targets SET assessment = ?, assessed_at = ? "
                   "WHERE user_id = ? AND sentence = ?");
        s.bind(1, json).bind(2, now).bind(3, userId).bind(4, sentence);
        s.step();
    }
    tx.commit();
}

QString SqliteStorage::takeAssessment(const QString& userId, const QString& sentence,
                                      qint64 sinceMs) {
    auto c = lease();
    WriteTx tx(*c);
    QString json;
    {
        Stmt s(*c, "SELECT assessment FROM recent_targets WHERE user_id = ? AND sentence = ? "
                   "AND assessment IS NOT NULL AND assessed_at >= ?");
        s.bind(1, userId).bind(2, sentence).bind(3, sinceMs);
        if (s.step())
            json = s.text(0);
    }
    if (!json.isEmpty()) {
        Stmt s(*c, "UPDATE recent_targets SET assessment = NULL, assessed_at = NULL "
                   "WHERE user_id = ? AND sentence = ?");
        s.bind(1, userId).bind(2, sentence);
        s.step();
    }
    tx.commit();
    return json;
}

void SqliteStorage::write(const std::function<void(Transaction&)>& job) {
    groupWrite([&](Connection& c) {
        SqliteTransaction tx(c);
        job(tx);
    });
}

QString SqliteStorage::problem() {
    // A real write, so a full disk or a read-only file shows here and not
    // only in the next learner's request; at most one per second, so
    // polling health costs no more than that in syncs.
    std::lock_guard lock(m_probeMutex);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (m_probedAt != 0 && now - m_probedAt < 1000)
        return m_probeResult;
    try {
        auto c = lease();
        Stmt v(*c, "PRAGMA user_version");
        v.step();
        const std::string version = std::to_string(v.int64(0));
        WriteTx tx(*c);
        c->exec(("PRAGMA user_version=" + version).c_str());
        tx.commit();
        checkSameFile();
        m_probeResult.clear();
    } catch (const StorageError& e) {
        m_probeResult = QStringLiteral("database unavailable: ") + QString::fromUtf8(e.what());
    }
    m_probedAt = now;
    return m_probeResult;
}

} // namespace velorin::server
