// A host written from the contract alone, used roughly: floods of sends from many threads with
// a close, a stop or a release racing them; calls from inside callbacks that the contract allows
// and some it does not. Whatever the host does, each call must end with its code or a wait that
// ends, and no message may be lost, doubled or damaged.
#include "BadCallTable.h"
#include "E2eFixture.h"
#include "support/JoiningThread.h"
#include "support/WaitUntil.h"

#include "platform/ProcessInfo.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

namespace {

constexpr uint32_t kPort = 3;
const std::string kIdentity = "E2E Hostile Phone";
constexpr uint8_t kPhoneType = 0x56;
constexpr size_t kFloodThreads = 8;
constexpr size_t kFloodStreams = 2;
// Sends each flood thread makes before the race begins, so that the link is busy with a queue
// of senders waiting their turn when the host acts.
constexpr size_t kSendsBeforeTheRace = 3;
constexpr size_t kFloodBodyBytes = 300;
// Room for the module's threads to leave the process's thread list once they ended.
constexpr uint32_t kThreadExitMs = 10000;

// ---- floods of sends with a host action racing them ----

enum class RacingAction { CloseStreams, Uninitialize, ReleaseMedia };

const char* RacingActionName(RacingAction action) {
    switch (action) {
    case RacingAction::CloseStreams:
        return "CloseStreams";
    case RacingAction::Uninitialize:
        return "Uninitialize";
    case RacingAction::ReleaseMedia:
        break;
    }
    return "ReleaseMedia";
}

void PrintTo(RacingAction action, std::ostream* out) {
    *out << RacingActionName(action);
}

class HostileHostTest : public E2eTest {
protected:
    void Connect(const std::vector<std::string>& options = {}) {
        phone = StartPhone(kPort, kIdentity, options);
        ASSERT_NE(phone, nullptr);
        threadsBefore = ProcessThreadCount();
        media = &NewMedia();
        ASSERT_TRUE(StartOn(*media, kPort, notify));
        ASSERT_TRUE(WaitForDevice(notify, device));
    }

