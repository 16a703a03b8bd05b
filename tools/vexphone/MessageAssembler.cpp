/*
 * Builds one message at a time in a reused buffer: Add compares each fragment count with the one
 * expected next and appends, starts anew or refuses.
 */
#include "tools/vexphone/MessageAssembler.h"

AssemblyResult CMessageAssembler::Add(const ScannedFrame& fragment) {
    m_abandoned = 0;
    const uint8_t count = fragment.fragmentCount;
    const bool continues = m_expectedCount != 0 && count == m_expectedCount;
    if (!continues && m_expectedCount != 0) {
        // Read before Reset clears it. With 2 expected, a 3 or a 0 gives up the message alike.
        m_abandoned = m_message.fragments;
        Reset();
    }
    if (count == 0) {
        return AssemblyResult::Refused;
    }
    if (continues) {
        m_message.bytes.insert(m_message.bytes.end(), fragment.data,
                               fragment.data + fragment.dataBytes);
        ++m_message.fragments;
    } else {
        Start(fragment);
    }
    // After count 1 this becomes 0, so the next fragment starts a new message over the finished
    // one.
    m_expectedCount = static_cast<uint8_t>(count - 1);
    return count == 1 ? AssemblyResult::Complete : AssemblyResult::Gathering;
}

void CMessageAssembler::Start(const ScannedFrame& fragment) {
    m_message.bytes.assign(fragment.bytes, fragment.bytes + frame::kHeaderBytes);
    m_message.bytes.insert(m_message.bytes.end(), fragment.data,
                           fragment.data + fragment.dataBytes);
    m_message.fragments = 1;
}

void CMessageAssembler::Reset() {
    m_message.bytes.clear();
    m_message.fragments = 0;
    m_expectedCount = 0;
}
