// The connection: binding a device, connecting and disconnecting, writing messages, attaching
// to and detaching from a real phone link, and the events it turns into the stream's hooks.
#include "StreamTestSupport.h"
#include "support/LogCapture.h"
#include "support/TempStore.h"

#include <gtest/gtest.h>

#include <deque>

using namespace streamtest;

namespace {

class Connection : public ::testing::Test {
protected:
    void TearDown() override {
        for (const COpenStream& open : m_streams) {
            open.Stream->Release();
        }
        EXPECT_EQ(LiveObjects().ConnectionCount(), 0u);
    }

    // Opens a stream with a callback of its own registered; the fixture releases both.
    COpenStream& Open(CRS232Impl* link) {
        CTestDataCallback& callback = m_callbacks.emplace_back();
        m_streams.push_back(OpenRegistered(MakeDevice(link), callback));
        return m_streams.back();
    }
    CTestDataCallback& CallbackOf(size_t index) { return m_callbacks[index]; }

    CTempStore m_store; // keeps log entries out of the user's store
    CRS232Impl m_link;  // real, never opened
    // Deques keep references stable; the callbacks outlive the streams.
    std::deque<CTestDataCallback> m_callbacks;
    std::deque<COpenStream> m_streams;
};

TEST_F(Connection, NewConnectionIsLiveButUnbound) {
    CCoDSMM connection;
    EXPECT_TRUE(LiveObjects().HasConnection(&connection));
    EXPECT_EQ(connection.GetChannel(), 255u);
    EXPECT_EQ(connection.GetDeviceKey(), 0);
    EXPECT_EQ(connection.GetBoundDevice().GetLink(), nullptr);
    EXPECT_EQ(connection.GetLink(), nullptr);
}

TEST_F(Connection, BindDeviceCopiesTheRecordAndRefusesNull) {
    CCoDSMM connection;
    EXPECT_EQ(connection.BindDevice(nullptr), E_FAIL);
    EXPECT_EQ(connection.GetBoundDevice().GetId(), 0);

    {
        CDevice device = MakeDevice(&m_link);
        ASSERT_EQ(connection.BindDevice(&device), S_OK);
    }
    // The connection's own copy outlives the record it was made from.
    EXPECT_EQ(connection.GetBoundDevice().GetId(), kDeviceId);
    EXPECT_EQ(connection.GetBoundDevice().GetLink(), &m_link);
    EXPECT_EQ(connection.GetDeviceKey(), kDeviceKey);
    EXPECT_EQ(connection.BindDevice(nullptr), E_FAIL);
    EXPECT_EQ(connection.GetBoundDevice().GetId(), kDeviceId);
}

TEST_F(Connection, DisconnectWithoutConnectChangesNothing) {
    CCoDSMM connection;
    EXPECT_EQ(connection.Disconnect(), S_OK);
    EXPECT_EQ(connection.GetChannel(), 255u);
    EXPECT_EQ(connection.GetDeviceKey(), 0);
    EXPECT_EQ(connection.GetLink(), nullptr);
    EXPECT_TRUE(LiveObjects().HasConnection(&connection));
}

TEST_F(Connection, ConnectAttachesToTheDevicesLinkOrStaysDetached) {
    CDevice withLink = MakeDevice(&m_link);
    CDevice withoutLink = MakeDevice(nullptr);
    struct {
        const char* name;
        const CDevice& device;
        CRS232Impl* link;
    } const cases[] = {{"device on a link", withLink, &m_link},
                       {"device without a link", withoutLink, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CCoDSMM connection;
        ASSERT_EQ(connection.BindDevice(&c.device), S_OK);
        const uint8_t key = kDeviceKey;
        EXPECT_EQ(connection.Connect(&key, 9), S_OK);
        EXPECT_EQ(connection.GetLink(), c.link);
        EXPECT_EQ(connection.GetChannel(), 9u);
        EXPECT_EQ(connection.Disconnect(), S_OK);
        EXPECT_EQ(connection.GetLink(), nullptr);
        EXPECT_EQ(connection.GetDeviceKey(), 0);
    }
    CCoDSMM connection;
    EXPECT_EQ(connection.Connect(nullptr, 9), kInvalidArg);
}

TEST_F(Connection, WriteMessageRefusesEmptyMessagesQuietly) {
    CCoDSMM connection;
    CDevice device = MakeDevice(&m_link);
    connection.BindDevice(&device);
    const uint8_t key = kDeviceKey;
    connection.Connect(&key, 7);
    std::vector<uint8_t> message = LinkMessage(1);
    CLogCapture log;
    EXPECT_EQ(connection.WriteMessage(message.data(), 0), kSendFailed);
    EXPECT_EQ(connection.WriteMessage(nullptr, 8), kSendFailed);
    // Neither reached the link, whose refusal would have been logged.
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(connection.WriteMessage(message.data(), 8), kPortClosed);
    EXPECT_EQ(log.Lines().size(), 1u);
}

TEST_F(Connection, ReceivedMessagesReachTheHostUnchangedOnlyWhileRegistered) {
    COpenStream open = OpenStream(MakeDevice(&m_link));
    // Dropped without a callback, and not handed over later.
    DeliverOnLinkThread(DataListenerOf(open.Object), LinkMessage(1));
    CTestDataCallback callback;
    ASSERT_EQ(open.Stream->RegisterDataCallback(&callback), S_OK);
    DeliverOnLinkThread(DataListenerOf(open.Object), LinkMessage(2));
    EXPECT_EQ(callback.Messages(), std::vector<std::vector<uint8_t>>{LinkMessage(2)});
    open.Stream->Release();
}

TEST_F(Connection, LostLinkClosesTheStreamButKeepsItAttached) {
    COpenStream& open = Open(&m_link);
    CTestDataCallback& callback = CallbackOf(0);
    // Closing the link tells its connection, on the closing thread, that the link is lost.
    m_link.CloseLink();
    EXPECT_EQ(callback.ClosedCalls, 1);
    EXPECT_EQ(open.Object->GetLink(), &m_link);
    std::vector<uint8_t> message = LinkMessage(1);
    EXPECT_EQ(open.Stream->SendData(8, message.data()), kPortClosed);
    m_link.CloseLink();
    EXPECT_EQ(callback.ClosedCalls, 2);
}

TEST_F(Connection, OnlyTheStreamThatAttachedLastHearsTheLink) {
    COpenStream& earlier = Open(&m_link);
    COpenStream& last = Open(&m_link);
    CTestDataCallback& first = CallbackOf(0);
    CTestDataCallback& second = CallbackOf(1);
    m_link.CloseLink();
    EXPECT_EQ(first.ClosedCalls, 0);
    EXPECT_EQ(second.ClosedCalls, 1);

    // A stream that detaches clears the link's listener, whoever set it.
    EXPECT_EQ(earlier.Stream->CloseStream(), S_OK);
    m_link.CloseLink();
    EXPECT_EQ(first.ClosedCalls, 0);
    EXPECT_EQ(second.ClosedCalls, 1);
    EXPECT_EQ(last.Object->GetLink(), &m_link);
}

TEST_F(Connection, DeviceGoneClosesOnlyTheStreamOfThatDevice) {
    struct {
        const char* name;
        uint8_t key;
        int closedCalls;
        bool attached;
    } const cases[] = {{"its own key", kDeviceKey, 1, false}, {"another key", 0x56, 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTestDataCallback callback;
        COpenStream open = OpenRegistered(MakeDevice(&m_link), callback);
        EXPECT_EQ(open.Object->OnDeviceGone(&c.key), 0);
        EXPECT_EQ(callback.ClosedCalls, c.closedCalls);
        EXPECT_EQ(open.Object->GetLink() != nullptr, c.attached);
        EXPECT_EQ(open.Object->OnDeviceGone(nullptr), 0);
        open.Stream->Release();
    }
}

} // namespace
