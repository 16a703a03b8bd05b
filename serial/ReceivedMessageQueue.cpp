#include "serial/ReceivedMessageQueue.h"

#include "com/CAutoLock.h"
#include "platform/Assert.h"
#include "vexrsmm/OleRuntime.h"

#include <cstring>
#include <new>

ReceivedMessage::~ReceivedMessage() {
    CoTaskMemFree(data);
}

bool CReceivedMessageQueue::HasRoomFor(size_t messageBytes) {
    CAutoLock lock(&m_lock);
    return FitsLocked(messageBytes);
}

bool CReceivedMessageQueue::FitsLocked(size_t messageBytes) const {
    // The caller holds m_lock. With 8388600 bytes in 255 messages, 8 more bytes still fit and 9 do
    // not.
    return m_messages.size() < kMaxMessages && m_bytes + messageBytes <= kMaxBytes;
}

bool CReceivedMessageQueue::Append(const std::vector<uint8_t>& message) {
    const auto length = static_cast<uint32_t>(message.size());
    auto record = std::unique_ptr<ReceivedMessage>(new (std::nothrow) ReceivedMessage);
    if (record == nullptr) {
        return false;
    }
    record->data = static_cast<uint8_t*>(CoTaskMemAlloc(length));
    if (record->data == nullptr) {
        return false;
    }
    std::memcpy(record->data, message.data(), length);
    record->length = length;
    CAutoLock lock(&m_lock);
    // Room seen earlier through HasRoomFor may be gone by now; on refusal the record frees its
    // copy.
    if (!FitsLocked(length)) {
        return false;
    }
    m_bytes += length;
    m_messages.push_back(std::move(record));
    return true;
}

std::unique_ptr<ReceivedMessage> CReceivedMessageQueue::Take() {
    CAutoLock lock(&m_lock);
    if (m_messages.empty()) {
        return nullptr;
    }
    std::unique_ptr<ReceivedMessage> message = std::move(m_messages.front());
    m_messages.pop_front();
    VEX_ASSERT(message->length <= m_bytes);
    m_bytes -= message->length;
    return message;
}

void CReceivedMessageQueue::Clear() {
    while (Take() != nullptr) {
    }
}
