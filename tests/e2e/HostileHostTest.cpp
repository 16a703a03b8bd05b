// A host written from the contract alone, used roughly: floods of sends from many threads with
// a close, a stop or a release racing them; calls from inside callbacks that the contract allows
// and some it does not. Whatever the host does, each call must end with its code or a wait that
// ends, and no message may be lost, doubled or damaged.
#include "E2eFixture.h"
#include "support/JoiningThread.h"

#include "platform/ProcessInfo.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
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

class FloodRaceTest : public HostileHostTest,
                      public ::testing::WithParamInterface<RacingAction> {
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
                const HRESULT hr = own->SendData(static_cast<uint32_t>(message.size()), message.data());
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

} // namespace
