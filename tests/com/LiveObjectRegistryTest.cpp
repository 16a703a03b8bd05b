// The live-object registry: its three sets, and the stop walk over the live connections with
// connections that fail, remove themselves or are destroyed while it runs.
#include "TestComObjects.h"
#include "support/LogCapture.h"

#include "com/CLiveObjectRegistry.h"
#include "module/base/VexError.h"
#include "platform/Event.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kGenerousWaitMs = 10000;
// How long a call that must stay blocked is watched; a correct registry cannot fail the check.
constexpr uint32_t kStillBlockedMs = 200;

class CStateListenerStub : public CStateListener {};

// The order in which connections were told that the media stopped, by their test ids.
class CJournal {
public:
    void Record(int id) {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_calls.push_back(id);
    }
    std::vector<int> Calls() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_calls;
    }

private:
    std::mutex m_mutex; // guards m_calls
    std::vector<int> m_calls;
};

// A live connection that records its calls and then runs the test's action.
class CTestConnection : public CMediaListener {
public:
    CTestConnection(CLiveObjectRegistry& registry, CJournal& journal)
        : m_registry(registry), m_journal(journal) {
        m_registry.AddConnection(this);
    }
    ~CTestConnection() override { m_registry.RemoveConnection(this); }

    int32_t OnMediaStopped() override {
        m_journal.Record(Id);
        // A copy: the action may destroy this connection.
        const std::function<void()> action = Action;
        if (action) {
            action();
        }
        return 0;
    }
    int32_t OnDeviceGone(const uint8_t*) override { return 0; }

    int Id = 0;
    std::function<void()> Action;

private:
    CLiveObjectRegistry& m_registry;
    CJournal& m_journal;
};

// Connections in one registry, held in ascending address order, so the walk visits them in
// the order of their ids 0, 1, 2...
class LiveObjectWalk : public ::testing::Test {
public:
    void RemoveFromSet(int id) { m_registry.RemoveConnection(m_connections[id].get()); }
    // Destroys the connection; its destructor removes it from the set.
    void Destroy(int id) { m_connections[id].reset(); }

protected:
    void MakeConnections(int count) {
        for (int i = 0; i < count; ++i) {
            m_connections.push_back(std::make_unique<CTestConnection>(m_registry, m_journal));
        }
        std::sort(m_connections.begin(), m_connections.end());
        for (int i = 0; i < count; ++i) {
            m_connections[i]->Id = i;
        }
    }

    CLiveObjectRegistry m_registry;
    CJournal m_journal;
    std::vector<std::unique_ptr<CTestConnection>> m_connections;
};

// The three sets follow the same rules.
struct SetOperations {
    const char* name;
    std::function<bool(CLiveObjectRegistry&, void*)> add;
    std::function<bool(CLiveObjectRegistry&, void*)> remove;
};

const SetOperations kSets[] = {
    {"state listeners",
     [](CLiveObjectRegistry& r, void* p) {
         return r.AddStateListener(static_cast<CStateListener*>(p));
     },
     [](CLiveObjectRegistry& r, void* p) {
         return r.RemoveStateListener(static_cast<CStateListener*>(p));
     }},
    {"connections",
     [](CLiveObjectRegistry& r, void* p) {
         return r.AddConnection(static_cast<CMediaListener*>(p));
     },
     [](CLiveObjectRegistry& r, void* p) {
         return r.RemoveConnection(static_cast<CMediaListener*>(p));
     }},
    {"bindings",
     [](CLiveObjectRegistry& r, void* p) { return r.AddBinding(static_cast<CBindingRecord*>(p)); },
     [](CLiveObjectRegistry& r, void* p) {
         return r.RemoveBinding(static_cast<CBindingRecord*>(p));
     }},
};

TEST(LiveObjectSets, NullIsRefusedAndAbsentRemovalSucceeds) {
    CStateListenerStub listener;
    CBindingRecord binding;
    CLiveObjectRegistry registry;
    CJournal journal;
    CTestConnection connection(registry, journal);
    void* members[] = {static_cast<CStateListener*>(&listener),
                       static_cast<CMediaListener*>(&connection), &binding};
    CLiveObjectRegistry fresh;
    for (size_t i = 0; i < std::size(kSets); ++i) {
        SCOPED_TRACE(kSets[i].name);
        EXPECT_FALSE(kSets[i].add(fresh, nullptr));
        EXPECT_FALSE(kSets[i].remove(fresh, nullptr));
        EXPECT_TRUE(kSets[i].remove(fresh, members[i]));
        EXPECT_TRUE(kSets[i].add(fresh, members[i]));
        EXPECT_TRUE(kSets[i].add(fresh, members[i]));
        EXPECT_TRUE(kSets[i].remove(fresh, members[i]));
        EXPECT_TRUE(kSets[i].remove(fresh, members[i]));
    }
    EXPECT_EQ(fresh.ConnectionCount(), 0u);
}

