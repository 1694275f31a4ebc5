// The learner's own data: disputing a score, the export, deleting the account.
#include "api.h"

using namespace Qt::StringLiterals;

QCoro::Task<> Api::disputeAttempt(QString userId, qint64 attemptId, bool disputed) {
    JsonBody body{{u"userId"_s, userId}, {u"disputed"_s, disputed}};
    co_await _post(u"/practice/attempt/%1/dispute"_s.arg(attemptId), std::move(body));
}

QCoro::Task<> Api::disputeLevelCheck(QString userId, qint64 checkId, bool disputed) {
    JsonBody body{{u"userId"_s, userId}, {u"disputed"_s, disputed}};
    co_await _post(u"/levelcheck/%1/dispute"_s.arg(checkId), std::move(body));
}

QCoro::Task<QByteArray> Api::exportData(QString userId) {
    const QString path = u"/export/"_s + _segment(userId);
    const std::optional<QString> sentToken = token;
    const RawReply reply = co_await _send(_request(path), "GET", {}, requestTimeout);
    if (reply.status >= 400)
        _handleError(reply.status, QString::fromUtf8(reply.body), path, sentToken);
    co_return reply.body;
}

QCoro::Task<> Api::deleteAccount(QString userId, QString password) {
    JsonBody body{{u"userId"_s, userId}, {u"password"_s, password}};
    co_await _post(u"/auth/delete-account"_s, std::move(body));
}
