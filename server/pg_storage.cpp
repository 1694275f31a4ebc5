#include "pg_storage.h"

#include "config.h"

#include <QDateTime>

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>

namespace velorin::server {

namespace {

// Schema history, numbered as the SQLite engine's: entry i brings the
// database from version i to i+1. Never edit an entry once released.
// Emails are unique regardless of ASCII case, as SQLite's NOCASE has them.
const std::array kMigrations = {
    R"sql(
CREATE TABLE users (
    id TEXT PRIMARY KEY,
    email TEXT NOT NULL,
    name TEXT NOT NULL,
    level TEXT NOT NULL,
    daily_goal INTEGER NOT NULL,
    password_hash TEXT NOT NULL,
    recovery_hash TEXT NOT NULL DEFAULT '',
    level_since_attempt BIGINT NOT NULL DEFAULT 0,
    created_at BIGINT NOT NULL
);
CREATE UNIQUE INDEX users_email ON users (lower(email COLLATE "C"));
CREATE TABLE sessions (
    token_hash BYTEA PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    created_at BIGINT NOT NULL,
    expires_at BIGINT NOT NULL
);
CREATE INDEX sessions_user ON sessions(user_id);
CREATE INDEX sessions_expiry ON sessions(expires_at);
CREATE TABLE attempts (
    id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    topic_id BIGINT NOT NULL,
    target TEXT NOT NULL,
    spoken TEXT NOT NULL,
    style TEXT NOT NULL,
    duration_ms BIGINT,
    pause_count INTEGER NOT NULL,
    score DOUBLE PRECISION NOT NULL,
    fluency DOUBLE PRECISION NOT NULL,
    wpm DOUBLE PRECISION NOT NULL,
    feedback TEXT NOT NULL,
    created_at BIGINT NOT NULL,
    day TEXT NOT NULL
);
CREATE INDEX attempts_user_day ON attempts(user_id, day);
CREATE INDEX attempts_user_target ON attempts(user_id, target, id);
CREATE INDEX attempts_user_topic ON attempts(user_id, topic_id);
CREATE TABLE level_checks (
    id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    score DOUBLE PRECISION NOT NULL,
    level TEXT NOT NULL,
    created_at BIGINT NOT NULL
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
    due_at BIGINT NOT NULL,
    updated_at BIGINT NOT NULL,
    PRIMARY KEY (user_id, word)
);
)sql",
    R"sql(
CREATE INDEX attempts_user_id ON attempts(user_id, id);
CREATE TABLE day_stats (
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    day TEXT NOT NULL,
    count BIGINT NOT NULL,
    score_sum DOUBLE PRECISION NOT NULL,
    fluency_sum DOUBLE PRECISION NOT NULL,
    fluency_count BIGINT NOT NULL,
    wpm_sum DOUBLE PRECISION NOT NULL,
    wpm_count BIGINT NOT NULL,
    PRIMARY KEY (user_id, day)
);
CREATE TABLE topic_stats (
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    topic_id BIGINT NOT NULL,
    count BIGINT NOT NULL,
    score_sum DOUBLE PRECISION NOT NULL,
    PRIMARY KEY (user_id, topic_id)
);
INSERT INTO day_stats
    SELECT user_id, day, COUNT(*), SUM(score), SUM(CASE WHEN fluency > 0 THEN fluency ELSE 0 END),
           SUM((fluency > 0)::int), SUM(CASE WHEN wpm > 0 THEN wpm ELSE 0 END), SUM((wpm > 0)::int)
    FROM attempts GROUP BY user_id, day;
INSERT INTO topic_stats
    SELECT user_id, topic_id, COUNT(*), SUM(score) FROM attempts GROUP BY user_id, topic_id;
)sql",
    R"sql(
CREATE TABLE handed_sentences (
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    topic_id BIGINT NOT NULL,
    level TEXT NOT NULL,
    sentence TEXT NOT NULL,
    seq BIGINT NOT NULL,
    PRIMARY KEY (user_id, topic_id, level, sentence)
);
)sql",
    R"sql(
CREATE TABLE recent_targets (
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    sentence TEXT NOT NULL,
    noted_at BIGINT NOT NULL,
    seq BIGINT NOT NULL,
    PRIMARY KEY (user_id, sentence)
);
CREATE INDEX recent_targets_user_seq ON recent_targets(user_id, seq);
)sql",
    R"sql(
CREATE TABLE throttles (
    key TEXT PRIMARY KEY,
    count INTEGER NOT NULL,
    last BIGINT NOT NULL,
    next_allowed BIGINT NOT NULL,
    tokens DOUBLE PRECISION NOT NULL,
    expires_at BIGINT NOT NULL
);
CREATE INDEX throttles_expiry ON throttles(expires_at);
)sql",
    R"sql(
