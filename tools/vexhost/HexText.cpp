#include "tools/vexhost/HexText.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr size_t kTypeAt = 3;
constexpr size_t kLengthHighAt = 4;
constexpr size_t kLengthLowAt = 5;

// Gives 0 to 15, or -1 for any other character; callers must test for the negative value before
// they shift or combine it.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool IsSeparator(char c) {
    return c == ' ' || c == '\t' || c == ':' || c == '\n' || c == '\r';
}

// Needs a whole header, so callers check the size first. The high byte comes first: 01 2C reads as
// 1 * 256 + 44 = 300.
size_t LengthField(const Bytes& message) {
    return static_cast<size_t>(message[kLengthHighAt]) << 8 | message[kLengthLowAt];
}

} // namespace

bool ParseHex(const std::string& text, Bytes& bytes, std::string& error) {
    bytes.clear();
    // The loop steps by one over a separator and by two over a byte, so "1E0010" and "1E:00 10"
    // give the same three bytes. Empty text succeeds with no bytes. On failure, bytes keeps what
    // was read before the bad spot.
    for (size_t at = 0; at < text.size();) {
        if (IsSeparator(text[at])) {
            ++at;
            continue;
        }
        const int high = HexDigit(text[at]);
        if (high < 0) {
            error = "bad hex: '" + std::string(1, text[at]) + "' at position " +
                    std::to_string(at + 1) + " is no hex digit";
            return false;
        }
        // A digit at the end of the text or before a separator is half a byte and gets its own
        // message: "1 E" fails at position 1, while "1G" names the G at position 2. Positions
        // count from one.
        const bool lowThere = at + 1 < text.size() && !IsSeparator(text[at + 1]);
        const int low = lowThere ? HexDigit(text[at + 1]) : -1;
        if (low < 0) {
            error = lowThere ? "bad hex: '" + std::string(1, text[at + 1]) + "' at position " +
                                   std::to_string(at + 2) + " is no hex digit"
                             : "bad hex: the byte at position " + std::to_string(at + 1) +
                                   " needs two hex digits";
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
        at += 2;
    }
    return true;
}

std::string FormatHex(const uint8_t* data, size_t count) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(count * 3);
    for (size_t i = 0; i < count; ++i) {
        if (i != 0) {
            text += ' ';
        }
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0x0F];
    }
    return text;
}

// With a limit of 2, the bytes 1E 00 10 become "1E 00 ... (1 more)".
std::string FormatHexShort(const Bytes& bytes, size_t limit) {
    if (bytes.size() <= limit) {
        return FormatHex(bytes);
    }
    return FormatHex(bytes.data(), limit) + " ... (" + std::to_string(bytes.size() - limit) +
           " more)";
}

// The body must be no longer than kMaxLinkBody, which is tested in CheckLinkMessage and not here.
// The length field counts the body without the header.
Bytes BuildLinkMessage(uint8_t type, const Bytes& body) {
    Bytes message(frame::kHeaderBytes + body.size());
    message[0] = frame::kStartByte;
    message[1] = frame::kPhoneAddress;
    message[2] = frame::kPcAddress;
    message[kTypeAt] = type;
    message[kLengthHighAt] = static_cast<uint8_t>(body.size() >> 8);
    message[kLengthLowAt] = static_cast<uint8_t>(body.size() & 0xFF);
    std::copy(body.begin(), body.end(), message.begin() + frame::kHeaderBytes);
    return message;
}

// The order of the tests matters: the size test comes first because the later ones index into the
// header, and because the unsigned subtraction for the body size would wrap on a shorter message.
bool CheckLinkMessage(const Bytes& message, std::string& error) {
    if (message.size() < frame::kHeaderBytes) {
        error = "bad message: a link message has a 6-byte header (1E 00 10 type len-hi len-lo), "
                "this one has " +
                std::to_string(message.size()) + " bytes";
        return false;
    }
    if (message[0] != frame::kStartByte) {
        error = "bad message: a link message starts with 1E, not " + FormatHex(message.data(), 1);
        return false;
    }
    const size_t body = message.size() - frame::kHeaderBytes;
    if (LengthField(message) != body) {
        error = "bad message: the length field says " + std::to_string(LengthField(message)) +
                " bytes but the body has " + std::to_string(body);
        return false;
    }
    if (body > kMaxLinkBody) {
        error = "bad message: a body of " + std::to_string(body) + " bytes is longer than the " +
                std::to_string(kMaxLinkBody) + " the link can carry";
        return false;
    }
    return true;
}

uint8_t LinkMessageType(const Bytes& message) {
    return message.size() > kTypeAt ? message[kTypeAt] : 0;
}

std::string FormatGuid(const GUID& guid) {
    // The text takes 38 characters with braces and dashes, plus the closing null.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                  guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

std::string FormatByte(uint8_t value) {
    return "0x" + FormatHex(&value, 1);
}

bool IsEchoOf(const Bytes& answer, const Bytes& message) {
    return answer.size() == message.size() && message.size() >= frame::kHeaderBytes &&
           answer[kTypeAt] == message[kTypeAt] &&
           std::equal(message.begin() + frame::kHeaderBytes, message.end(),
                      answer.begin() + frame::kHeaderBytes);
}
