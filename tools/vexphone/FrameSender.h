// The phone's sending side, stop-and-wait like the PC's: a message is cut into fragments of at
// most 120 data bytes with counts n..1; each frame waits for its acknowledgement (3 tries of
// 3000 ms); a negative acknowledgement restarts the numbering with 0x60 and sends the fragment
// again; a line idle for more than 4000 ms gets a wake-up burst first. The sender runs inside
// the phone's event loop: it never blocks, the loop calls it on events and at its deadline.
#pragma once

#include "tools/vexphone/PhoneClock.h"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

struct OutgoingMessage {
    uint8_t type = 0;
    std::vector<uint8_t> body;
    PhoneTime notBefore{};
    std::string purpose; // for the report: identity-reply, echo, command
};

enum class SendOutcome {
    Acked,   // every fragment was acknowledged
    NoAck,   // a fragment was not acknowledged after its tries
    GaveUp,  // negative acknowledgements kept restarting the message
    Dropped, // the link was reset before the message was through
};

const char* SendOutcomeName(SendOutcome outcome);

// What the sender needs from the phone.
class CSenderPort {
public:
    // Writes one data frame; wakeUpFirst asks for a wake-up burst and its pause before it. The
    // port calls OnFrameWritten once the frame has left.
    virtual void WriteDataFrame(const uint8_t* frameBytes, size_t length, bool wakeUpFirst) = 0;
    virtual void OnMessageDone(const OutgoingMessage& message, SendOutcome outcome) = 0;

protected:
    ~CSenderPort() = default;
};

class CFrameSender {
public:
    static constexpr size_t kMaxQueuedMessages = 64;

    explicit CFrameSender(CSenderPort& port) : m_port(port) {}

    // Queues a message; false when the queue is full or the body needs more than 255 frames.
    bool Queue(OutgoingMessage message);
    void OnAck(uint8_t ackedType, uint8_t ackedSequence, PhoneTime now);
    void OnFrameWritten(PhoneTime now);
    // An acknowledgement of ours went out: the line is not idle.
    void OnLineActivity(PhoneTime now) { m_lastActivity = now; }
    // Runs time-outs and starts the next due message.
    void Poll(PhoneTime now);
    PhoneTime NextDeadline() const;
    // Back to the state of a fresh link; the messages not yet through are dropped.
    void Reset();

private:
    enum class State { Idle, Writing, AwaitingAck };

    void StartMessage(PhoneTime now);
    void SendFragment(PhoneTime now);
    void SendTry(PhoneTime now);
    void OnAcknowledged(PhoneTime now);
    void OnTryFailed(PhoneTime now);
    void Finish(SendOutcome outcome, PhoneTime now);
    size_t FragmentBytes() const;

    CSenderPort& m_port;
    std::deque<OutgoingMessage> m_queue;
    State m_state = State::Idle;
    OutgoingMessage m_current;
    size_t m_offset = 0;     // body bytes already acknowledged
    uint8_t m_remaining = 0; // fragment count of the fragment being sent
    uint8_t m_sequence = 0xFF;
    unsigned m_tries = 0;
    unsigned m_restarts = 0;
    PhoneTime m_deadline = PhoneTime::max();
    // Empty until the first activity: the line counts as idle, the first frame gets a burst.
    std::optional<PhoneTime> m_lastActivity;
    std::array<uint8_t, 512> m_frame{};
    size_t m_frameLength = 0;
};
