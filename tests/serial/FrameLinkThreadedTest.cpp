// The frame link layer with real threads on the platform timebase: host threads sending at once,
// and a phone thread that, like the port's reading thread, parses the phone's acknowledgements
// and data frames while senders wait. The phone is an in-process stand-in: a pseudo-terminal
// adds nothing to what is tested here, the layer's own locking.
#include "serial/FrameLinkFixture.h"

#include "platform/Thread.h"
#include "support/JoiningThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

using namespace framelink;

namespace {

constexpr uint32_t kGenerousMs = 60000;
constexpr auto kOvertakingWindow = std::chrono::milliseconds(500);

// One acknowledgement of a scripted answer: the number of the answered frame plus an offset,
// positive or negative.
struct Reply {
    int numberOffset;
    bool negative;
};

// A link whose writes go to a phone thread. The phone acknowledges every data frame of the PC
// and, when asked to, sends one data frame of its own after each acknowledgement.
class ThreadedLink : public RS232Iterator {
public:
    ThreadedLink() { StartPhone(); }
    explicit ThreadedLink(CLinkTimebase& timebase) : RS232Iterator(timebase) { StartPhone(); }
    ~ThreadedLink() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        EXPECT_TRUE(m_phone.Join(kGenerousMs));
    }

    bool Send(const Bytes& message) {
        return TransmitMessage(message.data(), static_cast<uint32_t>(message.size()));
    }
    bool SendLast(const Bytes& message) {
        return TransmitLastMessage(message.data(), static_cast<uint32_t>(message.size()));
    }
    using RS232Iterator::ReopenSending;

    // The phone answers the PC's data frames up to this ordinal (from 1) and holds later ones
    // until the limit is raised.
    void AnswerUpTo(size_t ordinal) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_answerLimit = ordinal;
        }
        m_changed.notify_all();
    }

    // Waits until the link has written this many data frames.
    bool WaitForDataWrites(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kGenerousMs),
                                  [&] { return m_dataWrites >= count; });
    }

    // Waits until the phone has answered this many data frames and the link has taken the
    // answers in.
    bool WaitForAnswers(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kGenerousMs),
                                  [&] { return m_answered >= count; });
    }

    // Waits until this many senders wait for their turn.
    bool WaitForWaitingSenders(size_t count) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerousMs);
        while (SendersWaiting() != count) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // The phone sends this many one-frame messages, one after each acknowledgement it gives.
    void PhoneSends(size_t messages) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_phoneMessagesLeft = messages;
    }

    // Waits until the phone has sent all its messages.
    bool WaitPhoneDone() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kGenerousMs),
                                  [this] { return m_phoneMessagesLeft == 0; });
    }

    // The phone refuses the PC's data frame with this ordinal (from 1) once.
    void PhoneRefusesFrame(size_t ordinal) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_refusedFrame = ordinal;
    }

    // The phone answers the PC's data frame write with this ordinal (from 1) with these
    // acknowledgements, parsed one right after the other as if they came in one read.
    void PhoneRepliesTo(size_t ordinal, std::vector<Reply> replies) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_replies[ordinal] = std::move(replies);
    }

    // The phone never answers the PC's data frame write with this ordinal (from 1).
    void PhoneIgnoresFrame(size_t ordinal) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ignoredFrame = ordinal;
    }

    // The phone's answer to the data frame write with this ordinal comes while that write is
    // still on its way to the line: whatever the answer makes the link write meanwhile reaches
    // the line first.
    void AnswerOvertakesWrite(size_t ordinal) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_overtakenWrite = ordinal;
    }

    std::vector<Bytes> Writes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_writes;
    }
    std::vector<Bytes> Delivered() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_delivered;
    }
    std::vector<Bytes> PhoneSent() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_phoneSent;
    }

protected:
    int32_t WriteBytes(uint32_t count, const uint8_t* data) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        Bytes bytes(data, data + count);
        if (IsDataFrame(bytes)) {
            const size_t ordinal = ++m_dataWrites;
            if (ordinal != m_ignoredFrame) {
                m_pending.push_back(ReadSentFrame(bytes));
                m_changed.notify_all();
            }
            if (ordinal == m_overtakenWrite) {
                // Nothing signals that the link holds a write back, so give it a while.
                const size_t before = m_writes.size();
                m_changed.wait_for(lock, kOvertakingWindow,
                                   [&] { return m_writes.size() > before; });
            }
        }
        m_writes.push_back(std::move(bytes));
        m_changed.notify_all();
        return 0;
    }

    int32_t DeliverMessage(std::vector<uint8_t>& message) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_delivered.push_back(message);
        return 0;
    }

