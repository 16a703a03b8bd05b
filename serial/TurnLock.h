// A re-entrant lock that serves its takers in the order they asked: a thread that asks while the
// lock is held waits its turn behind those already waiting, and the holder hands the lock to the
// first of them when it lets go, so no taker starves however often the others come back.
// A waiting taker may leave a note for the holder (what it is about to do), so that the holder
// can prepare the next turn's work before it lets go.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

template <typename Note> class CTurnLock {
public:
    CTurnLock() = default;
    CTurnLock(const CTurnLock&) = delete;
    CTurnLock& operator=(const CTurnLock&) = delete;

    void lock() { lock(nullptr); }

    // Takes the lock; while it waits, the note is what FirstWaitingNote shows the holder. The
    // note must stay valid until the call returns.
    void lock(const Note* note) {
        const std::thread::id self = std::this_thread::get_id();
        std::unique_lock<std::mutex> guard(m_mutex);
        if (m_depth > 0 && m_holder == self) {
            ++m_depth;
            return;
        }
        if (m_depth > 0) {
            Turn turn{self, note, {}};
            m_waiting.push_back(&turn);
            turn.handedOver.wait(guard, [&] { return m_holder == self && m_depth > 0; });
            return;
        }
        m_holder = self;
        m_depth = 1;
    }

    // Takers waiting for their turn.
    size_t WaitingCount() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_waiting.size();
    }

    // The note of the taker whose turn comes next, null when none waits or it left none. For the
    // holder: that taker stays first, and its note valid, until the holder lets go.
    const Note* FirstWaitingNote() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_waiting.empty() ? nullptr : m_waiting.front()->note;
    }

    void unlock() {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (--m_depth > 0) {
            return;
        }
        m_holder = std::thread::id();
        if (m_waiting.empty()) {
            return;
        }
        Turn* next = m_waiting.front();
        m_waiting.pop_front();
        m_holder = next->thread;
        m_depth = 1;
        next->handedOver.notify_one();
    }

    // Holds the lock for one scope, taken with a note.
    class Hold {
    public:
        Hold(CTurnLock& lock, const Note* note) : m_lock(lock) { m_lock.lock(note); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() { m_lock.unlock(); }

    private:
        CTurnLock& m_lock;
    };

private:
    // A waiting taker, on its own stack while it waits.
    struct Turn {
        std::thread::id thread;
        const Note* note;
        std::condition_variable handedOver;
    };

    std::mutex m_mutex; // guards the holder, its depth and the queue of turns
    std::thread::id m_holder;
    unsigned m_depth = 0;
    std::deque<Turn*> m_waiting;
};
