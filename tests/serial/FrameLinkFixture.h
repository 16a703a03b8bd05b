// A frame link on a virtual clock with a scripted phone at the far end of its writes. Waits and
// pauses advance virtual time at once, so retries thousands of milliseconds apart are checked
// without sleeping. The phone answers each data frame the link writes from within the write
// itself, the way a fast phone's answer would be parsed while the sender waits.
#pragma once

#include "serial/FrameCodec.h"
#include "serial/RS232Iterator.h"
#include "support/VexResults.h"
#include "vexrsmm/VexErrors.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <numeric>
#include <utility>
#include <vector>

namespace framelink {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kStartTick = 10000;
const Bytes kWakeUpBurst(frame::kWakeUpBurstBytes, frame::kWakeUpByte);

// A message as handed to TransmitMessage: a 6-byte header whose only read byte is the type.
inline Bytes Message(uint8_t type, const Bytes& payload) {
    Bytes message = {frame::kStartByte, frame::kPhoneAddress, frame::kPcAddress, type, 0, 0};
    message.insert(message.end(), payload.begin(), payload.end());
    return message;
}

// count bytes whose values follow from seed, so parts of different messages differ.
inline Bytes Pattern(size_t count, uint8_t seed) {
    Bytes bytes(count);
    std::iota(bytes.begin(), bytes.end(), seed);
    return bytes;
}

// A data frame as the phone sends it to the PC, with any length field.
inline Bytes PhoneFrameWithLength(uint8_t type, uint16_t lengthField, const Bytes& data,
                                  uint8_t fragmentCount, uint8_t sequence) {
    Bytes bytes(frame::kHeaderBytes + data.size() + 5);
    frame::WriteHeader(bytes.data(), frame::kPcAddress, frame::kPhoneAddress, type, lengthField);
    std::copy(data.begin(), data.end(), bytes.begin() + frame::kHeaderBytes);
    size_t length = frame::kHeaderBytes + data.size();
    bytes[length++] = fragmentCount;
    bytes[length++] = sequence;
    bytes.resize(frame::AppendChecksums(bytes.data(), length));
    return bytes;
}

inline Bytes PhoneFrame(uint8_t type, const Bytes& data, uint8_t fragmentCount, uint8_t sequence) {
    Bytes bytes(frame::kBufferBytes);
    bytes.resize(frame::BuildDataFrame(bytes.data(), frame::kPcAddress, frame::kPhoneAddress, type,
                                       data.data(), data.size(), fragmentCount, sequence));
    return bytes;
}

inline Bytes PhoneAck(uint8_t type, uint8_t sequence) {
    Bytes bytes(frame::kAckFrameBytes);
    frame::BuildAckFrame(bytes.data(), frame::kPcAddress, frame::kPhoneAddress, type, sequence);
    return bytes;
}

// The next entry of a script, or otherwise once the script has run out.
template <class T> T Pop(std::deque<T>& script, T otherwise) {
    if (script.empty()) {
        return otherwise;
    }
    T next = script.front();
    script.pop_front();
    return next;
}

// A data frame the PC wrote, read back field by field.
struct SentFrame {
    uint8_t type = 0;
    uint16_t lengthField = 0;
    Bytes data;
    uint8_t fragmentCount = 0;
    uint8_t sequence = 0;
    bool wellFormed = false; // addresses, size for L, padding, both checksums
};

inline bool IsDataFrame(const Bytes& bytes) {
    return bytes.size() >= frame::kAckFrameBytes && bytes[0] == frame::kStartByte &&
           bytes[3] != frame::kAckType;
}

inline SentFrame ReadSentFrame(const Bytes& bytes) {
    SentFrame sent;
    if (!IsDataFrame(bytes)) {
        return sent;
    }
    sent.type = bytes[3];
    sent.lengthField = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    const size_t dataBytes = sent.lengthField - 2u;
    const bool oddLength = (sent.lengthField & 1) != 0;
    if (sent.lengthField < 2 || bytes.size() != sent.lengthField + 8u + (oddLength ? 1 : 0)) {
        return sent;
    }
    sent.data.assign(bytes.begin() + 6, bytes.begin() + 6 + dataBytes);
    sent.fragmentCount = bytes[6 + dataBytes];
    sent.sequence = bytes[7 + dataBytes];
    uint8_t parity[2] = {0, 0};
    for (size_t i = 0; i < bytes.size(); ++i) {
        parity[i & 1] ^= bytes[i];
    }
    sent.wellFormed = bytes[1] == frame::kPhoneAddress && bytes[2] == frame::kPcAddress &&
                      (!oddLength || bytes[8 + dataBytes] == 0) && parity[0] == 0 && parity[1] == 0;
    return sent;
}

// How the phone answers one data frame.
enum class PhoneAnswer {
    Ack,
    Nak,             // the frame's number with bit 7 set
    WrongNumber,     // an acknowledgement of the next number
    WrongType,       // an acknowledgement of the right number for another type
    AckBadChecksums, // a good acknowledgement with both checksums wrong
    Silent,
    LateAck, // the acknowledgement arrives just after the try has given up
    // A stale duplicate: an acknowledgement of the number before, as a phone that acknowledged
    // the frame before twice sends it.
    AckOfPrevious,
    // Both at once: that stale duplicate, then a refusal of this frame.
    AckOfPreviousThenNak,
    AckTwice, // the acknowledgement, and a duplicate of it
};

class VirtualClock : public CLinkTimebase {
public:
    uint32_t Tick() override { return now; }

