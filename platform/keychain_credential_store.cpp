#include "keychain_credential_store.h"

#include <QCoroSignal>
#include <QLoggingCategory>
#include <qt6keychain/keychain.h>

Q_LOGGING_CATEGORY(lcCredentials, "velorin.credentials")

KeychainCredentialStore::KeychainCredentialStore(QString service) : m_service(std::move(service)) {}

void KeychainCredentialStore::fallBack(const QString& why) {
    if (m_memoryOnly)
        return;
    m_memoryOnly = true;
    qCWarning(lcCredentials).noquote() << "No secret store available (" + why +
                                              "); the sign-in is kept in memory for this run only.";
}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::read(QString key) {
    if (m_memoryOnly) {
        if (m_memory.contains(key))
            co_return m_memory.value(key);
        co_return std::nullopt;
    }
    auto* job = new QKeychain::ReadPasswordJob(m_service);
    job->setAutoDelete(true);
    job->setKey(key);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    if (job->error() == QKeychain::NoError)
        co_return job->textData();
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    fallBack(job->errorString());
    if (m_memory.contains(key))
        co_return m_memory.value(key);
    co_return std::nullopt;
}

QCoro::Task<> KeychainCredentialStore::write(QString key, QString value) {
    if (!m_memoryOnly) {
        auto* job = new QKeychain::WritePasswordJob(m_service);
        job->setAutoDelete(true);
        job->setKey(key);
        job->setTextData(value);
        job->start();
        co_await qCoro(job, &QKeychain::Job::finished);
        if (job->error() == QKeychain::NoError)
            co_return;
        fallBack(job->errorString());
    }
    m_memory.insert(key, value);
}

QCoro::Task<> KeychainCredentialStore::remove(QString key) {
    m_memory.remove(key);
    if (m_memoryOnly)
        co_return;
    auto* job = new QKeychain::DeletePasswordJob(m_service);
    job->setAutoDelete(true);
    job->setKey(key);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        fallBack(job->errorString());
}
