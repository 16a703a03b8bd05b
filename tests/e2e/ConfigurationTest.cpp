// Which port the module serves: the host's choice through IConfigurationMM, the framework's
// registry value, and changes while the module runs.
#include "E2eFixture.h"

#include "platform/ProcessInfo.h"

namespace {

constexpr uint32_t kFirstPort = 3;
constexpr uint32_t kSecondPort = 4;
const std::string kFirstIdentity = "E2E Phone on 3";
const std::string kSecondIdentity = "E2E Phone on 4";
constexpr const char* kRegistryFile = "registry.reg";
const std::string kRegistryKey =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vex\\ServiceLayer\\Configurations]";

std::string RegistryNaming(uint32_t port) {
    char value[32];
    std::snprintf(value, sizeof value, "\"Port\"=dword:%08x", port);
    return "REGEDIT4\n\n" + kRegistryKey + "\n" + value + "\n";
}

size_t AtCommands(const CPhoneProcess& phone) {
    return phone.EventsMatching([](const PhoneEvent& e) { return e.Is("event", "at"); }).size();
}

class ConfigurationTest : public E2eTest {
protected:
    // Both phones up, the module started on the first and its phone found.
    void StartOnFirstPhone(const std::vector<std::string>& secondOptions = {}) {
        first = StartPhone(kFirstPort, kFirstIdentity);
        ASSERT_NE(first, nullptr);
        second = StartPhone(kSecondPort, kSecondIdentity, secondOptions);
        ASSERT_NE(second, nullptr);
        media = &NewMedia();
        ASSERT_TRUE(StartOn(*media, kFirstPort, notify));
        ASSERT_TRUE(WaitForDevice(notify, device));
        ASSERT_EQ(device.name, kFirstIdentity);
    }

    CPhoneProcess* first = nullptr;
    CPhoneProcess* second = nullptr;
    CHostMedia* media = nullptr;
    DeviceSnapshot device;
};

TEST_F(ConfigurationTest, MovesToAnotherPortWhileRunning) {
    StartOnFirstPhone();
    CHostStream& stream = NewStream();
    ASSERT_TRUE(OpenRegistered(stream, *media, device.id, data));

    ASSERT_EQ(media->SetPort(kSecondPort), S_OK);
    // The old phone was removed on the calling thread before the call returned, and its
    // stream heard that the link went.
    const auto removed = log.Of(HostCall::DeviceRemoved);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].thread, CurrentThreadId());
    EXPECT_EQ(removed[0].device.id, device.id);
    EXPECT_EQ(removed[0].device.name, kFirstIdentity);
    EXPECT_GE(log.Count(HostCall::Closed, &data), 1u);
    // The old phone was taken out of frame mode.
    EXPECT_TRUE(first->WaitForEvent(
        [](const PhoneEvent& e) { return e.Is("event", "mode") && e.Is("mode", "at"); },
        kReplyTimeoutMs));

    DeviceSnapshot moved;
    ASSERT_TRUE(WaitForDevice(notify, moved, 2));
    EXPECT_EQ(moved.name, kSecondIdentity);
    EXPECT_EQ(moved.id, device.id + 1);
    EXPECT_EQ(media->GetPort(), kSecondPort);
    const DeviceListSnapshot list = media->GetDeviceList();
    ASSERT_EQ(list.devices.size(), 1u);
    EXPECT_EQ(list.devices[0].name, kSecondIdentity);

    CHostStream& onSecond = NewStream();
    ASSERT_TRUE(OpenRegistered(onSecond, *media, moved.id, otherData));
    EXPECT_TRUE(Echo(onSecond, otherData, 400));
}

// The old phone's identity goes with the closed port, so the device is listed again only once
// the phone on the reopened port is back in frame mode and can take a message.
TEST_F(ConfigurationTest, PortZeroWhileRunningIsRefusedAndTheOldPortReopened) {
    StartOnFirstPhone();
    const size_t commandsBefore = AtCommands(*first);

    EXPECT_EQ(media->SetPort(0), kInvalidArg);
    const auto removed = log.Of(HostCall::DeviceRemoved);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].thread, CurrentThreadId());

    // The old port was stored again and is served again: the phone is switched anew.
    EXPECT_EQ(media->GetPort(), kFirstPort);
    {
        CHostMedia stopped(library);
        EXPECT_EQ(stopped.GetPort(), kFirstPort); // the stored choice
    }
    DeviceSnapshot back;
    ASSERT_TRUE(WaitForDevice(notify, back, 2));
    EXPECT_EQ(back.name, kFirstIdentity);
    EXPECT_GT(AtCommands(*first), commandsBefore);
    EXPECT_EQ(AtCommands(*second), 0u);

    // A device the host is told of can carry messages.
    CHostStream& stream = NewStream();
    ASSERT_TRUE(OpenRegistered(stream, *media, back.id, data));
    EXPECT_TRUE(Echo(stream, data, 20));
}

