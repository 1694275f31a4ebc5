#pragma once

#include <QHash>
#include <QString>

#include <deque>
#include <mutex>

namespace velorin::server {

// Counts failures per key (an account or an address) in a sliding window.
// Once `limit` failures fall inside the window the key is refused until the
// oldest of them leaves it, so a lock never outlasts one window: an attacker
// can slow a real user down but not lock them out for long.
class Throttle {
public:
    Throttle(int limit, qint64 windowMs) : m_limit(limit), m_windowMs(windowMs) {}

    // Seconds until the key may try again; 0 when it may try now.
    int retryAfterSeconds(const QString& key, qint64 now);
    void recordFailure(const QString& key, qint64 now);
    void clear(const QString& key);

private:
    void prune(std::deque<qint64>& times, qint64 now) const;

    int m_limit;
    qint64 m_windowMs;
    std::mutex m_mutex;
    QHash<QString, std::deque<qint64>> m_failures;
};

} // namespace velorin::server