ALTER TABLE recent_targets ADD COLUMN assessment TEXT;
ALTER TABLE recent_targets ADD COLUMN assessed_at BIGINT;
)sql",
    // Scores the learner disputed: kept, but out of every average.
    R"sql(
ALTER TABLE attempts ADD COLUMN disputed_at BIGINT;
ALTER TABLE day_stats ADD COLUMN disputed INTEGER NOT NULL DEFAULT 0;
ALTER TABLE level_checks ADD COLUMN disputed_at BIGINT;
)sql",
    // How the voice ended, against how the sentence asked it to.
    R"sql(
ALTER TABLE attempts ADD COLUMN contour_expected TEXT;
ALTER TABLE attempts ADD COLUMN contour_heard TEXT;
)sql",
    // The sounds of a take travel in its own reply now; nothing waits here.
    R"sql(
ALTER TABLE recent_targets DROP COLUMN assessment, DROP COLUMN assessed_at;
)sql",
};

// Any fixed number: it names the lock that keeps two servers starting at
// once from migrating the same database together.
constexpr qint64 kMigrationLock = 0x76656c6f72696e;

class PgError : public StorageError {
public:
    PgError(const std::string& what, std::string state)
        : StorageError(what), m_state(std::move(state)) {}
    const std::string& state() const { return m_state; }
    // Another transaction got in the way; running again will do.
    bool retryable() const { return m_state == "40001" || m_state == "40P01"; }

private:
    std::string m_state;
};

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

} // namespace

class PgStorage::Connection : public SqlSession {
    using Result = std::unique_ptr<PGresult, void (*)(PGresult*)>;

public:
    Connection(const std::string& uri, const QString& display) {
        m_conn = PQconnectdb(uri.c_str());
        if (!m_conn || PQstatus(m_conn) != CONNECTION_OK) {
            const std::string msg = m_conn ? PQerrorMessage(m_conn) : "out of memory";
            PQfinish(m_conn);
            m_conn = nullptr;
            throw StorageError("cannot connect to " + display.toStdString() + ": " + trimmed(msg));
        }
        // Texts are UTF-8 whatever the server's default; notices would only
        // clutter the log.
        exec("SET client_encoding = 'UTF8'");
        PQsetNoticeProcessor(
            m_conn, [](void*, const char*) {}, nullptr);
    }
    ~Connection() override { PQfinish(m_conn); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Fixed SQL without values (transaction control, migrations).
    void exec(const char* sql) {
        const Result r(PQexec(m_conn, sql), PQclear);
        check(r.get(), sql);
    }

    // Statements are prepared once per connection. Texts and bytes travel
    // in binary form, so nothing is cut at a NUL; numbers as text.
    SqlRows run(const std::string& sql, const SqlParams& params) override {
        auto it = m_prepared.find(sql);
        if (it == m_prepared.end()) {
            const std::string name = "s" + std::to_string(m_prepared.size());
            const Result r(PQprepare(m_conn, name.c_str(), sql.c_str(), 0, nullptr), PQclear);
            check(r.get(), sql.c_str());
            it = m_prepared.emplace(sql, name).first;
        }
        const size_t n = params.values().size();
        std::vector<QByteArray> bytes(n);
        std::vector<const char*> values(n, nullptr);
        std::vector<int> lengths(n, 0), formats(n, 0);
        for (size_t i = 0; i < n; ++i) {
            const SqlValue& v = params.values()[i];
            if (const auto* x = std::get_if<qint64>(&v))
                bytes[i] = QByteArray::number(*x);
            else if (const auto* d = std::get_if<double>(&v))
                bytes[i] = QByteArray::number(*d, 'g', 17);
            else if (const auto* s = std::get_if<QString>(&v))
                bytes[i] = s->toUtf8(), formats[i] = 1;
            else if (const auto* b = std::get_if<QByteArray>(&v))
                bytes[i] = *b, formats[i] = 1;
            else
                continue; // NULL
            values[i] = bytes[i].constData();
            lengths[i] = int(bytes[i].size());
        }
        const Result owner(PQexecPrepared(m_conn, it->second.c_str(), int(n), values.data(),
                                          lengths.data(), formats.data(), 0),
                           PQclear);
        PGresult* r = owner.get();
        check(r, sql.c_str());
        SqlRows rows;
        const int columns = PQnfields(r);
        for (int i = 0; i < PQntuples(r); ++i) {
            auto& row = rows.cells().emplace_back(size_t(columns));
            for (int c = 0; c < columns; ++c) {
                if (!PQgetisnull(r, i, c))
                    row[size_t(c)] = QString::fromUtf8(PQgetvalue(r, i, c), PQgetlength(r, i, c));
            }
        }
        rows.setAffected(std::strtoll(PQcmdTuples(r), nullptr, 10));
        return rows;
    }

    bool healthy() const { return PQstatus(m_conn) == CONNECTION_OK; }

private:
    void check(const PGresult* r, const char* sql) {
        const ExecStatusType st = PQresultStatus(r);
        if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK)
            return;
        const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
        const std::string msg = trimmed(r ? PQresultErrorMessage(r) : PQerrorMessage(m_conn));
        std::string head(sql, std::min<size_t>(std::char_traits<char>::length(sql), 60));
        std::replace(head.begin(), head.end(), '\n', ' ');
        if (state && std::string(state) == "23505")
            throw UniqueViolation(msg);
        throw PgError(msg + " (in: " + head + ")", state ? state : "");
    }

