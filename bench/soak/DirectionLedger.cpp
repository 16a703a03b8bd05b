#include "bench/soak/DirectionLedger.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace soak {

namespace {

// How far from the latest intact arrival a message without a check header is looked for.
constexpr int64_t kSearchBehind = 64;
constexpr int64_t kSearchAhead = 256;

size_t FragmentsOf(size_t bodyBytes) {
    // An empty body still travels as one fragment. Otherwise the division rounds up: one byte more
    // than kFragmentBytes makes two fragments.
    return bodyBytes == 0 ? 1 : (bodyBytes + kFragmentBytes - 1) / kFragmentBytes;
}

size_t FragmentLength(size_t bodyBytes, size_t index) {
    // The index must lie within the body, or the unsigned subtraction wraps. The last fragment
    // gets the remainder, and fragment 0 of an empty body has length 0.
    return std::min(kFragmentBytes, bodyBytes - index * kFragmentBytes);
}

bool SameBytes(const uint8_t* a, const uint8_t* b, size_t count) {
    // The zero test comes first because memcmp must not be given a null pointer even for no bytes,
    // and an empty body may have one.
    return count == 0 || std::memcmp(a, b, count) == 0;
}

std::string Describe(Direction direction, uint32_t sequence, const char* what, size_t expected,
                     size_t got, const std::string& cause) {
    return std::string(DirectionName(direction)) + " #" + std::to_string(sequence) + " (" +
           std::to_string(expected) + " B): " + what + ", " + std::to_string(got) +
           " B received; wire: " + cause;
}

} // namespace

CDirectionLedger::CDirectionLedger(uint32_t runId, Direction direction, size_t count)
    : m_runId(runId), m_direction(direction), m_entries(count) {
    // Reserved up front, so bodies up to kMaxBodyBytes and the full set of samples fit without
    // either vector growing later.
    m_expected.reserve(kMaxBodyBytes);
    m_samples.reserve(kMaxSamples);
}

void CDirectionLedger::Plan(uint32_t sequence, uint32_t bodyBytes) {
    CMutexLock guard(m_lock);
    m_entries.at(sequence).bodyBytes = bodyBytes;
    m_entries.at(sequence).planned = true;
}

uint32_t CDirectionLedger::BodyBytes(uint32_t sequence) const {
    CMutexLock guard(m_lock);
    return m_entries.at(sequence).bodyBytes;
}

void CDirectionLedger::Started(uint32_t sequence, double ms) {
    CMutexLock guard(m_lock);
    m_entries.at(sequence).startMs = ms;
}

void CDirectionLedger::Resolved(uint32_t sequence, SendResult result, double ms) {
    CMutexLock guard(m_lock);
    Entry& entry = m_entries.at(sequence);
    entry.result = result;
    entry.resolvedMs = ms;
}

const std::vector<uint8_t>& CDirectionLedger::Expected(uint32_t sequence) {
    // Only the last body built is kept, so comparing one arrival with a sequence in several ways
    // builds it once. The returned reference holds that body only until another sequence is asked
    // for.
    if (m_expectedSequence != sequence) {
        BuildBody(m_runId, m_direction, sequence, m_entries[sequence].bodyBytes, m_expected);
        m_expectedSequence = sequence;
    }
    return m_expected;
}

// Intact, or the message with one or more fragments gathered a second time right after
// themselves; anything else is corrupted.
CDirectionLedger::Arrival CDirectionLedger::Compare(uint32_t sequence, const uint8_t* body,
                                                    size_t bodyBytes) {
    const std::vector<uint8_t>& expected = Expected(sequence);
    if (bodyBytes == expected.size() && SameBytes(body, expected.data(), bodyBytes)) {
        return Arrival::Intact;
    }
    const size_t fragments = FragmentsOf(expected.size());
    size_t at = 0;
    size_t next = 0;
    size_t repeats = 0;
    while (at < bodyBytes) {
        // The length test matters for an empty expected body: its fragment would match without
        // moving forward, and the loop would never end.
        const auto matches = [&](size_t index) {
            const size_t length = FragmentLength(expected.size(), index);
            return length > 0 && at + length <= bodyBytes &&
                   SameBytes(body + at, expected.data() + index * kFragmentBytes, length);
        };
        // The next fragment is tried before a repeat of the previous one. For fragments A B C, an
        // arrival of A B B C takes A and B, finds that the second B is not C but equals the one
        // before, counts a repeat and goes on with C.
        if (next < fragments && matches(next)) {
            at += FragmentLength(expected.size(), next++);
        } else if (next > 0 && matches(next - 1)) {
            at += FragmentLength(expected.size(), next - 1);
            ++repeats;
        } else {
            return Arrival::Corrupted;
        }
    }
    // Every fragment must have been seen: A B B without C is corrupted although each piece
    // matched.
    return next == fragments && repeats > 0 ? Arrival::RepeatedFragment : Arrival::Corrupted;
}

