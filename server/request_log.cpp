#include "request_log.h"

#include <QDateTime>

#include <atomic>
#include <cstdio>

namespace velorin::server {

namespace {
std::atomic_bool g_enabled{true};

QString sanitize(QString s) {
    // A path is client input: keep a log line one line and quote-free.
    for (QChar& c : s) {
        if (c.unicode() < 0x20 || c == QLatin1Char('"') || c == QLatin1Char('\\'))
            c = QLatin1Char('?');
    }
    return s.left(300);
}
} // namespace

void setLogEnabled(bool enabled) {
    g_enabled = enabled;
}

void logRequest(const QString& method, const QString& path, int status, double ms) {
    if (!g_enabled)
        return;
    const QByteArray line = QStringLiteral("%1 method=%2 path=\"%3\" status=%4 ms=%5\n")
                                .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs),
                                     sanitize(method), sanitize(path))
                                .arg(status)
                                .arg(ms, 0, 'f', 1)
                                .toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
}

void logMessage(const QString& message) {
    const QByteArray line = (QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) +
                             QLatin1Char(' ') + message + QLatin1Char('\n'))
                                .toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
}

} // namespace velorin::server
