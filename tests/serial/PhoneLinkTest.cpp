// The phone link on a real pseudo-terminal, with vexphone as the phone in its own process.
#include "PhoneLinkFixture.h"
#include "support/VexResults.h"
#include "support/WaitUntil.h"
#include "tools/platform/posix/PseudoTerminal.h"

#include "vexrsmm/VexErrors.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <ostream>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr uint8_t kEchoType = 0x40;
constexpr uint8_t kProbeType = 0xDA;
constexpr uint8_t kIdentityType = 0x1B;

// Sends a message of the body size and waits for its echo; the echo's body must match. Then
// waits until the phone's report shows the message taken in: the report comes on a pipe of its
// own, so the echo can overtake it, and the callers read the report's frames next.
void ExpectEcho(CRS232Impl& link, CRecordingListeners& listeners, CPhoneProcess& phone,
                size_t bodyBytes, size_t echoesBefore) {
    const Bytes message = LinkMessage(kEchoType, CountingBody(bodyBytes));
    ASSERT_EQ(link.SendLinkMessage(static_cast<uint32_t>(message.size()), message.data()), S_OK);
    ASSERT_TRUE(listeners.WaitFor("message", echoesBefore + 1)) << bodyBytes << " bytes";
    const Bytes echo = listeners.Of("message").back().message;
    ASSERT_GE(echo.size(), 6u);
    EXPECT_EQ(echo[0], 0x1E);
    EXPECT_EQ(echo[3], kEchoType);
    EXPECT_EQ(BodyOf(echo), CountingBody(bodyBytes)) << bodyBytes << " bytes";
    const auto reported = phone.WaitForEvent([bodyBytes](const PhoneEvent& e) {
        return e.Is("event", "message") && e.Is("dir", "in") && e.Is("type", kEchoType) &&
               e.Is("length", static_cast<int64_t>(bodyBytes));
    });
    EXPECT_TRUE(reported) << bodyBytes << " bytes";
}

// On real time: the whole switch with the protocol's own pauses.
TEST_F(PhoneLinkTest, SwitchesThePhoneIntoFrameModeAndReportsItsIdentity) {
    clock.compressed = false;
    Connect({"--identity", "Tester 7"});
    EXPECT_EQ(listeners.Of("identified").at(0).text, "Tester 7");
    EXPECT_TRUE(link.IsInFrameMode());

    // The AT exchange at 19200 baud, then frame mode at 115200 with the probe first.
    const auto at = phone.EventsMatching([](const PhoneEvent& e) { return e.Is("event", "at"); });
    ASSERT_EQ(at.size(), 2u);
    EXPECT_TRUE(at[0].Is("text", "at&f") && at[0].Is("baud", 19200));
    EXPECT_TRUE(at[1].Is("text", "at*zantaplsr") && at[1].Is("baud", 19200));
    const auto dataIn = Frames("in", "data");
    ASSERT_GE(dataIn.size(), 2u);
    EXPECT_EQ(dataIn[0].Text("hex"), "1e0010da00060001000001600fbd");
    EXPECT_TRUE(dataIn[0].Is("baud", 115200));
    EXPECT_TRUE(dataIn[1].Is("type", kIdentityType));
}

TEST_F(PhoneLinkTest, CarriesMessagesOfEverySizeBothWays) {
    Connect();
    const size_t sizes[] = {0, 1, 120, 121, 241, 1000, 30600};
    size_t echoes = 0;
    for (size_t bytes : sizes) {
        ExpectEcho(link, listeners, phone, bytes, echoes++);
    }
    // The largest message went out as 255 fragments, counted down to 1.
    const auto last = phone.EventsMatching([](const PhoneEvent& e) {
        return e.Is("event", "message") && e.Is("dir", "in") && e.Is("length", 30600);
    });
    ASSERT_EQ(last.size(), 1u);
    EXPECT_TRUE(last[0].Is("fragments", 255));
}

