/*
 * Sends queued messages one fragment at a time through a small state machine. Poll moves a due
 * message into m_current, SendTry hands its frame to the port, and OnFrameWritten starts the
 * acknowledgement wait. OnAck or a passed deadline then leads to the next fragment, another try or
 * Finish, which reports the outcome and polls again. Nothing runs by itself: the loop must pass on
 * written frames and acknowledgements and call Poll at NextDeadline.
 */
#include "tools/vexphone/FrameSender.h"

#include "serial/FrameCodec.h"

#include <algorithm>

namespace {

constexpr unsigned kTriesPerFrame = 3;
constexpr auto kAckWait = Ms(3000);
constexpr auto kIdleBeforeWakeUp = Ms(4000);
// A bound of our own: a PC that answers every frame negatively does not keep the phone busy.
constexpr unsigned kMaxRestartsPerMessage = 8;
constexpr uint8_t kFirstAfterReset = frame::kSeqFirstFragment | frame::kSeqReset;

// An empty body still takes one frame, where the division alone would give 0; 121 bytes give (121
// + 119) / 120 = 2.
size_t FragmentCount(size_t bodyBytes) {
    return bodyBytes <= frame::kMaxFragmentData
               ? 1
               : (bodyBytes + frame::kMaxFragmentData - 1) / frame::kMaxFragmentData;
}

} // namespace

const char* SendOutcomeName(SendOutcome outcome) {
    switch (outcome) {
    case SendOutcome::Acked:
        return "acked";
    case SendOutcome::NoAck:
        return "no-ack";
    case SendOutcome::GaveUp:
        return "gave-up";
    case SendOutcome::Dropped:
        break;
    }
    return "dropped";
}

bool CFrameSender::Queue(OutgoingMessage message) {
    if (m_queue.size() >= kMaxQueuedMessages ||
        FragmentCount(message.body.size()) > frame::kMaxFragments) {
        return false;
    }
    m_queue.push_back(std::move(message));
    return true;
}

void CFrameSender::Poll(PhoneTime now) {
    if (m_state == State::AwaitingAck && now >= m_deadline) {
        OnTryFailed(now);
    }
    // Only the front is looked at, so a message that is not due yet holds back those behind it.
    if (m_state == State::Idle && !m_queue.empty() && m_queue.front().notBefore <= now) {
        StartMessage(now);
    }
}

PhoneTime CFrameSender::NextDeadline() const {
    if (m_state == State::AwaitingAck) {
        return m_deadline;
    }
    if (m_state == State::Idle && !m_queue.empty()) {
        return m_queue.front().notBefore;
    }
    return PhoneTime::max();
}

void CFrameSender::StartMessage(PhoneTime now) {
    m_current = std::move(m_queue.front());
    m_queue.pop_front();
    m_sequence =
        m_sequence == frame::kSeqResetMarker
            ? kFirstAfterReset
            : static_cast<uint8_t>(frame::kSeqFirstFragment | (m_sequence & frame::kSeqNumberMask));
    m_offset = 0;
    m_remaining = static_cast<uint8_t>(FragmentCount(m_current.body.size()));
    m_restarts = 0;
    SendFragment(now);
}

size_t CFrameSender::FragmentBytes() const {
    return m_remaining > 1 ? frame::kMaxFragmentData : m_current.body.size() - m_offset;
}

void CFrameSender::SendFragment(PhoneTime now) {
    m_frameLength = frame::BuildDataFrame(m_frame.data(), frame::kPcAddress, frame::kPhoneAddress,
                                          m_current.type, m_current.body.data() + m_offset,
                                          FragmentBytes(), m_remaining, m_sequence);
    m_tries = 0;
    SendTry(now);
}

void CFrameSender::SendTry(PhoneTime now) {
    ++m_tries;
    // State and deadline are set before the port is called, so a port that reports the frame
    // written at once finds Writing.
    m_state = State::Writing;
    m_deadline = PhoneTime::max();
    // Sending does not count as activity: if the line was last active 2000 ms before a try, the
    // retry after the 3000 ms wait measures at least 5000 and gets a burst.
    const bool wakeUp = !m_lastActivity || now - *m_lastActivity > kIdleBeforeWakeUp;
    m_port.WriteDataFrame(m_frame.data(), m_frameLength, wakeUp);
}

void CFrameSender::OnFrameWritten(PhoneTime now) {
    if (m_state == State::Writing) {
        m_state = State::AwaitingAck;
        m_deadline = now + kAckWait;
    }
}

void CFrameSender::OnAck(uint8_t ackedType, uint8_t ackedSequence, PhoneTime now) {
    // An answer that comes before the frame has left belongs to an earlier frame.
    if (m_state != State::AwaitingAck) {
        return;
    }
    // Checked before the match, so a negative answer counts whatever type or number it carries.
    // The same fragment goes again with fresh tries, which is why restarts need their own bound:
    // the ninth ends the message.
    if ((ackedSequence & frame::kSeqNoAckOrNegative) != 0) {
        if (++m_restarts > kMaxRestartsPerMessage) {
            Finish(SendOutcome::GaveUp, now);
            return;
        }
        m_sequence = kFirstAfterReset;
        SendFragment(now);
        return;
    }
    const bool matches = ackedType == m_current.type && (ackedSequence & frame::kSeqNumberMask) ==
                                                            (m_sequence & frame::kSeqNumberMask);
    if (matches) {
        OnAcknowledged(now);
    } else {
        OnTryFailed(now); // an acknowledgement of another frame uses up the try
    }
}

void CFrameSender::OnAcknowledged(PhoneTime now) {
    m_sequence =
        static_cast<uint8_t>(((m_sequence & frame::kSeqNumberMask) + 1) & frame::kSeqNumberMask);
    m_lastActivity = now;
    // FragmentBytes depends on m_remaining, so the offset moves first. With a 250-byte body at
    // offset 120 and m_remaining 2 it adds 120; after the decrement it would add 130.
    m_offset += FragmentBytes();
    if (--m_remaining == 0) {
        Finish(SendOutcome::Acked, now);
        return;
    }
    SendFragment(now);
}

void CFrameSender::OnTryFailed(PhoneTime now) {
    if (m_tries < kTriesPerFrame) {
        SendTry(now);
        return;
    }
    // The failed frame's sequence byte stays, so the next message reuses its number.
    Finish(SendOutcome::NoAck, now);
}

void CFrameSender::Finish(SendOutcome outcome, PhoneTime now) {
    m_state = State::Idle;
    m_deadline = PhoneTime::max();
    m_lastActivity = now;
    // The port gets a reference to m_current, which the next StartMessage overwrites. Idle is set
    // before, so the Poll below can start the next due message at once.
    m_port.OnMessageDone(m_current, outcome);
    Poll(now);
}

void CFrameSender::Reset() {
    if (m_state != State::Idle) {
        m_port.OnMessageDone(m_current, SendOutcome::Dropped);
    }
    for (const OutgoingMessage& message : m_queue) {
        m_port.OnMessageDone(message, SendOutcome::Dropped);
    }
    m_queue.clear();
    m_state = State::Idle;
    m_deadline = PhoneTime::max();
    m_sequence = frame::kSeqResetMarker;
}
