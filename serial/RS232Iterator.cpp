#include "serial/RS232Iterator.h"

#include "com/CAutoLock.h"
#include "com/IsReadable.h"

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

bool RS232Iterator::TransmitMessage(const uint8_t* data, uint32_t length) {
    if (!IsReadable(data) || length < kHeaderBytes) {
        return false;
    }
    const uint32_t payloadBytes = length - static_cast<uint32_t>(kHeaderBytes);
    const OutgoingMessage message{data + kHeaderBytes, payloadBytes, FragmentsFor(payloadBytes),
                                  data[3]};
    if (message.fragments > kMaxFragments) {
        return false;
    }

    const CTurnLock<OutgoingMessage>::Hold turn(m_sendLock, &message);
    m_messageThrough = false;
    if (!TakeOverCarriedMessage(message)) {
        m_currentWritten = false;
        StartMessage(message);
    }
    while (!m_messageThrough) {
        if (!TransmitFragment()) {
            return false;
        }
    }
    return true;
}

// The message's type and numbering take over the link, and its first fragment's frame is built.
// Run by the sender, or on the receiving thread for a sender still waiting for its turn.
void RS232Iterator::StartMessage(const OutgoingMessage& message) {
    m_sendingType = message.type;
    m_restart = false;
    m_sendSequence = FirstFragmentSequence(m_sendSequence);
    m_position = SendPosition{&message, 0, message.fragments};
    BuildLineFrame();
}

// The message before this one may have written its first frames already (see CarryOn): the
// sender goes on from where they stand. False when it did not start this message.
bool RS232Iterator::TakeOverCarriedMessage(const OutgoingMessage& message) {
    CAutoLock ackLock(&m_ackLock);
    if (m_carrier.throughAhead == &message) {
        m_carrier.throughAhead = nullptr;
        m_messageThrough = true;
        return true;
    }
    if (!m_carrier.ahead || m_position.message != &message) {
        return false;
    }
    m_carrier.ahead = false;
    static_cast<void>(TakeBack());
    return true;
}

bool RS232Iterator::TransmitFragment() {
    for (uint32_t restarts = 0;; ++restarts) {
        const TryEnd end = TransmitFrame();
        if (end == TryEnd::Acknowledged) {
            m_messageThrough = !PassFrame();
            return true;
        }
        if (end == TryEnd::CarriedOn) {
            return true;
        }
        // Without a negative acknowledgement the tries ran out; the sequence byte stays, so the
        // next message reuses the number.
        if (!m_restart || restarts == kMaxRestartsPerFragment) {
            return false;
        }
        m_restart = false;
        m_sendSequence = kSeqRestart;
        BuildLineFrame();
        m_counters.Add(LinkCounter::Restarts);
    }
}

// The frame on the line was acknowledged: the send sequence byte and the position move on to the
// message's next fragment, whose frame is built. False after the message's last fragment.
bool RS232Iterator::PassFrame() {
    m_sendSequence = NextSequenceNumber(m_sendSequence);
    m_position.sentBytes += LineFragment().dataBytes;
    if (--m_position.fragmentCount == 0) {
        m_position = SendPosition{};
        return false;
    }
    BuildLineFrame();
    return true;
}

// The fragment whose frame is on the line.
RS232Iterator::Fragment RS232Iterator::LineFragment() const {
    const OutgoingMessage& message = *m_position.message;
    const uint32_t bytesLeft = message.payloadBytes - m_position.sentBytes;
    return Fragment{message.payload + m_position.sentBytes,
                    FragmentDataBytes(m_position.fragmentCount, bytesLeft),
                    static_cast<uint8_t>(m_position.fragmentCount)};
}

void RS232Iterator::BuildLineFrame() {
    m_frameLength = BuildFragmentFrame(LineFragment(), m_sendingType, m_sendSequence, m_frame);
}

size_t RS232Iterator::BuildFragmentFrame(const Fragment& fragment, uint8_t type, uint8_t sequence,
                                         uint8_t* out) {
    std::memset(out, 0, kBufferBytes);
    WriteHeader(out, kPhoneAddress, kPcAddress, type,
                static_cast<uint16_t>(LengthField(fragment.dataBytes)));
    size_t frameLength = kHeaderBytes;
    if (fragment.dataBytes != 0) {
        std::memcpy(out + frameLength, fragment.data, fragment.dataBytes);
    }
    frameLength += fragment.dataBytes;
    out[frameLength++] = fragment.fragmentCount;
    out[frameLength++] = sequence;
    return frame::AppendChecksums(out, frameLength);
}

