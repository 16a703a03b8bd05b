// Hosts that drive the media object from inside its own notifications.
#include "E2eFixture.h"
#include "support/JoiningThread.h"
#include "support/VexResults.h"

#include "platform/ProcessInfo.h"
#include "platform/Tick.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace {

constexpr uint32_t kPort = 3;
constexpr uint32_t kOtherPort = 4;
const std::string kIdentity = "E2E Callback Phone";
const std::string kOtherIdentity = "E2E Callback Phone 4";
constexpr uint8_t kPhoneType = 0x54;
// Room for the module's threads to leave the process's thread list once they ended.
constexpr uint32_t kThreadExitMs = 5000;

class CallbackActionTest : public E2eTest {
protected:
    void StartPhones() {
        ASSERT_NE(StartPhone(kPort, kIdentity), nullptr);
        media = &NewMedia();
    }

    // Starts the module on the first phone and opens a stream to it with the data callback.
    void StartWithStream() {
        ASSERT_TRUE(StartOn(*media, kPort, notify));
        ASSERT_TRUE(WaitForDevice(notify, device));
        stream = &NewStream();
        ASSERT_TRUE(OpenRegistered(*stream, *media, device.id, data));
    }

    // The first phone sends a message, and the host's data handler has run.
    void DataFromThePhone() {
        ASSERT_TRUE(phones[0]->SendCommand(SendCommand(kPhoneType, CountingBody(10))));
        ASSERT_TRUE(log.WaitFor(HostCall::Data, 1, kReplyTimeoutMs, &data));
    }

    CHostMedia* media = nullptr;
    DeviceSnapshot device;
    CHostStream* stream = nullptr;
};

TEST_F(CallbackActionTest, UninitializeFromInsideNotifyDeviceAdded) {
    StartPhones();
    std::atomic<HRESULT> stopped{S_FALSE};
    notify.actions.Set(HostCall::DeviceAdded,
                       [&](const HostNotification&) { stopped = media->Media()->Uninitialize(); });
    ASSERT_TRUE(StartOn(*media, kPort, notify));
    ASSERT_TRUE(WaitForDevice(notify, device));
    EXPECT_EQ(stopped.load(), S_OK);
    EXPECT_EQ(media->GetMediaInfo().started, 0u);
    EXPECT_TRUE(log.WaitFor(HostCall::DeviceRemoved, 1, kReplyTimeoutMs));
    EXPECT_TRUE(notify.WaitForReferences(1, kReplyTimeoutMs));
    // Started again from the host's thread, the module reports the phone again.
    notify.actions.Clear(HostCall::DeviceAdded);
    ASSERT_EQ(media->Media()->Initialize(notify.Unknown()), S_OK);
    DeviceSnapshot again;
    EXPECT_TRUE(WaitForDevice(notify, again, 2));
}

TEST_F(CallbackActionTest, UninitializeFromInsideNotifyData) {
    StartPhones();
    ASSERT_NO_FATAL_FAILURE(StartWithStream());
    std::atomic<HRESULT> stopped{S_FALSE};
    data.actions.Set(HostCall::Data,
                     [&](const HostNotification&) { stopped = media->Media()->Uninitialize(); });
    ASSERT_NO_FATAL_FAILURE(DataFromThePhone());
    EXPECT_EQ(stopped.load(), S_OK);
    // The media thread finishes the stop once the handler has returned.
    EXPECT_TRUE(log.WaitFor(HostCall::Closed, 1, kReplyTimeoutMs, &data));
    EXPECT_TRUE(log.WaitFor(HostCall::DeviceRemoved, 1, kReplyTimeoutMs));
    EXPECT_EQ(media->GetMediaInfo().started, 0u);
    EXPECT_TRUE(notify.WaitForReferences(1, kReplyTimeoutMs));
    data.actions.Clear(HostCall::Data);
    // Started again, it serves the phone.
    ASSERT_EQ(media->Media()->Initialize(notify.Unknown()), S_OK);
    DeviceSnapshot again;
    ASSERT_TRUE(WaitForDevice(notify, again, 2));
    CHostStream& fresh = NewStream();
    ASSERT_TRUE(OpenRegistered(fresh, *media, again.id, otherData));
    EXPECT_TRUE(Echo(fresh, otherData, 40));
}

