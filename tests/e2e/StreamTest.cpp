// Messages through a data stream in both directions, and hosts that act from inside their
// callbacks.
#include "E2eFixture.h"

#include "platform/ProcessInfo.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

constexpr uint32_t kPort = 3;
const std::string kIdentity = "E2E Stream Phone";
// The phone queues at most 64 messages of its own at a time.
constexpr size_t kBurstMessages = 60;
constexpr uint32_t kBurstTimeoutMs = 60000;
constexpr uint8_t kPhoneTypeBase = 0x50;
constexpr size_t kHostThreads = 3;
constexpr size_t kMessagesPerThread = 10;
constexpr size_t kChurnRounds = 12;

class StreamTest : public E2eTest {
protected:
    // Phone, media object started on it, device found, stream open with the data callback.
    void Connect(const std::vector<std::string>& options = {}) {
        phone = StartPhone(kPort, kIdentity, options);
        ASSERT_NE(phone, nullptr);
        CHostMedia& started = NewMedia();
        media = &started;
        ASSERT_TRUE(StartOn(started, kPort, notify));
        ASSERT_TRUE(WaitForDevice(notify, device));
        ASSERT_TRUE(OpenRegistered(stream, started, device.id, data));
    }

    // A message of the phone's own that the module acknowledged completely.
    static bool IsAckedCommand(const PhoneEvent& e) {
        return e.Is("event", "message") && e.Is("dir", "out") && e.Is("purpose", "command") &&
               e.Is("result", "acked");
    }

    static uint8_t BurstType(size_t i) { return static_cast<uint8_t>(kPhoneTypeBase + i % 16); }
    // Every fourth message takes three fragments.
    static HostBytes BurstBody(size_t i) {
        return CountingBody(i % 4 == 0 ? 250 : 10 + i, static_cast<uint8_t>(i));
    }

    CPhoneProcess* phone = nullptr;
    CHostMedia* media = nullptr;
    DeviceSnapshot device;
    CHostStream& stream = NewStream();
};

TEST_F(StreamTest, CarriesSingleAndMultiFragmentMessagesBothWays) {
    Connect();
    for (size_t bytes : {1, 120, 121, 241, 1000, 30600}) {
        ASSERT_TRUE(Echo(stream, data, bytes, static_cast<uint8_t>(bytes)));
    }
    // The largest body went out whole, as the phone took it in (its report, on a pipe of its
    // own, may come after the echo).
    const auto isLargest = [](const PhoneEvent& e) {
        return e.Is("event", "message") && e.Is("dir", "in") && e.Is("length", 30600);
    };
    ASSERT_TRUE(phone->WaitForEvent(isLargest, kReplyTimeoutMs));
    const auto largest = phone->EventsMatching(isLargest);
    ASSERT_EQ(largest.size(), 1u);
    EXPECT_EQ(largest[0].Text("body"), HexText(CountingBody(kLargestBody, 30600 & 0xFF)));

    // Messages the phone starts arrive in the order it sent them.
    const size_t before = log.Count(HostCall::Data);
    const size_t sizes[] = {100, 250, 400};
    for (uint8_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(phone->SendCommand(SendCommand(kPhoneTypeBase + i, CountingBody(sizes[i], i))));
    }
    ASSERT_TRUE(log.WaitFor(HostCall::Data, before + 3, kReplyTimeoutMs));
    const auto received = log.Of(HostCall::Data);
    for (uint8_t i = 0; i < 3; ++i) {
        const HostBytes& message = received[before + i].data;
        ASSERT_GE(message.size(), kLinkHeaderBytes);
        EXPECT_EQ(message[0], kLinkStart);
        EXPECT_EQ(message[3], kPhoneTypeBase + i);
        EXPECT_EQ(BodyOf(message), CountingBody(sizes[i], i));
    }
    // Every message reached the host on the one link thread, never on the host's own.
    for (const HostNotification& n : received) {
        EXPECT_EQ(n.thread, received[0].thread);
        EXPECT_NE(n.thread, CurrentThreadId());
    }
}

