#pragma once

#include <QString>

#include <atomic>
#include <utility>

namespace velorin::server {

class Storage;

// Throttle state lives in the database, so every server process sharing it
// counts the same guesses: spreading them over several processes gains a
// guesser nothing.

// Slows guessing down without locking anyone out: a key (an address, or an
// address and an account together) has a few attempts at once, then waits
// before each further one, the wait doubling every time up to a cap. The
// attempt is counted when it is admitted, before the secret is checked, so
// parallel guesses cannot all slip in under the limit.
class Backoff {
public:
    Backoff(Storage& storage, QString name, int freeAttempts, qint64 firstDelayMs,
            qint64 maxDelayMs, qint64 forgetAfterMs)
        : m_storage(storage), m_name(std::move(name)), m_free(freeAttempts),
          m_firstDelay(firstDelayMs), m_maxDelay(maxDelayMs), m_forgetAfter(forgetAfterMs) {}

    // 0 when the attempt may go on (and is counted); otherwise the seconds
    // until the key may try again, and nothing is counted.
    int admit(const QString& key, qint64 now);
    // Takes back one admitted attempt (one that turned out not to be a
    // failure, or was refused by another throttle).
    void refund(const QString& key);
    // Forgets the key: its owner proved who they are.
    void forget(const QString& key);

private:
    QString rowKey(const QString& key) const { return m_name + QLatin1Char(':') + key; }

    Storage& m_storage;
    QString m_name;
    int m_free;
    qint64 m_firstDelay;
    qint64 m_maxDelay;
    qint64 m_forgetAfter;
    std::atomic<unsigned> m_calls{0};
};

// A token bucket per key: `burst` actions at once, then one per interval.
class RateLimit {
public:
    RateLimit(Storage& storage, QString name, int burst, qint64 intervalMs)
        : m_storage(storage), m_name(std::move(name)), m_burst(burst), m_interval(intervalMs) {}
    // 0 when the action may go on (and a token is taken); otherwise the
    // seconds until the next token.
    int take(const QString& key, qint64 now);

private:
    QString rowKey(const QString& key) const { return m_name + QLatin1Char(':') + key; }

    Storage& m_storage;
    QString m_name;
    int m_burst;
    qint64 m_interval;
    std::atomic<unsigned> m_calls{0};
};

} // namespace velorin::server
