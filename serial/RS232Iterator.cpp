#include "serial/RS232Iterator.h"

#include "com/CAutoLock.h"
#include "com/IsReadable.h"
#include "platform/Assert.h"

#include <algorithm>
#include <cstring>
#include <mutex>

using namespace frame;

namespace {

constexpr uint32_t kIdleBeforeWakeUpMs = 4000;
constexpr uint32_t kWakeUpPauseMs = 100;
constexpr uint32_t kTriesPerFrame = 3;
constexpr uint32_t kAckWaitMs = 3000;

// The sequence byte of the first frame after the link was made or reset, and of a frame sent
// again after a negative acknowledgement.
constexpr uint8_t kSeqRestart = kSeqFirstFragment | kSeqReset;

// A restarted frame carries the reset flag, so the phone cannot take it for a repeat again: a
// second negative acknowledgement of one fragment is already the phone's fault. Eight restarts
// leave ample room for lost acknowledgements on a poor line, and a phone that refuses every
// frame ends the fragment after nine writes instead of keeping the sender forever.
constexpr uint32_t kMaxRestartsPerFragment = 8;

// Stands for "the last fragment taken had no reset flag": no sequence byte with the flag is 0.
constexpr uint8_t kNoSequenceByte = 0;

// The length field of a frame without data bytes.
constexpr uint32_t kEmptyLengthField = LengthField(0);

uint8_t SequenceNumber(uint8_t sequence) {
    return sequence & kSeqNumberMask;
}

// The number after the given one, without flags: 0 follows 7.
uint8_t NextSequenceNumber(uint8_t sequence) {
    return SequenceNumber(static_cast<uint8_t>(sequence + 1));
}

// The sequence byte of a message's first fragment, after the given one of the message before.
uint8_t FirstFragmentSequence(uint8_t previous) {
    return previous == kSeqResetMarker
               ? kSeqRestart
               : static_cast<uint8_t>(kSeqFirstFragment | SequenceNumber(previous));
}

// The data bytes of fragment n (counting down to 1) when bytesLeft remain to be sent.
uint32_t FragmentDataBytes(uint32_t n, uint32_t bytesLeft) {
    return n > 1 ? static_cast<uint32_t>(kMaxFragmentData) : bytesLeft;
}

uint32_t FragmentsFor(uint32_t payloadBytes) {
    return payloadBytes <= kMaxFragmentData
               ? 1
               : static_cast<uint32_t>((payloadBytes + kMaxFragmentData - 1) / kMaxFragmentData);
}

} // namespace

// The parse state of one received frame, local to one ParseFrame call.
struct RS232Iterator::FrameParse {
    enum State : uint8_t {
        kSeekStart,     // 0
        kDestination,   // 1
        kSource,        // 2
        kType,          // 3
        kLengthHigh,    // 4
        kLengthLow,     // 5
        kData,          // 6
        kFragmentCount, // 7
        kSequence,      // 8
        kPadding,       // 9
        kEvenChecksum,  // 10
        kOddChecksum,   // 11
        kAckedType,     // 12
        kAckedSequence, // 13
    };

    // XORs a byte into the odd sum or the even one.
    void Sum(uint8_t byte, bool intoOdd) { (intoOdd ? odd : even) ^= byte; }

    void TakeDataByte(uint8_t byte) {
        if (stored < kBufferBytes) {
            data[stored++] = byte;
        }
        Sum(byte, (counter & 1) != 0);
        ++counter;
        if (static_cast<int32_t>(counter) == static_cast<int32_t>(length) - 2) {
            counter = 0;
            state = kFragmentCount;
        }
    }

    State state = kSeekStart;
    uint8_t even = 0;
    uint8_t odd = 0;
    uint8_t header[kHeaderBytes] = {};
    uint8_t data[kBufferBytes];
    size_t stored = 0;
    uint8_t counter = 0; // counts data bytes modulo 256
    uint32_t length = 0;
    bool oddLength = false;
    uint32_t frameBytes = 0; // from the start byte on
    bool acknowledge = false;
    bool resetFlag = false;
    uint8_t sequenceByte = 0;
    bool repeat = false;
    bool evenChecksumGood = false;
    bool oddChecksumGood = false;
    uint8_t type = 0;
    uint8_t fragmentCount = 0;
    uint8_t sequence = 0;
    uint8_t ackedType = 0;
};

