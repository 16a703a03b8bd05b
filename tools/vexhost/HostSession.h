// The host's hold on one media object: made through VexLoadModule, configured, started with
// the host's callback, and at the end stopped and released with everything it handed out.
// Every notification lands in the session's event log.
#pragma once

#include "tools/vexhost/HostCallbacks.h"
#include "tools/vexhost/HostEvents.h"
#include "tools/vexhost/InterfacePtr.h"
#include "tools/vexhost/LoadedModule.h"
#include "tools/vexhost/StopRequest.h"
#include "vexrsmm/MediaInterfaces.h"

#include <memory>
#include <optional>
#include <vector>

struct HostMediaInfo {
    GUID module{};
    uint32_t value1 = 0;
    uint32_t value2 = 0;
    std::string name;
    bool started = false;
};

// One open data stream with the host's data callback registered.
class CHostStream {
public:
    CHostStream(CInterfacePtr<IDataStreamMM> stream, CInterfacePtr<CDataNotifySink> sink,
                uint32_t number);
    CHostStream(const CHostStream&) = delete;
    CHostStream& operator=(const CHostStream&) = delete;
    ~CHostStream() { Close(); }

    uint32_t Number() const { return m_number; }
    // RegisterDataCallback with the host's data callback.
    HRESULT Register();
    HRESULT Send(const Bytes& message);
    MM_STREAM_INFO Info();
    // CloseStream and the release of the stream; harmless when closed.
    void Close();
    // References to the data callback that the module still holds.
    ULONG CallbackReferencesHeld() const { return m_sink->References() - 1; }

private:
    CInterfacePtr<IDataStreamMM> m_stream;
    CInterfacePtr<CDataNotifySink> m_sink; // the host's own reference
    uint32_t m_number;
};

class CHostSession {
public:
    // Asks the module for a media object and its two interfaces; a failure ends the command.
    CHostSession(const CLoadedModule& module, CHostEventLog& log);
    CHostSession(const CHostSession&) = delete;
    CHostSession& operator=(const CHostSession&) = delete;
    // Uninitialize when started; every interface released.
    ~CHostSession();

    // GetConfiguration's port (0: none); a failure ends the command.
    uint8_t ConfiguredPort();
    HRESULT SetPort(uint8_t port);

    // Initialize with the host's callback; a failure ends the command.
    void Initialize();
    HRESULT Uninitialize();
    bool IsStarted() const { return m_started; }

    HostMediaInfo MediaInfo();
    std::vector<HostDevice> Devices();
    // A listed device, or the first NotifyDeviceAdded at log position from or later, waiting
    // up to timeoutMs; nothing on time-out or stop.
    std::optional<HostDevice> WaitForDevice(size_t from, uint32_t timeoutMs,
                                            const CStopRequest& stop);
    // Opens a stream on the device and registers a data callback whose events carry the
    // stream's number; a failure ends the command.
    std::unique_ptr<CHostStream> OpenStream(uint16_t deviceId);

    // Releases the media object; true when that was its last reference. Nothing of the
    // session may be used afterwards.
    bool Release();
    // References to the media callback that the module still holds.
    ULONG CallbackReferencesHeld() const { return m_sink->References() - 1; }

private:
    CHostEventLog& m_log;
    CInterfacePtr<CMediaNotifySink> m_sink; // the host's own reference
    CInterfacePtr<IMediaMM> m_media;
    CInterfacePtr<IConfigurationMM> m_configuration;
    bool m_started = false;
    uint32_t m_nextStream = 1;
};
