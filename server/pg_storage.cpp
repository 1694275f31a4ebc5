#include "pg_storage.h"

#include "config.h"

#include <QDateTime>

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <exception>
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

// Parameters of one statement. Texts and bytes travel in binary form, so
// nothing is cut at a NUL; numbers as text.
class Params {
public:
    Params& operator<<(const QString& v) {
        add(v.toUtf8(), true);
        return *this;
    }
    Params& operator<<(const QByteArray& bytes) {
        add(bytes, true);
        return *this;
    }
    Params& operator<<(qint64 v) {
        add(QByteArray::number(v), false);
        return *this;
    }
    Params& operator<<(int v) { return *this << qint64(v); }
    Params& operator<<(double v) {
        add(QByteArray::number(v, 'g', 17), false);
        return *this;
    }
    Params& operator<<(const std::optional<qint64>& v) {
        if (v)
            return *this << *v;
        m_values.emplace_back();
        m_null.push_back(true);
        m_binary.push_back(0);
        return *this;
    }

    int size() const { return int(m_values.size()); }
    std::vector<const char*> values() const {
        std::vector<const char*> out;
        for (size_t i = 0; i < m_values.size(); ++i)
            out.push_back(m_null[i] ? nullptr : m_values[i].constData());
        return out;
    }
    std::vector<int> lengths() const {
        std::vector<int> out;
        for (const QByteArray& v : m_values)
            out.push_back(int(v.size()));
        return out;
    }
    const int* formats() const { return m_binary.data(); }

private:
    void add(QByteArray v, bool binary) {
        m_values.push_back(std::move(v));
        m_null.push_back(false);
        m_binary.push_back(binary ? 1 : 0);
    }
    std::vector<QByteArray> m_values;
    std::vector<bool> m_null;
    std::vector<int> m_binary;
};

class Result {
public:
    explicit Result(PGresult* r) : m_r(r) {}
    ~Result() { PQclear(m_r); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    Result(Result&& o) noexcept : m_r(o.m_r) { o.m_r = nullptr; }

    const PGresult* raw() const { return m_r; }
    int rows() const { return PQntuples(m_r); }
    bool isNull(int row, int col) const { return PQgetisnull(m_r, row, col) != 0; }
    QString text(int row, int col) const {
        return QString::fromUtf8(PQgetvalue(m_r, row, col), PQgetlength(m_r, row, col));
    }
    qint64 int64(int row, int col) const {
        return std::strtoll(PQgetvalue(m_r, row, col), nullptr, 10);
    }
    double real(int row, int col) const { return std::strtod(PQgetvalue(m_r, row, col), nullptr); }
    qint64 affected() const { return std::strtoll(PQcmdTuples(m_r), nullptr, 10); }

private:
    PGresult* m_r;
};

} // namespace

