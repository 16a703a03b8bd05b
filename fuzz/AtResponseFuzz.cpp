// The AT response text fed with the line's reads, in deliveries of any size.
#include "ChunkedInput.h"
#include "FuzzCheck.h"
#include "serial/AtResponse.h"

#include <cstdint>
#include <cstring>

namespace {

bool IsTextByte(char c) {
    return (c >= 0x20 && c <= 0x7A) || c == '\n' || c == '\r';
}

// The text is terminated inside the buffer and holds text bytes only.
void CheckText(const CAtResponse& response) {
    const char* text = response.Text();
    const size_t length = strnlen(text, CAtResponse::kBytes);
    FUZZ_CHECK(length < CAtResponse::kBytes);
    for (size_t i = 0; i < length; ++i) {
        FUZZ_CHECK(IsTextByte(text[i]));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CChunkedInput input(data, size);
    CAtResponse response;
    const uint8_t* bytes = nullptr;
    uint32_t count = 0;
    while (input.NextDelivery(bytes, count)) {
        const bool found = response.Append(bytes, count);
        CheckText(response);
        // True exactly when the text it shows holds the answer.
        FUZZ_CHECK(found == (std::strstr(response.Text(), "OK") != nullptr));
    }
    return 0;
}
