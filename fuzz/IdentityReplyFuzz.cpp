// The identity reply recognised among arbitrary reassembled messages.
#include "FuzzCheck.h"
#include "serial/IdentityReply.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

constexpr size_t kTextOffset = 16;
constexpr size_t kMaxTextBytes = 255; // the text length is one byte

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text;
    if (!ParseIdentityReply(data, size, text)) {
        return 0;
    }
    FUZZ_CHECK(text.size() <= kMaxTextBytes);
    if (text.empty()) {
        return 0;
    }
    // The text lies inside the message, from byte 16 on.
    FUZZ_CHECK(size > kTextOffset && text.size() <= size - kTextOffset);
    FUZZ_CHECK(std::memcmp(text.data(), data + kTextOffset, text.size()) == 0);
    return 0;
}
