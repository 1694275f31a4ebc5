#pragma once

#include "storage.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace velorin::server {

// PostgreSQL through libpq, for several server processes sharing one
// database. The rules' writes lock the learner's (or the throttle key's) row
// first; other writes that read before they write run SERIALIZABLE. Either
// is run again when another transaction got in the way, so two processes
// obey the same rules as two threads of one. Statements are prepared once
// per connection; values only ever travel as parameters.
class PgStorage : public Storage {
public:
    // Connects to `uri` (postgresql://…) and brings the schema up to date,
    // creating it in a fresh database. Error messages never carry the
    // URI's password.
    explicit PgStorage(const QString& uri, int maxConnections = 16);
    ~PgStorage() override;

    static int schemaVersion();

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
    QStringList practiceDays(const QString& userId, int limit) override;
    std::vector<ReviewRow> reviewItems(const QString& userId, double below, int limit) override;
    std::vector<ComebackRow> comebacks(const QString& userId, double firstBelow, double bestAtLeast,
                                       int limit) override;

    std::optional<double> insertLevelCheck(const QString& userId,
                                           const LevelCheckRecord& check) override;
    std::vector<LevelCheckRecord> levelChecks(const QString& userId) override;
    std::vector<WordRecord> words(const QString& userId) override;

    QStringList handOut(const QString& userId, qint64 topicId, const QString& level,
                        const HandOutChooser& choose) override;
    void noteTargets(const QString& userId, const QStringList& sentences, qint64 now,
                     int keep) override;
    QStringList recentTargets(const QString& userId, qint64 sinceMs, int limit) override;
    void noteAssessment(const QString& userId, const QString& sentence, const QString& json,
                        qint64 now) override;
    QString takeAssessment(const QString& userId, const QString& sentence, qint64 sinceMs) override;

    void write(const std::function<void(Transaction&)>& job) override;
    QString problem() override;

    class Connection;

private:
    class Lease;
    Lease lease();
    void giveBack(std::unique_ptr<Connection> c);
    void migrate(Connection& c);
    enum class Isolation { ReadCommitted, Serializable };
    // Runs `job` in one transaction, again while it fails to serialize or
    // deadlocks.
    void transact(Isolation level, const std::function<void(Connection&)>& job);
    void serializable(const std::function<void(Connection&)>& job);

    std::string m_uri;
    QString m_display;
    int m_max;
    int m_open = 0;
    std::mutex m_mutex;
    std::condition_variable m_freed;
    std::vector<std::unique_ptr<Connection>> m_free;

    std::mutex m_probeMutex;
    qint64 m_probedAt = 0;
    QString m_probeResult;
};

} // namespace velorin::server
