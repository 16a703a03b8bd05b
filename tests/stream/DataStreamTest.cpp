// The data stream's interface: registering the callback, sending, the stream's identity,
// closing, the shared reference count, and destruction with a registered callback.
#include "StreamTestSupport.h"
#include "support/LogCapture.h"
#include "support/TempStore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

using namespace streamtest;

namespace {

// Holds one stream for a test to fill in. Tests that need several streams, or a callback that dies
// before the fixture does, open and release their own.
class DataStream : public ::testing::Test {
protected:
    // A test that has already dropped the last reference must set m_open.Stream to null, or the
    // stream is released a second time here. The count then proves that no connection outlived its
    // test.
    void TearDown() override {
        if (m_open.Stream != nullptr) {
            m_open.Stream->Release();
        }
        EXPECT_EQ(LiveObjects().ConnectionCount(), 0u);
    }

    CTempStore m_store; // keeps log entries out of the user's store
    // A real phone link that was never opened: it is not in frame mode, so a send ends with
    // 0x8004360B from the link itself.
    CRS232Impl m_link;
    // A fixture member rather than a local, so that it is still alive when TearDown releases the
    // stream and the stream in turn releases its callback.
    CTestDataCallback m_callback;
    COpenStream m_open;
};

TEST_F(DataStream, CountIsSharedByEveryInterface) {
    m_open = OpenStream(MakeDevice(&m_link));
    IDataStreamMM* stream = m_open.Stream;
    // OpenStream hands over one reference, so this makes two. The two queries below raise it to
    // four, and the releases count down 3, 2, 1 whichever interface pointer they go through.
    EXPECT_EQ(stream->AddRef(), 2u);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(stream->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    IUnknown* again = nullptr;
    ASSERT_EQ(stream->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&again)), S_OK);
    // COM's identity rule: each query for IUnknown on one object yields the same pointer.
    EXPECT_EQ(unknown, again);
    EXPECT_EQ(unknown->Release(), 3u);
    EXPECT_EQ(again->Release(), 2u);
    EXPECT_EQ(stream->Release(), 1u);

    // Starts out non-null, holding its own address, so the null check shows that the failed query
    // cleared it. The Release that follows returns 0, so the failed query took no reference
    // either.
    void* media = &media;
    EXPECT_EQ(stream->QueryInterface(IID_IMediaMM, &media), E_NOINTERFACE);
    EXPECT_EQ(media, nullptr);
    EXPECT_EQ(stream->Release(), 0u);
    m_open.Stream = nullptr;
}

TEST_F(DataStream, SecondCallbackIsRefusedAndTheFirstStays) {
    m_open = OpenRegistered(MakeDevice(&m_link), m_callback);
    CTestDataCallback second;
    EXPECT_EQ(m_open.Stream->RegisterDataCallback(&second), kDataCallbackSet);
    EXPECT_EQ(second.References, 0);
    EXPECT_EQ(m_callback.References, 1);

    DeliverOnLinkThread(DataListenerOf(m_open.Object), LinkMessage());
    EXPECT_EQ(m_callback.Messages().size(), 1u);
    EXPECT_TRUE(second.Messages().empty());
}

TEST_F(DataStream, NullSinkIsRefusedWithOneLogEntry) {
    m_open = OpenStream(MakeDevice(&m_link));
    CLogCapture log;
    EXPECT_EQ(m_open.Stream->RegisterDataCallback(nullptr), kInvalidArg);
    EXPECT_EQ(log.Lines().size(), 1u);
    // Length and buffer are valid here, so the result shows that the refused null left the stream
    // without a callback.
    EXPECT_EQ(m_open.Stream->SendData(8, LinkMessage().data()), kNoDataCallback);
}

TEST_F(DataStream, SinkWithoutDataNotifyLeavesNoCallbackAndMayBeRetried) {
    m_open = OpenStream(MakeDevice(&m_link));
    CTestDataCallback unsuitable(false);
    EXPECT_EQ(m_open.Stream->RegisterDataCallback(&unsuitable), E_NOINTERFACE);
    // The failed attempt must keep no reference and leave the place free; otherwise the retry
    // below would get kDataCallbackSet.
    EXPECT_EQ(unsuitable.References, 0);
    EXPECT_EQ(m_open.Stream->RegisterDataCallback(&m_callback), S_OK);
    EXPECT_EQ(m_callback.References, 1);
}

struct SendCase {
    const char* name;
    bool registered;
    bool withLink;
    uint32_t length;
    bool nullData;
    HRESULT expected;
};

// Each refused row has one fault only: the empty message comes with a real buffer, and the null
// buffer with a length of 8.
const SendCase kSendCases[] = {
    {"before a callback is registered", false, true, 8, false, kNoDataCallback},
    {"empty message", true, true, 0, false, kInvalidArg},
    {"null buffer", true, true, 8, true, kInvalidArg},
    {"link not in frame mode", true, true, 8, false, kPortClosed},
    {"device without a link: nothing is sent", true, false, 8, false, S_OK},
};

