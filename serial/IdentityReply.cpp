#include "serial/IdentityReply.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kMinBytes = 11;
constexpr size_t kTypeOffset = 3;
constexpr uint8_t kIdentityType = 0x1B;
constexpr size_t kMarkOffset = 9;
constexpr uint8_t kMark[] = {0x16, 0x00, 0x01, 0x01};
constexpr size_t kLengthOffset = 15;
constexpr size_t kTextOffset = 16;

} // namespace

bool ParseIdentityReply(const uint8_t* message, size_t length, std::string& text) {
    // A byte beyond the end of the message never matches.
    if (message == nullptr || length < kMinBytes || length < kMarkOffset + sizeof kMark ||
        message[kTypeOffset] != kIdentityType ||
        std::memcmp(message + kMarkOffset, kMark, sizeof kMark) != 0) {
        return false;
    }
    text.clear();
    if (length > kTextOffset) {
        const size_t bytes = std::min<size_t>(message[kLengthOffset], length - kTextOffset);
        const auto* first = reinterpret_cast<const char*>(message + kTextOffset);
        // The text is a terminated string: it ends at its first zero byte.
        text.assign(first, std::find(first, first + bytes, '\0'));
    }
    return true;
}
