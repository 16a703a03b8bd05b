// The serial medium's port configuration: which COM port the engine serves. The registry value
// "Port" under the framework's configuration key wins when it holds a non-zero number; else
// the custom data item "UserPort" decides. The host's changes go to the custom data item only.
#include "com/CAutoLock.h"
#include "com/IsReadable.h"
#include "media/CMediaImpl.h"
#include "module/base/ConfigurationKey.h"
#include "toolkit/VexTools.h"
#include "vexrsmm/OleRuntime.h"
#include "vexrsmm/VexGuids.h"

#include <cstring>

namespace {

constexpr const OLECHAR* kFallbackKey = u"SOFTWARE\\Morvane\\ServiceLayer\\Configurations";
constexpr const OLECHAR* kPortValue = u"Port";
constexpr const char* kUserPortName = "UserPort";
constexpr uint32_t kRetryWaitMs = 5000;

// A custom data record with every field zero but its size.
VEX_CUSTOM_DATA EmptyCustomData() {
    VEX_CUSTOM_DATA data;
    std::memset(&data, 0, sizeof data);
    data.Size = sizeof data;
    return data;
}

// The toolkit may leave strings in the record; they are the caller's to free.
void FreeCustomDataStrings(VEX_CUSTOM_DATA& data) {
    SysFreeString(data.Name);
    SysFreeString(data.Text1);
    SysFreeString(data.Text2);
    data.Name = data.Text1 = data.Text2 = nullptr;
}

bool IsWellFormed(const MM_CONFIGURATION* config) {
    return IsReadable(config) && config->Count == 1 && IsReadable(config->Entries) &&
           config->Entries[0].Type == kConfigEntryPort;
}

} // namespace

bool CMediaImpl::IsWow64() {
    return RunsUnderWow64();
}

void CMediaImpl::LoadPortConfiguration() {
    uint32_t port = 0;
    VexRegistry registry;
    if (OpenConfigurationKey(registry, Wow64) && registry.GetValue(kPortValue, &port) >= 0) {
        Port = port != 0 ? port : ReadUserPort();
        return;
    }
    if (OpenConfigurationKey(registry, kFallbackKey, Wow64) &&
        registry.GetValue(kPortValue, &port) >= 0 && port != 0) {
        Port = port;
        return;
    }
    Port = ReadUserPort();
}

uint32_t CMediaImpl::ReadUserPort() {
    VEX_CUSTOM_DATA data = EmptyCustomData();
    const uint32_t port = MethodGuardOr(0u, [&data] {
        CComBSTR name(kUserPortName);
        return VexGetCustomDataItem(kUserPortItem, name, &data) >= 0 ? data.Value : 0u;
    });
    FreeCustomDataStrings(data);
    return port;
}

bool CMediaImpl::WriteUserPort() {
    VEX_CUSTOM_DATA data = EmptyCustomData();
    const bool stored = MethodGuardOr(false, [this, &data] {
        data.Name = CComBSTR(kUserPortName).Detach();
        data.Value = Port;
        return VexAddCustomDataItem(kUserPortItem, &data) >= 0;
    });
    FreeCustomDataStrings(data);
    return stored;
}

HRESULT CMediaImpl::GetConfiguration(MM_CONFIGURATION* config) {
    return MethodGuard([this, config] {
        if (!IsReadable(config)) {
            ThrowVexError(VEX_ERR_INVALID_ARG);
        }
        config->Count = 1;
        config->Entries = static_cast<MM_CONFIG_ENTRY*>(CoTaskMemAlloc(sizeof(MM_CONFIG_ENTRY)));
        if (config->Entries == nullptr) {
            ThrowVexError(VEX_ERR_OUT_OF_MEMORY);
        }
        std::memset(config->Entries, 0, sizeof(MM_CONFIG_ENTRY));
        const uint32_t port = Port != 0 ? Port.load() : ReadUserPort();
        config->Entries[0].Port = static_cast<uint8_t>(port & 0xFF);
        return S_OK;
    });
}

// PortLock held for a host's configuration change (see LockPortForHost) until the end of the
// scope; when it cannot be had the constructor throws and nothing is held.
class VEX_SCOPED_CAPABILITY CMediaImpl::HostPortLock {
public:
    explicit HostPortLock(CMediaImpl& media) VEX_ACQUIRE(media.PortLock) : m_media(media) {
        media.LockPortForHost();
    }
    HostPortLock(const HostPortLock&) = delete;
    HostPortLock& operator=(const HostPortLock&) = delete;
    ~HostPortLock() VEX_RELEASE() { m_media.PortLock.Unlock(); }

private:
    CMediaImpl& m_media;
};

HRESULT CMediaImpl::SetConfiguration(MM_CONFIGURATION* config) {
    return MethodGuard([this, config] {
        if (!IsWellFormed(config)) {
            ThrowVexError(VEX_ERR_INVALID_ARG);
        }
        {
            const HostPortLock lock(*this);
            PhoneLink.CloseLink();
            // The phone went with the old port: no sweep may list it again on the new one
            // before a phone there has identified itself.
            SetIdentity(nullptr);
        }
        // Announced outside PortLock, so a host that changes the configuration from inside
        // its callback cannot wait on a change running on another thread.
        RemoveAllDevices();
        const HostPortLock lock(*this);
        const uint32_t oldPort = Port;
        Port = config->Entries[0].Port;
        const bool stored = WriteUserPort();
        if (!Started || Stopping) {
            return S_OK;
        }
        if (!stored) {
            // The link is closed now: the settings are read again after the retry wait
            // instead of leaving the medium without a port until the next start.
            RetryLater();
            return S_OK;
        }
        return ApplyPort(oldPort);
    });
}

// Opens the newly configured port; when it does not open, the old port is stored and opened
// again, the medium retries as after a lost link, and the failure is returned.
HRESULT CMediaImpl::ApplyPort(uint32_t oldPort) {
    const HRESULT opened = PhoneLink.OpenLink(Port);
    if (SUCCEEDED(opened)) {
        // As after a time-out that opened the port: the link is not restarted under a phone
        // that is still being switched.
        WaitTimeout = INFINITE;
        return opened;
    }
    Port = oldPort;
    WriteUserPort();
    PhoneLink.OpenLink(Port);
    RetryLater();
    return opened;
}

// A host handler running on the link thread (a data or closed notification) may not wait for
// PortLock: its holder may be closing the link, which waits for that handler to return. The
// change is refused instead; the holder's own port work decides what is opened next. Once a
// stop has begun it is refused too: the lock is not fair, and a handler that changes the port
// again and again could otherwise keep the stop from ever getting it.
void CMediaImpl::LockPortForHost() {
    if (!PhoneLink.OnLinkThread()) {
        PortLock.Lock();
        return;
    }
    if (!PortLock.TryLock()) {
        ThrowVexError(VEX_ERR_UNAVAILABLE);
    }
    if (Stopping) {
        PortLock.Unlock();
        ThrowVexError(VEX_ERR_UNAVAILABLE);
    }
}

void CMediaImpl::RetryLater() {
    WaitTimeout = kRetryWaitMs;
    ScanEvent.Set();
}
