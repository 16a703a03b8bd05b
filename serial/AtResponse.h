// The text of the phone's AT responses as it arrives: printable bytes up to 'z', carriage
// return and line feed are kept, everything else is dropped, and the text accumulates across
// reads until it holds "OK".
#pragma once

#include <cstddef>
#include <cstdint>

class CAtResponse {
public:
    static constexpr size_t kBytes = 512;

    // Appends the text bytes of one read; true when the text now holds "OK", which starts the
    // text again. A read that would fill the buffer starts it again at its front first.
    bool Append(const uint8_t* bytes, uint32_t count);
    void Clear();
    // Always terminated.
    const char* Text() const { return m_text; }

private:
    char m_text[kBytes] = {};
    uint32_t m_length = 0;
};
