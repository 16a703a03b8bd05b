// The serial medium's port configuration: which port the registry value "Port" and the custom
// data item "UserPort" name, what GetConfiguration reports, and what SetConfiguration does to
// the open port, the listed phone and the stored choice. The settings live in a temporary store;
// lines are real pseudo-terminals without a phone.
#include "MediaObjectFixture.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using namespace mediaobjecttest;

constexpr uint32_t kOldPort = 3;
constexpr uint32_t kNewPort = 4;

// The medium alone, without a media thread, for reading the settings.
class CConfigurableMedium : public CMediaImpl {
public:
    uint32_t Load() {
        LoadPortConfiguration();
        return Port;
    }
};

using Key = CPortStore::RegistryKey;

TEST(PortConfigurationLoad, TheRegistryValueWinsWhenItNamesAPort) {
    struct Case {
        const char* name;
        std::vector<Key> registry;
        std::optional<uint32_t> userPort;
        uint32_t port;
    };
    const char* const framework = CPortStore::kFrameworkKey;
    const char* const fallback = CPortStore::kFallbackKey;
    const Case cases[] = {
        {"framework Port over UserPort", {{framework, 4u}}, 7u, 4},
        {"no registry value: UserPort", {}, 7u, 7},
        {"framework Port 0: UserPort, not the fallback key",
         {{framework, 0u}, {fallback, 2u}},
         7u,
         7},
        {"framework Port 0, no UserPort: none, not the fallback key",
         {{framework, 0u}, {fallback, 2u}},
         std::nullopt,
         0},
        {"framework key missing: fallback key", {{fallback, 2u}}, 7u, 2},
        {"framework key without Port: fallback key",
         {{framework, std::nullopt}, {fallback, 2u}},
         7u,
         2},
        {"fallback Port 0: UserPort", {{fallback, 0u}}, 7u, 7},
        {"neither setting", {}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTempStore store;
        CPortStore ports(store);
        ports.WriteRegistry(c.registry);
        if (c.userPort) {
            ASSERT_TRUE(CPortStore::StoreUserPort(*c.userPort));
        }
        CConfigurableMedium medium;
        EXPECT_EQ(medium.Load(), c.port);

        MM_CONFIGURATION config{};
        ASSERT_EQ(medium.GetConfiguration(&config), S_OK);
        EXPECT_EQ(config.Count, 1);
        ASSERT_NE(config.Entries, nullptr);
        EXPECT_EQ(config.Entries[0].Type, kConfigEntryPort);
        EXPECT_EQ(config.Entries[0].Port, c.port);
        EXPECT_EQ(config.Entries[0].Zero[0] | config.Entries[0].Zero[1] | config.Entries[0].Zero[2],
                  0);
        CoTaskMemFree(config.Entries);
    }
}

TEST(PortConfigurationReport, WithoutAPortInUseTheStoredChoiceIsReported) {
    CTempStore store;
    ASSERT_TRUE(CPortStore::StoreUserPort(9));
    CConfigurableMedium medium;
    MM_CONFIGURATION config{};
    ASSERT_EQ(medium.GetConfiguration(&config), S_OK);
    ASSERT_NE(config.Entries, nullptr);
    EXPECT_EQ(config.Entries[0].Port, 9);
    CoTaskMemFree(config.Entries);
}

TEST(PortConfigurationReport, ANullRecordIsAnInvalidArgument) {
    CTempStore store;
    {
        CLogCapture log;
        CConfigurableMedium medium;
        EXPECT_EQ(medium.GetConfiguration(nullptr), kInvalidArg);
        EXPECT_EQ(log.CountContaining("hr 0x80043002"), 1u) << "the engine raises it";
    }
    CLogCapture log;
    CMediaHolder<CTestMedia> media;
    EXPECT_EQ(media->Configuration()->GetConfiguration(nullptr), kInvalidArg);
    EXPECT_EQ(log.Count(), 0u) << "the object checks it before any work";
}

// SetConfiguration through the host's interface.
class PortChangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(oldLine.MapTo(ports, kOldPort));
        ASSERT_TRUE(newLine.MapTo(ports, kNewPort));
    }

    HRESULT Choose(uint32_t port) {
        PortChoice choice(static_cast<uint8_t>(port));
        return media->Configuration()->SetConfiguration(choice.config);
    }

    // Started on the old port, its link open.
    void OpenOldPort() {
        media->steps.Clear();
        host.events.Clear();
        ASSERT_EQ(Choose(kOldPort), S_OK);
        ASSERT_EQ(media->Media()->Initialize(host.AsUnknown()), S_OK);
        ASSERT_TRUE(media->steps.WaitFor(OpenedThePort)) << "the old port was not opened";
    }

    // Started on the old port with a listed phone (a stand-in record: the line has no phone to
    // identify).
    void StartOnOldPort() {
        OpenOldPort();
        ASSERT_TRUE(media->AddDevice(MakeDevice(kPhoneKey, u"Stand-in")));
        ASSERT_EQ(host.events.Count(Is(HostCall::Added)), 1u);
    }

    size_t Removals() { return host.events.Count(Is(HostCall::Removed)); }

    CTempStore store;
    CPortStore ports{store};
    CBareLine oldLine;
    CBareLine newLine;
    CTestMediaNotify host;
    CMediaHolder<CTestMedia> media;
};

