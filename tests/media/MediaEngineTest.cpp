// The media engine: the media thread's sweeps, requests and time-outs, start and stop.
#include "MediaTestSupport.h"
#include "support/VexResults.h"

#include "com/CAutoLock.h"
#include "com/CLiveObjectRegistry.h"
#include "media/CMediaBase.h"
#include "vexrsmm/OleRuntime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

namespace {

using namespace mediatest;

constexpr uint16_t kFirstId = 0x2001;

// Holds the media thread inside a handler until the test lets it go on.
struct CGate {
    CEvent entered;
    CEvent released;

    void Pass() {
        entered.Set();
        WaitForEvent(released, kGenerousWaitMs);
    }
};

// An engine whose medium is a script: it logs every hook and notification. Scripts and
// handlers are set before Start and run on the media thread.
class CTestEngine : public CRecordingNotices<CMediaBase> {
public:
    ~CTestEngine() override { Stop(); }

    int32_t Probe() override {
        log.Add(Call::Probe);
        if (probe) {
            probe(*this);
        }
        return 0;
    }
    int32_t OnTimeout() override {
        log.Add(Call::Timeout);
        if (onTimeout) {
            onTimeout(*this);
        }
        return CMediaBase::OnTimeout();
    }
    int32_t OnUserEvent() override {
        log.Add(Call::User);
        if (onUser) {
            onUser();
        }
        return 0;
    }
    HRESULT OnStarting() override { return startingResult; }
    HRESULT OnStopping() override {
        log.Add(Call::Stopping);
        if (throwOnStopping) {
            throw std::runtime_error("stop hook failed");
        }
        return S_OK;
    }
    HRESULT OnStopped() override {
        log.Add(Call::Stopped);
        return S_OK;
    }
    void SetWaitTimeout(uint32_t ms) { WaitTimeout = ms; }
    bool IsStarted() const { return Started; }
    bool HasThread() const { return Thread.IsRunning(); }

    // Lets the media thread answer every request made so far: UserEvent is last in its wait
    // order, so its handler runs only once nothing else is pending.
    void Settle() {
        const size_t before = log.Count(Call::User);
        UserEvent.Set();
        ASSERT_TRUE(log.WaitForCount(Call::User, before + 1));
    }

