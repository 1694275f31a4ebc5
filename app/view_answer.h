#pragma once

#include <coroutine>
#include <optional>
#include <utility>

// An answer a screen awaits from its view (a dialog's choice). The awaiting
// coroutine resumes as soon as the view provides it; a screen destroyed while
// waiting answers with the default value, so the coroutine can end.
template <typename T> class ViewAnswer {
public:
    ViewAnswer() = default;
    ViewAnswer(const ViewAnswer&) = delete;
    ViewAnswer& operator=(const ViewAnswer&) = delete;
    ~ViewAnswer() {
        if (m_waiter)
            provide(T{});
    }

    // Forget an earlier answer before asking again.
    void reset() { m_value.reset(); }
    bool waiting() const { return bool(m_waiter); }

    void provide(T value) {
        m_value = std::move(value);
        if (auto h = std::exchange(m_waiter, {}))
            h.resume();
    }

    struct Awaiter {
        ViewAnswer* answer;
        bool await_ready() const { return answer->m_value.has_value(); }
        void await_suspend(std::coroutine_handle<> h) { answer->m_waiter = h; }
        T await_resume() { return std::move(*answer->m_value); }
    };
    Awaiter operator co_await() { return Awaiter{this}; }

private:
    std::optional<T> m_value;
    std::coroutine_handle<> m_waiter;
};
