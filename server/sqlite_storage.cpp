#include "sqlite_storage.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // Scores the learner disputed: kept, but out of every average.
    R"sql(
ALTER TABLE attempts ADD COLUMN disputed_at INTEGER;
ALTER TABLE day_stats ADD COLUMN disputed INTEGER NOT NULL DEFAULT 0;
ALTER TABLE level_checks ADD COLUMN disputed_at INTEGER;
)sql",
    // How the voice ended, against how the sentence asked it to.
    R"sql(
ALTER TABLE attempts ADD COLUMN contour_expected TEXT;
ALTER TABLE attempts ADD COLUMN contour_heard TEXT;
)sql",
    // The sounds of a take travel in its own reply now; nothing waits here.
    R"sql(
ALTER TABLE recent_targets DROP COLUMN assessment;
ALTER TABLE recent_targets DROP COLUMN assessed_at;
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
        // Checkpoints run on a thread of their own, never inside a commit.
        exec("PRAGMA wal_autocheckpoint=0");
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
    sqlite3_stmt* prepared(const std::string& sql) {
        auto it = m_cache.find(sql);
        if (it != m_cache.end())
            return it->second;
        // $n is PostgreSQL's spelling of SQLite's ?n.
        std::string own = sql;
        for (char& c : own) {
            if (c == '$')
                c = '?';
        }
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(m_db, own.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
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

class Session : public SqlSession {
public:
    explicit Session(SqliteStorage::Connection& c) : m_c(c) {}

    SqlRows run(const std::string& sql, const SqlParams& params) override {
        sqlite3* db = m_c.handle();
        sqlite3_stmt* st = m_c.prepared(sql);
        // Leaves the statement reset for its next use, whatever happens.
        const std::unique_ptr<sqlite3_stmt, void (*)(sqlite3_stmt*)> reset(st, [](sqlite3_stmt* s) {
            sqlite3_reset(s);
            sqlite3_clear_bindings(s);
        });
        int i = 0;
        for (const SqlValue& v : params.values()) {
            ++i;
            int rc = SQLITE_OK;
            if (const auto* n = std::get_if<qint64>(&v)) {
                rc = sqlite3_bind_int64(st, i, *n);
            } else if (const auto* d = std::get_if<double>(&v)) {
                rc = sqlite3_bind_double(st, i, *d);
            } else if (const auto* s = std::get_if<QString>(&v)) {
                const QByteArray u = s->toUtf8();
                rc = sqlite3_bind_text(st, i, u.constData(), int(u.size()), SQLITE_TRANSIENT);
            } else if (const auto* b = std::get_if<QByteArray>(&v)) {
                rc = sqlite3_bind_blob(st, i, b->constData(), int(b->size()), SQLITE_TRANSIENT);
            } else {
                rc = sqlite3_bind_null(st, i);
            }
            if (rc != SQLITE_OK)
                throw StorageError(std::string("bind failed: ") + sqlite3_errmsg(db));
        }
        SqlRows rows;
        const int columns = sqlite3_column_count(st);
        for (;;) {
            const int rc = sqlite3_step(st);
            if (rc == SQLITE_DONE)
                break;
            if (rc != SQLITE_ROW) {
                const int extended = sqlite3_extended_errcode(db);
                const std::string msg = std::string("step failed: ") + sqlite3_errmsg(db);
                if (extended == SQLITE_CONSTRAINT_UNIQUE ||
                    extended == SQLITE_CONSTRAINT_PRIMARYKEY)
                    throw UniqueViolation(msg);
                throw StorageError(msg);
            }
            auto& row = rows.cells().emplace_back(size_t(columns));
            for (int c = 0; c < columns; ++c) {
                switch (sqlite3_column_type(st, c)) {
                case SQLITE_INTEGER:
                    row[size_t(c)] = qint64(sqlite3_column_int64(st, c));
                    break;
                case SQLITE_FLOAT:
                    row[size_t(c)] = sqlite3_column_double(st, c);
                    break;
                case SQLITE_TEXT:
                    row[size_t(c)] =
                        QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                          sqlite3_column_bytes(st, c));
                    break;
                case SQLITE_BLOB:
                    row[size_t(c)] =
                        QByteArray(static_cast<const char*>(sqlite3_column_blob(st, c)),
                                   sqlite3_column_bytes(st, c));
                    break;
                default:
                    break;
                }
            }
        }
        if (!sqlite3_stmt_readonly(st))
            rows.setAffected(sqlite3_changes(db));
        return rows;
    }

private:
    SqliteStorage::Connection& m_c;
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

// A checkpoint is due once the WAL holds this many pages (SQLite's own
// default), and it copies them back without holding up writers.
constexpr int kCheckpointPages = 1000;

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
    Lease(Lease&& other) noexcept
        : m_owner(other.m_owner), m_c(std::move(other.m_c)), m_exceptions(other.m_exceptions) {}
    Connection& operator*() { return *m_c; }
    Connection* operator->() { return m_c.get(); }

private:
    SqliteStorage& m_owner;
    std::unique_ptr<Connection> m_c;
    int m_exceptions;
};

SqliteStorage::SqliteStorage(const QString& file, bool ownDirectory)
    : SqlStorage(SqlDialect{"", "", "email = $1",
                            "SELECT m.name FROM sqlite_master m, pragma_table_info(m.name) c "
                            "WHERE m.type = 'table' AND c.name = 'user_id' ORDER BY m.name"}),
      m_file(file) {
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
    Session s(*c);
    int version = int(s.run("PRAGMA user_version", {}).int64(0, 0));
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
    m_checkpointer = std::thread([this] { checkpointLoop(); });
}

SqliteStorage::~SqliteStorage() {
    {
        std::lock_guard lock(m_queueMutex);
        m_stopping = true;
    }
    m_queueCv.notify_all();
    m_checkpointCv.notify_all();
    m_writer.join();
    m_checkpointer.join();
}

int SqliteStorage::schemaVersion() {
    return int(kMigrations.size());
}

void SqliteStorage::checkSameFile() const {
    struct stat st {};
    if (::stat(QFile::encodeName(m_file).constData(), &st) != 0)
        throw StorageError("the database file was deleted while the server ran");
    if (st.st_dev != m_device || st.st_ino != m_inode)
        throw StorageError("the database file was replaced while the server ran");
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

void SqliteStorage::single(const Job& job) {
    auto c = lease();
    Session s(*c);
    job(s);
}

struct SqliteStorage::WriteJob {
    const Job* run;
    std::promise<void> done;
};

void SqliteStorage::transact(Tx, const Job& job) {
    // One writer serves every kind: it holds the write lock for its whole
    // batch, so each job sees no other's half-done work.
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
            if (!c) {
                c = open();
                sqlite3_wal_hook(
                    c->handle(),
                    [](void* self, sqlite3*, const char*, int pages) {
                        auto* me = static_cast<SqliteStorage*>(self);
                        std::lock_guard lock(me->m_queueMutex);
                        me->m_walPages = pages;
                        if (pages >= kCheckpointPages)
                            me->m_checkpointCv.notify_one();
                        return SQLITE_OK;
                    },
                    this);
            }
            WriteTx tx(*c);
            Session s(*c);
            // A savepoint per job: one bad job rolls back alone.
            for (size_t i = 0; i < batch.size(); ++i) {
                c->exec("SAVEPOINT job");
                try {
                    (*batch[i]->run)(s);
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

void SqliteStorage::checkpointLoop() {
    std::unique_ptr<Connection> c;
    for (;;) {
        {
            std::unique_lock lock(m_queueMutex);
            m_checkpointCv.wait(lock,
                                [this] { return m_stopping || m_walPages >= kCheckpointPages; });
            if (m_stopping)
                return;
            m_walPages = 0;
        }
        // Passive: pages go back into the database (and are synced there)
        // while writers go on appending to the WAL; the WAL starts over
        // once a checkpoint has caught up with it.
        try {
            if (!c)
                c = open();
            if (sqlite3_wal_checkpoint_v2(c->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                          nullptr) != SQLITE_OK)
                c.reset();
        } catch (const StorageError&) {
            c.reset(); // tried again after the next thousand pages
        }
    }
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
        transact(Tx::Plain, [](SqlSession& s) {
            const qint64 version = s.run("PRAGMA user_version").int64(0, 0);
            s.run("PRAGMA user_version=" + std::to_string(version));
        });
        checkSameFile();
        m_probeResult.clear();
    } catch (const StorageError& e) {
        m_probeResult = QStringLiteral("database unavailable: ") + QString::fromUtf8(e.what());
    }
    m_probedAt = now;
    return m_probeResult;
}

} // namespace velorin::server
