// The frame link layer: carries whole messages over a line in frame mode. Outgoing messages are
// cut into link frames of at most 120 data bytes, each sent stop-and-wait with up to three tries;
// incoming link frames are parsed one per call, acknowledged and gathered into whole messages.
// The layer does no I/O of its own: the derived class writes the bytes (WriteBytes) and takes
// the completed messages (DeliverMessage).
#pragma once

#include "module/VexError.h"
#include "platform/CriticalSection.h"
#include "platform/Event.h"
#include "serial/FrameCodec.h"
#include "serial/LinkCounters.h"
#include "serial/LinkTimebase.h"
#include "serial/TurnLock.h"

#include <atomic>
#include <cstdint>
#include <vector>

class RS232Iterator {
public:
    // The link runs on the platform's tick, pauses and waits.
    RS232Iterator();
    // The link runs on the given timebase, which must outlive it.
    explicit RS232Iterator(CLinkTimebase& timebase);
    RS232Iterator(const RS232Iterator&) = delete;
    RS232Iterator& operator=(const RS232Iterator&) = delete;
    virtual ~RS232Iterator();

    // Sends a message (6-byte header, of which only the type byte 3 is read, then the payload);
    // true when every fragment was acknowledged. Blocks the calling thread while it waits for
    // acknowledgements; calls from several threads run one whole message at a time.
    bool TransmitMessage(const uint8_t* data, uint32_t length);

    // Parses one received link frame; false only for a null input or one shorter than 6 bytes.
    // Called from the one thread that reads the line.
    bool ParseFrame(const uint8_t* data, uint32_t count);

    // Returns sender and receiver to their reset state; a half-gathered message is discarded.
    // Waits for a message that is being sent to finish.
    void ResetLink();

    // What the link has counted since the port opened.
    const CLinkCounters& Counters() const { return m_counters; }

protected:
    // Writes the bytes to the line; negative on failure. Must fail with 0x8004360B
    // (VEX_ERR_PORT_CLOSED) when the line cannot take link frames: that ends a frame's tries.
    // Called by the sender, and on the receiving thread for acknowledgements and for the next
    // frame of a message being sent, so writes from the two threads must not mix.
    virtual int32_t WriteBytes(uint32_t /*count*/, const uint8_t* /*data*/) {
        return PureVirtualCall();
    }
    // Takes a completed message (header of its first frame, then the data of all its frames).
    // The bytes must be copied: the buffer is emptied right after the call. Runs on the
    // receiving thread and must neither send nor reset the link.
    virtual int32_t DeliverMessage(std::vector<uint8_t>& /*message*/) { return PureVirtualCall(); }
    // True when a message that has grown to the given size may still be handed up. A data
    // frame that would go beyond the taker's room is neither taken in nor acknowledged: the
    // phone's next try brings it again. Runs on the receiving thread and must not wait.
    virtual bool HasRoomFor(size_t /*messageBytes*/) { return true; }

    CLinkTimebase& Timebase() { return m_timebase; }
    // How many senders wait for their turn.
    size_t SendersWaiting() { return m_sendLock.WaitingCount(); }
    CLinkCounters& MutableCounters() { return m_counters; }

private:
    struct FrameParse;

    // One fragment of the message being sent.
    struct Fragment {
        const uint8_t* data;
        uint32_t dataBytes;
        uint8_t fragmentCount;
    };

    // A message to send, as its sender leaves it as a note while it waits for its turn.
    struct OutgoingMessage {
        const uint8_t* payload;
        uint32_t payloadBytes;
        uint32_t fragments;
        uint8_t type;
    };

    void StartMessage(const OutgoingMessage& message);
    bool TakeOverCarriedMessage(const OutgoingMessage& message);
    bool TransmitFragment();
    bool PassFrame();
    Fragment LineFragment() const;
    void BuildLineFrame();
    static size_t BuildFragmentFrame(const Fragment& fragment, uint8_t type, uint8_t sequence,
                                     uint8_t* out);
    // How a try, or the tries of the frame on the line, ended. CarriedOn: the receiving thread
    // took the acknowledgement and moved the position on itself.
    enum class TryEnd { Acknowledged, CarriedOn, Refused, WrongAnswer, TimedOut, PortClosed };
    TryEnd TransmitFrame();
    int32_t WriteTry();
    int32_t WriteLineFrame();
    void WakeUpIfIdle();
    TryEnd WaitForAck();
    TryEnd JudgeAnswers();
    uint32_t AnswerTimeLeft();
    void BeginAnswers();
    bool TakeBack();
    void MirrorAnswersInEvents();
    bool CarriesOn(uint8_t type, uint8_t sequence) const;
    void CarryOn();
    bool PassMessage(const OutgoingMessage* through);
    bool SendAck(uint8_t type, uint8_t sequence);
    void OnAckReceived(uint8_t type, uint8_t sequence);