// Each try of the sender's own hands the message to the receiving thread, so the
// acknowledgement writes the next frame at once. A frame that the receiving thread wrote has had
// its first write already; later tries are the sender's own.
RS232Iterator::TryEnd RS232Iterator::TransmitFrame() {
    if (!m_currentWritten) {
        WakeUpIfIdle();
    }
    TryEnd end = TryEnd::TimedOut;
    for (uint32_t tries = 0; tries < kTriesPerFrame; ++tries) {
        const bool handedOver = m_currentWritten;
        m_currentWritten = false;
        const int32_t written = handedOver ? m_currentWriteResult : WriteTry();
        if (LowWord(written) == VEX_ERR_PORT_CLOSED) {
            return TryEnd::PortClosed;
        }
        end = WaitForAck();
        if (end == TryEnd::Acknowledged || end == TryEnd::CarriedOn || end == TryEnd::Refused) {
            break;
        }
        if (end == TryEnd::TimedOut && tries + 1 < kTriesPerFrame) {
            m_counters.Add(LinkCounter::RetriesAfterTimeout);
        }
    }
    m_lastActivity = m_timebase.Tick();
    return end;
}

// The try is written under the acknowledgement lock: an answer that comes meanwhile (a late one
// to an earlier try among them) writes the next frame only after this try, never before it. A
// closed line takes the message back at once, so no later answer writes its next frame.
int32_t RS232Iterator::WriteTry() {
    CAutoLock ackLock(&m_ackLock);
    BeginAnswers();
    m_carrier.armed = true;
    const int32_t written = WriteLineFrame();
    if (LowWord(written) == VEX_ERR_PORT_CLOSED) {
        m_carrier.armed = false;
    }
    return written;
}

// Called with m_ackLock held. The try's time starts before the write: a fast answer can be
// parsed before the write returns.
int32_t RS232Iterator::WriteLineFrame() {
    const size_t length = m_frameLength;
    m_tryBegan = m_timebase.Tick();
    const int32_t written = WriteBytes(static_cast<uint32_t>(length), m_frame);
    if (LowWord(written) != VEX_ERR_PORT_CLOSED) {
        m_counters.Add(LinkCounter::FramesSent);
        m_counters.Add(LinkCounter::BytesSent, length);
    }
    return written;
}

void RS232Iterator::WakeUpIfIdle() {
    if (m_timebase.Tick() - m_lastActivity.load() <= kIdleBeforeWakeUpMs) {
        return;
    }
    uint8_t burst[kWakeUpBurstBytes];
    std::memset(burst, kWakeUpByte, sizeof burst);
    static_cast<void>(WriteBytes(sizeof burst, burst));
    static_cast<void>(m_timebase.Pause(kWakeUpPauseMs));
}

// A try begins: answers to earlier ones no longer count.
void RS232Iterator::BeginAnswers() {
    CAutoLock ackLock(&m_ackLock);
    m_answers.ack = false;
    m_answers.nak = false;
    m_ackEvent.Reset();
    m_nakEvent.Reset();
}

// After a wait, the sender takes the message back from the receiving thread. True when that
// thread wrote a frame meanwhile: the frame waited for was acknowledged, and the message is
// through or the written frame is on the line with its first try begun. The receiving thread
// then goes on carrying the message; otherwise the sender judges the answers itself.
bool RS232Iterator::TakeBack() {
    CAutoLock ackLock(&m_ackLock);
    if (m_carrier.holderThrough) {
        m_carrier.holderThrough = false;
        m_messageThrough = true;
        return true;
    }
    if (!m_carrier.wrote) {
        m_carrier.armed = false;
        return false;
    }
    m_carrier.wrote = false;
    m_currentWritten = true;
    m_currentWriteResult = m_carrier.writeResult;
    MirrorAnswersInEvents();
    return true;
}

// From now on the events stand for the answers to the frame on the line.
void RS232Iterator::MirrorAnswersInEvents() {
    m_ackEvent.Reset();
    m_nakEvent.Reset();
    if (m_answers.ack) {
        m_ackEvent.Set();
    }
    if (m_answers.nak) {
        m_nakEvent.Set();
    }
}

// What is left of the try's time, from the write of the frame on the line.
uint32_t RS232Iterator::AnswerTimeLeft() {
    CAutoLock ackLock(&m_ackLock);
    const uint32_t elapsed = m_timebase.Tick() - m_tryBegan;
    return elapsed < kAckWaitMs ? kAckWaitMs - elapsed : 0;
}

RS232Iterator::TryEnd RS232Iterator::WaitForAck() {
    const LinkAnswer answer = m_timebase.WaitForAnswer(m_ackEvent, m_nakEvent, AnswerTimeLeft());
    if (TakeBack()) {
        return TryEnd::CarriedOn;
    }
    switch (answer) {
    case LinkAnswer::Ack:
    case LinkAnswer::Nak:
        return JudgeAnswers();
    case LinkAnswer::None:
        return TryEnd::TimedOut;
    default:
        return TryEnd::WrongAnswer;
    }
}

