/*
 * Turns one collected line into a command kind and its text. Matching is done on a lower-case
 * copy, while the text handed back keeps the case that was sent.
 */
#include "tools/vexphone/AtCommandState.h"

#include <cctype>

namespace {

std::string Lower(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        // The unsigned char cast is needed because tolower is undefined for negative values.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

} // namespace

const char* AtCommandName(AtCommand command) {
    switch (command) {
    case AtCommand::ResetDefaults:
        return "reset";
    case AtCommand::FrameMode:
        return "frame-mode";
    case AtCommand::Other:
        return "other";
    case AtCommand::None:
        break;
    }
    return "none";
}

void CAtCommandState::Clear() {
    m_line.clear();
    m_overflow = false;
}

AtCommand CAtCommandState::Classify(const std::string& line, std::string& commandText) {
    const std::string lower = Lower(line);
    // Finds "at" anywhere, even inside a word: "xxAT&F  " gives "AT&F" and ResetDefaults.
    const size_t start = lower.find("at");
    if (start == std::string::npos) {
        commandText.clear();
        return AtCommand::None;
    }
    const size_t end = lower.find_last_not_of(' ') + 1;
    commandText = line.substr(start, end - start);
    const std::string command = lower.substr(start, end - start);
    // The whole text must match, so "at&f0" is Other.
    if (command == "at&f") {
        return AtCommand::ResetDefaults;
    }
    if (command == "at*zantaplsr") {
        return AtCommand::FrameMode;
    }
    return AtCommand::Other;
}