RS232Iterator::RS232Iterator() : m_timebase(m_platformTimebase) {}

RS232Iterator::RS232Iterator(CLinkTimebase& timebase) : m_timebase(timebase) {}

RS232Iterator::~RS232Iterator() = default;

// Reads the message handed to a send: false, with nothing sent, for a null or unreadable one,
// one shorter than its header or one that needs more than 255 fragments.
bool RS232Iterator::MessageOf(const uint8_t* data, uint32_t length, OutgoingMessage& message) {
    if (!IsReadable(data) || length < kHeaderBytes) {
        return false;
    }
    const uint32_t payloadBytes = length - static_cast<uint32_t>(kHeaderBytes);
    message =
        OutgoingMessage{data + kHeaderBytes, payloadBytes, FragmentsFor(payloadBytes), data[3]};
    return message.fragments <= kMaxFragments;
}

bool RS232Iterator::TransmitMessage(const uint8_t* data, uint32_t length) {
    SendRequest request;
    return MessageOf(data, length, request.message) && RunRequest(request);
}

bool RS232Iterator::TransmitLastMessage(const uint8_t* data, uint32_t length) {
    SendRequest request;
    request.kind = SendRequest::Kind::LastMessage;
    return MessageOf(data, length, request.message) && RunRequest(request);
}

void RS232Iterator::ResetLink() {
    SendRequest request;
    request.kind = SendRequest::Kind::Reset;
    static_cast<void>(RunRequest(request));
}

// A last message still on its way is left to its own caller, who reopens after it.
void RS232Iterator::ReopenSending() {
    CAutoLock lock(&m_sendLock);
    if (m_send.gate == SendGate::Closed) {
        m_send.gate = SendGate::Open;
    }
}

size_t RS232Iterator::SendersWaiting() {
    CAutoLock lock(&m_sendLock);
    return m_send.queue.empty() ? 0 : m_send.queue.size() - 1;
}

// The request joins the queue and its caller waits until its outcome is known, acting itself
// only when its turn needs its own thread or a deadline of its frame on the line has come.
bool RS232Iterator::RunRequest(SendRequest& request) {
    CAutoLock lock(&m_sendLock);
    if (!Admit(request)) {
        return false;
    }
    m_send.queue.push_back(&request);
    if (m_send.state == SendState::Idle) {
        VEX_ASSERT(IsFirst(request));
        m_send.state = SendState::TurnGiven;
        request.wake.Set();
    }
    while (request.outcome == SendRequest::Outcome::Pending) {
        AwaitTurnOrOutcome(request);
    }
    return request.outcome == SendRequest::Outcome::Delivered;
}

// A closed way refuses messages at once; a last message closes it for those waiting too.
bool RS232Iterator::Admit(SendRequest& request) {
    if (request.kind == SendRequest::Kind::Reset) {
        return true;
    }
    if (m_send.gate != SendGate::Open) {
        return false;
    }
    if (request.kind == SendRequest::Kind::LastMessage) {
        m_send.gate = SendGate::LastMessageQueued;
        FailWaitingMessages();
    }
    return true;
}

// Every message on the line or waiting fails. One whose thread writes its wake-up burst learns
// it when the burst is done, and hands the turn on itself.
void RS232Iterator::FailWaitingMessages() {
    for (auto it = m_send.queue.begin(); it != m_send.queue.end();) {
        SendRequest* waiting = *it;
        const bool first = it == m_send.queue.begin();
        if (waiting->kind == SendRequest::Kind::Reset ||
            (first && m_send.state == SendState::WakingLine)) {
            if (waiting->kind != SendRequest::Kind::Reset) {
                waiting->outcome = SendRequest::Outcome::Failed;
            }
            ++it;
            continue;
        }
        waiting->outcome = SendRequest::Outcome::Failed;
        waiting->wake.Set();
        it = m_send.queue.erase(it);
        if (first) {
            // Its frame's answers, if any come, find no frame waiting.
            m_send.state = SendState::Idle;
        }
    }
    if (m_send.state == SendState::Idle && !m_send.queue.empty()) {
        StartNext();
    }
}

