// The host acting while the module is busy on its own threads: a stop, a release or a change
// of port in the middle of a phone's detection or of a send, sends from several host threads
// while the line goes, and a stream released from inside the notice of a lost line. Each case
// must answer, leave no thread behind, give back every reference it took, and never hand
// anyone a message twice or damaged.
#include "E2eFixture.h"

#include "platform/ProcessInfo.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace {

constexpr uint32_t kPort = 3;
constexpr uint32_t kOtherPort = 4;
const std::string kIdentity = "E2E Busy Phone";
const std::string kOtherIdentity = "E2E Spare Phone";
// The simulator's new line comes well before the module's 5 s retry.
const std::vector<std::string> kReplug = {"--replug-after", "300"};
// Room for the module's threads to leave the process's thread list once they were joined.
constexpr uint32_t kThreadExitMs = 10000;
constexpr size_t kSenderThreads = 4;
constexpr size_t kLargestSenderBody = 2000;
// The phone sends while the module waits for it: a frame of the largest message is well
// into the message.
constexpr int64_t kFramesUnderWay = 230;

// ---- a host action while the module is busy ----

enum class HostAction { MoveToOtherPort, Uninitialize, ReleaseMedia };

const char* HostActionName(HostAction action) {
    switch (action) {
    case HostAction::MoveToOtherPort:
        return "MoveToOtherPort";
    case HostAction::Uninitialize:
        return "Uninitialize";
    case HostAction::ReleaseMedia:
        break;
    }
    return "ReleaseMedia";
}

void PrintTo(HostAction action, std::ostream* out) {
    *out << HostActionName(action);
}

class ReliabilityTest : public E2eTest {
protected:
    // The phone on kPort with the options, a spare phone on kOtherPort, and the module started
    // on kPort; the process's threads before the start are noted.
    void StartWithSpare(const std::vector<std::string>& options) {
        phone = StartPhone(kPort, kIdentity, options);
        ASSERT_NE(phone, nullptr);
        spare = StartPhone(kOtherPort, kOtherIdentity);
        ASSERT_NE(spare, nullptr);
        threadsBefore = ProcessThreadCount();
        media = &NewMedia();
        ASSERT_TRUE(StartOn(*media, kPort, notify));
    }

    void Connect(const std::vector<std::string>& options) {
        phone = StartPhone(kPort, kIdentity, options);
        ASSERT_NE(phone, nullptr);
        threadsBefore = ProcessThreadCount();
        media = &NewMedia();
        ASSERT_TRUE(StartOn(*media, kPort, notify));
        ASSERT_TRUE(WaitForDevice(notify, device));
        ASSERT_TRUE(OpenRegistered(stream, *media, device.id, data));
    }

    HRESULT Act(HostAction action) {
        switch (action) {
        case HostAction::MoveToOtherPort:
            return media->SetPort(kOtherPort);
        case HostAction::Uninitialize:
            return media->Media()->Uninitialize();
        case HostAction::ReleaseMedia:
            break;
        }
        return media->Release() == 0 ? S_OK : E_FAIL;
    }

    // After the action, with listedBefore devices listed before it: a moved module lists the
    // spare phone and nothing else; a stopped or released one lists nothing more; then neither
    // holds a reference on the callback nor has a thread left.
    void ExpectAfter(HostAction action, size_t listedBefore) {
        if (action == HostAction::MoveToOtherPort) {
            DeviceSnapshot moved;
            ASSERT_TRUE(WaitForDevice(notify, moved, listedBefore + 1, kReturnTimeoutMs))
                << log.Describe();
            ASSERT_EQ(media->Media()->Uninitialize(), S_OK);
        }
        const auto added = log.Of(HostCall::DeviceAdded);
        for (size_t i = listedBefore; i < added.size(); ++i) {
            EXPECT_EQ(added[i].device.name, kOtherIdentity) << log.Describe();
        }
        EXPECT_TRUE(notify.WaitForReferences(1, kThreadExitMs));
        EXPECT_EQ(notify.OverReleases(), 0u);
        EXPECT_TRUE(WaitForThreadCountAtMost(threadsBefore, kThreadExitMs))
            << ProcessThreadCount() << " threads, " << threadsBefore << " before";
    }

