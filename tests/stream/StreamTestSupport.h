// Helpers of the data stream tests: the host's data callback, device records on a real phone
// link, and opening a stream the way the media object's OpenDataStream does.
#pragma once

#include "com/CLiveObjectRegistry.h"
#include "media/CDevice.h"
#include "platform/Event.h"
#include "serial/CRS232Impl.h"
#include "stream/CCoDSMM.h"
#include "support/VexResults.h"
#include "vexrsmm/MediaInterfaces.h"
#include "vexrsmm/VexGuids.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace streamtest {

constexpr uint32_t kGenerousWaitMs = 10000;
constexpr uint16_t kDeviceId = 0x2001;
constexpr uint8_t kDeviceKey = 0x55;

// The host's data callback. It counts what reaches it and runs the test's action inside
// NotifyData and NotifyClosed (for instance releasing the stream). The test owns it: its
// count only records the references the module holds, it never deletes itself.
class CTestDataCallback final : public IDataNotifyMM {
public:
    explicit CTestDataCallback(bool offersDataNotify = true) : m_offers(offersDataNotify) {}
    CTestDataCallback(const CTestDataCallback&) = delete;
    CTestDataCallback& operator=(const CTestDataCallback&) = delete;
    ~CTestDataCallback() = default;

    HRESULT VEXAPI QueryInterface(REFIID iid, void** out) override {
        if (IsEqualGUID(iid, IID_IUnknown) || (m_offers && IsEqualGUID(iid, IID_IDataNotifyMM))) {
            *out = static_cast<IDataNotifyMM*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG VEXAPI AddRef() override { return static_cast<ULONG>(++References); }
    ULONG VEXAPI Release() override {
        ++Releases;
        if (m_caller.load() != std::thread::id() && m_caller.load() != std::this_thread::get_id()) {
            // Another thread let go of the callback while the module was calling it.
            ++ReleasesDuringCall;
        }
        return static_cast<ULONG>(--References);
    }

    HRESULT VEXAPI NotifyData(uint32_t length, uint8_t* data) override {
        CCall call(*this);
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_messages.emplace_back(data, data + length);
        }
        DataEvent.Set();
        RunAction(OnData);
        return S_OK;
    }
    HRESULT VEXAPI NotifyClosed() override {
        CCall call(*this);
        ++ClosedCalls;
        ClosedEvent.Set();
        RunAction(OnClosed);
        return S_OK;
    }

    std::vector<std::vector<uint8_t>> Messages() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_messages;
    }

    // Run inside the calls; set before the stream can call.
    std::function<void()> OnData;
    std::function<void()> OnClosed;

    std::atomic<int> References{0};
    std::atomic<int> Releases{0};
    std::atomic<int> ClosedCalls{0};
    // Calls that arrived while the module held no reference: the callback was released already.
    std::atomic<int> CallsWithoutReference{0};
    std::atomic<int> ReleasesDuringCall{0};
    CEvent DataEvent;
    CEvent ClosedEvent;

private:
    // Marks the thread the module calls on, for the length of one call.
    class CCall {
    public:
        explicit CCall(CTestDataCallback& owner) : m_owner(owner) {
            if (m_owner.References <= 0) {
                ++m_owner.CallsWithoutReference;
            }
            m_owner.m_caller = std::this_thread::get_id();
        }
        ~CCall() { m_owner.m_caller = std::thread::id(); }

    private:
        CTestDataCallback& m_owner;
    };

    static void RunAction(const std::function<void()>& action) {
        if (action) {
            action();
        }
    }

    const bool m_offers;
    std::atomic<std::thread::id> m_caller{};
    std::mutex m_mutex; // guards m_messages
    std::vector<std::vector<uint8_t>> m_messages;
};

// A whole link message as the phone link delivers and takes it: the six-byte header (0x1E,
// destination, source, type, length high and low), then a two-byte body whose first byte is tag.
inline std::vector<uint8_t> LinkMessage(uint8_t tag = 0xAB) {
    return {0x1E, 0x00, 0x10, 0x44, 0x00, 0x02, tag, 0xCD};
}

// A device record as the device list keeps it, on the given phone link (null: no link).
inline CDevice MakeDevice(CRS232Impl* link, uint16_t id = kDeviceId) {
    CDevice device;
    device.SetId(id);
    device.SetKey(kDeviceKey);
    device.SetLink(link);
    return device;
}

// One data stream: the object (for the connection's operations) and the interface the host
// holds (one reference).
struct COpenStream {
    CCoDSMM* Object = nullptr;
    IDataStreamMM* Stream = nullptr;
};

// Opens a stream as OpenDataStream does: create, ask for IDataStreamMM, bind, connect.
inline COpenStream OpenStream(const CDevice& device, uint32_t channel = 7) {
    COpenStream open;
    open.Object = new CCoDSMM;
    EXPECT_EQ(
        open.Object->QueryInterfaceImpl(IID_IDataStreamMM, reinterpret_cast<void**>(&open.Stream)),
        S_OK);
    EXPECT_EQ(open.Object->BindDevice(&device), S_OK);
    const uint8_t key = device.GetKey();
    EXPECT_EQ(open.Object->Connect(&key, channel), S_OK);
    return open;
}

// Opens a stream and registers the callback on it.
inline COpenStream OpenRegistered(const CDevice& device, CTestDataCallback& callback) {
    COpenStream open = OpenStream(device);
    EXPECT_EQ(open.Stream->RegisterDataCallback(&callback), S_OK);
    return open;
}

// The phone link's data listener of a connection, the pointer the link thread calls.
inline CDataListener* DataListenerOf(CCoDSMM* object) {
    return object;
}

// Delivers one message the way the phone link's thread does: on a thread of its own, through
// the connection's data listener. The bytes are valid only during the call.
inline void DeliverOnLinkThread(CDataListener* listener, std::vector<uint8_t> message) {
    std::thread linkThread([listener, &message] {
        listener->OnMessage(static_cast<uint32_t>(message.size()), message.data());
    });
    linkThread.join();
}

} // namespace streamtest