// The message without its first fragments, as a receiver that restarted gathering on a
// repeated fragment hands it up.
bool CDirectionLedger::IsTailOf(uint32_t sequence, const uint8_t* body, size_t bodyBytes) {
    const std::vector<uint8_t>& expected = Expected(sequence);
    // The size is tested before the subtraction so that it cannot wrap. Only whole fragments may
    // be missing: with F for kFragmentBytes, a body of 2F + 10 bytes may arrive as F + 10 or as 10
    // bytes, but not as F + 9.
    return bodyBytes > 0 && bodyBytes < expected.size() &&
           (expected.size() - bodyBytes) % kFragmentBytes == 0 &&
           SameBytes(body, expected.data() + expected.size() - bodyBytes, bodyBytes);
}

bool CDirectionLedger::Identify(uint8_t type, const uint8_t* body, size_t bodyBytes,
                                uint32_t& sequence, Arrival& arrival) {
    const std::optional<uint32_t> named = NamedSequence(m_runId, m_direction, body, bodyBytes);
    if (named && *named < m_entries.size() && m_entries[*named].planned &&
        TypeFor(m_direction, *named) == type) {
        sequence = *named;
        arrival = Compare(sequence, body, bodyBytes);
        return true;
    }
    // Candidates: forward from the latest intact arrival first, then behind it (a repeat).
    std::vector<uint32_t> candidates;
    const int64_t count = static_cast<int64_t>(m_entries.size());
    for (int64_t j = m_highestIntact + 1; j < std::min(count, m_highestIntact + kSearchAhead);
         ++j) {
        candidates.push_back(static_cast<uint32_t>(j));
    }
    for (int64_t j = m_highestIntact; j >= 0 && j > m_highestIntact - kSearchBehind; --j) {
        candidates.push_back(static_cast<uint32_t>(j));
    }
    const auto fits = [&](uint32_t j) VEX_REQUIRES(m_lock) {
        return m_entries[j].planned && TypeFor(m_direction, j) == type &&
               m_entries[j].bodyBytes >= bodyBytes;
    };
    for (const uint32_t j : candidates) {
        if (fits(j) && m_entries[j].bodyBytes == bodyBytes &&
            Compare(j, body, bodyBytes) == Arrival::Intact) {
            sequence = j;
            arrival = Arrival::Intact;
            return true;
        }
    }
    for (const uint32_t j : candidates) {
        if (fits(j) && IsTailOf(j, body, bodyBytes)) {
            sequence = j;
            arrival = Arrival::Tail;
            return true;
        }
    }
    return false;
}

void CDirectionLedger::Observe(uint8_t type, const uint8_t* body, size_t bodyBytes, double ms,
                               const std::string& cause) {
    CMutexLock guard(m_lock);
    uint32_t sequence = 0;
    Arrival arrival = Arrival::Corrupted;
    if (!Identify(type, body, bodyBytes, sequence, arrival)) {
        ++m_corruptedUnknown;
        Sample(std::string(DirectionName(m_direction)) + " unknown message of type " +
               std::to_string(type) + ", " + std::to_string(bodyBytes) +
               " B: matches nothing sent; wire: " + cause);
        return;
    }
    Record(sequence, arrival, bodyBytes, ms, cause);
}