TEST_F(CallbackActionTest, SetConfigurationFromInsideNotifyData) {
    StartPhones();
    ASSERT_NE(StartPhone(kOtherPort, kOtherIdentity), nullptr);
    ASSERT_NO_FATAL_FAILURE(StartWithStream());
    std::atomic<HRESULT> moved{S_FALSE};
    data.actions.Set(HostCall::Data,
                     [&](const HostNotification&) { moved = media->SetPort(kOtherPort); });
    ASSERT_NO_FATAL_FAILURE(DataFromThePhone());
    EXPECT_EQ(moved.load(), S_OK);
    DeviceSnapshot other;
    ASSERT_TRUE(WaitForDevice(notify, other, 2, kReturnTimeoutMs));
    EXPECT_EQ(other.name, kOtherIdentity);
}

TEST_F(CallbackActionTest, SetConfigurationFromInsideNotifyDeviceAdded) {
    StartPhones();
    ASSERT_NE(StartPhone(kOtherPort, kOtherIdentity), nullptr);
    std::atomic<HRESULT> moved{S_FALSE};
    notify.actions.Set(HostCall::DeviceAdded, [&](const HostNotification& n) {
        if (n.device.name == kIdentity) {
            moved = media->SetPort(kOtherPort);
        }
    });
    ASSERT_TRUE(StartOn(*media, kPort, notify));
    ASSERT_TRUE(WaitForDevice(notify, device));
    EXPECT_EQ(moved.load(), S_OK);
    DeviceSnapshot other;
    ASSERT_TRUE(WaitForDevice(notify, other, 2, kReturnTimeoutMs));
    EXPECT_EQ(other.name, kOtherIdentity);
}

// A host thread that stops the module closes the link, which waits for the data handler to
// return; a port change from inside that handler is refused instead of waiting for the stop.
TEST_F(CallbackActionTest, SetConfigurationFromInsideNotifyDataWhileAnotherThreadStops) {
    constexpr uint32_t kRefusalTimeoutMs = 20000;
    StartPhones();
    ASSERT_NE(StartPhone(kOtherPort, kIdentity), nullptr);
    ASSERT_NO_FATAL_FAILURE(StartWithStream());
    std::atomic<HRESULT> stopped{S_FALSE};
    std::atomic<bool> refused{false};
    CJoiningThread stopper;
    data.actions.Set(HostCall::Data, [&](const HostNotification&) {
        stopper = CJoiningThread([&] { stopped = media->Media()->Uninitialize(); });
        // Until the stopping thread holds the port, each change goes through.
        const uint32_t deadline = GetTickCount() + kRefusalTimeoutMs;
        uint32_t port = kOtherPort;
        while (!refused && GetTickCount() < deadline) {
            refused = media->SetPort(port) == kUnavailable;
            port = port == kPort ? kOtherPort : kPort;
        }
    });
    ASSERT_NO_FATAL_FAILURE(DataFromThePhone());
    stopper.Join();
    EXPECT_TRUE(refused.load());
    EXPECT_EQ(stopped.load(), S_OK);
    EXPECT_EQ(media->GetMediaInfo().started, 0u);
    EXPECT_TRUE(notify.WaitForReferences(1, kReplyTimeoutMs));
}

