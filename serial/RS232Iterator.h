// The frame link layer: carries whole messages over a line in frame mode. Outgoing messages are
// cut into link frames of at most 120 data bytes, each sent stop-and-wait with up to three tries;
// incoming link frames are parsed one per call, acknowledged and gathered into whole messages.
// The layer does no I/O of its own: the derived class writes the bytes (WriteBytes) and takes
// the completed messages (DeliverMessage). docs/architecture.md draws its threads, its locks and
// the sender's states.
#pragma once

#include "module/base/VexError.h"
#include "platform/CriticalSection.h"
#include "platform/Event.h"
#include "platform/ThreadAnnotations.h"
#include "serial/FrameCodec.h"
#include "serial/LinkCounters.h"
#include "serial/LinkTimebase.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <thread>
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
    // Takes its turn behind the messages already waiting, so the one being sent finishes first.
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

    // Sends the message that ends the link's frame mode. The message on the line and every
    // waiting one fail at once, and so does every later one until ReopenSending: nothing goes out
    // after this message. True when it was acknowledged.
    bool TransmitLastMessage(const uint8_t* data, uint32_t length);
    // Messages go out again once a last message is through (acknowledged or failed).
    void ReopenSending();

    CLinkTimebase& Timebase() { return m_timebase; }
    // How many requests (messages and resets) wait behind the one whose turn it is.
    size_t SendersWaiting();
    CLinkCounters& MutableCounters() { return m_counters; }

private:
    struct FrameParse;

    // One fragment of the message being sent.
    struct Fragment {
        const uint8_t* data;
        uint32_t dataBytes;
        uint8_t fragmentCount;
    };

    // A message to send: the payload after the 6-byte header, in the caller's buffer.
    struct OutgoingMessage {
        const uint8_t* payload = nullptr;
        uint32_t payloadBytes = 0;
        uint32_t fragments = 0;
        uint8_t type = 0;
    };

    // A call waiting in the sending queue, on its caller's stack until the call returns.
    struct SendRequest {
        enum class Kind { Message, LastMessage, Reset };
        enum class Outcome { Pending, Delivered, Failed };
        Kind kind = Kind::Message;
        OutgoingMessage message;
        Outcome outcome = Outcome::Pending;
        // Set when the outcome is known, or when the request's own thread is to act: the
        // wake-up burst before its message, or the reset.
        CEvent wake;
    };

    // Where the sending side stands.
    enum class SendState {
        Idle,           // nothing on the line, nobody's turn
        TurnGiven,      // the first request's own thread is to take its turn
        WakingLine,     // that thread writes the wake-up burst and pauses, without the lock
        AwaitingAnswer, // a try of the frame on the line waits for its answer
    };
    // Whether messages may go out: a last message closes the way behind itself.
    enum class SendGate { Open, LastMessageQueued, Closed };

    // An acknowledgement parsed while this link's own write was on its way, on the writing
    // thread: it is taken once that write is done.
    struct Answer {
        uint8_t type;
        uint8_t sequence;
    };

    // Everything the sending side knows, guarded by m_sendLock.
    struct SendingSide {
        SendState state = SendState::Idle;
        SendGate gate = SendGate::Open;
        // In the order the calls came; the first one's turn it is.
        std::deque<SendRequest*> queue;
        // The message on the line: its type, the sequence byte of its frame on the line (or
        // last sent), and that frame's fragment.
        uint8_t type = 0;
        uint8_t sequence = frame::kSeqResetMarker;
        uint32_t sentBytes = 0;     // payload bytes before the fragment on the line
        uint32_t fragmentCount = 0; // that fragment's count, down to 1
        uint8_t frame[frame::kBufferBytes] = {};
        size_t frameLength = 0;
        // The try of the frame on the line, from 1, and the tick at which it was written.
        uint32_t tries = 0;
        uint32_t tryBegan = 0;
        // Restarts of the fragment on the line after negative acknowledgements.
        uint32_t restarts = 0;
        std::deque<Answer> answersDuringWrite;
        bool takingAnswers = false;
    };

    static bool MessageOf(const uint8_t* data, uint32_t length, OutgoingMessage& message);
    bool RunRequest(SendRequest& request) VEX_EXCLUDES(m_sendLock);
    bool Admit(SendRequest& request) VEX_REQUIRES(m_sendLock);
    void AwaitTurnOrOutcome(SendRequest& request) VEX_REQUIRES(m_sendLock);
    void AwaitAnswer(SendRequest& request) VEX_REQUIRES(m_sendLock);
    void TakeTurn(SendRequest& request) VEX_REQUIRES(m_sendLock);
    void WakeUpLine(SendRequest& request) VEX_REQUIRES(m_sendLock);
    void PerformReset() VEX_REQUIRES(m_sendLock);
    void FailWaitingMessages() VEX_REQUIRES(m_sendLock);
    bool IsFirst(const SendRequest& request) const VEX_REQUIRES(m_sendLock);
    bool LineIsIdle();

    // The sending steps, each a transition of the state above.
    void StartMessage(const OutgoingMessage& message) VEX_REQUIRES(m_sendLock);
    void WriteTry() VEX_REQUIRES(m_sendLock);
    void TakeAnswersDuringWrite() VEX_REQUIRES(m_sendLock);
    void OnAnswer(uint8_t type, uint8_t sequence) VEX_REQUIRES(m_sendLock);
    void OnAcknowledged() VEX_REQUIRES(m_sendLock);
    void OnRefused() VEX_REQUIRES(m_sendLock);
    void OnTryEnded(bool timedOut) VEX_REQUIRES(m_sendLock);
    void FinishFirst(SendRequest::Outcome outcome) VEX_REQUIRES(m_sendLock);
    void StartNext() VEX_REQUIRES(m_sendLock);
    uint32_t TryTimeLeft() VEX_REQUIRES(m_sendLock);
    Fragment LineFragment() const VEX_REQUIRES(m_sendLock);
    void BuildLineFrame() VEX_REQUIRES(m_sendLock);
    static size_t BuildFragmentFrame(const Fragment& fragment, uint8_t type, uint8_t sequence,
                                     uint8_t* out);
    void AssertWriting() VEX_ASSERT_CAPABILITY(m_sendLock);
    bool InsideOwnWrite() const;

    bool SendAck(uint8_t type, uint8_t sequence);
    void OnAckReceived(uint8_t type, uint8_t sequence) VEX_EXCLUDES(m_sendLock);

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
    void ResetSender() VEX_REQUIRES(m_sendLock);
    void ResetReceiver();

    CLinkTimebase m_platformTimebase;
    CLinkTimebase& m_timebase;
    CLinkCounters m_counters;

    // Guards the sending side. Taken after m_receiveLock, never before it: an answer is taken
    // while the receiving thread parses. Never taken twice by one thread; an answer parsed
    // while this thread writes (a phone that answers from within the write) waits in the
    // sending side until the write is done.
    CComCriticalSection m_sendLock;
    SendingSide m_send VEX_GUARDED_BY(m_sendLock);
    // The thread writing a frame under m_sendLock, or none.
    std::atomic<std::thread::id> m_writer{};
    // Written by the sender and by acknowledgements from the receiving thread; either value is
    // recent enough for the idle test.
    std::atomic<uint32_t> m_lastActivity{0};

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

    // Guards the receiving state above against ResetLink from another thread; held for one
    // ParseFrame call, across SendAck and DeliverMessage.
    CComCriticalSection m_receiveLock;
};
