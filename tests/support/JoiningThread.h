// A test's helper thread that is joined on every way out of its scope, also when an assertion
// ends the test early: a joinable std::thread left behind ends the whole test program in
// std::terminate and hides the failure that got there. A thread that runs until it is told to
// stop is given that stop as well; it runs before the join.
#pragma once

#include <functional>
#include <thread>
#include <utility>

class CJoiningThread {
public:
    CJoiningThread() = default;
    template <class Body>
    explicit CJoiningThread(Body&& body, std::function<void()> stop = {})
        : m_stop(std::move(stop)), m_thread(std::forward<Body>(body)) {}
    CJoiningThread(const CJoiningThread&) = delete;
    CJoiningThread& operator=(const CJoiningThread&) = delete;
    // Joins the thread this one held before it takes the other's.
    CJoiningThread& operator=(CJoiningThread&& other) noexcept {
        Join();
        m_stop = std::move(other.m_stop);
        m_thread = std::move(other.m_thread);
        return *this;
    }
    ~CJoiningThread() { Join(); }

    void Join() {
        if (!m_thread.joinable()) {
            return;
        }
        if (m_stop) {
            m_stop();
        }
        m_thread.join();
    }

private:
    std::function<void()> m_stop;
    std::thread m_thread;
};