void RS232Iterator::AwaitTurnOrOutcome(SendRequest& request) {
    request.wake.Reset();
    if (request.outcome != SendRequest::Outcome::Pending) {
        return;
    }
    if (IsFirst(request) && m_send.state == SendState::TurnGiven) {
        TakeTurn(request);
        return;
    }
    if (IsFirst(request) && m_send.state == SendState::AwaitingAnswer) {
        AwaitAnswer(request);
        return;
    }
    // Another thread acts for this request until its outcome is known or its turn comes.
    m_sendLock.Unlock();
    static_cast<void>(WaitForEvent(request.wake, INFINITE));
    m_sendLock.Lock();
}

// The frame on the line is this request's: its thread acts when the try's time is up, or at
// once when the owner asks the link to stop.
void RS232Iterator::AwaitAnswer(SendRequest& request) {
    const uint32_t timeLeft = TryTimeLeft();
    if (timeLeft == 0) {
        OnTryEnded(true);
        return;
    }
    const uint32_t tryBegan = m_send.tryBegan;
    m_sendLock.Unlock();
    const LinkAnswer answer = m_timebase.WaitForAnswer(request.wake, request.wake, timeLeft);
    m_sendLock.Lock();
    const bool sameTry = request.outcome == SendRequest::Outcome::Pending && IsFirst(request) &&
                         m_send.state == SendState::AwaitingAnswer && m_send.tryBegan == tryBegan;
    if (answer == LinkAnswer::Stopped && sameTry) {
        OnTryEnded(false);
    }
}

bool RS232Iterator::IsFirst(const SendRequest& request) const {
    return !m_send.queue.empty() && m_send.queue.front() == &request;
}

// The turn needs this thread: a reset, or a message on a line that has been quiet too long.
void RS232Iterator::TakeTurn(SendRequest& request) {
    if (request.kind == SendRequest::Kind::Reset) {
        PerformReset();
        FinishFirst(SendRequest::Outcome::Delivered);
        return;
    }
    if (LineIsIdle()) {
        WakeUpLine(request);
        if (request.outcome != SendRequest::Outcome::Pending) {
            // A last message failed it meanwhile.
            m_send.queue.pop_front();
            StartNext();
            return;
        }
    }
    StartMessage(request.message);
}

bool RS232Iterator::LineIsIdle() {
    return m_timebase.Tick() - m_lastActivity.load() > kIdleBeforeWakeUpMs;
}

// Step 1 of a frame's send: a line quiet for more than 4000 ms gets eight 0x55 bytes and 100 ms
// to wake up. Answers meanwhile find no frame waiting.
void RS232Iterator::WakeUpLine(SendRequest& request) {
    VEX_ASSERT(IsFirst(request) && m_send.state == SendState::TurnGiven);
    m_send.state = SendState::WakingLine;
    m_sendLock.Unlock();
    uint8_t burst[kWakeUpBurstBytes];
    std::memset(burst, kWakeUpByte, sizeof burst);
    static_cast<void>(WriteBytes(sizeof burst, burst));
    static_cast<void>(m_timebase.Pause(kWakeUpPauseMs));
    m_sendLock.Lock();
    VEX_ASSERT(IsFirst(request) && m_send.state == SendState::WakingLine);
    m_send.state = SendState::TurnGiven;
}

// The reset has its turn: nothing is on the line, and the receiving lock is taken before the
// sending one, as the receiving thread takes them.
void RS232Iterator::PerformReset() {
    m_sendLock.Unlock();
    CAutoLock receiveLock(&m_receiveLock);
    m_sendLock.Lock();
    VEX_ASSERT(m_send.state == SendState::TurnGiven);
    ResetSender();
    ResetReceiver();
}

