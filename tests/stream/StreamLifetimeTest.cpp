// How long a stream lives: the media engine's stop walk, a host that releases or closes its
// stream from inside its own callback, and streams released or closed on one thread while a
// notification runs on another.
#include "StreamTestSupport.h"
#include "support/LogCapture.h"
#include "support/TempStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace streamtest;

namespace {

// Longer than any step of the module takes, for checking that a call stays blocked.
constexpr uint32_t kStillBlockedMs = 200;

// Runs a body on a thread of its own and tells when it has returned.
class CWorker {
public:
    explicit CWorker(std::function<void()> body)
        : m_thread([this, body = std::move(body)] {
              body();
              Done.Set();
          }) {}
    CWorker(const CWorker&) = delete;
    CWorker& operator=(const CWorker&) = delete;
    ~CWorker() { m_thread.join(); }

    CEvent Done;

private:
    std::thread m_thread;
};

// A host call that blocks until the test lets it go on.
struct CGate {
    void Block() {
        Entered.Set();
        EXPECT_TRUE(WaitForEvent(Proceed, kGenerousWaitMs));
    }
    CEvent Entered;
    CEvent Proceed;
};

class StreamLifetime : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(LiveObjects().ConnectionCount(), 0u); }

    CTempStore m_store; // keeps log entries out of the user's store
    CRS232Impl m_link;  // real, never opened
};

TEST_F(StreamLifetime, StopWalkClosesRegisteredStreamsAndDetachesThem) {
    CTestDataCallback onLink;
    CTestDataCallback withoutLink;
    COpenStream first = OpenRegistered(MakeDevice(&m_link), onLink);
    COpenStream second = OpenRegistered(MakeDevice(nullptr), withoutLink);
    COpenStream unregistered = OpenStream(MakeDevice(nullptr));

    EXPECT_EQ(LiveObjects().ForEachLiveConnection(), S_OK);
    EXPECT_EQ(onLink.ClosedCalls, 1);
    EXPECT_EQ(withoutLink.ClosedCalls, 1);
    EXPECT_EQ(first.Object->GetLink(), nullptr);
    // Detached: the link no longer reports to the stream, and sends go nowhere.
    m_link.CloseLink();
    EXPECT_EQ(onLink.ClosedCalls, 1);
    std::vector<uint8_t> message = LinkMessage(1);
    EXPECT_EQ(first.Stream->SendData(8, message.data()), S_OK);

    for (const COpenStream& open : {first, second, unregistered}) {
        open.Stream->Release();
    }
    EXPECT_EQ(onLink.Releases, 1);
    EXPECT_EQ(withoutLink.Releases, 1);
}

TEST_F(StreamLifetime, HostReleasingEveryStreamInsideTheStopWalk) {
    // Each host releases its stream from inside NotifyClosed, while the walk holds the
    // registry's connection lock; the walk goes on with the next stream each time.
    constexpr int kStreams = 3;
    CTestDataCallback callbacks[kStreams];
    for (CTestDataCallback& callback : callbacks) {
        COpenStream open = OpenRegistered(MakeDevice(&m_link), callback);
        callback.OnClosed = [stream = open.Stream] { EXPECT_EQ(stream->Release(), 0u); };
    }
    EXPECT_EQ(LiveObjects().ForEachLiveConnection(), S_OK);
    for (CTestDataCallback& callback : callbacks) {
        EXPECT_EQ(callback.ClosedCalls, 1);
        EXPECT_EQ(callback.Releases, 1);
        EXPECT_EQ(callback.References, 0);
    }
    // The last stream that attached had cleared the link's listeners on its way out.
    m_link.CloseLink();
}