    CPhoneProcess* phone = nullptr;
    CPhoneProcess* spare = nullptr;
    CHostMedia* media = nullptr;
    DeviceSnapshot device;
    CHostStream& stream = NewStream();
    size_t threadsBefore = 0;
};

// ---- the host acts during the detection ----

struct DetectionPhase {
    const char* name;
    std::vector<std::string> phoneOptions;
    PhoneEventMatch reached;
};

const DetectionPhase kDetectionPhases[] = {
    // The phone never says OK: the module waits 2 s for it, then tries to take the phone out
    // of a frame mode it is not in.
    {"WaitingForOk",
     {"--no-ok"},
     [](const PhoneEvent& e) { return e.Is("event", "at") && e.Is("text", "at&f"); }},
    // The phone acknowledges the identity request and answers late: the module waits up to
    // 10 s for the reply.
    {"WaitingForTheIdentity",
     {"--identity-delay", "8000"},
     [](const PhoneEvent& e) {
         return e.Is("event", "message") && e.Is("dir", "in") && e.Is("handling", "identity");
     }},
};

using DetectionCase = std::tuple<size_t, HostAction>;

class DuringDetectionTest : public ReliabilityTest,
                            public ::testing::WithParamInterface<DetectionCase> {};

TEST_P(DuringDetectionTest, TheActionAnswersAndTheOldPhoneIsNeverListed) {
    const DetectionPhase& phase = kDetectionPhases[std::get<0>(GetParam())];
    const HostAction action = std::get<1>(GetParam());
    StartWithSpare(phase.phoneOptions);
    ASSERT_TRUE(phone->WaitForEvent(phase.reached, kDetectTimeoutMs));

    EXPECT_EQ(Act(action), S_OK);
    ExpectAfter(action, 0);
}

INSTANTIATE_TEST_SUITE_P(
    HostActions, DuringDetectionTest,
    ::testing::Combine(::testing::Range<size_t>(0, std::size(kDetectionPhases)),
                       ::testing::Values(HostAction::MoveToOtherPort, HostAction::Uninitialize,
                                         HostAction::ReleaseMedia)),
    [](const ::testing::TestParamInfo<DetectionCase>& info) {
        return std::string(kDetectionPhases[std::get<0>(info.param)].name) + "_" +
               HostActionName(std::get<1>(info.param));
    });

// ---- the host acts during a send ----

class DuringSendTest : public ReliabilityTest, public ::testing::WithParamInterface<HostAction> {};

