// Stops and releases with streams open, hosts that release from inside their callbacks, and
// several media objects in one process.
#include "E2eFixture.h"

#include "platform/ProcessInfo.h"
#include "support/WaitUntil.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kPort = 3;
constexpr uint32_t kOtherPort = 4;
const std::string kIdentity = "E2E Lifecycle Phone";
const std::string kOtherIdentity = "E2E Other Phone";
// Room for the module's threads to leave the process's thread list once they were joined.
constexpr uint32_t kThreadExitMs = 5000;

class LifecycleTest : public E2eTest {
protected:
    void Connect() {
        phone = StartPhone(kPort, kIdentity);
        ASSERT_NE(phone, nullptr);
        media = &NewMedia();
        ASSERT_TRUE(StartOn(*media, kPort, notify));
        ASSERT_TRUE(WaitForDevice(notify, device));
    }

    CPhoneProcess* phone = nullptr;
    CHostMedia* media = nullptr;
    DeviceSnapshot device;
};

TEST_F(LifecycleTest, UninitializeClosesEveryOpenStreamBeforeItReturns) {
    Connect();
    // Only the stream that attached last hears the phone: the first two are replaced at the
    // link by the third, and the first has no callback.
    CHostStream& silent = NewStream();
    ASSERT_EQ(silent.Open(media->Media(), device.id, 0), S_OK);
    CHostStream& replaced = NewStream();
    ASSERT_TRUE(OpenRegistered(replaced, *media, device.id, data));
    CHostStream& attached = NewStream();
    ASSERT_TRUE(OpenRegistered(attached, *media, device.id, otherData));
    ASSERT_TRUE(Echo(attached, otherData, 30));

    ASSERT_EQ(media->Media()->Uninitialize(), S_OK);
    // Everything was heard before Uninitialize returned; the stop's own notices came on this
    // thread. The attached stream heard the link close and the media stop.
    EXPECT_EQ(log.Count(HostCall::Closed, &otherData), 2u) << log.Describe();
    EXPECT_EQ(log.Count(HostCall::Closed, &data), 1u) << log.Describe();
    for (const HostNotification& closed : log.Of(HostCall::Closed)) {
        EXPECT_EQ(closed.thread, CurrentThreadId());
    }
    ASSERT_EQ(log.Count(HostCall::DeviceRemoved), 1u);
    EXPECT_EQ(log.Of(HostCall::DeviceRemoved)[0].device.id, device.id);
    EXPECT_EQ(notify.References(), 1u);

    // The stopped streams answer and can be released; each gives its callback back once.
    EXPECT_EQ(attached.Send(LinkMessage(kEchoType, CountingBody(5))), S_OK);
    EXPECT_EQ(attached->CloseStream(), S_OK);
    EXPECT_EQ(otherData.References(), 1u);
    EXPECT_EQ(attached.Release(), 0u);
    EXPECT_EQ(replaced.Release(), 0u);
    EXPECT_EQ(data.References(), 1u);
    EXPECT_EQ(silent.Release(), 0u);
    EXPECT_EQ(data.OverReleases() + otherData.OverReleases(), 0u);
    EXPECT_EQ(media->Release(), 0u);
}

TEST_F(LifecycleTest, AHostMayReleaseAStreamFromInsideNotifyClosedDuringUninitialize) {
    Connect();
    CHostStream& stream = NewStream();
    ASSERT_TRUE(OpenRegistered(stream, *media, device.id, data));
    std::atomic<ULONG> remaining{1};
    data.actions.Set(HostCall::Closed, [&](const HostNotification&) {
        if (IDataStreamMM* own = stream.Detach()) {
            remaining = own->Release();
        }
    });

    ASSERT_EQ(media->Media()->Uninitialize(), S_OK);
    EXPECT_EQ(remaining.load(), 0u);
    EXPECT_GE(log.Count(HostCall::Closed, &data), 1u);
    EXPECT_TRUE(data.WaitForReferences(1, kReplyTimeoutMs));
    EXPECT_EQ(data.OverReleases(), 0u);
    EXPECT_EQ(log.Count(HostCall::DeviceRemoved), 1u);

    // The object starts again and serves the phone as before.
    data.actions.Clear(HostCall::Closed);
    ASSERT_EQ(media->Media()->Initialize(notify.Unknown()), S_OK);
    DeviceSnapshot again;
    ASSERT_TRUE(WaitForDevice(notify, again, 2));
    CHostStream& fresh = NewStream();
    ASSERT_TRUE(OpenRegistered(fresh, *media, again.id, data));
    EXPECT_TRUE(Echo(fresh, data, 60));
}