// A message starts: its type and numbering take over the link, and its first fragment's frame
// is built and written with fresh tries. The sequence byte is 0x60 after a reset, else 0x40
// plus the number.
void RS232Iterator::StartMessage(const OutgoingMessage& message) {
    VEX_ASSERT(m_send.state != SendState::AwaitingAnswer);
    m_send.type = message.type;
    m_send.sequence = FirstFragmentSequence(m_send.sequence);
    m_send.sentBytes = 0;
    m_send.fragmentCount = message.fragments;
    m_send.restarts = 0;
    m_send.tries = 1;
    BuildLineFrame();
    // Its sender waits for the try's deadline from now on, which is its to act on.
    m_send.queue.front()->wake.Set();
    WriteTry();
}

// A try of the frame on the line: its time starts before the write, since a fast answer can be
// parsed before the write returns. A closed line fails the message at once; the last activity
// time stays.
void RS232Iterator::WriteTry() {
    VEX_ASSERT(!m_send.queue.empty() && m_send.tries >= 1 && m_send.tries <= kTriesPerFrame);
    m_send.state = SendState::AwaitingAnswer;
    m_send.tryBegan = m_timebase.Tick();
    m_writer = std::this_thread::get_id();
    const int32_t written = WriteBytes(static_cast<uint32_t>(m_send.frameLength), m_send.frame);
    m_writer = std::thread::id();
    if (LowWord(written) == VEX_ERR_PORT_CLOSED) {
        FinishFirst(SendRequest::Outcome::Failed);
    } else {
        m_counters.Add(LinkCounter::FramesSent);
        m_counters.Add(LinkCounter::BytesSent, m_send.frameLength);
    }
    TakeAnswersDuringWrite();
}

// Answers parsed from within this thread's writes are taken in the order they came, each
// perhaps writing a frame whose answers join them; the outermost write takes them all.
void RS232Iterator::TakeAnswersDuringWrite() {
    if (m_send.takingAnswers) {
        return;
    }
    m_send.takingAnswers = true;
    while (!m_send.answersDuringWrite.empty()) {
        const Answer answer = m_send.answersDuringWrite.front();
        m_send.answersDuringWrite.pop_front();
        OnAnswer(answer.type, answer.sequence);
    }
    m_send.takingAnswers = false;
}

// An answer counts for the frame on the line within its try's time. A negative one restarts the
// frame; an acknowledgement of another frame (another type or number) uses up the try at once.
void RS232Iterator::OnAnswer(uint8_t type, uint8_t sequence) {
    if (m_send.state != SendState::AwaitingAnswer || TryTimeLeft() == 0) {
        return;
    }
    if ((sequence & kSeqNoAckOrNegative) != 0) {
        OnRefused();
    } else if (type == m_send.type && SequenceNumber(sequence) == SequenceNumber(m_send.sequence)) {
        OnAcknowledged();
    } else {
        OnTryEnded(false);
    }
}

// Acknowledged: the sequence byte moves on to the number after, without flags, and the next
// fragment's frame goes out at once; after the message's last fragment the next one starts.
void RS232Iterator::OnAcknowledged() {
    VEX_ASSERT(m_send.state == SendState::AwaitingAnswer && m_send.fragmentCount >= 1);
    m_lastActivity = m_timebase.Tick();
    m_send.sequence = NextSequenceNumber(m_send.sequence);
    m_send.sentBytes += LineFragment().dataBytes;
    if (--m_send.fragmentCount == 0) {
        FinishFirst(SendRequest::Outcome::Delivered);
        return;
    }
    m_send.restarts = 0;
    m_send.tries = 1;
    BuildLineFrame();
    WriteTry();
}

