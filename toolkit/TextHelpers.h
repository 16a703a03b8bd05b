// Small text helpers the store's file formats share.
#pragma once

#include <cstdint>
#include <string>

namespace vextools {

inline bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of a character that IsHexDigit accepts.
inline uint32_t HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<uint32_t>(c - '0');
    }
    return static_cast<uint32_t>((c | 0x20) - 'a' + 10);
}

// ASCII lower case: names compare without regard to case, bytes above 0x7F as they are.
inline std::string LowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// A file read in part is used up to its last whole line.
inline void DropCutLine(std::string& text) {
    const size_t lastEnd = text.rfind('\n');
    text.resize(lastEnd == std::string::npos ? 0 : lastEnd + 1);
}

} // namespace vextools
