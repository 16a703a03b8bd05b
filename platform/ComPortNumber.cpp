/*
 * Checks a port name's prefix, digit count, digits and range in turn.
 */
#include "platform/ComPortNumber.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr const char* kComPrefix = "COM";
constexpr size_t kComPrefixLength = 3;
constexpr size_t kMaxComDigits = 3;
constexpr unsigned kMaxComNumber = 255;

} // namespace

bool ParseComNumber(const char* name, unsigned& number) {
    if (name == nullptr || std::strncmp(name, kComPrefix, kComPrefixLength) != 0) {
        return false;
    }
    const char* digits = name + kComPrefixLength;
    const size_t length = std::strlen(digits);
    // Refusing a leading zero also rules out COM0, and the digit limit keeps the sum below from
    // overflowing.
    if (length == 0 || length > kMaxComDigits || digits[0] == '0') {
        return false;
    }
    // Meaningful only when true is returned: "COM256" leaves 256 here and returns false.
    number = 0;
    for (size_t i = 0; i < length; ++i) {
        if (digits[i] < '0' || digits[i] > '9') {
            return false;
        }
        number = number * 10 + static_cast<unsigned>(digits[i] - '0');
    }
    return number <= kMaxComNumber;
}