// An acknowledgement counts before a refusal when both came.
RS232Iterator::TryEnd RS232Iterator::JudgeAnswers() {
    CAutoLock ackLock(&m_ackLock);
    if (m_answers.ack) {
        m_answers.ack = false;
        m_ackEvent.Reset();
        const bool matches =
            m_answers.lastAckType == m_sendingType &&
            SequenceNumber(m_answers.lastAckSequence) == SequenceNumber(m_sendSequence);
        return matches ? TryEnd::Acknowledged : TryEnd::WrongAnswer;
    }
    if (m_answers.nak) {
        m_answers.nak = false;
        m_nakEvent.Reset();
        m_sendSequence = kSeqResetMarker;
        m_restart = true;
        return TryEnd::Refused;
    }
    return TryEnd::WrongAnswer;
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

void RS232Iterator::OnAckReceived(uint8_t type, uint8_t sequence) {
    CAutoLock ackLock(&m_ackLock);
    const bool negative = (sequence & kSeqNoAckOrNegative) != 0;
    m_counters.Add(negative ? LinkCounter::NaksReceived : LinkCounter::AcksReceived);
    m_answers.lastAckSequence = sequence;
    m_answers.lastAckType = type;
    if (CarriesOn(type, sequence)) {
        CarryOn();
        return;
    }
    (negative ? m_answers.nak : m_answers.ack) = true;
    (negative ? m_nakEvent : m_ackEvent).Set();
}

// The acknowledgement of the frame on the line, within its try, while the message is handed over.
bool RS232Iterator::CarriesOn(uint8_t type, uint8_t sequence) const {
    return m_carrier.armed && (sequence & kSeqNoAckOrNegative) == 0 && type == m_sendingType &&
           SequenceNumber(sequence) == SequenceNumber(m_sendSequence) &&
           m_timebase.Tick() - m_tryBegan < kAckWaitMs;
}

// Called with m_ackLock held, on the receiving thread. The next frame goes out at once, as the
// sender would write it, without waiting for the sender to wake: the message's next fragment, or
// after its last one the first fragment of the message whose turn comes next. Answers from now
// on are the new frame's.
void RS232Iterator::CarryOn() {
    m_lastActivity = m_timebase.Tick();
    const OutgoingMessage* carried = m_position.message;
    if (!PassFrame() && !PassMessage(carried)) {
        m_carrier.armed = false;
        return;
    }
    m_answers.ack = false;
    m_answers.nak = false;
    m_carrier.writeResult = WriteLineFrame();
    m_carrier.wrote = true;
    if (LowWord(m_carrier.writeResult) == VEX_ERR_PORT_CLOSED) {
        m_carrier.armed = false;
        m_ackEvent.Set();
    }
}

// The carried message is through. Its sender learns it when it wakes, or when its turn comes if
// it has not come yet; in that case the turn after it is left to that sender. True when the next
// taker's message was started: what is written from now on is that message's.
bool RS232Iterator::PassMessage(const OutgoingMessage* through) {
    m_carrier.wrote = false;
    if (m_carrier.ahead) {
        m_carrier.ahead = false;
        m_carrier.throughAhead = through;
        return false;
    }
    m_carrier.holderThrough = true;
    m_ackEvent.Set();
    const OutgoingMessage* waiting = m_sendLock.FirstWaitingNote();
    if (waiting == nullptr) {
        return false;
    }
    StartMessage(*waiting);
    m_carrier.ahead = true;
    return true;
}

bool RS232Iterator::ParseFrame(const uint8_t* data, uint32_t count) {
    if (!IsReadable(data) || count < kHeaderBytes) {
        return false;
    }
    CAutoLock receiveLock(&m_receiveLock);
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

void RS232Iterator::ResetLink() {
    std::lock_guard<CTurnLock<OutgoingMessage>> sendLock(m_sendLock);
    CAutoLock receiveLock(&m_receiveLock);
    CAutoLock ackLock(&m_ackLock);
    ResetSender();
    ResetReceiver();
    BeginAnswers();
}

void RS232Iterator::ResetSender() {
    std::memset(m_frame, 0, sizeof m_frame);
    m_frameLength = 0;
    m_position = SendPosition{};
    m_carrier = Carrier{};
    m_currentWritten = false;
    m_sendingType = 0;
    m_restart = false;
    m_sendSequence = kSeqResetMarker;
}

void RS232Iterator::ResetReceiver() {
    m_headerStored = false;
    m_lastReceivedSequence = kSeqResetMarker;
    m_message.clear();
    m_lastTaken = TakenFragment{};
    m_repeatRefused = false;
}