    CPhoneProcess* phone = nullptr;
    CHostMedia* media = nullptr;
    DeviceSnapshot device;
    size_t threadsBefore = 0;
};

class FloodRaceTest : public HostileHostTest, public ::testing::WithParamInterface<RacingAction> {
protected:
    HRESULT Act(RacingAction action, std::vector<CHostStream*>& open) {
        switch (action) {
        case RacingAction::CloseStreams: {
            HRESULT closed = S_OK;
            for (CHostStream* stream : open) {
                const HRESULT hr = (*stream)->CloseStream();
                closed = FAILED(hr) ? hr : closed;
            }
            return closed;
        }
        case RacingAction::Uninitialize:
            return media->Media()->Uninitialize();
        case RacingAction::ReleaseMedia:
            break;
        }
        return media->Release() == 0 ? S_OK : E_FAIL;
    }
};

// Each sender thread holds a reference of its own on its stream, as a host that shares a stream
// between threads must. While they flood it, the host closes the streams, stops the module or
// lets go of the media object: every send ends, with success or one of the link's failures, the
// senders' further calls answer without reaching a link that is gone, and nothing is left behind.
TEST_P(FloodRaceTest, EverySendEndsAndNothingIsLeftBehind) {
    const RacingAction action = GetParam();
    ASSERT_NO_FATAL_FAILURE(Connect({"--no-echo"}));
    std::vector<CHostStream*> open;
    std::vector<CHostDataNotify*> callbacks;
    for (size_t s = 0; s < kFloodStreams; ++s) {
        callbacks.push_back(&NewDataCallback());
        open.push_back(&NewStream());
        ASSERT_TRUE(OpenRegistered(*open.back(), *media, device.id, *callbacks.back(),
                                   static_cast<uint32_t>(s)));
    }

    std::mutex lock; // guards the three below
    std::condition_variable changed;
    size_t sendsBeforeTheRace = 0;
    bool acted = false;
    std::map<HRESULT, size_t> results;
    std::vector<std::unique_ptr<CJoiningThread>> senders;
    for (size_t t = 0; t < kFloodThreads; ++t) {
        IDataStreamMM* own = open[t % kFloodStreams]->Get();
        own->AddRef();
        senders.push_back(std::make_unique<CJoiningThread>([&, own, t] {
            HostBytes message = LinkMessage(kEchoType, CountingBody(kFloodBodyBytes, t & 0xFF));
            // One send more after the host's action has returned, which must answer as well.
            for (bool last = false; !last;) {
                {
                    std::lock_guard<std::mutex> guard(lock);
                    last = acted;
                }
                const HRESULT hr =
                    own->SendData(static_cast<uint32_t>(message.size()), message.data());
                std::lock_guard<std::mutex> guard(lock);
                ++results[hr];
                ++sendsBeforeTheRace;
                changed.notify_all();
            }
            own->Release();
        }));
    }
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::milliseconds(kReplyTimeoutMs), [&] {
            return sendsBeforeTheRace >= kSendsBeforeTheRace * kFloodThreads;
        }));
    }
    const HRESULT actResult = Act(action, open);
    {
        std::lock_guard<std::mutex> guard(lock);
        acted = true;
    }
    senders.clear();
    EXPECT_EQ(actResult, S_OK);

    for (const auto& [hr, count] : results) {
        EXPECT_TRUE(hr == S_OK || hr == kSendFailed || hr == kPortClosed ||
                    (action == RacingAction::CloseStreams && hr == kNoDataCallback))
            << std::hex << hr << " came " << std::dec << count << " times";
    }
    EXPECT_GT(results[S_OK], 0u);

    for (CHostStream* stream : open) {
        EXPECT_EQ(stream->Release(), 0u);
    }
    for (CHostDataNotify* callback : callbacks) {
        EXPECT_TRUE(callback->WaitForReferences(1, kReplyTimeoutMs));
        EXPECT_EQ(callback->OverReleases(), 0u);
    }
    if (action != RacingAction::ReleaseMedia) {
        if (action == RacingAction::CloseStreams) {
            EXPECT_EQ(media->Media()->Uninitialize(), S_OK);
        }
        EXPECT_EQ(media->Release(), 0u);
    }
    EXPECT_TRUE(notify.WaitForReferences(1, kThreadExitMs));
    EXPECT_EQ(notify.OverReleases(), 0u);
    EXPECT_TRUE(WaitForThreadCountAtMost(threadsBefore, kThreadExitMs))
        << ProcessThreadCount() << " threads, " << threadsBefore << " before";
}

INSTANTIATE_TEST_SUITE_P(HostActions, FloodRaceTest,
                         ::testing::Values(RacingAction::CloseStreams, RacingAction::Uninitialize,
                                           RacingAction::ReleaseMedia),
                         [](const ::testing::TestParamInfo<RacingAction>& info) {
                             return std::string(RacingActionName(info.param));
                         });

// ---- calls from inside the callbacks ----

// OpenDataStream and SendData are not among the calls the contract allows inside
// NotifyDeviceAdded; a host that makes them anyway gets answers on the media thread, and the
// send, whose acknowledgement the port's own thread takes, goes through.
TEST_F(HostileHostTest, OpenAndSendFromInsideNotifyDeviceAdded) {
    CHostStream& inside = NewStream();
    std::atomic<HRESULT> opened{S_FALSE};
    std::atomic<HRESULT> sent{S_FALSE};
    const HostBytes body = CountingBody(200, 4);
    notify.actions.Set(HostCall::DeviceAdded, [&](const HostNotification& n) {
        opened = inside.Open(media->Media(), n.device.id, 0);
        if (opened == S_OK && inside->RegisterDataCallback(data.Unknown()) == S_OK) {
            sent = inside.Send(LinkMessage(kEchoType, body));
        }
    });
    ASSERT_NO_FATAL_FAILURE(Connect());
    EXPECT_EQ(opened.load(), S_OK);
    EXPECT_EQ(sent.load(), S_OK);
    ASSERT_TRUE(log.WaitFor(HostCall::Data, 1, kReplyTimeoutMs, &data));
    EXPECT_EQ(BodyOf(log.Of(HostCall::Data, &data).at(0).data), body);
    notify.actions.Clear(HostCall::DeviceAdded);
    EXPECT_TRUE(Echo(inside, data, 50));
}

