// Small COM objects built on the module's bases, standing in for the media object and the data
// stream, whose real forms live in higher layers.
#pragma once

#include "com/CCoBaseImpl.h"
#include "com/CIFImplC.h"
#include "com/CIFImplDS.h"
#include "com/CIFImplM.h"
#include "com/CLiveObjectRegistry.h"
#include "platform/Event.h"
#include "vexrsmm/VexGuids.h"

#include <atomic>
#include <functional>

// Positions in the tables the host sees; each stub answers with its own position, so a call
// through the raw table shows which method sits where.
enum TableSlot : HRESULT {
    kQueryInterfaceSlot = 0,
    kAddRefSlot = 1,
    kReleaseSlot = 2,
    kFirstMethodSlot = 3,
};

// The slot of an interface's n-th own method, counted from 0, which its stub answers with.
constexpr HRESULT Method(int n) {
    return kFirstMethodSlot + n;
}

// Media-like: IUnknown, IMediaMM and IConfigurationMM.
class CTestMedia : public CCoBaseImpl, public CIFImplM<CTestMedia>, public CIFImplC<CTestMedia> {
public:
    explicit CTestMedia(std::atomic<int>& destroyed) : m_destroyed(destroyed) {}
    ~CTestMedia() override { ++m_destroyed; }

    HRESULT QueryInterfaceImpl(REFIID iid, void** out) override {
        IMediaMM* media = this;
        IConfigurationMM* configuration = this;
        return LookUpInterface(iid, out,
                               {{IID_IUnknown, PrimaryInterface()},
                                {IID_IMediaMM, media},
                                {IID_IConfigurationMM, configuration}});
    }
    IUnknown* Primary() { return PrimaryInterface(); }

    HRESULT VEXAPI Initialize(IUnknown*) override { return Method(0); }
    HRESULT VEXAPI Uninitialize() override { return Method(1); }
    HRESULT VEXAPI GetMediaInfo(MM_MEDIA_INFO*) override { return Method(2); }
    HRESULT VEXAPI GetDeviceList(MM_DEVICE_LIST*) override { return Method(3); }
    HRESULT VEXAPI Refresh() override { return Method(4); }
    HRESULT VEXAPI OpenDataStream(uint32_t, uint32_t, IDataStreamMM**) override {
        return Method(5);
    }
    HRESULT VEXAPI Reserved1(uint32_t, uint32_t, uint32_t) override { return Method(6); }
    HRESULT VEXAPI Reserved2(uint32_t, uint32_t) override { return Method(7); }
    HRESULT VEXAPI CheckDevice(uint32_t, uint32_t) override { return Method(8); }

    HRESULT VEXAPI GetConfiguration(MM_CONFIGURATION*) override { return Method(0); }
    HRESULT VEXAPI SetConfiguration(MM_CONFIGURATION config) override {
        // Shows that the record passed by value arrived intact.
        return config.Count == 1 && config.Unused == 2 ? Method(1) : E_FAIL;
    }

private:
    std::atomic<int>& m_destroyed;
};

// What a test watches of one stream-like object; it outlives the object.
struct CStreamProbe {
    std::function<void()> OnStopped; // runs inside OnMediaStopped, e.g. the host's Release
    CEvent DestructionBegun;
    std::atomic<bool> RemovalReturned{false};
    std::atomic<int> StoppedCalls{0};
    std::atomic<int> CallsAfterRemoval{0};
    std::atomic<int> Destroyed{0};
};

// Stream-like: IUnknown and IDataStreamMM, and a live connection in a registry. Its destruction
// begins by leaving the connection set, as the registry's rule asks of a data stream.
class CTestStream : public CCoBaseImpl, public CIFImplDS<CTestStream>, public CMediaListener {
public:
    CTestStream(CLiveObjectRegistry& registry, CStreamProbe& probe)
        : m_registry(registry), m_probe(probe) {
        m_registry.AddConnection(this);
    }
    ~CTestStream() override {
        m_probe.DestructionBegun.Set();
        m_registry.RemoveConnection(this);
        m_probe.RemovalReturned = true;
        ++m_probe.Destroyed;
    }

    HRESULT QueryInterfaceImpl(REFIID iid, void** out) override {
        IDataStreamMM* stream = this;
        return LookUpInterface(iid, out,
                               {{IID_IUnknown, PrimaryInterface()}, {IID_IDataStreamMM, stream}});
    }
    IUnknown* Primary() { return PrimaryInterface(); }

    HRESULT VEXAPI RegisterDataCallback(IUnknown*) override { return Method(0); }
    HRESULT VEXAPI CloseStream() override { return Method(1); }
    HRESULT VEXAPI SendData(uint32_t, uint8_t*) override { return Method(2); }
    HRESULT VEXAPI GetStreamInfo(MM_STREAM_INFO*) override { return Method(3); }

    int32_t OnMediaStopped() override {
        CStreamProbe& probe = m_probe; // the object may be gone once the action has run
        ++probe.StoppedCalls;
        if (probe.RemovalReturned) {
            ++probe.CallsAfterRemoval;
        }
        const std::function<void()> action = probe.OnStopped;
        if (action) {
            action();
        }
        return 0;
    }
    int32_t OnDeviceGone(const uint8_t*) override { return 0; }

private:
    CLiveObjectRegistry& m_registry;
    CStreamProbe& m_probe;
};
