// A worker thread with one owner: the owner starts it, asks it to stop by its own means, and
// joins it. A thread is never terminated.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class CThread {
public:
    CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;
    // Joins a thread that is still running. When the thread itself destroys its CThread (its
    // body released the last reference to the owner), the thread is not waited for: it ends on
    // its own, and the system's implementation keeps the code it runs loaded until it has.
    ~CThread();

    // Starts body on a new thread; false when a thread is running already or cannot be made.
    bool Start(std::function<void()> body);
    bool IsRunning() const;
    // Safe from any thread, also while the owner starts or joins the thread.
    bool IsCurrent() const;

    // Waits up to timeoutMs for the body to end. A thread that has ended is joined and true
    // returned; otherwise the thread is left running and false returned.
    bool Join(uint32_t timeoutMs);

    // The system's side of the thread, made once with the CThread.
    struct State;

private:
    std::unique_ptr<State> m_state;
};