    PGconn* m_conn = nullptr;
    std::unordered_map<std::string, std::string> m_prepared;
};

class PgStorage::Lease {
public:
    Lease(PgStorage& owner, std::unique_ptr<Connection> c)
        : m_owner(owner), m_c(std::move(c)), m_exceptions(std::uncaught_exceptions()) {}
    // A connection that failed mid-way is closed, not pooled: the next one is
    // fresh, so service returns by itself once the database is back.
    ~Lease() {
        if (!m_c)
            return;
        if (std::uncaught_exceptions() != m_exceptions || !m_c->healthy())
            m_c.reset();
        m_owner.giveBack(std::move(m_c));
    }
    Lease(Lease&& o) noexcept
        : m_owner(o.m_owner), m_c(std::move(o.m_c)), m_exceptions(o.m_exceptions) {}
    Connection& operator*() { return *m_c; }
    Connection* operator->() { return m_c.get(); }

private:
    PgStorage& m_owner;
    std::unique_ptr<Connection> m_c;
    int m_exceptions;
};

PgStorage::PgStorage(const QString& uri, int maxConnections)
    : SqlStorage(SqlDialect{" FOR UPDATE", " COLLATE \"C\"",
                            "lower(email COLLATE \"C\") = lower($1 COLLATE \"C\")",
                            "SELECT table_name FROM information_schema.columns "
                            "WHERE table_schema = current_schema() AND column_name = 'user_id' "
                            "ORDER BY table_name"}),
      m_uri(uri.toStdString()), m_display(redactPassword(uri)), m_max(std::max(1, maxConnections)) {
    auto c = lease();
    migrate(*c);
}

PgStorage::~PgStorage() = default;

int PgStorage::schemaVersion() {
    return int(kMigrations.size());
}

void PgStorage::migrate(Connection& c) {
    for (;;) {
        c.exec("BEGIN");
        try {
            c.run("SELECT pg_advisory_xact_lock($1)", SqlParams() << kMigrationLock);
            c.exec("CREATE TABLE IF NOT EXISTS velorin_schema (version INTEGER NOT NULL)");
            const SqlRows v = c.run("SELECT version FROM velorin_schema", {});
            if (v.rows() == 0)
                c.exec("INSERT INTO velorin_schema VALUES (0)");
            const int version = v.rows() == 0 ? 0 : int(v.int64(0, 0));
            if (version > int(kMigrations.size()))
                throw StorageError("database schema is newer than this server");
            if (version == int(kMigrations.size())) {
                c.exec("COMMIT");
                return;
            }
            c.exec(kMigrations[std::size_t(version)]);
            c.run("UPDATE velorin_schema SET version = $1", SqlParams() << version + 1);
            c.exec("COMMIT");
        } catch (...) {
            try {
                c.exec("ROLLBACK");
            } catch (...) {
            }
            throw;
        }
    }
}

PgStorage::Lease PgStorage::lease() {
    {
        std::unique_lock lock(m_mutex);
        m_freed.wait(lock, [this] { return !m_free.empty() || m_open < m_max; });
        if (!m_free.empty()) {
            auto c = std::move(m_free.back());
            m_free.pop_back();
            return Lease(*this, std::move(c));
        }
        ++m_open;
    }
    try {
        return Lease(*this, std::make_unique<Connection>(m_uri, m_display));
    } catch (...) {
        giveBack(nullptr);
        throw;
    }
}

void PgStorage::giveBack(std::unique_ptr<Connection> c) {
    {
        std::lock_guard lock(m_mutex);
        if (c)
            m_free.push_back(std::move(c));
        else
            --m_open;
    }
    m_freed.notify_one();
}

void PgStorage::single(const Job& job) {
    auto c = lease();
    job(*c);
}

