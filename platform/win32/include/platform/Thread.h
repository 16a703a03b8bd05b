// A worker thread with one owner: the owner starts it, asks it to stop by its own means, and
// joins it. On the system's own threads (CreateThread); a thread is never terminated.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

class CThread {
public:
    CThread() = default;
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;
    // Joins a thread that is still running. When the thread itself destroys its CThread (its
    // body released the last reference to the owner), the thread takes a reference on the file
    // that contains this code and lets it go as its very last step (FreeLibraryAndExitThread),
    // so the code is never unloaded under it.
    ~CThread();

    // Starts body on a new thread; false when a thread is running already or cannot be made.
    bool Start(std::function<void()> body);
    bool IsRunning() const { return m_handle != nullptr; }
    // Safe from any thread, also while the owner starts or joins the thread.
    bool IsCurrent() const;

    // Waits up to timeoutMs for the body to end. A thread that has ended is joined and true
    // returned; otherwise the thread is left running and false returned.
    bool Join(uint32_t timeoutMs);

    struct ThreadStart;

private:
    void* m_handle = nullptr;
    // What the running thread runs; owned and deleted by that thread.
    ThreadStart* m_start = nullptr;
    // The running thread's system id, set before the thread runs (it starts suspended).
    std::atomic<uint32_t> m_id{0};
};
