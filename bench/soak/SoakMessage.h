// The soak's messages: every body is made from the run id, the direction and a sequence number,
// so that a receiver can tell which message it got and whether it came intact without anyone
// keeping the bytes. A body of at least kCheckHeaderBytes starts with a check header (run id,
// direction and sequence number, body length, checksum of the body); a shorter one is known by
// its bytes, its size and its message type, which also carries the sequence number modulo
// kTypeSpan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace soak {

enum class Direction { HostToPhone, PhoneToHost };
const char* DirectionName(Direction direction);

constexpr size_t kLinkHeaderBytes = 6;
constexpr size_t kFragmentBytes = 120;
constexpr size_t kCheckHeaderBytes = 16;
constexpr uint32_t kMaxBodyBytes = 30000;
// Message types: 0x40.. from the host, 0x80.. from the phone, never the acknowledgement type
// 0x7F nor the link's own control types.
constexpr uint8_t kTypeSpan = 63;

uint8_t TypeFor(Direction direction, uint32_t sequence);
// Whether a message type belongs to the soak's traffic in that direction.
bool IsSoakType(Direction direction, uint8_t type);

// The body of one message (out is resized to bodyBytes).
void BuildBody(uint32_t runId, Direction direction, uint32_t sequence, uint32_t bodyBytes,
               std::vector<uint8_t>& out);
// The whole link message as a host or the phone hands it over: six-byte link header, then body.
void BuildLinkMessage(uint32_t runId, Direction direction, uint32_t sequence, uint32_t bodyBytes,
                      std::vector<uint8_t>& out);

// The sequence number a received body names in its check header, when the header is one of
// this run and direction; the body may still differ from the one sent.
std::optional<uint32_t> NamedSequence(uint32_t runId, Direction direction, const uint8_t* body,
                                      size_t bodyBytes);
// Whether the check header's length and checksum agree with the body received.
bool ChecksumHolds(const uint8_t* body, size_t bodyBytes);

// A body size from 0 to kMaxBodyBytes: the fragment boundaries and the extremes often, small
// bodies often, the rest spread over the whole range.
uint32_t DrawBodySize(std::mt19937_64& random);

} // namespace soak
