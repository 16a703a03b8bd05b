// The frame link layer on a virtual clock: frames on the wire, acknowledgement waits and retries,
// wake-up bursts, parsing, acknowledging and reassembling received frames. The far end is a
// scripted phone inside the test (FrameLinkFixture.h): a real device cannot be told to answer
// a given frame wrongly or late, and the retry timing is checked in virtual time.
#include "serial/FrameLinkFixture.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

using namespace framelink;

namespace {

// The virtual time one unanswered try costs. VirtualClock adds the link's own time-out to its
// tick, so this value shows up as the distance between two writes of the same frame.
constexpr uint32_t kAckWaitMs = 3000;
constexpr uint32_t kWakeUpPauseMs = 100;

// Each test gets a new clock and a new link, so it starts with no sequence number used and no
// activity noted. Tests that walk a table of cases mostly build their own pair per case, because
// numbering and activity time would otherwise carry over from one case to the next.
class FrameLinkTest : public ::testing::Test {
protected:
    // Sends count one-fragment messages the phone acknowledges; afterwards the next message
    // carries number count modulo 8.
    void SendGoodMessages(int count) {
        // An empty answer script means an acknowledgement, so the messages go out at the first
        // try. On a new link they use numbers 0, 1, 2 and so on, and the first one also takes the
        // wake-up burst. A failed assertion leaves only this helper, not the test that called it.
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(link.Send(Message(0x30, {static_cast<uint8_t>(i)})));
        }
    }

    // Clears what was recorded, not the link: its numbering, its last activity time, the scripted
    // answers and the clock stay as they are.
    void ForgetWire() {
        link.writes.clear();
        clock.pauses.clear();
    }

    // The sequence byte of the next message's first frame.
    uint8_t NextFirstSequence() {
        // Counting the data frames first makes frames[before] the first one of the new message,
        // whatever was recorded earlier and whether or not a burst precedes it. The probe message
        // is a real one and uses up a number when it is acknowledged.
        const size_t before = link.SentFrames().size();
        EXPECT_TRUE(link.Send(Message(0x31, {0xEE})));
        const std::vector<SentFrame> frames = link.SentFrames();
        // With no new frame the result is 0, which matches none of the sequence bytes the callers
        // expect, so the test fails without reading past the end.
        return frames.size() > before ? frames[before].sequence : 0;
    }

    // The counterpart of PhoneAck with the two addresses exchanged: here the phone is the
    // receiver. The type is that of the frame being answered.
    Bytes PcAck(uint8_t type, uint8_t sequence) {
        Bytes ack(frame::kAckFrameBytes);
        frame::BuildAckFrame(ack.data(), frame::kPhoneAddress, frame::kPcAddress, type, sequence);
        return ack;
    }

    // The message the PC hands up for a one-frame message.
    static Bytes Delivered(const Bytes& phoneFrame, const Bytes& data) {
        // The header is copied as the phone sent it, length field included. Fragment count,
        // sequence byte, padding and checksums are not part of a message handed up.
        Bytes message(phoneFrame.begin(), phoneFrame.begin() + frame::kHeaderBytes);
        message.insert(message.end(), data.begin(), data.end());
        return message;
    }

    // The clock must stay declared before the link: members are built in this order, and the link
    // is built on a reference to the clock.
    VirtualClock clock;
    ScriptedLink link{clock};
};

// ---- Sending ----

TEST_F(FrameLinkTest, FirstMessageGoesOutAfterWakeUpBurstAndPause) {
    // The length field in this header, 4, is not what goes out: the four payload bytes plus
    // fragment count and sequence byte give 6 on the wire.
    const Bytes probe = {0x1E, 0x00, 0x10, 0xDA, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00};

    ASSERT_TRUE(link.Send(probe));

    ASSERT_EQ(link.writes.size(), 2u);
    EXPECT_EQ(link.writes[0].bytes, kWakeUpBurst);
    EXPECT_EQ(link.writes[0].at, kStartTick);
    const std::vector<std::pair<uint32_t, uint32_t>> pauses = {{kStartTick, kWakeUpPauseMs}};
    EXPECT_EQ(clock.pauses, pauses);
    // The last two bytes are the XOR over the even and the odd positions: 1E^10^01 = 0F, and
    // DA^06^01^60 = BD. The 0x60 before them is number 0 with the first-fragment and reset flags.
    EXPECT_EQ(link.writes[1].bytes, (Bytes{0x1E, 0x00, 0x10, 0xDA, 0x00, 0x06, 0x00, 0x01, 0x00,
                                           0x00, 0x01, 0x60, 0x0F, 0xBD}));
    EXPECT_EQ(link.writes[1].at, kStartTick + kWakeUpPauseMs);
}

