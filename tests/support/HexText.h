// Bytes as the phone simulator's commands and report spell them: two lower-case hex digits each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline std::string HexText(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}