private:
    void StartPhone() {
        EXPECT_TRUE(m_phone.Start([this] { RunPhone(); }));
    }

    void RunPhone() {
        uint8_t phoneSequence = 0x60;
        for (size_t answered = 1;; ++answered) {
            SentFrame sent;
            bool sendOwn = false;
            bool refuse = false;
            std::vector<Reply> replies;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [&] {
                    return m_stopping || (!m_pending.empty() && answered <= m_answerLimit);
                });
                if (m_stopping) {
                    return;
                }
                sent = m_pending.front();
                m_pending.pop_front();
                sendOwn = m_phoneMessagesLeft > 0;
                refuse = answered == m_refusedFrame;
                const auto scripted = m_replies.find(answered);
                replies = scripted != m_replies.end() ? scripted->second
                                                      : std::vector<Reply>{{0, refuse}};
            }
            for (const Reply& reply : replies) {
                const uint8_t number = static_cast<uint8_t>(
                    (sent.sequence + 8 + reply.numberOffset) & frame::kSeqNumberMask);
                const Bytes ack = PhoneAck(
                    sent.type, reply.negative
                                   ? static_cast<uint8_t>(number | frame::kSeqNoAckOrNegative)
                                   : number);
                ParseFrame(ack.data(), static_cast<uint32_t>(ack.size()));
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_answered;
            }
            m_changed.notify_all();
            if (sendOwn) {
                SendOwnFrame(phoneSequence);
                phoneSequence = static_cast<uint8_t>((phoneSequence + 1) & frame::kSeqNumberMask);
            }
        }
    }

    void SendOwnFrame(uint8_t sequence) {
        const Bytes data = Pattern(40, sequence);
        const Bytes input = PhoneFrame(0x55, data, 1, sequence);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            Bytes message(input.begin(), input.begin() + frame::kHeaderBytes);
            message.insert(message.end(), data.begin(), data.end());
            m_phoneSent.push_back(message);
        }
        ParseFrame(input.data(), static_cast<uint32_t>(input.size()));
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            --m_phoneMessagesLeft;
        }
        m_changed.notify_all();
    }

    std::mutex m_mutex; // guards everything below, shared by senders and the phone thread
    std::condition_variable m_changed;
    bool m_stopping = false;
    std::deque<SentFrame> m_pending; // data frames of the PC the phone has not answered yet
    size_t m_phoneMessagesLeft = 0;
    size_t m_refusedFrame = 0;   // 0: none
    size_t m_ignoredFrame = 0;   // 0: none
    size_t m_overtakenWrite = 0; // 0: none
    std::map<size_t, std::vector<Reply>> m_replies;
    size_t m_answerLimit = SIZE_MAX;
    size_t m_dataWrites = 0;
    size_t m_answered = 0;
    std::vector<Bytes> m_writes;
    std::vector<Bytes> m_delivered;
    std::vector<Bytes> m_phoneSent;
    CThread m_phone; // last: started after, and joined before, the members it uses go
};

// A clock that stands still, so no try runs out while a test holds the phone's answers back,
// and on which a sender's wait for an answer ends only once the test wakes the senders: senders
// as slow to wake as a test needs.
class SlowWakingTimebase : public CLinkTimebase {
public:
    uint32_t Tick() override { return 0; }

    LinkAnswer WaitForAnswer(CEvent& ack, CEvent& nak, uint32_t /*timeoutMs*/) override {
        const LinkAnswer answer = CLinkTimebase::WaitForAnswer(ack, nak, kGenerousMs);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_awake; });
        return answer;
    }

    void WakeSenders() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_awake = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex; // guards the flag
    std::condition_variable m_changed;
    bool m_awake = false;
};

