// An append-only log of events that one thread waits on while others add to it: the host's
// callbacks add on the module's threads, the phone's report on its reader thread, and the
// command waits on its own thread, also for the stop request.
#pragma once

#include "tools/platform/Readiness.h"
#include "tools/platform/StopSignals.h"
#include "platform/Tick.h"
#include "tools/vexhost/StopRequest.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

constexpr uint32_t kMicrosPerMilli = 1000;

template <class Event> using EventLogMatch = std::function<bool(const Event&)>;

template <class Event> class CEventLog {
public:
    using Match = EventLogMatch<Event>;
    using Observer = std::function<void(const Event&)>;

    CEventLog() = default;
    CEventLog(const CEventLog&) = delete;
    CEventLog& operator=(const CEventLog&) = delete;

    // Called with each event as it is added, on the adding thread and in the log's order; set
    // before the first event comes. It must not call back into the log.
    void Observe(Observer observer) { m_observer = std::move(observer); }

    void Add(Event event) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_events.push_back(std::move(event));
            if (m_observer) {
                m_observer(m_events.back());
            }
        }
        m_wake.Notify();
    }

    // The position the next event will get.
    size_t End() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_first + m_events.size();
    }

    // The first event at position from or later that matches, waiting up to timeoutMs for it;
    // nothing on time-out or when stop is requested. at receives the event's position. One
    // thread at a time waits.
    std::optional<Event> WaitFor(const Match& match, size_t from, uint32_t timeoutMs,
                                 const CStopRequest& stop, size_t* at = nullptr) {
        const uint32_t start = GetTickCount();
        size_t next = from;
        for (;;) {
            if (std::optional<Event> found = Find(match, next, at)) {
                return found;
            }
            const uint32_t waited = GetTickCount() - start;
            if (waited >= timeoutMs || stop.IsRequested()) {
                return std::nullopt;
            }
            ReadinessEntry entries[2];
            entries[0].fd = m_wake.ReadFd();
            entries[0].wantRead = true;
            entries[1].fd = stop.Fd();
            entries[1].wantRead = true;
            WaitForReadiness(entries, 2,
                             static_cast<int64_t>(timeoutMs - waited) * kMicrosPerMilli);
            m_wake.Drain();
        }
    }

    // Forgets the events before position (a long watch keeps only what it has not seen).
    void DropBefore(size_t position) {
        std::lock_guard<std::mutex> lock(m_lock);
        while (m_first < position && !m_events.empty()) {
            m_events.pop_front();
            ++m_first;
        }
    }

private:
    // Looks from position next on and moves next past what it has looked at.
    std::optional<Event> Find(const Match& match, size_t& next, size_t* at) {
        std::lock_guard<std::mutex> lock(m_lock);
        next = next < m_first ? m_first : next;
        for (; next < m_first + m_events.size(); ++next) {
            const Event& event = m_events[next - m_first];
            if (match(event)) {
                if (at != nullptr) {
                    *at = next;
                }
                return event;
            }
        }
        return std::nullopt;
    }

    mutable std::mutex m_lock; // guards m_events and m_first; held while the observer runs
    std::deque<Event> m_events;
    size_t m_first = 0; // position of m_events.front()
    Observer m_observer;
    CWakePipe m_wake; // one byte per added event wakes the waiter
};
