// The phone link's received messages on their way from the port's dispatch thread, which
// completes them, to the link thread, which hands them to the connection. The queue is bounded
// in messages and bytes, and it never waits: a taker that is slow (a host busy in its data
// callback) makes the queue refuse further messages, and the frame link layer then leaves their
// frames unacknowledged for the phone to send again.
#pragma once

#include "platform/CriticalSection.h"
#include "platform/ThreadAnnotations.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

// One reassembled message waiting for delivery; owns its task-memory block.
struct ReceivedMessage {
    ReceivedMessage() = default;
    ReceivedMessage(const ReceivedMessage&) = delete;
    ReceivedMessage& operator=(const ReceivedMessage&) = delete;
    ~ReceivedMessage();

    uint8_t* data = nullptr;
    uint32_t length = 0;
};

class CReceivedMessageQueue {
public:
    static constexpr size_t kMaxMessages = 256;
    static constexpr size_t kMaxBytes = 8u << 20;

    // True when a message of the given size would fit now.
    bool HasRoomFor(size_t messageBytes);
    // Copies the message in; false when it does not fit or memory ran out (it is then dropped).
    bool Append(const std::vector<uint8_t>& message);
    // The oldest message, or null when the queue is empty.
    std::unique_ptr<ReceivedMessage> Take();
    void Clear();

private:
    bool FitsLocked(size_t messageBytes) const VEX_REQUIRES(m_lock);

    std::deque<std::unique_ptr<ReceivedMessage>> m_messages VEX_GUARDED_BY(m_lock);
    size_t m_bytes VEX_GUARDED_BY(m_lock) = 0;
    // Guards m_messages and m_bytes, the sum of their lengths; held for one test, append or
    // removal at a time.
    CComCriticalSection m_lock;
};