void PgStorage::transact(Tx kind, const Job& job) {
    // The rules' transactions begin by locking the row they are about (the
    // learner, or the throttle key) and read only what hangs off it; under
    // READ COMMITTED each statement after the lock sees what the previous
    // holder committed, so one learner's writes queue up instead of failing
    // to serialize and running again. Other reads that lead to writes run
    // SERIALIZABLE; either runs again when another transaction got in the
    // way.
    const char* begin = kind == Tx::Serial ? "BEGIN ISOLATION LEVEL SERIALIZABLE"
                                           : "BEGIN ISOLATION LEVEL READ COMMITTED";
    auto c = lease();
    thread_local std::minstd_rand jitter(std::random_device{}());
    for (int attempt = 0;; ++attempt) {
        c->exec(begin);
        try {
            job(*c);
            c->exec("COMMIT");
            return;
        } catch (const PgError& e) {
            try {
                c->exec("ROLLBACK");
            } catch (...) {
            }
            if (!e.retryable() || attempt >= 30)
                throw;
        } catch (...) {
            try {
                c->exec("ROLLBACK");
            } catch (...) {
            }
            throw;
        }
        // A short random pause keeps two retrying transactions from
        // colliding again in step.
        std::this_thread::sleep_for(
            std::chrono::microseconds(500 + jitter() % (1000u << std::min(attempt, 6))));
    }
}

struct PgStorage::Waiter {
    const Job* job;
    std::exception_ptr failure;
    // True when the waiter is to run the next transaction itself.
    std::promise<bool> turn;
};

void PgStorage::transactAbout(const QString& key, const Job& job) {
    // Jobs about one learner queue behind its row lock anyway, each holding
    // it through its own commit and sync. Instead, the jobs that arrive
    // while one transaction about the key runs wait and then run together
    // in the next one: one lock, one sync. Other keys run in parallel.
    Waiter me{&job, nullptr, {}};
    auto turn = me.turn.get_future();
    bool lead = false;
    {
        std::lock_guard lock(m_groupMutex);
        const auto it = m_groups.find(key);
        if (it == m_groups.end()) {
            m_groups.insert(key, Group{});
            lead = true;
        } else {
            it->pending.push_back(&me);
        }
    }
    if (!lead && !turn.get()) {
        if (me.failure)
            std::rethrow_exception(me.failure);
        return;
    }
    std::vector<Waiter*> batch{&me};
    {
        std::lock_guard lock(m_groupMutex);
        Group& g = m_groups[key];
        batch.insert(batch.end(), g.pending.begin(), g.pending.end());
        g.pending.clear();
    }
    runTogether(batch);
    {
        std::lock_guard lock(m_groupMutex);
        Group& g = m_groups[key];
        if (g.pending.empty()) {
            m_groups.remove(key);
        } else {
            Waiter* next = g.pending.front();
            g.pending.erase(g.pending.begin());
            next->turn.set_value(true);
        }
    }
    for (size_t i = 1; i < batch.size(); ++i)
        batch[i]->turn.set_value(false);
    if (me.failure)
        std::rethrow_exception(me.failure);
}

void PgStorage::runTogether(const std::vector<Waiter*>& batch) {
    thread_local std::minstd_rand jitter(std::random_device{}());
    // No savepoint per job (two more round trips each): a job that fails
    // is dropped and the others run again without it.
    std::vector<Waiter*> todo = batch;
    try {
        auto c = lease();
        for (int attempt = 0; !todo.empty();) {
            c->exec("BEGIN ISOLATION LEVEL READ COMMITTED");
            try {
                auto failed = todo.end();
                for (auto it = todo.begin(); it != todo.end() && failed == todo.end(); ++it) {
                    try {
                        (*(*it)->job)(*c);
                        (*it)->failure = nullptr;
                    } catch (const PgError& e) {
                        if (e.retryable())
                            throw;
                        (*it)->failure = std::current_exception();
                        failed = it;
                    } catch (...) {
                        (*it)->failure = std::current_exception();
                        failed = it;
                    }
                }
                if (failed == todo.end()) {
                    c->exec("COMMIT");
                    return;
                }
                c->exec("ROLLBACK");
                todo.erase(failed);
                continue;
            } catch (const PgError& e) {
                try {
                    c->exec("ROLLBACK");
                } catch (...) {
                }
                if (!e.retryable() || ++attempt > 30)
                    throw;
            }
            std::this_thread::sleep_for(
                std::chrono::microseconds(500 + jitter() % (1000u << std::min(attempt, 6))));
        }
    } catch (...) {
        for (Waiter* w : todo)
            w->failure = std::current_exception();
    }
}

QString PgStorage::problem() {
    // A real write, so a database that refuses writes (disk full, read-only
    // standby) shows here; at most one per second.
    std::lock_guard lock(m_probeMutex);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (m_probedAt != 0 && now - m_probedAt < 1000)
        return m_probeResult;
    try {
        single([](SqlSession& s) { s.run("UPDATE velorin_schema SET version = version"); });
        m_probeResult.clear();
    } catch (const StorageError& e) {
        m_probeResult = QStringLiteral("database unavailable: ") + QString::fromUtf8(e.what());
    }
    m_probedAt = now;
    return m_probeResult;
}

} // namespace velorin::server