// One phone message, several replies sent from inside its NotifyData: each reply is
// acknowledged before the next goes, and their echoes come back whole, in the order sent.
TEST_F(HostileHostTest, SeveralRepliesFromInsideNotifyData) {
    constexpr size_t kReplies = 5;
    ASSERT_NO_FATAL_FAILURE(Connect());
    CHostStream& stream = NewStream();
    ASSERT_TRUE(OpenRegistered(stream, *media, device.id, data));
    std::vector<HRESULT> replies;
    data.actions.Set(HostCall::Data, [&](const HostNotification& n) {
        if (n.data.size() <= 3 || n.data[3] != kPhoneType) {
            return;
        }
        for (size_t r = 0; r < kReplies; ++r) {
            replies.push_back(
                stream.Send(LinkMessage(kEchoType, CountingBody(100 + 70 * r, r & 0xFF))));
        }
    });
    ASSERT_TRUE(phone->SendCommand(SendCommand(kPhoneType, CountingBody(12))));
    ASSERT_TRUE(log.WaitFor(HostCall::Data, 1 + kReplies, kReplyTimeoutMs, &data));
    EXPECT_EQ(replies, std::vector<HRESULT>(kReplies, S_OK));
    const auto received = log.Of(HostCall::Data, &data);
    for (size_t r = 0; r < kReplies; ++r) {
        const HostBytes& echo = received.at(1 + r).data;
        ASSERT_GT(echo.size(), 3u) << r;
        EXPECT_EQ(echo[3], kEchoType) << r;
        EXPECT_EQ(BodyOf(echo), CountingBody(100 + 70 * r, r & 0xFF)) << r;
    }
}

// After a hang-up, the host lets go of its stream and of the media object from inside the
// stream's NotifyClosed on the link thread (the media object's release is not among the calls
// the contract allows there): both go once the notification has returned, and no thread stays.
TEST_F(HostileHostTest, StreamAndMediaReleasedFromInsideNotifyClosedAfterAHangUp) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    CHostStream& stream = NewStream();
    ASSERT_TRUE(OpenRegistered(stream, *media, device.id, data));
    ASSERT_TRUE(Echo(stream, data, 40));
    std::atomic<ULONG> streamLeft{1};
    std::atomic<ULONG> mediaLeft{1};
    data.actions.Set(HostCall::Closed, [&](const HostNotification&) {
        if (IDataStreamMM* own = stream.Detach()) {
            streamLeft = own->Release();
            mediaLeft = media->Release();
        }
    });
    ASSERT_TRUE(phone->SendCommand("hangup"));
    ASSERT_TRUE(log.WaitFor(HostCall::Closed, 1, kReplyTimeoutMs, &data));
    EXPECT_EQ(streamLeft.load(), 0u);
    EXPECT_EQ(mediaLeft.load(), 0u);
    EXPECT_TRUE(data.WaitForReferences(1, kReplyTimeoutMs));
    EXPECT_TRUE(notify.WaitForReferences(1, kThreadExitMs));
    EXPECT_EQ(data.OverReleases() + notify.OverReleases(), 0u);
    EXPECT_TRUE(WaitForThreadCountAtMost(threadsBefore, kThreadExitMs))
        << ProcessThreadCount() << " threads, " << threadsBefore << " before";
}

// ---- Initialize from inside NotifyDeviceRemoved ----

enum class DeviceGoes { HangUp, Uninitialize, PortChange };

const char* DeviceGoesName(DeviceGoes how) {
    switch (how) {
    case DeviceGoes::HangUp:
        return "HangUp";
    case DeviceGoes::Uninitialize:
        return "Uninitialize";
    case DeviceGoes::PortChange:
        break;
    }
    return "PortChange";
}

void PrintTo(DeviceGoes how, std::ostream* out) {
    *out << DeviceGoesName(how);
}

class RemovedThenInitializeTest : public HostileHostTest,
                                  public ::testing::WithParamInterface<DeviceGoes> {};

