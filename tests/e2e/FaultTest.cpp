// Faults of the phone and of the port: garbage on the line, a hang-up in the middle of a
// message, a port that is busy or has vanished. The module keeps running, keeps the host
// informed and comes back once the fault is gone.
#include "E2eFixture.h"

#include "platform/SerialDevice.h"
#include "tools/platform/posix/SymbolicLink.h"

namespace {

constexpr uint32_t kPort = 3;
constexpr uint32_t kVanishedPort = 5;
const std::string kIdentity = "E2E Faulty Phone";
constexpr uint8_t kPhoneType = 0x53;

std::string ComLink(const CTempStore& store, uint32_t com) {
    return store.Path() + "/dosdevices/com" + std::to_string(com);
}

class FaultTest : public E2eTest {
protected:
    void Connect(const std::vector<std::string>& options = {}) {
        phone = StartPhone(kPort, kIdentity, options);
        ASSERT_NE(phone, nullptr);
        media = &NewMedia();
        ASSERT_TRUE(StartOn(*media, kPort, notify));
        ASSERT_TRUE(WaitForDevice(notify, device));
        ASSERT_TRUE(OpenRegistered(stream, *media, device.id, data));
    }

    // The module is still started and serves the phone: it is listed, and the stream echoes.
    void ExpectServing(CHostStream& on, CHostDataNotify& callback) {
        EXPECT_EQ(media->GetMediaInfo().started, 1u);
        EXPECT_EQ(media->GetDeviceList().count, 1u);
        EXPECT_TRUE(Echo(on, callback, 150, 77));
    }