    bool Pause(uint32_t ms) override {
        pauses.push_back({now, ms});
        now += ms;
        return true;
    }

    LinkAnswer WaitForAnswer(CEvent& ack, CEvent& nak, uint32_t timeoutMs) override {
        if (ack.IsSet()) {
            return LinkAnswer::Ack;
        }
        if (nak.IsSet()) {
            return LinkAnswer::Nak;
        }
        now += timeoutMs;
        if (afterTimeout) {
            std::function<void()> late = std::move(afterTimeout);
            afterTimeout = nullptr;
            late();
        }
        return LinkAnswer::None;
    }

    uint32_t now = kStartTick;
    std::vector<std::pair<uint32_t, uint32_t>> pauses; // (when, how long)
    std::function<void()> afterTimeout;                // runs once after the next time-out
};

class ScriptedLink : public RS232Iterator {
public:
    explicit ScriptedLink(VirtualClock& clock) : RS232Iterator(clock), m_clock(clock) {}

    struct Write {
        uint32_t at;
        Bytes bytes;
    };

    bool Send(const Bytes& message) {
        return TransmitMessage(message.data(), static_cast<uint32_t>(message.size()));
    }
    bool Receive(const Bytes& bytes) {
        return ParseFrame(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }

    // The data frames among the writes, read back.
    std::vector<SentFrame> SentFrames() const {
        std::vector<SentFrame> frames;
        for (const Write& write : writes) {
            if (IsDataFrame(write.bytes)) {
                frames.push_back(ReadSentFrame(write.bytes));
            }
        }
        return frames;
    }

    std::vector<Write> writes;        // every WriteBytes call, in order
    std::vector<Bytes> delivered;     // every message handed up, in order
    std::deque<PhoneAnswer> answers;  // the phone's answer to each data frame; Ack when empty
    std::deque<int32_t> writeResults; // the status of each write; 0 when empty
    bool full = false;                // the taker has no room for any message

    using RS232Iterator::Counters;

protected:
    int32_t WriteBytes(uint32_t count, const uint8_t* data) override {
        writes.push_back({m_clock.now, Bytes(data, data + count)});
        const int32_t result = Pop(writeResults, 0);
        const Bytes& bytes = writes.back().bytes;
        if (result >= 0 && IsDataFrame(bytes)) {
            const SentFrame sent = ReadSentFrame(bytes);
            Answer(Pop(answers, PhoneAnswer::Ack), sent.type, sent.sequence);
        }
        return result;
    }

    int32_t DeliverMessage(std::vector<uint8_t>& message) override {
        delivered.push_back(message);
        return 0;
    }

    bool HasRoomFor(size_t /*messageBytes*/) override { return !full; }

private:
    void Answer(PhoneAnswer answer, uint8_t type, uint8_t sequence) {
        const uint8_t number = sequence & frame::kSeqNumberMask;
        switch (answer) {
        case PhoneAnswer::Ack:
            Receive(PhoneAck(type, number));
            break;
        case PhoneAnswer::Nak:
            Receive(PhoneAck(type, number | frame::kSeqNoAckOrNegative));
            break;
        case PhoneAnswer::WrongNumber:
            Receive(PhoneAck(type, (number + 1) & frame::kSeqNumberMask));
            break;
        case PhoneAnswer::WrongType:
            Receive(PhoneAck(type ^ 0x01, number));
            break;
        case PhoneAnswer::AckBadChecksums: {
            Bytes ack = PhoneAck(type, number);
            ack[8] ^= 0xFF;
            ack[9] ^= 0xFF;
            Receive(ack);
            break;
        }
        case PhoneAnswer::AckOfPrevious:
            Receive(PhoneAck(type, (number + 7) & frame::kSeqNumberMask));
            break;
        case PhoneAnswer::AckOfPreviousThenNak:
            Receive(PhoneAck(type, (number + 7) & frame::kSeqNumberMask));
            Receive(PhoneAck(type, number | frame::kSeqNoAckOrNegative));
            break;
        case PhoneAnswer::AckTwice:
            Receive(PhoneAck(type, number));
            Receive(PhoneAck(type, number));
            break;
        case PhoneAnswer::Silent:
            break;
        case PhoneAnswer::LateAck:
            m_clock.afterTimeout = [this, type, number] { Receive(PhoneAck(type, number)); };
            break;
        }
    }

    VirtualClock& m_clock;
};

} // namespace framelink
