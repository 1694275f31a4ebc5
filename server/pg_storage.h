#pragma once

#include "sql_storage.h"

#include <QHash>
#include <condition_variable>
#include <memory>

#include <mutex>
#include <vector>

namespace velorin::server {

// PostgreSQL through libpq, for several server processes sharing one
// database. The rules' writes lock the learner's (or the throttle key's) row
// first; other writes that read before they write run SERIALIZABLE. Either
// is run again when another transaction got in the way, so two processes
// obey the same rules as two threads of one.
class PgStorage : public SqlStorage {
public:
    // Connects to `uri` (postgresql://…) and brings the schema up to date,
    // creating it in a fresh database. Error messages never carry the
    // URI's password.
    explicit PgStorage(const QString& uri, int maxConnections = 16);
    ~PgStorage() override;

    static int schemaVersion();
    QString problem() override;

    class Connection;

protected:
    void transact(Tx kind, const Job& job) override;
    void single(const Job& job) override;
    void transactAbout(const QString& key, const Job& job) override;

private:
    struct Waiter;
    // Jobs about one key that wait while another transaction about it runs.
    struct Group {
        std::vector<Waiter*> pending;
    };
    void runTogether(const std::vector<Waiter*>& batch);

    class Lease;
    Lease lease();
    void giveBack(std::unique_ptr<Connection> c);
    void migrate(Connection& c);

    std::string m_uri;
    QString m_display;
    int m_max;
    int m_open = 0;
    std::mutex m_mutex;
    std::condition_variable m_freed;
    std::vector<std::unique_ptr<Connection>> m_free;

    std::mutex m_groupMutex;
    QHash<QString, Group> m_groups;

    std::mutex m_probeMutex;
    qint64 m_probedAt = 0;
    QString m_probeResult;
};

} // namespace velorin::server