// The link goes while a host thread is inside SendData with the largest message: the send
// ends, and it reports success exactly when the phone has the whole message.
TEST_P(DuringSendTest, TheSendEndsAndTellsTheTruth) {
    const HostAction action = GetParam();
    // Wire-paced, so the largest message takes seconds on the line.
    StartWithSpare({"--pace", "115200", "--no-echo"});
    ASSERT_TRUE(WaitForDevice(notify, device));
    ASSERT_TRUE(OpenRegistered(stream, *media, device.id, data));

    std::atomic<HRESULT> sent{S_FALSE};
    std::thread sender(
        [&] { sent = stream.Send(LinkMessage(kEchoType, CountingBody(kLargestBody))); });
    const auto underWay = phone->WaitForEvent(
        [](const PhoneEvent& e) {
            return e.Is("event", "frame") && e.Is("dir", "in") && e.Is("type", kEchoType) &&
                   e.Number("count") <= kFramesUnderWay;
        },
        kReplyTimeoutMs);
    EXPECT_TRUE(underWay.has_value());
    EXPECT_EQ(Act(action), S_OK);
    sender.join();

    const auto isLargest = [](const PhoneEvent& e) {
        return e.Is("event", "message") && e.Is("dir", "in") && e.Is("type", kEchoType) &&
               e.Is("length", kLargestBody);
    };
    if (sent == S_OK) {
        // The phone reports the message just after it acknowledged the last fragment.
        phone->WaitForEvent(isLargest, kReplyTimeoutMs);
    }
    const size_t delivered = phone->EventsMatching(isLargest).size();
    if (sent == S_OK) {
        EXPECT_EQ(delivered, 1u);
    } else {
        EXPECT_TRUE(sent == kSendFailed || sent == kPortClosed) << std::hex << sent.load();
        EXPECT_EQ(delivered, 0u);
    }
    EXPECT_GE(log.Count(HostCall::Closed, &data), 1u);
    // The stream outlives what the host did to the media object.
    const HRESULT after = stream.Send(LinkMessage(kEchoType, CountingBody(5)));
    EXPECT_TRUE(after == S_OK || after == kPortClosed) << std::hex << after;
    EXPECT_EQ(stream.Release(), 0u);
    EXPECT_TRUE(data.WaitForReferences(1, kReplyTimeoutMs));
    ExpectAfter(action, 1);
}

INSTANTIATE_TEST_SUITE_P(HostActions, DuringSendTest,
                         ::testing::Values(HostAction::MoveToOtherPort, HostAction::Uninitialize,
                                           HostAction::ReleaseMedia),
                         [](const ::testing::TestParamInfo<HostAction>& info) {
                             return std::string(HostActionName(info.param));
                         });

// ---- several senders while the line goes ----

HostBytes FromHex(const std::string& hex) {
    HostBytes bytes(hex.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    }
    return bytes;
}

// A body that names its sender and its number in its first three bytes.
HostBytes TaggedBody(size_t thread, size_t index) {
    HostBytes body = CountingBody(20 + (thread * 7919 + index * 104729) % kLargestSenderBody,
                                  static_cast<uint8_t>(index));
    body[0] = static_cast<uint8_t>(thread);
    body[1] = static_cast<uint8_t>(index >> 8);
    body[2] = static_cast<uint8_t>(index & 0xFF);
    return body;
}

