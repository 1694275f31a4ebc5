// Accounts: registration, sign-in, password recovery and change, profile.
#include "account_rules.h"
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

QJsonObject signedInJson(const SignedIn& s, bool withCode) {
    QJsonObject out{{QStringLiteral("token"), s.token}, {QStringLiteral("user"), userJson(s.user)}};
    if (withCode)
        out.insert(QStringLiteral("recoveryCode"), s.recoveryCode);
    return out;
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
    return signedInJson(r.app().accounts->signUp(r.clientAddress(), email, name, level, password),
                        true);
}

QJsonValue login(Request& r) {
    const JsonBody b = r.json();
    const QString email = checkedEmail(b.text("email"), false);
    const QString password = b.text("password");
    return signedInJson(r.app().accounts->signIn(r.clientAddress(), email, password), false);
}

QJsonValue resetPassword(Request& r) {
    const JsonBody b = r.json();
    const QString email = checkedEmail(b.text("email"), false);
    const QString code = security::normalizeRecoveryCode(b.text("recoveryCode"));
    const QString newPassword = b.text("newPassword");
    checkPassword("newPassword", newPassword);
    return signedInJson(r.app().accounts->reset(r.clientAddress(), email, code, newPassword), true);
}

QJsonValue issueRecoveryCode(Request& r) {
    const JsonBody b = r.json();
    const QString userId = b.text("userId");
    const QString password = b.text("password");
    r.requireOwner(userId);
    return QJsonObject{{QStringLiteral("recoveryCode"),
                        r.app().accounts->newRecoveryCode(r.clientAddress(), userId, password)}};
}

QJsonValue changePassword(Request& r) {
    const JsonBody b = r.json();
    const QString userId = b.text("userId");
    const QString current = b.text("currentPassword");
    const QString next = b.text("newPassword");
    r.requireOwner(userId);
    checkPassword("newPassword", next);
    // Everyone else holding a session of this account is signed out; the
    // caller keeps the token it used.
    r.app().accounts->changePassword(r.clientAddress(), userId, current, next,
                                     security::tokenHash(r.bearerToken()));
    return QJsonObject{};
}

// Everything of the account goes, once the password is typed again.
QJsonValue deleteAccount(Request& r) {
    const JsonBody b = r.json();
    const QString userId = b.text("userId");
    const QString password = b.text("password");
    r.requireOwner(userId);
    r.app().accounts->deleteAccount(r.clientAddress(), userId, password);
    return QJsonObject{};
}

QJsonValue getUser(Request& r) {
    return userJson(r.app().accounts->user(r.requireOwner(r.pathParam(1))));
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
    return userJson(app.accounts->user(id));
}

} // namespace

void registerAuthRoutes(Router& r) {
    r.post("/auth/register", registerUser, Access::Public);
    r.post("/auth/login", login, Access::Public);
    r.post("/auth/reset", resetPassword, Access::Public);
    r.post("/auth/recovery-code", issueRecoveryCode);
    r.post("/auth/change-password", changePassword);
    r.post("/auth/delete-account", deleteAccount);
    r.get(R"(/users/([^/]+))", getUser);
    r.put(R"(/users/([^/]+))", updateUser);
}

} // namespace velorin::server
