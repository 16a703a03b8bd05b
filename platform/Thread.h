// A worker thread with one owner: the owner starts it, asks it to stop by its own means, and
// joins it.
#pragma once

#include "platform/Event.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class CThread {
public:
    CThread() = default;
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;
    // Joins a thread that is still running. When the thread itself destroys its CThread (its
    // body released the last reference to the owner), the thread is handed to a reaper that
    // joins it later: by the next such hand-over once it has ended, at the latest when the
    // library or program that holds this code unloads or exits, so it never outlives the code.
    ~CThread();

    // Starts body on a new thread; false when a thread is running already or cannot be made.
    bool Start(std::function<void()> body);
    bool IsRunning() const { return m_thread.joinable(); }
    // Safe from any thread, also while the owner starts or joins the thread.
    bool IsCurrent() const { return m_id.load() == std::this_thread::get_id(); }

    // Waits up to timeoutMs for the body to end. A thread that has ended is joined and true
    // returned; otherwise the thread is left running and false returned.
    bool Join(uint32_t timeoutMs);

private:
    std::thread m_thread;
    // The running thread's id, set by the thread itself before its body runs; other threads
    // ask it whether they are that thread while the owner changes m_thread.
    std::atomic<std::thread::id> m_id;
    // Set by the body's thread as it ends; shared with it, so that it outlives a CThread that
    // the thread destroys itself.
    std::shared_ptr<CEvent> m_ended;
};