// A host that hears of the phone may send at once. Here the phone sends a message of its own
// from inside the identification's report, and the link queues it before the report returns:
// the message reaches the data listener instead of being taken for the link's own.
TEST_F(PhoneLinkTest, AMessageQueuedWhileTheIdentityIsReportedReachesTheHost) {
    constexpr uint8_t kPhoneType = 0x4E;
    const Bytes message = LinkMessage(kPhoneType, {1, 2, 3});
    class CSendingMedia : public CStateListener {
    public:
        CSendingMedia(CTestPhoneLink& link, CPhoneProcess& phone, CStateListener& recorder,
                      const Bytes& message)
            : m_link(link), m_phone(phone), m_recorder(recorder), m_message(message) {}
        int32_t OnIdentified(BSTR text) override {
            const size_t queued = m_link.QueuedCount();
            m_phone.SendCommand("send " + HexText(m_message));
            EXPECT_TRUE(m_link.WaitForQueued(queued + 1)) << "the phone's message never came";
            return m_recorder.OnIdentified(text);
        }
        int32_t OnLinkLost() override { return 0; }

    private:
        CTestPhoneLink& m_link;
        CPhoneProcess& m_phone;
        CStateListener& m_recorder;
        const Bytes& m_message;
    } media(link, phone, listeners.media, message);

    StartPhone();
    link.SetMediaListener(&media);
    link.SetConnectionListeners(&listeners.connection, &listeners.connection);
    ASSERT_EQ(link.OpenLink(kPhonePort), S_OK);
    ASSERT_TRUE(listeners.WaitFor("identified"));
    ASSERT_TRUE(listeners.WaitFor("message"));
    const Bytes received = listeners.Of("message").at(0).message;
    ASSERT_GE(received.size(), kLinkHeaderBytes);
    EXPECT_EQ(received[3], kPhoneType);
    EXPECT_EQ(BodyOf(received), BodyOf(message));
    link.CloseLink(); // before the listener goes
}

TEST_F(PhoneLinkTest, RefusesMessagesItCannotFrameWithoutWritingAnything) {
    Connect();
    const size_t framesBefore = Frames("in", "data").size();
    const Bytes tooLong = LinkMessage(kEchoType, CountingBody(30601));
    EXPECT_EQ(link.SendLinkMessage(static_cast<uint32_t>(tooLong.size()), tooLong.data()),
              kSendFailed);
    const uint8_t tooShort[5] = {0x1E, 0x00, 0x10, kEchoType, 0x00};
    EXPECT_EQ(link.SendLinkMessage(sizeof tooShort, tooShort), kSendFailed);
    // An echo afterwards shows that nothing of the refused messages reached the phone.
    ExpectEcho(link, listeners, phone, 3, 0);
    EXPECT_EQ(Frames("in", "data").size(), framesBefore + 1);
}

TEST_F(PhoneLinkTest, DeliversMessagesThePhoneStartsInOrder) {
    constexpr uint8_t kFirstType = 0x50;
    Connect();
    const size_t markers = WaitPastTheIdentityWindow();
    for (uint8_t i = 0; i < 3; ++i) {
        phone.SendCommand("send " +
                          HexText(LinkMessage(kFirstType + i, CountingBody(100 + i * 150))));
    }
    ASSERT_TRUE(listeners.WaitFor("message", markers + 3));
    const auto messages = listeners.Of("message");
    for (uint8_t i = 0; i < 3; ++i) {
        const Bytes& message = messages[markers + i].message;
        EXPECT_EQ(message[3], kFirstType + i);
        EXPECT_EQ(BodyOf(message), CountingBody(100 + i * 150));
    }
}