// Sender k's message i: the type says who sent it, the payload which one it is.
Bytes SenderMessage(int sender, int index) {
    const size_t payloadBytes = static_cast<size_t>((index * 53 + sender * 17) % 300);
    return Message(static_cast<uint8_t>(0xA0 + sender),
                   Pattern(payloadBytes, static_cast<uint8_t>(index * 7 + sender)));
}

// Reassembles the PC's data frames into messages, checking that the frames of each message
// follow each other with fragment counts n..1 and that sequence numbers run on from frame to
// frame, across messages too unless a message restarts them.
std::vector<Bytes> MessagesOnTheWire(const std::vector<Bytes>& writes) {
    std::vector<Bytes> messages;
    Bytes current;
    uint8_t expectedCount = 0;
    bool first = true;
    uint8_t lastSequence = 0;
    for (const Bytes& write : writes) {
        if (!IsDataFrame(write)) {
            continue;
        }
        const SentFrame sent = ReadSentFrame(write);
        EXPECT_TRUE(sent.wellFormed);
        const uint8_t number = (lastSequence + 1) & frame::kSeqNumberMask;
        if (expectedCount == 0) {
            EXPECT_NE(sent.sequence & frame::kSeqFirstFragment, 0) << "a message starts";
            const bool restarts = sent.sequence == (frame::kSeqFirstFragment | frame::kSeqReset);
            EXPECT_TRUE(first || restarts || sent.sequence == (frame::kSeqFirstFragment | number))
                << "a message numbers on from the one before, or restarts the numbering";
            current = Message(sent.type, {});
        } else {
            EXPECT_EQ(sent.type, current[3]) << "frames of two messages interleave";
            EXPECT_EQ(sent.fragmentCount, expectedCount);
            EXPECT_EQ(sent.sequence, number);
        }
        first = false;
        current.insert(current.end(), sent.data.begin(), sent.data.end());
        expectedCount = static_cast<uint8_t>(sent.fragmentCount - 1);
        lastSequence = sent.sequence;
        if (expectedCount == 0) {
            messages.push_back(current);
        }
    }
    EXPECT_EQ(expectedCount, 0) << "the last message is complete";
    return messages;
}

// The data frames among the writes, read back.
std::vector<SentFrame> DataFramesOf(const std::vector<Bytes>& writes) {
    std::vector<SentFrame> frames;
    for (const Bytes& write : writes) {
        if (IsDataFrame(write)) {
            frames.push_back(ReadSentFrame(write));
        }
    }
    return frames;
}

std::vector<uint8_t> FragmentCountsOf(const std::vector<SentFrame>& frames) {
    std::vector<uint8_t> counts(frames.size());
    std::transform(frames.begin(), frames.end(), counts.begin(),
                   [](const SentFrame& frame) { return frame.fragmentCount; });
    return counts;
}

TEST(FrameLinkThreadedTest, ConcurrentSendersEachGetWholeMessagesThrough) {
    constexpr int kSenders = 3;
    constexpr int kMessagesEach = 25;
    ThreadedLink link;
    std::atomic<int> failures{0};
    std::vector<std::unique_ptr<CThread>> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.push_back(std::make_unique<CThread>());
        ASSERT_TRUE(senders.back()->Start([&link, &failures, s] {
            for (int i = 0; i < kMessagesEach; ++i) {
                if (!link.Send(SenderMessage(s, i))) {
                    ++failures;
                }
            }
        }));
    }
    for (auto& sender : senders) {
        ASSERT_TRUE(sender->Join(kGenerousMs));
    }

    EXPECT_EQ(failures.load(), 0);
    const std::vector<Bytes> onWire = MessagesOnTheWire(link.Writes());
    ASSERT_EQ(onWire.size(), static_cast<size_t>(kSenders * kMessagesEach));
    // Each sender's messages appear once each, in the order it sent them.
    for (int s = 0; s < kSenders; ++s) {
        int next = 0;
        for (const Bytes& message : onWire) {
            if (message[3] == 0xA0 + s) {
                Bytes expected = SenderMessage(s, next++);
                EXPECT_EQ(message, expected);
            }
        }
        EXPECT_EQ(next, kMessagesEach);
    }
}