// A host busy in NotifyData while the phone sends more than the module queues: the module stops
// acknowledging the phone's new frames (the phone tries them again), but it goes on reading the
// line, so a send from another host thread gets through, a port change from inside the busy
// callback returns, and a stop from another thread afterwards returns too.
TEST_F(CallbackActionTest, AHostBusyInNotifyDataCanStillSendChangeThePortAndStop) {
    constexpr size_t kMessages = 300;
    constexpr size_t kBatch = 32; // below the phone's own queue of 64
    StartPhones();
    ASSERT_NE(StartPhone(kOtherPort, kOtherIdentity), nullptr);
    ASSERT_NO_FATAL_FAILURE(StartWithStream());
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::atomic<HRESULT> moved{S_FALSE};
    data.actions.Set(HostCall::Data, [&](const HostNotification&) {
        data.actions.Clear(HostCall::Data);
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return released; });
        lock.unlock();
        moved = media->SetPort(kOtherPort);
    });
    CPhoneProcess& phone = *phones[0];
    const auto phoneDone = [&] {
        return phone
            .EventsMatching([](const PhoneEvent& e) {
                return e.Is("event", "message") && e.Is("dir", "out") && e.Is("type", kPhoneType);
            })
            .size();
    };
    // A data frame of the phone's that went out again: the module left it unacknowledged.
    const auto phoneRetried = [&] {
        std::set<std::string> seen;
        for (const PhoneEvent& e : phone.EventsMatching([](const PhoneEvent& e) {
                 return e.Is("event", "frame") && e.Is("dir", "out") && e.Is("kind", "data") &&
                        e.Is("type", kPhoneType);
             })) {
            if (!seen.insert(e.Text("hex")).second) {
                return true;
            }
        }
        return false;
    };
    size_t sent = 0;
    while (!phoneRetried() && sent < kMessages) {
        for (size_t k = 0; k < kBatch; ++k, ++sent) {
            ASSERT_TRUE(phone.SendCommand(SendCommand(kPhoneType, CountingBody(4, sent & 0xFF))));
        }
        const uint32_t deadline = GetTickCount() + kReplyTimeoutMs;
        while (!phoneRetried() && phoneDone() < sent && GetTickCount() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ASSERT_TRUE(phoneRetried()) << sent << " messages sent";

    EXPECT_EQ(stream->Send(LinkMessage(kPhoneType, CountingBody(30))), S_OK);
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    DeviceSnapshot other;
    ASSERT_TRUE(WaitForDevice(notify, other, 2, kReturnTimeoutMs));
    EXPECT_EQ(moved.load(), S_OK);
    EXPECT_EQ(other.name, kOtherIdentity);
    EXPECT_EQ(media->Media()->Uninitialize(), S_OK);
    EXPECT_EQ(media->GetMediaInfo().started, 0u);
}

// The host lets go of the media object from inside its own notifications: the module stops,
// lets go of the callback and ends its threads once the handler has returned, and the object's
// memory goes only after that (the sanitizer and memcheck runs see any access after it).
TEST_F(CallbackActionTest, ReleaseFromInsideNotifyDeviceAdded) {
    StartPhones();
    const size_t threadsBefore = ProcessThreadCount();
    std::atomic<ULONG> remaining{1};
    notify.actions.Set(HostCall::DeviceAdded,
                       [&](const HostNotification&) { remaining = media->Release(); });
    ASSERT_TRUE(StartOn(*media, kPort, notify));
    ASSERT_TRUE(WaitForDevice(notify, device));
    EXPECT_EQ(remaining.load(), 0u);
    EXPECT_TRUE(log.WaitFor(HostCall::DeviceRemoved, 1, kReplyTimeoutMs));
    EXPECT_TRUE(notify.WaitForReferences(1, kReplyTimeoutMs));
    EXPECT_EQ(notify.OverReleases(), 0u);
    EXPECT_TRUE(WaitForThreadCountAtMost(threadsBefore, kThreadExitMs))
        << ProcessThreadCount() << " threads, " << threadsBefore << " before";
}

TEST_F(CallbackActionTest, ReleaseFromInsideNotifyData) {
    StartPhones();
    const size_t threadsBefore = ProcessThreadCount();
    ASSERT_NO_FATAL_FAILURE(StartWithStream());
    std::atomic<ULONG> remaining{1};
    data.actions.Set(HostCall::Data,
                     [&](const HostNotification&) { remaining = media->Release(); });
    ASSERT_NO_FATAL_FAILURE(DataFromThePhone());
    EXPECT_EQ(remaining.load(), 0u);
    EXPECT_TRUE(log.WaitFor(HostCall::Closed, 1, kReplyTimeoutMs, &data));
    EXPECT_TRUE(log.WaitFor(HostCall::DeviceRemoved, 1, kReplyTimeoutMs));
    EXPECT_TRUE(notify.WaitForReferences(1, kReplyTimeoutMs));
    EXPECT_TRUE(WaitForThreadCountAtMost(threadsBefore, kThreadExitMs))
        << ProcessThreadCount() << " threads, " << threadsBefore << " before";
    // The stream outlives the media object and answers without reaching the freed link.
    const HRESULT sent = stream->Send(LinkMessage(kPhoneType, CountingBody(5)));
    EXPECT_TRUE(sent == S_OK || sent == kPortClosed) << std::hex << sent;
}

} // namespace
