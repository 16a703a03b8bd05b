// The serial-cable medium of the media engine: one phone link on one configured COM port. The
// engine opens the port the configuration names, lets the phone link switch the phone into
// frame mode and ask its identity, and turns the link's reports (identified, link lost) into
// sweeps that add or remove the medium's one device. Without a port, or after a lost link, it
// tries again every 5 seconds.
#pragma once

#include "media/CMediaBase.h"
#include "platform/CComBSTR.h"
#include "platform/CriticalSection.h"
#include "platform/ThreadAnnotations.h"
#include "serial/CRS232Impl.h"

#include <atomic>
#include <cstdint>

class CMediaImpl : public CMediaBase {
public:
    // The key of the medium's one device.
    static constexpr uint8_t kDeviceKey = 0x55;

    CMediaImpl();
    // Stops a running engine first: its media thread and the link thread call into it.
    ~CMediaImpl() override;

    HRESULT OnStarting() override;
    HRESULT OnStopping() override;
    int32_t Probe() override;
    int32_t OnTimeout() override;
    HRESULT VEXAPI GetConfiguration(MM_CONFIGURATION* config) override;
    HRESULT SetConfiguration(MM_CONFIGURATION* config) override;

    int32_t OnIdentified(BSTR text) override;
    int32_t OnLinkLost() override;
    int32_t OnDeviceLost(const uint8_t* key) override;

protected:
    // The port configuration.
    void LoadPortConfiguration();
    uint32_t ReadUserPort();
    bool WriteUserPort();
    static bool IsWow64();

    // The configured COM port, 1..255; 0: none. Written by the media thread, the link thread
    // and the host's configuration change.
    std::atomic<uint32_t> Port{0};
    std::atomic<bool> Wow64{false};
    CRS232Impl PhoneLink;

private:
    bool CopyIdentity(CComBSTR& copy);
    void SetIdentity(BSTR text);
    void AddPhoneDevice();
    HRESULT ApplyPort(uint32_t oldPort) VEX_REQUIRES(PortLock);
    void LockPortForHost() VEX_ACQUIRE(PortLock);
    class HostPortLock;
    // Reads the settings again after the retry wait.
    void RetryLater();

    // The identification text the phone link last reported; null when none.
    CComBSTR Identity VEX_GUARDED_BY(IdentityLock);
    // Guards Identity: the link thread replaces it while the media thread copies it.
    CComCriticalSection IdentityLock;
    // Serialises the work on the phone link and Port between the media thread (time-outs and
    // sweeps) and the host's configuration change, so the two never open or close the link at
    // the same time. Never held while waiting for the media thread, and never waited for on
    // the link thread (see LockPortForHost).
    CComCriticalSection PortLock;
    // Set by OnStopping before it takes PortLock: a time-out that was already waiting for the
    // lock must not open the link again behind the stop, and a port change asked for on the
    // link thread after it is refused, so the stop always gets the port.
    std::atomic<bool> Stopping{false};
};