// After its first frame a message goes out on acknowledgements alone: the link writes each next
// frame as the answer is parsed, while the sender sleeps until the test wakes it.
TEST(FrameLinkThreadedTest, AfterItsFirstFrameAMessageGoesOutWhileItsSenderSleeps) {
    SlowWakingTimebase timebase;
    ThreadedLink link(timebase);
    const Bytes message = Message(0x41, Pattern(5 * frame::kMaxFragmentData, 3));
    std::atomic<bool> sent{false};
    CJoiningThread sender([&] { sent = link.Send(message); });
    ASSERT_TRUE(link.WaitForAnswers(5)) << "every frame goes out before the sender wakes";
    timebase.WakeSenders();
    sender.Join();

    EXPECT_TRUE(sent);
    EXPECT_EQ(MessagesOnTheWire(link.Writes()), std::vector<Bytes>{message}) << "each frame once";
    EXPECT_EQ(link.Counters().Value(LinkCounter::FramesSent), 5u);
    EXPECT_EQ(link.Counters().Value(LinkCounter::RetriesAfterTimeout), 0u);
}

// The last acknowledgement of a message starts the next waiting sender's message, and the
// acknowledgements after it carry that one to its end, while both senders sleep.
TEST(FrameLinkThreadedTest, TheNextSendersMessageGoesOutWhileBothSendersSleep) {
    SlowWakingTimebase timebase;
    ThreadedLink link(timebase);
    link.AnswerUpTo(0);
    const Bytes first = Message(0x44, Pattern(2 * frame::kMaxFragmentData, 1));
    const Bytes second = Message(0x45, Pattern(3 * frame::kMaxFragmentData, 2));
    std::atomic<bool> firstSent{false};
    std::atomic<bool> secondSent{false};
    CJoiningThread firstSender([&] { firstSent = link.Send(first); });
    ASSERT_TRUE(link.WaitForDataWrites(1));
    CJoiningThread secondSender([&] { secondSent = link.Send(second); });
    ASSERT_TRUE(link.WaitForWaitingSenders(1));
    link.AnswerUpTo(SIZE_MAX);
    ASSERT_TRUE(link.WaitForAnswers(5)) << "both messages go out before either sender wakes";
    timebase.WakeSenders();
    firstSender.Join();
    secondSender.Join();

    EXPECT_TRUE(firstSent);
    EXPECT_TRUE(secondSent);
    EXPECT_EQ(MessagesOnTheWire(link.Writes()), (std::vector<Bytes>{first, second}));
    EXPECT_EQ(link.Counters().Value(LinkCounter::FramesSent), 5u);
}

// Senders that wait go in the order they came, each message whole: however often one of them
// comes back, those already waiting go first, so none starves.
TEST(FrameLinkThreadedTest, WaitingSendersGoInTheOrderTheyCame) {
    constexpr int kSenders = 4;
    ThreadedLink link;
    link.AnswerUpTo(0);
    std::vector<Bytes> messages;
    std::vector<std::unique_ptr<CJoiningThread>> senders;
    std::atomic<int> failures{0};
    for (int s = 0; s < kSenders; ++s) {
        messages.push_back(SenderMessage(s, s + 3));
        senders.push_back(std::make_unique<CJoiningThread>([&link, &failures, &messages, s] {
            if (!link.Send(messages[static_cast<size_t>(s)])) {
                ++failures;
            }
        }));
        ASSERT_TRUE(s == 0 ? link.WaitForDataWrites(1)
                           : link.WaitForWaitingSenders(static_cast<size_t>(s)));
    }
    link.AnswerUpTo(SIZE_MAX);
    for (auto& sender : senders) {
        sender->Join();
    }

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(MessagesOnTheWire(link.Writes()), messages);
}

// A clock on which, once the test shortens them, a try's wait for an answer that does not come
// ends after a few real milliseconds, the rest of its time added to the tick: tries run out
// quickly with real threads. Until then waits run their full time, so that a try the test
// answers is not given up first however slowly a loaded machine runs the test.
class ShortWaitTimebase : public CLinkTimebase {
public:
    static constexpr uint32_t kRealWaitMs = 20;

    uint32_t Tick() override { return CLinkTimebase::Tick() + m_skippedMs.load(); }

    LinkAnswer WaitForAnswer(CEvent& ack, CEvent& nak, uint32_t timeoutMs) override {
        const uint32_t real = m_short ? std::min(timeoutMs, kRealWaitMs) : timeoutMs;
        const LinkAnswer answer = CLinkTimebase::WaitForAnswer(ack, nak, real);
        if (answer == LinkAnswer::None) {
            m_skippedMs += timeoutMs - real;
        }
        return answer;
    }

