// What the link counts on one open port, for diagnosis: frames and bytes each way, answers,
// retries and restarts, damaged, repeated and refused frames, input that could not be read as
// frames, messages the link could not keep, and hang-ups. The frame link layer and the phone
// link add to the counters on their own threads; anyone may read them at any time.
#pragma once

#include "platform/Event.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

enum class LinkCounter : uint8_t {
    FramesSent,          // data frames written, every try counted
    BytesSent,           // bytes of those frames
    FramesReceived,      // data frames that came in whole, good or damaged
    BytesReceived,       // bytes of those frames
    AcksSent,            // acknowledgements written, positive ones
    AcksReceived,        // positive acknowledgements that came in
    RetriesAfterTimeout, // tries that began because no answer came in time
    NaksSent,            // negative acknowledgements written (refused repeats)
    NaksReceived,        // negative acknowledgements that came in
    Restarts,            // fragments sent again under a fresh numbering
    DamagedEvenChecksum, // data frames whose even checksum was wrong
    DamagedOddChecksum,  // data frames whose even checksum held and whose odd one was wrong
    RepeatsRefused,      // repeated frames answered negatively and not taken in
    RepeatsTaken,        // restarted copies of a frame already taken: acknowledged, not gathered
    GarbageBytesSkipped, // input bytes dropped because no frame could be read from them
    DroppedQueueFull,    // data frames not taken in (nor acknowledged) while the queue was full
    DroppedUnfinished,   // half-gathered messages the phone gave up, dropped at its next one
    HangUps,             // the line went down while the port was open
    Count,
};

constexpr size_t kLinkCounterCount = static_cast<size_t>(LinkCounter::Count);

// The counters' values at one moment, indexed by LinkCounter.
using LinkCounterValues = std::array<uint64_t, kLinkCounterCount>;

// The name of a counter as the log and the host program print it, for example "frames-sent".
const char* LinkCounterName(LinkCounter counter);

class CLinkCounters {
public:
    void Add(LinkCounter counter, uint64_t amount = 1) {
        m_values[Index(counter)].fetch_add(amount, std::memory_order_relaxed);
        if (m_watcherWaits.load(std::memory_order_relaxed) && m_watcherWaits.exchange(false)) {
            m_watcher.load()->Set();
        }
    }
    // The next count after this call sets the event, once: a reader that waits for changes
    // needs no time-out, so counters that stand still cost no wake-ups. The event must outlive
    // the counters' use; watching does not change the counts.
    void SignalNextChange(CEvent& changed) const {
        m_watcher.store(&changed);
        m_watcherWaits = true;
    }
    uint64_t Value(LinkCounter counter) const {
        return m_values[Index(counter)].load(std::memory_order_relaxed);
    }
    LinkCounterValues Values() const {
        LinkCounterValues values{};
        for (size_t i = 0; i < kLinkCounterCount; ++i) {
            values[i] = m_values[i].load(std::memory_order_relaxed);
        }
        return values;
    }
    // A port that opens starts its counts from zero.
    void Reset() {
        for (std::atomic<uint64_t>& value : m_values) {
            value.store(0, std::memory_order_relaxed);
        }
    }

private:
    static size_t Index(LinkCounter counter) { return static_cast<size_t>(counter); }

    std::array<std::atomic<uint64_t>, kLinkCounterCount> m_values{};
    // Atomic as well: the reader may arm again while a count that fired the last arm is still
    // on its way to the event.
    mutable std::atomic<CEvent*> m_watcher{nullptr};
    mutable std::atomic<bool> m_watcherWaits{false};
};
