// The DLL as a Windows host sees it, under wine: loaded with LoadLibrary, driven through its
// interfaces, with the Linux vexphone on the pseudo-terminal that the prefix maps to the test's
// COM port. CTS is played by the test-only preload library of ctsplay/, which the tests that
// drop or raise the line need.
#include "tests/support/VexResults.h"
#include "tests/win32/WinSystem.h"
#include "tests/win32/WineSetting.h"
#include "vexrsmm/OleRuntime.h"
#include "vexrsmm/RecordLayout.h"
#include "vexrsmm/VexErrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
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
    return WaitUntil([&] { return HeadOf(path) == head; }, timeoutMs, kFileLookStep);
}

// The module's wait before it opens the port again after a lost line or a failed open.
constexpr auto kRetryWait = std::chrono::milliseconds(5000);
// How long a test watches for what must not happen: the link thread starts 0.4 s after the
// open and would write at once.
constexpr auto kQuietWindow = std::chrono::milliseconds(2000);
// The failed open of a file another program holds without sharing.
constexpr const char* kSharingViolation = "CreateFileA failed: error 32";

// A report line of the phone by what it tells: "at <command>@<baud>" for an AT command line,
// "frame@<baud>" for a data frame that came in, "message <handling>" for a message that came
// in; empty for the rest.
std::string PhoneSaw(const std::string& line) {
    const std::string event = ReportField(line, "event");
    const std::string baud = ReportField(line, "baud");
    if (event == "at") {
        return "at " + ReportField(line, "command") + "@" + baud;
    }
    if (event == "frame" && ReportField(line, "dir") == "in" &&
        ReportField(line, "kind") == "data") {
        return "frame@" + baud;
    }
    if (event == "message" && ReportField(line, "dir") == "in") {
        return "message " + ReportField(line, "handling");
    }
    return std::string();
}

std::vector<std::string> WhatThePhoneSaw() {
    std::vector<std::string> seen;
    for (const std::string& line : FileLines(WineSetting::PhoneReportPath())) {
        const std::string what = PhoneSaw(line);
        if (!what.empty()) {
            seen.push_back(what);
        }
    }
    return seen;
}

// Whether the phone's report shows any byte that came in: an AT line, a frame or noise.
bool ThePhoneReceivedAnything() {
    const std::vector<std::string> lines = FileLines(WineSetting::PhoneReportPath());
    return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        const std::string event = ReportField(line, "event");
        return event == "at" || event == "skipped" || event == "wakeup" ||
               (event == "frame" && ReportField(line, "dir") == "in");
    });
}

// Whether the phone's report shows that it played a fault of the kind ("nak", "drop-ack").
bool ThePhonePlayed(const std::string& kind) {
    const std::vector<std::string> lines = FileLines(WineSetting::PhoneReportPath());
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return ReportField(line, "event") == "fault" && ReportField(line, "kind") == kind;
    });
}

bool TheCounterFileSaysOpen() {
    const std::vector<std::string> lines = FileLines(WineSetting::CounterPath());
    return std::find(lines.begin(), lines.end(), "state open") != lines.end();
}

