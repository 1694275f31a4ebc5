// Accounts: registration, sign-in, password recovery and change, profile.
#include "api.h"
#include "json_reader.h"

using namespace Qt::StringLiterals;

namespace {

QJsonValue textOrNull(const std::optional<QString>& s) {
    return s ? QJsonValue(*s) : QJsonValue(QJsonValue::Null);
}

} // namespace

QCoro::Task<QJsonObject> Api::registerUser(QString name, QString email, QString password,
                                           QString level, std::optional<QString> existingUserId) {
    JsonBody body{{u"name"_s, name},
                  {u"email"_s, email},
                  {u"password"_s, password},
                  {u"level"_s, level},
                  {u"existingUserId"_s, textOrNull(existingUserId)}};
    const QJsonValue reply = co_await _post(u"/auth/register"_s, std::move(body));
    const QJsonObject object = json::asObject(reply);
    co_await _storeAuth(object);
    co_return replies::authUser(object, true);
}

QCoro::Task<QJsonObject> Api::login(QString email, QString password) {
    JsonBody body{{u"email"_s, email}, {u"password"_s, password}};
    const QJsonValue reply = co_await _post(u"/auth/login"_s, std::move(body));
    const QJsonObject object = json::asObject(reply);
    co_await _storeAuth(object);
    co_return replies::authUser(object, false);
}

QCoro::Task<QJsonObject> Api::resetPassword(QString email, QString recoveryCode,
                                            QString newPassword) {
    JsonBody body{
        {u"email"_s, email}, {u"recoveryCode"_s, recoveryCode}, {u"newPassword"_s, newPassword}};
    const QJsonValue reply = co_await _post(u"/auth/reset"_s, std::move(body));
    const QJsonObject object = json::asObject(reply);
    co_await _storeAuth(object);
    co_return replies::authUser(object, true);
}

QCoro::Task<QString> Api::issueRecoveryCode(QString userId, QString password) {
    JsonBody body{{u"userId"_s, userId}, {u"password"_s, password}};
    const QJsonValue reply = co_await _post(u"/auth/recovery-code"_s, std::move(body));
    co_return replies::recoveryCode(reply);
}

QCoro::Task<> Api::changePassword(QString userId, QString currentPassword, QString newPassword) {
    JsonBody body{{u"userId"_s, userId},
                  {u"currentPassword"_s, currentPassword},
                  {u"newPassword"_s, newPassword}};
    // Any JSON reply will do; _post already refuses a body that is not JSON.
    co_await _post(u"/auth/change-password"_s, std::move(body));
}

QCoro::Task<QJsonObject> Api::getUser(QString id) {
    const QJsonValue reply = co_await _get(u"/users/"_s + _segment(id));
    co_return replies::userObject(reply);
}

QCoro::Task<QJsonObject> Api::updateUser(QString id, QString name, QString level,
                                         qint64 dailyGoal) {
    JsonBody body{{u"name"_s, name}, {u"level"_s, level}, {u"dailyGoal"_s, dailyGoal}};
    const QByteArray bytes = json::write(body);
    const RawReply reply =
        co_await _send(_request(u"/users/"_s + _segment(id)), "PUT", bytes, std::nullopt);
    // A failed save never ends the session, not even on 401.
    if (reply.status >= 400)
        throw ApiException(reply.status, QString::fromUtf8(reply.body));
    co_return replies::userObject(_decode(reply.body));
}
