// Bytes as hex text, link messages, and identifiers as the host prints them.
#pragma once

#include "serial/FrameCodec.h"
#include "vexrsmm/ComTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// The longest body a link message can carry: its fragments are counted in one byte.
constexpr size_t kMaxLinkBody = frame::kMaxFragments * frame::kMaxFragmentData;

// Bytes of hex text: pairs of hex digits of either case, with spaces, tabs or colons allowed
// between bytes (never inside one). False with a reason that starts "bad hex".
bool ParseHex(const std::string& text, Bytes& bytes, std::string& error);

// "1E 00 10 ..." in upper case.
std::string FormatHex(const uint8_t* data, size_t count);
inline std::string FormatHex(const Bytes& bytes) {
    return FormatHex(bytes.data(), bytes.size());
}
// The same, cut after limit bytes with the number of bytes left out.
std::string FormatHexShort(const Bytes& bytes, size_t limit);

// A link message from the PC to the phone: start byte, destination (the phone), source (the
// PC), type, the body's length high byte first, then the body.
Bytes BuildLinkMessage(uint8_t type, const Bytes& body);
// False with a reason when message is no whole link message: too short, a wrong start byte, a
// length field that does not match the body, or a body too long for the link.
bool CheckLinkMessage(const Bytes& message, std::string& error);
// The message's type byte; 0 when it has no header.
uint8_t LinkMessageType(const Bytes& message);
// True when answer has the message's type and body, as the phone's echo service sends it back
// (its header names the PC as destination).
bool IsEchoOf(const Bytes& answer, const Bytes& message);

// "{23399C73-7D90-4EA6-BA20-5435E850F79E}"
std::string FormatGuid(const GUID& guid);
// "0x1B"
std::string FormatByte(uint8_t value);