// Initialize is not among the calls the contract allows inside NotifyDeviceRemoved. However the
// device goes, the module is still started while it tells of the removal, so the call is refused
// as a second start, and the module stops cleanly afterwards.
TEST_P(RemovedThenInitializeTest, TheStartIsRefusedAndTheModuleStopsCleanly) {
    constexpr uint32_t kOtherPort = 4;
    const DeviceGoes how = GetParam();
    if (how == DeviceGoes::PortChange) {
        ASSERT_NE(StartPhone(kOtherPort, kIdentity), nullptr);
    }
    ASSERT_NO_FATAL_FAILURE(Connect());
    std::atomic<HRESULT> started{S_FALSE};
    notify.actions.Set(HostCall::DeviceRemoved, [&](const HostNotification&) {
        started = media->Media()->Initialize(otherNotify.Unknown());
    });
    switch (how) {
    case DeviceGoes::HangUp:
        ASSERT_TRUE(phone->SendCommand("hangup"));
        break;
    case DeviceGoes::Uninitialize:
        ASSERT_EQ(media->Media()->Uninitialize(), S_OK);
        break;
    case DeviceGoes::PortChange:
        EXPECT_EQ(media->SetPort(kOtherPort), S_OK);
        break;
    }
    ASSERT_TRUE(log.WaitFor(HostCall::DeviceRemoved, 1, kReturnTimeoutMs, &notify));
    EXPECT_EQ(started.load(), kAlreadyStarted);
    EXPECT_EQ(otherNotify.References(), 1u);
    notify.actions.Clear(HostCall::DeviceRemoved);
    if (how != DeviceGoes::Uninitialize) {
        EXPECT_EQ(media->Media()->Uninitialize(), S_OK);
    }
    EXPECT_EQ(media->GetMediaInfo().started, 0u);
    EXPECT_TRUE(notify.WaitForReferences(1, kThreadExitMs));
    EXPECT_EQ(notify.OverReleases() + otherNotify.OverReleases(), 0u);
}

INSTANTIATE_TEST_SUITE_P(DeviceGoes, RemovedThenInitializeTest,
                         ::testing::Values(DeviceGoes::HangUp, DeviceGoes::Uninitialize,
                                           DeviceGoes::PortChange),
                         [](const ::testing::TestParamInfo<DeviceGoes>& info) {
                             return std::string(DeviceGoesName(info.param));
                         });

// ---- a slow host while the phone floods ----

// Every NotifyData takes a while and the phone sends a burst: the module queues what the host
// has not taken yet, delivers each message once, whole and in order, and a stop from another
// host thread in the middle of the backlog returns once the backlog is delivered.
TEST_F(HostileHostTest, ASlowNotifyDataLosesNothingAndTheStopReturns) {
    constexpr size_t kMessages = 40; // below the phone's own queue of 64
    constexpr auto kSlowCallback = std::chrono::milliseconds(150);
    constexpr size_t kDeliveredBeforeTheStop = 5;
    constexpr uint32_t kStopTimeoutMs = 60000;
    ASSERT_NO_FATAL_FAILURE(Connect());
    CHostStream& stream = NewStream();
    ASSERT_TRUE(OpenRegistered(stream, *media, device.id, data));
    data.actions.Set(HostCall::Data,
                     [&](const HostNotification&) { std::this_thread::sleep_for(kSlowCallback); });
    const auto bodyOf = [](size_t i) { return CountingBody(i % 3 == 0 ? 260 : 8 + i, i & 0xFF); };
    for (size_t i = 0; i < kMessages; ++i) {
        ASSERT_TRUE(phone->SendCommand(SendCommand(kPhoneType, bodyOf(i))));
    }
    // Every message is acknowledged while the host is still busy with the first ones.
    size_t acked = 0;
    ASSERT_TRUE(phone->WaitForEvent(
        [&](const PhoneEvent& e) {
            acked += e.Is("event", "message") && e.Is("dir", "out") && e.Is("result", "acked");
            return acked >= kMessages;
        },
        kReplyTimeoutMs));
    ASSERT_TRUE(log.WaitFor(HostCall::Data, kDeliveredBeforeTheStop, kReplyTimeoutMs, &data));

    std::atomic<bool> stopReturned{false};
    std::atomic<HRESULT> stopped{S_FALSE};
    CJoiningThread stopper([&] {
        stopped = media->Media()->Uninitialize();
        stopReturned = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return stopReturned.load(); }, kStopTimeoutMs));
    stopper.Join();
    EXPECT_EQ(stopped.load(), S_OK);

    // Every message the module acknowledged reached the host once, in order, before the stop
    // returned.
    const auto received = log.Of(HostCall::Data, &data);
    ASSERT_EQ(received.size(), kMessages);
    for (size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(BodyOf(received[i].data), bodyOf(i)) << i;
    }
}

