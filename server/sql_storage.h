#pragma once

#include "storage.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <variant>
#include <vector>

namespace velorin::server {

// A value bound to, or read from, a statement.
using SqlValue = std::variant<std::monostate, qint64, double, QString, QByteArray>;

// Values for a statement's $1, $2, ... in order; values only ever travel
// as parameters.
class SqlParams {
public:
    SqlParams& operator<<(const QString& v) { return add(v); }
    SqlParams& operator<<(const QByteArray& v) { return add(v); }
    SqlParams& operator<<(qint64 v) { return add(v); }
    SqlParams& operator<<(int v) { return add(qint64(v)); }
    SqlParams& operator<<(bool v) { return add(qint64(v ? 1 : 0)); }
    SqlParams& operator<<(double v) { return add(v); }
    SqlParams& operator<<(const std::optional<qint64>& v) {
        return v ? add(*v) : add(std::monostate{});
    }
    SqlParams& operator<<(const std::optional<QString>& v) {
        return v ? add(*v) : add(std::monostate{});
    }
    const std::vector<SqlValue>& values() const { return m_values; }

private:
    SqlParams& add(SqlValue v) {
        m_values.push_back(std::move(v));
        return *this;
    }
    std::vector<SqlValue> m_values;
};

// What a statement returned, read by row and column.
class SqlRows {
public:
    int rows() const { return int(m_cells.size()); }
    bool isNull(int row, int col) const;
    QString text(int row, int col) const;
    qint64 int64(int row, int col) const;
    double real(int row, int col) const;
    // Rows an INSERT, UPDATE or DELETE changed.
    qint64 affected() const { return m_affected; }

    std::vector<std::vector<SqlValue>>& cells() { return m_cells; }
    void setAffected(qint64 n) { m_affected = n; }

private:
    std::vector<std::vector<SqlValue>> m_cells;
    qint64 m_affected = 0;
};

// One connection, inside a transaction or not. SQL is written with $n
// placeholders; an engine that spells them otherwise rewrites them.
class SqlSession {
public:
    virtual ~SqlSession() = default;
    virtual SqlRows run(const std::string& sql, const SqlParams& params = {}) = 0;
};

// A write refused because the row exists already.
class UniqueViolation : public StorageError {
public:
    explicit UniqueViolation(const std::string& what) : StorageError(what) {}
};

// Where the two engines' SQL differs in more than placeholders.
struct SqlDialect {
    // Appended to a SELECT that must hold the rows until the transaction
    // ends ("" where the transaction holds the whole database).
    const char* forUpdate;
    // Byte-wise ordering of text, as both engines must sort alike.
    const char* bytewise;
    // Condition matching the email $1 whatever its ASCII case.
    const char* emailIs;
    // The names of the tables that have a user_id column, read from the
    // schema itself so that no table is forgotten.
    const char* userTables;
};

// The storage written once: every statement and the mapping of its rows,
// over an engine that runs them. The engine decides only how a transaction
// is run, how values travel and how the schema came to be.
class SqlStorage : public Storage {
public:
    bool insertUser(const UserRecord& user) override;
    std::optional<UserRecord> userById(const QString& id) override;
    std::optional<UserRecord> userByEmail(const QString& email) override;
    void setPasswordHash(const QString& id, const QString& hash) override;
    void setRecoveryHash(const QString& id, const QString& hash) override;
    bool swapRecoveryHash(const QString& id, const QString& expected, const QString& hash) override;
    void insertSession(const QByteArray& tokenHash, const QString& userId, qint64 createdAt,
                       qint64 expiresAt) override;
    std::optional<QString> sessionUser(const QByteArray& tokenHash, qint64 now) override;
    void deleteSessions(const QString& userId, const QByteArray& keepTokenHash) override;

    std::vector<AttemptRecord> recentAttempts(const QString& userId, int limit) override;
    std::vector<AttemptRecord> attemptsSince(const QString& userId, qint64 sinceMs,
                                             int limit) override;
    AttemptTotals totals(const QString& userId) override;
    std::vector<TopicStat> perTopic(const QString& userId) override;
    std::vector<DayStat> dailyStats(const QString& userId, const QString& fromDay,
                                    const QString& toDay) override;
    ContourCount contourCount(const QString& userId, const QString& expected,
                              const QString& fromDay, const QString& toDay) override;
    QStringList practiceDays(const QString& userId, int limit) override;
    std::vector<ReviewRow> reviewItems(const QString& userId, double below, int limit) override;
    std::vector<ComebackRow> comebacks(const QString& userId, double firstBelow, double bestAtLeast,
                                       int limit) override;

    LevelCheckOutcome insertLevelCheck(const QString& userId,
                                       const LevelCheckRecord& check) override;
    std::vector<LevelCheckRecord> levelChecks(const QString& userId) override;
    bool setLevelCheckDisputed(const QString& userId, qint64 id, std::optional<qint64> at) override;
    AccountData account(const QString& userId) override;
    bool importAccount(const AccountData& data) override;
    void deleteAccount(const UserRecord& user) override;
    std::vector<WordRecord> words(const QString& userId) override;

    QStringList handOut(const QString& userId, qint64 topicId, const QString& level,
                        const HandOutChooser& choose) override;
    void noteTargets(const QString& userId, const QStringList& sentences, qint64 now,
                     int keep) override;
    QStringList recentTargets(const QString& userId, qint64 sinceMs, int limit) override;

    void write(const QString& key, const std::function<void(Transaction&)>& job) override;

protected:
    explicit SqlStorage(SqlDialect dialect) : m_dialect(dialect) {}

    using Job = std::function<void(SqlSession&)>;
    enum class Tx {
        // The rules' writes: the hot path, whose jobs lock what they are
        // about first and may run more than once.
        Rules,
        // Reads and writes that must not interleave with another's.
        Serial,
        // Writes that commit together but need no isolation.
        Plain,
    };
    // Runs `job` in one transaction that is durable when this returns.
    virtual void transact(Tx kind, const Job& job) = 0;
    // Runs `job`'s statements each on its own (single reads and writes).
    virtual void single(const Job& job) = 0;
    // A rules job about `key`; an engine may run several about one key in
    // one transaction.
    virtual void transactAbout(const QString& key, const Job& job) {
        (void)key;
        transact(Tx::Rules, job);
    }

private:
    // One statement that reads, or one that writes (in a transaction of
    // its own).
    SqlRows run(const std::string& sql, const SqlParams& params = {});
    SqlRows change(const std::string& sql, const SqlParams& params);

    SqlDialect m_dialect;
};

} // namespace velorin::server