template <class Value> Value FieldAt(const void* record, size_t offset) {
    Value value{};
    std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof value);
    return value;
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
    void StartOnPhonePort(CHostMedia& media) {
        ASSERT_TRUE(media.IsLoaded());
        ASSERT_EQ(media.SetPort(WineSetting::PhonePort()), S_OK);
        ASSERT_EQ(media.Media()->Initialize(mediaNotify.Unknown()), S_OK);
        ASSERT_TRUE(log.WaitFor(HostCall::DeviceAdded, 1, kDetectTimeoutMs));
    }

    // Opens a stream on the detected phone with the data callback registered.
    IDataStreamMM* OpenStream(CHostMedia& media) {
        const std::vector<HostNotification> added = log.Of(HostCall::DeviceAdded);
        IDataStreamMM* stream = nullptr;
        if (added.empty() ||
            media.Media()->OpenDataStream(added.back().device.id, 0, &stream) != S_OK ||
            stream->RegisterDataCallback(dataNotify.Unknown()) != S_OK) {
            ADD_FAILURE() << "no stream on the phone";
        }
        return stream;
    }

    // Sends a message on the stream and waits for its echo, which must be the only one.
    void ExpectEcho(IDataStreamMM* stream, const HostBytes& body) {
        HostBytes message = LinkMessage(kEchoType, body);
        ASSERT_EQ(stream->SendData(static_cast<uint32_t>(message.size()), message.data()), S_OK);
        const auto echoes = [&](const std::vector<HostNotification>& all) {
            return std::count_if(all.begin(), all.end(), [&](const HostNotification& n) {
                return n.call == HostCall::Data && BodyOf(n.data) == body;
            });
        };
        EXPECT_TRUE(
            log.WaitUntil([&](const auto& all) { return echoes(all) > 0; }, kReplyTimeoutMs))
            << "no echo of " << body.size() << " bytes";
        EXPECT_EQ(echoes(log.Of(HostCall::Data)), 1);
    }

    void ExpectBadCalls(const std::vector<BadCall>& calls) {
        for (const BadCall& bad : calls) {
            SCOPED_TRACE(bad.what);
            const size_t before = LogLines().size();
            EXPECT_EQ(bad.call(), bad.expected);
            EXPECT_EQ(LogLines().size() - before, bad.logEntries);
        }
    }

    CModuleLibrary module;
    CHostLog log;
    CHostMediaNotify mediaNotify{log};
    CHostDataNotify dataNotify{log};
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
    CHostMedia media(module);
    ASSERT_TRUE(media.IsLoaded());
    MM_MEDIA_INFO info{};
    ASSERT_EQ(media.Media()->GetMediaInfo(&info), S_OK);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
    EXPECT_EQ(std::memcmp(bytes, &kModuleIdentity, sizeof(GUID)), 0);
    BSTR name = nullptr;
    std::memcpy(&name, bytes + 24, sizeof name);
    EXPECT_EQ(HostText(name), "Serial cable");
    EXPECT_EQ(SysStringByteLen(name), 24u);
    SysFreeString(name);

    MM_DEVICE_LIST list{};
    ASSERT_EQ(media.Media()->GetDeviceList(&list), S_OK);
    bytes = reinterpret_cast<const uint8_t*>(&list);
    EXPECT_EQ(std::memcmp(bytes, &kModuleIdentity, sizeof(GUID)), 0);
    uint16_t count = 0xFFFF;
    std::memcpy(&count, bytes + 20, sizeof count);
    EXPECT_EQ(count, 0u);
    CoTaskMemFree(list.Devices);
}