// Refused: the numbering restarts, and the same fragment goes again with 0x60 and fresh tries,
// up to the bound on restarts; past it the message fails with the numbering reset.
void RS232Iterator::OnRefused() {
    VEX_ASSERT(m_send.state == SendState::AwaitingAnswer &&
               m_send.restarts <= kMaxRestartsPerFragment);
    m_lastActivity = m_timebase.Tick();
    m_send.sequence = kSeqResetMarker;
    if (m_send.restarts == kMaxRestartsPerFragment) {
        FinishFirst(SendRequest::Outcome::Failed);
        return;
    }
    ++m_send.restarts;
    m_counters.Add(LinkCounter::Restarts);
    m_send.sequence = kSeqRestart;
    m_send.tries = 1;
    BuildLineFrame();
    WriteTry();
}

// The try ended without an acknowledgement: the next of three tries goes out, or the message
// fails and the sequence byte stays, so the next message reuses the number.
void RS232Iterator::OnTryEnded(bool timedOut) {
    VEX_ASSERT(m_send.state == SendState::AwaitingAnswer);
    if (m_send.tries == kTriesPerFrame) {
        m_lastActivity = m_timebase.Tick();
        FinishFirst(SendRequest::Outcome::Failed);
        return;
    }
    if (timedOut) {
        m_counters.Add(LinkCounter::RetriesAfterTimeout);
    }
    ++m_send.tries;
    WriteTry();
}

// The first request's outcome is known: its caller wakes, a last message closes the way, and
// the next request's turn comes.
void RS232Iterator::FinishFirst(SendRequest::Outcome outcome) {
    VEX_ASSERT(!m_send.queue.empty() && outcome != SendRequest::Outcome::Pending);
    SendRequest* first = m_send.queue.front();
    m_send.queue.pop_front();
    if (first->kind == SendRequest::Kind::LastMessage) {
        m_send.gate = SendGate::Closed;
    }
    first->outcome = outcome;
    first->wake.Set();
    StartNext();
}

// The next request's first frame goes out at once on this thread, unless its turn needs its own
// thread: a reset, or a wake-up burst on a quiet line. Behind a last message nothing goes out.
void RS232Iterator::StartNext() {
    m_send.state = SendState::Idle;
    while (!m_send.queue.empty()) {
        SendRequest* next = m_send.queue.front();
        if (next->kind != SendRequest::Kind::Reset && m_send.gate == SendGate::Closed) {
            m_send.queue.pop_front();
            next->outcome = SendRequest::Outcome::Failed;
            next->wake.Set();
            continue;
        }
        if (next->kind == SendRequest::Kind::Reset || LineIsIdle()) {
            m_send.state = SendState::TurnGiven;
            next->wake.Set();
            return;
        }
        StartMessage(next->message);
        return;
    }
}

// What is left of the try's time, from the write of the frame on the line.
uint32_t RS232Iterator::TryTimeLeft() {
    const uint32_t elapsed = m_timebase.Tick() - m_send.tryBegan;
    return elapsed < kAckWaitMs ? kAckWaitMs - elapsed : 0;
}

// The fragment whose frame is on the line.
RS232Iterator::Fragment RS232Iterator::LineFragment() const {
    const OutgoingMessage& message = m_send.queue.front()->message;
    const uint32_t bytesLeft = message.payloadBytes - m_send.sentBytes;
    return Fragment{message.payload + m_send.sentBytes,
                    FragmentDataBytes(m_send.fragmentCount, bytesLeft),
                    static_cast<uint8_t>(m_send.fragmentCount)};
}

void RS232Iterator::BuildLineFrame() {
    m_send.frameLength =
        BuildFragmentFrame(LineFragment(), m_send.type, m_send.sequence, m_send.frame);
}

size_t RS232Iterator::BuildFragmentFrame(const Fragment& fragment, uint8_t type, uint8_t sequence,
                                         uint8_t* out) {
    std::memset(out, 0, kBufferBytes);
    return BuildDataFrame(out, kPhoneAddress, kPcAddress, type, fragment.data, fragment.dataBytes,
                          fragment.fragmentCount, sequence);
}

