// The frame link layer's receiving side where the phone and the PC disagree about what was
// taken: a taker without room, a lost acknowledgement that the phone answers with a repeat and
// then a restarted copy, and the counters of every kind of frame. A scripted phone plays the
// far end (FrameLinkFixture.h), since a real one cannot be made to lose a given answer.
#include "serial/FrameLinkFixture.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using namespace framelink;

namespace {

constexpr uint8_t kType = 0x15;
constexpr uint8_t kRestarted = frame::kSeqFirstFragment | frame::kSeqReset;

Bytes Ack(uint8_t sequence) {
    Bytes ack(frame::kAckFrameBytes);
    frame::BuildAckFrame(ack.data(), frame::kPhoneAddress, frame::kPcAddress, kType, sequence);
    return ack;
}

// The message the PC hands up: the first frame's header and every data part.
Bytes Gathered(const std::vector<Bytes>& parts) {
    Bytes message = PhoneFrame(kType, parts.front(), 1, 0);
    message.resize(frame::kHeaderBytes);
    for (const Bytes& part : parts) {
        message.insert(message.end(), part.begin(), part.end());
    }
    return message;
}

class FrameLinkReceiveTest : public ::testing::Test {
protected:
    uint64_t Count(LinkCounter counter) const { return link.Counters().Value(counter); }