// On real time: the phone's report shows the wait on the wire.
TEST_F(PhoneLinkTest, SendsAFrameAgainAboutThreeSecondsAfterALostAcknowledgement) {
    clock.compressed = false;
    // The phone takes in its third data frame (the first echo fragment) but does not answer.
    Connect({"--drop-ack", "3"});
    ExpectEcho(link, listeners, phone, 10, 0);
    const auto isEchoFrame = [](const PhoneEvent& e) {
        return e.Is("event", "frame") && e.Is("dir", "in") && e.Is("kind", "data") &&
               e.Is("type", kEchoType);
    };
    // The phone took the message in at its first try; the report of the last frame may still
    // be on its way.
    ASSERT_TRUE(phone.WaitForEvent(
        [&](const PhoneEvent& e) { return isEchoFrame(e) && e.Is("seq", 0x60); }));
    const auto echoFrames = phone.EventsMatching(isEchoFrame);
    // The same frame again about 3 s later; the phone answers it as a repeat, negatively, so
    // the link restarts its numbering and sends it once more with 0x60.
    ASSERT_EQ(echoFrames.size(), 3u);
    EXPECT_EQ(echoFrames[0].Text("hex"), echoFrames[1].Text("hex"));
    const int64_t gap = echoFrames[1].Number("t") - echoFrames[0].Number("t");
    EXPECT_GE(gap, 2800);
    EXPECT_LE(gap, 4500);
    EXPECT_TRUE(echoFrames[2].Is("seq", 0x60));
    EXPECT_EQ(phone
                  .EventsMatching([](const PhoneEvent& e) {
                      return e.Is("event", "message") && e.Is("dir", "in") &&
                             e.Is("type", kEchoType);
                  })
                  .size(),
              1u);
}

TEST_F(PhoneLinkTest, RestartsTheNumberingAfterANegativeAcknowledgement) {
    Connect({"--nak", "3"});
    ExpectEcho(link, listeners, phone, 130, 0);
    const auto echoFrames = phone.EventsMatching([](const PhoneEvent& e) {
        return e.Is("event", "frame") && e.Is("dir", "in") && e.Is("kind", "data") &&
               e.Is("type", kEchoType);
    });
    // First fragment, its restart with 0x60 and the same fragment count, then the second.
    ASSERT_EQ(echoFrames.size(), 3u);
    EXPECT_EQ(echoFrames[0].Number("count"), 2);
    EXPECT_TRUE(echoFrames[1].Is("seq", 0x60));
    EXPECT_EQ(echoFrames[1].Number("count"), 2);
    EXPECT_EQ(echoFrames[2].Number("count"), 1);
}

TEST_F(PhoneLinkTest, AnswersARepeatedFrameNegativelyAndDeliversTheMessageOnce) {
    // The phone's first outgoing data frame is its identity reply; the second is the echo.
    Connect({"--repeat", "2"});
    ExpectEcho(link, listeners, phone, 20, 0);
    const auto nak = phone.WaitForEvent([](const PhoneEvent& e) {
        return e.Is("event", "frame") && e.Is("dir", "in") && e.Is("kind", "nak");
    });
    ASSERT_TRUE(nak);
    EXPECT_TRUE(nak->Is("type", kEchoType));
    EXPECT_EQ(nak->Number("seq"), 0x81);
    EXPECT_EQ(listeners.Of("message").size(), 1u);
}

// The phone loses the link's acknowledgement of one frame of its echo: it sends that frame again
// after its wait, the link refuses the repeat, and the phone restarts the fragment with 0x60.
// The restarted copy is acknowledged and the echo still arrives once and whole.
struct LostAckAt {
    size_t bodyBytes;
    int lostAck; // the phone's count of acknowledgements in; the identity reply's is the first
};

void PrintTo(const LostAckAt& at, std::ostream* out) {
    *out << at.bodyBytes << " bytes, acknowledgement " << at.lostAck << " lost";
}

class PhoneLinkLostAckTest : public PhoneLinkTest,
                             public ::testing::WithParamInterface<LostAckAt> {};