bool RS232Iterator::SendAck(uint8_t type, uint8_t sequence) {
    uint8_t ack[kAckFrameBytes];
    BuildAckFrame(ack, kPhoneAddress, kPcAddress, type, sequence);
    if (WriteBytes(sizeof ack, ack) < 0) {
        return false;
    }
    const bool negative = (sequence & kSeqNoAckOrNegative) != 0;
    m_counters.Add(negative ? LinkCounter::NaksSent : LinkCounter::AcksSent);
    m_lastActivity = m_timebase.Tick();
    return true;
}

// An answer is taken on the receiving thread, which writes the next frame there and then. One
// parsed from within this link's own write waits until that write is done.
void RS232Iterator::OnAckReceived(uint8_t type, uint8_t sequence) {
    const bool negative = (sequence & kSeqNoAckOrNegative) != 0;
    m_counters.Add(negative ? LinkCounter::NaksReceived : LinkCounter::AcksReceived);
    if (InsideOwnWrite()) {
        AssertWriting();
        m_send.answersDuringWrite.push_back(Answer{type, sequence});
        return;
    }
    CAutoLock lock(&m_sendLock);
    OnAnswer(type, sequence);
}

// Only the thread that writes under m_sendLock is its writer.
void RS232Iterator::AssertWriting() {
    VEX_ASSERT(InsideOwnWrite());
}

bool RS232Iterator::InsideOwnWrite() const {
    return m_writer.load() == std::this_thread::get_id();
}

bool RS232Iterator::ParseFrame(const uint8_t* data, uint32_t count) {
    if (!IsReadable(data) || count < kHeaderBytes) {
        return false;
    }
    // A frame parsed from within this link's own write (a phone that answers inside the write)
    // comes while m_sendLock is held, and m_receiveLock is never taken after it: such a frame
    // can only be an answer, which touches no receiving state.
    std::unique_lock<CComCriticalSection> receiveLock(m_receiveLock, std::defer_lock);
    if (!InsideOwnWrite()) {
        receiveLock.lock();
    }
    FrameParse parse;
    for (uint32_t k = 0; k < count; ++k) {
        if (!ParseByte(parse, data[k])) {
            break;
        }
    }
    return true;
}

// Takes one byte in the current state; false once the call is to end.
bool RS232Iterator::ParseByte(FrameParse& parse, uint8_t byte) {
    if (parse.state != FrameParse::kSeekStart || byte == kStartByte) {
        ++parse.frameBytes;
    }
    switch (parse.state) {
    case FrameParse::kSeekStart:
        if (byte == kStartByte) {
            parse.even = byte;
            parse.header[0] = byte;
            parse.state = FrameParse::kDestination;
        }
        return true;
    case FrameParse::kDestination:
        if (byte != kPcAddress) {
            return false;
        }
        parse.odd = byte;
        parse.header[1] = byte;
        parse.state = FrameParse::kSource;
        return true;
    case FrameParse::kSource:
        parse.even ^= byte;
        parse.header[2] = byte;
        parse.state = FrameParse::kType;
        return true;
    case FrameParse::kType:
        parse.type = byte;
        parse.odd ^= byte;
        parse.header[3] = byte;
        parse.state = FrameParse::kLengthHigh;
        return true;
    case FrameParse::kLengthHigh:
        parse.even ^= byte;
        parse.header[4] = byte;
        parse.state = FrameParse::kLengthLow;
        return true;
    case FrameParse::kLengthLow:
        parse.header[5] = byte;
        if (parse.type == kAckType) {
            parse.state = FrameParse::kAckedType;
            return true;
        }
        parse.length = parse.header[4] * 256u + byte;
        parse.odd ^= byte;
        parse.oddLength = (byte & 1) != 0;
        // A frame without data bytes (L = 2) goes straight on to its fragment count; counting
        // its data part would take the rest of the frame as data and lose the frame.
        parse.state =
            parse.length == kEmptyLengthField ? FrameParse::kFragmentCount : FrameParse::kData;
        return true;
    case FrameParse::kData:
        parse.TakeDataByte(byte);
        return true;
    case FrameParse::kFragmentCount:
        parse.fragmentCount = byte;
        parse.Sum(byte, parse.oddLength);
        parse.state = FrameParse::kSequence;
        return true;
    case FrameParse::kSequence:
        TakeSequenceByte(parse, byte);
        return true;
    case FrameParse::kPadding:
        parse.odd ^= byte;
        parse.state = FrameParse::kEvenChecksum;
        return true;
    case FrameParse::kEvenChecksum:
        parse.evenChecksumGood = byte == parse.even;
        parse.state = FrameParse::kOddChecksum;
        return true;
    case FrameParse::kOddChecksum:
        parse.oddChecksumGood = byte == parse.odd;
        FinishDataFrame(parse, parse.evenChecksumGood && parse.oddChecksumGood);
        return false;
    case FrameParse::kAckedType:
        parse.ackedType = byte;
        parse.state = FrameParse::kAckedSequence;
        return true;
    case FrameParse::kAckedSequence:
        OnAckReceived(parse.ackedType, byte);
        return false;
    }
    return false;
}

