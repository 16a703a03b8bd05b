#include "tools/platform/TerminalText.h"

#include <cstdint>

namespace {

constexpr uint8_t kFirstPrintable = 0x20;
constexpr uint8_t kDelete = 0x7F;
constexpr uint8_t kFirstC1 = 0x80;
constexpr uint8_t kLastC1 = 0x9F;
constexpr const char* kHexDigits = "0123456789ABCDEF";

void AppendEscape(std::string& out, const char* prefix, uint8_t value) {
    out += prefix;
    out += kHexDigits[value >> 4];
    out += kHexDigits[value & 0xF];
}

bool IsContinuation(uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 character at the front of text (no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0 when there is none.
size_t Utf8Length(std::string_view text) {
    const auto at = [&text](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = at(0);
    size_t length = 0;
    uint8_t low = 0x80; // the range of the second byte, narrower after some leads
    uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    }
    if (length == 0 || text.size() < length || at(1) < low || at(1) > high) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        if (!IsContinuation(at(i))) {
            return 0;
        }
    }
    return length;
}

// A UTF-8 character of the C1 range: U+0080..U+009F, encoded C2 80..C2 9F.
bool IsC1Character(std::string_view character) {
    return character.size() == 2 && static_cast<uint8_t>(character[0]) == 0xC2 &&
           static_cast<uint8_t>(character[1]) <= kLastC1;
}

// Appends the character or byte at the front of text as the terminal may see it; its length.
size_t AppendShown(std::string& out, std::string_view text, TerminalCharset charset,
                   LineEnds ends) {
    const auto byte = static_cast<uint8_t>(text[0]);
    if (byte == '\n' && ends == LineEnds::Kept) {
        out += '\n';
        return 1;
    }
    if (byte < kFirstPrintable || byte == kDelete) {
        AppendEscape(out, "\\x", byte);
        return 1;
    }
    if (byte < kFirstC1) {
        out += static_cast<char>(byte);
        return 1;
    }
    const size_t length = charset == TerminalCharset::Utf8 ? Utf8Length(text) : 0;
    if (length == 0) {
        AppendEscape(out, "\\x", byte);
        return 1;
    }
    const std::string_view character = text.substr(0, length);
    if (IsC1Character(character)) {
        AppendEscape(out, "\\u00", static_cast<uint8_t>(character[1]));
    } else {
        out.append(character);
    }
    return length;
}

} // namespace

std::string TerminalText(std::string_view text, TerminalCharset charset, LineEnds ends) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        text.remove_prefix(AppendShown(out, text, charset, ends));
    }
    return out;
}

std::string TerminalText(std::string_view text) {
    return TerminalText(text, CurrentTerminalCharset(), LineEnds::Shown);
}

std::string TerminalLines(std::string_view text) {
    return TerminalText(text, CurrentTerminalCharset(), LineEnds::Kept);
}