TEST(LiveObjectSets, ConnectionAddedTwiceIsOneEntryThatOneRemovalEmpties) {
    CLiveObjectRegistry registry;
    CJournal journal;
    CTestConnection connection(registry, journal);
    EXPECT_FALSE(registry.AddConnection(nullptr));
    EXPECT_EQ(registry.ConnectionCount(), 1u);
    EXPECT_TRUE(registry.AddConnection(&connection));
    EXPECT_EQ(registry.ConnectionCount(), 1u);
    EXPECT_TRUE(registry.RemoveConnection(&connection));
    EXPECT_EQ(registry.ConnectionCount(), 0u);
    EXPECT_FALSE(registry.HasConnection(&connection));

    ASSERT_EQ(registry.ForEachLiveConnection(), S_OK);
    EXPECT_TRUE(journal.Calls().empty());
}

TEST(LiveObjectSets, TheModuleHasOneRegistry) {
    EXPECT_EQ(&LiveObjects(), &LiveObjects());
    CJournal journal;
    {
        CTestConnection connection(LiveObjects(), journal);
        EXPECT_TRUE(LiveObjects().HasConnection(&connection));
    }
    EXPECT_EQ(LiveObjects().ConnectionCount(), 0u);
}

TEST_F(LiveObjectWalk, TellsEveryConnectionOnceInAddressOrder) {
    // The set knows no media objects: the connections of every media object in the process
    // are in it, so one walk reaches those of two media objects alike.
    MakeConnections(3);
    EXPECT_EQ(m_registry.ForEachLiveConnection(), S_OK);
    EXPECT_EQ(m_journal.Calls(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(m_registry.ConnectionCount(), 3u);
}

TEST_F(LiveObjectWalk, FailingConnectionsAreSkippedWithoutALogLine) {
    MakeConnections(5);
    m_connections[0]->Action = [] { throw static_cast<long>(VexHResult(VEX_ERR_PORT_CLOSED)); };
    m_connections[1]->Action = [] { throw static_cast<unsigned long>(E_FAIL); };
    m_connections[2]->Action = [] { throw std::runtime_error("connection failed"); };
    m_connections[3]->Action = [] { throw 7; };
    CLogCapture log;

    EXPECT_EQ(m_registry.ForEachLiveConnection(), S_OK);
    EXPECT_EQ(m_journal.Calls(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(log.Lines().empty());

    // The capture itself works: a log entry of the module reaches it.
    PureVirtualCall();
    EXPECT_EQ(log.Lines().size(), 1u);
}

// What the middle one of three connections does inside its call.
struct ReentryCase {
    const char* name;
    std::function<void(LiveObjectWalk&)> action;
    std::vector<int> told;
};

void PrintTo(const ReentryCase& c, std::ostream* os) {
    *os << c.name;
}

class LiveObjectWalkReentry : public LiveObjectWalk,
                              public ::testing::WithParamInterface<ReentryCase> {};

TEST_P(LiveObjectWalkReentry, WalkRunsToItsEnd) {
    MakeConnections(3);
    m_connections[1]->Action = [this] { GetParam().action(*this); };
    EXPECT_EQ(m_registry.ForEachLiveConnection(), S_OK);
    EXPECT_EQ(m_journal.Calls(), GetParam().told);
    EXPECT_EQ(m_registry.ConnectionCount(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    MiddleConnection, LiveObjectWalkReentry,
    ::testing::Values(
        ReentryCase{"RemovesItself", [](LiveObjectWalk& t) { t.RemoveFromSet(1); }, {0, 1, 2}},
        ReentryCase{"IsDestroyed", [](LiveObjectWalk& t) { t.Destroy(1); }, {0, 1, 2}},
        ReentryCase{"DestroysTheNextOne", [](LiveObjectWalk& t) { t.Destroy(2); }, {0, 1}},
        ReentryCase{"DestroysTheOneBefore", [](LiveObjectWalk& t) { t.Destroy(0); }, {0, 1, 2}}),
    [](const ::testing::TestParamInfo<ReentryCase>& info) { return info.param.name; });

TEST(LiveObjectWalkStreams, HostReleasingAStreamFromInsideTheWalk) {
    // The host's callback, reached through OnMediaStopped, releases the last reference of its
    // stream; the stream's destruction leaves the set on the walking thread.
    CLiveObjectRegistry registry;
    CStreamProbe probes[3];
    std::vector<IDataStreamMM*> streams;
    for (CStreamProbe& probe : probes) {
        void* out = nullptr;
        auto* stream = new CTestStream(registry, probe);
        ASSERT_EQ(stream->QueryInterfaceImpl(IID_IDataStreamMM, &out), S_OK);
        streams.push_back(static_cast<IDataStreamMM*>(out));
        probe.OnStopped = [itf = streams.back()] { itf->Release(); };
    }
    EXPECT_EQ(registry.ForEachLiveConnection(), S_OK);
    for (CStreamProbe& probe : probes) {
        EXPECT_EQ(probe.StoppedCalls, 1);
        EXPECT_EQ(probe.CallsAfterRemoval, 0);
        EXPECT_EQ(probe.Destroyed, 1);
    }
    EXPECT_EQ(registry.ConnectionCount(), 0u);
}

// Streams released by a host thread while the walk runs on another. A stream the walk is not
// calling leaves at once and is not called afterwards; the one the walk is calling finishes
// that call before its removal returns.
struct WalkRace {
    CLiveObjectRegistry registry;
    CStreamProbe probes[3];
    std::vector<IUnknown*> references;
    // In walk order.
    std::vector<size_t> order = {0, 1, 2};

    WalkRace() {
        std::vector<CMediaListener*> listeners;
        for (CStreamProbe& probe : probes) {
            auto* stream = new CTestStream(registry, probe);
            void* out = nullptr;
            stream->QueryInterfaceImpl(IID_IUnknown, &out);
            references.push_back(static_cast<IUnknown*>(out));
            listeners.push_back(stream);
        }
        std::sort(order.begin(), order.end(),
                  [&](size_t a, size_t b) { return listeners[a] < listeners[b]; });
    }
    CStreamProbe& Probe(size_t walkPosition) { return probes[order[walkPosition]]; }
    IUnknown*& Reference(size_t walkPosition) { return references[order[walkPosition]]; }
    void ReleaseRest() {
        for (IUnknown*& reference : references) {
            if (reference != nullptr) {
                reference->Release();
                reference = nullptr;
            }
        }
    }
};

TEST(LiveObjectWalkStreams, StreamReleasedElsewhereIsNotCalledAfterItsRemoval) {
    // The fault this guards against shows only when the host thread wins a race, so the
    // scenario is run a number of times.
    constexpr int kTries = 50;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        WalkRace race;
        CStreamProbe& gate = race.Probe(0);
        CStreamProbe& victim = race.Probe(1);
        CEvent walkInGate;
        std::atomic<bool> victimGoneInGate{false};
        gate.OnStopped = [&] {
            walkInGate.Set();
            victimGoneInGate = WaitForEvent(victim.DestructionBegun, kGenerousWaitMs);
        };

        HRESULT walkResult = E_FAIL;
        std::thread walker([&] { walkResult = race.registry.ForEachLiveConnection(); });
        EXPECT_TRUE(WaitForEvent(walkInGate, kGenerousWaitMs));
        std::thread host(
            [victim = std::exchange(race.Reference(1), nullptr)] { victim->Release(); });
        walker.join();
        host.join();

        EXPECT_EQ(walkResult, S_OK);
        EXPECT_TRUE(victimGoneInGate);
        EXPECT_EQ(victim.CallsAfterRemoval, 0);
        EXPECT_EQ(victim.Destroyed, 1);
        EXPECT_EQ(race.Probe(2).StoppedCalls, 1);
        race.ReleaseRest();
        EXPECT_EQ(race.registry.ConnectionCount(), 0u);
    }
}

TEST(LiveObjectWalkStreams, StreamReleasedElsewhereDuringItsCallWaitsForTheCall) {
    WalkRace race;
    CStreamProbe& visited = race.Probe(1);
    CEvent inCall;
    CEvent leaveCall;
    std::atomic<bool> removedDuringCall{true};
    visited.OnStopped = [&] {
        inCall.Set();
        EXPECT_TRUE(WaitForEvent(visited.DestructionBegun, kGenerousWaitMs));
        // The removal has begun on the host thread; it must still be waiting for this call.
        WaitForEvent(leaveCall, kStillBlockedMs);
        removedDuringCall = visited.RemovalReturned.load();
    };

    std::thread walker([&] { race.registry.ForEachLiveConnection(); });
    ASSERT_TRUE(WaitForEvent(inCall, kGenerousWaitMs));
    std::thread host([victim = std::exchange(race.Reference(1), nullptr)] { victim->Release(); });
    walker.join();
    host.join();

    EXPECT_FALSE(removedDuringCall);
    EXPECT_EQ(visited.StoppedCalls, 1);
    EXPECT_EQ(visited.CallsAfterRemoval, 0);
    EXPECT_EQ(race.Probe(2).StoppedCalls, 1);
    race.ReleaseRest();
}

} // namespace