TEST_F(WineTest, BadCallsAnswerWithTheirCodesAndLogEntries) {
    CHostMedia media(module);
    ASSERT_TRUE(media.IsLoaded());
    IMediaMM* m = media.Media();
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
// old choice is kept: the phone is found again on the old port, and a stream opened on it keeps
// working past the time of the medium's retry.
TEST_F(WineTest, APortThatDoesNotExistIsRefusedWithTheSetupError) {
    CHostMedia media(module);
    StartOnPhonePort(media);
    EXPECT_EQ(media.SetPort(kMissingPort), kPortSetup);
    EXPECT_EQ(media.GetPort(), WineSetting::PhonePort());
    EXPECT_EQ(log.Count(HostCall::DeviceRemoved), 1u);
    ASSERT_TRUE(log.WaitFor(HostCall::DeviceAdded, 2, kDetectTimeoutMs));
    IDataStreamMM* stream = OpenStream(media);
    ASSERT_NE(stream, nullptr);
    const auto end = std::chrono::steady_clock::now() + kRetryWait + kQuietWindow;
    for (uint16_t n = 0; std::chrono::steady_clock::now() < end && !HasFailure(); ++n) {
        HostBytes body = CountingBody(100, 0);
        body[0] = static_cast<uint8_t>(n >> 8);
        body[1] = static_cast<uint8_t>(n & 0xFF);
        ExpectEcho(stream, body);
    }
    EXPECT_EQ(log.Count(HostCall::Closed), 0u);
    EXPECT_EQ(log.Count(HostCall::DeviceRemoved), 1u);
    stream->Release();
    EXPECT_EQ(media.Media()->Uninitialize(), S_OK);
}

// Detection end to end, as the phone saw it: with CTS off at the open the module writes
// nothing; once CTS rises it resets the phone and asks for frame mode at 19200 baud, then
// probes and asks for the identity at 115200, and reports the phone with that name. The
// device record is read back at its 32-bit offsets.
TEST_F(WineTest, ThePhoneIsDetectedOnceCtsRisesWithItsIdentity) {
    ASSERT_TRUE(WineSetting::SetCts(false));
    CHostMedia media(module);
    ASSERT_TRUE(media.IsLoaded());
    ASSERT_EQ(media.SetPort(WineSetting::PhonePort()), S_OK);
    ASSERT_EQ(media.Media()->Initialize(mediaNotify.Unknown()), S_OK);
    ASSERT_TRUE(WaitUntil(TheCounterFileSaysOpen, kDetectTimeoutMs, kFileLookStep));
    std::this_thread::sleep_for(kQuietWindow);
    EXPECT_FALSE(ThePhoneReceivedAnything());
    EXPECT_EQ(log.Count(HostCall::DeviceAdded), 0u);

    ASSERT_TRUE(WineSetting::SetCts(true));
    ASSERT_TRUE(log.WaitFor(HostCall::DeviceAdded, 1, kDetectTimeoutMs));
    const std::vector<std::string> expected = {"at reset@19200", "at frame-mode@19200",
                                               "frame@115200",   "message probe",
                                               "frame@115200",   "message identity"};
    std::vector<std::string> seen = WhatThePhoneSaw();
    seen.resize(std::min(seen.size(), expected.size()));
    EXPECT_EQ(seen, expected);

    const HostNotification added = log.Of(HostCall::DeviceAdded).at(0);
    EXPECT_EQ(added.value, 1u);
    EXPECT_EQ(added.device.name, EnvironmentValue("VEX_WINE_IDENTITY"));
    MM_DEVICE_LIST list{};
    ASSERT_EQ(media.Media()->GetDeviceList(&list), S_OK);
    ASSERT_EQ(FieldAt<uint16_t>(&list, 20), 1u);
    const auto* device = FieldAt<const MM_DEVICE_INFO*>(&list, 24);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(FieldAt<uint16_t>(device, 0), added.device.id);
    EXPECT_EQ(FieldAt<uint16_t>(device, 2), 0u);
    EXPECT_EQ(HostText(FieldAt<BSTR>(device, 4)), added.device.name);
    EXPECT_EQ(FieldAt<BSTR>(device, 8), nullptr);
    EXPECT_EQ(FieldAt<uint8_t>(device, 12), 1u);
    EXPECT_EQ(FieldAt<uint32_t>(device, 12) >> 8, 0u);
    EXPECT_EQ(FieldAt<uint32_t>(device, 16), 0u);
    SysFreeString(device->Name);
    SysFreeString(device->Detail);
    CoTaskMemFree(list.Devices);

    EXPECT_EQ(media.Media()->Uninitialize(), S_OK);
    EXPECT_TRUE(log.WaitFor(HostCall::DeviceRemoved, 1, kReplyTimeoutMs));
}

// "com3.counters" would name the port itself here: the counters must be a file of the store.
// It is written while the port is open and once more when it closed.
TEST_F(WineTest, TheLinkCountersAreAStoreFileAndNotThePort) {
    const std::string path = WineSetting::CounterPath();
    const std::string port = "port COM" + std::to_string(WineSetting::PhonePort()) + "\n";
    CHostMedia media(module);
    StartOnPhonePort(media);
    EXPECT_TRUE(FileStartsWith(path, port + "state open", kReplyTimeoutMs))
        << path << " holds \"" << HeadOf(path) << "\"";
    EXPECT_EQ(media.Media()->Uninitialize(), S_OK);
    EXPECT_TRUE(FileStartsWith(path, port + "state closed", kReplyTimeoutMs))
        << path << " holds \"" << HeadOf(path) << "\"";
}

// The whole text of a file; empty when it cannot be read.
std::string FileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The wire trace the user names gets the port's records, each writer's turn a lock on the file
// itself; past its limit the file becomes FILE.1 while the port stays open, and a new FILE
// goes on to the close.
TEST_F(WineTest, TheWireTraceIsWrittenAndRotatesPastItsLimit) {
    const std::string path = EnvironmentValue("APPDATA") + "\\Vex\\log\\wine-trace.txt";
    ASSERT_EQ(_putenv(("VEX_TRACE=" + path).c_str()), 0);
    ASSERT_EQ(_putenv("VEX_TRACE_LIMIT=4000"), 0);
    CHostMedia media(module);
    StartOnPhonePort(media);
    IDataStreamMM* stream = OpenStream(media);
    ASSERT_NE(stream, nullptr);
    ExpectEcho(stream, CountingBody(1000, 7));
    stream->Release();
    EXPECT_EQ(media.Media()->Uninitialize(), S_OK);
    _putenv("VEX_TRACE=");
    _putenv("VEX_TRACE_LIMIT=");

    const std::string older = FileText(path + ".1");
    const std::string last = FileText(path);
    EXPECT_NE(older.find(" tx 1e"), std::string::npos) << older;
    EXPECT_NE(last.find(" close\n"), std::string::npos) << last;
    EXPECT_LE(older.size(), 4000u);
    EXPECT_LE(last.size(), 4000u);
}

TEST_F(WineTest, MessagesOfEverySizeComeBackByteExact) {
    CHostMedia media(module);
    StartOnPhonePort(media);
    IDataStreamMM* stream = OpenStream(media);
    ASSERT_NE(stream, nullptr);
    const size_t sizes[] = {0, 120, 1000, 30000};
    for (size_t i = 0; i < std::size(sizes); ++i) {
        SCOPED_TRACE(sizes[i]);
        const HostBytes body = CountingBody(sizes[i], static_cast<uint8_t>(i));
        HostBytes message = LinkMessage(kEchoType, body);
        ASSERT_EQ(stream->SendData(static_cast<uint32_t>(message.size()), message.data()), S_OK);
        ASSERT_TRUE(log.WaitFor(HostCall::Data, i + 1, kReplyTimeoutMs));
        const HostNotification echo = log.Of(HostCall::Data).back();
        EXPECT_EQ(echo.data.at(3), kEchoType);
        EXPECT_EQ(BodyOf(echo.data), body);
    }
    stream->Release();
    EXPECT_EQ(media.Media()->Uninitialize(), S_OK);
}

// The script starts the phone of this test with --nak 3 --drop-ack 5: the first data frame after
// detection is refused and sent again, and the acknowledgement of the frame after it is lost;
// that frame is tried again, answered as a repeat and sent once more, and each message comes
// back exactly once. A third message, sent after them on a link that keeps the order, comes back
// after any echo of theirs, so once it is in a duplicate would be too. (How the phone tells a
// resent frame from a new one is the frame link's matter, tested on Linux.)
// The faults a test's phone plays, as the phone simulator's flags. Each test process has a phone
// of its own: scripts/wine-test.sh starts it with the flags that the test's entry in the test
// list shows after "GetParam() = ", and gives a test without a parameter a phone without faults.
struct PhoneFaults {
    const char* flags;
};

void PrintTo(const PhoneFaults& faults, std::ostream* out) {
    *out << faults.flags;
}

class WinePhoneFaultTest : public WineTest, public ::testing::WithParamInterface<PhoneFaults> {};

// The phone refuses the third data frame it receives and does not acknowledge the fifth.
TEST_P(WinePhoneFaultTest, ARefusedFrameAndALostAcknowledgementAreRecovered) {
    CHostMedia media(module);
    StartOnPhonePort(media);
    IDataStreamMM* stream = OpenStream(media);
    ASSERT_NE(stream, nullptr);
    const HostBytes bodies[] = {CountingBody(50, 1), CountingBody(60, 2), CountingBody(70, 3)};
    for (const HostBytes& body : bodies) {
        HostBytes message = LinkMessage(kEchoType, body);
        EXPECT_EQ(stream->SendData(static_cast<uint32_t>(message.size()), message.data()), S_OK);
    }
    const auto echoesOf = [](const std::vector<HostNotification>& all, const HostBytes& body) {
        return std::count_if(all.begin(), all.end(), [&](const HostNotification& n) {
            return n.call == HostCall::Data && BodyOf(n.data) == body;
        });
    };
    EXPECT_TRUE(log.WaitUntil(
        [&](const std::vector<HostNotification>& all) {
            return std::all_of(std::begin(bodies), std::end(bodies),
                               [&](const HostBytes& body) { return echoesOf(all, body) > 0; });
        },
        kReplyTimeoutMs));
    const std::vector<HostNotification> data = log.Of(HostCall::Data);
    EXPECT_EQ(data.size(), std::size(bodies));
    for (const HostBytes& body : bodies) {
        EXPECT_EQ(echoesOf(data, body), 1) << "a message of " << body.size() << " bytes";
    }
    EXPECT_TRUE(WaitUntil([] { return ThePhonePlayed("nak") && ThePhonePlayed("drop-ack"); },
                          kReplyTimeoutMs, kFileLookStep));
    stream->Release();
    EXPECT_EQ(media.Media()->Uninitialize(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Faults, WinePhoneFaultTest,
                         ::testing::Values(PhoneFaults{"--nak 3 --drop-ack 5"}));

// Needs the CTS play of the preload library: the line drops and rises again.
TEST_F(WineTest, AHangUpIsReportedAndThePhoneIsFoundAgain) {
    CHostMedia media(module);
    StartOnPhonePort(media);
    IDataStreamMM* stream = OpenStream(media);
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(WineSetting::SetCts(false));
    EXPECT_TRUE(log.WaitFor(HostCall::Closed, 1, kReplyTimeoutMs));
    EXPECT_TRUE(log.WaitFor(HostCall::DeviceRemoved, 1, kReplyTimeoutMs));
    ASSERT_TRUE(WineSetting::SetCts(true));
    EXPECT_TRUE(log.WaitFor(HostCall::DeviceAdded, 2, kReturnTimeoutMs));
    ExpectEcho(stream, CountingBody(200, 4));
    stream->Release();
    EXPECT_EQ(media.Media()->Uninitialize(), S_OK);
}

// Whether the module's log has a failed open after its first lines.
bool AnOpenFailedAfter(size_t logLines) {
    const std::vector<std::string> lines = LogLines();
    return std::any_of(
        lines.begin() + static_cast<std::ptrdiff_t>(std::min(logLines, lines.size())), lines.end(),
        [](const std::string& line) { return line.find(" failed: error ") != std::string::npos; });
}

// The far end of the port goes while the port is open: at once back (the phone made a new
// line), or only after the module's reopen has failed. Each time the host hears of the loss
// and the phone is found again, and the stream it had carries messages again.
TEST_F(WineTest, APortThatVanishesWhileOpenIsFoundAgainWhenItReturns) {
    CHostMedia media(module);
    StartOnPhonePort(media);
    IDataStreamMM* stream = OpenStream(media);
    ASSERT_NE(stream, nullptr);
    struct Case {
        const char* what;
        const char* loss;
        bool backAtOnce;
    };
    const Case cases[] = {
        {"a new line at once", "replug", true},
        {"no line for a while", "hangup", false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const size_t logBefore = LogLines().size();
        ASSERT_TRUE(WineSetting::PhoneCommand(cases[i].loss));
        EXPECT_TRUE(log.WaitFor(HostCall::Closed, i + 1, kReplyTimeoutMs));
        EXPECT_TRUE(log.WaitFor(HostCall::DeviceRemoved, i + 1, kReplyTimeoutMs));
        if (!cases[i].backAtOnce) {
            EXPECT_TRUE(WaitUntil([&] { return AnOpenFailedAfter(logBefore); }, kReturnTimeoutMs,
                                  kFileLookStep));
            ASSERT_TRUE(WineSetting::PhoneCommand("replug"));
        }
        EXPECT_TRUE(log.WaitFor(HostCall::DeviceAdded, i + 2, kReturnTimeoutMs));
        ExpectEcho(stream, CountingBody(300, static_cast<uint8_t>(10 + i)));
    }
    stream->Release();
    EXPECT_EQ(media.Media()->Uninitialize(), S_OK);
}

// Another program holds the port without sharing: the open fails with the sharing violation,
// and the medium opens the port at its next try after the program let it go. Wine lets a
// second program open a serial device, so the preload library plays the refusal.
TEST_F(WineTest, APortInUseByAnotherProgramIsOpenedOnceItIsFree) {
    ASSERT_TRUE(WineSetting::SetPortBusy(true));
    CHostMedia media(module);
    ASSERT_TRUE(media.IsLoaded());
    ASSERT_EQ(media.SetPort(WineSetting::PhonePort()), S_OK);
    ASSERT_EQ(media.Media()->Initialize(mediaNotify.Unknown()), S_OK);
    EXPECT_TRUE(
        WaitUntil([] { return LogContains(kSharingViolation); }, kDetectTimeoutMs, kFileLookStep));
    EXPECT_EQ(log.Count(HostCall::DeviceAdded), 0u);
    ASSERT_TRUE(WineSetting::SetPortBusy(false));
    EXPECT_TRUE(log.WaitFor(HostCall::DeviceAdded, 1, kReturnTimeoutMs));
    EXPECT_EQ(media.Media()->Uninitialize(), S_OK);
}

// The DLL is unloaded after its port was open, the phone found and a stream used, and loaded
// again: the user's port is still chosen, and the reloaded module finds the phone on it.
// The DLL is reloaded before any port was opened in this process: wine 8.0 loses track of the
// threads it starts itself to serve the waits for line events, and a later load of a DLL with
// a TLS section (every one this tool chain links) can then crash or hang inside wine's loader,
// with no code of the module's running. The module's own threads have all ended by then.
TEST_F(WineTest, TheUserPortSurvivesAReloadOfTheDll) {
    {
        CHostMedia media(module);
        ASSERT_TRUE(media.IsLoaded());
        ASSERT_EQ(media.SetPort(WineSetting::PhonePort()), S_OK); // stored only: media stopped
    }
    module.Unload();
    ASSERT_TRUE(module.Load()) << module.Error();
    CHostMedia reloaded(module);
    ASSERT_TRUE(reloaded.IsLoaded());
    EXPECT_EQ(reloaded.GetPort(), WineSetting::PhonePort());
    ASSERT_EQ(reloaded.Media()->Initialize(mediaNotify.Unknown()), S_OK);
    EXPECT_TRUE(log.WaitFor(HostCall::DeviceAdded, 1, kDetectTimeoutMs));
    EXPECT_EQ(reloaded.Media()->Uninitialize(), S_OK);
}

// A .reg file that sets the port value, for the system's regedit to import.
std::string WritePortRegFile(uint32_t port) {
    const std::string path = EnvironmentValue("TEMP") + "\\vexport.reg";
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    char value[9];
    std::snprintf(value, sizeof value, "%08x", static_cast<unsigned>(port));
    file << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vex\\ServiceLayer\\Configurations]"
            "\r\n\"Port\"=dword:"
         << value << "\r\n";
    return file ? path : std::string();
}

// The registry value wins over the user's choice, written with the system's reg tool or
// imported from a .reg file with its regedit.
TEST_F(WineTest, TheRegistryPortWinsOverTheUserPort) {
    const uint32_t phonePort = WineSetting::PhonePort();
    struct Case {
        const char* what;
        std::function<std::string()> command;
    };
    const Case cases[] = {
        {"reg add",
         [&] {
             return std::string("reg add ") + kRegistryKey + " /v Port /t REG_DWORD /d " +
                    std::to_string(phonePort) + " /f";
         }},
        {"regedit", [&] { return "regedit /s " + WritePortRegFile(phonePort); }},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        ASSERT_EQ(RunCommand(cases[i].command()), 0);
        CHostMedia media(module);
        ASSERT_TRUE(media.IsLoaded());
        ASSERT_EQ(media.SetPort(kMissingPort), S_OK); // stored only: the media is stopped
        ASSERT_EQ(media.Media()->Initialize(mediaNotify.Unknown()), S_OK);
        EXPECT_TRUE(log.WaitFor(HostCall::DeviceAdded, i + 1, kDetectTimeoutMs));
        EXPECT_EQ(media.GetPort(), phonePort);
        EXPECT_EQ(media.Media()->Uninitialize(), S_OK);
        EXPECT_TRUE(log.WaitFor(HostCall::DeviceRemoved, i + 1, kReplyTimeoutMs));
        EXPECT_EQ(RunCommand(std::string("reg delete ") + kRegistryKey + " /v Port /f"), 0);
    }
}

} // namespace
