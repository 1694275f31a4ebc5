#include "throttle.h"

#include "storage.h"

#include <algorithm>

namespace velorin::server {

namespace {

// Expired rows are swept now and then, so a flood of distinct keys
// (addresses, made-up emails) does not stay in the table.
constexpr unsigned kPruneEvery = 256;

int seconds(qint64 ms) {
    return int(std::max<qint64>(1, (ms + 999) / 1000));
}

bool pruneDue(std::atomic<unsigned>& calls) {
    return calls.fetch_add(1, std::memory_order_relaxed) % kPruneEvery == kPruneEvery - 1;
}

} // namespace

int Backoff::admit(const QString& key, qint64 now) {
    const bool prune = pruneDue(m_calls);
    int wait = 0;
    m_storage.write(rowKey(key), [&](Transaction& tx) {
        if (prune)
            tx.pruneThrottles(now);
        ThrottleState e = tx.throttle(rowKey(key)).value_or(ThrottleState{});
        if (e.count > 0 && now - e.last > m_forgetAfter && now >= e.nextAllowed)
            e = ThrottleState{};
        if (now < e.nextAllowed) {
            wait = seconds(e.nextAllowed - now);
            return;
        }
        wait = 0;
        ++e.count;
        e.last = now;
        if (e.count >= m_free) {
            const int doublings = std::min(e.count - m_free, 30);
            e.nextAllowed = now + std::min(m_maxDelay, m_firstDelay << doublings);
        }
        tx.putThrottle(rowKey(key), e, std::max(e.last + m_forgetAfter, e.nextAllowed));
    });
    return wait;
}

void Backoff::refund(const QString& key) {
    m_storage.write(rowKey(key), [&](Transaction& tx) {
        std::optional<ThrottleState> e = tx.throttle(rowKey(key));
        if (!e)
            return;
        if (--e->count < m_free)
            e->nextAllowed = 0;
        if (e->count <= 0)
            tx.deleteThrottle(rowKey(key));
        else
            tx.putThrottle(rowKey(key), *e, std::max(e->last + m_forgetAfter, e->nextAllowed));
    });
}

void Backoff::forget(const QString& key) {
    m_storage.write(rowKey(key), [&](Transaction& tx) { tx.deleteThrottle(rowKey(key)); });
}

int RateLimit::take(const QString& key, qint64 now) {
    if (m_interval <= 0)
        return 0;
    const bool prune = pruneDue(m_calls);
    int wait = 0;
    m_storage.write(rowKey(key), [&](Transaction& tx) {
        if (prune)
            tx.pruneThrottles(now);
        ThrottleState b =
            tx.throttle(rowKey(key)).value_or(ThrottleState{0, now, 0, double(m_burst)});
        b.tokens = std::min(double(m_burst), b.tokens + double(now - b.last) / double(m_interval));
        b.last = now;
        if (b.tokens >= 1.0) {
            b.tokens -= 1.0;
            wait = 0;
        } else {
            wait = seconds(qint64((1.0 - b.tokens) * double(m_interval)));
        }
        // Once the bucket would be full again the row says nothing a missing
        // one does not.
        const qint64 full = now + qint64((double(m_burst) - b.tokens) * double(m_interval)) + 1;
        tx.putThrottle(rowKey(key), b, full);
    });
    return wait;
}

} // namespace velorin::server
