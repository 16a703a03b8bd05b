// The cable pulled and plugged in again while a stream is open.
#include "E2eFixture.h"

#include "platform/ProcessInfo.h"

namespace {

constexpr uint32_t kPort = 3;
const std::string kIdentity = "E2E Pulled Phone";
constexpr uint8_t kPhoneType = 0x52;
// The simulator's new line comes well before the module's 5 s retry.
const std::vector<std::string> kReplug = {"--replug-after", "1000"};

TEST_F(E2eTest, APulledCableClosesTheStreamAndThePhoneReturnsToTheSameStream) {
    CPhoneProcess* phone = StartPhone(kPort, kIdentity, kReplug);
    ASSERT_NE(phone, nullptr);
    CHostMedia& media = NewMedia();
    ASSERT_TRUE(StartOn(media, kPort, notify));
    DeviceSnapshot device;
    ASSERT_TRUE(WaitForDevice(notify, device));
    CHostStream& stream = NewStream();
    ASSERT_TRUE(OpenRegistered(stream, media, device.id, data));
    ASSERT_TRUE(Echo(stream, data, 130));

    ASSERT_TRUE(phone->SendCommand("hangup"));
    ASSERT_TRUE(log.WaitFor(HostCall::Closed, 1, kReplyTimeoutMs, &data));
    ASSERT_TRUE(log.WaitFor(HostCall::DeviceRemoved, 1, kReplyTimeoutMs));
    const HostNotification removed = log.Of(HostCall::DeviceRemoved)[0];
    EXPECT_EQ(removed.device.id, device.id);
    EXPECT_EQ(removed.device.name, kIdentity);
    EXPECT_NE(removed.thread, CurrentThreadId());
    EXPECT_NE(log.Of(HostCall::Closed, &data)[0].thread, CurrentThreadId());
    // The port is closed until the retry 5 s later.
    EXPECT_EQ(stream.Send(LinkMessage(kEchoType, CountingBody(10))), kPortClosed);
    EXPECT_EQ(media.GetDeviceList().count, 0u);
    EXPECT_EQ(media.GetMediaInfo().started, 1u);

    // The phone on its new line is found again, as a new device.
    DeviceSnapshot back;
    ASSERT_TRUE(WaitForDevice(notify, back, 2, kReturnTimeoutMs));
    EXPECT_EQ(back.name, kIdentity);
    EXPECT_NE(back.id, device.id);
    EXPECT_EQ(log.Count(HostCall::DeviceRemoved), 1u);

    // The stream was never disconnected: it hears the phone again, and sends again.
    const size_t before = log.Count(HostCall::Data, &data);
    ASSERT_TRUE(phone->SendCommand(SendCommand(kPhoneType, CountingBody(300, 3))));
    ASSERT_TRUE(log.WaitFor(HostCall::Data, before + 1, kReplyTimeoutMs, &data));
    const HostBytes message = log.Of(HostCall::Data, &data).at(before).data;
    ASSERT_GE(message.size(), kLinkHeaderBytes);
    EXPECT_EQ(message[3], kPhoneType);
    EXPECT_EQ(BodyOf(message), CountingBody(300, 3));
    EXPECT_TRUE(Echo(stream, data, 250));
}

TEST_F(E2eTest, AModuleStoppedWhileThePhoneIsAwayClosesAtOnce) {
    CPhoneProcess* phone = StartPhone(kPort, kIdentity);
    ASSERT_NE(phone, nullptr);
    CHostMedia& media = NewMedia();
    ASSERT_TRUE(StartOn(media, kPort, notify));
    DeviceSnapshot device;
    ASSERT_TRUE(WaitForDevice(notify, device));
    CHostStream& stream = NewStream();
    ASSERT_TRUE(OpenRegistered(stream, media, device.id, data));

    ASSERT_TRUE(phone->SendCommand("hangup"));
    ASSERT_TRUE(log.WaitFor(HostCall::DeviceRemoved, 1, kReplyTimeoutMs));
    const size_t closedBefore = log.Count(HostCall::Closed, &data);

    // Stopped during the wait before the retry: nothing is left to remove, the stream hears
    // the stop, and the module can be released.
    ASSERT_EQ(media.Media()->Uninitialize(), S_OK);
    EXPECT_EQ(log.Count(HostCall::DeviceRemoved), 1u);
    EXPECT_GT(log.Count(HostCall::Closed, &data), closedBefore);
    EXPECT_EQ(notify.References(), 1u);
    EXPECT_EQ(stream.Release(), 0u);
    EXPECT_TRUE(data.WaitForReferences(1, kReplyTimeoutMs));
    EXPECT_EQ(media.Release(), 0u);
}

} // namespace
