// Text from a device, the system or a file as it may reach the terminal: control characters
// shown as \xNN, so that none of them acts on the terminal or forges an output line.
#pragma once

#include <cstdio>
#include <string>

inline std::string TerminalSafe(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}
