#include "decode_work.h"

#include <algorithm>

namespace velorin::server {

DecodeWork::DecodeWork(int threads) {
    for (int i = 0; i < std::max(1, threads); ++i)
        m_threads.emplace_back([this] { run(); });
}

DecodeWork::~DecodeWork() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_posted.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

void DecodeWork::post(Priority priority, std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        (priority == Priority::Waiting ? m_waiting : m_speaking).push_back(std::move(job));
    }
    m_posted.notify_one();
}

void DecodeWork::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_posted.wait(
                lock, [this] { return m_stopping || !m_waiting.empty() || !m_speaking.empty(); });
            std::deque<std::function<void()>>& from = !m_waiting.empty() ? m_waiting : m_speaking;
            if (from.empty())
                return; // stopping, and nothing left
            job = std::move(from.front());
            from.pop_front();
        }
        job();
    }
}

} // namespace velorin::server