TEST_F(StreamLifetime, HostReleasingItsStreamInsideNotifyData) {
    CTestDataCallback callback;
    COpenStream open = OpenRegistered(MakeDevice(&m_link), callback);
    callback.OnData = [stream = open.Stream] { EXPECT_EQ(stream->Release(), 0u); };
    DeliverOnLinkThread(DataListenerOf(open.Object), LinkMessage(1));
    EXPECT_EQ(callback.Messages().size(), 1u);
    EXPECT_EQ(callback.Releases, 1);
    EXPECT_FALSE(LiveObjects().HasConnection(open.Object));
    m_link.CloseLink();
    EXPECT_EQ(callback.ClosedCalls, 0);
}

TEST_F(StreamLifetime, HostReleasingItsStreamWhenTheLinkIsClosed) {
    // The thread that closes the link calls the stream while holding the link's listener
    // lock; the stream detaches from that same link while it is deleted.
    CTestDataCallback callback;
    COpenStream open = OpenRegistered(MakeDevice(&m_link), callback);
    callback.OnClosed = [stream = open.Stream] { EXPECT_EQ(stream->Release(), 0u); };
    m_link.CloseLink();
    EXPECT_EQ(callback.ClosedCalls, 1);
    EXPECT_EQ(callback.Releases, 1);
    m_link.CloseLink();
    EXPECT_EQ(callback.ClosedCalls, 1);
}

TEST_F(StreamLifetime, HostSendingAndClosingInsideNotifyData) {
    CTestDataCallback callback;
    COpenStream open = OpenRegistered(MakeDevice(&m_link), callback);
    HRESULT sentInside = S_OK;
    HRESULT sentAfterClose = S_OK;
    callback.OnData = [&] {
        std::vector<uint8_t> reply = LinkMessage(9);
        sentInside = open.Stream->SendData(8, reply.data());
        EXPECT_EQ(open.Stream->CloseStream(), S_OK);
        sentAfterClose = open.Stream->SendData(8, reply.data());
    };
    CLogCapture log; // the link's refusal and the missing callback are logged
    DeliverOnLinkThread(DataListenerOf(open.Object), LinkMessage(1));
    EXPECT_EQ(sentInside, kPortClosed);
    EXPECT_EQ(sentAfterClose, kNoDataCallback);
    EXPECT_EQ(callback.Releases, 1);
    DeliverOnLinkThread(DataListenerOf(open.Object), LinkMessage(2));
    EXPECT_EQ(callback.Messages().size(), 1u);
    open.Stream->Release();
}

// The host releases its stream on one thread while notify, on another, is inside the
// stream's NotifyClosed. The release does not wait: the notification that is running deletes
// the stream once the host's call has returned.
void ExpectReleaseDuringNotification(CRS232Impl& link, const std::function<void()>& notify) {
    CTestDataCallback callback;
    CGate gate;
    callback.OnClosed = [&gate] { gate.Block(); };
    COpenStream open = OpenRegistered(MakeDevice(&link), callback);
    CWorker notifier(notify);
    ASSERT_TRUE(WaitForEvent(gate.Entered, kGenerousWaitMs));

    CWorker host([&] { EXPECT_EQ(open.Stream->Release(), 0u); });
    EXPECT_TRUE(WaitForEvent(host.Done, kGenerousWaitMs));
    // Still alive: the module holds the callback while its call runs.
    EXPECT_EQ(callback.Releases, 0);

    gate.Proceed.Set();
    EXPECT_TRUE(WaitForEvent(notifier.Done, kGenerousWaitMs));
    EXPECT_EQ(callback.Releases, 1);
    EXPECT_EQ(callback.ReleasesDuringCall, 0);
    EXPECT_FALSE(LiveObjects().HasConnection(open.Object));
}

TEST_F(StreamLifetime, ReleaseWhileTheClosingLinkNotifiesOnAnotherThread) {
    ExpectReleaseDuringNotification(m_link, [this] { m_link.CloseLink(); });
}

TEST_F(StreamLifetime, ReleaseWhileTheStopWalkNotifiesOnAnotherThread) {
    ExpectReleaseDuringNotification(m_link, [] { LiveObjects().ForEachLiveConnection(); });
}