TEST_F(ReliabilityTest, SendersOnSeveralThreadsWhileTheLineGoesAndComesBack) {
    Connect({"--no-echo", "--replug-after", "300"});
    std::atomic<bool> stop{false};
    std::mutex resultsLock; // guards results and sentAfterReturn
    std::condition_variable resultAdded;
    std::map<std::pair<size_t, size_t>, HRESULT> results;
    size_t sentAfterReturn = 0;
    std::vector<std::thread> senders;
    for (size_t t = 0; t < kSenderThreads; ++t) {
        senders.emplace_back([&, t] {
            for (size_t i = 0; !stop; ++i) {
                const HRESULT hr = stream.Send(LinkMessage(kEchoType, TaggedBody(t, i)));
                const bool returned = log.Count(HostCall::DeviceAdded) > 1;
                std::lock_guard<std::mutex> guard(resultsLock);
                results[{t, i}] = hr;
                sentAfterReturn += hr == S_OK && returned ? 1 : 0;
                resultAdded.notify_all();
            }
        });
    }
    // The line goes while the senders are busy, and the phone comes back on a new one; the
    // senders go on until each of them could have sent again.
    ASSERT_TRUE(phone->WaitForEvent(
        [](const PhoneEvent& e) {
            return e.Is("event", "message") && e.Is("dir", "in") && e.Is("type", kEchoType);
        },
        kReplyTimeoutMs));
    ASSERT_TRUE(phone->SendCommand("hangup"));
    ASSERT_TRUE(log.WaitFor(HostCall::Closed, 1, kReplyTimeoutMs, &data));
    DeviceSnapshot back;
    const bool returned = WaitForDevice(notify, back, 2, kReturnTimeoutMs);
    bool sentAgain = false;
    if (returned) {
        std::unique_lock<std::mutex> lock(resultsLock);
        sentAgain = resultAdded.wait_for(lock, std::chrono::milliseconds(kReplyTimeoutMs),
                                         [&] { return sentAfterReturn >= kSenderThreads; });
    }
    stop = true;
    for (std::thread& sender : senders) {
        sender.join();
    }
    ASSERT_TRUE(returned);
    EXPECT_TRUE(sentAgain) << sentAfterReturn << " sends after the return";

    // Each message the module confirmed reached the phone once; one whose send failed at most
    // once; and every failure is one of the link's own.
    const auto isEcho = [](const PhoneEvent& e) {
        return e.Is("event", "message") && e.Is("dir", "in") && e.Is("type", kEchoType);
    };
    // The phone reports a message just after it acknowledged the last fragment, so the last
    // confirmed sends may still be on their way into its report.
    for (size_t t = 0; t < kSenderThreads; ++t) {
        const auto last = std::find_if(results.rbegin(), results.rend(), [t](const auto& entry) {
            return entry.first.first == t && entry.second == S_OK;
        });
        if (last != results.rend()) {
            const HostBytes body = TaggedBody(t, last->first.second);
            phone->WaitForEvent(
                [&](const PhoneEvent& e) { return isEcho(e) && FromHex(e.Text("body")) == body; },
                kReplyTimeoutMs);
        }
    }
    std::map<HostBytes, size_t> arrivals;
    for (const PhoneEvent& e : phone->EventsMatching(isEcho)) {
        ++arrivals[FromHex(e.Text("body"))];
    }
    size_t confirmed = 0;
    for (const auto& [key, hr] : results) {
        const size_t count = arrivals[TaggedBody(key.first, key.second)];
        if (hr == S_OK) {
            ++confirmed;
            EXPECT_EQ(count, 1u) << "thread " << key.first << ", message " << key.second;
        } else {
            EXPECT_TRUE(hr == kSendFailed || hr == kPortClosed) << std::hex << hr;
            EXPECT_LE(count, 1u) << "thread " << key.first << ", message " << key.second;
        }
    }
    EXPECT_GT(confirmed, 0u);
}

// ---- a stream released from inside the notice of a lost line ----

TEST_F(ReliabilityTest, AStreamReleasedFromInsideNotifyClosedAfterAHangUp) {
    Connect(kReplug);
    ASSERT_TRUE(Echo(stream, data, 130));
    std::atomic<ULONG> remaining{1};
    std::atomic<uint64_t> releasingThread{0};
    data.actions.Set(HostCall::Closed, [&](const HostNotification& closed) {
        if (IDataStreamMM* own = stream.Detach()) {
            releasingThread = closed.thread;
            remaining = own->Release();
        }
    });

    ASSERT_TRUE(phone->SendCommand("hangup"));
    ASSERT_TRUE(log.WaitFor(HostCall::Closed, 1, kReplyTimeoutMs, &data));
    EXPECT_EQ(remaining.load(), 0u);
    EXPECT_NE(releasingThread.load(), CurrentThreadId());
    EXPECT_TRUE(data.WaitForReferences(1, kReplyTimeoutMs));
    EXPECT_EQ(data.OverReleases(), 0u);

    // The module carries on: the phone is found again and serves a new stream.
    DeviceSnapshot back;
    ASSERT_TRUE(WaitForDevice(notify, back, 2, kReturnTimeoutMs));
    data.actions.Clear(HostCall::Closed);
    CHostStream& fresh = NewStream();
    ASSERT_TRUE(OpenRegistered(fresh, *media, back.id, otherData));
    EXPECT_TRUE(Echo(fresh, otherData, 250));
    EXPECT_EQ(log.Count(HostCall::Data, &data), 1u);
}

} // namespace
