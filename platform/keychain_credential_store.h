#pragma once

#include "credential_store.h"

#include <QHash>

#include <chrono>

namespace QKeychain {
class Job;
}

// Credentials in the OS secret store. When no secret store answers, values
// live in memory for this run only; that is logged once, never the value.
// A store that is running but locked asks the desktop to prompt and may
// never answer, so every call waits at most `wait` before going on without it.
class KeychainCredentialStore : public CredentialStore {
public:
    explicit KeychainCredentialStore(QString service = QStringLiteral("Velorin"),
                                     std::chrono::milliseconds wait = std::chrono::seconds(5));
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    bool usingMemoryOnly() const { return m_memoryOnly; }
    bool remembers() const override { return !m_memoryOnly; }

private:
    void fallBack(const QString& why);
    // Starts `job`; false when it has not finished within the wait.
    QCoro::Task<bool> run(QKeychain::Job* job);

    QString m_service;
    std::chrono::milliseconds m_wait;
    bool m_memoryOnly = false;
    QHash<QString, QString> m_memory;
};