void RS232Iterator::TakeSequenceByte(FrameParse& parse, uint8_t byte) {
    VEX_ASSERT(!InsideOwnWrite()); // a data frame: the receiving state is taken under its lock
    parse.sequence = SequenceNumber(byte);
    parse.acknowledge = (byte & kSeqNoAckOrNegative) == 0;
    parse.resetFlag = (byte & kSeqReset) != 0;
    parse.sequenceByte = byte;
    if (parse.resetFlag) {
        m_lastReceivedSequence = kSeqResetMarker;
    }
    if (m_lastReceivedSequence != kSeqResetMarker && m_lastReceivedSequence == parse.sequence) {
        parse.repeat = true;
    } else {
        m_lastReceivedSequence = parse.sequence;
    }
    parse.Sum(byte, !parse.oddLength);
    parse.state = parse.oddLength ? FrameParse::kPadding : FrameParse::kEvenChecksum;
}

void RS232Iterator::FinishDataFrame(const FrameParse& parse, bool checksumsGood) {
    m_counters.Add(LinkCounter::FramesReceived);
    m_counters.Add(LinkCounter::BytesReceived, parse.frameBytes);
    if (!checksumsGood) {
        // A damaged frame is never answered: its sequence byte may be noise, and a negative
        // acknowledgement would make the phone send its frame in flight again under a fresh
        // numbering, so that a frame already taken in would be taken in twice.
        CountDamage(parse);
        if (!parse.repeat) {
            // The phone's next try of this frame must not be taken for a repeat.
            m_lastReceivedSequence = kSeqResetMarker;
        }
    } else if (parse.repeat) {
        AnswerRepeat(parse);
    } else if (IsRestartedCopy(parse)) {
        m_repeatRefused = false;
        m_lastTaken.sequenceByte = parse.sequenceByte;
        m_counters.Add(LinkCounter::RepeatsTaken);
        static_cast<void>(SendAck(parse.type, parse.sequence));
    } else {
        if (parse.resetFlag) {
            m_repeatRefused = false;
        }
        TakeInFrame(parse);
    }
}

void RS232Iterator::CountDamage(const FrameParse& parse) {
    m_counters.Add(parse.evenChecksumGood ? LinkCounter::DamagedOddChecksum
                                          : LinkCounter::DamagedEvenChecksum);
}

// A repeat is not delivered again; one that asks for an answer is refused, and the phone then
// restarts that fragment under a fresh numbering.
void RS232Iterator::AnswerRepeat(const FrameParse& parse) {
    m_counters.Add(LinkCounter::RepeatsRefused);
    if (parse.acknowledge &&
        SendAck(parse.type, static_cast<uint8_t>(parse.sequence | kSeqNoAckOrNegative))) {
        m_repeatRefused = true;
    }
}

