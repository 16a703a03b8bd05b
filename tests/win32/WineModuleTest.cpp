// The DLL as a Windows host sees it, under wine: loaded with LoadLibrary, driven through its
// interfaces, with the Linux vexphone on the pseudo-terminal that the prefix maps to the test's
// COM port. CTS is played by the test-only preload library of ctsplay/, which the tests that
// drop or raise the line need.
#include "common/RecordLayout.h"
#include "common/VexErrors.h"
#include "platform/OleRuntime.h"
#include "tests/support/VexResults.h"
#include "tests/win32/WinSystem.h"
#include "tests/win32/WineHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

static_assert(sizeof(void*) == 4, "the Windows build is 32-bit");

namespace {

// A detection takes 0.5 s before the first open, 0.4 s before the link thread and about 1.5 s
// of mode switch; a return after a lost line adds the engine's 5 s retry. Wine is slower to
// start threads and I/O than Linux, so the time-outs leave plenty of room.
constexpr uint32_t kDetectTimeoutMs = 60000;
constexpr uint32_t kReturnTimeoutMs = 90000;
constexpr uint32_t kReplyTimeoutMs = 30000;
constexpr uint8_t kEchoType = 0x40;
constexpr uint16_t kUnknownDevice = 0x7777;
constexpr uint32_t kMissingPort = 9;
IUnknown* const kUnreadableCallback = reinterpret_cast<IUnknown*>(16);
constexpr const char* kRegistryKey = "HKLM\\SOFTWARE\\Vex\\ServiceLayer\\Configurations";
constexpr auto kFileLookPause = std::chrono::milliseconds(50);

// The first two lines of a text file; empty when it cannot be read.
std::string HeadOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::string first;
    std::string second;
    std::getline(file, first);
    std::getline(file, second);
    return file ? first + "\n" + second : std::string();
}

// Waits up to timeoutMs for the file to start with head.
bool FileStartsWith(const std::string& path, const std::string& head, uint32_t timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (HeadOf(path) != head) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(kFileLookPause);
    }
    return true;
}

struct BadCall {
    const char* what;
    std::function<HRESULT()> call;
    HRESULT expected;
    size_t logEntries;
};

class WineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(WineSetting::SetCts(true));
        ASSERT_TRUE(module.Load()) << module.Error();
    }

    // Starts a media object on the phone's port and waits for the phone.
    void StartOnPhonePort(CMedia& media) {
        ASSERT_TRUE(media.IsLoaded());
        ASSERT_EQ(media.SetPort(WineSetting::PhonePort()), S_OK);
        ASSERT_EQ(media->Initialize(mediaNotify.Unknown()), S_OK);
        ASSERT_TRUE(log.WaitFor(Call::DeviceAdded, 1, kDetectTimeoutMs));
    }

    // Opens a stream on the detected phone with the data callback registered.
    IDataStreamMM* OpenStream(CMedia& media) {
        const std::vector<Notification> added = log.Of(Call::DeviceAdded);
        IDataStreamMM* stream = nullptr;
        if (added.empty() || media->OpenDataStream(added.back().deviceId, 0, &stream) != S_OK ||
            stream->RegisterDataCallback(dataNotify.Unknown()) != S_OK) {
            ADD_FAILURE() << "no stream on the phone";
        }
        return stream;
    }

    void ExpectBadCalls(const std::vector<BadCall>& calls) {
        for (const BadCall& bad : calls) {
            SCOPED_TRACE(bad.what);
            const size_t before = LogLines().size();
            EXPECT_EQ(bad.call(), bad.expected);
            EXPECT_EQ(LogLines().size() - before, bad.logEntries);
        }
    }

    CWinModule module;
    CNotificationLog log;
    CMediaNotify mediaNotify{log};
    CDataNotify dataNotify{log};
};