TEST_F(StreamTest, EveryMessageOfABurstReachesTheHostOnceInOrderIntact) {
    Connect();
    // The host holds the first delivery until the module has acknowledged the whole burst, so
    // the burst waits inside the module meanwhile.
    std::atomic<bool> held{false};
    std::atomic<bool> allAcked{false};
    data.actions.Set(HostCall::Data, [&](const HostNotification&) {
        if (held.exchange(true)) {
            return;
        }
        size_t acked = 0;
        allAcked = phone
                       ->WaitForEvent(
                           [&](const PhoneEvent& e) {
                               acked += IsAckedCommand(e) ? 1 : 0;
                               return acked >= kBurstMessages;
                           },
                           kBurstTimeoutMs)
                       .has_value();
    });
    // The first message opens the hold; the rest follow it in a row.
    for (size_t i = 0; i < kBurstMessages; ++i) {
        ASSERT_TRUE(phone->SendCommand(SendCommand(BurstType(i), BurstBody(i))));
    }
    ASSERT_TRUE(log.WaitFor(HostCall::Data, kBurstMessages, kBurstTimeoutMs, &data));
    EXPECT_TRUE(allAcked);

    // An echo comes after everything queued before it, so nothing of the burst is still due.
    ASSERT_TRUE(Echo(stream, data, 5));
    const auto received = log.Of(HostCall::Data, &data);
    ASSERT_EQ(received.size(), kBurstMessages + 1);
    for (size_t i = 0; i < kBurstMessages; ++i) {
        const HostBytes& message = received[i].data;
        ASSERT_GE(message.size(), kLinkHeaderBytes) << i;
        EXPECT_EQ(message[3], BurstType(i)) << i;
        EXPECT_EQ(BodyOf(message), BurstBody(i)) << i;
    }
}

TEST_F(StreamTest, AHostMaySendAndReadFromInsideItsCallbacks) {
    // The device list read from inside NotifyDeviceAdded already holds the new device.
    DeviceListSnapshot seenInside;
    notify.actions.Set(HostCall::DeviceAdded, [&](const HostNotification&) {
        seenInside = medias.back()->GetDeviceList();
    });
    Connect();
    ASSERT_EQ(seenInside.count, 1u);
    ASSERT_EQ(seenInside.devices.size(), 1u);
    EXPECT_EQ(seenInside.devices[0].id, device.id);

    // An answer sent from inside NotifyData, on the link thread, is echoed like any other.
    const HostBytes answer = LinkMessage(kEchoType, CountingBody(300, 9));
    std::atomic<HRESULT> answered{E_FAIL};
    data.actions.Set(HostCall::Data, [&](const HostNotification& n) {
        if (n.data.size() > 3 && n.data[3] == kPhoneTypeBase) {
            answered = stream.Send(answer);
        }
    });
    ASSERT_TRUE(phone->SendCommand(SendCommand(kPhoneTypeBase, CountingBody(20))));
    ASSERT_TRUE(log.WaitFor(HostCall::Data, 2, kReplyTimeoutMs, &data));
    EXPECT_EQ(answered.load(), S_OK);
    const auto received = log.Of(HostCall::Data, &data);
    EXPECT_EQ(received[1].data[3], kEchoType);
    EXPECT_EQ(BodyOf(received[1].data), BodyOf(answer));
}

TEST_F(StreamTest, AHostMayCloseTheStreamFromInsideNotifyData) {
    Connect();
    std::atomic<HRESULT> closed{E_FAIL};
    data.actions.Set(HostCall::Data,
                     [&](const HostNotification&) { closed = stream->CloseStream(); });
    ASSERT_TRUE(phone->SendCommand(SendCommand(kPhoneTypeBase, CountingBody(20))));
    ASSERT_TRUE(log.WaitFor(HostCall::Data, 1, kReplyTimeoutMs, &data));
    EXPECT_EQ(closed.load(), S_OK);
    // The callback was given back, and a closed stream cannot send.
    EXPECT_EQ(data.References(), 1u);
    EXPECT_EQ(stream.Send(LinkMessage(kEchoType, CountingBody(3))), kNoDataCallback);
    EXPECT_EQ(stream.Release(), 0u);

    // The link itself still serves a new stream.
    CHostStream& fresh = NewStream();
    ASSERT_TRUE(OpenRegistered(fresh, *media, device.id, otherData));
    EXPECT_TRUE(Echo(fresh, otherData, 50));
    // The echo's notification may still be returning; the stream goes once it has.
    EXPECT_EQ(fresh.Release(), 0u);
    EXPECT_TRUE(otherData.WaitForReferences(1, kReplyTimeoutMs));
}

TEST_F(StreamTest, AHostMayReleaseTheStreamFromInsideNotifyData) {
    Connect();
    std::atomic<ULONG> remaining{1};
    data.actions.Set(HostCall::Data, [&](const HostNotification&) {
        if (IDataStreamMM* own = stream.Detach()) {
            remaining = own->Release();
        }
    });
    ASSERT_TRUE(phone->SendCommand(SendCommand(kPhoneTypeBase, CountingBody(20))));
    ASSERT_TRUE(log.WaitFor(HostCall::Data, 1, kReplyTimeoutMs, &data));
    EXPECT_EQ(remaining.load(), 0u);
    // The stream, destroyed once the notification returned, gives the callback back.
    EXPECT_TRUE(data.WaitForReferences(1, kReplyTimeoutMs));
    EXPECT_EQ(data.OverReleases(), 0u);

    // A new stream on the same link receives again.
    CHostStream& fresh = NewStream();
    ASSERT_TRUE(OpenRegistered(fresh, *media, device.id, otherData));
    EXPECT_TRUE(Echo(fresh, otherData, 50));
    EXPECT_EQ(log.Count(HostCall::Data, &data), 1u);
}

