// Accounts: registration, sign-in, password recovery and change, profile.
#include "content.h"
#include "input_rules.h"
#include "routes.h"
#include "security.h"

#include <QJsonObject>

namespace velorin::server {

namespace {

QJsonObject userJson(const UserRecord& u) {
    return QJsonObject{{QStringLiteral("id"), u.id},
                       {QStringLiteral("name"), u.name},
                       {QStringLiteral("email"), u.email},
                       {QStringLiteral("level"), u.level},
                       {QStringLiteral("dailyGoal"), u.dailyGoal}};
}

QString checkLevel(const std::optional<QString>& level) {
    const QString l = level.value_or(QStringLiteral("beginner"));
    if (!Content::isLevel(l))
        throw badRequest(QStringLiteral("level must be beginner, intermediate or advanced"));
    return l;
}

QString checkName(const QString& raw) {
    return checkedLine("name", raw, kMaxNameLength, Blank::EmptyOnly);
}

QString openSession(AppContext& app, const QString& userId) {
    const QString token = security::newToken();
    const qint64 now = app.config.now();
    app.storage->insertSession(security::tokenHash(token), userId, now,
                               now + app.config.tokenLifetimeSeconds * 1000);
    return token;
}

ApiError tooManyAttempts(int wait) {
    return ApiError(429, QStringLiteral("too many failed attempts, try again in %1 s").arg(wait),
                    wait);
}

// Counts the attempt before the secret is checked; 429 while the address, or
// the address for this account, has to wait. The attempt stays counted as a
// failure unless succeeded() takes it back.
void admitGuess(Request& r, const QString& accountKey) {
    AppContext& app = r.app();
    const qint64 now = app.config.now();
    const QString address = r.clientAddress();
    const QString pair = accountKey + QLatin1Char('|') + address;
    if (const int wait = app.accountGuesses->admit(pair, now))
        throw tooManyAttempts(wait);
    if (const int wait = app.addressGuesses->admit(address, now)) {
        app.accountGuesses->refund(pair);
        throw tooManyAttempts(wait);
    }
}

void succeeded(Request& r, const QString& accountKey) {
    AppContext& app = r.app();
    app.accountGuesses->forget(accountKey + QLatin1Char('|') + r.clientAddress());
    app.addressGuesses->refund(r.clientAddress());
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
    const QString email = checkedEmail(b.text("email"), true);
    const QString password = b.text("password");
    checkPassword("password", password);
    const QString level = checkLevel(b.optText("level"));
    // "existingUserId" would let anyone who knows an id take over its data,
    // so it is read (and type-checked) but never adopted.
    (void)b.optText("existingUserId");

    AppContext& app = r.app();
    if (const int wait = app.registrations->take(r.clientAddress(), app.config.now()))
        throw ApiError(429, QStringLiteral("too many registrations, try again in %1 s").arg(wait),
                       wait);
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
    const QString email = checkedEmail(b.text("email"), false);
    const QString password = b.text("password");
    const QString key = QStringLiteral("login:") + email.toLower();
    admitGuess(r, key);
    AppContext& app = r.app();
    const auto user = app.storage->userByEmail(email);
    if (!verifyOrBurn(user ? std::optional(user->passwordHash) : std::nullopt, password))
        throw ApiError(401, QStringLiteral("wrong email or password"));
    succeeded(r, key);
    return QJsonObject{{QStringLiteral("token"), openSession(app, user->id)},
                       {QStringLiteral("user"), userJson(*user)}};
}

QJsonValue resetPassword(Request& r) {
    const JsonBody b = r.json();
    const QString email = checkedEmail(b.text("email"), false);
    const QString code = security::normalizeRecoveryCode(b.text("recoveryCode"));
    const QString newPassword = b.text("newPassword");
    checkPassword("newPassword", newPassword);
    const QString key = QStringLiteral("reset:") + email.toLower();
    admitGuess(r, key);
    AppContext& app = r.app();
    const auto user = app.storage->userByEmail(email);
    if (!verifyOrBurn(user ? std::optional(user->recoveryHash) : std::nullopt, code))
        throw ApiError(401, QStringLiteral("wrong email or recovery code"));
    // The used code is spent: a fresh one replaces it, and every session
    // that existed before the reset ends. Only one of several requests
    // racing with the same code gets to replace it.
    const QString fresh = security::newRecoveryCode();
    if (!app.storage->swapRecoveryHash(user->id, user->recoveryHash, security::hashSecret(fresh)))
        throw ApiError(401, QStringLiteral("wrong email or recovery code"));
    succeeded(r, key);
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
    admitGuess(r, key);
    const auto user = r.app().storage->userById(userId);
    if (!user || !security::verifySecret(user->passwordHash, password))
        throw ApiError(401, QStringLiteral("wrong password"));
    succeeded(r, key);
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
    checkPassword("newPassword", next);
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
    const qint64 goal =
        checkedRange("dailyGoal", b.integer("dailyGoal"), kMinDailyGoal, kMaxDailyGoal);
    AppContext& app = r.app();
    app.rules->updateProfile(id, name, level, int(goal));
    const auto user = app.storage->userById(id);
    if (!user)
        throw ApiError(404, QStringLiteral("no such user"));
    return userJson(*user);
}

} // namespace

void registerAuthRoutes(Router& r) {
    r.post("/auth/register", registerUser, Access::Public);
    r.post("/auth/login", login, Access::Public);
    r.post("/auth/reset", resetPassword, Access::Public);
    r.post("/auth/recovery-code", issueRecoveryCode);
    r.post("/auth/change-password", changePassword);
    r.get(R"(/users/([^/]+))", getUser);
    r.put(R"(/users/([^/]+))", updateUser);
}

} // namespace velorin::server