// A port that opens but where no phone answers: the module waits for a phone there and
// reports none; the old phone's identity must not list it again on the new port.
TEST_F(ConfigurationTest, MovingToAPortWhereNoPhoneAnswersReportsNoDevice) {
    StartOnFirstPhone({"--no-ok", "--no-echo"});
    ASSERT_EQ(media->SetPort(kSecondPort), S_OK);
    ASSERT_EQ(log.Count(HostCall::DeviceRemoved), 1u);
    EXPECT_EQ(media->Media()->Refresh(), S_OK);

    // The module has opened the new port and begun its mode switch there; the sweep asked
    // for before the port was even opened has run by then.
    ASSERT_TRUE(second->WaitForEvent(
        [&](const PhoneEvent& e) { return e.Is("event", "at") && e.Is("text", "at&f"); },
        kDetectTimeoutMs));
    EXPECT_EQ(log.Count(HostCall::DeviceAdded), 1u) << log.Describe();
    EXPECT_EQ(media->GetDeviceList().count, 0u);
    EXPECT_EQ(media->GetPort(), kSecondPort);
}

TEST_F(ConfigurationTest, TheRegistryPortWinsOverTheUserChoice) {
    first = StartPhone(kFirstPort, kFirstIdentity);
    ASSERT_NE(first, nullptr);
    second = StartPhone(kSecondPort, kSecondIdentity);
    ASSERT_NE(second, nullptr);
    store.WriteFile(kRegistryFile, RegistryNaming(kFirstPort));

    // The user's choice is the second port; the registry names the first.
    media = &NewMedia();
    ASSERT_TRUE(StartOn(*media, kSecondPort, notify));
    ASSERT_TRUE(WaitForDevice(notify, device));
    EXPECT_EQ(device.name, kFirstIdentity);
    EXPECT_EQ(media->GetPort(), kFirstPort);
    EXPECT_EQ(AtCommands(*second), 0u);
    {
        // The registry is read, never written: the user's choice is still stored.
        CHostMedia stopped(library);
        EXPECT_EQ(stopped.GetPort(), kSecondPort);
    }
}

struct MalformedRegistry {
    const char* name;
    std::string content;
};

void PrintTo(const MalformedRegistry& registry, std::ostream* out) {
    *out << registry.name;
}

class MalformedRegistryTest : public ConfigurationTest,
                              public ::testing::WithParamInterface<MalformedRegistry> {};

TEST_P(MalformedRegistryTest, LeavesTheModuleOnTheUserChoice) {
    second = StartPhone(kSecondPort, kSecondIdentity);
    ASSERT_NE(second, nullptr);
    store.WriteFile(kRegistryFile, GetParam().content);

    media = &NewMedia();
    ASSERT_TRUE(StartOn(*media, kSecondPort, notify));
    ASSERT_TRUE(WaitForDevice(notify, device));
    EXPECT_EQ(device.name, kSecondIdentity);
    EXPECT_EQ(media->GetPort(), kSecondPort);
    EXPECT_EQ(media->GetMediaInfo().started, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    E2e, MalformedRegistryTest,
    ::testing::Values(
        MalformedRegistry{"NoHeader", kRegistryKey + "\n\"Port\"=dword:00000003\n"},
        MalformedRegistry{"BadNumber", "REGEDIT4\n" + kRegistryKey + "\n\"Port\"=dword:0000zz03\n"},
        MalformedRegistry{"OpenSection", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vex\n\"Port\"="},
        MalformedRegistry{"Binary", std::string("\xff\xfe\x00\x01\x1e\x80"
                                                "REGEDIT4"
                                                "\x00\n",
                                                16)}),
    [](const ::testing::TestParamInfo<MalformedRegistry>& info) { return info.param.name; });

} // namespace