    HRESULT startingResult = S_OK;
    bool throwOnStopping = false;
    std::function<void(CTestEngine&)> probe;
    std::function<void(CTestEngine&)> onTimeout;
    std::function<void()> onUser;
};

// The medium finds the phones with the given keys: marks those listed, adds the others.
void FindPhones(CTestEngine& engine, std::initializer_list<uint8_t> keys) {
    for (uint8_t key : keys) {
        if (!engine.UpdateDevice(&key)) {
            engine.AddDevice(MakeDevice(key, u"Phone"));
        }
    }
}

std::vector<Call> CallsOf(const std::vector<Entry>& entries) {
    std::vector<Call> calls;
    calls.reserve(entries.size());
    for (const Entry& entry : entries) {
        calls.push_back(entry.call);
    }
    return calls;
}

// A live connection, as the registry's walk sees it.
class CFakeConnection : public CMediaListener {
public:
    explicit CFakeConnection(CCallLog& log) : m_log(log) { LiveObjects().AddConnection(this); }
    ~CFakeConnection() override { LiveObjects().RemoveConnection(this); }
    int32_t OnMediaStopped() override {
        m_log.Add(Call::ConnectionStopped);
        return 0;
    }
    int32_t OnDeviceGone(const uint8_t* /*key*/) override { return 0; }

private:
    CCallLog& m_log;
};

TEST(MediaEngineStart, SweepsOnceAtOnce) {
    CTestEngine engine;
    ASSERT_EQ(engine.Start(), S_OK);
    EXPECT_TRUE(engine.IsStarted());
    ASSERT_TRUE(engine.log.WaitForCount(Call::Probe, 1));
    engine.Settle();
    EXPECT_EQ(engine.log.Count(Call::Probe), 1u);
    EXPECT_EQ(engine.log.Count(Call::Timeout), 0u);
}

TEST(MediaEngineStart, AFailingStartHookIsReturnedAndNoThreadMade) {
    CTestEngine engine;
    engine.startingResult = static_cast<HRESULT>(0x80043600u);
    EXPECT_EQ(engine.Start(), engine.startingResult);
    EXPECT_FALSE(engine.IsStarted());
    EXPECT_FALSE(engine.HasThread());
}

TEST(MediaEngineStart, ASecondStartMakesNoSecondThread) {
    CLogCapture captured;
    CTestEngine engine;
    ASSERT_EQ(engine.Start(), S_OK);
    EXPECT_EQ(engine.Start(), kThreadStart);
    EXPECT_EQ(captured.CountResult(0x80043602u), 1u);
    ASSERT_TRUE(engine.log.WaitForCount(Call::Probe, 1));
    EXPECT_EQ(engine.Stop(), S_OK);
    EXPECT_FALSE(engine.HasThread());
}

TEST(MediaEngineRequests, TwoQuickRefreshesMakeOneSweep) {
    CGate gate;
    CTestEngine engine;
    std::atomic<int> userCalls{0};
    engine.onUser = [&] {
        if (++userCalls == 2) {
            gate.Pass();
        }
    };
    ASSERT_EQ(engine.Start(), S_OK);
    engine.Settle();
    ASSERT_EQ(engine.log.Count(Call::Probe), 1u);

    // The media thread is busy outside any sweep while both requests arrive. Settle returns
    // once the held handler has begun.
    engine.Settle();
    ASSERT_TRUE(WaitForEvent(gate.entered, kGenerousWaitMs));
    EXPECT_EQ(engine.Refresh(), S_OK);
    EXPECT_EQ(engine.Refresh(), S_OK);
    gate.released.Set();
    engine.Settle();
    EXPECT_EQ(engine.log.Count(Call::Probe), 2u);
}

TEST(MediaEngineRequests, ARequestDuringASweep) {
    struct Case {
        const char* name;
        std::function<void(CTestEngine&)> request;
        size_t sweeps; // in all, with the first one and the held one
    };
    const Case cases[] = {
        // The host's request is reset after its sweep, which answers it.
        {"refresh", [](CTestEngine& engine) { engine.Refresh(); }, 2},
        // The engine's own request is reset before its sweep, so it brings one more.
        {"scan", [](CTestEngine& engine) { engine.OnStateChanged(); }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CGate gate;
        CTestEngine engine;
        std::atomic<int> sweeps{0};
        engine.probe = [&](CTestEngine&) {
            if (++sweeps == 2) {
                gate.Pass();
            }
        };
        ASSERT_EQ(engine.Start(), S_OK);
        engine.Settle();
        engine.Refresh();
        ASSERT_TRUE(WaitForEvent(gate.entered, kGenerousWaitMs));
        c.request(engine);
        gate.released.Set();
        engine.Settle();
        EXPECT_EQ(engine.log.Count(Call::Probe), c.sweeps);
    }
}

TEST(MediaEngineRequests, OnStateChangedWhileStoppedAsksForNothing) {
    CTestEngine engine;
    EXPECT_EQ(engine.OnStateChanged(), 0);
    ASSERT_EQ(engine.Start(), S_OK);
    engine.Settle();
    EXPECT_EQ(engine.log.Count(Call::Probe), 1u);
}

TEST(MediaEngineTimeout, InfiniteCallsNothing) {
    CTestEngine engine;
    ASSERT_EQ(engine.Start(), S_OK);
    engine.Settle();
    // A fault that gives the wait a time-out shows within this window.
    EXPECT_FALSE(engine.log.WaitForCount(Call::Timeout, 1, std::chrono::milliseconds(300)));
    EXPECT_EQ(engine.log.Count(Call::Probe), 1u);
}

TEST(MediaEngineTimeout, AFiniteTimeOutCallsOnTimeoutAgainAndAgain) {
    constexpr uint32_t kShortTimeoutMs = 50;
    constexpr size_t kTimeouts = 3;
    CTestEngine engine;
    std::atomic<size_t> timeouts{0};
    engine.onTimeout = [&](CTestEngine& self) {
        if (++timeouts == kTimeouts) {
            self.SetWaitTimeout(INFINITE);
        }
    };
    ASSERT_EQ(engine.Start(), S_OK);
    engine.Settle();

    // The new time-out applies from the next wait on, which a request brings about.
    engine.SetWaitTimeout(kShortTimeoutMs);
    engine.Refresh();
    ASSERT_TRUE(engine.log.WaitForCount(Call::Timeout, kTimeouts));
    engine.Settle();
    EXPECT_EQ(engine.log.Count(Call::Timeout), kTimeouts);
    // Every time-out asks for a sweep: the first one, the refresh, one per time-out.
    EXPECT_EQ(engine.log.Count(Call::Probe), 2 + kTimeouts);
}

TEST(MediaEngineStop, NeverStartedEngine) {
    CTestEngine engine;
    EXPECT_EQ(engine.Stop(), S_OK);
    EXPECT_EQ(engine.log.Count(Call::Probe), 0u);
    EXPECT_EQ(CallsOf(engine.log.Entries()), (std::vector<Call>{Call::Stopping, Call::Stopped}));
}

TEST(MediaEngineStop, ClosesConnectionsThenRemovesAndReportsEveryDeviceBeforeReturning) {
    CTestEngine engine;
    CFakeConnection connection(engine.log);
    engine.probe = [](CTestEngine& self) { FindPhones(self, {1, 2}); };
    ASSERT_EQ(engine.Start(), S_OK);
    ASSERT_TRUE(engine.log.WaitForCount(Call::Added, 2));
    engine.Settle();
    const size_t before = engine.log.Entries().size();

    EXPECT_EQ(engine.Stop(), S_OK);
    EXPECT_FALSE(engine.IsStarted());
    EXPECT_FALSE(engine.HasThread());
    EXPECT_EQ(engine.GetDeviceCount(), 0u);
    const std::vector<Entry> all = engine.log.Entries();
    const std::vector<Entry> stop(all.begin() + before, all.end());
    EXPECT_EQ(CallsOf(stop), (std::vector<Call>{Call::Stopping, Call::ConnectionStopped,
                                                Call::Removed, Call::Removed, Call::Stopped}));
    EXPECT_EQ(IdsOf(engine.log.Of(Call::Removed)), (std::vector<uint16_t>{kFirstId, kFirstId + 1}));
}

TEST(MediaEngineStop, StartAgainSweepsAfresh) {
    CTestEngine engine;
    engine.probe = [](CTestEngine& self) { FindPhones(self, {1}); };
    ASSERT_EQ(engine.Start(), S_OK);
    ASSERT_TRUE(engine.log.WaitForCount(Call::Added, 1));
    ASSERT_EQ(engine.Stop(), S_OK);

    ASSERT_EQ(engine.Start(), S_OK);
    ASSERT_TRUE(engine.log.WaitForCount(Call::Added, 2));
    engine.Settle();
    EXPECT_EQ(engine.log.Count(Call::Probe), 2u);
    EXPECT_EQ(IdsOf(engine.log.Of(Call::Added)), (std::vector<uint16_t>{kFirstId, kFirstId + 1}));
    EXPECT_EQ(IdsOf(engine.log.Of(Call::Removed)), (std::vector<uint16_t>{kFirstId}));
}

TEST(MediaEngineRequests, ASweepThatFindsNothingRemovesTheDevice) {
    CTestEngine engine;
    std::atomic<int> sweeps{0};
    engine.probe = [&](CTestEngine& self) {
        if (++sweeps == 1) {
            FindPhones(self, {0x55});
        }
    };
    ASSERT_EQ(engine.Start(), S_OK);
    ASSERT_TRUE(engine.log.WaitForCount(Call::Added, 1));
    engine.Refresh();
    ASSERT_TRUE(engine.log.WaitForCount(Call::Removed, 1));
    EXPECT_EQ(engine.GetDeviceCount(), 0u);
}

TEST(MediaEngineStop, AFailingStopHookStillEndsTheThread) {
    CLogCapture captured;
    CTestEngine engine;
    engine.probe = [](CTestEngine& self) { FindPhones(self, {1}); };
    ASSERT_EQ(engine.Start(), S_OK);
    ASSERT_TRUE(engine.log.WaitForCount(Call::Added, 1));
    engine.throwOnStopping = true;
    EXPECT_EQ(engine.Stop(), S_OK);
    EXPECT_FALSE(engine.HasThread());
    EXPECT_FALSE(engine.IsStarted());
    EXPECT_EQ(engine.log.Count(Call::Removed), 1u);
    EXPECT_EQ(captured.Lines().size(), 1u); // "Exception catched!"
}

// A host may stop the engine from inside a notification, on the media thread: the thread
// cannot wait for itself, so Stop returns and the thread ends right after the handler.
TEST(MediaEngineStop, FromANotificationOnTheMediaThread) {
    CTestEngine engine;
    std::atomic<HRESULT> stopResult{E_FAIL};
    std::atomic<int> sweeps{0};
    // The phone turns up at the host's refresh, once Start has returned.
    engine.probe = [&](CTestEngine& self) {
        if (++sweeps == 2) {
            FindPhones(self, {1});
        }
    };
    engine.onAdded = [&](CDevice&) { stopResult = engine.Stop(); };
    ASSERT_EQ(engine.Start(), S_OK);
    engine.Settle();
    engine.Refresh();
    ASSERT_TRUE(engine.log.WaitForCount(Call::Removed, 1));
    EXPECT_EQ(stopResult, S_OK);
    EXPECT_FALSE(engine.IsStarted());
    EXPECT_EQ(engine.Stop(), S_OK);
    EXPECT_FALSE(engine.HasThread());
    EXPECT_EQ(engine.GetDeviceCount(), 0u);
}

TEST(MediaEngineCheckDevice, ById) {
    CLogCapture captured;
    CTestEngine engine;
    ASSERT_TRUE(engine.AddDevice(MakeDevice(0x55)));
    struct Case {
        uint16_t id;
        uint32_t force;
        HRESULT expected;
    };
    const Case cases[] = {
        {kFirstId, 0, S_OK},
        {kFirstId, 1, S_OK},
        {kFirstId + 1, 0, kDeviceNotFound},
        {kFirstId + 1, 1, kDeviceNotFound},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(engine.CheckDevice(c.id, c.force), c.expected) << c.id << " " << c.force;
    }
    EXPECT_TRUE(captured.Lines().empty());
}

// Another thread reads the list while a notification runs on the media thread, as a host
// that hands its callbacks to a thread of its own does: the list lock must not be held.
TEST(MediaEngineNotifications, AnotherThreadReadsTheListDuringANotification) {
    // Kept past the handler, so that a reader stuck on a held lock fails the test instead of
    // hanging the handler.
    std::vector<std::future<void>> readers;
    CTestEngine engine;
    std::atomic<int> countSeenOnAdd{-1};
    std::atomic<int> countSeenOnRemove{-1};
    std::atomic<bool> foundWhileAdded{false};
    auto readFromAnotherThread = [&](uint16_t id, std::atomic<int>& count,
                                     std::atomic<bool>* found) {
        readers.push_back(std::async(std::launch::async, [&engine, id, &count, found] {
            MM_DEVICE_LIST hostList{};
            if (engine.GetDeviceList(&hostList) == S_OK) {
                count = hostList.Count;
            }
            for (uint16_t i = 0; hostList.Devices != nullptr && i < hostList.Count; ++i) {
                SysFreeString(hostList.Devices[i].Name);
            }
            CoTaskMemFree(hostList.Devices);
            if (found != nullptr) {
                CAutoLock lock(engine.ListLock());
                *found = engine.FindDeviceLocked(id) != nullptr;
            }
        }));
        EXPECT_EQ(readers.back().wait_for(kGenerousWait), std::future_status::ready);
    };
    engine.probe = [](CTestEngine& self) { FindPhones(self, {0x55}); };
    engine.onAdded = [&](CDevice& device) {
        readFromAnotherThread(device.GetId(), countSeenOnAdd, &foundWhileAdded);
    };
    engine.onRemoved = [&](CDevice& device) {
        readFromAnotherThread(device.GetId(), countSeenOnRemove, nullptr);
    };
    ASSERT_EQ(engine.Start(), S_OK);
    ASSERT_TRUE(engine.log.WaitForCount(Call::Added, 1));
    ASSERT_EQ(engine.Stop(), S_OK);
    EXPECT_EQ(countSeenOnAdd, 1);
    EXPECT_TRUE(foundWhileAdded);
    EXPECT_EQ(countSeenOnRemove, 0);
}

// An engine whose derived part does not stop it: the base must still end the thread.
class CUnstoppedEngine : public CMediaBase {
public:
    explicit CUnstoppedEngine(CEvent& swept) : m_swept(swept) {}
    int32_t Probe() override {
        m_swept.Set();
        return 0;
    }

private:
    CEvent& m_swept;
};

TEST(MediaEngineDestruction, EndsAMediaThreadThatStillRuns) {
    CEvent swept;
    auto engine = std::make_unique<CUnstoppedEngine>(swept);
    ASSERT_EQ(engine->Start(), S_OK);
    ASSERT_TRUE(WaitForEvent(swept, kGenerousWaitMs));
    engine.reset(); // returns only once the media thread has ended
}

} // namespace
