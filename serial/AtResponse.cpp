#include "serial/AtResponse.h"

#include "platform/Assert.h"

#include <cstring>

namespace {

constexpr uint8_t kFirstTextByte = 0x20;
constexpr uint8_t kLastTextByte = 0x7A;
constexpr const char* kOkText = "OK";

bool IsTextByte(uint8_t byte) {
    return (byte >= kFirstTextByte && byte <= kLastTextByte) || byte == '\n' || byte == '\r';
}

} // namespace

bool CAtResponse::Append(const uint8_t* bytes, uint32_t count) {
    // The last byte always stays zero; a read too long for what is left starts at the front.
    if (m_length + count >= kBytes) {
        m_length = 0;
    }
    for (uint32_t i = 0; i < count && m_length < kBytes - 1; ++i) {
        if (IsTextByte(bytes[i])) {
            m_text[m_length++] = static_cast<char>(bytes[i]);
        }
    }
    VEX_ASSERT(m_length < kBytes);
    m_text[m_length] = '\0';
    if (std::strstr(m_text, kOkText) == nullptr) {
        return false;
    }
    m_length = 0;
    return true;
}

void CAtResponse::Clear() {
    std::memset(m_text, 0, sizeof m_text);
    m_length = 0;
}
