// The media object towards the host (start and stop with the host's callback, media info,
// device notifications, its life) and the serial medium's detection on the configured port:
// the first sweeps, the 0.5 s and 5 s waits, a phone that identifies itself, a line that drops.
// Lines are real pseudo-terminals; a phone is the phone simulator on one.
#include "MediaObjectFixture.h"

#include "com/CAutoLock.h"
#include "support/LogCapture.h"
#include "support/PhoneProcess.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using namespace mediaobjecttest;

// The out-of-range test counts on this being 3: there 0x10003 cut to its low byte gives 3, and 257
// (0x101) gives 1, both mapped to lines.
constexpr uint32_t kPhonePort = 3;

// Builds the text that log entries are searched for, with eight hex digits whatever the value:
// S_OK gives "hr 0x00000000". The cast is there because %X takes an unsigned argument.
std::string ResultText(HRESULT hr) {
    char text[24];
    std::snprintf(text, sizeof text, "hr 0x%08X", static_cast<uint32_t>(hr));
    return text;
}

class MediaObjectTest : public ::testing::Test {
protected:
    // Waits for the first sweep of a started engine.
    void WaitForFirstSweep() {
        ASSERT_TRUE(media->steps.WaitFor(Is(EngineStep::Probe))) << "no first sweep";
    }

    // An ASSERT in a helper only leaves the helper, so a test goes on after a failed start with
    // the failure recorded. Tests that call front() on the Probe steps rely on the wait made here,
    // since front() on an empty vector is undefined.
    void Start() {
        ASSERT_EQ(media->Media()->Initialize(host.AsUnknown()), S_OK);
        WaitForFirstSweep();
    }

    // Uses EXPECT because an ASSERT cannot stand in a function that returns a value. The record
    // starts zeroed, so after a failed call the name freed is null, which SysFreeString accepts,
    // and the flag reads 0.
    uint8_t StartedFlag() {
        MM_MEDIA_INFO info{};
        EXPECT_EQ(media->Media()->GetMediaInfo(&info), S_OK);
        SysFreeString(info.Name);
        return info.Started;
    }

    // The order of these members matters: ports is built from store, and destruction runs
    // backwards, so the media object goes first, while its callback and the settings still exist.
    CTempStore store;
    CPortStore ports{store};
    CTestMediaNotify host;
    CMediaHolder<CTestMedia> media;
};

// Initialize and Uninitialize with the host's callback.

TEST_F(MediaObjectTest, ACallbackWithoutTheNotifyInterfaceIsRefusedAndNotKept) {
    CTestMediaNotify wrong(false);
    EXPECT_EQ(media->Media()->Initialize(wrong.AsUnknown()), CTestMediaNotify::kRefusal);
    EXPECT_EQ(wrong.References(), 0);
    EXPECT_FALSE(media->EngineStarted());
    EXPECT_FALSE(media->MediaThreadRunning());
    EXPECT_EQ(StartedFlag(), 0);

    // The same object is started again with a good callback. A refused attempt that had left it
    // half started would show here as a failed Initialize or a wrong reference count.
    ASSERT_EQ(media->Media()->Initialize(host.AsUnknown()), S_OK);
    EXPECT_EQ(host.References(), 1);
    EXPECT_EQ(StartedFlag(), 1);
    WaitForFirstSweep();
    EXPECT_EQ(media->Media()->Uninitialize(), S_OK);
    EXPECT_EQ(host.References(), 0);
    EXPECT_EQ(wrong.References(), 0);
}

TEST_F(MediaObjectTest, ANullCallbackIsRefusedWithOneLogEntry) {
    CLogCapture log;
    EXPECT_EQ(media->Media()->Initialize(nullptr), kInvalidArg);
    EXPECT_EQ(log.CountContaining(ResultText(kInvalidArg)), 1u);
    EXPECT_FALSE(media->MediaThreadRunning());
    // kNotStarted, not S_OK, shows that the refused call did not move the object into its running
    // state.
    EXPECT_EQ(media->Media()->Uninitialize(), kNotStarted);
}