TEST_F(FrameLinkTest, OddLengthFieldGetsPaddingBeforeChecksums) {
    // Takes the wake-up burst and the reset flag out of the way, so the message under test is a
    // single write with sequence byte 0x41.
    SendGoodMessages(1);
    ForgetWire();

    ASSERT_TRUE(link.Send({0x1E, 0x00, 0x10, 0xD7, 0x00, 0x05, 0x00, 0x01, 0x00}));

    ASSERT_EQ(link.writes.size(), 1u);
    // Three payload bytes give the odd length field 5. The 00 after the 0x41 is the padding; it is
    // not counted in the length field, but it puts the checksums on an even position: 1E^10^41 =
    // 4F and D7^05^01^01 = D2.
    EXPECT_EQ(link.writes[0].bytes, (Bytes{0x1E, 0x00, 0x10, 0xD7, 0x00, 0x05, 0x00, 0x01, 0x00,
                                           0x01, 0x41, 0x00, 0x4F, 0xD2}));
}

TEST_F(FrameLinkTest, PayloadIsCutIntoFragmentsOfAtMost120Bytes) {
    struct Case {
        size_t payloadBytes;
        std::vector<size_t> dataParts;
    };
    // An empty payload still makes one frame, with no data. The last case is the largest message:
    // 255 fragments of 120 bytes are 30600, and the fragment count has only one byte.
    const Case cases[] = {
        {0, {0}},          {120, {120}},         {121, {120, 1}},
        {240, {120, 120}}, {241, {120, 120, 1}}, {30600, std::vector<size_t>(255, 120)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("payload of " + std::to_string(c.payloadBytes) + " bytes");
        // A new link per case makes each message start at number 0 with the reset flag, which the
        // sequence check below counts on.
        VirtualClock freshClock;
        ScriptedLink fresh(freshClock);
        const Bytes payload = Pattern(c.payloadBytes, 0x11);

        ASSERT_TRUE(fresh.Send(Message(0x42, payload)));

        const std::vector<SentFrame> frames = fresh.SentFrames();
        ASSERT_EQ(frames.size(), c.dataParts.size());
        size_t offset = 0;
        for (size_t k = 0; k < frames.size(); ++k) {
            SCOPED_TRACE("fragment " + std::to_string(k));
            EXPECT_TRUE(frames[k].wellFormed);
            EXPECT_EQ(frames[k].type, 0x42);
            EXPECT_EQ(frames[k].lengthField, c.dataParts[k] + 2);
            EXPECT_EQ(frames[k].data,
                      Bytes(payload.begin() + offset, payload.begin() + offset + c.dataParts[k]));
            // The count tells how many fragments are left, this one included: 3, 2, 1 for a
            // payload of 241 bytes.
            EXPECT_EQ(frames[k].fragmentCount, frames.size() - k);
            // Only the first fragment carries flags. The later ones have the bare number, which
            // wraps within a long message: fragment 7 has 7, fragment 8 has 0.
            EXPECT_EQ(frames[k].sequence, k == 0 ? 0x60 : k % 8);
            offset += c.dataParts[k];
        }
    }
}

TEST_F(FrameLinkTest, InvalidOrOversizedMessagesAreRefusedWithNothingWritten) {
    // One byte more than 255 * 120, so it would need a 256th fragment.
    const Bytes tooLarge = Message(0x42, Bytes(30601, 0xAB));
    const Bytes tooShort = {0x1E, 0x00, 0x10, 0x42, 0x00};
    struct Case {
        const char* what;
        const uint8_t* data;
        uint32_t length;
    };
    const Case cases[] = {
        {"null data", nullptr, 10},
        {"shorter than a header", tooShort.data(), static_cast<uint32_t>(tooShort.size())},
        {"more than 255 fragments", tooLarge.data(), static_cast<uint32_t>(tooLarge.size())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(link.TransmitMessage(c.data, c.length));
        EXPECT_TRUE(link.writes.empty());
    }
    // A refused message leaves the sequence state alone: the first sent one still resets it.
    EXPECT_EQ(NextFirstSequence(), 0x60);
}

TEST_F(FrameLinkTest, SequenceNumberWrapsAfterSeven) {
    // Nine messages run through the eight numbers and one beyond. The ninth has 0x40 and not 0x60:
    // wrapping to number 0 is no reset of the numbering.
    SendGoodMessages(9);

    std::vector<uint8_t> sequences;
    for (const SentFrame& sent : link.SentFrames()) {
        sequences.push_back(sent.sequence);
    }
    EXPECT_EQ(sequences,
              (std::vector<uint8_t>{0x60, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x40}));
}

TEST_F(FrameLinkTest, UnansweredFrameIsTriedThreeTimesAndItsNumberReused) {
    SendGoodMessages(3);
    ForgetWire();
    // The three good messages used numbers 0 to 2, so the unanswered one has 3. Its tries are due
    // at start, start + 3000 and start + 6000.
    const uint32_t start = clock.now;
    link.answers = {PhoneAnswer::Silent, PhoneAnswer::Silent, PhoneAnswer::Silent};

    EXPECT_FALSE(link.Send(Message(0x42, {1, 2, 3})));

    ASSERT_EQ(link.writes.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(link.writes[k].at, start + k * kAckWaitMs);
        EXPECT_EQ(ReadSentFrame(link.writes[k].bytes).sequence, 0x43);
    }
    // Without this, front() below would be the first unanswered try and not the first write of the
    // next message.
    ForgetWire();
    EXPECT_EQ(NextFirstSequence(), 0x43);
    // The third try was written at start + 6000 and its wait ended at start + 9000. That is 3000
    // ms of silence, too little for a burst.
    EXPECT_NE(link.writes.front().bytes, kWakeUpBurst);
}

// The third message (sequence byte 0x42) meets each way of answering it.
TEST_F(FrameLinkTest, EachWayOfAnsweringAFrame) {
    using A = PhoneAnswer;
    // writtenAfterMs and sequences run in parallel, one entry for each expected write, and
    // nextSequence belongs to the message sent afterwards. Answers beyond the scripted ones are
    // acknowledgements.
    struct Case {
        const char* what;
        std::vector<PhoneAnswer> answers;
        bool sent;
        std::vector<uint32_t> writtenAfterMs;
        std::vector<uint8_t> sequences;
        uint8_t nextSequence;
    };
    // The next number tells what the link kept: an acknowledged 0x42 leads to 0x43, a failed one
    // is used again, and an acknowledged restart at 0x60 leads to 0x41. In the case of three fresh
    // tries, two silent waits bring the clock to 6000, the refusal comes at once, and the
    // restarted frame goes out at 6000, 9000 and 12000. In the late case the acknowledgement
    // arrives as the first wait ends; if it counted for the second try, there would be no third
    // write.
    const Case cases[] = {
        {"acknowledged", {A::Ack}, true, {0}, {0x42}, 0x43},
        {"acknowledged with bad checksums", {A::AckBadChecksums}, true, {0}, {0x42}, 0x43},
        {"wrong number ends the try at once",
         {A::WrongNumber, A::Ack},
         true,
         {0, 0},
         {0x42, 0x42},
         0x43},
        {"wrong type ends the try at once",
         {A::WrongType, A::Ack},
         true,
         {0, 0},
         {0x42, 0x42},
         0x43},
        {"silence costs a whole wait", {A::Silent, A::Ack}, true, {0, 3000}, {0x42, 0x42}, 0x43},
        {"three silent tries",
         {A::Silent, A::Silent, A::Silent},
         false,
         {0, 3000, 6000},
         {0x42, 0x42, 0x42},
         0x42},
        {"a late acknowledgement is not taken for the next try",
         {A::LateAck, A::Silent, A::Silent},
         false,
         {0, 3000, 6000},
         {0x42, 0x42, 0x42},
         0x42},
        {"negative acknowledgement restarts the numbering",
         {A::Nak, A::Ack},
         true,
         {0, 0},
         {0x42, 0x60},
         0x41},
        {"negative acknowledgement brings three fresh tries",
         {A::Silent, A::Silent, A::Nak, A::Silent, A::Silent, A::Ack},
         true,
         {0, 3000, 6000, 6000, 9000, 12000},
         {0x42, 0x42, 0x42, 0x60, 0x60, 0x60},
         0x41},
        {"restarted frame unanswered",
         {A::Nak, A::Silent, A::Silent, A::Silent},
         false,
         {0, 0, 3000, 6000},
         {0x42, 0x60, 0x60, 0x60},
         0x40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualClock freshClock;
        ScriptedLink fresh(freshClock);
        // These use 0x60 and 0x41, so the message under test starts at 0x42.
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(fresh.Send(Message(0x30, {0x01})));
        }
        fresh.writes.clear();
        const uint32_t start = freshClock.now;
        fresh.answers.assign(c.answers.begin(), c.answers.end());

        EXPECT_EQ(fresh.Send(Message(0x42, {7, 8, 9})), c.sent);

        ASSERT_EQ(fresh.writes.size(), c.writtenAfterMs.size());
        for (size_t k = 0; k < fresh.writes.size(); ++k) {
            const SentFrame sent = ReadSentFrame(fresh.writes[k].bytes);
            EXPECT_EQ(fresh.writes[k].at - start, c.writtenAfterMs[k]) << "write " << k;
            EXPECT_EQ(sent.sequence, c.sequences[k]) << "write " << k;
            EXPECT_EQ(sent.data, (Bytes{7, 8, 9}));
            EXPECT_EQ(sent.fragmentCount, 1);
            EXPECT_TRUE(sent.wellFormed);
        }
        fresh.answers.clear();
        ASSERT_TRUE(fresh.Send(Message(0x31, {0xEE})));
        // The earlier writes are still recorded, so the newest data frame is the one to look at.
        EXPECT_EQ(fresh.SentFrames().back().sequence, c.nextSequence);
    }
}

TEST_F(FrameLinkTest, NegativeAcknowledgementResendsTheSameFragmentWith0x60) {
    SendGoodMessages(1);
    ForgetWire();
    const Bytes payload = Pattern(241, 0x20);
    // The script answers frames, not messages: the first fragment is taken, the second refused.
    // The two frames after that find the script empty and are acknowledged.
    link.answers = {PhoneAnswer::Ack, PhoneAnswer::Nak};

    ASSERT_TRUE(link.Send(Message(0x42, payload)));

    const std::vector<SentFrame> frames = link.SentFrames();
    ASSERT_EQ(frames.size(), 4u);
    const Bytes second(payload.begin() + 120, payload.begin() + 240);
    EXPECT_EQ(frames[0].sequence, 0x41);
    EXPECT_EQ(frames[0].fragmentCount, 3);
    EXPECT_EQ(frames[1].sequence, 0x02);
    EXPECT_EQ(frames[1].fragmentCount, 2);
    EXPECT_EQ(frames[1].data, second);
    // The restarted fragment gets number 0 and both flags although it is the second of the
    // message. Its data and its fragment count of 2 stay, and the last fragment is numbered on
    // from it with 1.
    EXPECT_EQ(frames[2].sequence, 0x60);
    EXPECT_EQ(frames[2].fragmentCount, 2);
    EXPECT_EQ(frames[2].data, second);
    EXPECT_EQ(frames[3].sequence, 0x01);
    EXPECT_EQ(frames[3].fragmentCount, 1);
    EXPECT_EQ(frames[3].data, Bytes(payload.begin() + 240, payload.end()));
}

// A stale duplicate acknowledgement uses up a try, and an acknowledgement that comes after the
// one that carried the link on belongs to no frame on the line: neither may count for the frame
// the phone refused. Here the phone acknowledges the first fragment's two tries, the second of
// them only once the next fragment is out, and refuses that next fragment; after the refusal it
// answers nothing more.
TEST_F(FrameLinkTest, ARefusalAfterAStaleAcknowledgementRestartsTheRefusedFragment) {
    SendGoodMessages(1);
    ForgetWire();
    const Bytes payload = Pattern(241, 0x20);
    link.answers = {PhoneAnswer::AckOfPrevious, PhoneAnswer::Ack,
                    PhoneAnswer::AckOfPreviousThenNak};
    link.answers.resize(20, PhoneAnswer::Silent);

    EXPECT_FALSE(link.Send(Message(0x42, payload))) << "the refused fragment never got through";

    std::vector<std::pair<uint8_t, uint8_t>> countsAndSequences;
    for (const SentFrame& frame : link.SentFrames()) {
        countsAndSequences.emplace_back(frame.fragmentCount, frame.sequence);
    }
    // The stale duplicate ends the try of the frame on the line, which goes again; the refusal
    // then restarts that fragment with fresh tries, and the fragment after it is never written.
    const std::vector<std::pair<uint8_t, uint8_t>> expected = {
        {3, 0x41}, {3, 0x41}, {2, 0x02}, {2, 0x02}, {2, 0x60}, {2, 0x60}, {2, 0x60}};
    EXPECT_EQ(countsAndSequences, expected);
    EXPECT_EQ(link.Counters().Value(LinkCounter::Restarts), 1u);
}

TEST_F(FrameLinkTest, RestartsAfterNegativeAcknowledgementsAreBounded) {
    struct Case {
        const char* what;
        size_t negativeAnswers;
        bool sent;
    };
    const Case cases[] = {
        {"eight restarts, then acknowledged", 8, true},
        {"a phone that refuses every frame", 50, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualClock freshClock;
        ScriptedLink fresh(freshClock);
        fresh.answers.assign(c.negativeAnswers, PhoneAnswer::Nak);

        EXPECT_EQ(fresh.Send(Message(0x42, {1})), c.sent);

        // One first frame and eight restarts make nine in both cases. With eight refusals the
        // ninth frame is acknowledged; otherwise it is refused as well and the message fails.
        EXPECT_EQ(fresh.SentFrames().size(), 9u);
        // Of the 50 refusals 41 are left over; they would be given to the next message.
        fresh.answers.clear();
        ASSERT_TRUE(fresh.Send(Message(0x31, {0xEE})));
        // After a success number 0 is used up and 1 follows. After the last refusal the numbering
        // starts again with the reset flag, unlike after a restarted frame that met only silence,
        // where 0x40 follows.
        EXPECT_EQ(fresh.SentFrames().back().sequence, c.sent ? 0x41 : 0x60);
    }
}

TEST_F(FrameLinkTest, WriteStatusDecidesWhetherTriesGoOn) {
    struct Case {
        const char* what;
        int32_t status;
        bool sent;
        std::vector<uint32_t> writtenAfterMs;
    };
    // The scripted phone answers a write whose status is not negative, so the frame with status
    // 0x360B does get its acknowledgement and still counts as not sent. E_FAIL is negative: no
    // answer comes, the wait of 3000 ms runs out, and the second try succeeds.
    const Case cases[] = {
        {"port closed stops at once", kPortClosed, false, {0}},
        {"any status with the low word 0x360B stops", 0x0000360B, false, {0}},
        {"another failure costs the wait", E_FAIL, true, {0, 3000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualClock freshClock;
        ScriptedLink fresh(freshClock);
        // The first message takes the burst. Without it the scripted status would be used up by
        // the burst and not by the data frame.
        ASSERT_TRUE(fresh.Send(Message(0x30, {1})));
        fresh.writes.clear();
        const uint32_t start = freshClock.now;
        fresh.writeResults = {c.status};

        EXPECT_EQ(fresh.Send(Message(0x42, {1})), c.sent);

        ASSERT_EQ(fresh.writes.size(), c.writtenAfterMs.size());
        for (size_t k = 0; k < fresh.writes.size(); ++k) {
            EXPECT_EQ(fresh.writes[k].at - start, c.writtenAfterMs[k]);
        }
    }
}

// The next fragment's frame waits for the acknowledgement of the one before; a write the port
// refused ends the message, and an acknowledgement that comes after that writes nothing.
TEST_F(FrameLinkTest, PortClosedLeavesNoNextFrameForALaterAcknowledgement) {
    SendGoodMessages(1);
    ForgetWire();
    link.writeResults = {kPortClosed};
    // Two full fragments, so that there is a second frame which could wrongly follow the first.
    ASSERT_FALSE(link.Send(Message(0x42, Pattern(2 * frame::kMaxFragmentData, 1))));
    ASSERT_EQ(link.SentFrames().size(), 1u);
    const SentFrame refused = link.SentFrames().front();

    // This answer fits the refused frame in type and number. The mask takes off the first-fragment
    // flag, since an acknowledgement carries the number alone.
    ASSERT_TRUE(link.Receive(PhoneAck(refused.type, refused.sequence & frame::kSeqNumberMask)));
    EXPECT_EQ(link.SentFrames().size(), 1u);
}

TEST_F(FrameLinkTest, PortClosedLeavesLastActivityTimeAlone) {
    SendGoodMessages(1); // last activity: kStartTick + 100
    clock.now += 1000;
    link.writeResults = {kPortClosed};
    ASSERT_FALSE(link.Send(Message(0x42, {1})));
    EXPECT_EQ(clock.now, kStartTick + kWakeUpPauseMs + 1000); // no wait either

    // 3500 ms after the refused write but 4500 ms after the last real activity.
    clock.now += 3500;
    ForgetWire();
    ASSERT_TRUE(link.Send(Message(0x42, {1})));
    ASSERT_FALSE(link.writes.empty());
    // Counted from the refused write, the silence would be 3500 ms and there would be no burst;
    // the burst shows that the refused write did not move the activity time.
    EXPECT_EQ(link.writes.front().bytes, kWakeUpBurst);
}

TEST_F(FrameLinkTest, WakeUpBurstFollowsMoreThan4000MsOfSilence) {
    struct Case {
        const char* what;
        uint32_t startTick;
        uint32_t silenceMs;
        bool burst;
    };
    // Both wrap cases first send at 0xFFFFFE00, which moves the tick to 0xFFFFFE64 by the pause
    // after the burst. 0x300 ms later it is 0x164, and the unsigned difference is still 0x300.
    // After 4001 ms it is 3589, a tick below the limit, yet the difference is 4001 and the burst
    // is due.
    const Case cases[] = {
        {"4000 ms", kStartTick, 4000, false},
        {"4001 ms", kStartTick, 4001, true},
        {"short silence across the tick wrap", 0xFFFFFE00u, 0x300, false},
        {"long silence across the tick wrap", 0xFFFFFE00u, 4001, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualClock freshClock;
        freshClock.now = c.startTick;
        ScriptedLink fresh(freshClock);
        ASSERT_TRUE(fresh.Send(Message(0x30, {1})));
        fresh.writes.clear();
        freshClock.pauses.clear();
        // The acknowledgement of the first message came without any wait, so the silence runs from
        // that frame's write.
        freshClock.now += c.silenceMs;

        ASSERT_TRUE(fresh.Send(Message(0x42, {1})));

        EXPECT_EQ(fresh.writes.front().bytes == kWakeUpBurst, c.burst);
        EXPECT_EQ(freshClock.pauses.size(), c.burst ? 1u : 0u);
    }
}

TEST_F(FrameLinkTest, FirstFrameIsWokenOnlyOnceTheTickIsPast4000) {
    struct Case {
        uint32_t tick;
        bool burst;
    };
    // A link that has sent nothing behaves as if its last activity had been at tick 0, so the same
    // limit applies to the tick itself: 4000 is not yet enough, 4001 is.
    for (const Case c : {Case{4000, false}, Case{4001, true}}) {
        SCOPED_TRACE("tick " + std::to_string(c.tick));
        VirtualClock freshClock;
        freshClock.now = c.tick;
        ScriptedLink fresh(freshClock);

        ASSERT_TRUE(fresh.Send(Message(0x42, {1})));

        EXPECT_EQ(fresh.writes.front().bytes == kWakeUpBurst, c.burst);
    }
}

TEST_F(FrameLinkTest, WrittenAcknowledgementCountsAsActivity) {
    SendGoodMessages(1);
    clock.now += 3000;
    // The sequence byte 0x41 asks for an acknowledgement, and it is this write by the link that
    // restarts the count of silence.
    ASSERT_TRUE(link.Receive(PhoneFrame(0x15, {1}, 1, 0x41)));
    clock.now += 3000; // 6000 ms after the last frame sent, 3000 after the acknowledgement
    ForgetWire();

    ASSERT_TRUE(link.Send(Message(0x42, {1})));

    EXPECT_NE(link.writes.front().bytes, kWakeUpBurst);
}

TEST_F(FrameLinkTest, FragmentsOfOneMessageGetNoBurstBetweenThem) {
    SendGoodMessages(1);
    ForgetWire();
    // The first fragment takes 6000 ms; the second follows its acknowledgement.
    link.answers = {PhoneAnswer::Silent, PhoneAnswer::Silent, PhoneAnswer::Ack};

    ASSERT_TRUE(link.Send(Message(0x42, Bytes(121, 0x01))));

    // Three tries of the 120-byte fragment and one of the fragment with the last byte.
    EXPECT_EQ(link.SentFrames().size(), 4u);
    for (const ScriptedLink::Write& write : link.writes) {
        EXPECT_NE(write.bytes, kWakeUpBurst);
    }
}

TEST_F(FrameLinkTest, ResetLinkStartsTheNumberingAgain) {
    // Without the reset the next message would carry 0x43.
    SendGoodMessages(3);

    link.ResetLink();

    EXPECT_EQ(NextFirstSequence(), 0x60);
}

// ---- Receiving ----

TEST_F(FrameLinkTest, GoodFrameIsAcknowledgedWithItsNumber) {
    ASSERT_TRUE(link.Receive(PhoneFrame(0x15, {0xAA, 0xBB}, 1, 0x43)));

    ASSERT_EQ(link.writes.size(), 1u);
    // The acknowledgement has the number 3 without the first-fragment flag, behind the type of the
    // frame it answers. Its checksums are 1E^10^15 = 1B and 7F^02^03 = 7E.
    EXPECT_EQ(link.writes[0].bytes,
              (Bytes{0x1E, 0x00, 0x10, 0x7F, 0x00, 0x02, 0x15, 0x03, 0x1B, 0x7E}));
    ASSERT_EQ(link.delivered.size(), 1u);
}

// One link takes these frames in turn; each step depends on the ones before it.
TEST_F(FrameLinkTest, SequenceBytesDecideAcknowledgementAndRepeats) {
    // Lies outside the range of a byte, so it cannot be mistaken for an expected sequence byte;
    // this is why Step holds the answer as an int.
    constexpr int kNoAnswer = -1;
    struct Step {
        const char* what;
        uint8_t sequence;
        bool corrupt;
        int answer;
        bool takenIn;
    };
    // A taken frame's number is remembered, and the same number again is refused with bit 7 set:
    // 0x41 gives 0x81. The reset flag in 0x61 makes the link forget it. A damaged frame is not
    // remembered, so its next try is new. Bit 7 in 0xC3 asks for no answer: the frame is taken in
    // and its repeat dropped, both without a write.
    const Step steps[] = {
        {"new frame", 0x41, false, 0x01, true},
        {"the same frame again is a repeat", 0x41, false, 0x81, false},
        {"with the reset flag it is new", 0x61, false, 0x01, true},
        {"bad checksum", 0x42, true, kNoAnswer, false},
        {"the next try after a bad checksum", 0x42, false, 0x02, true},
        {"not to be acknowledged", 0xC3, false, kNoAnswer, true},
        {"repeat of one not to be acknowledged", 0xC3, false, kNoAnswer, false},
        {"new frame", 0x44, false, 0x04, true},
        {"a damaged repeat is not answered", 0x44, true, kNoAnswer, false},
        {"the good repeat after it is refused", 0x44, false, 0x84, false},
    };
    for (size_t k = 0; k < std::size(steps); ++k) {
        const Step& step = steps[k];
        SCOPED_TRACE(step.what);
        // Each step needs data of its own. A frame with the reset flag and the same content right
        // after a refusal would be taken for the restarted copy, acknowledged but not handed up,
        // and the third step would fail.
        const Bytes data = Pattern(3, static_cast<uint8_t>(k * 16));
        Bytes input = PhoneFrame(0x15, data, 1, step.sequence);
        if (step.corrupt) {
            // Changes one bit of the second checksum, leaving the sequence byte readable.
            input.back() ^= 0x01;
        }
        link.writes.clear();
        link.delivered.clear();

        ASSERT_TRUE(link.Receive(input));

        if (step.answer == kNoAnswer) {
            EXPECT_TRUE(link.writes.empty());
        } else {
            ASSERT_EQ(link.writes.size(), 1u);
            EXPECT_EQ(link.writes[0].bytes, PcAck(0x15, static_cast<uint8_t>(step.answer)));
        }
        if (step.takenIn) {
            ASSERT_EQ(link.delivered.size(), 1u);
            EXPECT_EQ(link.delivered[0], Delivered(input, data));
        } else {
            EXPECT_TRUE(link.delivered.empty());
        }
    }
}

TEST_F(FrameLinkTest, FragmentsAreDeliveredOnceAsFirstHeaderAndAllDataParts) {
    const Bytes first = Pattern(120, 0x00);
    const Bytes last = Pattern(5, 0x80);
    const Bytes firstFrame = PhoneFrame(0x21, first, 2, 0x40);

    ASSERT_TRUE(link.Receive(firstFrame));
    EXPECT_TRUE(link.delivered.empty());
    ASSERT_TRUE(link.Receive(PhoneFrame(0x21, last, 1, 0x01)));

    // Only the first header goes into the message, and its length field still tells of the first
    // fragment alone: 122 for 120 data bytes.
    Bytes expected = Delivered(firstFrame, first);
    expected.insert(expected.end(), last.begin(), last.end());
    ASSERT_EQ(link.delivered.size(), 1u);
    EXPECT_EQ(link.delivered[0], expected);
    EXPECT_EQ(link.writes.size(), 2u);
}

TEST_F(FrameLinkTest, OneFramePerCallAndOnlyFramesForThePc) {
    const Bytes first = PhoneFrame(0x15, {1, 2}, 1, 0x41);
    const Bytes second = PhoneFrame(0x15, {3, 4}, 1, 0x42);
    Bytes notForPc = first;
    notForPc[1] = frame::kPhoneAddress;
    // The first argument is taken by value, so the frames used in several cases stay unchanged.
    const auto joined = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* what;
        Bytes input;
        Bytes expected; // the one message handed up; empty for none
    };
    const Case cases[] = {
        {"bytes before the start byte are skipped", joined({0x00, 0x55, 0xFF}, first),
         Delivered(first, {1, 2})},
        {"only the first of two frames is taken", joined(first, second), Delivered(first, {1, 2})},
        {"a frame not for the PC ends the call", joined(notForPc, second), {}},
        {"an acknowledgement ends the call", joined(PhoneAck(0x15, 0x01), second), {}},
        {"a frame cut short is lost", Bytes(first.begin(), first.end() - 1), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualClock freshClock;
        ScriptedLink fresh(freshClock);

        ASSERT_TRUE(fresh.Receive(c.input));

        if (c.expected.empty()) {
            EXPECT_TRUE(fresh.delivered.empty());
            EXPECT_TRUE(fresh.writes.empty());
        } else {
            ASSERT_EQ(fresh.delivered.size(), 1u);
            EXPECT_EQ(fresh.delivered[0], c.expected);
            // A single acknowledgement: the second frame in the same input is neither answered nor
            // kept for a later call.
            EXPECT_EQ(fresh.writes.size(), 1u);
        }
    }
}

TEST_F(FrameLinkTest, NullOrShortInputIsRefused) {
    const Bytes header = {0x1E, 0x10, 0x00, 0x15, 0x00, 0x05};
    struct Case {
        const char* what;
        const uint8_t* data;
        uint32_t count;
        bool result;
    };
    // Six bytes are the least the parser accepts. The result true says only that the input was
    // long enough to look at; a header alone brings neither a message nor an answer.
    const Case cases[] = {
        {"null", nullptr, 10, false},
        {"empty", header.data(), 0, false},
        {"five bytes", header.data(), 5, false},
        {"a header alone", header.data(), 6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(link.ParseFrame(c.data, c.count), c.result);
    }
    EXPECT_TRUE(link.writes.empty());
    EXPECT_TRUE(link.delivered.empty());
}

TEST_F(FrameLinkTest, DataPartIsCountedByAnEightBitCounter) {
    struct Case {
        const char* what;
        uint16_t lengthField;
        size_t dataBytes;
        bool takenIn;
    };
    // The length field counts the data plus two bytes, so 257 means 255 data bytes, the most eight
    // bits can count. 258 would need 256, which such a counter cannot reach, and the frame does
    // not come to its end. The receiver thus takes larger fragments than the 120 bytes the link
    // sends.
    const Case cases[] = {
        {"one data byte", 3, 1, true},
        {"255 data bytes", 257, 255, true},
        {"L = 2 is a frame without data", 2, 0, true},
        {"L = 258 never ends", 258, 256, false},
        {"L = 0 never ends", 0, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualClock freshClock;
        ScriptedLink fresh(freshClock);
        const Bytes data = Pattern(c.dataBytes, 0x01);
        const Bytes input = PhoneFrameWithLength(0x15, c.lengthField, data, 1, 0x41);

        // The call returns true for the frames that never end as well; only the missing message
        // and acknowledgement tell them apart.
        ASSERT_TRUE(fresh.Receive(input));

        if (c.takenIn) {
            ASSERT_EQ(fresh.delivered.size(), 1u);
            EXPECT_EQ(fresh.delivered[0], Delivered(input, data));
            EXPECT_EQ(fresh.writes.size(), 1u);
        } else {
            EXPECT_TRUE(fresh.delivered.empty());
            EXPECT_TRUE(fresh.writes.empty());
        }
    }
}

TEST_F(FrameLinkTest, ResetLinkDiscardsAHalfGatheredMessage) {
    ASSERT_TRUE(link.Receive(PhoneFrame(0x21, {1, 2, 3}, 2, 0x41)));

    link.ResetLink();
    // Count 1 would follow on from the 2 before it. If the reset kept either the gathered part or
    // the last number, the data would be joined to 1, 2, 3 or the frame refused as a repeat.
    const Bytes alone = PhoneFrame(0x21, {4, 5}, 1, 0x01); // same number: new after the reset
    ASSERT_TRUE(link.Receive(alone));

    ASSERT_EQ(link.delivered.size(), 1u);
    EXPECT_EQ(link.delivered[0], Delivered(alone, {4, 5}));
    EXPECT_EQ(link.writes.back().bytes, PcAck(0x21, 0x01));
}

// Receives a message of 255 fragments of 255 data bytes, with numbers 0, 1, 2, ... (the first
// with the reset flag) and fragment counts 255 down to 1.
void ReceiveLargestMessage(ScriptedLink& link, Bytes& expected) {
    for (size_t k = 0; k < 255; ++k) {
        const Bytes data = Pattern(255, static_cast<uint8_t>(k));
        const uint8_t sequence = k == 0 ? 0x60 : static_cast<uint8_t>(k % 8);
        const Bytes input = PhoneFrame(0x21, data, static_cast<uint8_t>(255 - k), sequence);
        ASSERT_TRUE(link.Receive(input));
        // Adds the six header bytes for the first fragment and an empty range for the others.
        expected.insert(expected.end(), input.begin(), input.begin() + (k == 0 ? 6 : 0));
        expected.insert(expected.end(), data.begin(), data.end());
    }
}

TEST_F(FrameLinkTest, LargestMessageIsGatheredWhole) {
    Bytes expected;
    ReceiveLargestMessage(link, expected);

    ASSERT_EQ(link.delivered.size(), 1u);
    // 65031 bytes: one header and 65025 bytes of data.
    EXPECT_EQ(link.delivered[0].size(), 6u + 255 * 255);
    EXPECT_EQ(link.delivered[0], expected);
}

// The phone gives a message up after some of its fragments and sends the next one: a count
// that does not follow on drops the half-gathered message, and the next one arrives alone. (A
// next message whose first count happens to follow on cannot be told from the rest.)
TEST_F(FrameLinkTest, AMessageThePhoneGaveUpIsDroppedAtItsNextOne) {
    // After the counts 3 and 2 the link expects 1. None of these first counts is 1, so each shows
    // that a new message has begun.
    const struct {
        const char* what;
        uint8_t nextCount; // the first fragment count of the next message
    } cases[] = {{"a next message of two fragments", 2},
                 {"a next message of as many fragments", 3},
                 {"a next message of more fragments", 5}};
    for (const auto& c : cases) {
        ScriptedLink fresh{clock};
        ASSERT_TRUE(fresh.Receive(PhoneFrame(0x21, {1, 1}, 3, 0x60)));
        ASSERT_TRUE(fresh.Receive(PhoneFrame(0x21, {2, 2}, 2, 0x01)));
        Bytes first;
        Bytes body;
        for (uint8_t k = 0; k < c.nextCount; ++k) {
            const auto count = static_cast<uint8_t>(c.nextCount - k);
            // The new message goes on from number 1 of the dropped one: 0x42, then 3, 4 and so on.
            // At most five fragments reach number 6, so no wrap is needed here.
            const uint8_t sequence = static_cast<uint8_t>(k == 0 ? 0x42 : 2 + k);
            const Bytes input = PhoneFrame(0x22, {static_cast<uint8_t>(7 + k)}, count, sequence);
            if (k == 0) {
                first = input;
            }
            body.push_back(static_cast<uint8_t>(7 + k));
            ASSERT_TRUE(fresh.Receive(input));
        }
        ASSERT_EQ(fresh.delivered.size(), 1u) << c.what;
        EXPECT_EQ(fresh.delivered[0], Delivered(first, body)) << c.what;
        // Counts messages, not fragments: two fragments were dropped but the counter goes up by
        // one.
        EXPECT_EQ(fresh.Counters().Value(LinkCounter::DroppedUnfinished), 1u) << c.what;
        EXPECT_EQ(fresh.writes.size(), 2u + c.nextCount) << c.what; // all acknowledged
    }
}

// ---- The platform timebase ----

TEST(LinkTimebaseTest, AnswerWaitReportsWhichEventWasSet) {
    struct Case {
        const char* what;
        bool ack;
        bool nak;
        LinkAnswer answer;
    };
    const Case cases[] = {
        {"acknowledgement", true, false, LinkAnswer::Ack},
        {"negative acknowledgement", false, true, LinkAnswer::Nak},
        {"both: the acknowledgement first", true, true, LinkAnswer::Ack},
        {"neither", false, false, LinkAnswer::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The real timebase, not the virtual one, with new events for each case so that none is
        // still set. The wait below lasts 1 ms at most as the case with neither event has to sit
        // it out.
        CLinkTimebase timebase;
        CEvent ack;
        CEvent nak;
        if (c.ack) {
            ack.Set();
        }
        if (c.nak) {
            nak.Set();
        }
        EXPECT_EQ(timebase.WaitForAnswer(ack, nak, 1), c.answer);
    }
}

TEST(LinkTimebaseTest, StopRequestEndsPausesAndWaitsUntilCleared) {
    CLinkTimebase timebase;
    CEvent ack;
    CEvent nak;
    // The stop is requested before any wait begins and ends both calls below, so the first one
    // does not use it up. Should it go unnoticed, the waits would take a minute each and end with
    // other results.
    timebase.RequestStop();
    EXPECT_EQ(timebase.WaitForAnswer(ack, nak, 60000), LinkAnswer::Stopped);
    EXPECT_FALSE(timebase.Pause(60000));

    timebase.ClearStop();
    // Once cleared, a pause runs its full time and reports true, and a wait without an answer is a
    // plain time-out again.
    EXPECT_TRUE(timebase.Pause(1));
    EXPECT_EQ(timebase.WaitForAnswer(ack, nak, 1), LinkAnswer::None);
}

} // namespace
