// Detection of the phone on the configured port, and what the host reads about the module and
// its device while it runs and after it stopped.
#include "E2eFixture.h"

#include "platform/ProcessInfo.h"
#include "vexrsmm/OleRuntime.h"

#include <chrono>

namespace {

// Plays a host against one vexphone on COM3 and compares what the callbacks reported with what
// calls read back. The tests bring the phone up first, give the module a port and start it, then
// wait for NotifyDeviceAdded before they use a device id. ExpectPhoneDevice and ExpectModuleInfo
// hold the expected field values, so one check serves the callback, the list and the state after
// the stop. The fixture's log collects the notifications, and its counts show what came once,
// twice or not at all.
constexpr uint32_t kPort = 3;
constexpr uint32_t kChannel = 7;
constexpr uint8_t kDeviceStatus = 1;
constexpr uint32_t kStreamInfoValue = 1;
constexpr uint16_t kStreamInfoValue2 = 0x2700;
const std::string kIdentity = "E2E Phone 3";
const std::string kMediumName = "Serial cable";
// The engine's first configuration read on a fresh object, with room below for scheduling.
constexpr auto kFirstReadAfter = std::chrono::milliseconds(4500);

// The same check runs on the added notification, the list entry and the removed notification, so
// all three must describe the phone alike.
void ExpectPhoneDevice(const DeviceSnapshot& device, uint16_t id, const std::string& name) {
    EXPECT_EQ(device.id, id);
    EXPECT_TRUE(device.hasName);
    EXPECT_EQ(device.name, name);
    EXPECT_FALSE(device.hasDetail); // nothing fills the second text
    EXPECT_EQ(device.status, kDeviceStatus);
    EXPECT_EQ(device.inUse, 0u);
    EXPECT_TRUE(device.reservedZero);
}

// Only the started flag differs between a running and a stopped object. The name length is in
// bytes without the terminator: 12 characters times the size of an OLECHAR.
void ExpectModuleInfo(const MediaInfoSnapshot& info, uint8_t started) {
    EXPECT_EQ(info.module, kModuleIdentity);
    EXPECT_EQ(info.value1, 1u);
    EXPECT_EQ(info.value2, 2u);
    EXPECT_TRUE(info.hasName);
    EXPECT_EQ(info.name, kMediumName);
    EXPECT_EQ(info.nameBytes, kMediumName.size() * sizeof(OLECHAR));
    EXPECT_EQ(info.started, started);
    EXPECT_EQ(info.value3, 0u);
    EXPECT_EQ(info.value4, 0u);
}

TEST_F(E2eTest, ReportsTheAttachedPhoneOnceWithItsIdentityUntilItStops) {
    ASSERT_NE(StartPhone(kPort, kIdentity), nullptr);
    CHostMedia& media = NewMedia();
    ASSERT_TRUE(StartOn(media, kPort, notify));

    DeviceSnapshot device;
    ASSERT_TRUE(WaitForDevice(notify, device));
    // The wait above has succeeded, so entry 0 exists.
    const HostNotification added = log.Of(HostCall::DeviceAdded).at(0);
    EXPECT_EQ(added.value, kDeviceAddedValue);
    EXPECT_NE(added.thread, CurrentThreadId()); // the media thread
    ExpectPhoneDevice(device, kFirstDeviceId, kIdentity);

    // The host's own copy of the list, freed by the host.
    HRESULT listed = E_FAIL;
    // The result starts as E_FAIL, so a call that left it unset could not pass for a success.
    const DeviceListSnapshot list = media.GetDeviceList(&listed);
    EXPECT_EQ(listed, S_OK);
    EXPECT_EQ(list.module, kModuleIdentity);
    EXPECT_EQ(list.value, 1u);
    ASSERT_EQ(list.count, 1u);
    ASSERT_EQ(list.devices.size(), 1u);
    ExpectPhoneDevice(list.devices[0], kFirstDeviceId, kIdentity);
    // A listed device gets S_OK with either value of the second argument.
    EXPECT_EQ(media.Media()->CheckDevice(kFirstDeviceId, 0), S_OK);
    EXPECT_EQ(media.Media()->CheckDevice(kFirstDeviceId, 1), S_OK);
    EXPECT_EQ(media.GetPort(), kPort);

    ExpectModuleInfo(media.GetMediaInfo(), 1);

    CHostStream& stream = NewStream();
    // Opened without OpenRegistered, because the stream information has to be readable before a
    // data callback is registered. The channel given here must come back in it.
    ASSERT_EQ(stream.Open(media.Media(), kFirstDeviceId, kChannel), S_OK);
    HRESULT infoResult = E_FAIL;
    const MM_STREAM_INFO info = stream.Info(&infoResult);
    EXPECT_EQ(infoResult, S_OK);
    EXPECT_EQ(info.Value, kStreamInfoValue);
    EXPECT_EQ(info.Channel, kChannel);
    EXPECT_EQ(info.DeviceId, kFirstDeviceId);
    EXPECT_EQ(info.Value2, kStreamInfoValue2);

    // A sweep on request keeps the listed phone; the echo gives the media thread time for it.
    EXPECT_EQ(media.Media()->Refresh(), S_OK);
    // The echo arrives through this callback, so it has to be registered before anything is sent.
    ASSERT_EQ(stream->RegisterDataCallback(data.Unknown()), S_OK);
    ASSERT_TRUE(Echo(stream, data, 10));
    EXPECT_EQ(stream.Release(), 0u);

    // The stop removes the device before it returns.
    ASSERT_EQ(media.Media()->Uninitialize(), S_OK);
    // Still one addition after the sweep: listing the phone again would have made it two. The
    // removal count is asserted because the next check takes entry 0.
    ASSERT_EQ(log.Count(HostCall::DeviceAdded), 1u) << log.Describe();
    ASSERT_EQ(log.Count(HostCall::DeviceRemoved), 1u) << log.Describe();
    ExpectPhoneDevice(log.Of(HostCall::DeviceRemoved)[0].device, kFirstDeviceId, kIdentity);
    EXPECT_EQ(log.Count(HostCall::DeviceChanged), 0u);
    EXPECT_EQ(log.Count(HostCall::MediaEvent), 0u);
    // The one reference left is the callback's own, so the module has given back what it took. The
    // over-release count shows that it did not give back more than that.
    EXPECT_EQ(notify.References(), 1u);
    EXPECT_EQ(data.References(), 1u);
    EXPECT_EQ(notify.OverReleases() + data.OverReleases(), 0u);

    // A stopped object still answers with its full description, and its empty list comes without
    // an array for the host to free.
    ExpectModuleInfo(media.GetMediaInfo(), 0);
    const DeviceListSnapshot empty = media.GetDeviceList(&listed);
    EXPECT_EQ(listed, S_OK);
    EXPECT_EQ(empty.count, 0u);
    EXPECT_FALSE(empty.hasArray);
    EXPECT_EQ(media.Media()->CheckDevice(kFirstDeviceId, 0), kDeviceNotFound);
    EXPECT_EQ(media.Release(), 0u);
}

TEST_F(E2eTest, HandsOutSeparateCopiesOfItsTexts) {
    ASSERT_NE(StartPhone(kPort, kIdentity), nullptr);
    CHostMedia& media = NewMedia();
    ASSERT_TRUE(StartOn(media, kPort, notify));
    DeviceSnapshot device;
    ASSERT_TRUE(WaitForDevice(notify, device));

    MM_MEDIA_INFO first{};
    MM_MEDIA_INFO second{};
    ASSERT_EQ(media.Media()->GetMediaInfo(&first), S_OK);
    ASSERT_EQ(media.Media()->GetMediaInfo(&second), S_OK);
    EXPECT_NE(first.Name, second.Name);
    // The first text is freed before the second is read, so a buffer shared by both would show up
    // as a use of freed memory.
    SysFreeString(first.Name);
    EXPECT_EQ(HostText(second.Name), kMediumName);
    SysFreeString(second.Name);

    MM_DEVICE_LIST firstList{};
    MM_DEVICE_LIST secondList{};
    ASSERT_EQ(media.Media()->GetDeviceList(&firstList), S_OK);
    ASSERT_EQ(media.Media()->GetDeviceList(&secondList), S_OK);
    ASSERT_EQ(firstList.Count, 1u);
    ASSERT_EQ(secondList.Count, 1u);
    ASSERT_NE(firstList.Devices, nullptr);
    ASSERT_NE(secondList.Devices, nullptr);
    EXPECT_NE(firstList.Devices, secondList.Devices);
    EXPECT_NE(firstList.Devices[0].Name, secondList.Devices[0].Name);
    // The pointer to the name lies inside the array, so the name has to be freed before the array
    // that holds it.
    SysFreeString(firstList.Devices[0].Name);
    CoTaskMemFree(firstList.Devices);
    EXPECT_EQ(HostText(secondList.Devices[0].Name), kIdentity);
    SysFreeString(secondList.Devices[0].Name);
    CoTaskMemFree(secondList.Devices);
}

// StartOn would set the port on the object it starts, which then opens it after 0.5 s. Here
// another object stored the port, so the new one learns of it only at its first configuration
// read.
TEST_F(E2eTest, AStoredPortIsReadFiveSecondsAfterTheStartOfAFreshObject) {
    CPhoneProcess* phone = StartPhone(kPort, kIdentity);
    ASSERT_NE(phone, nullptr);
    {
        // An earlier run stored the user's choice; the object that stored it is gone.
        CHostMedia earlier(library);
        ASSERT_EQ(earlier.SetPort(kPort), S_OK);
    }
    CHostMedia& media = NewMedia();
    ASSERT_TRUE(media.IsLoaded());
    EXPECT_EQ(media.GetPort(), kPort); // the stored choice, before any start
    // The clock is read before Initialize, so a slow machine can only lengthen the measured time
    // and the lower bound still holds.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(media.Media()->Initialize(notify.Unknown()), S_OK);

    // The phone hears its first command only once the port is open, so this event marks the end of
    // the wait. The phone was up beforehand and adds no delay of its own.
    ASSERT_TRUE(phone->WaitForEvent([](const PhoneEvent& e) { return e.Is("event", "at"); },
                                    kDetectTimeoutMs));
    EXPECT_GE(std::chrono::steady_clock::now() - started, kFirstReadAfter);
    DeviceSnapshot device;
    ASSERT_TRUE(WaitForDevice(notify, device));
    ExpectPhoneDevice(device, kFirstDeviceId, kIdentity);
}

TEST_F(E2eTest, AnObjectStartedAgainFindsThePhoneAgain) {
    ASSERT_NE(StartPhone(kPort, kIdentity), nullptr);
    CHostMedia& media = NewMedia();
    ASSERT_TRUE(StartOn(media, kPort, notify));
    DeviceSnapshot device;
    ASSERT_TRUE(WaitForDevice(notify, device));
    ASSERT_EQ(media.Media()->Uninitialize(), S_OK);
    EXPECT_EQ(notify.References(), 1u);

    // The port is kept from the first run, so the second opens it after 0.5 s again.
    ASSERT_EQ(media.Media()->Initialize(notify.Unknown()), S_OK);
    // The log still holds the addition from the first run. Waiting for a count of 1 would return
    // at once with the old device.
    ASSERT_TRUE(WaitForDevice(notify, device, 2));
    // Device ids go on counting across a restart of the same object: 0x2001 in the first run,
    // 0x2002 in the second.
    ExpectPhoneDevice(device, kFirstDeviceId + 1, kIdentity);
    CHostStream& stream = NewStream();
    ASSERT_TRUE(OpenRegistered(stream, media, device.id, data));
    EXPECT_TRUE(Echo(stream, data, 200));
}

} // namespace