TEST_F(MediaObjectTest, ASecondInitializeKeepsTheFirstCallback) {
    Start();
    CTestMediaNotify second;
    // The capture begins after Start, so entries written up to the first sweep do not count
    // against the second Initialize.
    CLogCapture log;
    EXPECT_EQ(media->Media()->Initialize(second.AsUnknown()), kAlreadyStarted);
    EXPECT_EQ(log.Count(), 0u) << "the check is made before any work";
    EXPECT_EQ(second.References(), 0);
    EXPECT_EQ(host.References(), 1);

    // Notifications still reach the first callback.
    ASSERT_TRUE(media->AddDevice(MakeDevice(0x01, u"Stand-in")));
    // Read without a wait, so the test also requires AddDevice to tell the host before it returns.
    EXPECT_EQ(host.events.Count(Is(HostCall::Added)), 1u);
    EXPECT_EQ(second.events.All().size(), 0u);
    EXPECT_EQ(media->Media()->Uninitialize(), S_OK);
    EXPECT_EQ(host.References(), 0);
}

TEST_F(MediaObjectTest, CallsThatNeedARunningObjectBeforeInitialize) {
    EXPECT_EQ(media->Media()->Uninitialize(), kNotStarted);

    // A marker address that is only compared, never dereferenced. It shows that a failing call
    // leaves the caller's pointer alone and does not even set it to null.
    IDataStreamMM* const untouched = reinterpret_cast<IDataStreamMM*>(0x1234);
    IDataStreamMM* stream = untouched;
    EXPECT_EQ(media->Media()->OpenDataStream(0x2001, 0, &stream), kNotStarted);
    EXPECT_EQ(stream, untouched);

    // A refresh before the start does nothing, and leaves no request for the media thread.
    EXPECT_EQ(media->Media()->Refresh(), S_OK);
    Start();
    // A refresh request left over from before the start would be served by the media thread as a
    // second sweep. Settling first gives it time to appear, so the count of 1 means something.
    ASSERT_TRUE(media->Settle());
    EXPECT_EQ(media->steps.Count(Is(EngineStep::Probe)), 1u);
}

TEST_F(MediaObjectTest, OpenDataStreamChecksItsArguments) {
    Start();
    EXPECT_EQ(media->Media()->OpenDataStream(0x2001, 0, nullptr), kInvalidArg);
    IDataStreamMM* const untouched = reinterpret_cast<IDataStreamMM*>(0x1234);
    IDataStreamMM* stream = untouched;
    // The object runs but no device was added, so the lookup itself has to fail. Before a start
    // the same call gives kNotStarted instead.
    EXPECT_EQ(media->Media()->OpenDataStream(0x2001, 0, &stream), kDeviceNotFound);
    EXPECT_EQ(stream, untouched);
}

// GetMediaInfo in each state of the object.