TEST_F(WineTest, TheExportsAnswerAsTheFrameworkExpects) {
    void* untouched = this;
    void* out = untouched;
    EXPECT_EQ(module.DllGetClassObject(kModuleIdentity, IID_IUnknown, &out), E_FAIL);
    EXPECT_EQ(out, untouched);
    EXPECT_EQ(module.DllCanUnloadNow(), S_OK);
    EXPECT_EQ(module.DllRegisterServer(), S_OK);
    EXPECT_EQ(module.DllUnregisterServer(), S_OK);

    IUnknown* first = nullptr;
    IUnknown* second = nullptr;
    ASSERT_EQ(module.VexLoadModule(0xFFFFFFFF, &first), S_OK);
    ASSERT_EQ(module.VexLoadModule(0, &second), S_OK);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->AddRef(), 2u);
    EXPECT_EQ(first->Release(), 1u);
    EXPECT_EQ(first->Release(), 0u);
    EXPECT_EQ(second->Release(), 0u);
}

// The host reads the records as raw 32-bit layouts: the offsets below are those of the tables.
TEST_F(WineTest, TheRecordsReadBackAtTheir32BitOffsets) {
    CMedia media(module);
    ASSERT_TRUE(media.IsLoaded());
    MM_MEDIA_INFO info{};
    ASSERT_EQ(media->GetMediaInfo(&info), S_OK);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
    EXPECT_EQ(std::memcmp(bytes, &kModuleIdentity, sizeof(GUID)), 0);
    BSTR name = nullptr;
    std::memcpy(&name, bytes + 24, sizeof name);
    EXPECT_EQ(TextOf(name), "Serial cable");
    EXPECT_EQ(SysStringByteLen(name), 24u);
    SysFreeString(name);

    MM_DEVICE_LIST list{};
    ASSERT_EQ(media->GetDeviceList(&list), S_OK);
    bytes = reinterpret_cast<const uint8_t*>(&list);
    EXPECT_EQ(std::memcmp(bytes, &kModuleIdentity, sizeof(GUID)), 0);
    uint16_t count = 0xFFFF;
    std::memcpy(&count, bytes + 20, sizeof count);
    EXPECT_EQ(count, 0u);
    CoTaskMemFree(list.Devices);
}

TEST_F(WineTest, BadCallsAnswerWithTheirCodesAndLogEntries) {
    CMedia media(module);
    ASSERT_TRUE(media.IsLoaded());
    IMediaMM* m = media.operator->();
    IConfigurationMM* c = media.Configuration();
    IDataStreamMM* out = nullptr;
    MM_CONFIG_ENTRY twoEntries[2] = {{kConfigEntryPort, 4, {}}, {kConfigEntryPort, 5, {}}};
    const auto configure = [&](uint16_t count, MM_CONFIG_ENTRY* entries) {
        MM_CONFIGURATION config{};
        config.Count = count;
        config.Entries = entries;
        return c->SetConfiguration(config);
    };
    ExpectBadCalls({
        {"Initialize(null)", [&] { return m->Initialize(nullptr); }, kInvalidArg, 1},
        // IsBadCodePtr reports the page at 16 as not accessible: the callback counts as absent.
        {"Initialize(unreadable)", [&] { return m->Initialize(kUnreadableCallback); }, kInvalidArg,
         1},
        {"Uninitialize before Initialize", [&] { return m->Uninitialize(); }, kNotStarted, 0},
        {"GetMediaInfo(null)", [&] { return m->GetMediaInfo(nullptr); }, kInvalidArg, 0},
        {"GetDeviceList(null)", [&] { return m->GetDeviceList(nullptr); }, kInvalidArg, 0},
        {"OpenDataStream(null)", [&] { return m->OpenDataStream(kUnknownDevice, 0, nullptr); },
         kInvalidArg, 0},
        {"CheckDevice(unknown id)", [&] { return m->CheckDevice(kUnknownDevice, 0); },
         kDeviceNotFound, 0},
        {"GetConfiguration(null)", [&] { return c->GetConfiguration(nullptr); }, kInvalidArg, 0},
        {"SetConfiguration(two entries)", [&] { return configure(2, twoEntries); }, kInvalidArg, 1},
        {"SetConfiguration(null entries)", [&] { return configure(1, nullptr); }, kInvalidArg, 1},
    });
    ASSERT_EQ(m->Initialize(mediaNotify.Unknown()), S_OK);
    ExpectBadCalls({
        {"Initialize again", [&] { return m->Initialize(mediaNotify.Unknown()); }, kAlreadyStarted,
         0},
        {"OpenDataStream(unknown id)", [&] { return m->OpenDataStream(kUnknownDevice, 0, &out); },
         kDeviceNotFound, 0},
    });
    EXPECT_EQ(m->Uninitialize(), S_OK);
    ExpectBadCalls({
        {"Uninitialize again", [&] { return m->Uninitialize(); }, kNotStarted, 0},
        {"OpenDataStream after Uninitialize",
         [&] { return m->OpenDataStream(kUnknownDevice, 0, &out); }, kNotStarted, 0},
    });
    EXPECT_EQ(out, nullptr);
}