// ---- streams kept across stops and starts ----

// A host keeps its stream across Uninitialize and Initialize: the old stream, detached by the
// stop, answers without sending and hears nothing more, while a stream opened after each start
// carries messages; the old one goes cleanly at the end.
TEST_F(HostileHostTest, AStreamKeptAcrossStopsAndStarts) {
    constexpr size_t kCycles = 3;
    ASSERT_NO_FATAL_FAILURE(Connect());
    CHostStream& kept = NewStream();
    ASSERT_TRUE(OpenRegistered(kept, *media, device.id, data));
    ASSERT_TRUE(Echo(kept, data, 20));
    const HostBytes keptBody = CountingBody(30, 0xA0);
    const auto isEcho = [](const PhoneEvent& e) {
        return e.Is("event", "message") && e.Is("dir", "in") && e.Is("type", kEchoType);
    };
    for (size_t cycle = 0; cycle < kCycles; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_EQ(media->Media()->Uninitialize(), S_OK);
        ASSERT_EQ(media->Media()->Initialize(notify.Unknown()), S_OK);
        DeviceSnapshot again;
        ASSERT_TRUE(WaitForDevice(notify, again, 2 + cycle));
        EXPECT_EQ(kept.Send(LinkMessage(kEchoType, keptBody)), S_OK);
        CHostStream& fresh = NewStream();
        CHostDataNotify& freshData = NewDataCallback();
        ASSERT_TRUE(OpenRegistered(fresh, *media, again.id, freshData));
        ASSERT_TRUE(Echo(fresh, freshData, 40, static_cast<uint8_t>(cycle)));
        // The phone took in the fresh message after anything the kept stream could have sent.
        const HostBytes freshBody = CountingBody(40, static_cast<uint8_t>(cycle));
        ASSERT_TRUE(phone->WaitForEvent(
            [&](const PhoneEvent& e) { return isEcho(e) && e.Text("body") == HexText(freshBody); },
            kReplyTimeoutMs));
        EXPECT_TRUE(phone
                        ->EventsMatching([&](const PhoneEvent& e) {
                            return isEcho(e) && e.Text("body") == HexText(keptBody);
                        })
                        .empty());
        EXPECT_EQ(fresh.Release(), 0u);
    }
    EXPECT_EQ(log.Count(HostCall::Data, &data), 1u);
    EXPECT_EQ(kept->RegisterDataCallback(otherData.Unknown()), kDataCallbackSet);
    EXPECT_EQ(kept->CloseStream(), S_OK);
    EXPECT_EQ(kept.Release(), 0u);
    EXPECT_TRUE(data.WaitForReferences(1, kReplyTimeoutMs));
    EXPECT_EQ(data.OverReleases(), 0u);
}

// After the media object's last Release, every method of a stream it opened answers without
// reaching the engine or the link that went with it.
TEST_F(HostileHostTest, EveryStreamMethodAfterTheMediaObjectsLastRelease) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    CHostStream& registered = NewStream();
    ASSERT_TRUE(OpenRegistered(registered, *media, device.id, data));
    CHostStream& bare = NewStream();
    ASSERT_EQ(bare.Open(media->Media(), device.id, 1), S_OK);
    const auto echoesHeard = [&] {
        return phone
            ->EventsMatching([](const PhoneEvent& e) {
                return e.Is("event", "message") && e.Is("dir", "in") && e.Is("type", kEchoType);
            })
            .size();
    };
    const size_t phoneHeard = echoesHeard();
    ASSERT_EQ(media->Release(), 0u);
    EXPECT_TRUE(WaitForThreadCountAtMost(threadsBefore, kThreadExitMs));

    HRESULT infoResult = E_FAIL;
    EXPECT_EQ(bare.Info(&infoResult).Channel, 1u);
    EXPECT_EQ(infoResult, S_OK);
    EXPECT_EQ(bare.Send(LinkMessage(kEchoType, CountingBody(5))), kNoDataCallback);
    EXPECT_EQ(bare->RegisterDataCallback(otherData.Unknown()), S_OK);
    EXPECT_EQ(bare.Send(LinkMessage(kEchoType, CountingBody(5))), S_OK);
    EXPECT_EQ(registered.Send(LinkMessage(kEchoType, CountingBody(5))), S_OK);
    EXPECT_EQ(registered->CloseStream(), S_OK);
    EXPECT_EQ(registered->CloseStream(), S_OK);
    EXPECT_EQ(data.References(), 1u);
    EXPECT_EQ(bare.Release(), 0u);
    EXPECT_EQ(registered.Release(), 0u);
    EXPECT_EQ(otherData.References(), 1u);
    EXPECT_EQ(data.OverReleases() + otherData.OverReleases(), 0u);
    // Nothing of it reached the phone after the stop.
    EXPECT_EQ(echoesHeard(), phoneHeard);
}

