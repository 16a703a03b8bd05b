// The books of one direction of the soak: what the sender sent and was told, and what the
// receiver got. Arrivals are matched to the messages they name (or, for bodies too short for a
// check header, to the nearby message with the same type and bytes), so that lost, duplicated,
// reordered and damaged messages are told apart, and so are the two ways in which the link's
// own repeats show: a fragment gathered twice into one message, and a message whose first
// fragments a receiver dropped when a repeated fragment broke its count.
#pragma once

#include "bench/soak/SoakMessage.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

#include <cstdint>
#include <string>
#include <vector>

namespace soak {

// What the sender learnt of a message.
enum class SendResult : uint8_t {
    Pending,   // not known yet
    Confirmed, // the sender was told it arrived: SendData's S_OK, the phone's "acked"
    Failed,    // it went (at least partly) onto the line and the sender gave up on it
    Refused,   // it never went onto the line (a closed link, a phone out of frame mode)
};

// The counts are of one type, so that the summary and the checks can name them from one table.
struct LedgerTotals {
    uint64_t planned = 0;
    uint64_t confirmed = 0;
    uint64_t failed = 0;
    uint64_t refused = 0;
    uint64_t pending = 0;
    uint64_t arrivals = 0;         // intact arrivals, duplicates included
    uint64_t arrivedBytes = 0;     // their body bytes
    uint64_t confirmedBytes = 0;   // body bytes of the confirmed messages
    uint64_t lost = 0;             // confirmed and never seen in any form
    uint64_t duplicated = 0;       // intact arrivals beyond the first
    uint64_t repeatedFragment = 0; // arrivals with a fragment gathered twice
    uint64_t tailOnly = 0;         // confirmed, seen only without its first fragments
    uint64_t corrupted = 0;        // arrivals that match no message sent
    uint64_t outOfOrder = 0;       // first arrivals after a later message's
    uint64_t arrivedThoughFailed = 0;
    uint64_t arrivedThoughRefused = 0;
    double longestMs = 0;
    uint32_t longestSequence = 0;
    std::vector<std::string> samples; // the first differences, described
};

class CDirectionLedger {
public:
    static constexpr size_t kMaxSamples = 12;

    CDirectionLedger(uint32_t runId, Direction direction, size_t count);

    Direction Dir() const { return m_direction; }
    size_t Count() const {
        CMutexLock guard(m_lock);
        return m_entries.size();
    }
    void Plan(uint32_t sequence, uint32_t bodyBytes);
    uint32_t BodyBytes(uint32_t sequence) const;
    void Started(uint32_t sequence, double ms);
    void Resolved(uint32_t sequence, SendResult result, double ms);
    // A message as the receiver got it; cause tells what the wire showed just before, for the
    // description of a difference.
    void Observe(uint8_t type, const uint8_t* body, size_t bodyBytes, double ms,
                 const std::string& cause);

    // Every confirmed message has been seen in some form, and nothing is pending.
    bool Settled() const;
    LedgerTotals Totals() const;

private:
    enum class Arrival { Intact, RepeatedFragment, Tail, Corrupted };

    struct Entry {
        uint32_t bodyBytes = 0;
        bool planned = false;
        SendResult result = SendResult::Pending;
        uint16_t intact = 0;
        uint16_t repeated = 0;
        uint16_t tails = 0;
        uint16_t corrupted = 0;
        double startMs = -1;
        double resolvedMs = -1;
        double firstArrivalMs = -1;
    };

    bool Identify(uint8_t type, const uint8_t* body, size_t bodyBytes, uint32_t& sequence,
                  Arrival& arrival) VEX_REQUIRES(m_lock);
    Arrival Compare(uint32_t sequence, const uint8_t* body, size_t bodyBytes) VEX_REQUIRES(m_lock);
    bool IsTailOf(uint32_t sequence, const uint8_t* body, size_t bodyBytes) VEX_REQUIRES(m_lock);
    void Record(uint32_t sequence, Arrival arrival, size_t bodyBytes, double ms,
                const std::string& cause) VEX_REQUIRES(m_lock);
    void Sample(const std::string& text) VEX_REQUIRES(m_lock);
    const std::vector<uint8_t>& Expected(uint32_t sequence) VEX_REQUIRES(m_lock);

    const uint32_t m_runId;
    const Direction m_direction;
    mutable CMutex m_lock; // guards everything below: the sender and the receiver write
    std::vector<Entry> m_entries VEX_GUARDED_BY(m_lock);
    int64_t m_highestIntact VEX_GUARDED_BY(m_lock) = -1;
    size_t m_corruptedUnknown VEX_GUARDED_BY(m_lock) = 0;
    size_t m_outOfOrder VEX_GUARDED_BY(m_lock) = 0;
    std::vector<std::string> m_samples VEX_GUARDED_BY(m_lock);
    // Scratch: the body of the message being compared.
    std::vector<uint8_t> m_expected VEX_GUARDED_BY(m_lock);
    int64_t m_expectedSequence VEX_GUARDED_BY(m_lock) = -1;
};

} // namespace soak
