// The phone's answer to the identity request, recognised among reassembled messages. Offsets
// count from the 0x1E of the message's first frame: type 0x1B at byte 3, bytes 9 to 12 are
// 16 00 01 01, byte 15 is the text length and the text follows from byte 16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// True when the message is an identity reply; text then holds its text bytes (the announced
// number, cut at the end of the message; empty when the message ends before byte 16).
bool ParseIdentityReply(const uint8_t* message, size_t length, std::string& text);
