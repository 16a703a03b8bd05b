#include "platform/Thread.h"

#include "platform/Event.h"
#include "platform/Mutex.h"

#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

// When the thread itself destroys its CThread, the thread goes to a reaper that joins it later:
// by the next such hand-over once it has ended, at the latest when the library or program that
// holds this code unloads or exits, so it never outlives the code.
struct CThread::State {
    std::thread thread;
    // The running thread's id, set by the thread itself before its body runs; other threads
    // ask it whether they are that thread while the owner changes the thread.
    std::atomic<std::thread::id> id;
    // Set by the body's thread as it ends; shared with it, so that it outlives a CThread that
    // the thread destroys itself.
    std::shared_ptr<CEvent> ended;
};

namespace {

// Threads that destroyed their own CThread, with their end events; see ~CThread.
class CThreadReaper {
public:
    ~CThreadReaper() {
        CMutexLock lock(m_lock);
        for (Entry& entry : m_entries) {
            entry.thread.join();
        }
    }

    void Add(std::thread thread, std::shared_ptr<CEvent> ended) {
        CMutexLock lock(m_lock);
        JoinEnded();
        m_entries.push_back({std::move(thread), std::move(ended)});
    }

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<CEvent> ended;
    };

    void JoinEnded() VEX_REQUIRES(m_lock) {
        std::vector<Entry> running;
        for (Entry& entry : m_entries) {
            if (WaitForEvent(*entry.ended, 0)) {
                entry.thread.join();
            } else {
                running.push_back(std::move(entry));
            }
        }
        m_entries = std::move(running);
    }

    CMutex m_lock; // guards m_entries: any thread may hand itself over
    std::vector<Entry> m_entries VEX_GUARDED_BY(m_lock);
};

// Made at the first hand-over, so it goes before the statics that the handed-over threads
// still used on their way out.
CThreadReaper& Reaper() {
    static CThreadReaper reaper;
    return reaper;
}

} // namespace

CThread::CThread() : m_state(std::make_unique<State>()) {}

CThread::~CThread() {
    if (!m_state->thread.joinable()) {
        return;
    }
    if (IsCurrent()) {
        Reaper().Add(std::move(m_state->thread), std::move(m_state->ended));
    } else {
        m_state->thread.join();
    }
}

bool CThread::IsRunning() const {
    return m_state->thread.joinable();
}

bool CThread::IsCurrent() const {
    return m_state->id.load() == std::this_thread::get_id();
}

bool CThread::Start(std::function<void()> body) {
    if (m_state->thread.joinable()) {
        return false;
    }
    try {
        auto ended = std::make_shared<CEvent>();
        m_state->thread = std::thread([state = m_state.get(), ended, body = std::move(body)] {
            state->id = std::this_thread::get_id();
            body();
            ended->Set();
        });
        m_state->ended = std::move(ended);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool CThread::Join(uint32_t timeoutMs) {
    if (!m_state->thread.joinable()) {
        return true;
    }
    if (IsCurrent() || !WaitForEvent(*m_state->ended, timeoutMs)) {
        return false;
    }
    m_state->thread.join();
    m_state->id = std::thread::id();
    return true;
}
