#include "keychain_credential_store.h"

#include <QCoroSignal>
#include <QLoggingCategory>
#include <qt6keychain/keychain.h>

Q_LOGGING_CATEGORY(lcCredentials, "velorin.credentials")

KeychainCredentialStore::KeychainCredentialStore(QString service, std::chrono::milliseconds wait)
    : m_service(std::move(service)), m_wait(wait) {}

QCoro::Task<bool> KeychainCredentialStore::run(QKeychain::Job* job) {
    job->start();
    const auto done = co_await qCoro(job, &QKeychain::Job::finished, m_wait);
    if (done)
        co_return true;
    // The job deletes itself whenever the store answers, if ever.
    fallBack(QStringLiteral("the secret store did not answer within %1 ms; it may be locked")
                 .arg(m_wait.count()));
    co_return false;
}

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
    if (!co_await run(job))
        co_return m_memory.contains(key) ? std::optional(m_memory.value(key)) : std::nullopt;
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
        if (co_await run(job)) {
            if (job->error() == QKeychain::NoError)
                co_return;
            fallBack(job->errorString());
        }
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
    if (!co_await run(job))
        co_return;
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        fallBack(job->errorString());
}