// A frame with the reset flag and the type, fragment count and data of the fragment taken last
// is a copy of that fragment when
// - it is the first such frame after a refused repeat: the phone restarts the fragment whose
//   acknowledgement it lost. The phone may have moved on to its next fragment before the
//   refusal reached it (a frame it sent twice): it then restarts that next fragment, which was
//   taken meanwhile;
// - the fragment taken last came with the reset flag and the same sequence byte: the phone
//   tries a restarted frame again, because its answer was lost or overtaken by the answer to
//   the frame before. A reset makes the receiver forget the last number, so without this the
//   try would be taken in anew.
bool RS232Iterator::IsRestartedCopy(const FrameParse& parse) const {
    const bool sameFragment =
        parse.resetFlag && parse.type == m_lastTaken.type &&
        parse.fragmentCount == m_lastTaken.fragmentCount &&
        m_lastTaken.data.size() == parse.stored &&
        std::equal(m_lastTaken.data.begin(), m_lastTaken.data.end(), parse.data);
    return sameFragment && (m_repeatRefused || parse.sequenceByte == m_lastTaken.sequenceByte);
}

void RS232Iterator::TakeInFrame(const FrameParse& parse) {
    DropUnfinishedMessage(parse);
    const size_t headerBytes = m_headerStored ? 0 : kHeaderBytes;
    if (!HasRoomFor(m_message.size() + headerBytes + parse.stored)) {
        // Neither taken in nor acknowledged: the phone's next try must not count as a repeat.
        m_counters.Add(LinkCounter::DroppedQueueFull);
        m_lastReceivedSequence = kSeqResetMarker;
        return;
    }
    GatherFragment(parse);
    m_nextFragmentCount = static_cast<uint8_t>(parse.fragmentCount - 1);
    RememberTakenFragment(parse);
    if (parse.acknowledge) {
        static_cast<void>(SendAck(parse.type, parse.sequence));
    }
    if (parse.fragmentCount == 1) {
        CompleteMessage();
    }
}

void RS232Iterator::RememberTakenFragment(const FrameParse& parse) {
    m_lastTaken.type = parse.type;
    m_lastTaken.fragmentCount = parse.fragmentCount;
    m_lastTaken.sequenceByte = parse.resetFlag ? parse.sequenceByte : kNoSequenceByte;
    m_lastTaken.data.assign(parse.data, parse.data + parse.stored);
}

// Fragment counts run n, n - 1, ..., 1. A fragment whose count does not follow on from the
// message being gathered belongs to another one: the phone gave up the message before it. Its
// half is dropped, or the two would be handed up glued together as one.
void RS232Iterator::DropUnfinishedMessage(const FrameParse& parse) {
    if (!m_headerStored || parse.fragmentCount == m_nextFragmentCount) {
        return;
    }
    m_counters.Add(LinkCounter::DroppedUnfinished);
    m_message.clear();
    m_headerStored = false;
}

// Since counts only fall, a message stays within kMaxMessageBytes.
void RS232Iterator::GatherFragment(const FrameParse& parse) {
    if (!m_headerStored) {
        m_message.insert(m_message.end(), parse.header, parse.header + kHeaderBytes);
        m_headerStored = true;
    }
    m_message.insert(m_message.end(), parse.data, parse.data + parse.stored);
}

void RS232Iterator::CompleteMessage() {
    m_headerStored = false;
    // Emptied also when the delivery throws, so no stale bytes open the next message.
    struct EmptyOnExit {
        std::vector<uint8_t>& buffer;
        ~EmptyOnExit() { buffer.clear(); }
    } emptyOnExit{m_message};
    if (!m_message.empty()) {
        static_cast<void>(DeliverMessage(m_message));
    }
}

void RS232Iterator::ResetSender() {
    std::memset(m_send.frame, 0, sizeof m_send.frame);
    m_send.frameLength = 0;
    m_send.sentBytes = 0;
    m_send.fragmentCount = 0;
    m_send.type = 0;
    m_send.restarts = 0;
    m_send.sequence = kSeqResetMarker;
}

void RS232Iterator::ResetReceiver() {
    m_headerStored = false;
    m_lastReceivedSequence = kSeqResetMarker;
    m_message.clear();
    m_lastTaken = TakenFragment{};
    m_repeatRefused = false;
}
