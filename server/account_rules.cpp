#include "account_rules.h"

#include "api_error.h"
#include "security.h"
#include "throttle.h"

namespace velorin::server {

namespace {

ApiError tooManyAttempts(int wait) {
    return ApiError(429, QStringLiteral("too many failed attempts, try again in %1 s").arg(wait),
                    wait);
}

// Verifying against a real hash even for an unknown email keeps the answer
// time the same, so response times do not tell which emails have accounts.
bool verifyOrBurn(const std::optional<QString>& hash, const QString& secret) {
    static const QString dummy = security::hashSecret(QStringLiteral("velorin-timing-equaliser"));
    if (!hash || hash->isEmpty()) {
        security::verifySecret(dummy, secret);
        return false;
    }
    return security::verifySecret(*hash, secret);
}

} // namespace

// Counts the attempt before the secret is checked; 429 while the address, or
// the address for this account, has to wait. The attempt stays counted as a
// failure unless succeeded() takes it back.
void AccountRules::admitGuess(const QString& address, const QString& accountKey) {
    const qint64 now = m_now();
    const QString pair = accountKey + QLatin1Char('|') + address;
    if (const int wait = m_accountGuesses.admit(pair, now))
        throw tooManyAttempts(wait);
    if (const int wait = m_addressGuesses.admit(address, now)) {
        m_accountGuesses.refund(pair);
        throw tooManyAttempts(wait);
    }
}

void AccountRules::succeeded(const QString& address, const QString& accountKey) {
    m_accountGuesses.forget(accountKey + QLatin1Char('|') + address);
    m_addressGuesses.refund(address);
}

QString AccountRules::openSession(const QString& userId) {
    const QString token = security::newToken();
    const qint64 now = m_now();
    m_storage.insertSession(security::tokenHash(token), userId, now, now + m_tokenLifetime);
    return token;
}

SignedIn AccountRules::signUp(const QString& address, const QString& email, const QString& name,
                              const QString& level, const QString& password) {
    if (const int wait = m_registrations.take(address, m_now()))
        throw ApiError(429, QStringLiteral("too many registrations, try again in %1 s").arg(wait),
                       wait);
    if (m_storage.userByEmail(email))
        throw ApiError(409, QStringLiteral("an account with this email already exists"));
    const QString code = security::newRecoveryCode();
    UserRecord u;
    u.id = security::newUserId();
    u.email = email;
    u.name = name;
    u.level = level;
    u.dailyGoal = 10;
    u.passwordHash = security::hashSecret(password);
    u.recoveryHash = security::hashSecret(code);
    u.createdAt = m_now();
    if (!m_storage.insertUser(u))
        throw ApiError(409, QStringLiteral("an account with this email already exists"));
    return SignedIn{u, openSession(u.id), code};
}

SignedIn AccountRules::signIn(const QString& address, const QString& email,
                              const QString& password) {
    const QString key = QStringLiteral("login:") + email.toLower();
    admitGuess(address, key);
    const auto user = m_storage.userByEmail(email);
    if (!verifyOrBurn(user ? std::optional(user->passwordHash) : std::nullopt, password))
        throw ApiError(401, QStringLiteral("wrong email or password"));
    succeeded(address, key);
    return SignedIn{*user, openSession(user->id), QString()};
}

SignedIn AccountRules::reset(const QString& address, const QString& email, const QString& code,
                             const QString& newPassword) {
    const QString key = QStringLiteral("reset:") + email.toLower();
    admitGuess(address, key);
    const auto user = m_storage.userByEmail(email);
    if (!verifyOrBurn(user ? std::optional(user->recoveryHash) : std::nullopt, code))
        throw ApiError(401, QStringLiteral("wrong email or recovery code"));
    // Only one of several requests racing with the same code gets to
    // replace it.
    const QString fresh = security::newRecoveryCode();
    if (!m_storage.swapRecoveryHash(user->id, user->recoveryHash, security::hashSecret(fresh)))
        throw ApiError(401, QStringLiteral("wrong email or recovery code"));
    succeeded(address, key);
    m_storage.setPasswordHash(user->id, security::hashSecret(newPassword));
    m_storage.deleteSessions(user->id, QByteArray());
    return SignedIn{*user, openSession(user->id), fresh};
}

UserRecord AccountRules::provePassword(const QString& address, const QString& userId,
                                       const QString& password) {
    const QString key = QStringLiteral("password:") + userId;
    admitGuess(address, key);
    const auto user = m_storage.userById(userId);
    if (!user || !security::verifySecret(user->passwordHash, password))
        throw ApiError(401, QStringLiteral("wrong password"));
    succeeded(address, key);
    return *user;
}

QString AccountRules::newRecoveryCode(const QString& address, const QString& userId,
                                      const QString& password) {
    const UserRecord user = provePassword(address, userId, password);
    const QString code = security::newRecoveryCode();
    m_storage.setRecoveryHash(user.id, security::hashSecret(code));
    return code;
}

void AccountRules::changePassword(const QString& address, const QString& userId,
                                  const QString& current, const QString& next,
                                  const QByteArray& keepTokenHash) {
    const UserRecord user = provePassword(address, userId, current);
    m_storage.setPasswordHash(user.id, security::hashSecret(next));
    m_storage.deleteSessions(user.id, keepTokenHash);
}

void AccountRules::deleteAccount(const QString& address, const QString& userId,
                                 const QString& password) {
    m_storage.deleteAccount(provePassword(address, userId, password));
}

UserRecord AccountRules::user(const QString& id) {
    const auto user = m_storage.userById(id);
    if (!user)
        throw ApiError(404, QStringLiteral("no such user"));
    return *user;
}

} // namespace velorin::server
