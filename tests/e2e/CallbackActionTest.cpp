// Hosts that drive the media object from inside its own notifications.
#include "E2eFixture.h"

#include "platform/ProcessInfo.h"

#include <atomic>

namespace {

constexpr uint32_t kPort = 3;
constexpr uint32_t kOtherPort = 4;
const std::string kIdentity = "E2E Callback Phone";
const std::string kOtherIdentity = "E2E Callback Phone 4";
constexpr uint8_t kPhoneType = 0x54;

class CallbackActionTest : public E2eTest {
protected:
    void StartPhones() {
        ASSERT_NE(StartPhone(kPort, kIdentity), nullptr);
        media = &NewMedia();
    }

    CHostMedia* media = nullptr;
    DeviceSnapshot device;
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
    ASSERT_TRUE(StartOn(*media, kPort, notify));
    ASSERT_TRUE(WaitForDevice(notify, device));
    CHostStream& stream = NewStream();
    ASSERT_TRUE(OpenRegistered(stream, *media, device.id, data));
    std::atomic<HRESULT> stopped{S_FALSE};
    data.actions.Set(HostCall::Data,
                     [&](const HostNotification&) { stopped = media->Media()->Uninitialize(); });
    CPhoneProcess* phone = phones.back().get();
    ASSERT_TRUE(phone->SendCommand(SendCommand(kPhoneType, CountingBody(10))));
    ASSERT_TRUE(log.WaitFor(HostCall::Data, 1, kReplyTimeoutMs, &data));
    EXPECT_EQ(stopped.load(), S_OK);
    EXPECT_EQ(log.Count(HostCall::DeviceRemoved), 1u);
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
    ASSERT_TRUE(StartOn(*media, kPort, notify));
    ASSERT_TRUE(WaitForDevice(notify, device));
    CHostStream& stream = NewStream();
    ASSERT_TRUE(OpenRegistered(stream, *media, device.id, data));
    std::atomic<HRESULT> moved{S_FALSE};
    data.actions.Set(HostCall::Data,
                     [&](const HostNotification&) { moved = media->SetPort(kOtherPort); });
    ASSERT_TRUE(phones[0]->SendCommand(SendCommand(kPhoneType, CountingBody(10))));
    ASSERT_TRUE(log.WaitFor(HostCall::Data, 1, kReplyTimeoutMs, &data));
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

} // namespace
