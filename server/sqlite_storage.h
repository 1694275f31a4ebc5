#pragma once

#include "storage.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct sqlite3;

namespace velorin::server {

// SQLite in WAL mode with synchronous=FULL, so a write that returned survives
// a crash of the process or the machine. Connections come from a small pool:
// readers run in parallel, writers take the database lock in turn. The rules'
// writes (attempts, the hot write, and throttles) go through one writer thread that commits
// whatever has queued up in a single transaction: one sync covers many learners' attempts, and each
// caller still returns only after its attempt is durable.
class SqliteStorage : public Storage {
public:
    // Opens (creating if needed) the file and brings the schema up to date.
    // `ownDirectory`: the directory holds nothing but the server's data and
    // is made private even when it exists already.
    explicit SqliteStorage(const QString& file, bool ownDirectory = false);
    ~SqliteStorage() override;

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
    struct WriteJob;
    // Runs `job` inside the next group transaction and waits for its commit.
    void groupWrite(const std::function<void(Connection&)>& job);
    void writerLoop();

    class Lease;
    std::unique_ptr<Connection> open();
    Lease lease();
    void giveBack(std::unique_ptr<Connection> c);

    // Throws when the file at m_file is no longer the one opened: writing
    // on would go to a deleted or detached file and be lost.
    void checkSameFile() const;

    QString m_file;
    unsigned long long m_device = 0;
    unsigned long long m_inode = 0;
    std::mutex m_probeMutex;
    qint64 m_probedAt = 0;
    QString m_probeResult;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Connection>> m_free;

    std::mutex m_queueMutex;
    std::condition_variable m_queueCv;
    std::deque<WriteJob*> m_queue;
    bool m_stopping = false;
    std::thread m_writer;
};

} // namespace velorin::server