// ---- calls the contract does not allow inside NotifyClosed ----

enum class ClosedCall { Uninitialize, Initialize, SetConfiguration, OpenDataStream };

struct ClosedCallCase {
    const char* name;
    ClosedCall call;
    bool byHangUp; // the notice comes on the link thread after a hang-up, else inside Uninitialize
};

const ClosedCallCase kClosedCallCases[] = {
    {"UninitializeInsideTheStop", ClosedCall::Uninitialize, false},
    {"InitializeInsideTheStop", ClosedCall::Initialize, false},
    {"SetConfigurationInsideTheStop", ClosedCall::SetConfiguration, false},
    {"OpenDataStreamInsideTheStop", ClosedCall::OpenDataStream, false},
    {"UninitializeAfterAHangUp", ClosedCall::Uninitialize, true},
    {"InitializeAfterAHangUp", ClosedCall::Initialize, true},
    {"SetConfigurationAfterAHangUp", ClosedCall::SetConfiguration, true},
    {"OpenDataStreamAfterAHangUp", ClosedCall::OpenDataStream, true},
};

void PrintTo(const ClosedCallCase& c, std::ostream* out) {
    *out << c.name;
}

class InsideNotifyClosedTest : public HostileHostTest,
                               public ::testing::WithParamInterface<ClosedCallCase> {
protected:
    HRESULT Call(ClosedCall call, CHostStream& opened) {
        switch (call) {
        case ClosedCall::Uninitialize:
            return media->Media()->Uninitialize();
        case ClosedCall::Initialize:
            return media->Media()->Initialize(otherNotify.Unknown());
        case ClosedCall::SetConfiguration:
            return media->SetPort(kPort);
        case ClosedCall::OpenDataStream:
            break;
        }
        return opened.Open(media->Media(), device.id, 1);
    }
};

// Each call answers, the host's own stop or the module's handling of the hang-up returns, and
// the module can be stopped and let go of afterwards with every reference given back.
TEST_P(InsideNotifyClosedTest, TheCallAnswersAndTheModuleStopsCleanly) {
    const ClosedCallCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Connect());
    CHostStream& stream = NewStream();
    ASSERT_TRUE(OpenRegistered(stream, *media, device.id, data));
    CHostStream& opened = NewStream();
    // Neither S_OK nor any of the module's results.
    constexpr HRESULT kNotCalled = 0x7FFFFFFF;
    std::atomic<int> calls{0};
    std::atomic<HRESULT> inside{kNotCalled};
    data.actions.Set(HostCall::Closed, [&](const HostNotification&) {
        if (calls++ == 0) {
            inside = Call(c.call, opened);
        }
    });
    if (c.byHangUp) {
        ASSERT_TRUE(phone->SendCommand("hangup"));
        ASSERT_TRUE(log.WaitFor(HostCall::Closed, 1, kReplyTimeoutMs, &data));
    } else {
        EXPECT_EQ(media->Media()->Uninitialize(), S_OK);
    }
    // A call that closes the link again is heard inside itself: the first notice logged may be
    // that nested one, while the call is still under way.
    EXPECT_TRUE(WaitUntil([&] { return inside != kNotCalled; }, kReturnTimeoutMs));
    data.actions.Clear(HostCall::Closed);
    const HRESULT stopped = media->Media()->Uninitialize();
    EXPECT_TRUE(stopped == S_OK || stopped == kNotStarted) << std::hex << stopped;
    if (opened) {
        // A stream opened while the stop was under way is stopped with the rest.
        EXPECT_EQ(opened->RegisterDataCallback(otherData.Unknown()), S_OK);
        EXPECT_EQ(opened.Send(LinkMessage(kEchoType, CountingBody(5))), S_OK);
    }
    EXPECT_EQ(media->Release(), 0u);
    EXPECT_EQ(opened.Release(), 0u);
    EXPECT_EQ(stream.Release(), 0u);
    EXPECT_TRUE(notify.WaitForReferences(1, kThreadExitMs));
    EXPECT_TRUE(otherNotify.WaitForReferences(1, kThreadExitMs));
    EXPECT_TRUE(data.WaitForReferences(1, kThreadExitMs));
    EXPECT_TRUE(otherData.WaitForReferences(1, kThreadExitMs));
    EXPECT_EQ(notify.OverReleases() + otherNotify.OverReleases() + data.OverReleases() +
                  otherData.OverReleases(),
              0u);
    EXPECT_TRUE(WaitForThreadCountAtMost(threadsBefore, kThreadExitMs))
        << ProcessThreadCount() << " threads, " << threadsBefore << " before";
}

