// Accounts: registration, sign-in, password recovery and change, profile.
#include "content.h"
#include "routes.h"
#include "security.h"

#include <QJsonObject>

namespace velorin::server {

namespace {

constexpr int kMinPassword = 6; // the app lets learners choose 6 characters
constexpr int kMaxPassword = 1024;

QJsonObject userJson(const UserRecord& u) {
    return QJsonObject{{QStringLiteral("id"), u.id},
                       {QStringLiteral("name"), u.name},
                       {QStringLiteral("email"), u.email},
                       {QStringLiteral("level"), u.level},
                       {QStringLiteral("dailyGoal"), u.dailyGoal}};
}

QString validEmail(const QString& raw) {
    const QString email = raw.trimmed();
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    if (at <= 0 || at == email.size() - 1 || email.size() > 254 || email.contains(QLatin1Char(' ')))
        throw badRequest(QStringLiteral("email is not valid"));
    return email;
}

void checkPassword(const QString& password) {
    if (password.size() < kMinPassword)
        throw badRequest(QStringLiteral("password must be at least 6 characters"));
    if (password.size() > kMaxPassword)
        throw badRequest(QStringLiteral("password is too long"));
}

QString checkLevel(const std::optional<QString>& level) {
    const QString l = level.value_or(QStringLiteral("beginner"));
    if (!Content::isLevel(l))
        throw badRequest(QStringLiteral("level must be beginner, intermediate or advanced"));
    return l;
}

QString checkName(const QString& raw) {
    const QString name = raw.trimmed();
    if (name.size() > 100)
        throw badRequest(QStringLiteral("name is too long"));
    return name;
}

QString openSession(AppContext& app, const QString& userId) {
    const QString token = security::newToken();
    const qint64 now = app.config.now();
    app.storage->insertSession(security::tokenHash(token), userId, now,
                               now + app.config.tokenLifetimeSeconds * 1000);
    return token;
}

// Refuses with 429 while either the account or the address is throttled.
void checkThrottle(Request& r, const QString& accountKey) {
    AppContext& app = r.app();
    const qint64 now = app.config.now();
    const int wait = std::max(app.accountThrottle.retryAfterSeconds(accountKey, now),
                              app.addressThrottle.retryAfterSeconds(r.clientAddress(), now));
    if (wait > 0)
        throw ApiError(429, QStringLiteral("too many failed attempts, try again later"), wait);
}

void recordFailure(Request& r, const QString& accountKey) {
    AppContext& app = r.app();
    const qint64 now = app.config.now();
    app.accountThrottle.recordFailure(accountKey, now);
    app.addressThrottle.recordFailure(r.clientAddress(), now);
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

QJsonValue registerUser(Request& r) {
    const JsonBody b = r.json();
    const QString name = checkName(b.optText("name").value_or(QString()));
    const QString email = validEmail(b.text("email"));
    const QString password = b.text("password");
    checkPassword(password);
    const QString level = checkLevel(b.optText("level"));
    // "existingUserId" would let anyone who knows an id take over its data,
    // so it is read (and type-checked) but never adopted.
    (void)b.optText("existingUserId");

    AppContext& app = r.app();
    if (app.storage->userByEmail(email))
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
    u.createdAt = app.config.now();
    if (!app.storage->insertUser(u))
        throw ApiError(409, QStringLiteral("an account with this email already exists"));
    return QJsonObject{{QStringLiteral("token"), openSession(app, u.id)},
                       {QStringLiteral("user"), userJson(u)},
                       {QStringLiteral("recoveryCode"), code}};
}

QJsonValue login(Request& r) {
    const JsonBody b = r.json();
    const QString email = b.text("email").trimmed();
    const QString password = b.text("password");
    const QString key = QStringLiteral("login:") + email.toLower();
    checkThrottle(r, key);
    AppContext& app = r.app();
    const auto user = app.storage->userByEmail(email);
    if (!verifyOrBurn(user ? std::optional(user->passwordHash) : std::nullopt, password)) {
        recordFailure(r, key);
        throw ApiError(401, QStringLiteral("wrong email or password"));
    }
    app.accountThrottle.clear(key);
    return QJsonObject{{QStringLiteral("token"), openSession(app, user->id)},
                       {QStringLiteral("user"), userJson(*user)}};
}

QJsonValue resetPassword(Request& r) {
    const JsonBody b = r.json();
    const QString email = b.text("email").trimmed();
    const QString code = security::normalizeRecoveryCode(b.text("recoveryCode"));
    const QString newPassword = b.text("newPassword");
    checkPassword(newPassword);
    const QString key = QStringLiteral("reset:") + email.toLower();
    checkThrottle(r, key);
    AppContext& app = r.app();
    const auto user = app.storage->userByEmail(email);
    if (!verifyOrBurn(user ? std::optional(user->recoveryHash) : std::nullopt, code)) {
        recordFailure(r, key);
        throw ApiError(401, QStringLiteral("wrong email or recovery code"));
    }
    app.accountThrottle.clear(key);
    // The used code is spent: a fresh one replaces it, and every session
    // that existed before the reset ends.
    const QString fresh = security::newRecoveryCode();
    app.storage->setRecoveryHash(user->id, security::hashSecret(fresh));
    app.storage->setPasswordHash(user->id, security::hashSecret(newPassword));
    app.storage->deleteSessions(user->id, QByteArray());
    return QJsonObject{{QStringLiteral("token"), openSession(app, user->id)},
                       {QStringLiteral("user"), userJson(*user)},
                       {QStringLiteral("recoveryCode"), fresh}};
}

// Shared by the two calls that prove identity with the current password.
UserRecord checkCurrentPassword(Request& r, const QString& userId, const QString& password) {
    r.requireOwner(userId);
    const QString key = QStringLiteral("password:") + userId;
    checkThrottle(r, key);
    const auto user = r.app().storage->userById(userId);
    if (!user || !security::verifySecret(user->passwordHash, password)) {
        recordFailure(r, key);
        throw ApiError(401, QStringLiteral("wrong password"));
    }
    r.app().accountThrottle.clear(key);
    return *user;
}

QJsonValue issueRecoveryCode(Request& r) {
    const JsonBody b = r.json();
    const QString userId = b.text("userId");
    const QString password = b.text("password");
    const UserRecord user = checkCurrentPassword(r, userId, password);
    const QString code = security::newRecoveryCode();
    r.app().storage->setRecoveryHash(user.id, security::hashSecret(code));
    return QJsonObject{{QStringLiteral("recoveryCode"), code}};
}

QJsonValue changePassword(Request& r) {
    const JsonBody b = r.json();
    const QString userId = b.text("userId");
    const QString current = b.text("currentPassword");
    const QString next = b.text("newPassword");
    r.requireOwner(userId);
    checkPassword(next);
    const UserRecord user = checkCurrentPassword(r, userId, current);
    r.app().storage->setPasswordHash(user.id, security::hashSecret(next));
    // Everyone else holding a session of this account is signed out; the
    // caller keeps the token it used.
    r.app().storage->deleteSessions(user.id, security::tokenHash(r.bearerToken()));
    return QJsonObject{};
}

QJsonValue getUser(Request& r) {
    const QString id = r.requireOwner(r.pathParam(1));
    const auto user = r.app().storage->userById(id);
    if (!user)
        throw ApiError(404, QStringLiteral("no such user"));
    return userJson(*user);
}

QJsonValue updateUser(Request& r) {
    const QString id = r.requireOwner(r.pathParam(1));
    const JsonBody b = r.json();
    const QString name = checkName(b.text("name"));
    const QString level = checkLevel(b.text("level"));
    const qint64 goal = b.integer("dailyGoal");
    if (goal < 1 || goal > 200)
        throw badRequest(QStringLiteral("dailyGoal must be between 1 and 200"));
    AppContext& app = r.app();
    app.storage->updateProfile(id, name, level, int(goal));
    const auto user = app.storage->userById(id);
    if (!user)
        throw ApiError(404, QStringLiteral("no such user"));
    return userJson(*user);
}

} // namespace

void registerAuthRoutes(Router& r) {
    r.post("/auth/register", registerUser);
    r.post("/auth/login", login);
    r.post("/auth/reset", resetPassword);
    r.post("/auth/recovery-code", issueRecoveryCode);
    r.post("/auth/change-password", changePassword);
    r.get(R"(/users/([^/]+))", getUser);
    r.put(R"(/users/([^/]+))", updateUser);
}

} // namespace velorin::server
