#include "throttle.h"

#include <algorithm>

namespace velorin::server {

namespace {

// Bounds memory under a flood of distinct keys (addresses, made-up emails).
constexpr int kPruneAbove = 100000;

int seconds(qint64 ms) {
    return int(std::max<qint64>(1, (ms + 999) / 1000));
}

} // namespace

void Backoff::prune(qint64 now) {
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        const bool stale = now - it->last > m_forgetAfter && now >= it->nextAllowed;
        it = stale ? m_entries.erase(it) : std::next(it);
    }
}

int Backoff::admit(const QString& key, qint64 now) {
    std::lock_guard lock(m_mutex);
    if (m_entries.size() > kPruneAbove)
        prune(now);
    Entry& e = m_entries[key];
    if (e.count > 0 && now - e.last > m_forgetAfter && now >= e.nextAllowed)
        e = Entry{};
    if (now < e.nextAllowed)
        return seconds(e.nextAllowed - now);
    ++e.count;
    e.last = now;
    if (e.count >= m_free) {
        const int doublings = std::min(e.count - m_free, 30);
        e.nextAllowed = now + std::min(m_maxDelay, m_firstDelay << doublings);
    }
    return 0;
}

void Backoff::refund(const QString& key) {
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(key);
    if (it == m_entries.end())
        return;
    if (--it->count < m_free)
        it->nextAllowed = 0;
    if (it->count <= 0)
        m_entries.erase(it);
}

void Backoff::forget(const QString& key) {
    std::lock_guard lock(m_mutex);
    m_entries.remove(key);
}

void RateLimit::prune(qint64 now) {
    for (auto it = m_buckets.begin(); it != m_buckets.end();) {
        const bool full =
            m_interval <= 0 || it->tokens + double(now - it->at) / double(m_interval) >= m_burst;
        it = full ? m_buckets.erase(it) : std::next(it);
    }
}

int RateLimit::take(const QString& key, qint64 now) {
    if (m_interval <= 0)
        return 0;
    std::lock_guard lock(m_mutex);
    if (m_buckets.size() > kPruneAbove)
        prune(now);
    auto it = m_buckets.find(key);
    if (it == m_buckets.end())
        it = m_buckets.insert(key, Bucket{double(m_burst), now});
    Bucket& b = *it;
    b.tokens = std::min(double(m_burst), b.tokens + double(now - b.at) / double(m_interval));
    b.at = now;
    if (b.tokens >= 1.0) {
        b.tokens -= 1.0;
        return 0;
    }
    return seconds(qint64((1.0 - b.tokens) * double(m_interval)));
}

} // namespace velorin::server
