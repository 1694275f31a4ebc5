#include "throttle.h"

namespace velorin::server {

void Throttle::prune(std::deque<qint64>& times, qint64 now) const {
    while (!times.empty() && times.front() <= now - m_windowMs)
        times.pop_front();
}

int Throttle::retryAfterSeconds(const QString& key, qint64 now) {
    std::lock_guard lock(m_mutex);
    auto it = m_failures.find(key);
    if (it == m_failures.end())
        return 0;
    prune(*it, now);
    if (int(it->size()) < m_limit) {
        if (it->empty())
            m_failures.erase(it);
        return 0;
    }
    const qint64 waitMs = it->front() + m_windowMs - now;
    return int((waitMs + 999) / 1000);
}

void Throttle::recordFailure(const QString& key, qint64 now) {
    std::lock_guard lock(m_mutex);
    // Keeps memory bounded under a flood of distinct keys.
    if (m_failures.size() > 100000) {
        for (auto it = m_failures.begin(); it != m_failures.end();) {
            prune(*it, now);
            it = it->empty() ? m_failures.erase(it) : std::next(it);
        }
    }
    auto& times = m_failures[key];
    prune(times, now);
    times.push_back(now);
    while (int(times.size()) > m_limit)
        times.pop_front();
}

void Throttle::clear(const QString& key) {
    std::lock_guard lock(m_mutex);
    m_failures.remove(key);
}

} // namespace velorin::server
