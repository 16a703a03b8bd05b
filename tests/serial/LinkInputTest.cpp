// What the phone link makes of the bytes that come in: the AT response text, the frame reader
// and the identity reply, and the queue of received messages, without a line.
#include "serial/AtResponse.h"
#include "serial/FrameReader.h"
#include "serial/IdentityReply.h"
#include "serial/ReceivedMessageQueue.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The match has to run over the kept text and not over one read: the O ends the first read and the
// K begins the second, so neither read holds OK alone.
TEST(AtResponse, KeepsTextBytesAndFindsOkAcrossReads) {
    CAtResponse response;
    // 0x01, 0x7B and 0xFF are dropped while CR, LF and O stay, so six bytes in give three
    // characters of text.
    const Bytes first = {'\r', '\n', 0x01, 0x7B, 0xFF, 'O'};
    EXPECT_FALSE(response.Append(first.data(), static_cast<uint32_t>(first.size())));
    EXPECT_STREQ(response.Text(), "\r\nO");
    const Bytes second = Text("K\r\n");
    EXPECT_TRUE(response.Append(second.data(), static_cast<uint32_t>(second.size())));
    // Found: the text starts again.
    const Bytes third = Text("x");
    EXPECT_FALSE(response.Append(third.data(), 1));
    EXPECT_STREQ(response.Text(), "x");
}

// Five reads of 100 bytes still fit beside the terminator. Twelve more would bring the text to 512
// characters, so the 500 already held are given up and only the new read remains.
TEST(AtResponse, AReadThatWouldFillTheBufferStartsAtItsFront) {
    CAtResponse response;
    const Bytes chunk(100, 'a');
    for (int i = 0; i < 5; ++i) {
        ASSERT_FALSE(response.Append(chunk.data(), 100));
    }
    EXPECT_EQ(std::string(response.Text()).size(), 500u);
    const Bytes more(12, 'b');
    EXPECT_FALSE(response.Append(more.data(), 12));
    EXPECT_EQ(std::string(response.Text()), std::string(12, 'b'));
    // A read far larger than the buffer still leaves a terminated text.
    const Bytes huge(5000, 'c');
    EXPECT_FALSE(response.Append(huge.data(), static_cast<uint32_t>(huge.size())));
    // One byte of the buffer goes to the terminator, so at most kBytes - 1 of the 5000 characters
    // can be kept.
    EXPECT_EQ(std::string(response.Text()).size(), CAtResponse::kBytes - 1);
}

// Bytes as the port delivers them: each read takes at most what one delivery holds; an empty
// delivery is a read whose time-out passed.
class ChunkedInput {
public:
    explicit ChunkedInput(std::vector<Bytes> deliveries)
        : m_deliveries(deliveries.begin(), deliveries.end()) {}
    // count is the space offered on entry and the bytes delivered on return. A read never joins
    // two deliveries: asked for 6 bytes with 3 left in the front one, it returns 3, and the caller
    // has to read again for the rest.
    bool Read(uint8_t* buffer, uint32_t& count) {
        if (m_deliveries.empty()) {
            count = 0;
            return false;
        }
        Bytes& next = m_deliveries.front();
        const uint32_t taken = std::min<uint32_t>(count, static_cast<uint32_t>(next.size()));
        std::copy(next.begin(), next.begin() + taken, buffer);
        next.erase(next.begin(), next.begin() + taken);
        if (next.empty()) {
            m_deliveries.pop_front();
        }
        // taken was fixed before the erase and the pop, after which next may refer to a removed
        // element. An empty delivery arrives here with 0 and so reports false, although later
        // deliveries may still follow.
        count = taken;
        return taken != 0;
    }
    // Drops all that is still to be delivered, so a reader that purges can't find a later frame in
    // the same input.
    void PurgeInput() {
        ++purges;
        m_deliveries.clear();
    }
    int purges = 0;

private:
    std::deque<Bytes> m_deliveries;
};

// Bytes 4 and 5 announce the body length, high byte first: 0x0002, here DA 00. The last two bytes
// are XOR sums over the bytes at even and at odd positions: 1E^00^00^DA = C4 and 10^7F^02^00 = 6D.
// A changed byte needs its sum changed too.
const Bytes kAck = {0x1E, 0x10, 0x00, 0x7F, 0x00, 0x02, 0xDA, 0x00, 0xC4, 0x6D};

Bytes Joined(const Bytes& a, const Bytes& b) {
    Bytes joined = a;
    joined.insert(joined.end(), b.begin(), b.end());
    return joined;
}