TEST_F(DataStream, SendDataChecksInOrderThenPassesTheLinksResult) {
    for (const SendCase& c : kSendCases) {
        SCOPED_TRACE(c.name);
        // Declared before the stream and released after it within each pass, so no row sees a
        // callback or stream left by the row before.
        CTestDataCallback callback;
        COpenStream open = OpenStream(MakeDevice(c.withLink ? &m_link : nullptr));
        if (c.registered) {
            ASSERT_EQ(open.Stream->RegisterDataCallback(&callback), S_OK);
        }
        std::vector<uint8_t> message = LinkMessage();
        EXPECT_EQ(open.Stream->SendData(c.length, c.nullData ? nullptr : message.data()),
                  c.expected);
        open.Stream->Release();
    }
}

TEST_F(DataStream, StreamInfoNamesChannelAndDevice) {
    m_open = OpenStream(MakeDevice(&m_link, 0x2001), 7);
    MM_STREAM_INFO info;
    // A field that GetStreamInfo left unwritten would hold 0xEE bytes and fail its comparison,
    // rather than match by chance.
    std::memset(&info, 0xEE, sizeof info);
    ASSERT_EQ(m_open.Stream->GetStreamInfo(&info), S_OK);
    EXPECT_EQ(info.Value, 1u);
    EXPECT_EQ(info.Channel, 7u);
    EXPECT_EQ(info.DeviceId, 0x2001);
    EXPECT_EQ(info.Value2, 0x2700);
    EXPECT_EQ(m_open.Stream->GetStreamInfo(nullptr), kInvalidArg);
}

TEST_F(DataStream, CloseStreamWithoutCallbackSucceedsTwice) {
    m_open = OpenStream(MakeDevice(&m_link));
    EXPECT_EQ(m_open.Stream->CloseStream(), S_OK);
    EXPECT_EQ(m_open.Stream->CloseStream(), S_OK);
    EXPECT_EQ(m_open.Object->GetLink(), nullptr);
}

TEST_F(DataStream, ClosedStreamTakesANewCallbackButStaysDisconnected) {
    m_open = OpenRegistered(MakeDevice(&m_link), m_callback);
    EXPECT_EQ(m_open.Stream->CloseStream(), S_OK);
    EXPECT_EQ(m_callback.Releases, 1);
    EXPECT_EQ(m_callback.References, 0);
    EXPECT_EQ(m_open.Stream->CloseStream(), S_OK);
    // Still one: the second close finds no callback to release.
    EXPECT_EQ(m_callback.Releases, 1);

    CTestDataCallback next;
    ASSERT_EQ(m_open.Stream->RegisterDataCallback(&next), S_OK);
    std::vector<uint8_t> message = LinkMessage();
    // S_OK here means nothing was sent, as for a device without a link. A stream still attached to
    // m_link would return kPortClosed.
    EXPECT_EQ(m_open.Stream->SendData(static_cast<uint32_t>(message.size()), message.data()), S_OK);
    // The link no longer knows the stream.
    m_link.CloseLink();
    EXPECT_EQ(next.ClosedCalls, 0);
    // Released here and not in TearDown, because the stream still holds a reference to the local
    // callback, which is gone by then.
    m_open.Stream->Release();
    m_open.Stream = nullptr;
    EXPECT_EQ(next.Releases, 1);
}

TEST_F(DataStream, DestroyingARegisteredStreamReleasesTheCallbackOnceAndDisconnects) {
    m_open = OpenRegistered(MakeDevice(&m_link), m_callback);
    // Kept for its address alone, to look it up after the object is destroyed; it must not be
    // dereferenced past the Release.
    CCoDSMM* object = m_open.Object;
    // No CloseStream comes first, so destruction itself has to release the callback and detach
    // from the link.
    EXPECT_EQ(m_open.Stream->Release(), 0u);
    m_open.Stream = nullptr;
    EXPECT_EQ(m_callback.Releases, 1);
    EXPECT_EQ(m_callback.References, 0);
    EXPECT_FALSE(LiveObjects().HasConnection(object));
    // The link's listeners were cleared: closing it calls nobody (a stale listener would be
    // called here, and the address sanitizer build reports it).
    m_link.CloseLink();
    EXPECT_EQ(m_callback.ClosedCalls, 0);
}

TEST_F(DataStream, CallbackThatThrowsIsContainedAndLogged) {
    m_open = OpenRegistered(MakeDevice(&m_link), m_callback);
    m_callback.OnData = [] { throw std::runtime_error("host failure"); };
    CLogCapture log;
    DeliverOnLinkThread(DataListenerOf(m_open.Object), LinkMessage());
    // Asserted, not just expected, because the next line indexes the first entry.
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_NE(log.Lines()[0].find("Exception catched!"), std::string::npos);
    // The message was recorded although the hook threw.
    EXPECT_EQ(m_callback.Messages().size(), 1u);
}

} // namespace