void CDirectionLedger::Record(uint32_t sequence, Arrival arrival, size_t bodyBytes, double ms,
                              const std::string& cause) {
    Entry& entry = m_entries[sequence];
    switch (arrival) {
    case Arrival::Intact:
        // Only the first intact arrival sets the time and is checked for order; later ones are
        // repeats, which Totals counts as duplicates.
        if (++entry.intact == 1) {
            entry.firstArrivalMs = ms;
            // After intact arrivals of 5 and 7, a first arrival of 6 is out of order and the
            // highest stays 7.
            if (sequence < m_highestIntact) {
                ++m_outOfOrder;
                Sample(Describe(m_direction, sequence, "arrived after a later message",
                                entry.bodyBytes, bodyBytes, cause));
            }
            m_highestIntact = std::max<int64_t>(m_highestIntact, sequence);
        } else {
            Sample(Describe(m_direction, sequence, "arrived again", entry.bodyBytes, bodyBytes,
                            cause));
        }
        break;
    // From here on the cases leave m_highestIntact alone, so a damaged arrival neither moves the
    // search window nor affects the order check.
    case Arrival::RepeatedFragment:
        ++entry.repeated;
        Sample(Describe(m_direction, sequence, "arrived with a fragment gathered twice",
                        entry.bodyBytes, bodyBytes, cause));
        break;
    case Arrival::Tail:
        ++entry.tails;
        Sample(Describe(m_direction, sequence, "arrived without its first fragments",
                        entry.bodyBytes, bodyBytes, cause));
        break;
    case Arrival::Corrupted:
        ++entry.corrupted;
        Sample(Describe(m_direction, sequence, "arrived with other bytes", entry.bodyBytes,
                        bodyBytes, cause));
        break;
    }
}

void CDirectionLedger::Sample(const std::string& text) {
    // The first kMaxSamples texts are kept and later ones dropped; the counters go on regardless.
    if (m_samples.size() < kMaxSamples) {
        m_samples.push_back(text);
    }
}

bool CDirectionLedger::Settled() const {
    CMutexLock guard(m_lock);
    return std::all_of(m_entries.begin(), m_entries.end(), [](const Entry& entry) {
        const bool seen = entry.intact + entry.repeated + entry.tails + entry.corrupted > 0;
        return entry.result != SendResult::Pending &&
               (entry.result != SendResult::Confirmed || seen);
    });
}

LedgerTotals CDirectionLedger::Totals() const {
    CMutexLock guard(m_lock);
    LedgerTotals totals;
    totals.planned = m_entries.size();
    totals.corrupted = m_corruptedUnknown;
    totals.outOfOrder = m_outOfOrder;
    totals.samples = m_samples;
    for (uint32_t sequence = 0; sequence < m_entries.size(); ++sequence) {
        const Entry& entry = m_entries[sequence];
        const bool seen = entry.intact + entry.repeated + entry.tails + entry.corrupted > 0;
        totals.confirmed += entry.result == SendResult::Confirmed ? 1 : 0;
        totals.failed += entry.result == SendResult::Failed ? 1 : 0;
        totals.refused += entry.result == SendResult::Refused ? 1 : 0;
        totals.pending += entry.result == SendResult::Pending ? 1 : 0;
        totals.arrivals += entry.intact;
        totals.arrivedBytes += static_cast<uint64_t>(entry.intact) * entry.bodyBytes;
        totals.duplicated += entry.intact > 1 ? entry.intact - 1u : 0u;
        totals.repeatedFragment += entry.repeated;
        totals.corrupted += entry.corrupted;
        if (entry.result == SendResult::Confirmed) {
            totals.confirmedBytes += entry.bodyBytes;
            totals.lost += seen ? 0 : 1;
            if (!seen && totals.samples.size() < kMaxSamples) {
                char text[160];
                std::snprintf(text, sizeof text,
                              "%s #%u (%u B): lost; started at %.0f ms, confirmed at %.0f ms",
                              DirectionName(m_direction), sequence, entry.bodyBytes, entry.startMs,
                              entry.resolvedMs);
                totals.samples.push_back(text);
            }
            totals.tailOnly += entry.intact + entry.repeated == 0 && entry.tails > 0 ? 1 : 0;
        }
        totals.arrivedThoughFailed += entry.result == SendResult::Failed && entry.intact > 0;
        totals.arrivedThoughRefused += entry.result == SendResult::Refused && seen;
        if (entry.startMs >= 0) {
            const double end = std::max(entry.resolvedMs, entry.firstArrivalMs);
            if (end - entry.startMs > totals.longestMs) {
                totals.longestMs = end - entry.startMs;
                totals.longestSequence = sequence;
            }
        }
    }
    return totals;
}

} // namespace soak