    void ShortenWaits() { m_short = true; }

private:
    std::atomic<uint32_t> m_skippedMs{0};
    std::atomic<bool> m_short{false};
};

// A sender whose message the link started while it waited (on the last answer of the message
// before) acts on its own tries' deadlines: on a phone gone silent it fails after three tries.
TEST(FrameLinkThreadedTest, AMessageStartedForAWaitingSenderFailsOnASilentPhone) {
    ShortWaitTimebase timebase;
    ThreadedLink link(timebase);
    link.AnswerUpTo(0);
    const Bytes first = Message(0x46, Pattern(10, 1));
    const Bytes second = Message(0x47, Pattern(10, 2));
    std::atomic<bool> firstSent{false};
    std::atomic<bool> secondSent{true};
    CJoiningThread firstSender([&] { firstSent = link.Send(first); });
    ASSERT_TRUE(link.WaitForDataWrites(1));
    CJoiningThread secondSender([&] { secondSent = link.Send(second); });
    ASSERT_TRUE(link.WaitForWaitingSenders(1));
    timebase.ShortenWaits();
    link.AnswerUpTo(1);
    firstSender.Join();
    secondSender.Join();

    EXPECT_TRUE(firstSent);
    EXPECT_FALSE(secondSent);
    const std::vector<SentFrame> frames = DataFramesOf(link.Writes());
    ASSERT_EQ(frames.size(), 4u) << "the first message once, the second one three times";
    EXPECT_EQ(frames[3].type, 0x47);
}

// A clock that stands still while real time runs: no try ever runs out.
class StillTimebase : public CLinkTimebase {
public:
    uint32_t Tick() override { return 0; }
};

// The last message (the one that ends frame mode) fails the message on the line and the waiting
// ones at once, though none of their tries has run out, goes out itself, and nothing follows it
// until the link is reopened.
TEST(FrameLinkThreadedTest, ALastMessageFailsTheOthersAtOnceAndNothingFollowsIt) {
    constexpr int kSenders = 3;
    StillTimebase timebase;
    ThreadedLink link(timebase);
    link.PhoneIgnoresFrame(1);
    std::atomic<int> sent{0};
    std::vector<std::unique_ptr<CJoiningThread>> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.push_back(std::make_unique<CJoiningThread>(
            [&link, &sent, s] { sent += link.Send(SenderMessage(s, 1)) ? 1 : 0; }));
        ASSERT_TRUE(s == 0 ? link.WaitForDataWrites(1)
                           : link.WaitForWaitingSenders(static_cast<size_t>(s)));
    }
    const Bytes last = Message(0xD7, {0x00, 0x01, 0x00, 0x12, 0x04, 0x00});

    EXPECT_TRUE(link.SendLast(last));
    for (auto& sender : senders) {
        sender->Join();
    }
    EXPECT_EQ(sent.load(), 0);
    EXPECT_FALSE(link.Send(SenderMessage(0, 2))) << "nothing goes out after the last message";
    std::vector<SentFrame> frames = DataFramesOf(link.Writes());
    ASSERT_EQ(frames.size(), 2u) << "the first sender's frame, then the last message's";
    EXPECT_EQ(frames[1].type, 0xD7);

    link.ReopenSending();
    EXPECT_TRUE(link.Send(Message(0x31, {0x01})));
    EXPECT_EQ(DataFramesOf(link.Writes()).size(), 3u);
}

// Holds a one-frame message on the line with a second sender waiting behind it, the first
// sender slow to wake; then lets the phone answer the given number of data frames.
struct SenderBehindASlowOne {
    SlowWakingTimebase timebase;
    ThreadedLink link{timebase};
    const Bytes first = Message(0x46, Pattern(10, 1));
    const Bytes second = Message(0x47, Pattern(3 * frame::kMaxFragmentData, 2));
    std::atomic<bool> firstSent{false};
    std::atomic<bool> secondSent{false};
    std::unique_ptr<CJoiningThread> firstSender;
    std::unique_ptr<CJoiningThread> secondSender;
    size_t framesBeforeWaking = 0;

