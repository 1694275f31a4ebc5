#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace velorin::server {

// Admits transcriptions: as many run as the recognizer can serve, a bounded
// number wait for a turn, and further ones are refused at once (503 with
// Retry-After) instead of piling up memory and delay for everyone.
class TranscriptionQueue {
public:
    TranscriptionQueue(int running, int waiting) : m_slots(running), m_maxWaiting(waiting) {}

    class Turn {
    public:
        explicit Turn(TranscriptionQueue* q) : m_q(q) {}
        Turn(Turn&& o) noexcept : m_q(std::exchange(o.m_q, nullptr)) {}
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn() {
            if (m_q)
                m_q->leave();
        }

    private:
        TranscriptionQueue* m_q;
    };

    // Waits for a turn; throws ApiError 503 when the queue is full, or when
    // `cancelled` turns true while waiting.
    Turn enter(const std::function<bool()>& cancelled);
    // A turn only when one is free now: a take spoken live cannot wait.
    std::optional<Turn> tryEnter();
    int running() const;
    int waiting() const;

private:
    void leave();

    const int m_slots;
    const int m_maxWaiting;
    mutable std::mutex m_mutex;
    std::condition_variable m_freed;
    int m_running = 0;
    int m_waiting = 0;
};

} // namespace velorin::server
