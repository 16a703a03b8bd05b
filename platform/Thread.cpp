#include "platform/Thread.h"

#include "platform/Mutex.h"

#include <system_error>
#include <vector>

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

CThread::~CThread() {
    if (!m_thread.joinable()) {
        return;
    }
    if (IsCurrent()) {
        Reaper().Add(std::move(m_thread), std::move(m_ended));
    } else {
        m_thread.join();
    }
}

bool CThread::Start(std::function<void()> body) {
    if (m_thread.joinable()) {
        return false;
    }
    try {
        auto ended = std::make_shared<CEvent>();
        m_thread = std::thread([this, ended, body = std::move(body)] {
            m_id = std::this_thread::get_id();
            body();
            ended->Set();
        });
        m_ended = std::move(ended);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool CThread::Join(uint32_t timeoutMs) {
    if (!m_thread.joinable()) {
        return true;
    }
    if (IsCurrent() || !WaitForEvent(*m_ended, timeoutMs)) {
        return false;
    }
    m_thread.join();
    m_id = std::thread::id();
    return true;
}