    bool Start(size_t answers) {
        link.AnswerUpTo(0);
        firstSender = std::make_unique<CJoiningThread>([this] { firstSent = link.Send(first); });
        if (!link.WaitForDataWrites(1)) {
            return false;
        }
        secondSender = std::make_unique<CJoiningThread>([this] { secondSent = link.Send(second); });
        if (!link.WaitForWaitingSenders(1)) {
            return false;
        }
        link.AnswerUpTo(SIZE_MAX);
        return link.WaitForAnswers(answers);
    }

    void Finish() {
        framesBeforeWaking = DataFramesOf(link.Writes()).size();
        timebase.WakeSenders();
        firstSender->Join();
        secondSender->Join();
    }
};

// The waiting sender's whole message can go out, and be acknowledged, before that sender's turn
// comes: it finds the message through, and the link numbers on from it.
TEST(FrameLinkThreadedTest, AWaitingSendersMessageCanGoThroughBeforeItsTurn) {
    SenderBehindASlowOne senders;
    ASSERT_TRUE(senders.Start(4));
    senders.Finish();
    const Bytes third = Message(0x48, Pattern(2 * frame::kMaxFragmentData, 3));
    EXPECT_TRUE(senders.link.Send(third));

    EXPECT_TRUE(senders.firstSent);
    EXPECT_TRUE(senders.secondSent);
    EXPECT_EQ(MessagesOnTheWire(senders.link.Writes()),
              (std::vector<Bytes>{senders.first, senders.second, third}));
    EXPECT_EQ(senders.framesBeforeWaking, 4u) << "both messages went out while their senders slept";
    EXPECT_EQ(senders.link.Counters().Value(LinkCounter::FramesSent), 6u);
}

// A refusal of a frame written before its sender's turn came is answered at once: the fragment
// goes again, restarted, while the senders still sleep.
TEST(FrameLinkThreadedTest, ARefusalBeforeTheSendersTurnRestartsTheFragmentAtOnce) {
    SenderBehindASlowOne senders;
    senders.link.PhoneRefusesFrame(3);
    ASSERT_TRUE(senders.Start(5));
    senders.Finish();

    EXPECT_TRUE(senders.firstSent);
    EXPECT_TRUE(senders.secondSent);
    const std::vector<SentFrame> frames = DataFramesOf(senders.link.Writes());
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(FragmentCountsOf(frames), (std::vector<uint8_t>{1, 3, 2, 2, 1}));
    EXPECT_EQ(frames[3].sequence, 0x60) << "the refused fragment restarts the numbering";
    EXPECT_EQ(frames[3].data, frames[2].data);
    EXPECT_EQ(senders.framesBeforeWaking, 5u);
    EXPECT_EQ(senders.link.Counters().Value(LinkCounter::Restarts), 1u);
}

// A refusal releases nothing: the refused fragment goes again, restarted, before the next one.
TEST(FrameLinkThreadedTest, ARefusedFrameIsSentAgainBeforeTheNextOne) {
    ThreadedLink link;
    link.PhoneRefusesFrame(2);
    const Bytes message = Message(0x42, Pattern(3 * frame::kMaxFragmentData, 9));
    ASSERT_TRUE(link.Send(message));

    const std::vector<SentFrame> frames = DataFramesOf(link.Writes());
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(FragmentCountsOf(frames), (std::vector<uint8_t>{3, 2, 2, 1}));
    EXPECT_EQ(frames[2].sequence, 0x60) << "the refused fragment restarts the numbering";
    EXPECT_EQ(frames[3].sequence, 0x01);
    EXPECT_EQ(link.Counters().Value(LinkCounter::Restarts), 1u);
}