TEST_F(PortChangeTest, ABadRecordChangesNothing) {
    StartOnOldPort();
    MM_CONFIG_ENTRY entries[2] = {{kConfigEntryPort, kNewPort, {}}, {kConfigEntryPort, 5, {}}};
    MM_CONFIG_ENTRY wrongType = {1, kNewPort, {}};
    struct Case {
        const char* name;
        MM_CONFIGURATION config;
    };
    const Case cases[] = {
        {"two entries", {2, 0, entries}},
        {"no entry", {0, 0, entries}},
        {"entry type 1", {1, 0, &wrongType}},
        {"null entries", {1, 0, nullptr}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLogCapture log;
        EXPECT_EQ(media->Configuration()->SetConfiguration(c.config), kInvalidArg);
        EXPECT_EQ(log.CountContaining("hr 0x80043002"), 1u);
        EXPECT_EQ(Removals(), 0u) << "no device is removed";
        EXPECT_EQ(ListDevices(media->Media()).size(), 1u);
        EXPECT_EQ(media->CurrentPort(), kOldPort);
        EXPECT_TRUE(media->LinkOpen());
        EXPECT_EQ(CPortStore::StoredUserPort(), kOldPort);
    }
}

TEST_F(PortChangeTest, WhileStoppedTheChoiceIsStoredAndNothingOpened) {
    EXPECT_EQ(Choose(kNewPort), S_OK);
    EXPECT_EQ(CPortStore::StoredUserPort(), kNewPort);
    EXPECT_EQ(media->CurrentPort(), kNewPort);
    EXPECT_EQ(ReportedPort(media->Configuration()), kNewPort);
    EXPECT_FALSE(media->LinkOpen());
    EXPECT_FALSE(newLine.IsHeld());
}

TEST_F(PortChangeTest, WhileStartedThePhoneIsRemovedAndTheNewPortOpened) {
    StartOnOldPort();
    EXPECT_EQ(Choose(kNewPort), S_OK);
    EXPECT_EQ(Removals(), 1u) << "told on the caller's thread, before the call returns";
    EXPECT_TRUE(ListDevices(media->Media()).empty());
    EXPECT_EQ(CPortStore::StoredUserPort(), kNewPort);
    EXPECT_EQ(ReportedPort(media->Configuration()), kNewPort);
    EXPECT_TRUE(media->LinkOpen());
    EXPECT_TRUE(newLine.IsHeld());
    EXPECT_FALSE(oldLine.IsHeld());
}

// FAILS with the module as it is: SetConfiguration closes the old port's link but keeps the
// identity its phone reported, so the next sweep on the new port lists that phone again although
// nothing on the new port has identified itself.
TEST_F(PortChangeTest, ThePhoneOfTheOldPortIsNotListedOnTheNewOne) {
    OpenOldPort();
    // The phone link's report of an identified phone, made here for the line without a phone.
    CComBSTR identity(u"Old Port Phone");
    media->OnIdentified(identity);
    ASSERT_TRUE(host.events.WaitFor(Is(HostCall::Added)));

    ASSERT_EQ(Choose(kNewPort), S_OK);
    ASSERT_EQ(Removals(), 1u);
    EXPECT_EQ(media->Media()->Refresh(), S_OK);
    ASSERT_TRUE(media->Settle());
    EXPECT_TRUE(ListDevices(media->Media()).empty()) << "a phone nobody identified is listed";
    EXPECT_EQ(host.events.Count(Is(HostCall::Added)), 1u);
}

TEST_F(PortChangeTest, APortThatDoesNotOpenBringsTheOldOneBack) {
    constexpr uint32_t kMissingPort = 9;
    ASSERT_TRUE(ports.MapCom(kMissingPort, store.Path() + "/no-such-device"));
    struct Case {
        const char* name;
        uint32_t port;
        HRESULT result;
    };
    const Case cases[] = {
        {"port 0", 0, kInvalidArg},
        {"a port whose device is missing", kMissingPort, kPortSetup},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartOnOldPort();
        EXPECT_EQ(Choose(c.port), c.result);
        EXPECT_EQ(Removals(), 1u);
        EXPECT_EQ(CPortStore::StoredUserPort(), kOldPort) << "the old port is stored again";
        EXPECT_EQ(media->CurrentPort(), kOldPort);
        EXPECT_TRUE(media->LinkOpen());
        EXPECT_TRUE(oldLine.IsHeld()) << "the old port is opened again";
        // The medium goes on as after a lost link: a sweep, and the configuration read 5 s on.
        EXPECT_EQ(media->CurrentWait(), kRetryWaitMs);
        ASSERT_TRUE(media->Settle());
        ASSERT_EQ(media->Media()->Uninitialize(), S_OK);
    }
}

TEST_F(PortChangeTest, AChoiceTheStoreRefusesIsKeptInMemoryAndNotOpened) {
    for (bool started : {false, true}) {
        SCOPED_TRACE(started ? "started" : "stopped");
        if (started) {
            StartOnOldPort();
        }
        ports.RefuseWrites();
        EXPECT_EQ(Choose(kNewPort), S_OK);
        EXPECT_EQ(media->CurrentPort(), kNewPort);
        EXPECT_EQ(ReportedPort(media->Configuration()), kNewPort);
        EXPECT_FALSE(media->LinkOpen()) << "the port is not opened now";
        EXPECT_FALSE(newLine.IsHeld());
        EXPECT_FALSE(oldLine.IsHeld());
        ports.AllowWrites();
    }
    EXPECT_EQ(CPortStore::StoredUserPort(), kOldPort);
}

} // namespace