// A port the system does not have: the open fails with the serial port's setup error, and the
// old choice is kept.
TEST_F(WineTest, APortThatDoesNotExistIsRefusedWithTheSetupError) {
    CMedia media(module);
    StartOnPhonePort(media);
    EXPECT_EQ(media.SetPort(kMissingPort), kPortSetup);
    EXPECT_EQ(media.GetPort(), WineSetting::PhonePort());
    EXPECT_EQ(media->Uninitialize(), S_OK);
}

TEST_F(WineTest, ThePhoneIsDetectedWithItsIdentity) {
    CMedia media(module);
    StartOnPhonePort(media);
    const std::vector<Notification> added = log.Of(Call::DeviceAdded);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].deviceName, EnvironmentValue("VEX_WINE_IDENTITY"));
    EXPECT_EQ(media->Uninitialize(), S_OK);
    EXPECT_TRUE(log.WaitFor(Call::DeviceRemoved, 1, kReplyTimeoutMs));
}

// "com3.counters" would name the port itself here: the counters must be a file of the store.
// It is written while the port is open and once more when it closed.
TEST_F(WineTest, TheLinkCountersAreAStoreFileAndNotThePort) {
    const std::string number = std::to_string(WineSetting::PhonePort());
    const std::string path =
        EnvironmentValue("APPDATA") + "\\Vex\\link\\port-com" + number + ".counters";
    const std::string port = "port COM" + number + "\n";
    CMedia media(module);
    StartOnPhonePort(media);
    EXPECT_TRUE(FileStartsWith(path, port + "state open", kReplyTimeoutMs))
        << path << " holds \"" << HeadOf(path) << "\"";
    EXPECT_EQ(media->Uninitialize(), S_OK);
    EXPECT_TRUE(FileStartsWith(path, port + "state closed", kReplyTimeoutMs))
        << path << " holds \"" << HeadOf(path) << "\"";
}

TEST_F(WineTest, MessagesOfEverySizeComeBackByteExact) {
    CMedia media(module);
    StartOnPhonePort(media);
    IDataStreamMM* stream = OpenStream(media);
    ASSERT_NE(stream, nullptr);
    const size_t sizes[] = {0, 120, 1000, 30000};
    for (size_t i = 0; i < std::size(sizes); ++i) {
        SCOPED_TRACE(sizes[i]);
        const Bytes body = CountingBody(sizes[i], static_cast<uint8_t>(i));
        Bytes message = LinkMessage(kEchoType, body);
        ASSERT_EQ(stream->SendData(static_cast<uint32_t>(message.size()), message.data()), S_OK);
        ASSERT_TRUE(log.WaitFor(Call::Data, i + 1, kReplyTimeoutMs));
        const Notification echo = log.Of(Call::Data).back();
        EXPECT_EQ(echo.data.at(3), kEchoType);
        EXPECT_EQ(BodyOf(echo.data), body);
    }
    stream->Release();
    EXPECT_EQ(media->Uninitialize(), S_OK);
}

