#pragma once

#include "api_errors.h"
#include "json_writer.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QHttpMultiPart;

// The one client of the backend server. Process-wide state, UI thread only.
class Api {
public:
    static const QString defaultBaseUrl;

    static QString baseUrl;
    static std::optional<QString> token;
    static std::function<void()> onSessionExpired;

    // Whole-exchange limits; tests shorten them.
    static std::chrono::milliseconds requestTimeout;
    static std::chrono::milliseconds healthTimeout;

    static QCoro::Task<> init();
    static QCoro::Task<> setServer(QString address);
    static QCoro::Task<> health();

    static QList<QPair<QByteArray, QByteArray>> _headers();
    static QCoro::Task<QJsonValue> _get(QString path);
    static QCoro::Task<QJsonValue> _post(QString path, JsonBody body);
    [[noreturn]] static void _handleError(int status, const QString& body, const QString& path);

    static QCoro::Task<> clearAuth();
    static QCoro::Task<> _storeAuth(QJsonObject reply);

    // Building blocks for the few calls with rules of their own (uploads, PUT).
    struct RawReply {
        int status = 0;
        QByteArray body;
    };
    // `timeout` absent means no limit. Redirects are followed only within the
    // request's own origin; a time-out throws TimeoutError, a failure below
    // HTTP throws TransportError.
    static QCoro::Task<RawReply> _send(QNetworkRequest request, QByteArray verb, QByteArray body,
                                       std::optional<std::chrono::milliseconds> timeout);
    static QCoro::Task<RawReply> _sendMultipart(QNetworkRequest request, QHttpMultiPart* parts,
                                                std::optional<std::chrono::milliseconds> timeout);
    static QNetworkRequest _request(const QString& path);
    static QJsonValue _decode(const QByteArray& body);
    // The 401 rule, given the token the failed request carried.
    [[noreturn]] static void _handleError(int status, const QString& body, const QString& path,
                                          const std::optional<QString>& sentToken);

    static QNetworkAccessManager& network();
    // Restores the defaults of every process-wide value (tests).
    static void reset();

private:
    static QString normalizeAddress(const QString& address);
};
