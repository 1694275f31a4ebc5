#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace velorin::server {

// Admits transcriptions: as many uploads run as the recognizer can serve, a
// bounded number wait for a turn, and further ones are refused at once (503
// with Retry-After) instead of piling up memory and delay for everyone.
// Takes streamed live are counted apart: they cost no thread while spoken
// and wait for a decoder without one, so more of them are let in than
// there are decoders, up to `live` at once.
class TranscriptionQueue {
public:
    TranscriptionQueue(int running, int waiting, int live)
        : m_slots(running), m_maxWaiting(waiting), m_maxLive(live) {}

    class Turn {
    public:
        Turn(TranscriptionQueue* q, bool live) : m_q(q), m_live(live) {}
        Turn(Turn&& o) noexcept : m_q(std::exchange(o.m_q, nullptr)), m_live(o.m_live) {}
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn() {
            if (m_q)
                m_q->leave(m_live);
        }

    private:
        TranscriptionQueue* m_q;
        bool m_live;
    };

    // Waits for a turn; throws ApiError 503 when the queue is full, or when
    // `cancelled` turns true while waiting.
    Turn enter(const std::function<bool()>& cancelled);
    // A place for a take streamed live, when there is one now: a take
    // cannot wait before it starts (the learner is speaking).
    std::optional<Turn> tryEnterLive();
    int running() const;
    int waiting() const;
    int live() const;

private:
    void leave(bool live);

    const int m_slots;
    const int m_maxWaiting;
    const int m_maxLive;
    mutable std::mutex m_mutex;
    std::condition_variable m_freed;
    int m_running = 0;
    int m_waiting = 0;
    int m_live = 0;
};

} // namespace velorin::server