class PgStorage::Connection {
public:
    Connection(const std::string& uri, const QString& display) {
        m_conn = PQconnectdb(uri.c_str());
        if (!m_conn || PQstatus(m_conn) != CONNECTION_OK) {
            const std::string msg = m_conn ? PQerrorMessage(m_conn) : "out of memory";
            PQfinish(m_conn);
            m_conn = nullptr;
            throw StorageError("cannot connect to " + display.toStdString() + ": " + trimmed(msg));
        }
        // Timestamps are plain numbers and texts UTF-8 whatever the server's
        // defaults; notices would only clutter the log.
        exec("SET client_encoding = 'UTF8'");
        PQsetNoticeProcessor(
            m_conn, [](void*, const char*) {}, nullptr);
    }
    ~Connection() { PQfinish(m_conn); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Fixed SQL without values (transaction control, migrations).
    void exec(const char* sql) {
        Result r(PQexec(m_conn, sql));
        check(r, sql);
    }

    Result run(const char* sql, const Params& p = {}) {
        auto it = m_prepared.find(sql);
        if (it == m_prepared.end()) {
            const std::string name = "s" + std::to_string(m_prepared.size());
            Result r(PQprepare(m_conn, name.c_str(), sql, 0, nullptr));
            check(r, sql);
            it = m_prepared.emplace(sql, name).first;
        }
        const auto values = p.values();
        const auto lengths = p.lengths();
        Result r(PQexecPrepared(m_conn, it->second.c_str(), p.size(), values.data(), lengths.data(),
                                p.formats(), 0));
        check(r, sql);
        return r;
    }

    bool healthy() const { return PQstatus(m_conn) == CONNECTION_OK; }

private:
    static std::string trimmed(std::string s) {
        while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
            s.pop_back();
        return s;
    }
    void check(const Result& r, const char* sql) {
        const PGresult* raw = r.raw();
        const ExecStatusType st = PQresultStatus(raw);
        if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK)
            return;
        const char* state = raw ? PQresultErrorField(raw, PG_DIAG_SQLSTATE) : nullptr;
        const std::string msg = raw ? PQresultErrorMessage(raw) : PQerrorMessage(m_conn);
        std::string head(sql, std::min<size_t>(std::char_traits<char>::length(sql), 60));
        std::replace(head.begin(), head.end(), '\n', ' ');
        throw PgError(trimmed(msg) + " (in: " + head + ")", state ? state : "");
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

namespace {

constexpr const char* kUserColumns = "SELECT id, email, name, level, daily_goal, password_hash, "
                                     "recovery_hash, level_since_attempt, created_at FROM users ";

UserRecord readUser(const Result& r, int row) {
    UserRecord u;
    u.id = r.text(row, 0);
    u.email = r.text(row, 1);
    u.name = r.text(row, 2);
    u.level = r.text(row, 3);
    u.dailyGoal = int(r.int64(row, 4));
    u.passwordHash = r.text(row, 5);
    u.recoveryHash = r.text(row, 6);
    u.levelSinceAttempt = r.int64(row, 7);
    u.createdAt = r.int64(row, 8);
    return u;
}

constexpr const char* kAttemptColumns =
    "SELECT id, user_id, topic_id, target, spoken, style, duration_ms, pause_count, score, "
    "fluency, wpm, feedback, created_at, day FROM attempts ";

std::vector<AttemptRecord> readAttempts(const Result& r) {
    std::vector<AttemptRecord> out;
    for (int i = 0; i < r.rows(); ++i) {
        AttemptRecord a;
        a.id = r.int64(i, 0);
        a.userId = r.text(i, 1);
        a.topicId = r.int64(i, 2);
        a.target = r.text(i, 3);
        a.spoken = r.text(i, 4);
        a.style = r.text(i, 5);
        if (!r.isNull(i, 6))
            a.durationMs = r.int64(i, 6);
        a.pauseCount = int(r.int64(i, 7));
        a.score = r.real(i, 8);
        a.fluency = r.real(i, 9);
        a.wpm = r.real(i, 10);
        a.feedback = r.text(i, 11);
        a.createdAt = r.int64(i, 12);
        a.day = r.text(i, 13);
        out.push_back(std::move(a));
    }
    return out;
}

class PgTransaction : public Transaction {
public:
    explicit PgTransaction(PgStorage::Connection& c) : m_c(c) {}

    std::optional<UserRecord> lockUser(const QString& id) override {
        const Result r = m_c.run((std::string(kUserColumns) + "WHERE id = $1 FOR UPDATE").c_str(),
                                 Params() << id);
        if (r.rows() == 0)
            return std::nullopt;
        return readUser(r, 0);
    }
    void setProfile(const QString& id, const QString& name, const QString& level, int dailyGoal,
                    qint64 levelSinceAttempt) override {
        m_c.run("UPDATE users SET name = $1, level = $2, daily_goal = $3, "
                "level_since_attempt = $4 WHERE id = $5",
                Params() << name << level << dailyGoal << levelSinceAttempt << id);
    }
    qint64 lastAttemptId(const QString& userId) override {
        return m_c
            .run("SELECT COALESCE(MAX(id), 0) FROM attempts WHERE user_id = $1", Params() << userId)
            .int64(0, 0);
    }
    qint64 insertAttempt(const AttemptRecord& a) override {
        const Result r =
            m_c.run("INSERT INTO attempts (user_id, topic_id, target, spoken, style, duration_ms, "
                    "pause_count, score, fluency, wpm, feedback, created_at, day) "
                    "VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11,$12,$13) RETURNING id",
                    Params() << a.userId << a.topicId << a.target << a.spoken << a.style
                             << a.durationMs << a.pauseCount << a.score << a.fluency << a.wpm
                             << a.feedback << a.createdAt << a.day);
        m_c.run("INSERT INTO day_stats VALUES ($1, $2, 1, $3, $4, $5, $6, $7) "
                "ON CONFLICT (user_id, day) DO UPDATE SET count = day_stats.count + 1, "
                "score_sum = day_stats.score_sum + $3, fluency_sum = day_stats.fluency_sum + $4, "
                "fluency_count = day_stats.fluency_count + $5, "
                "wpm_sum = day_stats.wpm_sum + $6, wpm_count = day_stats.wpm_count + $7",
                Params() << a.userId << a.day << a.score << (a.fluency > 0 ? a.fluency : 0.0)
                         << (a.fluency > 0 ? 1 : 0) << (a.wpm > 0 ? a.wpm : 0.0)
                         << (a.wpm > 0 ? 1 : 0));
        m_c.run("INSERT INTO topic_stats VALUES ($1, $2, 1, $3) "
                "ON CONFLICT (user_id, topic_id) DO UPDATE SET count = topic_stats.count + 1, "
                "score_sum = topic_stats.score_sum + $3",
                Params() << a.userId << a.topicId << a.score);
        return r.int64(0, 0);
    }
    std::pair<qint64, double> latestScores(const QString& userId, qint64 afterId,
                                           int limit) override {
        const Result r = m_c.run("SELECT COUNT(*), COALESCE(AVG(score), 0) FROM (SELECT score "
                                 "FROM attempts WHERE user_id = $1 AND id > $2 "
                                 "ORDER BY id DESC LIMIT $3) latest",
                                 Params() << userId << afterId << limit);
        return {r.int64(0, 0), r.real(0, 1)};
    }
    std::optional<WordState> word(const QString& userId, const QString& word) override {
        const Result r =
            m_c.run("SELECT word, meaning, kind, starred, from_practice, interval_days, due_at "
                    "FROM words WHERE user_id = $1 AND word = $2",
                    Params() << userId << word);
        if (r.rows() == 0)
            return std::nullopt;
        return WordState{r.text(0, 0),       r.text(0, 1),       r.text(0, 2), r.int64(0, 3) != 0,
                         r.int64(0, 4) != 0, int(r.int64(0, 5)), r.int64(0, 6)};
    }
    void putWord(const QString& userId, const WordState& w, qint64 now) override {
        m_c.run("INSERT INTO words (user_id, word, meaning, kind, starred, from_practice, "
                "interval_days, due_at, updated_at) VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9) "
                "ON CONFLICT (user_id, word) DO UPDATE SET meaning = $3, kind = $4, "
                "starred = $5, from_practice = $6, interval_days = $7, due_at = $8, "
                "updated_at = $9",
                Params() << userId << w.word << w.meaning << w.kind << (w.starred ? 1 : 0)
                         << (w.fromPractice ? 1 : 0) << w.intervalDays << w.dueAt << now);
    }
    void deleteWord(const QString& userId, const QString& word) override {
        m_c.run("DELETE FROM words WHERE user_id = $1 AND word = $2", Params() << userId << word);
    }
    std::optional<ThrottleState> throttle(const QString& key) override {
        // A missing key gets a placeholder row (expiring at 0) first, so
        // there is a row to lock and two first guesses cannot both count
        // from nothing.
        m_c.run("INSERT INTO throttles VALUES ($1, 0, 0, 0, 0, 0) ON CONFLICT (key) DO NOTHING",
                Params() << key);
        const Result r = m_c.run("SELECT count, last, next_allowed, tokens, expires_at "
                                 "FROM throttles WHERE key = $1 FOR UPDATE",
                                 Params() << key);
        if (r.rows() == 0 || r.int64(0, 4) == 0)
            return std::nullopt;
        return ThrottleState{int(r.int64(0, 0)), r.int64(0, 1), r.int64(0, 2), r.real(0, 3)};
    }
    void putThrottle(const QString& key, const ThrottleState& t, qint64 expiresAt) override {
        m_c.run("INSERT INTO throttles VALUES ($1, $2, $3, $4, $5, $6) "
                "ON CONFLICT (key) DO UPDATE SET count = $2, last = $3, next_allowed = $4, "
                "tokens = $5, expires_at = $6",
                Params() << key << t.count << t.last << t.nextAllowed << t.tokens << expiresAt);
    }
    void deleteThrottle(const QString& key) override {
        m_c.run("DELETE FROM throttles WHERE key = $1", Params() << key);
    }
    void pruneThrottles(qint64 now) override {
        m_c.run("DELETE FROM throttles WHERE expires_at < $1", Params() << now);
    }

private:
    PgStorage::Connection& m_c;
};

} // namespace

PgStorage::PgStorage(const QString& uri, int maxConnections)
    : m_uri(uri.toStdString()), m_display(redactPassword(uri)), m_max(std::max(1, maxConnections)) {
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
            c.run("SELECT pg_advisory_xact_lock($1)", Params() << kMigrationLock);
            c.exec("CREATE TABLE IF NOT EXISTS velorin_schema (version INTEGER NOT NULL)");
            Result v = c.run("SELECT version FROM velorin_schema");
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
            c.run("UPDATE velorin_schema SET version = $1", Params() << version + 1);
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

void PgStorage::transact(Isolation level, const std::function<void(Connection&)>& job) {
    auto c = lease();
    thread_local std::minstd_rand jitter(std::random_device{}());
    for (int attempt = 0;; ++attempt) {
        c->exec(level == Isolation::Serializable ? "BEGIN ISOLATION LEVEL SERIALIZABLE"
                                                 : "BEGIN ISOLATION LEVEL READ COMMITTED");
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

void PgStorage::serializable(const std::function<void(Connection&)>& job) {
    transact(Isolation::Serializable, job);
}

void PgStorage::write(const std::function<void(Transaction&)>& job) {
    // The rules' transactions begin by locking the row they are about (the
    // learner, or the throttle key) and read only what hangs off it; under
    // READ COMMITTED each statement after the lock sees what the previous
    // holder committed, so one learner's writes queue up instead of failing
    // to serialize and running again.
    transact(Isolation::ReadCommitted, [&](Connection& c) {
        PgTransaction tx(c);
        job(tx);
    });
}

bool PgStorage::insertUser(const UserRecord& u) {
    auto c = lease();
    try {
        c->run("INSERT INTO users (id, email, name, level, daily_goal, password_hash, "
               "recovery_hash, level_since_attempt, created_at) "
               "VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9)",
               Params() << u.id << u.email << u.name << u.level << u.dailyGoal << u.passwordHash
                        << u.recoveryHash << u.levelSinceAttempt << u.createdAt);
    } catch (const PgError& e) {
        if (e.state() == "23505")
            return false;
        throw;
    }
    return true;
}

std::optional<UserRecord> PgStorage::userById(const QString& id) {
    auto c = lease();
    const Result r = c->run((std::string(kUserColumns) + "WHERE id = $1").c_str(), Params() << id);
    if (r.rows() == 0)
        return std::nullopt;
    return readUser(r, 0);
}

std::optional<UserRecord> PgStorage::userByEmail(const QString& email) {
    auto c = lease();
    const Result r = c->run(
        (std::string(kUserColumns) + "WHERE lower(email COLLATE \"C\") = lower($1 COLLATE \"C\")")
            .c_str(),
        Params() << email);
    if (r.rows() == 0)
        return std::nullopt;
    return readUser(r, 0);
}

void PgStorage::setPasswordHash(const QString& id, const QString& hash) {
    auto c = lease();
    c->run("UPDATE users SET password_hash = $1 WHERE id = $2", Params() << hash << id);
}

void PgStorage::setRecoveryHash(const QString& id, const QString& hash) {
    auto c = lease();
    c->run("UPDATE users SET recovery_hash = $1 WHERE id = $2", Params() << hash << id);
}

bool PgStorage::swapRecoveryHash(const QString& id, const QString& expected, const QString& hash) {
    // One statement: a racing one waits for the row and then sees the new
    // hash, so only one of them changes it.
    auto c = lease();
    return c->run("UPDATE users SET recovery_hash = $1 WHERE id = $2 AND recovery_hash = $3",
                  Params() << hash << id << expected)
               .affected() == 1;
}

void PgStorage::insertSession(const QByteArray& tokenHash, const QString& userId, qint64 createdAt,
                              qint64 expiresAt) {
    auto c = lease();
    // Expired sessions are dropped here so the table does not grow forever.
    c->run("DELETE FROM sessions WHERE expires_at <= $1", Params() << createdAt);
    c->run("INSERT INTO sessions (token_hash, user_id, created_at, expires_at) "
           "VALUES ($1,$2,$3,$4)",
           Params() << tokenHash << userId << createdAt << expiresAt);
}

std::optional<QString> PgStorage::sessionUser(const QByteArray& tokenHash, qint64 now) {
    auto c = lease();
    const Result r =
        c->run("SELECT user_id FROM sessions WHERE token_hash = $1 AND expires_at > $2",
               Params() << tokenHash << now);
    if (r.rows() == 0)
        return std::nullopt;
    return r.text(0, 0);
}

void PgStorage::deleteSessions(const QString& userId, const QByteArray& keepTokenHash) {
    auto c = lease();
    c->run("DELETE FROM sessions WHERE user_id = $1 AND token_hash != $2",
           Params() << userId << keepTokenHash);
}

std::vector<AttemptRecord> PgStorage::recentAttempts(const QString& userId, int limit) {
    auto c = lease();
    return readAttempts(c->run(
        (std::string(kAttemptColumns) + "WHERE user_id = $1 ORDER BY id DESC LIMIT $2").c_str(),
        Params() << userId << limit));
}

std::vector<AttemptRecord> PgStorage::attemptsSince(const QString& userId, qint64 sinceMs,
                                                    int limit) {
    auto c = lease();
    return readAttempts(c->run((std::string(kAttemptColumns) +
                                "WHERE user_id = $1 AND created_at >= $2 ORDER BY id DESC LIMIT $3")
                                   .c_str(),
                               Params() << userId << sinceMs << limit));
}

AttemptTotals PgStorage::totals(const QString& userId) {
    auto c = lease();
    const Result r = c->run("SELECT COALESCE(SUM(count), 0), COALESCE(SUM(score_sum), 0), "
                            "COALESCE(SUM(fluency_sum), 0), COALESCE(SUM(fluency_count), 0) "
                            "FROM day_stats WHERE user_id = $1",
                            Params() << userId);
    const qint64 n = r.int64(0, 0);
    const qint64 fluencyN = r.int64(0, 3);
    return AttemptTotals{n, n ? r.real(0, 1) / double(n) : 0.0,
                         fluencyN ? r.real(0, 2) / double(fluencyN) : 0.0};
}

std::vector<TopicStat> PgStorage::perTopic(const QString& userId) {
    auto c = lease();
    const Result r = c->run("SELECT topic_id, score_sum / count, count FROM topic_stats "
                            "WHERE user_id = $1 ORDER BY topic_id",
                            Params() << userId);
    std::vector<TopicStat> out;
    for (int i = 0; i < r.rows(); ++i)
        out.push_back(TopicStat{r.int64(i, 0), r.real(i, 1), r.int64(i, 2)});
    return out;
}

std::vector<DayStat> PgStorage::dailyStats(const QString& userId, const QString& fromDay,
                                           const QString& toDay) {
    auto c = lease();
    const Result r = c->run("SELECT day, count, score_sum / count, "
                            "CASE WHEN wpm_count > 0 THEN wpm_sum / wpm_count ELSE 0 END "
                            "FROM day_stats WHERE user_id = $1 AND day >= $2 AND day <= $3 "
                            "ORDER BY day COLLATE \"C\"",
                            Params() << userId << fromDay << toDay);
    std::vector<DayStat> out;
    for (int i = 0; i < r.rows(); ++i)
        out.push_back(DayStat{r.text(i, 0), r.int64(i, 1), r.real(i, 2), r.real(i, 3)});
    return out;
}

QStringList PgStorage::practiceDays(const QString& userId, int limit) {
    auto c = lease();
    const Result r = c->run("SELECT day FROM day_stats WHERE user_id = $1 "
                            "ORDER BY day COLLATE \"C\" DESC LIMIT $2",
                            Params() << userId << limit);
    QStringList out;
    for (int i = 0; i < r.rows(); ++i)
        out << r.text(i, 0);
    return out;
}

std::vector<ReviewRow> PgStorage::reviewItems(const QString& userId, double below, int limit) {
    auto c = lease();
    const Result r = c->run(
        "SELECT a.target, a.topic_id, a.style, a.score FROM attempts a "
        "JOIN (SELECT MAX(id) AS last_id FROM attempts WHERE user_id = $1 GROUP BY target) l "
        "ON a.id = l.last_id WHERE a.score < $2 ORDER BY a.id DESC LIMIT $3",
        Params() << userId << below << limit);
    std::vector<ReviewRow> out;
    for (int i = 0; i < r.rows(); ++i)
        out.push_back(ReviewRow{r.text(i, 0), r.int64(i, 1), r.text(i, 2), r.real(i, 3)});
    return out;
}

std::vector<ComebackRow> PgStorage::comebacks(const QString& userId, double firstBelow,
                                              double bestAtLeast, int limit) {
    auto c = lease();
    const Result r =
        c->run("SELECT f.target, f.spoken, f.score, g.best FROM "
               "(SELECT target, MIN(id) AS first_id, MAX(score) AS best, MAX(id) AS last_id "
               " FROM attempts WHERE user_id = $1 GROUP BY target) g "
               "JOIN attempts f ON f.id = g.first_id "
               "WHERE f.score < $2 AND g.best >= $3 ORDER BY g.last_id DESC LIMIT $4",
               Params() << userId << firstBelow << bestAtLeast << limit);
    std::vector<ComebackRow> out;
    for (int i = 0; i < r.rows(); ++i)
        out.push_back(ComebackRow{r.text(i, 0), r.text(i, 1), r.real(i, 2), r.real(i, 3)});
    return out;
}

std::optional<double> PgStorage::insertLevelCheck(const QString& userId,
                                                  const LevelCheckRecord& check) {
    std::optional<double> previous;
    serializable([&](Connection& c) {
        previous.reset();
        const Result p = c.run("SELECT score FROM level_checks WHERE user_id = $1 "
                               "ORDER BY id DESC LIMIT 1",
                               Params() << userId);
        if (p.rows() > 0)
            previous = p.real(0, 0);
        c.run("INSERT INTO level_checks (user_id, score, level, created_at) "
              "VALUES ($1,$2,$3,$4)",
              Params() << userId << check.score << check.level << check.createdAt);
    });
    return previous;
}

std::vector<LevelCheckRecord> PgStorage::levelChecks(const QString& userId) {
    auto c = lease();
    const Result r = c->run("SELECT score, level, created_at FROM level_checks "
                            "WHERE user_id = $1 ORDER BY id",
                            Params() << userId);
    std::vector<LevelCheckRecord> out;
    for (int i = 0; i < r.rows(); ++i)
        out.push_back(LevelCheckRecord{r.real(i, 0), r.text(i, 1), r.int64(i, 2)});
    return out;
}

std::vector<WordRecord> PgStorage::words(const QString& userId) {
    auto c = lease();
    const Result r = c->run("SELECT word, meaning, kind, starred, interval_days, due_at FROM words "
                            "WHERE user_id = $1 ORDER BY updated_at DESC, word COLLATE \"C\"",
                            Params() << userId);
    std::vector<WordRecord> out;
    for (int i = 0; i < r.rows(); ++i)
        out.push_back(WordRecord{r.text(i, 0), r.text(i, 1), r.text(i, 2), r.int64(i, 3) != 0,
                                 int(r.int64(i, 4)), r.int64(i, 5)});
    return out;
}

QStringList PgStorage::handOut(const QString& userId, qint64 topicId, const QString& level,
                               const HandOutChooser& choose) {
    QStringList chosen;
    serializable([&](Connection& c) {
        const Result r = c.run("SELECT sentence, seq FROM handed_sentences "
                               "WHERE user_id = $1 AND topic_id = $2 AND level = $3",
                               Params() << userId << topicId << level);
        QHash<QString, qint64> last;
        qint64 newest = 0;
        for (int i = 0; i < r.rows(); ++i) {
            last.insert(r.text(i, 0), r.int64(i, 1));
            newest = std::max(newest, r.int64(i, 1));
        }
        chosen = choose(last);
        for (const QString& sentence : chosen) {
            c.run("INSERT INTO handed_sentences (user_id, topic_id, level, sentence, seq) "
                  "VALUES ($1, $2, $3, $4, $5) ON CONFLICT (user_id, topic_id, level, sentence) "
                  "DO UPDATE SET seq = $5",
                  Params() << userId << topicId << level << sentence << newest + 1);
        }
    });
    return chosen;
}

void PgStorage::noteTargets(const QString& userId, const QStringList& sentences, qint64 now,
                            int keep) {
    if (sentences.isEmpty())
        return;
    serializable([&](Connection& c) {
        qint64 seq = c.run("SELECT COALESCE(MAX(seq), 0) FROM recent_targets WHERE user_id = $1",
                           Params() << userId)
                         .int64(0, 0);
        for (const QString& sentence : sentences) {
            c.run("INSERT INTO recent_targets (user_id, sentence, noted_at, seq) "
                  "VALUES ($1, $2, $3, $4) ON CONFLICT (user_id, sentence) "
                  "DO UPDATE SET noted_at = $3, seq = $4",
                  Params() << userId << sentence << now << ++seq);
        }
        c.run("DELETE FROM recent_targets WHERE user_id = $1 AND seq <= $2",
              Params() << userId << seq - keep);
    });
}

QStringList PgStorage::recentTargets(const QString& userId, qint64 sinceMs, int limit) {
    auto c = lease();
    const Result r = c->run("SELECT sentence FROM recent_targets WHERE user_id = $1 "
                            "AND noted_at >= $2 ORDER BY seq DESC LIMIT $3",
                            Params() << userId << sinceMs << limit);
    QStringList out;
    for (int i = 0; i < r.rows(); ++i)
        out << r.text(i, 0);
    return out;
}

void PgStorage::noteAssessment(const QString& userId, const QString& sentence, const QString& json,
                               qint64 now) {
    serializable([&](Connection& c) {
        c.run("UPDATE recent_targets SET assessment = NULL, assessed_at = NULL "
              "WHERE user_id = $1 AND assessment IS NOT NULL",
              Params() << userId);
        if (!sentence.isEmpty())
            c.run("UPDATE recent_targets SET assessment = $3, assessed_at = $4 "
                  "WHERE user_id = $1 AND sentence = $2",
                  Params() << userId << sentence << json << now);
    });
}

QString PgStorage::takeAssessment(const QString& userId, const QString& sentence, qint64 sinceMs) {
    QString json;
    serializable([&](Connection& c) {
        // One statement: of two processes taking it at once, one gets it.
        const Result r = c.run("UPDATE recent_targets t SET assessment = NULL, assessed_at = NULL "
                               "FROM (SELECT user_id, sentence, assessment FROM recent_targets "
                               "WHERE user_id = $1 AND sentence = $2 AND assessment IS NOT NULL "
                               "AND assessed_at >= $3 FOR UPDATE) old "
                               "WHERE t.user_id = old.user_id AND t.sentence = old.sentence "
                               "RETURNING old.assessment",
                               Params() << userId << sentence << sinceMs);
        json = r.rows() > 0 ? r.text(0, 0) : QString();
    });
    return json;
}

QString PgStorage::problem() {
    // A real write, so a database that refuses writes (disk full, read-only
    // standby) shows here; at most one per second.
    std::lock_guard lock(m_probeMutex);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (m_probedAt != 0 && now - m_probedAt < 1000)
        return m_probeResult;
    try {
        auto c = lease();
        c->run("UPDATE velorin_schema SET version = version");
        m_probeResult.clear();
    } catch (const StorageError& e) {
        m_probeResult = QStringLiteral("database unavailable: ") + QString::fromUtf8(e.what());
    }
    m_probedAt = now;
    return m_probeResult;
}

} // namespace velorin::server
