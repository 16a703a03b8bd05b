// Link messages as the tests send and take them: the six-byte link header of a message from the
// PC (start byte, to the phone, from the PC, type, body length high and low), then the body.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint8_t kLinkStart = 0x1E;
constexpr size_t kLinkHeaderBytes = 6;

inline std::vector<uint8_t> LinkMessage(uint8_t type, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> message(kLinkHeaderBytes + body.size());
    message[0] = kLinkStart;
    message[1] = 0x00; // to the phone
    message[2] = 0x10; // from the PC
    message[3] = type;
    message[4] = static_cast<uint8_t>(body.size() >> 8);
    message[5] = static_cast<uint8_t>(body.size() & 0xFF);
    std::copy(body.begin(), body.end(), message.begin() + kLinkHeaderBytes);
    return message;
}

// The body of a link message; empty when the message is shorter than its header.
inline std::vector<uint8_t> BodyOf(const std::vector<uint8_t>& message) {
    return message.size() < kLinkHeaderBytes
               ? std::vector<uint8_t>{}
               : std::vector<uint8_t>(message.begin() + kLinkHeaderBytes, message.end());
}

// A body whose bytes tell their position, different for each seed.
inline std::vector<uint8_t> CountingBody(size_t bytes, uint8_t seed = 0) {
    std::vector<uint8_t> body(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        body[i] = static_cast<uint8_t>(i * 7 + i / 251 + seed * 31);
    }
    return body;
}
