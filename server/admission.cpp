#include "admission.h"

#include "api_error.h"

#include <algorithm>
#include <chrono>

namespace velorin::server {

namespace {

// How often a caller waiting for a place looks whether its client is gone.
constexpr auto kCancelPoll = std::chrono::milliseconds(200);

} // namespace

void Admission::limit(int waiting, int live) {
    std::lock_guard lock(m_mutex);
    m_maxWaiting = waiting;
    m_maxLive = live;
}

Admission::Place& Admission::Place::operator=(Place&& o) noexcept {
    if (this != &o) {
        if (m_gate)
            m_gate->leave();
        m_gate = std::exchange(o.m_gate, nullptr);
    }
    return *this;
}

Admission::Place::~Place() {
    if (m_gate)
        m_gate->leave();
}

Admission::Place Admission::enter(const std::function<bool()>& cancelled) {
    std::unique_lock lock(m_mutex);
    if (m_running < m_places) {
        ++m_running;
        return Place(this);
    }
    if (m_waiting >= m_maxWaiting)
        throw ApiError(503, QStringLiteral("speech recognition is busy, try again shortly"), 5);
    ++m_waiting;
    int me = 0; // its address names this caller in the queue
    m_queue.push_back(Waiter{&me, true, [this] { m_kept.notify_all(); }});
    for (;;) {
        if (auto kept = m_keptFor.find(&me); kept != m_keptFor.end()) {
            m_keptFor.erase(kept);
            --m_waiting;
            return Place(this);
        }
        m_kept.wait_for(lock, kCancelPoll);
        if (m_keptFor.count(&me) == 0 && cancelled && cancelled()) {
            m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(),
                                         [&me](const Waiter& w) { return w.who == &me; }),
                          m_queue.end());
            --m_waiting;
            throw ApiError(503, QStringLiteral("the client went away"));
        }
    }
}

std::optional<Admission::Place> Admission::tryEnter(const void* who, bool urgent,
                                                    std::function<void()> wake) {
    std::lock_guard lock(m_mutex);
    if (auto kept = m_keptFor.find(who); kept != m_keptFor.end()) {
        m_keptFor.erase(kept);
        return Place(this);
    }
    // A place is only free while nobody queues: one given back goes to the
    // queue first.
    if (m_running < m_places) {
        ++m_running;
        return Place(this);
    }
    auto queued = std::find_if(m_queue.begin(), m_queue.end(),
                               [who](const Waiter& w) { return w.who == who; });
    if (queued != m_queue.end()) {
        queued->urgent = queued->urgent || urgent;
        queued->wake = std::move(wake);
    } else {
        m_queue.push_back(Waiter{who, urgent, std::move(wake)});
    }
    return std::nullopt;
}

void Admission::forget(const void* who) {
    std::function<void()> wake;
    {
        std::lock_guard lock(m_mutex);
        m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(),
                                     [who](const Waiter& w) { return w.who == who; }),
                      m_queue.end());
        auto kept = m_keptFor.find(who);
        if (kept == m_keptFor.end())
            return;
        m_keptFor.erase(kept);
        wake = handOn();
    }
    if (wake)
        wake();
}

void Admission::leave() {
    std::function<void()> wake;
    {
        std::lock_guard lock(m_mutex);
        wake = handOn();
    }
    if (wake)
        wake();
}

std::function<void()> Admission::handOn() {
    if (m_queue.empty()) {
        --m_running;
        return {};
    }
    auto next =
        std::find_if(m_queue.begin(), m_queue.end(), [](const Waiter& w) { return w.urgent; });
    if (next == m_queue.end())
        next = m_queue.begin();
    Waiter waiter = std::move(*next);
    m_queue.erase(next);
    m_keptFor.insert(waiter.who);
    return std::move(waiter.wake);
}

Admission::LiveTicket::~LiveTicket() {
    if (!m_gate)
        return;
    std::lock_guard lock(m_gate->m_mutex);
    --m_gate->m_live;
}

std::optional<Admission::LiveTicket> Admission::tryEnterLive() {
    std::lock_guard lock(m_mutex);
    if (m_live >= m_maxLive)
        return std::nullopt;
    ++m_live;
    return LiveTicket(this);
}

int Admission::running() const {
    std::lock_guard lock(m_mutex);
    return m_running;
}

int Admission::waiting() const {
    std::lock_guard lock(m_mutex);
    return m_waiting;
}

int Admission::live() const {
    std::lock_guard lock(m_mutex);
    return m_live;
}

} // namespace velorin::server
