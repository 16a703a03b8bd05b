// The line's input in frame mode as the port delivers it, in deliveries of any size: the frame
// reader puts frames together and the frame link layer parses each, acknowledging and gathering
// fragments, until the input is used up.
#include "ChunkedInput.h"
#include "FuzzCheck.h"
#include "serial/FrameCodec.h"
#include "serial/FrameReader.h"
#include "serial/RS232Iterator.h"

#include <cstdint>
#include <vector>

namespace {

// Sequence byte of an acknowledgement: the number and the negative flag, nothing else.
constexpr uint8_t kAckSequenceBits = frame::kSeqNumberMask | frame::kSeqNoAckOrNegative;

// The link's two outputs, checked as they happen. Nothing is sent, so every write is an
// acknowledgement written by the parser.
class CCheckedLink : public RS232Iterator {
public:
    uint32_t acknowledgements = 0;
    uint32_t messages = 0;

protected:
    int32_t WriteBytes(uint32_t count, const uint8_t* data) override {
        FUZZ_CHECK(count == frame::kAckFrameBytes);
        FUZZ_CHECK(data[0] == frame::kStartByte && data[1] == frame::kPhoneAddress &&
                   data[2] == frame::kPcAddress && data[3] == frame::kAckType && data[4] == 0 &&
                   data[5] == 2);
        FUZZ_CHECK((data[7] & ~kAckSequenceBits) == 0);
        uint8_t even = 0;
        uint8_t odd = 0;
        for (uint32_t i = 0; i < count; ++i) {
            ((i & 1) == 0 ? even : odd) ^= data[i];
        }
        FUZZ_CHECK(even == 0 && odd == 0);
        ++acknowledgements;
        return 0;
    }

    int32_t DeliverMessage(std::vector<uint8_t>& message) override {
        FUZZ_CHECK(!message.empty());
        FUZZ_CHECK(message.size() <= frame::kMaxMessageBytes);
        // The header of the message's first frame, which was addressed to the PC.
        FUZZ_CHECK(message.size() >= frame::kHeaderBytes && message[0] == frame::kStartByte &&
                   message[1] == frame::kPcAddress && message[3] != frame::kAckType);
        // The owner copies the bytes before the buffer is emptied.
        m_lastMessage.assign(message.begin(), message.end());
        ++messages;
        return 0;
    }

private:
    std::vector<uint8_t> m_lastMessage;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CChunkedInput input(data, size);
    CCheckedLink link;
    // Exactly the room a frame needs, so a read past it is caught.
    std::vector<uint8_t> buffer(frame::kReadBufferBytes);
    while (!input.Empty()) {
        const uint32_t length = frame::ReadFrame(input, buffer.data());
        if (length == 0) {
            continue;
        }
        FUZZ_CHECK(length <= buffer.size());
        const uint32_t acknowledgements = link.acknowledgements;
        const uint32_t messages = link.messages;
        FUZZ_CHECK(link.ParseFrame(buffer.data(), length));
        // One frame per call: at most one answer and one completed message.
        FUZZ_CHECK(link.acknowledgements - acknowledgements <= 1);
        FUZZ_CHECK(link.messages - messages <= 1);
    }
    return 0;
}
