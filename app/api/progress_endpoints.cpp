// Progress: the summary, comebacks, weakness insights and the weekly report.
#include "api.h"

using namespace Qt::StringLiterals;

QCoro::Task<QJsonObject> Api::progress(QString userId) {
    const QJsonValue reply = co_await _get(u"/progress/"_s + _segment(userId));
    co_return replies::progress(reply);
}

QCoro::Task<QList<QJsonObject>> Api::comebacks(QString userId) {
    const QJsonValue reply = co_await _get(u"/comebacks/"_s + _segment(userId));
    co_return replies::comebacks(reply);
}

QCoro::Task<Insights> Api::insights(QString userId) {
    const QJsonValue reply = co_await _get(u"/insights/"_s + _segment(userId));
    co_return replies::insights(reply);
}

QCoro::Task<WeeklyReport> Api::weeklyReport(QString userId) {
    const QJsonValue reply = co_await _get(u"/report/"_s + _segment(userId));
    co_return replies::weeklyReport(reply);
}
