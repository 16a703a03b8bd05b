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
    CLinkCounters& MutableCounters() { return m_counters; }

private:
    struct FrameParse;

    // One fragment of the message being sent.
    struct Fragment {
        const uint8_t* data;
        uint32_t dataBytes;
        uint8_t fragmentCount;
    };

    bool TransmitFragment(const Fragment& fragment);
    void BuildFragmentFrame(const Fragment& fragment, size_t& frameLength);
    bool TransmitFrame(const uint8_t* frame, size_t length);
    void WakeUpIfIdle();
    enum class TryEnd { Acknowledged, Refused, WrongAnswer, TimedOut };
    TryEnd WaitForAck();
    void WriteFrameHeader(uint16_t lengthField, size_t& frameLength);
    void AppendChecksums(size_t& frameLength);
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
    void GatherFragment(const FrameParse& parse);
    void CompleteMessage();
    void ResetSender();
    void ResetReceiver();

    CLinkTimebase m_platformTimebase;
    CLinkTimebase& m_timebase;
    CLinkCounters m_counters;

    // Sending side: owned by the thread that holds m_sendLock.
    bool m_restart = false;
    uint8_t m_sendingType = 0;
    uint8_t m_sendSequence = frame::kSeqResetMarker;
    // Written by the sender and by acknowledgements from the receiving thread; either value is
    // recent enough for the idle test.
    std::atomic<uint32_t> m_lastActivity{0};
    uint8_t m_frame[frame::kBufferBytes] = {};
    CEvent m_ackEvent;
    CEvent m_nakEvent;

    // Receiving side: owned by the thread that holds m_receiveLock.
    uint8_t m_lastReceivedSequence = frame::kSeqResetMarker;
    bool m_headerStored = false;
    // Set when a message outgrew the message buffer: its remaining fragments are dropped.
    bool m_discardingMessage = false;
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

    uint8_t m_lastAckSequence = 0;
    uint8_t m_lastAckType = 0;
    // Guards m_lastAckSequence and m_lastAckType together with setting the two events, so the
    // sender compares the acknowledgement that set the event it woke on.
    CComCriticalSection m_ackLock;
    // Serialises whole messages: senders on several threads share the frame buffer and the
    // sending state above, and take turns in the order they asked, so none starves. Taken
    // before m_receiveLock, never after it.
    CTurnLock m_sendLock;
    // Guards the receiving state above against ResetLink from another thread; held for one
    // ParseFrame call, across SendAck and DeliverMessage.
    CComCriticalSection m_receiveLock;
};