// The phone's answers to the first fragment's second try come in one read: its acknowledgement,
// which carries the link on to the next fragment, a duplicate of it, and the refusal of that
// next fragment. The refused fragment goes again, restarted, before the one after it.
TEST(FrameLinkThreadedTest, ARefusalThatComesWithAStaleAcknowledgementRestartsTheFragment) {
    ThreadedLink link;
    ASSERT_TRUE(link.Send(Message(0x30, Pattern(4, 1))));
    const Bytes message = Message(0x42, Pattern(241, 0x20));
    link.PhoneRepliesTo(2, {{-1, false}});
    link.PhoneRepliesTo(3, {{0, false}, {0, false}, {1, true}});

    EXPECT_TRUE(link.Send(message));

    std::vector<SentFrame> frames = DataFramesOf(link.Writes());
    frames.erase(frames.begin()); // the message before
    const auto restarted = std::find_if(frames.begin(), frames.end(), [](const SentFrame& f) {
        return f.fragmentCount == 2 && f.sequence == (frame::kSeqFirstFragment | frame::kSeqReset);
    });
    const auto last = std::find_if(frames.begin(), frames.end(),
                                   [](const SentFrame& f) { return f.fragmentCount == 1; });
    ASSERT_NE(restarted, frames.end()) << "the refused fragment restarts the numbering";
    EXPECT_LT(restarted - frames.begin(), last - frames.begin())
        << "the fragment after the refused one waits for the restarted one";
    EXPECT_EQ(link.Counters().Value(LinkCounter::Restarts), 1u);
}

// The answer to a frame that is being sent again releases the next frame only once that try is
// on the line: written before it, the next frame would be followed by the try, which the phone
// would take in as a new fragment.
TEST(FrameLinkThreadedTest, AnAnswerDuringARetryPutsTheNextFrameAfterIt) {
    ThreadedLink link;
    link.PhoneIgnoresFrame(1);
    link.AnswerOvertakesWrite(2);
    const Bytes message = Message(0x43, Pattern(2 * frame::kMaxFragmentData, 5));
    ASSERT_TRUE(link.Send(message));

    EXPECT_EQ(FragmentCountsOf(DataFramesOf(link.Writes())), (std::vector<uint8_t>{2, 2, 1}));
    EXPECT_EQ(link.Counters().Value(LinkCounter::RetriesAfterTimeout), 1u);
}

TEST(FrameLinkThreadedTest, SendingAndReceivingRunSideBySide) {
    constexpr int kMessages = 30;
    ThreadedLink link;
    link.PhoneSends(kMessages);
    std::atomic<int> failures{0};
    CThread sender;
    ASSERT_TRUE(sender.Start([&link, &failures] {
        for (int i = 0; i < kMessages; ++i) {
            if (!link.Send(SenderMessage(0, i))) {
                ++failures;
            }
        }
    }));
    ASSERT_TRUE(sender.Join(kGenerousMs));
    ASSERT_TRUE(link.WaitPhoneDone());

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(MessagesOnTheWire(link.Writes()).size(), static_cast<size_t>(kMessages));
    EXPECT_EQ(link.Delivered(), link.PhoneSent());
}

TEST(FrameLinkThreadedTest, ResetLinkWhileBothDirectionsRun) {
    constexpr int kMessages = 30;
    ThreadedLink link;
    link.PhoneSends(kMessages);
    std::atomic<bool> sending{true};
    std::atomic<int> failures{0};
    CThread sender;
    ASSERT_TRUE(sender.Start([&] {
        for (int i = 0; i < kMessages; ++i) {
            if (!link.Send(SenderMessage(1, i))) {
                ++failures;
            }
        }
        sending = false;
    }));
    while (sending) {
        link.ResetLink();
        std::this_thread::yield();
    }
    ASSERT_TRUE(sender.Join(kGenerousMs));
    ASSERT_TRUE(link.WaitPhoneDone());

    // A reset waits for the message being sent, so every message still goes through whole.
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(MessagesOnTheWire(link.Writes()).size(), static_cast<size_t>(kMessages));
    // The phone's messages are one frame each, which a reset cannot cut in two; the reset's
    // cleared numbering makes none of them look like a repeat.
    EXPECT_EQ(link.Delivered(), link.PhoneSent());
}

TEST(FrameLinkThreadedTest, StopRequestFromAnotherThreadEndsAWait) {
    CLinkTimebase timebase;
    CEvent ack;
    CEvent nak;
    CThread stopper;
    ASSERT_TRUE(stopper.Start([&timebase] { timebase.RequestStop(); }));

    EXPECT_EQ(timebase.WaitForAnswer(ack, nak, kGenerousMs), LinkAnswer::Stopped);
    ASSERT_TRUE(stopper.Join(kGenerousMs));
}

} // namespace