TEST_F(StreamLifetime, CloseStreamWaitsForANotificationUsingTheCallback) {
    CTestDataCallback callback;
    CGate gate;
    callback.OnData = [&gate] { gate.Block(); };
    COpenStream open = OpenRegistered(MakeDevice(&m_link), callback);
    CWorker linkThread([&] {
        std::vector<uint8_t> message = LinkMessage(1);
        DataListenerOf(open.Object)->OnMessage(8, message.data());
    });
    ASSERT_TRUE(WaitForEvent(gate.Entered, kGenerousWaitMs));

    CWorker host([&] { EXPECT_EQ(open.Stream->CloseStream(), S_OK); });
    // A correct stream never lets CloseStream through here; a faulty one almost always would.
    EXPECT_FALSE(WaitForEvent(host.Done, kStillBlockedMs));
    EXPECT_EQ(callback.Releases, 0);
    gate.Proceed.Set();
    EXPECT_TRUE(WaitForEvent(host.Done, kGenerousWaitMs));
    EXPECT_EQ(callback.Releases, 1);
    EXPECT_EQ(callback.ReleasesDuringCall, 0);
    open.Stream->Release();
}

TEST_F(StreamLifetime, StreamDestroyedWhileTheStopWalkRunsOnAnotherThread) {
    // The walk is inside the host callback of the stream it visits first; meanwhile another
    // host thread releases the second stream. Its destruction does not wait for a walk that
    // is calling another stream, and the walk does not notify a stream whose last reference
    // has gone.
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        CTestDataCallback callbacks[2];
        COpenStream streams[2] = {OpenRegistered(MakeDevice(&m_link), callbacks[0]),
                                  OpenRegistered(MakeDevice(&m_link), callbacks[1])};
        const int first = std::less<CCoDSMM*>()(streams[0].Object, streams[1].Object) ? 0 : 1;
        const int second = 1 - first;
        CGate gate;
        callbacks[first].OnClosed = [&gate] { gate.Block(); };

        CWorker walk([] { LiveObjects().ForEachLiveConnection(); });
        ASSERT_TRUE(WaitForEvent(gate.Entered, kGenerousWaitMs));
        CWorker host([&] { EXPECT_EQ(streams[second].Stream->Release(), 0u); });
        EXPECT_TRUE(WaitForEvent(host.Done, kGenerousWaitMs));
        gate.Proceed.Set();
        EXPECT_TRUE(WaitForEvent(walk.Done, kGenerousWaitMs));
        EXPECT_TRUE(WaitForEvent(host.Done, kGenerousWaitMs));

        EXPECT_EQ(callbacks[first].ClosedCalls, 1);
        EXPECT_EQ(callbacks[second].ClosedCalls, 0);
        EXPECT_EQ(callbacks[second].CallsWithoutReference, 0);
        EXPECT_EQ(callbacks[second].ReleasesDuringCall, 0);
        EXPECT_EQ(callbacks[second].Releases, 1);
        streams[first].Stream->Release();
        EXPECT_EQ(callbacks[first].Releases, 1);
    }
}

TEST_F(StreamLifetime, SeveralHostThreadsSendOnOneStream) {
    constexpr int kSenders = 4;
    constexpr int kSendsEach = 50;
    CTestDataCallback callback;
    COpenStream open = OpenRegistered(MakeDevice(&m_link), callback);
    CLogCapture log; // every refusal of the link is logged
    std::atomic<int> refused{0};
    {
        std::vector<std::unique_ptr<CWorker>> senders;
        senders.reserve(kSenders);
        for (int i = 0; i < kSenders; ++i) {
            senders.push_back(std::make_unique<CWorker>([&, i] {
                std::vector<uint8_t> message = LinkMessage(static_cast<uint8_t>(i));
                for (int n = 0; n < kSendsEach; ++n) {
                    refused += open.Stream->SendData(8, message.data()) == kPortClosed ? 1 : 0;
                }
            }));
        }
    }
    EXPECT_EQ(refused, kSenders * kSendsEach);
    open.Stream->Release();
}

} // namespace