TEST_F(MediaObjectTest, MediaInfoInEveryState) {
    struct Case {
        const char* state;
        std::function<void()> enter;
        uint8_t started;
    };
    // The cases run in this order on one object: the last one can stop it only because the one
    // before started it.
    const Case cases[] = {
        {"created", [] {}, 0},
        {"running", [&] { Start(); }, 1},
        {"after Uninitialize", [&] { EXPECT_EQ(media->Media()->Uninitialize(), S_OK); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        c.enter();
        MM_MEDIA_INFO first;
        // The fill makes unwritten bytes visible: a field that must be 0 passes only if the call
        // really wrote it, and the gap must still hold the fill.
        std::memset(&first, 0xAB, sizeof first);
        MM_MEDIA_INFO second = first;
        ASSERT_EQ(media->Media()->GetMediaInfo(&first), S_OK);
        ASSERT_EQ(media->Media()->GetMediaInfo(&second), S_OK);

        EXPECT_TRUE(IsEqualGUID(first.Module, kModuleIdentity));
        EXPECT_EQ(first.Value1, 1u);
        EXPECT_EQ(first.Value2, 2u);
        EXPECT_EQ(Utf8(first.Name), "Serial cable");
        // The length is in bytes without the terminator: 12 characters of 2 bytes each make 24.
        EXPECT_EQ(SysStringByteLen(first.Name), 24u);
        EXPECT_EQ(first.Started, c.started);
        EXPECT_EQ(first.Value3, 0);
        EXPECT_EQ(first.Gap, 0xABAB) << "the alignment gap is not written";
        EXPECT_EQ(first.Value4, 0u);
        // Each call hands out a copy of its own, which the host frees.
        EXPECT_NE(first.Name, second.Name);
        EXPECT_EQ(Utf8(second.Name), "Serial cable");
        SysFreeString(first.Name);
        SysFreeString(second.Name);
    }
}

TEST_F(MediaObjectTest, MediaInfoWithoutARecordIsAnInvalidArgument) {
    CLogCapture log;
    EXPECT_EQ(media->Media()->GetMediaInfo(nullptr), kInvalidArg);
    // Unlike Initialize with a null callback, which logs one entry, this refusal is silent.
    EXPECT_EQ(log.Count(), 0u);
}

// The end of the object's run.

TEST_F(MediaObjectTest, TheHostHearsOfEveryDeviceWhileUninitializeRuns) {
    Start();
    // Stand-ins for devices a medium found: the serial medium itself lists at most one.
    for (uint8_t key : {uint8_t{0x01}, uint8_t{0x02}, kPhoneKey}) {
        ASSERT_TRUE(media->AddDevice(MakeDevice(key, u"Stand-in")));
    }
    const std::vector<HostEvent> added = host.events.Matching(Is(HostCall::Added));
    ASSERT_EQ(added.size(), 3u);

    EXPECT_EQ(media->Media()->Uninitialize(), S_OK);
    const std::vector<HostEvent> removed = host.events.Matching(Is(HostCall::Removed));
    ASSERT_EQ(removed.size(), 3u) << "every removal is told before Uninitialize returns";
    // Entries are paired by index, so the devices must be removed in the order they were added,
    // not merely all be removed.
    for (size_t i = 0; i < added.size(); ++i) {
        EXPECT_EQ(removed[i].id, added[i].id);
        EXPECT_EQ(removed[i].name, "Stand-in");
    }
    EXPECT_TRUE(ListDevices(media->Media()).empty());
    EXPECT_EQ(host.References(), 0);
    EXPECT_FALSE(media->MediaThreadRunning());
}

// Works on CCoMediaMM itself instead of the CTestMedia of the fixture, so there is no step log to
// wait on; the state of the line shows when the port is opened.
TEST(MediaObjectLifetime, ReleasedWhileRunningItStopsItsEngineAndLetsGoOfTheCallback) {
    CTempStore store;
    CPortStore ports(store);
    CBareLine line;
    ASSERT_TRUE(line.MapTo(ports, kPhonePort));
    CTestMediaNotify host;
    CMediaHolder<CCoMediaMM> media;
    PortChoice choice(kPhonePort);
    IConfigurationMM* configuration = media.Get();
    // Choosing the port before the start gives the short first wait, so the port is opened after
    // about 0.5 s rather than 5 s.
    ASSERT_EQ(configuration->SetConfiguration(choice.config), S_OK);
    IMediaMM* object = media.Get();
    ASSERT_EQ(object->Initialize(host.AsUnknown()), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return line.IsHeld(); }, kGenerousWaitMs))
        << "the port was never opened";
    ASSERT_TRUE(media->AddDevice(MakeDevice(kPhoneKey, u"Stand-in")));

    // No Uninitialize comes first: the release alone has to stop the engine. The checks below do
    // not wait, so the removal must be told and the port closed by the time Release returns.
    media.Release();
    EXPECT_EQ(host.References(), 0);
    EXPECT_EQ(host.events.Count(Is(HostCall::Removed)), 1u);
    EXPECT_FALSE(line.IsHeld()) << "the port is closed with the object";
}

// Detection on the configured port, without a phone.

TEST_F(MediaObjectTest, AFreshStartClosesTheLinkAndReadsTheConfigurationFiveSecondsLater) {
    // Taken before the start, so the measured span can only be longer than the thread's own wait
    // and the lower bound of 5000 - 100 = 4900 ms holds. Unsigned subtraction stays right if the
    // tick count wraps.
    const uint32_t started = GetTickCount();
    Start();
    const EngineEvent sweep = media->steps.Matching(Is(EngineStep::Probe)).front();
    EXPECT_EQ(sweep.port, 0u);
    EXPECT_FALSE(sweep.linkOpen);
    EXPECT_EQ(sweep.wait, kRetryWaitMs);

    ASSERT_TRUE(media->steps.WaitFor(Is(EngineStep::Timeout)));
    const EngineEvent timeout = media->steps.Matching(Is(EngineStep::Timeout)).front();
    // The media thread's wait cannot end early; the margin is the tick's granularity.
    EXPECT_GE(timeout.tick - started, kRetryWaitMs - 100);
    EXPECT_EQ(timeout.port, 0u) << "nothing is configured";
    EXPECT_FALSE(timeout.linkOpen);
    EXPECT_EQ(timeout.wait, kRetryWaitMs);
    EXPECT_EQ(media->steps.Count(Is(EngineStep::Probe)), 1u) << "a time-out makes no sweep";
}

