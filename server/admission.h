#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

namespace velorin::server {

// The one gate in front of a recognizer's places (its decoders, or the
// calls a transcription server takes at once). As many run as there are
// places; the others queue, a learner who waits for the result (urgent)
// before one still speaking, each in order. A blocking caller (an upload)
// waits on its own thread, and at most `waiting` of them wait at once:
// one more is refused straight away (503 with Retry-After) instead of
// piling up memory and delay for everyone. A take streamed live waits
// without a thread: the place freed for it is kept until it comes, woken
// by its `wake`. Live takes are also counted apart, up to `live` at once,
// since they cost no place while they are only being spoken.
class Admission {
public:
    Admission(int places, int waiting, int live)
        : m_places(places), m_maxWaiting(waiting), m_maxLive(live) {}
    Admission(const Admission&) = delete;
    Admission& operator=(const Admission&) = delete;

    // The configured queue lengths, set once before the first caller.
    void limit(int waiting, int live);

    // A place held until destroyed; it then goes to the next in the queue.
    class Place {
    public:
        Place() = default;
        Place(Place&& o) noexcept : m_gate(std::exchange(o.m_gate, nullptr)) {}
        Place& operator=(Place&& o) noexcept;
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        ~Place();
        explicit operator bool() const { return m_gate != nullptr; }

    private:
        friend class Admission;
        explicit Place(Admission* gate) : m_gate(gate) {}
        Admission* m_gate = nullptr;
    };

    // Waits for a place, as a learner waiting for the result. Throws
    // ApiError 503 when `waiting` others wait already, or when `cancelled`
    // turns true while waiting (polled).
    Place enter(const std::function<bool()>& cancelled);
    // A place when one is free now, or was kept for `who`. Otherwise `who`
    // joins the queue (asking again only updates `urgent` and `wake`), and
    // `wake` is called (from the thread giving a place back: it must only
    // post work) once a place is kept for it.
    std::optional<Place> tryEnter(const void* who, bool urgent, std::function<void()> wake);
    // `who` no longer wants a place; one kept for it goes to the next.
    void forget(const void* who);

    // The count of takes streamed live, held for as long as the take.
    class LiveTicket {
    public:
        LiveTicket(LiveTicket&& o) noexcept : m_gate(std::exchange(o.m_gate, nullptr)) {}
        LiveTicket(const LiveTicket&) = delete;
        LiveTicket& operator=(const LiveTicket&) = delete;
        ~LiveTicket();

    private:
        friend class Admission;
        explicit LiveTicket(Admission* gate) : m_gate(gate) {}
        Admission* m_gate;
    };
    // Room for one more take streamed live, when there is some now: a take
    // cannot wait before it starts (the learner is speaking).
    std::optional<LiveTicket> tryEnterLive();

    // Places held or kept for a waiter.
    int running() const;
    // Blocking callers waiting for a place.
    int waiting() const;
    int live() const;

private:
    struct Waiter {
        const void* who;
        bool urgent;
        std::function<void()> wake;
    };

    void leave();
    // Under m_mutex: the place just freed goes to the next waiter, whose
    // wake is returned to be called outside the lock; with nobody waiting
    // it is free again.
    std::function<void()> handOn();

    const int m_places;
    int m_maxWaiting;
    int m_maxLive;
    mutable std::mutex m_mutex;
    std::condition_variable m_kept;
    std::deque<Waiter> m_queue;
    std::set<const void*> m_keptFor; // places handed on, until their waiter takes them
    int m_running = 0;
    int m_waiting = 0;
    int m_live = 0;
};

} // namespace velorin::server
