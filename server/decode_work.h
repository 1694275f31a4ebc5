#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velorin::server {

// The threads that decode streamed takes, as many as the recognizer can
// keep busy. Work for a take whose learner has stopped speaking (and waits
// for the result) goes before work for takes still being spoken; within
// each, first come first served. A take posts one piece at a time, so a
// long one never holds more than one thread.
class DecodeWork {
public:
    enum class Priority { Waiting, Speaking };

    explicit DecodeWork(int threads);
    // Runs what was posted, then joins.
    ~DecodeWork();
    DecodeWork(const DecodeWork&) = delete;
    DecodeWork& operator=(const DecodeWork&) = delete;

    void post(Priority priority, std::function<void()> job);

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_waiting;
    std::deque<std::function<void()>> m_speaking;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace velorin::server
