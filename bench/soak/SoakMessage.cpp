/*
 * Builds the soak's test messages and recognises them on arrival. A body is generated from run id,
 * direction and sequence number, so the same inputs yield the same bytes again and a receiver can
 * compare without a stored copy. BuildLinkMessage puts the link header before such a body, while
 * NamedSequence and ChecksumHolds read the check header back; the two must agree on its offsets
 * and byte order. DrawBodySize picks the sizes.
 */
#include "bench/soak/SoakMessage.h"

#include <array>

namespace soak {

namespace {

constexpr uint8_t kHostTypeBase = 0x40;
constexpr uint8_t kPhoneTypeBase = 0x80;
constexpr uint32_t kPhoneDirectionBit = 0x80000000u;
constexpr size_t kRunIdOffset = 0;
constexpr size_t kSequenceOffset = 4;
constexpr size_t kLengthOffset = 8;
constexpr size_t kChecksumOffset = 12;
constexpr uint8_t kLinkStart = 0x1E;
constexpr uint8_t kPhoneAddress = 0x00;
constexpr uint8_t kPcAddress = 0x10;

// Sizes drawn on purpose: empty, one byte, shorter than the check header, and both sides of the
// first fragment boundaries and of the largest body.
constexpr std::array<uint32_t, 12> kEdgeSizes = {0,   1,   15,  16,  119,   120,
                                                 121, 239, 240, 241, 29999, kMaxBodyBytes};
constexpr uint32_t kSmallBodyLimit = 2000;
// Of 100 draws: this many edge sizes, this many small bodies; the rest anywhere in the range.
constexpr unsigned kEdgePercent = 10;
constexpr unsigned kSmallPercent = 40;

// Advances the state by a fixed step and scrambles it into 64 bits. The sequence depends on the
// starting state alone, which is what makes bodies repeatable.
uint64_t SplitMix(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The top bit marks the phone's messages, so phone message 5 becomes 0x80000005. Sequence numbers
// must therefore stay below 0x80000000.
uint32_t SequenceWord(Direction direction, uint32_t sequence) {
    return direction == Direction::PhoneToHost ? sequence | kPhoneDirectionBit : sequence;
}

// Lowest byte first, whatever the machine's own order: 0x12345678 is stored as 78 56 34 12.
// GetWord reverses it.
void PutWord(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

uint32_t GetWord(const uint8_t* at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | at[i];
    }
    return value;
}

// FNV-1a over the header's first three words and everything after the header.
uint32_t BodyChecksum(const uint8_t* body, size_t bodyBytes) {
    uint32_t hash = 0x811C9DC5u;
    for (size_t i = 0; i < bodyBytes; ++i) {
        // Bytes 12 to 15 hold the checksum itself; leaving them out gives the same result before
        // and after it is stored.
        if (i >= kChecksumOffset && i < kCheckHeaderBytes) {
            continue;
        }
        hash = (hash ^ body[i]) * 0x01000193u;
    }
    return hash;
}

} // namespace

const char* DirectionName(Direction direction) {
    return direction == Direction::HostToPhone ? "host->phone" : "phone->host";
}

uint8_t TypeFor(Direction direction, uint32_t sequence) {
    const uint8_t base = direction == Direction::HostToPhone ? kHostTypeBase : kPhoneTypeBase;
    // Host types run from 0x40 to 0x7E and then repeat: sequence 62 gives 0x7E, sequence 63 gives
    // 0x40 again.
    return static_cast<uint8_t>(base + sequence % kTypeSpan);
}

bool IsSoakType(Direction direction, uint8_t type) {
    const uint8_t base = direction == Direction::HostToPhone ? kHostTypeBase : kPhoneTypeBase;
    return type >= base && type < base + kTypeSpan;
}

void BuildBody(uint32_t runId, Direction direction, uint32_t sequence, uint32_t bodyBytes,
               std::vector<uint8_t>& out) {
    out.resize(bodyBytes);
    uint64_t state = (static_cast<uint64_t>(runId) << 32) ^ SequenceWord(direction, sequence);
    // A body under 16 bytes has no room for the check header and is filled from byte 0.
    const size_t first = bodyBytes >= kCheckHeaderBytes ? kCheckHeaderBytes : 0;
    for (size_t i = first; i < bodyBytes; i += 8) {
        const uint64_t word = SplitMix(state);
        for (size_t b = 0; b < 8 && i + b < bodyBytes; ++b) {
            out[i + b] = static_cast<uint8_t>(word >> (8 * b));
        }
    }
    if (first == 0) {
        return;
    }
    PutWord(&out[kRunIdOffset], runId);
    PutWord(&out[kSequenceOffset], SequenceWord(direction, sequence));
    PutWord(&out[kLengthOffset], bodyBytes);
    // Stored last, because it covers the three words before it and the filled bytes.
    PutWord(&out[kChecksumOffset], BodyChecksum(out.data(), bodyBytes));
}

void BuildLinkMessage(uint32_t runId, Direction direction, uint32_t sequence, uint32_t bodyBytes,
                      std::vector<uint8_t>& out) {
    // Each thread keeps its own buffer, since both senders build messages at the same time.
    static thread_local std::vector<uint8_t> body;
    BuildBody(runId, direction, sequence, bodyBytes, body);
    const bool fromHost = direction == Direction::HostToPhone;
    // The length goes high byte first here, unlike the words of the check header: 30000 is sent as
    // 0x75 0x30.
    out.assign({kLinkStart, fromHost ? kPhoneAddress : kPcAddress,
                fromHost ? kPcAddress : kPhoneAddress, TypeFor(direction, sequence),
                static_cast<uint8_t>(bodyBytes >> 8), static_cast<uint8_t>(bodyBytes & 0xFF)});
    out.insert(out.end(), body.begin(), body.end());
}

std::optional<uint32_t> NamedSequence(uint32_t runId, Direction direction, const uint8_t* body,
                                      size_t bodyBytes) {
    if (bodyBytes < kCheckHeaderBytes || GetWord(body + kRunIdOffset) != runId) {
        return std::nullopt;
    }
    const uint32_t word = GetWord(body + kSequenceOffset);
    if ((word & kPhoneDirectionBit) != SequenceWord(direction, 0)) {
        return std::nullopt;
    }
    return word & ~kPhoneDirectionBit;
}

bool ChecksumHolds(const uint8_t* body, size_t bodyBytes) {
    // The size test comes first, so that the words are not read beyond a short body.
    return bodyBytes >= kCheckHeaderBytes && GetWord(body + kLengthOffset) == bodyBytes &&
           GetWord(body + kChecksumOffset) == BodyChecksum(body, bodyBytes);
}

uint32_t DrawBodySize(std::mt19937_64& random) {
    // Draws 0 to 9 take an edge size, 10 to 49 a size up to 2000, and 50 to 99 one up to 30000.
    const unsigned kind = std::uniform_int_distribution<unsigned>(0, 99)(random);
    if (kind < kEdgePercent) {
        return kEdgeSizes[std::uniform_int_distribution<size_t>(0, kEdgeSizes.size() - 1)(random)];
    }
    const uint32_t limit = kind < kEdgePercent + kSmallPercent ? kSmallBodyLimit : kMaxBodyBytes;
    return std::uniform_int_distribution<uint32_t>(0, limit)(random);
}

} // namespace soak