TEST_F(MediaObjectTest, AStartWithThePortSetOpensItHalfASecondLater) {
    CBareLine line;
    ASSERT_TRUE(line.MapTo(ports, kPhonePort));
    PortChoice choice(kPhonePort);
    ASSERT_EQ(media->Configuration()->SetConfiguration(choice.config), S_OK);

    const uint32_t started = GetTickCount();
    Start();
    const EngineEvent sweep = media->steps.Matching(Is(EngineStep::Probe)).front();
    EXPECT_EQ(sweep.port, kPhonePort);
    // The port number is already known at the sweep, but the sweep does not open it; that happens
    // at the time-out that follows.
    EXPECT_FALSE(sweep.linkOpen);
    EXPECT_EQ(sweep.wait, kFirstWaitMs) << "the first sweep keeps the short wait";

    ASSERT_TRUE(media->steps.WaitFor(Is(EngineStep::Timeout)));
    const EngineEvent timeout = media->steps.Matching(Is(EngineStep::Timeout)).front();
    EXPECT_EQ(timeout.port, kPhonePort);
    EXPECT_TRUE(timeout.linkOpen);
    EXPECT_EQ(timeout.wait, INFINITE) << "an open port is not polled";
    EXPECT_TRUE(line.IsHeld());
    // The delay is printed and not checked, because an upper limit would depend on how busy the
    // machine is.
    std::printf("port opened %u ms after the start\n", timeout.tick - started);
}

TEST_F(MediaObjectTest, ASecondEngineStartIsRefusedWithOneLogEntry) {
    Start();
    CLogCapture log;
    // Calls the engine's own Start, past the check in Initialize. That is why one log entry is
    // expected here and none from a second Initialize.
    EXPECT_EQ(media->Start(), kAlreadyStarted);
    EXPECT_EQ(log.CountContaining(ResultText(kAlreadyStarted)), 1u);
    EXPECT_TRUE(media->MediaThreadRunning());
    ASSERT_TRUE(media->Settle()) << "the media thread still answers";
    EXPECT_EQ(media->Media()->Uninitialize(), S_OK);
    EXPECT_FALSE(media->MediaThreadRunning());
}

TEST_F(MediaObjectTest, APortNumberOutOfRangeInTheRegistryIsNotOpened) {
    // COM1 and COM3 are lines: a number cut to its low byte would open one of them.
    CBareLine com1;
    CBareLine com3;
    ASSERT_TRUE(com1.MapTo(ports, 1));
    ASSERT_TRUE(com3.MapTo(ports, kPhonePort));
    // Cut to the low byte these give 0, 1 and 3: no port, COM1 and COM3.
    for (uint32_t registryPort : {256u, 257u, 0x10003u}) {
        SCOPED_TRACE(registryPort);
        ports.WriteRegistry({{CPortStore::kFrameworkKey, registryPort}});
        // A port set while stopped brings the configuration read 0.5 s after the start.
        PortChoice choice(kPhonePort);
        // This stores 3 as the user's choice, yet the time-out must report port 0: an out-of-range
        // registry value does not let the stored choice take over.
        ASSERT_EQ(media->Configuration()->SetConfiguration(choice.config), S_OK);
        // Steps pile up over the passes. The count taken while the object is stopped is also the
        // index of this pass's first time-out: with 1 logged before, the test waits for 2 and
        // reads entry 1.
        const size_t timeouts = media->steps.Count(Is(EngineStep::Timeout));
        ASSERT_EQ(media->Media()->Initialize(host.AsUnknown()), S_OK);
        ASSERT_TRUE(media->steps.WaitFor(Is(EngineStep::Timeout), timeouts + 1));
        const EngineEvent timeout = media->steps.Matching(Is(EngineStep::Timeout))[timeouts];
        EXPECT_EQ(timeout.port, 0u) << "the medium stays without a port";
        EXPECT_FALSE(timeout.linkOpen);
        EXPECT_EQ(timeout.wait, kRetryWaitMs);
        EXPECT_FALSE(com1.IsHeld());
        EXPECT_FALSE(com3.IsHeld());
        EXPECT_EQ(media->Media()->Uninitialize(), S_OK);
    }
}