TEST_P(PhoneLinkLostAckTest, TheEchoArrivesOnceAndWhole) {
    const LostAckAt at = GetParam();
    Connect({"--lose-ack", std::to_string(at.lostAck)});
    ExpectEcho(link, listeners, phone, at.bodyBytes, 0);
    ASSERT_TRUE(phone.WaitForEvent([](const PhoneEvent& e) {
        return e.Is("event", "message") && e.Is("dir", "out") && e.Is("type", kEchoType);
    }));
    EXPECT_FALSE(listeners.WaitFor("message", 2, 1000));
    EXPECT_EQ(listeners.Of("message").size(), 1u);
    EXPECT_EQ(link.Counters().Value(LinkCounter::RepeatsRefused), 1u);
    EXPECT_EQ(link.Counters().Value(LinkCounter::RepeatsTaken), 1u);
}

INSTANTIATE_TEST_SUITE_P(EachPosition, PhoneLinkLostAckTest,
                         ::testing::Values(LostAckAt{20, 2}, LostAckAt{250, 2}, LostAckAt{250, 3},
                                           LostAckAt{250, 4}),
                         [](const ::testing::TestParamInfo<LostAckAt>& info) {
                             return std::to_string(info.param.bodyBytes) + "Bytes_Ack" +
                                    std::to_string(info.param.lostAck);
                         });

// A data listener that holds the first message until the test lets it go, as a host does that
// is busy in its data callback; what it does then is the test's to say.
class CHeldDataListener : public CDataListener {
public:
    std::function<void()> whenReleased;

    int32_t OnMessage(uint32_t length, const uint8_t* data) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_held = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
        m_messages.emplace_back(data, data + length);
        if (whenReleased) {
            std::function<void()> action = std::move(whenReleased);
            whenReleased = nullptr;
            lock.unlock();
            action();
        }
        return 0;
    }

    void Release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

    bool WaitUntilHeld() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kEventTimeoutMs),
                                  [this] { return m_held; });
    }

    std::vector<Bytes> Messages() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }

private:
    std::mutex m_mutex; // guards the fields below
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_released = false;
    std::vector<Bytes> m_messages;
};

class PhoneLinkFullQueueTest : public PhoneLinkTest {
protected:
    static constexpr uint8_t kPhoneType = 0x44;
    // More than the link queues for a listener that is away.
    static constexpr size_t kMessages = 300;
    // The phone queues at most 64 messages of its own; the commands go in batches below that.
    static constexpr size_t kBatch = 32;

    // The held listener takes over once the identity request's window has passed: a message
    // of the phone in that window would be the link's own and never reach it.
    void SetUp() override {
        Connect({"--no-echo"});
        WaitPastTheIdentityWindow();
        link.SetConnectionListeners(&listeners.connection, &held);
    }

    void TearDown() override {
        held.Release();
        PhoneLinkTest::TearDown();
    }