    CPhoneProcess* phone = nullptr;
    CHostMedia* media = nullptr;
    DeviceSnapshot device;
    CHostStream& stream = NewStream();
    CHostLogWatch logWatch;
};

// The truncated frame's sequence number may equal the last one taken in. Were that damaged
// "repeat" answered negatively, the phone would send the frame it has in flight again under a
// fresh numbering, and the module, which had taken it in already, would deliver it twice.
TEST_F(FaultTest, GarbageFromThePhoneLeavesTheStreamWorking) {
    // Garbage and a truncated frame before several of the phone's frames during the echoes.
    Connect({"--garbage", "4,6,9,13"});
    for (uint8_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(Echo(stream, data, 40 + i * 100, i));
    }
    ASSERT_FALSE(PhoneEvents(*phone, "fault").empty());

    // Bytes that are no frame at all, and the start of a frame that never ends.
    ASSERT_TRUE(phone->SendCommand("raw 00ff5a17e3"));
    ASSERT_TRUE(phone->SendCommand("raw 1e1000"));
    const size_t before = log.Count(HostCall::Data, &data);
    ASSERT_TRUE(phone->SendCommand(SendCommand(kPhoneType, CountingBody(200, 5))));
    ASSERT_TRUE(log.WaitFor(HostCall::Data, before + 1, kReplyTimeoutMs, &data));
    EXPECT_EQ(BodyOf(log.Of(HostCall::Data, &data).at(before).data), CountingBody(200, 5));
    ExpectServing(stream, data);
    EXPECT_EQ(log.Count(HostCall::DeviceRemoved), 0u);
    EXPECT_EQ(log.Count(HostCall::Closed), 0u);
}

TEST_F(FaultTest, AHangUpInTheMiddleOfAMessageInformsTheHostAndThePhoneReturns) {
    // Wire-paced, so the hang-up after the 40th data frame the phone takes in (the probe and
    // the identity request are the first two) falls into the large message.
    Connect({"--hangup-after", "40", "--pace", "115200", "--replug-after", "1000"});
    const HRESULT sent = stream.Send(LinkMessage(kEchoType, CountingBody(kLargestBody)));
    EXPECT_TRUE(sent == kSendFailed || sent == kPortClosed) << std::hex << sent;
    ASSERT_TRUE(log.WaitFor(HostCall::Closed, 1, kReplyTimeoutMs, &data));
    ASSERT_TRUE(log.WaitFor(HostCall::DeviceRemoved, 1, kReplyTimeoutMs));
    EXPECT_EQ(media->GetMediaInfo().started, 1u);
    EXPECT_EQ(phone
                  ->EventsMatching([](const PhoneEvent& e) {
                      return e.Is("event", "message") && e.Is("dir", "in") &&
                             e.Is("type", kEchoType);
                  })
                  .size(),
              0u);

    DeviceSnapshot back;
    ASSERT_TRUE(WaitForDevice(notify, back, 2, kReturnTimeoutMs));
    ExpectServing(stream, data);
}

TEST_F(FaultTest, ABusyPortIsTriedAgainUntilItIsFree) {
    phone = StartPhone(kPort, kIdentity);
    ASSERT_NE(phone, nullptr);
    // Someone else has the port for exclusive use, the way the module itself opens it.
    CSerialDevice holder;
    ASSERT_TRUE(holder.Open(LinkTarget(ComLink(store, kPort)), nullptr));
    media = &NewMedia();
    ASSERT_TRUE(StartOn(*media, kPort, notify));

    // The failed open is logged with the port number, and again at the retry 5 s later.
    const std::string failed = LoggedResult(kPortSetup, kPort);
    ASSERT_TRUE(logWatch.WaitForContaining(failed, 2, kReturnTimeoutMs))
        << ::testing::PrintToString(logWatch.Lines());
    EXPECT_EQ(media->GetMediaInfo().started, 1u);
    EXPECT_EQ(media->GetDeviceList().count, 0u);
    EXPECT_TRUE(PhoneEvents(*phone, "at").empty());

    holder.Close();
    ASSERT_TRUE(WaitForDevice(notify, device, 1, kReturnTimeoutMs));
    ASSERT_TRUE(OpenRegistered(stream, *media, device.id, data));
    ExpectServing(stream, data);
}

TEST_F(FaultTest, ASecondObjectOnTheSamePortWaitsForTheFirstToLetGo) {
    Connect();
    CHostMedia& waiting = NewMedia();
    ASSERT_TRUE(StartOn(waiting, kPort, otherNotify));
    ASSERT_TRUE(logWatch.WaitForContaining(LoggedResult(kPortSetup, kPort), 1, kReturnTimeoutMs))
        << ::testing::PrintToString(logWatch.Lines());
    EXPECT_EQ(waiting.GetDeviceList().count, 0u);
    // The first object's phone is not disturbed.
    ASSERT_TRUE(Echo(stream, data, 70));

    stream.Release();
    ASSERT_EQ(media->Media()->Uninitialize(), S_OK);
    DeviceSnapshot taken;
    ASSERT_TRUE(WaitForDevice(otherNotify, taken, 1, kReturnTimeoutMs));
    EXPECT_EQ(taken.name, kIdentity);
    CHostStream& onWaiting = NewStream();
    ASSERT_TRUE(OpenRegistered(onWaiting, waiting, taken.id, otherData));
    EXPECT_TRUE(Echo(onWaiting, otherData, 70));
}

TEST_F(FaultTest, AVanishedPortIsTriedAgainUntilAPhoneIsThere) {
    // The port's device is gone; its name still leads to where it was.
    const std::string link = ComLink(store, kVanishedPort);
    store.WriteFile("dosdevices/.keep", "");
    ASSERT_TRUE(PointLinkAt(link, store.Path() + "/dosdevices/gone"));
    media = &NewMedia();
    ASSERT_TRUE(StartOn(*media, kVanishedPort, notify));

    const std::string failed = LoggedResult(kPortSetup, kVanishedPort);
    ASSERT_TRUE(logWatch.WaitForContaining(failed, 2, kReturnTimeoutMs))
        << ::testing::PrintToString(logWatch.Lines());
    EXPECT_EQ(media->GetMediaInfo().started, 1u);
    EXPECT_EQ(media->Media()->Initialize(notify.Unknown()), kAlreadyStarted);

    // A phone appears under the name.
    phone = StartPhone(kVanishedPort, kIdentity);
    ASSERT_NE(phone, nullptr);
    ASSERT_TRUE(WaitForDevice(notify, device, 1, kReturnTimeoutMs));
    ASSERT_TRUE(OpenRegistered(stream, *media, device.id, data));
    ExpectServing(stream, data);
}

} // namespace