TEST_F(MediaObjectTest, OnlyTheLossOfEveryDeviceForgetsThePhone) {
    CBareLine line;
    ASSERT_TRUE(line.MapTo(ports, kPhonePort));
    PortChoice choice(kPhonePort);
    ASSERT_EQ(media->Configuration()->SetConfiguration(choice.config), S_OK);
    Start();
    ASSERT_TRUE(media->steps.WaitFor(OpenedThePort));
    // The phone link's report of an identified phone, made here for the line without a phone.
    CComBSTR identity(u"Stand-in Phone");
    media->OnIdentified(identity);
    ASSERT_TRUE(host.events.WaitFor(Is(HostCall::Added)));

    const uint8_t phoneKey = kPhoneKey;
    const uint8_t otherKey = 0x01;
    // Pointers, because OnDeviceLost takes its key by address and null is one of the cases. Even
    // the phone's own key must remove nothing.
    for (const uint8_t* key : {&phoneKey, &otherKey, static_cast<const uint8_t*>(nullptr)}) {
        SCOPED_TRACE(key == nullptr ? -1 : *key);
        media->OnDeviceLost(key);
        ASSERT_TRUE(media->Settle());
        EXPECT_EQ(host.events.Count(Is(HostCall::Removed)), 0u);
        // The wait stays endless, so none of these reports made the medium give up its open port.
        EXPECT_EQ(media->CurrentWait(), INFINITE);
    }

    const size_t sweeps = media->steps.Count(Is(EngineStep::Probe));
    // 0xFF is the key that means every device; it alone leads to the removal and a new sweep.
    const uint8_t everyDevice = 0xFF;
    media->OnDeviceLost(&everyDevice);
    ASSERT_TRUE(host.events.WaitFor(Is(HostCall::Removed)));
    ASSERT_TRUE(media->steps.WaitFor(Is(EngineStep::Probe), sweeps + 1));
    const EngineEvent sweep = media->steps.Matching(Is(EngineStep::Probe))[sweeps];
    EXPECT_EQ(sweep.port, kPhonePort) << "the port stays";
    EXPECT_EQ(sweep.wait, kRetryWaitMs) << "and is read again 5 s later";
}

// Detection with the phone simulator on the configured port.

class PhoneDetectionTest : public MediaObjectTest {
protected:
    // The phone is a member of this class and the media object one of the base, so by default the
    // phone would be destroyed first. Releasing here reverses that.
    void TearDown() override {
        // The object is stopped and gone before the phone ends.
        media.Release();
        if (HasFailure()) {
            for (const PhoneEvent& event :
                 phone.EventsMatching([](const PhoneEvent&) { return true; })) {
                std::printf("phone: %s\n", event.Line().substr(0, 300).c_str());
            }
            std::printf("phone errors: %s\n", phone.ErrorOutput().c_str());
        }
    }

    // The phone on COM kPhonePort, the port chosen while stopped, the object started and the
    // phone reported to the host.
    void StartWithPhone(const std::vector<std::string>& options = {}) {
        std::vector<std::string> args = {"--com", std::to_string(kPhonePort), "--identity",
                                         kIdentity};
        args.insert(args.end(), options.begin(), options.end());
        // The phone gets the test's own store through VEX_HOME; the test maps no line to the port
        // itself. It must be ready before the object starts, or the first opening could find no
        // line.
        ASSERT_TRUE(phone.Start(args, {"VEX_HOME=" + store.Path()}));
        ASSERT_FALSE(phone.WaitForReady().empty()) << phone.ErrorOutput();
        PortChoice choice(kPhonePort);
        ASSERT_EQ(media->Configuration()->SetConfiguration(choice.config), S_OK);
        Start();
        ASSERT_TRUE(host.events.WaitFor(Is(HostCall::Added))) << "the phone was not reported";
    }