    static Bytes PhoneMessage(size_t n) {
        return LinkMessage(kPhoneType, {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    }

    std::vector<PhoneEvent> Outcomes() {
        return phone.EventsMatching([](const PhoneEvent& e) {
            return e.Is("event", "message") && e.Is("dir", "out") && e.Is("type", kPhoneType);
        });
    }

    uint64_t Refused() { return link.Counters().Value(LinkCounter::DroppedQueueFull); }

    // The phone sends messages while the listener holds the first one, until the link refuses
    // a frame for want of room.
    void FillTheQueue() {
        ASSERT_TRUE(phone.SendCommand("send " + HexText(PhoneMessage(0))));
        ASSERT_TRUE(held.WaitUntilHeld());
        size_t sent = 1;
        while (Refused() == 0 && sent < kMessages) {
            for (size_t k = 0; k < kBatch; ++k, ++sent) {
                ASSERT_TRUE(phone.SendCommand("send " + HexText(PhoneMessage(sent))));
            }
            ASSERT_TRUE(WaitUntil([&] { return Refused() > 0 || Outcomes().size() == sent; },
                                  kEventTimeoutMs));
        }
        ASSERT_GT(Refused(), 0u);
        m_sent = sent;
    }

    CHeldDataListener held;
    size_t m_sent = 0;
};

TEST_F(PhoneLinkFullQueueTest, NewFramesAreRefusedWhileAnswersAndSendsStillGetThrough) {
    FillTheQueue();
    // The link still reads the phone's answers: a send gets through while the queue is full.
    const Bytes message = LinkMessage(0x41, CountingBody(200));
    EXPECT_EQ(link.SendLinkMessage(static_cast<uint32_t>(message.size()), message.data()), S_OK);

    held.Release();
    ASSERT_TRUE(WaitUntil([&] { return Outcomes().size() == m_sent; }, 3 * kEventTimeoutMs));
    // Every message the phone saw acknowledged arrives, once and in order; the ones it gave up
    // on were never acknowledged.
    std::vector<Bytes> acknowledged;
    for (const PhoneEvent& outcome : Outcomes()) {
        if (outcome.Is("result", "acked")) {
            acknowledged.push_back(Bytes());
        }
    }
    ASSERT_TRUE(
        WaitUntil([&] { return held.Messages().size() >= acknowledged.size(); }, kEventTimeoutMs));
    const std::vector<Bytes> delivered = held.Messages();
    ASSERT_EQ(delivered.size(), acknowledged.size());
    size_t previous = 0;
    for (size_t k = 0; k < delivered.size(); ++k) {
        ASSERT_EQ(delivered[k].size(), 8u);
        const size_t n = delivered[k][6] * 256u + delivered[k][7];
        EXPECT_TRUE(k == 0 || n > previous) << "message " << n << " after " << previous;
        previous = n;
    }
}

// The host changes its mind inside the callback it was stuck in: closing the link waits for
// the frame link layer's receiving side, which must not be waiting for the listener.
TEST_F(PhoneLinkFullQueueTest, ClosingTheLinkFromInsideTheHeldCallbackReturns) {
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
    held.whenReleased = [&] {
        link.CloseLink();
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        changed.notify_all();
    };
    FillTheQueue();
    held.Release();
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(
        changed.wait_for(lock, std::chrono::milliseconds(kEventTimeoutMs), [&] { return closed; }));
    EXPECT_FALSE(link.IsOpen());
}

// The phone's identity reply on the port opened again is the same frame as the last one taken
// on it before: the link starts afresh and takes it in.
TEST_F(PhoneLinkTest, OpeningThePortAgainIdentifiesThePhoneAgain) {
    Connect();
    ASSERT_EQ(link.OpenLink(kPhonePort), S_OK);
    ASSERT_TRUE(listeners.WaitFor("identified", 2)) << phone.ErrorOutput();
    EXPECT_EQ(listeners.Of("identified").at(1).text, listeners.Of("identified").at(0).text);
}

TEST_F(PhoneLinkTest, IgnoresAFrameWithABadChecksumAndTakesThePhonesNextTry) {
    Connect({"--corrupt", "2"});
    ExpectEcho(link, listeners, phone, 20, 0);
    EXPECT_EQ(listeners.Of("message").size(), 1u);
}

TEST_F(PhoneLinkTest, StaysUsableAfterGarbageAndTruncatedFramesOnTheLine) {
    Connect({"--garbage", "3"});
    phone.SendCommand("raw " + HexText(Bytes(3000, 0xA5)) + "1e10001b00ff0102");
    phone.SendCommand("raw 1e1000");
    ExpectEcho(link, listeners, phone, 200, 0);
    ExpectEcho(link, listeners, phone, 5, 1);
    // The 3000 filler bytes at least were read and dropped.
    EXPECT_GE(link.Counters().Value(LinkCounter::GarbageBytesSkipped), 3000u);
}

TEST_F(PhoneLinkTest, RecoversAPhoneThatNeverAnswersOk) {
    Connect({"--no-ok"});
    // "at&f" at 19200, the exit message at 115200, "at&f" again, then the frame-mode command.
    const auto at = phone.EventsMatching([](const PhoneEvent& e) { return e.Is("event", "at"); });
    ASSERT_EQ(at.size(), 3u);
    EXPECT_TRUE(at[0].Is("text", "at&f"));
    EXPECT_TRUE(at[1].Is("text", "at&f"));
    EXPECT_TRUE(at[2].Is("text", "at*zantaplsr"));
    // Between the two resets: the 2 s wait for "OK", a 1 s pause and the exit message's three
    // unanswered tries of 3 s each (the phone was not in frame mode to answer them), on the
    // compressed clock: the pause and the tries cut short.
    constexpr int64_t kOkWaitMs = 2000;
    EXPECT_GE(at[1].Number("t") - at[0].Number("t"),
              kOkWaitMs + CCompressedClock::kPauseMs + 3 * CCompressedClock::kAnswerWaitMs - 100);
    // The exit message's number was used up, so the probe carries 0x40 instead of 0x60.
    const auto dataIn = Frames("in", "data");
    ASSERT_FALSE(dataIn.empty());
    EXPECT_TRUE(dataIn[0].Is("type", kProbeType));
    EXPECT_TRUE(dataIn[0].Is("seq", 0x40));
}

TEST_F(PhoneLinkTest, AHangUpDuringASendEndsItAndTellsTheListenersInOrder) {
    // The phone hangs up once the probe, the identity request and two echo fragments are in;
    // at the wire speed of 115200 baud the 250 fragments of the message take about 3 s, so the
    // hang-up comes in the middle of the send.
    Connect({"--hangup-after", "4", "--pace", "115200"});
    const Bytes message = LinkMessage(kEchoType, CountingBody(30000));
    EXPECT_EQ(link.SendLinkMessage(static_cast<uint32_t>(message.size()), message.data()),
              kSendFailed);
    ASSERT_TRUE(listeners.WaitFor("media-lost"));
    const auto reports = listeners.All();
    auto connectionLost = std::find_if(reports.begin(), reports.end(),
                                       [](const auto& r) { return r.what == "connection-lost"; });
    auto mediaLost = std::find_if(reports.begin(), reports.end(),
                                  [](const auto& r) { return r.what == "media-lost"; });
    ASSERT_NE(connectionLost, reports.end());
    EXPECT_LT(connectionLost, mediaLost);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_FALSE(link.IsInFrameMode());
    EXPECT_EQ(link.SendLinkMessage(static_cast<uint32_t>(message.size()), message.data()),
              kPortClosed);
    EXPECT_EQ(link.Counters().Value(LinkCounter::HangUps), 1u);
}

TEST_F(PhoneLinkTest, OpensAgainOnAReplacedLineAfterAHangUp) {
    Connect({"--replug-after", "200"});
    phone.SendCommand("hangup");
    ASSERT_TRUE(listeners.WaitFor("media-lost"));
    ASSERT_FALSE(phone.WaitForReady().empty());
    ASSERT_EQ(link.OpenLink(kPhonePort), S_OK);
    ASSERT_TRUE(listeners.WaitFor("identified", 2));
    ExpectEcho(link, listeners, phone, 50, 0);
}

TEST_F(PhoneLinkTest, SendersOnSeveralThreadsAllGetThroughIntact) {
    Connect();
    constexpr int kThreads = 4;
    constexpr int kMessagesEach = 5;
    std::vector<std::thread> senders;
    senders.reserve(kThreads);
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kMessagesEach; ++i) {
                const Bytes message = LinkMessage(kEchoType, CountingBody(50 + t * 100 + i));
                if (link.SendLinkMessage(static_cast<uint32_t>(message.size()), message.data()) !=
                    S_OK) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& sender : senders) {
        sender.join();
    }
    EXPECT_EQ(failures, 0);
    ASSERT_TRUE(listeners.WaitFor("message", kThreads * kMessagesEach));
    std::vector<size_t> sizes;
    for (const auto& echo : listeners.Of("message")) {
        sizes.push_back(echo.message.size() - 6);
        EXPECT_EQ(BodyOf(echo.message), CountingBody(echo.message.size() - 6));
    }
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(std::adjacent_find(sizes.begin(), sizes.end()), sizes.end());
}

TEST_F(PhoneLinkTest, RefusesSendsBeforeFrameMode) {
    StartPhone({"--no-ok", "--slow", "3000"});
    Attach();
    ASSERT_EQ(link.OpenLink(kPhonePort), S_OK);
    const Bytes message = LinkMessage(kEchoType, CountingBody(4));
    EXPECT_EQ(link.SendLinkMessage(static_cast<uint32_t>(message.size()), message.data()),
              kPortClosed);
}

TEST(PhoneLinkOpenTest, RefusesPortNumbersOutOfRangeWithoutALogEntry) {
    CTempStore store;
    CLogCapture log;
    CRS232Impl link;
    EXPECT_EQ(link.OpenLink(0), VexHResult(VEX_ERR_INVALID_ARG));
    EXPECT_EQ(link.OpenLink(256), VexHResult(VEX_ERR_INVALID_ARG));
    EXPECT_EQ(log.Count(), 0u);
    EXPECT_FALSE(link.IsOpen());
}

TEST(PhoneLinkOpenTest, LogsAFailedOpenWithThePortNumber) {
    CTempStore store;
    store.WriteFile("dosdevices/.keep", "");
    std::filesystem::create_symlink(store.Path() + "/no-such-device",
                                    store.Path() + "/dosdevices/com7");
    CLogCapture log;
    CRS232Impl link;
    EXPECT_EQ(link.OpenLink(7), VexHResult(VEX_ERR_PORT_SETUP));
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(log.CountContaining("0x8004360E context 7"), 1u);
}

// The log says why a port did not open: the system's code as the context value of 0x8004360E,
// and on a line of its own the device, the call that failed, the code and the system's text.
void ExpectOpenFailureLogged(const CLogCapture& log, const std::string& device, int error,
                             const std::string& failure) {
    EXPECT_EQ(log.CountContaining("0x8004360E context " + std::to_string(error)), 1u)
        << ::testing::PrintToString(log.Lines());
    EXPECT_EQ(log.CountContaining(device + ": " + failure), 1u)
        << ::testing::PrintToString(log.Lines());
}

// Another process that holds a device as a port does, with the exclusive lock taken. Only
// calls that are safe after a fork run in the child: it takes the lock, says so on one pipe and
// holds the device until the other pipe closes.
class CLockingProcess {
public:
    bool Start(const std::string& device) {
        int ready[2];
        int release[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) {
            return false;
        }
        m_pid = fork();
        if (m_pid == 0) {
            // The child keeps only its own ends: the release must reach it as an end of input.
            close(ready[0]);
            close(release[1]);
            HoldInChild(device.c_str(), ready[1], release[0]);
        }
        close(ready[1]);
        close(release[0]);
        m_release = release[1];
        const bool held = m_pid > 0 && TookTheLock(ready[0]);
        close(ready[0]);
        return held;
    }
    ~CLockingProcess() {
        if (m_release >= 0) {
            close(m_release);
        }
        if (m_pid > 0) {
            waitpid(m_pid, nullptr, 0);
        }
    }

private:
    static constexpr int kLockWaitMs = 10000;

