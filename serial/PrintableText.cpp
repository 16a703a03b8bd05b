#include "serial/PrintableText.h"

#include <cstdint>

namespace {

constexpr const char* kHexDigits = "0123456789abcdef";
constexpr uint8_t kSpace = 0x20;
constexpr uint8_t kLastPrintable = 0x7E;

bool IsShown(uint8_t byte, PrintableForm form) {
    if (form == PrintableForm::Field && (byte == kSpace || byte == '\\')) {
        return false;
    }
    return byte >= kSpace && byte <= kLastPrintable;
}

} // namespace

std::string PrintableText(const std::string& text, PrintableForm form) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<uint8_t>(c);
        if (IsShown(byte, form)) {
            shown += c;
            continue;
        }
        shown += "\\x";
        shown += kHexDigits[byte >> 4];
        shown += kHexDigits[byte & 0xF];
    }
    return shown;
}