    static constexpr const char* kIdentity = "Detect Phone 42";

    CPhoneProcess phone;
};

TEST_F(PhoneDetectionTest, AnIdentifiedPhoneIsOneDeviceWithItsIdentity) {
    StartWithPhone();
    const HostEvent added = host.events.Matching(Is(HostCall::Added)).front();
    EXPECT_EQ(added.value, 1u);
    EXPECT_EQ(added.name, kIdentity);
    const std::vector<ListedDevice> listed = ListDevices(media->Media());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, added.id);
    EXPECT_EQ(listed[0].name, kIdentity);
    {
        CAutoLock lock(media->ListLock());
        const CDevice* device = media->FindDeviceLocked(added.id);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->GetKey(), kPhoneKey);
    }

    // A second identification report, made here as the phone link makes it, keeps the device
    // as it is.
    CComBSTR other(u"Another Name");
    media->OnIdentified(other);
    ASSERT_TRUE(media->Settle());
    EXPECT_EQ(host.events.Count(Is(HostCall::Added)), 1u);
    EXPECT_EQ(host.events.Count(Is(HostCall::Removed)), 0u);
    const std::vector<ListedDevice> after = ListDevices(media->Media());
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].id, added.id);
    EXPECT_EQ(after[0].name, kIdentity);
}

TEST_F(PhoneDetectionTest, ALineThatDropsRemovesThePhoneAndThePortIsReopenedFiveSecondsLater) {
    StartWithPhone({"--replug-after", "300"});
    // Counted before the hangup, so the check below proves that a new sweep was made after it.
    const size_t sweepsBefore = media->steps.Count(Is(EngineStep::Probe));
    ASSERT_TRUE(phone.SendCommand("hangup"));
    ASSERT_TRUE(host.events.WaitFor(Is(HostCall::Removed))) << "the lost phone was not removed";
    EXPECT_EQ(host.events.Matching(Is(HostCall::Removed)).front().name, kIdentity);

    // The sweep that removed the phone closed the link and set the 5 s wait.
    ASSERT_TRUE(media->steps.WaitFor(
        [](const EngineEvent& e) { return e.step == EngineStep::Probe && e.port == 0; }));
    const std::vector<EngineEvent> sweeps = media->steps.Matching(Is(EngineStep::Probe));
    ASSERT_GT(sweeps.size(), sweepsBefore);
    // Sweeps before the drop carry port 3, so port 0 marks the one that saw the loss. A plain
    // OnDeviceLost for every device keeps the port in its sweep instead.
    const EngineEvent removing = sweeps.back();
    EXPECT_EQ(removing.port, 0u);
    EXPECT_FALSE(removing.linkOpen);
    EXPECT_EQ(removing.wait, kRetryWaitMs);

    // The configuration is read again at the time-out and the port opened on the new line.
    ASSERT_TRUE(host.events.WaitFor(Is(HostCall::Added), 2)) << "the phone did not come back";
    EXPECT_EQ(host.events.Count(Is(HostCall::Removed)), 1u);
    const std::vector<EngineEvent> reopened = media->steps.Matching(OpenedThePort);
    ASSERT_FALSE(reopened.empty());
    // The first match is the opening at the start; the last is the reopening, which is the one to
    // time against the removing sweep.
    EXPECT_EQ(reopened.back().port, kPhonePort);
    EXPECT_GE(reopened.back().tick - removing.tick, kRetryWaitMs - 100);
    const std::vector<ListedDevice> listed = ListDevices(media->Media());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, kIdentity);
}

TEST_F(PhoneDetectionTest, StopWhileThePhoneIsPresentRemovesItOnce) {
    StartWithPhone();
    EXPECT_EQ(media->Media()->Uninitialize(), S_OK);
    const std::vector<HostEvent> removed = host.events.Matching(Is(HostCall::Removed));
    // Read straight after Uninitialize, so the removal must be told before it returns, and
    // stopping the link must not report the phone a second time.
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].name, kIdentity);
    EXPECT_FALSE(media->LinkOpen());
    EXPECT_TRUE(ListDevices(media->Media()).empty());
}

} // namespace