// The stop lets a message in progress finish or ends it; either way the host is told the
// truth about it.
TEST_F(LifecycleTest, UninitializeWhileAHostThreadSends) {
    // Wire-paced, so the largest message takes seconds on the line.
    phone = StartPhone(kPort, kIdentity, {"--pace", "115200"});
    ASSERT_NE(phone, nullptr);
    media = &NewMedia();
    ASSERT_TRUE(StartOn(*media, kPort, notify));
    ASSERT_TRUE(WaitForDevice(notify, device));
    CHostStream& stream = NewStream();
    ASSERT_TRUE(OpenRegistered(stream, *media, device.id, data));

    std::atomic<HRESULT> sent{S_FALSE};
    std::thread sender(
        [&] { sent = stream.Send(LinkMessage(kEchoType, CountingBody(kLargestBody))); });
    // The stop comes once the message is well under way.
    const auto underWay = phone->WaitForEvent(
        [](const PhoneEvent& e) {
            return e.Is("event", "frame") && e.Is("dir", "in") && e.Is("type", kEchoType) &&
                   e.Number("count") <= 230;
        },
        kReplyTimeoutMs);
    EXPECT_TRUE(underWay.has_value());
    const HRESULT stopped = media->Media()->Uninitialize();
    sender.join();
    EXPECT_EQ(stopped, S_OK);
    EXPECT_EQ(log.Count(HostCall::DeviceRemoved), 1u);
    EXPECT_GE(log.Count(HostCall::Closed, &data), 1u);

    // The phone was left in its command state; it has the whole message exactly when the send
    // reported success.
    EXPECT_TRUE(phone->WaitForEvent(
        [](const PhoneEvent& e) { return e.Is("event", "mode") && e.Is("mode", "at"); },
        kReplyTimeoutMs));
    const size_t delivered = phone
                                 ->EventsMatching([](const PhoneEvent& e) {
                                     return e.Is("event", "message") && e.Is("dir", "in") &&
                                            e.Is("type", kEchoType) && e.Is("length", kLargestBody);
                                 })
                                 .size();
    if (sent == S_OK) {
        EXPECT_EQ(delivered, 1u);
    } else {
        EXPECT_TRUE(sent == kSendFailed || sent == kPortClosed) << std::hex << sent.load();
        EXPECT_EQ(delivered, 0u);
    }
    EXPECT_EQ(stream.Release(), 0u);
    EXPECT_TRUE(data.WaitForReferences(1, kReplyTimeoutMs));
    EXPECT_EQ(notify.References(), 1u);
}

// A phone gone silent with CTS up, and several host threads sending to it: the stop fails every
// send on the line or waiting at once, so it waits only for the exit message's own three tries
// (about 9 s) instead of three tries for each sender first.
TEST_F(LifecycleTest, UninitializeBehindSendsToASilentPhoneWaitsOnlyForTheExitMessage) {
    constexpr size_t kSenders = 4;
    // The exit message's tries and a wake-up burst, with room for a loaded machine; a stop behind
    // the four senders' own tries would take four times as long.
    constexpr auto kStopBound = std::chrono::seconds(16);
    Connect();
    CHostStream& stream = NewStream();
    ASSERT_TRUE(OpenRegistered(stream, *media, device.id, data));
    ASSERT_TRUE(phone->SendCommand("mute"));
    ASSERT_TRUE(phone->WaitForEvent(
        [](const PhoneEvent& e) { return e.Is("event", "command") && e.Is("command", "mute"); },
        kReplyTimeoutMs));

    std::vector<std::atomic<HRESULT>> sent(kSenders);
    std::atomic<size_t> sending{0};
    std::vector<std::thread> senders;
    for (size_t k = 0; k < kSenders; ++k) {
        sent[k] = S_FALSE;
        senders.emplace_back([&, k] {
            ++sending;
            sent[k] = stream.Send(LinkMessage(kEchoType, CountingBody(200 + k)));
        });
    }
    ASSERT_TRUE(WaitUntil([&] { return sending.load() == kSenders; }));
    // The first message is on the line: the silent phone drops its bytes.
    EXPECT_TRUE(phone
                    ->WaitForEvent(
                        [](const PhoneEvent& e) {
                            return e.Is("event", "skipped") && e.Is("reason", "muted");
                        },
                        kReplyTimeoutMs)
                    .has_value());

    const auto before = std::chrono::steady_clock::now();
    const HRESULT stopped = media->Media()->Uninitialize();
    const auto took = std::chrono::steady_clock::now() - before;
    for (std::thread& sender : senders) {
        sender.join();
    }
    EXPECT_EQ(stopped, S_OK);
    EXPECT_LT(took, kStopBound) << "the stop waited for the senders' tries";
    for (size_t k = 0; k < kSenders; ++k) {
        EXPECT_TRUE(sent[k] == kSendFailed || sent[k] == kPortClosed) << std::hex << sent[k];
    }
    EXPECT_EQ(stream.Release(), 0u);
}