TEST_F(StreamTest, SendsFromSeveralHostThreadsAtOnceAllArriveIntact) {
    Connect();
    std::atomic<size_t> failedSends{0};
    std::vector<std::thread> senders;
    for (size_t t = 0; t < kHostThreads; ++t) {
        senders.emplace_back([&, t] {
            for (size_t i = 0; i < kMessagesPerThread; ++i) {
                const uint8_t seed = static_cast<uint8_t>(t * kMessagesPerThread + i);
                const size_t bytes = i % 3 == 0 ? 200 : 20 + i;
                if (stream.Send(LinkMessage(kEchoType, CountingBody(bytes, seed))) != S_OK) {
                    ++failedSends;
                }
            }
        });
    }
    for (std::thread& sender : senders) {
        sender.join();
    }
    EXPECT_EQ(failedSends.load(), 0u);

    // Every echo came back once, whatever the order the senders took turns in.
    const size_t total = kHostThreads * kMessagesPerThread;
    ASSERT_TRUE(log.WaitFor(HostCall::Data, total, kBurstTimeoutMs, &data))
        << log.Count(HostCall::Data, &data) << " of " << total;
    const auto received = log.Of(HostCall::Data, &data);
    for (size_t t = 0; t < kHostThreads; ++t) {
        for (size_t i = 0; i < kMessagesPerThread; ++i) {
            const uint8_t seed = static_cast<uint8_t>(t * kMessagesPerThread + i);
            const HostBytes body = CountingBody(i % 3 == 0 ? 200 : 20 + i, seed);
            EXPECT_EQ(
                std::count_if(received.begin(), received.end(),
                              [&](const HostNotification& n) { return BodyOf(n.data) == body; }),
                1)
                << "thread " << t << ", message " << i;
        }
    }
}

TEST_F(StreamTest, StreamsComeAndGoOnSeveralHostThreadsWhileThePhoneSends) {
    Connect();
    std::vector<CHostDataNotify*> callbacks;
    for (size_t t = 0; t < kHostThreads; ++t) {
        callbacks.push_back(&NewDataCallback());
    }
    std::atomic<size_t> failures{0};
    std::vector<std::thread> hosts;
    for (size_t t = 0; t < kHostThreads; ++t) {
        hosts.emplace_back([&, t] {
            for (size_t round = 0; round < kChurnRounds; ++round) {
                // Which stream the phone's messages reach depends on who attached last; every
                // call must still answer, and every stream must go cleanly.
                CHostStream own;
                const bool ok =
                    own.Open(media->Media(), device.id, static_cast<uint32_t>(t)) == S_OK &&
                    own->RegisterDataCallback(callbacks[t]->Unknown()) == S_OK &&
                    own.Send(LinkMessage(kEchoType, CountingBody(30, 1))) == S_OK;
                failures += ok ? 0 : 1;
            }
        });
    }
    for (size_t i = 0; i < 2 * kChurnRounds; ++i) {
        ASSERT_TRUE(phone->SendCommand(SendCommand(kPhoneTypeBase, CountingBody(60, 2))));
    }
    for (std::thread& host : hosts) {
        host.join();
    }
    EXPECT_EQ(failures.load(), 0u);
    for (CHostDataNotify* callback : callbacks) {
        EXPECT_TRUE(callback->WaitForReferences(1, kReplyTimeoutMs));
        EXPECT_EQ(callback->OverReleases(), 0u);
    }
    // Received messages are whole wherever they went.
    for (const HostNotification& n : log.Of(HostCall::Data)) {
        const HostBytes body = BodyOf(n.data);
        EXPECT_TRUE(body == CountingBody(30, 1) || body == CountingBody(60, 2)) << n.data.size();
    }

    // The phone is still listed, and a new stream, the only one attached, gets its echo after
    // whatever of the churn still comes.
    EXPECT_EQ(log.Count(HostCall::DeviceRemoved), 0u);
    CHostStream& fresh = NewStream();
    ASSERT_TRUE(OpenRegistered(fresh, *media, device.id, otherData));
    const HostBytes body = CountingBody(80, 3);
    ASSERT_EQ(fresh.Send(LinkMessage(kEchoType, body)), S_OK);
    EXPECT_TRUE(log.WaitUntil(
        [&](const std::vector<HostNotification>& all) {
            return std::any_of(all.begin(), all.end(), [&](const HostNotification& n) {
                return n.target == &otherData && BodyOf(n.data) == body;
            });
        },
        kBurstTimeoutMs));
}

} // namespace
