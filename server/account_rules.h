#pragma once

#include "storage.h"

#include <QString>

#include <functional>
#include <optional>

namespace velorin::server {

class Backoff;
class RateLimit;

// A learner signed in: the account and a fresh session token, and the
// recovery code to show when one was just made.
struct SignedIn {
    UserRecord user;
    QString token;
    QString recoveryCode;
};

// The rules of accounts: how a learner signs up, proves who they are and
// gets back in. Every guess of a secret is counted before the secret is
// checked, by address and by address and account together, so a stranger
// elsewhere slows only themselves; secrets are kept only as hashes. Refusals
// are ApiErrors with the status the app shows (401, 409, 429).
class AccountRules {
public:
    AccountRules(Storage& storage, Backoff& addressGuesses, Backoff& accountGuesses,
                 RateLimit& registrations, std::function<qint64()> now, qint64 tokenLifetimeMs)
        : m_storage(storage), m_addressGuesses(addressGuesses), m_accountGuesses(accountGuesses),
          m_registrations(registrations), m_now(std::move(now)), m_tokenLifetime(tokenLifetimeMs) {}

    SignedIn signUp(const QString& address, const QString& email, const QString& name,
                    const QString& level, const QString& password);
    SignedIn signIn(const QString& address, const QString& email, const QString& password);
    // The code is spent: a fresh one replaces it and every earlier session ends.
    SignedIn reset(const QString& address, const QString& email, const QString& code,
                   const QString& newPassword);
    // A new recovery code, once the current password is proved; the old code
    // stops working.
    QString newRecoveryCode(const QString& address, const QString& userId, const QString& password);
    // Every session but `keepTokenHash` ends.
    void changePassword(const QString& address, const QString& userId, const QString& current,
                        const QString& next, const QByteArray& keepTokenHash);
    // Removes the account and everything about it once the password is
    // proved again; guesses count as for signing in.
    void deleteAccount(const QString& address, const QString& userId, const QString& password);
    // 404 when there is no such account.
    UserRecord user(const QString& id);

private:
    void admitGuess(const QString& address, const QString& accountKey);
    void succeeded(const QString& address, const QString& accountKey);
    UserRecord provePassword(const QString& address, const QString& userId,
                             const QString& password);
    QString openSession(const QString& userId);

    Storage& m_storage;
    Backoff& m_addressGuesses;
    Backoff& m_accountGuesses;
    RateLimit& m_registrations;
    std::function<qint64()> m_now;
    qint64 m_tokenLifetime;
};

} // namespace velorin::server
