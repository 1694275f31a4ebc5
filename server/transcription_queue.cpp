#include "transcription_queue.h"

#include "api_error.h"

#include <chrono>

namespace velorin::server {

TranscriptionQueue::Turn TranscriptionQueue::enter(const std::function<bool()>& cancelled) {
    std::unique_lock lock(m_mutex);
    if (m_running >= m_slots) {
        if (m_waiting >= m_maxWaiting)
            throw ApiError(503, QStringLiteral("speech recognition is busy, try again shortly"), 5);
        ++m_waiting;
        // Polled, so a client that gave up while waiting leaves the queue.
        while (m_running >= m_slots) {
            m_freed.wait_for(lock, std::chrono::milliseconds(200));
            if (m_running >= m_slots && cancelled && cancelled()) {
                --m_waiting;
                throw ApiError(503, QStringLiteral("the client went away"));
            }
        }
        --m_waiting;
    }
    ++m_running;
    return Turn(this, false);
}

std::optional<TranscriptionQueue::Turn> TranscriptionQueue::tryEnterLive() {
    std::lock_guard lock(m_mutex);
    if (m_live >= m_maxLive)
        return std::nullopt;
    ++m_live;
    return Turn(this, true);
}

void TranscriptionQueue::leave(bool live) {
    {
        std::lock_guard lock(m_mutex);
        --(live ? m_live : m_running);
    }
    if (!live)
        m_freed.notify_one();
}

int TranscriptionQueue::running() const {
    std::lock_guard lock(m_mutex);
    return m_running;
}

int TranscriptionQueue::waiting() const {
    std::lock_guard lock(m_mutex);
    return m_waiting;
}

} // namespace velorin::server

namespace velorin::server {

int TranscriptionQueue::live() const {
    std::lock_guard lock(m_mutex);
    return m_live;
}

} // namespace velorin::server