TEST(FrameReader, ReadsFramesAsTheHeaderAnnouncesThem) {
    struct Case {
        const char* what;
        std::vector<Bytes> deliveries;
        Bytes frame; // empty: nothing read
        int purges;
    };
    // Only the body that comes short expects a purge. Bad or short headers return nothing and
    // leave the input alone; after six bytes without a start byte, the reader gives up although a
    // whole frame is waiting. The header announcing too much holds 0x0201, which is 513 bytes.
    const Case cases[] = {
        {"a whole frame", {kAck}, kAck, 0},
        {"in pieces",
         {Bytes(kAck.begin(), kAck.begin() + 3), Bytes(kAck.begin() + 3, kAck.end())},
         kAck,
         0},
        {"realigned on the start byte", {Joined({0x55, 0x55}, kAck)}, kAck, 0},
        {"six bytes without a start byte", {Bytes(6, 0x55), kAck}, {}, 0},
        {"a header announcing nothing", {{0x1E, 0x10, 0x00, 0x40, 0x00, 0x00}}, {}, 0},
        {"a header announcing too much", {{0x1E, 0x10, 0x00, 0x40, 0x02, 0x01}}, {}, 0},
        {"a body that comes short", {Bytes(kAck.begin(), kAck.end() - 1)}, {}, 1},
        {"a header that comes short", {{0x55, 0x55, 0x55, 0x1E, 0x10}}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChunkedInput input(c.deliveries);
        uint8_t buffer[frame::kReadBufferBytes];
        const uint32_t length = frame::ReadFrame(input, buffer);
        // A length of 0 makes an empty vector, which equals the empty frame of the failing cases.
        EXPECT_EQ(Bytes(buffer, buffer + length), c.frame);
        EXPECT_EQ(input.purges, c.purges);
    }
}

// The text begins at byte 16, right after its announced length in byte 15. Bytes 4 and 5 stay zero
// whatever the text, so the cases rest on the message size and the announced length alone. The two
// may disagree on purpose.
Bytes IdentityReply(const std::string& text, uint8_t announced) {
    Bytes reply = {0x1E, 0x10, 0x00, 0x1B, 0x00, 0x00, 0x00, 0x01,
                   0x00, 0x16, 0x00, 0x01, 0x01, 0x00, 0x00, announced};
    for (char c : text) {
        reply.push_back(static_cast<uint8_t>(c));
    }
    return reply;
}

// Cut to 13, a reply keeps bytes 0 to 12 and is still recognised; cut to 10, it ends inside the
// compared bytes 9 to 12 and is refused.
Bytes Truncated(Bytes bytes, size_t length) {
    bytes.resize(length);
    return bytes;
}

TEST(IdentityReply, TakesTheAnnouncedTextCutAtTheEnd) {
    struct Case {
        const char* what;
        Bytes message;
        bool recognised;
        std::string text;
    };
    Bytes wrongMark = IdentityReply("Phone", 5);
    wrongMark[12] = 0x02;
    Bytes wrongType = IdentityReply("Phone", 5);
    wrongType[3] = 0x1C;
    const Case cases[] = {
        {"the announced text", IdentityReply("Phone X", 7), true, "Phone X"},
        {"an empty text", IdentityReply("", 0), true, ""},
        {"a text cut at the end", IdentityReply("Pho", 9), true, "Pho"},
        {"less announced than sent", IdentityReply("Phone", 2), true, "Ph"},
        {"ending before the length byte", Truncated(IdentityReply("", 0), 13), true, ""},
        {"bytes 9 to 12 differ", wrongMark, false, ""},
        {"another type", wrongType, false, ""},
        {"ten bytes", Truncated(IdentityReply("", 0), 10), false, ""},
        {"a text that ends at its first zero byte", IdentityReply(std::string("AB\0CD", 5), 5),
         true, "AB"},
        {"a text that begins with a zero byte", IdentityReply(std::string("\0Phone", 6), 6), true,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A value that no case expects shows that a recognised reply with an empty text really
        // clears the string.
        std::string text = "untouched";
        EXPECT_EQ(ParseIdentityReply(c.message.data(), c.message.size(), text), c.recognised);
        if (c.recognised) {
            EXPECT_EQ(text, c.text);
        }
    }
}

std::vector<uint8_t> MessageOf(size_t bytes) {
    return std::vector<uint8_t>(bytes, 0x5A);
}

TEST(ReceivedMessageQueue, RefusesMessagesBeyondItsBoundsAndTakesThemOutInOrder) {
    CReceivedMessageQueue queue;
    for (size_t k = 0; k < CReceivedMessageQueue::kMaxMessages; ++k) {
        // Two bytes each, with the index in the first, so that the order can be checked when they
        // are taken out.
        ASSERT_TRUE(queue.Append(std::vector<uint8_t>{static_cast<uint8_t>(k), 0}));
    }
    EXPECT_FALSE(queue.HasRoomFor(1));
    EXPECT_FALSE(queue.Append(MessageOf(1)));
    for (size_t k = 0; k < CReceivedMessageQueue::kMaxMessages; ++k) {
        const std::unique_ptr<ReceivedMessage> message = queue.Take();
        ASSERT_NE(message, nullptr);
        ASSERT_EQ(message->length, 2u);
        EXPECT_EQ(message->data[0], static_cast<uint8_t>(k));
    }
    EXPECT_EQ(queue.Take(), nullptr);

    // Two halves fill the byte bound with just two messages, so the refusals below come from the
    // bytes and not from the count. This needs an even kMaxBytes; an odd one would leave room for
    // one byte.
    const size_t big = CReceivedMessageQueue::kMaxBytes / 2;
    ASSERT_TRUE(queue.Append(MessageOf(big)));
    ASSERT_TRUE(queue.Append(MessageOf(big)));
    EXPECT_FALSE(queue.HasRoomFor(1));
    EXPECT_FALSE(queue.Append(MessageOf(1)));
    queue.Clear();
    // Clear has to give back the whole byte count, and a message of exactly kMaxBytes still has
    // room.
    EXPECT_TRUE(queue.HasRoomFor(CReceivedMessageQueue::kMaxBytes));
}

} // namespace
