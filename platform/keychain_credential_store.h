#pragma once

#include "credential_store.h"

#include <QHash>

// Credentials in the OS secret store. When no secret store answers, values
// live in memory for this run only; that is logged once, never the value.
class KeychainCredentialStore : public CredentialStore {
public:
    explicit KeychainCredentialStore(QString service = QStringLiteral("Velorin"));
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    bool usingMemoryOnly() const { return m_memoryOnly; }

private:
    void fallBack(const QString& why);

    QString m_service;
    bool m_memoryOnly = false;
    QHash<QString, QString> m_memory;
};