INSTANTIATE_TEST_SUITE_P(Calls, InsideNotifyClosedTest, ::testing::ValuesIn(kClosedCallCases),
                         [](const ::testing::TestParamInfo<ClosedCallCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- streams opened while a stop is under way ----

// Keeps the streams opened last: those opened before the stop began were released by the host
// meanwhile, so that the number of live streams, and what each stop walks, stays bounded however
// fast the opener runs (also under valgrind).
void KeepNewest(std::vector<std::unique_ptr<CHostStream>>& opened,
                std::unique_ptr<CHostStream> stream) {
    constexpr size_t kKeptStreams = 32;
    if (opened.size() >= kKeptStreams) {
        EXPECT_EQ(opened.front()->Release(), 0u);
        opened.erase(opened.begin());
    }
    opened.push_back(std::move(stream));
}

// One host thread opens streams again and again while another stops the module. Whatever the
// opener got is stopped with the module: after the stop every stream answers SendData without
// sending, and none of them reaches the link once the media object has gone.
TEST_F(HostileHostTest, StreamsOpenedWhileAnotherThreadStops) {
    constexpr size_t kRounds = 4;
    constexpr size_t kOpensBeforeTheStop = 20;
    ASSERT_NO_FATAL_FAILURE(Connect());
    std::vector<std::unique_ptr<CHostStream>> opened;
    for (size_t round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        if (round > 0) {
            ASSERT_EQ(media->Media()->Initialize(notify.Unknown()), S_OK);
            DeviceSnapshot again;
            ASSERT_TRUE(WaitForDevice(notify, again, 1 + round));
        }
        std::atomic<bool> stopReturned{false};
        std::atomic<size_t> opens{0};
        CJoiningThread opener([&] {
            for (bool last = false; !last;) {
                last = stopReturned;
                auto stream = std::make_unique<CHostStream>();
                if (stream->Open(media->Media(), device.id, 0) == S_OK) {
                    EXPECT_EQ((*stream)->RegisterDataCallback(data.Unknown()), S_OK);
                    KeepNewest(opened, std::move(stream));
                }
                ++opens;
            }
        });
        ASSERT_TRUE(WaitUntil([&] { return opens >= kOpensBeforeTheStop; }, kReplyTimeoutMs));
        EXPECT_EQ(media->Media()->Uninitialize(), S_OK);
        stopReturned = true;
        opener.Join();
        size_t sendingAfterTheStop = 0;
        for (const auto& stream : opened) {
            sendingAfterTheStop += stream->Send(LinkMessage(kEchoType, CountingBody(5))) != S_OK;
        }
        EXPECT_EQ(sendingAfterTheStop, 0u) << "of " << opened.size() << " streams";
    }
    EXPECT_EQ(media->Release(), 0u);
    for (const auto& stream : opened) {
        EXPECT_EQ(stream->Release(), 0u);
    }
    EXPECT_TRUE(data.WaitForReferences(1, kThreadExitMs));
    EXPECT_EQ(data.OverReleases(), 0u);
}

// ---- a stream opened inside NotifyData while another thread opens one ----

// Whether the thread with the kernel id is asleep in the kernel (waiting for a lock, for one).
bool IsAsleep(uint64_t thread) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t nameEnd = text.rfind(')');
    return nameEnd != std::string::npos && nameEnd + 2 < text.size() && text[nameEnd + 2] == 'S';
}

// OpenDataStream is not among the calls the contract allows inside NotifyData. A host thread
// that opens a stream meanwhile waits, inside its call, for the running notification to
// return; the open from inside the notification must answer rather than wait for that thread.
TEST_F(HostileHostTest, OpenDataStreamInsideNotifyDataWhileAnotherThreadOpensOne) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    CHostStream& stream = NewStream();
    ASSERT_TRUE(OpenRegistered(stream, *media, device.id, data));
    CHostStream& fromOutside = NewStream();
    CHostStream& fromInside = NewStream();
    std::atomic<uint64_t> openerThread{0};
    std::atomic<HRESULT> outside{S_FALSE};
    std::atomic<HRESULT> inside{S_FALSE};
    CJoiningThread opener;
    data.actions.Set(HostCall::Data, [&](const HostNotification&) {
        opener = CJoiningThread([&] {
            openerThread = CurrentThreadId();
            outside = fromOutside.Open(media->Media(), device.id, 1);
        });
        // The other thread is inside its open and waits for this notification.
        EXPECT_TRUE(WaitUntil([&] { return openerThread != 0 && IsAsleep(openerThread); },
                              kReplyTimeoutMs));
        inside = fromInside.Open(media->Media(), device.id, 2);
    });
    ASSERT_TRUE(phone->SendCommand(SendCommand(kPhoneType, CountingBody(10))));
    ASSERT_TRUE(log.WaitFor(HostCall::Data, 1, kReplyTimeoutMs, &data));
    opener.Join();
    EXPECT_TRUE(inside == S_OK || inside == kUnavailable) << std::hex << inside.load();
    EXPECT_EQ(outside.load(), S_OK);
    ASSERT_EQ(fromOutside->RegisterDataCallback(otherData.Unknown()), S_OK);
    EXPECT_TRUE(Echo(fromOutside, otherData, 60));
}