// The script starts the phone of this test with --nak 3 --drop-ack 5: the first data frame after
// detection is refused and sent again, and the acknowledgement of the frame after it is lost;
// that frame is tried again, answered as a repeat and sent once more, and each message comes
// back exactly once. A third message, sent after them on a link that keeps the order, comes back
// after any echo of theirs, so once it is in a duplicate would be too. (How the phone tells a
// resent frame from a new one is the frame link's matter, tested on Linux.)
TEST_F(WineTest, ARefusedFrameAndALostAcknowledgementAreRecovered) {
    CMedia media(module);
    StartOnPhonePort(media);
    IDataStreamMM* stream = OpenStream(media);
    ASSERT_NE(stream, nullptr);
    const Bytes bodies[] = {CountingBody(50, 1), CountingBody(60, 2), CountingBody(70, 3)};
    for (const Bytes& body : bodies) {
        Bytes message = LinkMessage(kEchoType, body);
        EXPECT_EQ(stream->SendData(static_cast<uint32_t>(message.size()), message.data()), S_OK);
    }
    const auto echoesOf = [](const std::vector<Notification>& all, const Bytes& body) {
        return std::count_if(all.begin(), all.end(), [&](const Notification& n) {
            return n.call == Call::Data && BodyOf(n.data) == body;
        });
    };
    EXPECT_TRUE(log.WaitUntil(
        [&](const std::vector<Notification>& all) {
            return std::all_of(std::begin(bodies), std::end(bodies),
                               [&](const Bytes& body) { return echoesOf(all, body) > 0; });
        },
        kReplyTimeoutMs));
    const std::vector<Notification> data = log.Of(Call::Data);
    EXPECT_EQ(data.size(), std::size(bodies));
    for (const Bytes& body : bodies) {
        EXPECT_EQ(echoesOf(data, body), 1) << "a message of " << body.size() << " bytes";
    }
    stream->Release();
    EXPECT_EQ(media->Uninitialize(), S_OK);
}

// Needs the CTS play of the preload library: the line drops and rises again.
TEST_F(WineTest, AHangUpIsReportedAndThePhoneIsFoundAgain) {
    CMedia media(module);
    StartOnPhonePort(media);
    IDataStreamMM* stream = OpenStream(media);
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(WineSetting::SetCts(false));
    EXPECT_TRUE(log.WaitFor(Call::Closed, 1, kReplyTimeoutMs));
    EXPECT_TRUE(log.WaitFor(Call::DeviceRemoved, 1, kReplyTimeoutMs));
    ASSERT_TRUE(WineSetting::SetCts(true));
    EXPECT_TRUE(log.WaitFor(Call::DeviceAdded, 2, kReturnTimeoutMs));
    stream->Release();
    EXPECT_EQ(media->Uninitialize(), S_OK);
}

TEST_F(WineTest, TheUserPortSurvivesAReloadOfTheDll) {
    {
        CMedia media(module);
        ASSERT_TRUE(media.IsLoaded());
        ASSERT_EQ(media.SetPort(5), S_OK);
    }
    module.Unload();
    ASSERT_TRUE(module.Load()) << module.Error();
    CMedia reloaded(module);
    ASSERT_TRUE(reloaded.IsLoaded());
    EXPECT_EQ(reloaded.GetPort(), 5u);
}

// The registry value, written with the system's reg tool, wins over the user's choice.
TEST_F(WineTest, TheRegistryPortWinsOverTheUserPort) {
    const std::string port = std::to_string(WineSetting::PhonePort());
    ASSERT_EQ(RunCommand(std::string("reg add ") + kRegistryKey + " /v Port /t REG_DWORD /d " +
                         port + " /f"),
              0);
    CMedia media(module);
    ASSERT_TRUE(media.IsLoaded());
    ASSERT_EQ(media.SetPort(kMissingPort), S_OK); // stored only: the media is stopped
    ASSERT_EQ(media->Initialize(mediaNotify.Unknown()), S_OK);
    EXPECT_TRUE(log.WaitFor(Call::DeviceAdded, 1, kDetectTimeoutMs));
    EXPECT_EQ(media.GetPort(), WineSetting::PhonePort());
    EXPECT_EQ(media->Uninitialize(), S_OK);
    EXPECT_EQ(RunCommand(std::string("reg delete ") + kRegistryKey + " /v Port /f"), 0);
}

} // namespace