    [[noreturn]] static void HoldInChild(const char* device, int ready, int release) {
        const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
        const char took = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
        if (write(ready, &took, 1) == 1) {
            char none = 0;
            static_cast<void>(read(release, &none, 1)); // ends when the test closes its end
        }
        _exit(0);
    }

    static bool TookTheLock(int ready) {
        pollfd entry{ready, POLLIN, 0};
        char took = 0;
        return poll(&entry, 1, kLockWaitMs) == 1 && read(ready, &took, 1) == 1 && took == 1;
    }

    pid_t m_pid = -1;
    int m_release = -1;
};

// Each way a port fails to open names the call that failed: the open of a path with no device or
// of a directory, the exclusive lock of a device another process holds, the claim of exclusive
// use of a file that is no terminal.
TEST(PhoneLinkOpenTest, LogsWhichCallFailedWhenAPortDidNotOpen) {
    enum class Target { Missing, Directory, PlainFile, HeldTerminal };
    struct Case {
        const char* what;
        Target target;
        int error;
        const char* failure;
    };
    const Case cases[] = {
        {"a missing device", Target::Missing, ENOENT,
         "open failed: error 2: No such file or directory"},
        {"a directory", Target::Directory, EISDIR, "open failed: error 21: Is a directory"},
        {"a file that is no terminal", Target::PlainFile, ENOTTY,
         "ioctl TIOCEXCL failed: error 25: Inappropriate ioctl for device"},
        {"a terminal another process holds", Target::HeldTerminal, EWOULDBLOCK,
         "flock failed: error 11: Resource temporarily unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTempStore store;
        store.WriteFile("dosdevices/.keep", "");
        store.WriteFile("plain-file", "");
        CPseudoTerminal terminal;
        ASSERT_TRUE(terminal.Create());
        CLockingProcess holder;
        std::string device;
        switch (c.target) {
        case Target::Missing:
            device = store.Path() + "/no-such-device";
            break;
        case Target::Directory:
            device = store.Path();
            break;
        case Target::PlainFile:
            device = store.Path() + "/plain-file";
            break;
        case Target::HeldTerminal:
            device = terminal.SlavePath();
            ASSERT_TRUE(holder.Start(device));
            break;
        }
        std::filesystem::create_symlink(device, store.Path() + "/dosdevices/com7");
        CLogCapture log;
        CRS232Impl link;
        EXPECT_EQ(link.OpenLink(7), VexHResult(VEX_ERR_PORT_SETUP));
        ExpectOpenFailureLogged(log, store.Path() + "/dosdevices/com7", c.error, c.failure);
    }
}

TEST_F(PhoneLinkTest, LogsThatAPortIsInUse) {
    Connect();
    CLogCapture log;
    CRS232Impl second;
    EXPECT_EQ(second.OpenLink(kPhonePort), VexHResult(VEX_ERR_PORT_SETUP));
    ExpectOpenFailureLogged(log, "", EWOULDBLOCK,
                            "flock failed: error 11: Resource temporarily unavailable");
}

// A pseudo-terminal cannot hold CTS off while its far end is there: the modem lines are played
// in-process here.
TEST_F(PhoneLinkTest, WritesNothingWhileCtsIsOffAndSwitchesWhenItRises) {
    link.SetModemLineSource(&playedCts);
    StartPhone();
    Attach();
    ASSERT_EQ(link.OpenLink(kPhonePort), S_OK);
    // The switch found CTS off and gave up before writing: the phone saw nothing.
    EXPECT_FALSE(phone.WaitForEvent([](const PhoneEvent& e) { return e.Is("event", "at"); }, 2000));
    playedCts.cts = true;
    ASSERT_TRUE(listeners.WaitFor("identified"));
    playedCts.cts = false;
    ASSERT_TRUE(listeners.WaitFor("media-lost"));
    EXPECT_FALSE(link.IsOpen());
}

// A pseudo-terminal cannot drop CTS and stay there: the modem lines are played in-process.
TEST_F(PhoneLinkTest, ACtsDropRightAfterTheAtExchangeEndsTheSwitchWithoutFrames) {
    // On real time: the CTS drop comes in the link's pause after the frame-mode command.
    clock.compressed = false;
    playedCts.cts = true;
    link.SetModemLineSource(&playedCts);
    StartPhone();
    Attach();
    ASSERT_EQ(link.OpenLink(kPhonePort), S_OK);
    // The phone took the frame-mode command; the link pauses 500 ms before it would probe.
    ASSERT_TRUE(phone.WaitForEvent(
        [](const PhoneEvent& e) { return e.Is("event", "mode") && e.Is("mode", "frame"); }));
    playedCts.cts = false;
    ASSERT_TRUE(listeners.WaitFor("media-lost"));
    EXPECT_FALSE(link.IsOpen());
    EXPECT_TRUE(Frames("in", "data").empty());
    EXPECT_TRUE(listeners.Of("identified").empty());
}

} // namespace