// ---- records and numbers a host gets wrong ----

// Wrong counts and identifiers beyond the sixteen bits of a device's Id, while the phone is
// listed: each call answers with its code and changes nothing the host can see.
TEST_F(HostileHostTest, WrongCountsAndIdentifiersWhileRunning) {
    constexpr uint32_t kIdAboveSixteenBits = 0x10000;
    ASSERT_NO_FATAL_FAILURE(Connect());
    IMediaMM* m = media->Media();
    MM_CONFIG_ENTRY entry{kConfigEntryPort, 4, {}};
    const auto configure = [&](uint16_t count) {
        MM_CONFIGURATION config{};
        config.Count = count;
        config.Entries = &entry;
        return media->Configuration()->SetConfiguration(config);
    };
    const uint32_t wideId = kIdAboveSixteenBits | device.id;
    IDataStreamMM* untouched = reinterpret_cast<IDataStreamMM*>(this);
    IDataStreamMM* out = untouched;
    CHostLogWatch logWatch;
    ExpectBadCalls(
        {
            {"SetConfiguration(count 0)", [&] { return configure(0); }, kInvalidArg, 1},
            {"SetConfiguration(count 0xFFFF)", [&] { return configure(0xFFFF); }, kInvalidArg, 1},
            {"OpenDataStream(id above 16 bits)", [&] { return m->OpenDataStream(wideId, 0, &out); },
             kDeviceNotFound, 0},
            {"CheckDevice(id above 16 bits)", [&] { return m->CheckDevice(wideId, 1); },
             kDeviceNotFound, 0},
        },
        logWatch);
    EXPECT_EQ(out, untouched);
    EXPECT_EQ(media->GetPort(), kPort);
    EXPECT_EQ(log.Count(HostCall::DeviceRemoved), 0u);
    EXPECT_EQ(m->CheckDevice(device.id, 0), S_OK);
}

} // namespace