    VirtualClock clock;
    ScriptedLink link{clock};
};

TEST_F(FrameLinkReceiveTest, AFrameForAFullTakerIsNeitherTakenInNorAcknowledged) {
    const Bytes data = Pattern(8, 0x30);
    const Bytes input = PhoneFrame(kType, data, 1, 0x42);
    link.full = true;

    ASSERT_TRUE(link.Receive(input));
    EXPECT_TRUE(link.writes.empty());
    EXPECT_TRUE(link.delivered.empty());
    EXPECT_EQ(Count(LinkCounter::DroppedQueueFull), 1u);

    // The phone's next try, with the same sequence byte, is new once there is room again.
    link.full = false;
    ASSERT_TRUE(link.Receive(input));
    ASSERT_EQ(link.writes.size(), 1u);
    EXPECT_EQ(link.writes[0].bytes, Ack(0x02));
    ASSERT_EQ(link.delivered.size(), 1u);
    EXPECT_EQ(link.delivered[0], Gathered({data}));
    EXPECT_EQ(Count(LinkCounter::DroppedQueueFull), 1u);
}

TEST_F(FrameLinkReceiveTest, AFullTakerKeepsTheFragmentsAlreadyGathered) {
    const Bytes first = Pattern(120, 0x00);
    const Bytes last = Pattern(9, 0x90);
    ASSERT_TRUE(link.Receive(PhoneFrame(kType, first, 2, 0x43)));
    link.full = true;
    ASSERT_TRUE(link.Receive(PhoneFrame(kType, last, 1, 0x04)));
    link.full = false;
    ASSERT_TRUE(link.Receive(PhoneFrame(kType, last, 1, 0x04)));

    ASSERT_EQ(link.delivered.size(), 1u);
    EXPECT_EQ(link.delivered[0], Gathered({first, last}));
    EXPECT_EQ(Count(LinkCounter::DroppedQueueFull), 1u);
    EXPECT_EQ(Count(LinkCounter::AcksSent), 2u);
}

// The phone sends a message of some fragments; the PC's acknowledgement of one of them is lost.
// The phone sends that frame again, gets it refused as a repeat, and restarts the fragment under
// a fresh numbering, the later fragments numbered on from there.
struct LostAckCase {
    size_t fragments;
    size_t lostAt; // 0-based fragment whose acknowledgement is lost
};

void PrintTo(const LostAckCase& c, std::ostream* out) {
    *out << c.fragments << " fragments, acknowledgement " << c.lostAt + 1 << " lost";
}

class LostAcknowledgementTest : public FrameLinkReceiveTest,
                                public ::testing::WithParamInterface<LostAckCase> {};

TEST_P(LostAcknowledgementTest, TheRestartedCopyIsAcknowledgedAndTheMessageDeliveredOnce) {
    const LostAckCase c = GetParam();
    std::vector<Bytes> parts;
    for (size_t k = 0; k < c.fragments; ++k) {
        const bool last = k + 1 == c.fragments;
        parts.push_back(Pattern(last ? 10 : frame::kMaxFragmentData, static_cast<uint8_t>(k * 64)));
    }
    uint8_t number = 3;
    const auto fragmentCount = [&](size_t k) { return static_cast<uint8_t>(c.fragments - k); };
    for (size_t k = 0; k < c.fragments; ++k) {
        const uint8_t flags = k == 0 ? frame::kSeqFirstFragment : 0;
        const Bytes input =
            PhoneFrame(kType, parts[k], fragmentCount(k), static_cast<uint8_t>(flags | number));
        ASSERT_TRUE(link.Receive(input));
        if (k == c.lostAt) {
            link.writes.clear();
            ASSERT_TRUE(link.Receive(input));
            ASSERT_EQ(link.writes.size(), 1u);
            EXPECT_EQ(link.writes[0].bytes, Ack(number | frame::kSeqNoAckOrNegative));
            link.writes.clear();
            ASSERT_TRUE(link.Receive(PhoneFrame(kType, parts[k], fragmentCount(k), kRestarted)));
            ASSERT_EQ(link.writes.size(), 1u);
            EXPECT_EQ(link.writes[0].bytes, Ack(kRestarted & frame::kSeqNumberMask));
            number = kRestarted & frame::kSeqNumberMask;
        }
        number = static_cast<uint8_t>((number + 1) & frame::kSeqNumberMask);
    }

    ASSERT_EQ(link.delivered.size(), 1u);
    EXPECT_EQ(link.delivered[0], Gathered(parts));
    EXPECT_EQ(Count(LinkCounter::RepeatsRefused), 1u);
    EXPECT_EQ(Count(LinkCounter::NaksSent), 1u);
    EXPECT_EQ(Count(LinkCounter::RepeatsTaken), 1u);
    EXPECT_EQ(Count(LinkCounter::AcksSent), c.fragments + 1);
}

INSTANTIATE_TEST_SUITE_P(EachPosition, LostAcknowledgementTest,
                         ::testing::Values(LostAckCase{1, 0}, LostAckCase{3, 0}, LostAckCase{3, 1},
                                           LostAckCase{3, 2}),
                         [](const ::testing::TestParamInfo<LostAckCase>& info) {
                             return std::to_string(info.param.fragments) + "Fragments_Lost" +
                                    std::to_string(info.param.lostAt + 1);
                         });

// A phone that sent a frame twice gets the refusal of the second copy only after it has sent
// its next fragment, and restarts that one: it was taken already and is not gathered again.
TEST_F(FrameLinkReceiveTest, ARefusalThatOvertakesTheNextFragmentDoesNotDoubleIt) {
    const Bytes first = Pattern(120, 0x00);
    const Bytes last = Pattern(7, 0xA0);
    const Bytes firstFrame = PhoneFrame(kType, first, 2, 0x45);
    ASSERT_TRUE(link.Receive(firstFrame));
    ASSERT_TRUE(link.Receive(firstFrame));
    ASSERT_TRUE(link.Receive(PhoneFrame(kType, last, 1, 0x06)));
    ASSERT_TRUE(link.Receive(PhoneFrame(kType, last, 1, kRestarted)));

    ASSERT_EQ(link.delivered.size(), 1u);
    EXPECT_EQ(link.delivered[0], Gathered({first, last}));
    EXPECT_EQ(Count(LinkCounter::RepeatsTaken), 1u);
    EXPECT_EQ(link.writes.back().bytes, Ack(kRestarted & frame::kSeqNumberMask));

    // The answer to the first copy of the last fragment reaches that phone while it waits for
    // the answer to the restarted one: the try is used up and the restarted frame comes again.
    ASSERT_TRUE(link.Receive(PhoneFrame(kType, last, 1, kRestarted)));
    EXPECT_EQ(link.delivered.size(), 1u);
    EXPECT_EQ(Count(LinkCounter::RepeatsTaken), 2u);
    EXPECT_EQ(link.writes.back().bytes, Ack(kRestarted & frame::kSeqNumberMask));
}

// A frame with the reset flag forgets the last number, so its next try is no repeat; being the
// same frame again, it is acknowledged and not taken in a second time.
TEST_F(FrameLinkReceiveTest, ARestartedFrameSentAgainIsTakenOnce) {
    const Bytes data = Pattern(6, 0x70);
    const Bytes input = PhoneFrame(kType, data, 1, kRestarted);
    ASSERT_TRUE(link.Receive(input));
    ASSERT_TRUE(link.Receive(input));

    ASSERT_EQ(link.delivered.size(), 1u);
    EXPECT_EQ(link.delivered[0], Gathered({data}));
    ASSERT_EQ(link.writes.size(), 2u);
    EXPECT_EQ(link.writes[1].bytes, Ack(kRestarted & frame::kSeqNumberMask));
    // The next message, numbered on, is new.
    ASSERT_TRUE(link.Receive(PhoneFrame(kType, data, 1, 0x41)));
    EXPECT_EQ(link.delivered.size(), 2u);
}

// Only the frame right after a refusal, with the reset flag and the same content, is the copy.
TEST_F(FrameLinkReceiveTest, OtherFramesAfterARefusedRepeatAreTakenInAsNew) {
    struct Case {
        const char* what;
        Bytes data;
        uint8_t fragmentCount;
        uint8_t sequence;
    };
    const Bytes taken = Pattern(4, 0x10);
    const Case cases[] = {
        {"other data", Pattern(4, 0x20), 1, kRestarted},
        {"another fragment count", taken, 2, kRestarted},
        {"no reset flag", taken, 1, 0x42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        link.ResetLink();
        link.delivered.clear();
        const Bytes input = PhoneFrame(kType, taken, 1, 0x41);
        ASSERT_TRUE(link.Receive(input));
        ASSERT_TRUE(link.Receive(input));
        ASSERT_TRUE(link.Receive(PhoneFrame(kType, c.data, c.fragmentCount, c.sequence)));
        if (c.fragmentCount == 1) {
            EXPECT_EQ(link.delivered.size(), 2u);
        } else {
            EXPECT_EQ(link.delivered.size(), 1u);
        }
    }
    // A copy that does not follow a refusal is new as well: the phone sent the message twice.
    link.ResetLink();
    link.delivered.clear();
    ASSERT_TRUE(link.Receive(PhoneFrame(kType, taken, 1, 0x41)));
    ASSERT_TRUE(link.Receive(PhoneFrame(kType, taken, 1, kRestarted)));
    EXPECT_EQ(link.delivered.size(), 2u);
}

TEST_F(FrameLinkReceiveTest, CountersFollowEveryKindOfReceivedFrame) {
    const Bytes good = PhoneFrame(kType, Pattern(3, 0), 1, 0x41);
    Bytes evenDamaged = PhoneFrame(kType, Pattern(3, 8), 1, 0x42);
    evenDamaged[evenDamaged.size() - 2] ^= 0x01;
    Bytes oddDamaged = PhoneFrame(kType, Pattern(3, 8), 1, 0x42);
    oddDamaged.back() ^= 0x01;
    for (const Bytes& input : {good, good, evenDamaged, oddDamaged}) {
        ASSERT_TRUE(link.Receive(input));
    }
    ASSERT_TRUE(link.Receive(PhoneAck(0x30, 0x02)));
    ASSERT_TRUE(link.Receive(PhoneAck(0x30, 0x83)));

    EXPECT_EQ(Count(LinkCounter::FramesReceived), 4u);
    EXPECT_EQ(Count(LinkCounter::BytesReceived),
              2 * good.size() + evenDamaged.size() + oddDamaged.size());
    EXPECT_EQ(Count(LinkCounter::AcksSent), 1u);
    EXPECT_EQ(Count(LinkCounter::NaksSent), 1u);
    EXPECT_EQ(Count(LinkCounter::RepeatsRefused), 1u);
    EXPECT_EQ(Count(LinkCounter::DamagedEvenChecksum), 1u);
    EXPECT_EQ(Count(LinkCounter::DamagedOddChecksum), 1u);
    EXPECT_EQ(Count(LinkCounter::AcksReceived), 1u);
    EXPECT_EQ(Count(LinkCounter::NaksReceived), 1u);
}

TEST_F(FrameLinkReceiveTest, CountersFollowTriesRestartsAndSentFrames) {
    link.answers = {PhoneAnswer::Silent, PhoneAnswer::Silent, PhoneAnswer::Nak, PhoneAnswer::Ack};
    const Bytes message = Message(0x30, Pattern(5, 0));
    ASSERT_TRUE(link.Send(message));

    const std::vector<SentFrame> frames = link.SentFrames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(Count(LinkCounter::FramesSent), 4u);
    EXPECT_EQ(Count(LinkCounter::BytesSent), 4 * frame::DataFrameBytes(frame::LengthField(5)));
    EXPECT_EQ(Count(LinkCounter::RetriesAfterTimeout), 2u);
    EXPECT_EQ(Count(LinkCounter::Restarts), 1u);
    EXPECT_EQ(Count(LinkCounter::NaksReceived), 1u);
    EXPECT_EQ(Count(LinkCounter::AcksReceived), 1u);

    // Three unanswered tries: the last one is no retry.
    link.answers = {PhoneAnswer::Silent, PhoneAnswer::Silent, PhoneAnswer::Silent};
    EXPECT_FALSE(link.Send(message));
    EXPECT_EQ(Count(LinkCounter::RetriesAfterTimeout), 4u);
}

// Each first fragment of a message that never goes on drops the one before it.
TEST_F(FrameLinkReceiveTest, EveryMessageGivenUpAfterItsFirstFragmentIsCountedOnce) {
    for (int k = 0; k < 600; ++k) {
        ASSERT_TRUE(link.Receive(PhoneFrame(kType, Pattern(120, 0), 2,
                                            static_cast<uint8_t>(k & frame::kSeqNumberMask))));
    }
    EXPECT_TRUE(link.delivered.empty());
    EXPECT_EQ(Count(LinkCounter::DroppedUnfinished), 599u);
}

} // namespace
