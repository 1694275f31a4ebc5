#pragma once

#include "sql_storage.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velorin::server {

// SQLite in WAL mode with synchronous=FULL, so a write that returned survives
// a crash of the process or the machine. Readers take pooled connections and
// run in parallel. Every write goes through one writer thread that commits
// whatever has queued up in a single transaction: one sync covers many
// learners' writes, writers never wait on each other's locks, and each
// caller still returns only after its write is durable. The WAL is copied
// back into the database by a thread of its own, so no write waits for that.
class SqliteStorage : public SqlStorage {
public:
    // Opens (creating if needed) the file and brings the schema up to date.
    // `ownDirectory`: the directory holds nothing but the server's data and
    // is made private even when it exists already.
    explicit SqliteStorage(const QString& file, bool ownDirectory = false);
    ~SqliteStorage() override;

    static int schemaVersion();
    QString problem() override;

    class Connection;

protected:
    void transact(Tx kind, const Job& job) override;
    void single(const Job& job) override;

private:
    struct WriteJob;
    void writerLoop();
    void checkpointLoop();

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
    // WAL pages written since the last checkpoint, as the writer saw them.
    int m_walPages = 0;
    std::condition_variable m_checkpointCv;
    std::thread m_writer;
    std::thread m_checkpointer;
};

} // namespace velorin::server
