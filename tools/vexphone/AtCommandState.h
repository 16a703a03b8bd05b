// The AT command state: text accumulates into lines ended by CR or LF; NUL bytes and other
// unprintable bytes are left out, so that binary noise before a command does not hide it. The
// command of a line starts at its first "AT" (either case).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class AtCommand {
    None,          // a line without "AT"
    ResetDefaults, // at&f
    FrameMode,     // at*zantaplsr
    Other,         // any other AT command
};

const char* AtCommandName(AtCommand command);

class CAtCommandState {
public:
    // Takes bytes; calls onLine(commandText, command) for every complete non-empty line.
    template <class OnLine> void Feed(const uint8_t* data, size_t count, OnLine&& onLine);
    void Clear();

    // The command text of a line (from its first "AT" on, without trailing spaces) and its kind.
    static AtCommand Classify(const std::string& line, std::string& commandText);

private:
    static constexpr size_t kMaxLine = 256;

    std::string m_line;
    bool m_overflow = false; // the line grew too long: it is dropped at its end
};

template <class OnLine>
void CAtCommandState::Feed(const uint8_t* data, size_t count, OnLine&& onLine) {
    for (size_t i = 0; i < count; ++i) {
        const uint8_t byte = data[i];
        if (byte == '\r' || byte == '\n') {
            std::string commandText;
            const AtCommand command = Classify(m_line, commandText);
            if (!m_overflow && !m_line.empty()) {
                onLine(commandText.empty() ? m_line : commandText, command);
            }
            Clear();
        } else if (byte >= 0x20 && byte <= 0x7E) {
            if (m_line.size() < kMaxLine) {
                m_line += static_cast<char>(byte);
            } else {
                m_overflow = true;
            }
        }
    }
}