    bool ParseByte(FrameParse& parse, uint8_t byte);
    void TakeSequenceByte(FrameParse& parse, uint8_t byte);
    void FinishDataFrame(const FrameParse& parse, bool checksumsGood);
    void CountDamage(const FrameParse& parse);
    void AnswerRepeat(const FrameParse& parse);
    bool IsRestartedCopy(const FrameParse& parse) const;
    void TakeInFrame(const FrameParse& parse);
    void RememberTakenFragment(const FrameParse& parse);
    void DropUnfinishedMessage(const FrameParse& parse);
    void GatherFragment(const FrameParse& parse);
    void CompleteMessage();
    void ResetSender();
    void ResetReceiver();

    CLinkTimebase m_platformTimebase;
    CLinkTimebase& m_timebase;
    CLinkCounters m_counters;

    // Where the message being sent stands: the fragment whose frame is on the line.
    struct SendPosition {
        const OutgoingMessage* message = nullptr; // null: none
        uint32_t sentBytes = 0;                   // payload bytes before that fragment
        uint32_t fragmentCount = 0;               // that fragment's count, down to 1
    };

    // Sending side: owned by the thread that holds m_sendLock, and by the receiving thread
    // under m_ackLock while the message is handed over to it (m_carrier.armed, or
    // m_carrier.ahead).
    bool m_restart = false;
    uint8_t m_sendingType = 0;
    uint8_t m_sendSequence = frame::kSeqResetMarker;
    SendPosition m_position;
    // The frame on the line, built when the frame before it was acknowledged.
    uint8_t m_frame[frame::kBufferBytes] = {};
    size_t m_frameLength = 0;
    // The tick at which the frame's current try was written; its answer comes within kAckWaitMs.
    uint32_t m_tryBegan = 0;
    // Written by the sender and by acknowledgements from the receiving thread; either value is
    // recent enough for the idle test.
    std::atomic<uint32_t> m_lastActivity{0};

    // The sender's own: the receiving thread wrote the frame on the line, so its first try has
    // begun, with this result; and whether the holder's message is through.
    bool m_currentWritten = false;
    int32_t m_currentWriteResult = 0;
    bool m_messageThrough = false;
    // Wake the sender when an answer came; what came is in the answers below.
    CEvent m_ackEvent;
    CEvent m_nakEvent;

    // Receiving side: owned by the thread that holds m_receiveLock.
    uint8_t m_lastReceivedSequence = frame::kSeqResetMarker;
    bool m_headerStored = false;
    // The fragment count the next fragment of the message being gathered carries.
    uint8_t m_nextFragmentCount = 0;
    std::vector<uint8_t> m_message;
    // The last fragment taken in, and whether a repeat was refused since the phone last reset
    // its numbering: a phone that lost the acknowledgement of that fragment gets the refusal
    // and sends the fragment again under a fresh numbering. That restarted copy, and a later
    // try of it, are acknowledged, not gathered twice.
    struct TakenFragment {
        uint8_t type = 0;
        uint8_t fragmentCount = 0;
        uint8_t sequenceByte = 0; // as it came when it had the reset flag, else 0
        std::vector<uint8_t> data;
    } m_lastTaken;
    bool m_repeatRefused = false;

    // The answers that came since the current try of the frame on the line began.
    struct Answers {
        bool ack = false;
        bool nak = false;
        uint8_t lastAckSequence = 0;
        uint8_t lastAckType = 0;
    } m_answers;
    // The message handed to the receiving thread: each acknowledgement of the frame on the line
    // writes the next frame at once, so the link does not wait for a sender to wake up. The
    // sender hands its message over with each try it writes and takes it back after each wait.
    struct Carrier {
        bool armed = false; // the acknowledgement of the frame on the line writes the next one
        bool ahead = false; // the position is a waiting sender's message, begun before its turn
        bool wrote = false; // a frame was written since the sender last took the message back
        int32_t writeResult = 0;                       // of that write
        bool holderThrough = false;                    // the turn holder's message went through
        const OutgoingMessage* throughAhead = nullptr; // a message through before its turn came
    } m_carrier;
    // Guards m_answers and m_carrier, and with them the sending side while it is handed over,
    // together with setting the two events: the sender judges the answers that set the event it
    // woke on, and a next frame is written at most once and never before a try of the frame on
    // the line that is being written.
    CComCriticalSection m_ackLock;
    // Serialises whole messages: senders on several threads share the frame buffer and the
    // sending state above, and take turns in the order they asked, so none starves; the last
    // acknowledgement of the holder's message begins the next taker's. Taken before m_receiveLock,
    // never after it.
    CTurnLock<OutgoingMessage> m_sendLock;
    // Guards the receiving state above against ResetLink from another thread; held for one
    // ParseFrame call, across SendAck and DeliverMessage.
    CComCriticalSection m_receiveLock;
};