TEST_F(LifecycleTest, TwoMediaObjectsServeTheirOwnPhones) {
    CPhoneProcess* firstPhone = StartPhone(kPort, kIdentity);
    ASSERT_NE(firstPhone, nullptr);
    CPhoneProcess* secondPhone = StartPhone(kOtherPort, kOtherIdentity);
    ASSERT_NE(secondPhone, nullptr);

    CHostMedia& first = NewMedia();
    CHostMedia& second = NewMedia();
    ASSERT_TRUE(first.IsLoaded());
    ASSERT_TRUE(second.IsLoaded());
    EXPECT_NE(first.Unknown(), second.Unknown());
    EXPECT_NE(first.Media(), second.Media());

    // The port choice is one stored setting: each object reads it once, so the second is
    // given its port only after the first has read its own.
    ASSERT_TRUE(StartOn(first, kPort, notify));
    DeviceSnapshot firstDevice;
    ASSERT_TRUE(WaitForDevice(notify, firstDevice));
    ASSERT_TRUE(StartOn(second, kOtherPort, otherNotify));
    DeviceSnapshot secondDevice;
    ASSERT_TRUE(WaitForDevice(otherNotify, secondDevice));
    EXPECT_EQ(firstDevice.name, kIdentity);
    EXPECT_EQ(secondDevice.name, kOtherIdentity);
    // Each object numbers its own devices.
    EXPECT_EQ(firstDevice.id, kFirstDeviceId);
    EXPECT_EQ(secondDevice.id, kFirstDeviceId);
    EXPECT_EQ(first.GetDeviceList().devices.at(0).name, kIdentity);
    EXPECT_EQ(second.GetDeviceList().devices.at(0).name, kOtherIdentity);

    CHostStream& firstStream = NewStream();
    ASSERT_TRUE(OpenRegistered(firstStream, first, firstDevice.id, data));
    CHostStream& secondStream = NewStream();
    ASSERT_TRUE(OpenRegistered(secondStream, second, secondDevice.id, otherData));
    ASSERT_TRUE(Echo(firstStream, data, 140, 1));
    ASSERT_TRUE(Echo(secondStream, otherData, 140, 2));
    // Each echo came back on its own stream only.
    EXPECT_EQ(log.Count(HostCall::Data, &data), 1u);
    EXPECT_EQ(log.Count(HostCall::Data, &otherData), 1u);

    // Stopping the first leaves the second's phone listed and working.
    ASSERT_EQ(first.Media()->Uninitialize(), S_OK);
    EXPECT_EQ(log.Count(HostCall::DeviceRemoved, &otherNotify), 0u);
    EXPECT_EQ(second.GetDeviceList().count, 1u);
    secondStream.Release();
    CHostStream& again = NewStream();
    ASSERT_TRUE(OpenRegistered(again, second, secondDevice.id, otherData));
    EXPECT_TRUE(Echo(again, otherData, 90, 3));
    streams.clear();
    ASSERT_EQ(second.Media()->Uninitialize(), S_OK);
    EXPECT_EQ(otherNotify.References(), 1u);
    EXPECT_EQ(notify.References(), 1u);
}

TEST_F(LifecycleTest, AMediaObjectReleasedWhileRunningLeavesNothingBehind) {
    phone = StartPhone(kPort, kIdentity);
    ASSERT_NE(phone, nullptr);
    const size_t threadsBefore = ProcessThreadCount();
    media = &NewMedia();
    ASSERT_TRUE(StartOn(*media, kPort, notify));
    ASSERT_TRUE(WaitForDevice(notify, device));
    CHostStream& stream = NewStream();
    ASSERT_TRUE(OpenRegistered(stream, *media, device.id, data));
    ASSERT_TRUE(Echo(stream, data, 200));
    EXPECT_GT(ProcessThreadCount(), threadsBefore);

    // No Uninitialize: the last reference goes while the phone is attached.
    EXPECT_EQ(media->Release(), 0u);
    EXPECT_EQ(notify.References(), 1u);
    EXPECT_EQ(notify.OverReleases(), 0u);
    EXPECT_TRUE(WaitForThreadCountAtMost(threadsBefore, kThreadExitMs))
        << ProcessThreadCount() << " threads, " << threadsBefore << " before";

    // The stream outlives the media object: it answers without reaching the freed link.
    const HRESULT sent = stream.Send(LinkMessage(kEchoType, CountingBody(5)));
    EXPECT_TRUE(sent == S_OK || sent == kPortClosed) << std::hex << sent;
    HRESULT infoResult = E_FAIL;
    EXPECT_EQ(stream.Info(&infoResult).DeviceId, device.id);
    EXPECT_EQ(infoResult, S_OK);
    EXPECT_EQ(stream.Release(), 0u);
    EXPECT_EQ(data.References(), 1u);
    EXPECT_EQ(data.OverReleases(), 0u);
}

} // namespace
